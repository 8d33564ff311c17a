// Korvan: resources of an executable module (see KvWindowResource.h).
#include "KvWindowResource.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "KvMemory.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace {

// Looks up resources in the module chosen by SetResourceModule, or in the running program. The
// counted finder terminates its texts and passes them to the narrow one, which widens them and
// passes them to the wide one, where the find, load and lock steps happen; integer ids travel
// through all three as small pointer values. The bitmap reader does its own lookup by id, checks
// the header against the resource's size, and copies header, colours or masks, and pixel rows into
// two newly allocated blocks.
WindowSystemStateRecord& W = WindowSystemState;

// Uses the function table, so callers run EnsureWinApiTable first. GetModuleHandleW with null
// returns the module of the program's executable.
HMODULE Resource_Module() {
  return W.resourceModule != nullptr ? W.resourceModule : WinApi.GetModuleHandleW(nullptr);
}

// Windows passes an integer resource id as a pointer whose value fits in 16 bits; a null pointer
// counts as one too.
bool IsIntegerId(const void* value) { return reinterpret_cast<uintptr_t>(value) <= 0xFFFF; }

// A counted narrow text made terminated: on the stack when it fits, else
// allocated. An integer id (or null) passes unchanged.
struct TerminatedText {
  char Stack[512];
  // May point into Stack, so it is good only while this object lives.
  const char* Text = nullptr;
  char* Allocated = nullptr;
  bool Failed = false;
  TerminatedText(const char* text, int length) {
    if (IsIntegerId(text)) {
      Text = text;
      return;
    }
    // A real text needs its count; -1 does not mean "terminated" here as it does for WideText.
    if (length < 0) {
      Failed = true;
      return;
    }
    char* target = Stack;
    // 511 characters and the terminator still fit on the stack; 512 go to the heap.
    if (length + 1 > 512) {
      Allocated = static_cast<char*>(KV_ALLOC(static_cast<uint64_t>(length) + 16));
      if (Allocated == nullptr) {
        Failed = true;
        return;
      }
      target = Allocated;
    }
    std::memcpy(target, text, static_cast<size_t>(length));
    target[length] = 0;
    Text = target;
  }
  ~TerminatedText() {
    if (Allocated != nullptr) KV_FREE(Allocated);
  }
};

}  // namespace

int SetResourceModule(HMODULE module) {
  EnsureWinApiTable();
  W.resourceModule = module;
  return 0;
}

const char* ResourceIdToName(int id) {
  // The mask keeps the result within what IsIntegerId accepts: 70000 becomes 4464, and -1 becomes
  // 0xFFFF.
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<uint32_t>(id) & 0xFFFF));
}

int FindModuleResource(const WCHAR* name, const WCHAR* type, const void** data, int* size) {
  EnsureWinApiTable();
  HMODULE module = Resource_Module();
  HRSRC resource = WinApi.FindResourceW(module, name, type);
  if (resource == nullptr) return -1;
  DWORD bytes = WinApi.SizeofResource(module, resource);
  // The size is handed out as an int, so a larger resource is refused instead of being cut short.
  if (bytes == 0 || bytes > INT_MAX) return -1;
  HGLOBAL loaded = WinApi.LoadResource(module, resource);
  if (loaded == nullptr) return -1;
  const void* locked = WinApi.LockResource(loaded);
  if (locked == nullptr) return -1;
  // Written after the last step that can fail, which is what keeps the outputs untouched on
  // failure.
  if (data != nullptr) *data = locked;
  if (size != nullptr) *size = static_cast<int>(bytes);
  return 0;
}

int FindModuleResourceA(const char* name, const char* type, const void** data, int* size) {
  EnsureWinApiTable();
  // Integer ids keep their value; texts are converted to wide text.
  WideText wideName(IsIntegerId(name) ? nullptr : name, -1);
  WideText wideType(IsIntegerId(type) ? nullptr : type, -1);
  if (!wideName.Ok() || !wideType.Ok()) return -1;
  const WCHAR* nameArgument = IsIntegerId(name) ? reinterpret_cast<const WCHAR*>(name) : wideName.Text;
  const WCHAR* typeArgument = IsIntegerId(type) ? reinterpret_cast<const WCHAR*>(type) : wideType.Text;
  return FindModuleResource(nameArgument, typeArgument, data, size);
}

int FindModuleResourceN(const char* name, int nameLength, const char* type, int typeLength, const void** data,
                        int* size) {
  EnsureWinApiTable();
  // Both objects must outlive the call below, because the texts passed on may lie in their stack
  // buffers.
  TerminatedText terminatedName(name, nameLength);
  TerminatedText terminatedType(type, typeLength);
  if (terminatedName.Failed || terminatedType.Failed) return -1;
  return FindModuleResourceA(terminatedName.Text, terminatedType.Text, data, size);
}

