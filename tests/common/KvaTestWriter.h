// Test support: a small kva archive writer (the library itself only reads
// archives), used by the archive tests and the fuzz seed generator. It is
// written from the archive layout alone: the record structs give the layout,
// the library's Huffman encoder that coding; key derivation and scrambling
// are its own, so a fault in the reader's keys cannot hide behind the same
// fault in the writer. LZ streams come from the library's packer or from a
// second producer here (OtherLz), written from the stream format alone with
// the choices another tool may make: another escape byte, literals only,
// wider match tokens than needed.
#pragma once

#include "KvArchive_Codec.h"
#include "KvArchive_Format.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvatest {

// Who writes an LZ stream: the library's packer, or OtherLz in one of its styles.
enum class LzStyle {
  Library,
  CommonEscape,  // the most common byte as the escape byte, shortest tokens
  LiteralOnly,   // no matches at all, the most common byte as the escape byte
  Wide,          // as CommonEscape, but every match with an extension byte and 3 distance bytes
};

struct File {
  std::string path;            // "A/B/name.txt", '/' separated, no leading separator
  std::vector<uint8_t> data;
  bool lz = false;
  bool huffman = false;
  LzStyle lzStyle = LzStyle::Library;
  int lzEscape = -1;           // OtherLz: this escape byte instead of the most common one
};

struct Options {
  std::string key = "QMWTRPLY";  // the key string as a reader stores it
  bool scrambled = true;
  bool blockUnpacked = false;
  uint8_t span = KV_ARCHIVE_HUFFMAN_WHOLE;
  uint32_t codePage = 932;
  LzStyle blockLz = LzStyle::Library;  // who packs the header-table block
};

inline std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  return u;
}

