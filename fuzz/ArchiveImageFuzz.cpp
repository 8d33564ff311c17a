// Fuzz target: kva archives opened from a memory image by the archive reader,
// in place (unscrambled and restored) and read-only. Whatever opens is listed,
// looked up by the names its tables hold and read through archive streams;
// after the close, an image unscrambled in place must be exactly the input.
#include "KvArchive_.h"
#include "KvMemory.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMaxFileSize = 1u << 24;  // larger files are legitimate, but slow to fuzz
constexpr int kMaxDepth = 32;

void ReadWhole(ArchiveReader* r, const std::string& path) {
  ArchiveStream s;
  if (ArchiveStream_Open(&s, r, path.c_str(), 0) != 0) return;
  uint8_t buffer[4096];
  ArchiveStream_Seek(&s, 3, 0);
  ArchiveStream_Seek(&s, 0, 0);
  while (ArchiveStream_Read(&s, buffer, sizeof buffer) > 0) {
  }
  if (ArchiveStream_Eof(&s) != -1) abort();
  ArchiveStream_Close(&s);
}

void List(ArchiveReader* r, const char* pattern) {
  FileFindInfoW info;
  int64_t find = Archive_FindFirst(r, pattern, &info);
  if (find == -1) return;
  int guard = 0;
  while (Archive_FindNext((ArchiveFind*)(uintptr_t)find, &info) == 0)
    if (++guard > 1 << 20) abort();  // a listing ends after its entries and the dot entries
  TrackedFree((void*)(uintptr_t)find);
}

// Walks the checked tables, naming each entry by its stored upper-case name
// (the image's names are code page 932) and reading each small enough file.
void Walk(ArchiveReader* r) {
  struct FolderToVisit {
    uint64_t dir;
    std::string path;
    int depth;
  };
  std::vector<FolderToVisit> folders = {{0, "", 0}};
  while (!folders.empty()) {
    FolderToVisit at = folders.back();
    folders.pop_back();
    const ArchiveDirEntry* dir = Archive_DirEntryAt(&r->Tables, at.dir);
    if (dir == nullptr) abort();
    List(r, (at.path + "*").c_str());
    for (uint64_t i = 0; i < dir->EntryCount; i++) {
      const ArchiveFileEntry* e = Archive_FileEntryAt(&r->Tables, dir->FirstEntryOffset + i * sizeof(ArchiveFileEntry));
      const ArchiveNameEntry* n = e != nullptr ? Archive_NameEntryAt(&r->Tables, e->NameOffset) : nullptr;
      if (n == nullptr) abort();  // the open checked every reachable record
      std::string path = at.path + (const char*)Archive_UpperName(n);
      if (e->Attributes & KV_ARCHIVE_ATTRIBUTE_FOLDER) {
        uint64_t child = e->DataOffset;
        if (at.depth < kMaxDepth) folders.push_back({child, path + "\\", at.depth + 1});
        Archive_ChangeDir(r, KV_ENCODING_SHIFTJIS, path.c_str());
        Archive_ChangeDir(r, KV_ENCODING_SHIFTJIS, "/");
      } else if (e->Size <= kMaxFileSize) {
        ReadWhole(r, path);
        Archive_GetEntryLocation(r, KV_ENCODING_SHIFTJIS, path.c_str(), nullptr, nullptr);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  for (int readOnly = 0; readOnly < 2; readOnly++) {
    std::vector<uint8_t> image(data, data + size);
    ArchiveReader r;
    Archive_Prepare(&r);
    if (Archive_OpenImage(&r, image.data(), (int32_t)size, 0, readOnly, nullptr, nullptr) == 0) {
      Walk(&r);
      Archive_FindFile(&r, "..\\..\\X", nullptr);
      Archive_Close(&r);
    }
    if (size != 0 && memcmp(image.data(), data, size) != 0) abort();  // the caller's image comes back exactly
  }
  return 0;
}