int ReadBitmapResource(int id, BITMAPINFO** info, void** pixels) {
  EnsureWinApiTable();
  HMODULE module = Resource_Module();
  HRSRC resource =
      WinApi.FindResourceW(module, reinterpret_cast<const WCHAR*>(static_cast<uintptr_t>(id & 0xFFFF)), RT_BITMAP);
  if (resource == nullptr) return -1;
  HGLOBAL loaded = WinApi.LoadResource(module, resource);
  if (loaded == nullptr) return -1;
  const unsigned char* data = static_cast<const unsigned char*>(WinApi.LockResource(loaded));
  if (data == nullptr) return -1;
  // Every read below stays inside the resource's bytes.
  const uint64_t available = WinApi.SizeofResource(module, resource);
  if (available < sizeof(BITMAPINFOHEADER)) return -1;
  BITMAPINFOHEADER header;
  std::memcpy(&header, data, sizeof header);
  // The header may be longer than 40 bytes but not longer than the resource. A negative height
  // marks rows stored top-down and is accepted; INT32_MIN is refused because it has no positive
  // counterpart in 32 bits.
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > available || header.biWidth <= 0 ||
      header.biHeight == 0 || header.biHeight == INT32_MIN || header.biPlanes != 1)
    return -1;

  const int bits = header.biBitCount;
  // These defaults serve 24-bit images and 16- or 32-bit ones without masks: a 40-byte header, 4
  // zero bytes, nothing read after the header.
  uint64_t infoSize = 44, tableRead = 0, tableOffset = 40;
  uint64_t pixelOffset = header.biSize;
  if (bits == 1 || bits == 4 || bits == 8) {
    if (header.biCompression != BI_RGB) return -1;
    // A short colour table (biClrUsed) is read as stored; the rest stays zero.
    uint64_t entries = 1ull << bits;
    if (header.biClrUsed != 0 && header.biClrUsed < entries) entries = header.biClrUsed;
    // A 4-bit image with biClrUsed 5 reads 5 * 4 = 20 bytes and, after a 40-byte header, has its
    // pixels at 60. Its block still has room for 16 colours, 40 + 64 = 104 bytes.
    tableRead = entries * 4;
    tableOffset = header.biSize;
    infoSize = 40 + (4ull << bits);
    pixelOffset += tableRead;
  } else if (bits == 16 || bits == 32) {
    if (header.biCompression == BI_BITFIELDS) {
      // The masks follow a 40-byte header; a longer header holds them itself.
      if (header.biSize != sizeof(BITMAPINFOHEADER) && header.biSize < 52) return -1;
      infoSize = 52;
      // The three masks sit at offset 40 in both layouts, so tableOffset keeps its default. They
      // push the pixels back by 12 bytes only when they lie outside the header.
      tableRead = 12;
      if (header.biSize == sizeof(BITMAPINFOHEADER)) pixelOffset += 12;
    } else if (header.biCompression != BI_RGB) {
      return -1;
    }
  } else if (bits == 24) {
    if (header.biCompression != BI_RGB) return -1;
  } else {
    return -1;
  }
  // Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 units, 12
  // bytes. Width and depth are positive here, so this is at least 4 and can be divided by below.
  const uint64_t rowBytes = ((static_cast<uint64_t>(header.biWidth) * bits + 31) / 32) * 4;
  const uint64_t rowCount = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
  // Checked by division: a hostile width times height overflows 64 bits.
  if (tableOffset + tableRead > available || pixelOffset > available ||
      rowCount > (available - pixelOffset) / rowBytes)
    return -1;
  const uint64_t pixelBytes = rowBytes * rowCount;

  unsigned char* infoBlock = static_cast<unsigned char*>(KV_CALLOC(infoSize));
  if (infoBlock == nullptr) return -1;
  std::memcpy(infoBlock, &header, sizeof header);
  // The colours or masks are placed right after the first 40 bytes, so a longer header's size must
  // be replaced or they would be looked for in the wrong place. The height keeps its sign, and
  // with it the row order.
  reinterpret_cast<BITMAPINFOHEADER*>(infoBlock)->biSize = sizeof(BITMAPINFOHEADER);
  if (tableRead != 0) std::memcpy(infoBlock + 40, data + tableOffset, tableRead);

  void* pixelBlock = KV_ALLOC(pixelBytes);
  if (pixelBlock == nullptr) {
    // The information block is already allocated at this point and has to be released before
    // giving up.
    KV_FREE(infoBlock);
    *info = nullptr;
    *pixels = nullptr;
    return -1;
  }
  std::memcpy(pixelBlock, data + pixelOffset, pixelBytes);
  *info = reinterpret_cast<BITMAPINFO*>(infoBlock);
  *pixels = pixelBlock;
  return 0;
}
