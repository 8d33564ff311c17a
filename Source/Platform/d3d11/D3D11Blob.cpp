// Korvan platform layer: reading GLSL program blobs (layout in D3D11Blob.h).
#include "d3d11/D3D11Blob.h"

#include <cstddef>
#include <cstring>
#include <regex>
#include <set>

namespace d3d11 {

namespace {

// Magic 4, version 2, stage 1, zero byte 1 and five 32-bit fields make 28. It is also the lowest
// offset accepted for text, entries and strings, so none of them can overlap the header.
constexpr size_t kHeaderBytes = 28;
constexpr size_t kEntryBytes = 6;

// The top byte is cast before its shift because a promoted int would overflow for values of 128
// and up; the lower three bytes fit an int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The zero-terminated string at `offset`, which must lie inside the blob.
bool Blob_String(const uint8_t* data, size_t size, size_t offset, std::string* out) {
  // Rejecting offset >= size first also keeps size - offset, the limit of the terminator search,
  // from wrapping.
  if (offset < kHeaderBytes || offset >= size) return false;
  const void* end = std::memchr(data + offset, 0, size - offset);
  if (end == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(data + offset), static_cast<const uint8_t*>(end) - (data + offset));
  return true;
}

}  // namespace

// Builds the program in a local and moves it to *out only at the end, so a failed read leaves the
// caller's object as it was.
BlobResult D3D11_ReadProgramBlob(const void* blob, size_t size, ProgramBlob* out, bool registers) {
  const uint8_t* data = static_cast<const uint8_t*>(blob);
  if (data == nullptr || size < 4) return kBlobMalformed;
  if (std::memcmp(data, "DXBC", 4) == 0) return kBlobCompiledHlsl;
  uint32_t token = Le32(data);
  // Direct3D 9 bytecode opens with a version token, 0xFFFE in the high half for vertex shaders and
  // 0xFFFF for pixel shaders: 0xFFFE0300 is vs_3_0. This is tested before the header size, so even
  // a short token stream is reported as compiled.
  if ((token & 0xFFFF0000u) == 0xFFFE0000u || (token & 0xFFFF0000u) == 0xFFFF0000u) return kBlobCompiledHlsl;
  if (size < kHeaderBytes || std::memcmp(data, "KVGL", 4) != 0) return kBlobMalformed;
  if (Le16(data + 4) != 1 || data[6] > kGeometryStage || data[7] != 0 || Le32(data + 8) != size) return kBlobMalformed;
  // Widened to 64 bits so that the sums below cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32
  // bits and pass the size check.
  uint64_t textOffset = Le32(data + 12), textLength = Le32(data + 16);
  uint64_t count = Le32(data + 20), entryOffset = Le32(data + 24);
  if (textOffset < kHeaderBytes || textOffset + textLength > size || textLength == 0) return kBlobMalformed;
  // With no entries the entry offset must still lie between 28 and the blob's size.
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
    // The highest kind accepted is 3, or 6 when register ranges are allowed; checking first keeps
    // the cast within the enum.
    if (e[0] > (registers ? kBoolRegisterEntry : kOutputEntry)) return kBlobMalformed;
    entry.Kind = static_cast<ProgramEntryKind>(e[0]);
    entry.Slot = e[1];
    // Name offsets have 16 bits, so strings must start in the first 64 KiB. Offset 0 fails here,
    // whereas for the semantic it means none and leaves the string empty.
    if (!Blob_String(data, size, Le16(e + 2), &entry.Name)) return kBlobMalformed;
    uint16_t semantic = Le16(e + 4);
    if (semantic != 0 && !Blob_String(data, size, semantic, &entry.Semantic)) return kBlobMalformed;
    blobOut.Entries.push_back(std::move(entry));
  }
  *out = std::move(blobOut);
  return kBlobRead;
}

