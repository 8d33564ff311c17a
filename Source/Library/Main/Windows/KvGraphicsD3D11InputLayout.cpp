// Korvan: the Direct3D 11 back end's input layouts: one per standard vertex
// format, two for the texture-copy quads and, on demand, one per kind of
// model vertex. Their input signatures are the vertex-shader codes of the
// shader packs. Leans on the call layer.
#include "KvGraphicsD3D11.h"
#include "KvLog.h"

namespace {

// Serves purely as a marker in the tables below. StandardElements swaps it for the real colour
// format, while the copy helper in Standard_Create passes formats through unchanged, so a table
// holding this marker must go through StandardElements.
constexpr DXGI_FORMAT kColour = DXGI_FORMAT_UNKNOWN;  // replaced by the device's vertex-colour format
constexpr DXGI_FORMAT F2 = DXGI_FORMAT_R32G32_FLOAT, F3 = DXGI_FORMAT_R32G32B32_FLOAT,
                      F4 = DXGI_FORMAT_R32G32B32A32_FLOAT;

// Holds the parts of a D3D11_INPUT_ELEMENT_DESC that differ between elements. Input slot 0,
// per-vertex data and step rate 0 are filled in when the list is expanded.
struct Element {
  const char* semantic;
  UINT index;
  DXGI_FORMAT format;
  UINT offset;
};

// Format 7 uses the elements of format 2.
const Element kFormat0[] = {{"POSITION", 0, F4, 0}, {"COLOR", 0, kColour, 16}};
const Element kFormat1[] = {{"POSITION", 0, F4, 0}, {"COLOR", 0, kColour, 16}, {"TEXCOORD", 0, F2, 20}};
// Offsets are written by hand and must match the vertex structure in memory: F4 takes 16 bytes, a
// colour 4 and F2 8, so the colours sit at 16 and 20, the texture coordinates at 24 and 32, and
// the data ends at byte 40.
const Element kFormat2[] = {{"POSITION", 0, F4, 0},
                            {"COLOR", 0, kColour, 16},
                            {"COLOR", 1, kColour, 20},
                            {"TEXCOORD", 0, F2, 24},
                            {"TEXCOORD", 1, F2, 32}};
const Element kFormat3[] = {{"POSITION", 0, F3, 0}, {"COLOR", 0, kColour, 12}};
const Element kFormat4[] = {{"POSITION", 0, F3, 0}, {"COLOR", 0, kColour, 12}, {"TEXCOORD", 0, F2, 16}};
const Element kFormat5[] = {{"POSITION", 0, F3, 0},  {"NORMAL", 0, F3, 12},   {"COLOR", 0, kColour, 24},
                            {"COLOR", 1, kColour, 28}, {"TEXCOORD", 0, F2, 32}, {"TEXCOORD", 1, F2, 40}};
// The second position is an F4 at 12, which pushes the normal to 28. The last texture coordinate
// starts at 80, so the elements end at byte 88.
const Element kFormat6[] = {{"POSITION", 0, F3, 0},   {"POSITION", 1, F4, 12},   {"NORMAL", 0, F3, 28},
                            {"TANGENT", 0, F3, 40},   {"BINORMAL", 0, F3, 52},   {"COLOR", 0, kColour, 64},
                            {"COLOR", 1, kColour, 68}, {"TEXCOORD", 0, F2, 72}, {"TEXCOORD", 1, F2, 80}};
const Element kCopy[] = {{"POSITION", 0, F2, 0}, {"TEXCOORD", 0, F2, 8}, {"TEXCOORD", 1, F2, 16}};
const Element kCopy8[] = {{"POSITION", 0, F2, 0},  {"TEXCOORD", 0, F2, 8},  {"TEXCOORD", 1, F2, 16},
                          {"TEXCOORD", 2, F2, 24}, {"TEXCOORD", 3, F2, 32}, {"TEXCOORD", 4, F2, 40},
                          {"TEXCOORD", 5, F2, 48}, {"TEXCOORD", 6, F2, 56}, {"TEXCOORD", 7, F2, 64}};

struct ElementList {
  const Element* elements;
  int count;
};
// Takes the count from the array type, so adding an element to a table cannot leave a stale count
// behind.
template <int N>
constexpr ElementList List(const Element (&e)[N]) {
  return ElementList{e, N};
}
// The index is the vertex format number, and the same number selects baseVertexCode and
// standardLayouts in Standard_Create, so the order here must not change on its own.
const ElementList kStandard[KV_D3D11_VERTEX_LAYOUTS] = {List(kFormat0), List(kFormat1), List(kFormat2),
                                                        List(kFormat3), List(kFormat4), List(kFormat5),
                                                        List(kFormat6), List(kFormat2)};

}  // namespace

