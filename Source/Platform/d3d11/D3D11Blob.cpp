// Korvan platform layer: reading GLSL program blobs (layout in D3D11Blob.h).
#include "d3d11/D3D11Blob.h"

#include <cstring>

namespace d3d11 {

namespace {

constexpr size_t kHeaderBytes = 28;
constexpr size_t kEntryBytes = 6;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The zero-terminated string at `offset`, which must lie inside the blob.
bool Blob_String(const uint8_t* data, size_t size, size_t offset, std::string* out) {
  if (offset < kHeaderBytes || offset >= size) return false;
  const void* end = std::memchr(data + offset, 0, size - offset);
  if (end == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(data + offset), static_cast<const uint8_t*>(end) - (data + offset));
  return true;
}

}  // namespace

BlobResult D3D11_ReadProgramBlob(const void* blob, size_t size, ProgramBlob* out, bool registers) {
  const uint8_t* data = static_cast<const uint8_t*>(blob);
  if (data == nullptr || size < 4) return kBlobMalformed;
  if (std::memcmp(data, "DXBC", 4) == 0) return kBlobCompiledHlsl;
  uint32_t token = Le32(data);
  if ((token & 0xFFFF0000u) == 0xFFFE0000u || (token & 0xFFFF0000u) == 0xFFFF0000u) return kBlobCompiledHlsl;
  if (size < kHeaderBytes || std::memcmp(data, "KVGL", 4) != 0) return kBlobMalformed;
  if (Le16(data + 4) != 1 || data[6] > kGeometryStage || data[7] != 0 || Le32(data + 8) != size) return kBlobMalformed;
  uint64_t textOffset = Le32(data + 12), textLength = Le32(data + 16);
  uint64_t count = Le32(data + 20), entryOffset = Le32(data + 24);
  if (textOffset < kHeaderBytes || textOffset + textLength > size || textLength == 0) return kBlobMalformed;
  if (entryOffset < kHeaderBytes || count > size / kEntryBytes || entryOffset + count * kEntryBytes > size) {
    return kBlobMalformed;
  }
  ProgramBlob blobOut;
  blobOut.Stage = static_cast<ProgramStage>(data[6]);
  blobOut.Text.assign(reinterpret_cast<const char*>(data + textOffset), textLength);
  if (blobOut.Text.find('\0') != std::string::npos) return kBlobMalformed;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = data + entryOffset + i * kEntryBytes;
    ProgramEntry entry;
    if (e[0] > (registers ? kBoolRegisterEntry : kOutputEntry)) return kBlobMalformed;
    entry.Kind = static_cast<ProgramEntryKind>(e[0]);
    entry.Slot = e[1];
    if (!Blob_String(data, size, Le16(e + 2), &entry.Name)) return kBlobMalformed;
    uint16_t semantic = Le16(e + 4);
    if (semantic != 0 && !Blob_String(data, size, semantic, &entry.Semantic)) return kBlobMalformed;
    blobOut.Entries.push_back(std::move(entry));
  }
  *out = std::move(blobOut);
  return kBlobRead;
}

}  // namespace d3d11