namespace {

// The texture() forms of GLSL 3.30 per sampler type: result, coordinate, and
// whether a bias form exists.
struct TextureForm {
  const char* Sampler;
  const char* Result;
  // For shadow samplers this includes the comparison value, hence vec3 for sampler2DShadow.
  const char* Coordinate;
  bool Bias;
};
const TextureForm kTextureForms[] = {
    {"sampler1D", "vec4", "float", true},         {"sampler2D", "vec4", "vec2", true},
    {"sampler3D", "vec4", "vec3", true},          {"samplerCube", "vec4", "vec3", true},
    {"sampler1DShadow", "float", "vec3", true},   {"sampler2DShadow", "float", "vec3", true},
    {"samplerCubeShadow", "float", "vec4", true}, {"sampler1DArray", "vec4", "vec2", true},
    {"sampler2DArray", "vec4", "vec3", true},     {"sampler1DArrayShadow", "float", "vec3", true},
    {"sampler2DArrayShadow", "float", "vec4", false}, {"sampler2DRect", "vec4", "vec2", false},
    {"sampler2DRectShadow", "float", "vec3", false},
    {"isampler1D", "ivec4", "float", true},       {"isampler2D", "ivec4", "vec2", true},
    {"isampler3D", "ivec4", "vec3", true},        {"isamplerCube", "ivec4", "vec3", true},
    {"isampler1DArray", "ivec4", "vec2", true},   {"isampler2DArray", "ivec4", "vec3", true},
    {"isampler2DRect", "ivec4", "vec2", false},
    {"usampler1D", "uvec4", "float", true},       {"usampler2D", "uvec4", "vec2", true},
    {"usampler3D", "uvec4", "vec3", true},        {"usamplerCube", "uvec4", "vec3", true},
    {"usampler1DArray", "uvec4", "vec2", true},   {"usampler2DArray", "uvec4", "vec3", true},
    {"usampler2DRect", "uvec4", "vec2", false},
};

}  // namespace

// Puts kv_texture overloads, one set per sampler type named in the text, ahead of the shader's
// code and redirects its texture() calls to them by macro; overload resolution then picks the
// wrapper by sampler type.
std::string D3D11_WithTexelSteps(const std::string& text) {
  static const std::regex kSamplerType(R"(\b[iu]?sampler\w+\b)");
  std::set<std::string> used;
  for (std::sregex_iterator i(text.begin(), text.end(), kSamplerType), end; i != end; ++i) used.insert(i->str());
  // A coordinate within half a step of a texel boundary goes to just past
  // it (a quarter step); every other coordinate, a texel's centre above
  // all, stays as it is, so filtered samples there keep their weights.
  std::string prelude =
      "vec2 kv_texel_step(vec2 c, vec2 size) {\n"
      "  vec2 t = c * size, r = floor(t + 0.5);\n"
      "  return mix(c, (r + 0.0009765625) / size, lessThan(abs(t - r), vec2(0.001953125)));\n"
      "}\n";
  for (const TextureForm& f : kTextureForms) {
    if (used.count(f.Sampler) == 0) continue;
    const std::string head = std::string(f.Result) + " kv_texture(" + f.Sampler + " s, " + f.Coordinate + " c";
    // Only the exact name matches; integer, shadow and array samplers get plain forwarding.
    const bool stepped = std::strcmp(f.Sampler, "sampler2D") == 0;
    // With a width of 256, c * size = 127.999 gives r = 128 and a distance of 0.001, under 1/512,
    // so the coordinate becomes (128 + 1/1024) / 256. A centre at 127.5 is 0.5 away and stays.
    const std::string c = stepped ? "kv_texel_step(c, vec2(textureSize(s, 0)))" : "c";
    prelude += head + ") { return texture(s, " + c + "); }\n";
    if (f.Bias) prelude += head + ", float b) { return texture(s, " + c + ", b); }\n";
  }
  // Must follow the wrappers, or their own texture() calls would be renamed too and recurse. The
  // macro replaces whole identifiers, so textureSize and textureLod are unaffected.
  prelude += "#define texture kv_texture\n";
  // After the version line and the extension lines that follow it, which
  // must come before everything else.
  static const std::regex kVersion(R"(^[ \t]*#[ \t]*version[^\n]*\n)");
  // Also matches blank lines, and may match nothing at all.
  static const std::regex kExtensions(R"(([ \t]*(#[ \t]*extension[^\n]*)?\n)*)");
  size_t at = 0;
  std::smatch m;
  if (std::regex_search(text, m, kVersion)) {
    at = static_cast<size_t>(m.position(0) + m.length(0));
    auto from = text.cbegin() + static_cast<std::ptrdiff_t>(at);
    // match_continuous ties the match to the end of the version line.
    if (std::regex_search(from, text.cend(), m, kExtensions, std::regex_constants::match_continuous))
      at += static_cast<size_t>(m.length(0));
  }
  // Without a version line the offset stays 0 and the prelude comes first.
  return text.substr(0, at) + prelude + text.substr(at);
}

}  // namespace d3d11