int Graphics_D3D11_VertexColorsBGRA() { return D3D11Settings.featureLevel >= D3D_FEATURE_LEVEL_10_0 ? 1 : 0; }

// Writes the elements of one format to out and returns their number, or -1 for a format out of
// range. The caller provides the room; format 6 needs the most, nine entries.
int Graphics_D3D11_InputLayout_StandardElements(int format, D3D11_INPUT_ELEMENT_DESC* out) {
  if (format < 0 || format >= KV_D3D11_VERTEX_LAYOUTS) return -1;
  DXGI_FORMAT colour = Graphics_D3D11_VertexColorsBGRA() ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
  const ElementList& list = kStandard[format];
  for (int i = 0; i < list.count; ++i) {
    const Element& e = list.elements[i];
    // The semantic names point at string literals, so the descriptions stay valid after this
    // function returns.
    out[i] = D3D11_INPUT_ELEMENT_DESC{e.semantic, e.index, e.format == kColour ? colour : e.format, 0, e.offset,
                                      D3D11_INPUT_PER_VERTEX_DATA, 0};
  }
  return list.count;
}

// Builds the element list for one kind of model vertex: a fixed head, then tangent and binormal if
// asked for, then one or two sets of bone indices and weights. Returns the count, or -1 for
// arguments out of range.
int Graphics_D3D11_InputLayout_ModelElements(int tangent, int skinning, D3D11_INPUT_ELEMENT_DESC* out) {
  if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2) return -1;
  const DXGI_FORMAT colour = DXGI_FORMAT_R8G8B8A8_UNORM;  // on every device
  const DXGI_FORMAT indices = DXGI_FORMAT_R8G8B8A8_UINT;
  const Element head[] = {{"POSITION", 0, F3, 0}, {"NORMAL", 0, F3, 12},   {"COLOR", 0, colour, 24},
                          {"COLOR", 1, colour, 28}, {"TEXCOORD", 0, F4, 32}, {"TEXCOORD", 1, F4, 48}};
  // Twelve is the exact maximum: six head elements, two for the tangent space and two for each of
  // two skinning sets. Another element needs a larger array here and in Model_Create.
  Element all[12];
  int count = 0;
  for (const Element& e : head) all[count++] = e;
  if (tangent) {
    all[count++] = {"TANGENT", 0, F3, 64};
    all[count++] = {"BINORMAL", 0, F3, 76};
  }
  // The head ends at 48 + 16 = 64. Tangent and binormal add 12 bytes each, which moves the
  // skinning data to 88.
  UINT base = tangent ? 88 : 64;
  if (skinning >= 1) {
    all[count++] = {"BLENDINDICES", 0, indices, base};
    all[count++] = {"BLENDWEIGHT", 0, F4, base + 4};
  }
  // One set takes 4 bytes of indices and 16 of weights, hence the step of 20. With tangents the
  // second set has its indices at 108 and its weights at 112, ending at 128.
  if (skinning == 2) {
    all[count++] = {"BLENDINDICES", 1, indices, base + 20};
    all[count++] = {"BLENDWEIGHT", 1, F4, base + 24};
  }
  for (int i = 0; i < count; ++i)
    out[i] = D3D11_INPUT_ELEMENT_DESC{all[i].semantic, all[i].index, all[i].format, 0, all[i].offset,
                                      D3D11_INPUT_PER_VERTEX_DATA, 0};
  return count;
}

// Takes the pointer by reference so that the slot itself is cleared, and a second release of the
// same slot does nothing.
static void ReleaseLayout(ID3D11InputLayout*& layout) {
  if (layout != nullptr) D3D11Layout_Release(reinterpret_cast<IUnknown*>(layout));
  layout = nullptr;
}