// CRC-32 (reflected 0xEDB88320), bit by bit.
inline uint32_t Crc32Of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; i++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The 7-byte key of a key string: CRC-32 of the bytes at even positions (key
// bytes 0-3), of those at odd positions (bytes 4-6); strings shorter than 4
// bytes have "QMWTRPLY" appended first.
using Key = std::array<uint8_t, 7>;
inline Key KeyOf(std::string keyString) {
  if (keyString.size() < 4) keyString += "QMWTRPLY";
  std::string even, odd;
  for (size_t i = 0; i < keyString.size(); i++) (i % 2 == 0 ? even : odd) += keyString[i];
  uint32_t c1 = Crc32Of(even), c2 = Crc32Of(odd);
  return {(uint8_t)c1, (uint8_t)(c1 >> 8), (uint8_t)(c1 >> 16), (uint8_t)(c1 >> 24),
          (uint8_t)c2, (uint8_t)(c2 >> 8), (uint8_t)(c2 >> 16)};
}

// Byte i is XORed with key byte (position + i) mod 7.
inline void Xor(uint8_t* bytes, size_t size, uint64_t position, const Key& key) {
  for (size_t i = 0; i < size; i++) bytes[i] ^= key[(position + i) % 7];
}

inline std::vector<uint8_t> Lz(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(Archive_LzPackBound(in.size()));
  int64_t n = LzPack(in.data(), (uint32_t)in.size(), out.data());
  out.resize((size_t)n);
  return out;
}

// A second LZ producer, from the stream format: header (u32 unpacked size,
// u32 packed size with the header, escape byte E), then tokens. A byte other
// than E is a literal; E E is a literal E; E, code C' (C + 1 when C >= E),
// optional extension byte, 1-3 distance bytes is a match, where C holds the
// low 5 bits of length - 4 in bits 3-7, "extension follows" in bit 2 and the
// distance byte count - 1 in bits 0-1; the extension byte holds
// (length - 4) >> 5 and the distance bytes distance - 1, low byte first.
// Lengths run from 4 to 8195, distances from 1 to 2^24. Matches are found
// greedily through the last position of each 4-byte value.
inline std::vector<uint8_t> OtherLz(const std::vector<uint8_t>& in, LzStyle style, int escape = -1) {
  const size_t n = in.size();
  if (escape < 0) {
    size_t counts[256] = {};
    for (uint8_t b : in) counts[b]++;
    escape = 0;
    for (int v = 1; v < 256; v++)
      if (counts[v] > counts[escape]) escape = v;
  }
  const uint8_t e = (uint8_t)escape;
  std::vector<uint8_t> out(9, 0);
  out[8] = e;
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + i] = (uint8_t)(v >> (8 * i));
  };
  std::map<uint32_t, size_t> last;  // 4-byte value -> its latest position
  auto word = [&](size_t k) { return (uint32_t)in[k] | in[k + 1] << 8 | in[k + 2] << 16 | (uint32_t)in[k + 3] << 24; };
  for (size_t k = 0; k < n;) {
    size_t length = 0, distance = 0;
    if (style != LzStyle::LiteralOnly && k + 4 <= n) {
      auto found = last.find(word(k));
      size_t candidates[2] = {found == last.end() ? k : found->second, k > 0 ? k - 1 : k};
      for (size_t p : candidates) {
        if (p >= k || k - p > (1u << 24)) continue;
        size_t m = 0;
        while (k + m < n && m < 8195 && in[p + m] == in[k + m]) m++;
        if (m >= 4 && m > length) length = m, distance = k - p;
      }
      last[word(k)] = k;
    }
    if (length == 0) {
      out.push_back(in[k]);
      if (in[k] == e) out.push_back(e);
      k++;
      continue;
    }
    bool wide = style == LzStyle::Wide;
    uint32_t ext = wide || length - 4 >= 32 ? 1 : 0;
    uint32_t distanceBytes = wide ? 3 : distance - 1 < 256 ? 1 : distance - 1 < 65536 ? 2 : 3;
    uint32_t code = (uint32_t)((length - 4) & 31) << 3 | ext << 2 | (distanceBytes - 1);
    out.push_back(e);
    out.push_back((uint8_t)(code >= e ? code + 1 : code));
    if (ext) out.push_back((uint8_t)((length - 4) >> 5));
    for (uint32_t i = 0; i < distanceBytes; i++) out.push_back((uint8_t)((distance - 1) >> (8 * i)));
    for (size_t j = k + 1; j < k + length && j + 4 <= n; j++) last[word(j)] = j;
    k += length;
  }
  put32(0, (uint32_t)n);
  put32(4, (uint32_t)out.size());
  return out;
}

inline std::vector<uint8_t> LzBy(const std::vector<uint8_t>& in, LzStyle style, int escape = -1) {
  return style == LzStyle::Library ? Lz(in) : OtherLz(in, style, escape);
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

    std::vector<uint8_t> storedBlock = o.blockUnpacked ? block : Huffman(LzBy(block, o.blockLz));
    if (o.scrambled) Xor(storedBlock.data(), storedBlock.size(), 0, KeyOf(o.key));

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

  // A path ending in '/' adds its folders only.
  void Add(Node* root, const File& f) {
    Node* at = root;
    size_t start = 0;
    for (size_t i = 0; i <= f.path.size(); i++) {
      if (i != f.path.size() && f.path[i] != '/') continue;
      std::string part = f.path.substr(start, i - start);
      start = i + 1;
      if (part.empty() && i == f.path.size()) break;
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
      payload = LzBy(f.data, f.lzStyle, f.lzEscape);
      e->LzSize = payload.size();
    }
    std::vector<uint8_t> stored = payload;
    if (f.huffman) stored = HuffmanStored(payload, o.span, &e->HuffmanSize);
    if (o.scrambled) {
      Xor(stored.data(), stored.size(), e->Size, KeyOf(FileKeyString(o.key, PathOf(n))));
    }
    data->insert(data->end(), stored.begin(), stored.end());
  }
};

inline std::vector<uint8_t> BuildKva(const std::vector<File>& files, const Options& o = Options()) {
  return Writer().Build(files, o);
}

}  // namespace kvatest
