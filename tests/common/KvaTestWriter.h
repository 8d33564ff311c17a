// Test support: a small kva archive writer (the library itself only reads
// archives), used by the archive tests and the fuzz seed generator.
#pragma once

#include "KvArchive_Codec.h"
#include "KvArchive_Format.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvatest {

struct File {
  std::string path;            // "A/B/name.txt", '/' separated, no leading separator
  std::vector<uint8_t> data;
  bool lz = false;
  bool huffman = false;
};

struct Options {
  std::string key = "QMWTRPLY";  // the key string as a reader stores it
  bool scrambled = true;
  bool blockUnpacked = false;
  uint8_t span = KV_ARCHIVE_HUFFMAN_WHOLE;
  uint32_t codePage = 932;
};

inline std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return u;
}

inline std::vector<uint8_t> Lz(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(Archive_LzPackBound(in.size()));
  int64_t n = LzPack(in.data(), (uint32_t)in.size(), out.data());
  out.resize((size_t)n);
  return out;
}

inline std::vector<uint8_t> Huffman(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(HuffmanEncode(in.data(), in.size(), nullptr));
  HuffmanEncode(in.data(), in.size(), out.data());
  return out;
}

// Stored bytes of a payload under the format's Huffman rule (whole or first
// and last span bytes coded, the middle as is).
inline std::vector<uint8_t> HuffmanStored(const std::vector<uint8_t>& p, uint8_t span, uint64_t* huffmanSize) {
  uint64_t k = (uint64_t)span * 1024;
  if (span == KV_ARCHIVE_HUFFMAN_WHOLE || p.size() <= 2 * k) {
    std::vector<uint8_t> h = Huffman(p);
    *huffmanSize = h.size();
    return h;
  }
  std::vector<uint8_t> ends(p.begin(), p.begin() + (long)k);
  ends.insert(ends.end(), p.end() - (long)k, p.end());
  std::vector<uint8_t> out = Huffman(ends);
  *huffmanSize = out.size();
  out.insert(out.end(), p.begin() + (long)k, p.end() - (long)k);
  return out;
}

class Writer {
 public:
  struct Node {
    std::string name;
    bool folder = false;
    const File* file = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    Node* parent = nullptr;
  };

  std::vector<uint8_t> Build(const std::vector<File>& files, const Options& o) {
    Node root;
    root.folder = true;
    for (const File& f : files) Add(&root, f);

    std::vector<uint8_t> names;
    std::vector<ArchiveFileEntry> fileTable;
    std::vector<ArchiveDirEntry> dirTable;
    std::vector<uint8_t> data;

    fileTable.push_back(Entry(names, "", true));  // the root's own entry
    dirTable.push_back({0, KV_ARCHIVE_NONE, 0, 0});
    std::vector<std::pair<Node*, size_t>> queue = {{&root, 0}};
    for (size_t q = 0; q < queue.size(); q++) {
      Node* folder = queue[q].first;
      size_t dirIndex = queue[q].second;
      dirTable[dirIndex].EntryCount = folder->children.size();
      dirTable[dirIndex].FirstEntryOffset = fileTable.size() * sizeof(ArchiveFileEntry);
      for (auto& child : folder->children) {
        ArchiveFileEntry e = Entry(names, child->name, child->folder);
        if (child->folder) {
          e.DataOffset = dirTable.size() * sizeof(ArchiveDirEntry);
          dirTable.push_back({fileTable.size() * sizeof(ArchiveFileEntry), dirIndex * sizeof(ArchiveDirEntry), 0, 0});
          queue.push_back({child.get(), dirTable.size() - 1});
        } else {
          StoreFile(child.get(), o, &e, &data);
        }
        fileTable.push_back(e);
      }
    }

    std::vector<uint8_t> block = names;
    size_t fileTableOffset = block.size();
    Append(&block, fileTable.data(), fileTable.size() * sizeof(ArchiveFileEntry));
    size_t dirTableOffset = block.size();
    Append(&block, dirTable.data(), dirTable.size() * sizeof(ArchiveDirEntry));

    ArchiveKey archiveKey;
    ArchiveKey_Derive(o.key.c_str(), o.key.size(), &archiveKey);
    std::vector<uint8_t> storedBlock = o.blockUnpacked ? block : Huffman(Lz(block));
    if (o.scrambled) Archive_Scramble(storedBlock.data(), storedBlock.size(), 0, &archiveKey);

    ArchiveHeader h = {};
    h.Magic[0] = 'K';
    h.Magic[1] = 'V';
    h.Version = 8;
    h.BlockSize = (uint32_t)block.size();
    h.DataOffset = sizeof(ArchiveHeader);
    h.BlockOffset = sizeof(ArchiveHeader) + data.size();
    h.FileTableOffset = fileTableOffset;
    h.DirTableOffset = dirTableOffset;
    h.CodePage = o.codePage;
    h.Flags = (o.scrambled ? 0 : KV_ARCHIVE_FLAG_NOT_SCRAMBLED) | (o.blockUnpacked ? KV_ARCHIVE_FLAG_BLOCK_UNPACKED : 0);
    h.HuffmanSpan = o.span;

    std::vector<uint8_t> image;
    Append(&image, &h, sizeof h);
    image.insert(image.end(), data.begin(), data.end());
    image.insert(image.end(), storedBlock.begin(), storedBlock.end());
    return image;
  }