// Direct3D checks the elements against the input signature inside the shader code, so both must
// describe the same vertex. On failure *out is left null, which callers rely on to see an empty
// slot.
static bool MakeLayout(const D3D11_INPUT_ELEMENT_DESC* elements, int count, const D3D11ShaderCode& code,
                       ID3D11InputLayout** out) {
  *out = nullptr;
  if (code.code == nullptr || code.size <= 0) return false;
  if (D3D11Dev_CreateInputLayout(elements, static_cast<UINT>(count), code.code, static_cast<SIZE_T>(code.size),
                                 out) == S_OK &&
      *out != nullptr)
    return true;
  *out = nullptr;
  return false;
}

int Graphics_D3D11_InputLayout_Standard_Release() {
  if (!D3D11Dev_Exists()) return -1;
  D3D11BackendState& b = D3D11Backend;
  for (ID3D11InputLayout*& layout : b.standardLayouts) ReleaseLayout(layout);
  ReleaseLayout(b.copyLayout);
  ReleaseLayout(b.copy8Layout);
  return 0;
}

// Releases the old layouts before building the new set, because MakeLayout overwrites each slot
// without releasing it. The first failure ends the work with -1, and layouts already made stay in
// their slots until Standard_Release.
int Graphics_D3D11_InputLayout_Standard_Create() {
  Graphics_D3D11_InputLayout_Standard_Release();
  LogWriteUtf16(u"各種 ID3D11InputLayout の作成.... ");
  D3D11BackendState& b = D3D11Backend;
  D3D11_INPUT_ELEMENT_DESC elements[12];
  for (int format = 0; format < KV_D3D11_VERTEX_LAYOUTS; ++format) {
    int count = Graphics_D3D11_InputLayout_StandardElements(format, elements);
    if (!MakeLayout(elements, count, b.baseVertexCode[format], &b.standardLayouts[format])) {
      LogWriteUtf16(u"標準描画用の ID3D11InputLayout の作成に失敗\n");
      return -1;
    }
  }
  auto copy = [&](const ElementList& list, D3D11_INPUT_ELEMENT_DESC* out) {
    for (int i = 0; i < list.count; ++i)
      out[i] = D3D11_INPUT_ELEMENT_DESC{list.elements[i].semantic, list.elements[i].index, list.elements[i].format,
                                        0, list.elements[i].offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
    return list.count;
  };
  int count = copy(List(kCopy), elements);
  if (!MakeLayout(elements, count, b.copyVertexCode, &b.copyLayout)) {
    LogWriteUtf16(u"単純転送用の ID3D11InputLayout の作成に失敗\n");
    return -1;
  }
  count = copy(List(kCopy8), elements);
  if (!MakeLayout(elements, count, b.copy8VertexCode, &b.copy8Layout)) {
    LogWriteUtf16(u"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n");
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  return 0;
}

int Graphics_D3D11_InputLayout_Model_Release() {
  if (!D3D11Dev_Exists()) return -1;
  for (ID3D11InputLayout*& layout : D3D11Backend.modelLayouts) ReleaseLayout(layout);
  return 0;
}

int Graphics_D3D11_InputLayout_Model_Create(int tangent, int skinning) {
  if (!D3D11Dev_Exists()) return -1;
  if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2) return -1;
  // Gives each pair its own slot from 0 to 5: tangent 1 with skinning 2 is 1 + 2 * 2 = 5. The
  // shader signature is looked up by the same number.
  int group = tangent + 2 * skinning;
  D3D11BackendState& b = D3D11Backend;
  // A layout already built is kept, so repeated calls for the same kind cost nothing.
  if (b.modelLayouts[group] != nullptr) return 0;
  D3D11_INPUT_ELEMENT_DESC elements[12];
  int count = Graphics_D3D11_InputLayout_ModelElements(tangent, skinning, elements);
  D3D11ShaderCode code{};
  if (Graphics_D3D11_Shader_ModelLayoutSignature(group, &code) != 0) {
    LogWriteUtf16(u"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n");
    return -1;
  }
  // A failure leaves the slot null, so the next call for this kind tries again.
  return MakeLayout(elements, count, code, &b.modelLayouts[group]) ? 0 : -1;
}