  // The key string of a file's data, built from the path (folders innermost first).
  static std::string FileKeyString(const std::string& key, const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); i++)
      if (i == path.size() || path[i] == '/') parts.push_back(path.substr(start, i - start)), start = i + 1;
    std::string s = key;
    for (size_t i = parts.size(); i-- > 0;) s += Upper(parts[i]);
    return s;
  }

 private:
  static void Append(std::vector<uint8_t>* v, const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    v->insert(v->end(), b, b + n);
  }

  void Add(Node* root, const File& f) {
    Node* at = root;
    size_t start = 0;
    for (size_t i = 0; i <= f.path.size(); i++) {
      if (i != f.path.size() && f.path[i] != '/') continue;
      std::string part = f.path.substr(start, i - start);
      start = i + 1;
      bool last = i == f.path.size();
      Node* next = nullptr;
      for (auto& c : at->children)
        if (c->name == part && c->folder == !last) next = c.get();
      if (next == nullptr) {
        at->children.push_back(std::make_unique<Node>());
        next = at->children.back().get();
        next->name = part;
        next->folder = !last;
        next->parent = at;
        if (last) next->file = &f;
      }
      at = next;
    }
  }

  static ArchiveFileEntry Entry(std::vector<uint8_t>& names, const std::string& name, bool folder) {
    ArchiveFileEntry e = {};
    e.NameOffset = names.size();
    e.Attributes = folder ? KV_ARCHIVE_ATTRIBUTE_FOLDER : 0x20;
    e.CreationTime = 132000000000000000ull;
    e.LastAccessTime = e.CreationTime + 1;
    e.LastWriteTime = e.CreationTime + 2;
    e.LzSize = KV_ARCHIVE_NONE;
    e.HuffmanSize = KV_ARCHIVE_NONE;
    size_t padded = (name.size() + 4) / 4 * 4;
    std::string upper = Upper(name);
    uint16_t sum = 0;
    for (unsigned char c : upper) sum = (uint16_t)(sum + c);
    ArchiveNameEntry head = {(uint16_t)(padded / 4), sum};
    Append(&names, &head, sizeof head);
    std::vector<uint8_t> copy(padded, 0);
    memcpy(copy.data(), upper.data(), upper.size());
    names.insert(names.end(), copy.begin(), copy.end());
    std::fill(copy.begin(), copy.end(), 0);
    memcpy(copy.data(), name.data(), name.size());
    names.insert(names.end(), copy.begin(), copy.end());
    return e;
  }

  static std::string PathOf(const Node* n) {
    std::string p = n->name;
    for (const Node* at = n->parent; at != nullptr && at->parent != nullptr; at = at->parent) p = at->name + "/" + p;
    return p;
  }

  void StoreFile(const Node* n, const Options& o, ArchiveFileEntry* e, std::vector<uint8_t>* data) {
    const File& f = *n->file;
    e->Size = f.data.size();
    e->DataOffset = data->size();
    if (f.data.empty()) return;
    std::vector<uint8_t> payload = f.data;
    if (f.lz) {
      payload = Lz(f.data);
      e->LzSize = payload.size();
    }
    std::vector<uint8_t> stored = payload;
    if (f.huffman) stored = HuffmanStored(payload, o.span, &e->HuffmanSize);
    if (o.scrambled) {
      std::string keyString = FileKeyString(o.key, PathOf(n));
      ArchiveKey key;
      ArchiveKey_Derive(keyString.c_str(), keyString.size(), &key);
      Archive_Scramble(stored.data(), stored.size(), (int64_t)e->Size, &key);
    }
    data->insert(data->end(), stored.begin(), stored.end());
  }
};

inline std::vector<uint8_t> BuildKva(const std::vector<File>& files, const Options& o = Options()) {
  return Writer().Build(files, o);
}

}  // namespace kvatest
