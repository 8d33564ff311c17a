// Korvan: the Live2D renderer, its render state cache and its shader object.
#include "KvUseCLibLive2DCubism4Renderer.h"

#include <cstring>

#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsShader.h"
#include "KvHandle.h"
#include "KvLive2DCubism4.h"

// ---------------------------------------------------------------------------
// The graphics-core table

namespace {

// Function pointers in the table need an exact signature, so this call and the next are wrapped to
// take and return plain ints.
int ConstantBufferNewCall(int size, int flag, int async) { return ConstantBuffer_New(size, flag, async); }
int DeleteGraphCall(int handle) { return DeleteGraphHandle(handle); }

// Filled by position: the order must match the member order of Live2DGraphicsCalls. Two neighbours
// with the same signature, such as the vertex and pixel shader setters, would swap without a
// compile error.
const Live2DGraphicsCalls kLibraryCalls = {
    SetBlending,
    GetBlending,
    SetCullingMode,
    GetCullingMode,
    UseDepthTest,
    SetTextureFilter,
    GetTextureFilter,
    SetTextureWrap,
    SetAlphaTest,
    GetAlphaTest,
    SetClipRect,
    GetClipRect,
    SetAnisotropyLimit,
    GetAnisotropyLimit,
    SetClearColor,
    GetClearColor,
    ClearRenderTarget,
    GetRenderTarget,
    SelectRenderTarget,
    CreateRenderTargetGraph,
    DeleteGraphCall,
    VertexBuffer_New,
    IndexBuffer_New,
    ConstantBufferNewCall,
    GetVertexBufferMemory,
    UploadVertexBuffer,
    WriteIndexBuffer,
    GetConstantBufferMemory,
    UploadConstantBuffer,
    BindConstantBuffer,
    DeleteVertexBufferHandle,
    DeleteIndexBuffer,
    DeleteShaderConstantBuffer,
    BindShaderTexture,
    UseVertexShader,
    UsePixelShader,
    SetVertexShaderMatrix,
    SetPixelShaderFloat4,
    ReleaseVertexShaderFloat4Range,
    ReleasePixelShaderFloat4Range,
    DrawIndexedBufferTriangles3DToShader,
    SetHandleLostFlag,
    Shader_NewFromBinary,
    DeleteShaderHandle,
};

}  // namespace

// The working copy that the drawing code calls through. It can be changed at run time, while
// Live2DGraphicsLibrary still hands out the untouched originals.
Live2DGraphicsCalls Live2DGraphics = kLibraryCalls;
const Live2DGraphicsCalls& Live2DGraphicsLibrary() { return kLibraryCalls; }

// ---------------------------------------------------------------------------
// Module-wide state

namespace {

// Read by Setup when it builds buffers; a renderer then keeps its own setCount_, so a later change
// does not touch renderers that are already set up.
int g_bufferSetCount = 1;
// Zero until BeginFrame has run, and a model drawn before that gets an empty clip rectangle.
int g_frameWidth = 0;
int g_frameHeight = 0;
D_CubismRenderState_Korvan* g_renderState = nullptr;
D_CubismShader_Korvan* g_shader = nullptr;

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A matrix into four registers, transposed: register r = (e[r], e[r + 4], e[r + 8], e[r + 12]).
void PutMatrix(float* registers, const D_CubismMatrix44& matrix) {
  // Works on local copies, so the source matrix stays as it is. After the transpose the
  // translation sits in the last slot of its registers: e[12] lands in register 0, slot 3.
  Matrix4F in, out;
  std::memcpy(in.m, matrix.ElementArray(), sizeof in.m);
  Mat_MakeTranspose(&out, &in);
  std::memcpy(registers, out.m, sizeof out.m);
}

void PutColor(float* reg, const D_CubismRenderer::CubismTextureColor& c) {
  reg[0] = c.R, reg[1] = c.G, reg[2] = c.B, reg[3] = c.A;
}

// Forgets a table entry's registration with its handle, then deletes it.
template <typename Delete>
void DropHandle(int32_t& entry, Delete del) {
  // -1 means empty. A handle's registration holds the address of this entry, so it must be cleared
  // before the handle is deleted and before ReleaseBuffers frees the row the entry lives in. Other
  // negative values are simply reset to -1.
  if (entry == -1) return;
  if (entry >= 0) {
    Live2DGraphics.SetHandleLostFlag(entry, nullptr);
    del(entry);
  }
  entry = -1;
}

}  // namespace

void D_CubismRenderer::SetBaseColor(float r, float g, float b, float a) {
  baseColor_.R = Clamp01(r);
  baseColor_.G = Clamp01(g);
  baseColor_.B = Clamp01(b);
  baseColor_.A = Clamp01(a);
}

// ---------------------------------------------------------------------------
// Render state

void D_CubismRenderState_Korvan::ClearValid() {
  // Drops the flags but keeps the values, so the next Apply call of each group reaches the library
  // whatever was recorded before.
  current_.blendValid = current_.viewportValid = current_.depthValid = current_.cullingValid = current_.filterValid =
      false;
}

// Sends the blend mode unless the same kind, constants and mask are already recorded. Constants
// and mask are part of the comparison but are not sent; the library gets the mode alone. A null
// constants pointer counts as four zeros, and a kind outside 0..5 changes nothing.
void D_CubismRenderState_Korvan::ApplyBlend(int kind, const float* constants, int mask, bool force) {
  // Indexed by kind: IssueDraw's kind 5 for masks becomes mode 27, and its kind 2 for ordinary
  // drawables becomes mode 24.
  static const int kModes[6] = {1, 23, 24, 25, 26, 27};
  if (kind < 0 || kind > 5) return;
  const float zero[4] = {0, 0, 0, 0};
  if (constants == nullptr) constants = zero;
  if (!force && current_.blendValid && current_.blendKind == kind && current_.blendMask == mask &&
      std::memcmp(current_.blendConstants, constants, sizeof current_.blendConstants) == 0)
    return;
  Live2DGraphics.SetBlending(kModes[kind], 255);
  current_.blendKind = kind;
  std::memcpy(current_.blendConstants, constants, sizeof current_.blendConstants);
  current_.blendMask = mask;
  current_.blendValid = true;
}

void D_CubismRenderState_Korvan::ApplyCulling(int kind, bool force) {
  // The kinds are not the library's own numbers: SubmitMesh asks for kind 2 to cull and gets mode
  // 2, or kind 1 otherwise and gets mode 0.
  static const int kModes[3] = {1, 0, 2};
  if (kind < 0 || kind > 2) return;
  if (!force && current_.cullingValid && current_.cullingKind == kind) return;
  Live2DGraphics.SetCullingMode(kModes[kind]);
  current_.cullingKind = kind;
  current_.cullingValid = true;
}

// Carried out as a clip rectangle, so position and size become edges: x 10 with width 100 gives
// left 10, right 110, with fractions cut off after the sum. The depth range takes part in the
// comparison and is stored, but is not sent.
void D_CubismRenderState_Korvan::ApplyViewport(float x, float y, float width, float height, float minDepth,
                                               float maxDepth, bool force) {
  const float values[6] = {x, y, width, height, minDepth, maxDepth};
  if (!force && current_.viewportValid && std::memcmp(current_.viewport, values, sizeof values) == 0) return;
  Live2DGraphics.SetClipRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + width),
                             static_cast<int>(y + height));
  std::memcpy(current_.viewport, values, sizeof values);
  current_.viewportValid = true;
}

void D_CubismRenderState_Korvan::ApplyDepth(int kind, int function, bool force) {
  if (kind < 0 || kind > 2) return;
  if (!force && current_.depthValid && current_.depthKind == kind) {
    // The depth function has no library call behind it, so a change of function alone is just
    // recorded for a later PushState.
    current_.depthFunction = function;
    return;
  }
  // Kinds 0 and 1 both switch the depth test off; kind 2 switches it on. ApplyDefaultState uses
  // kind 1.
  Live2DGraphics.UseDepthTest(kind == 2 ? 1 : 0);
  current_.depthKind = kind;
  current_.depthFunction = function;
  current_.depthValid = true;
}

void D_CubismRenderState_Korvan::ApplyFilter(int kind, bool force) {
  // Kinds 1 and 2 share a library filter, yet they are recorded as different kinds, so going from
  // one to the other still sends a call.
  static const int kModes[3] = {0, 2, 2};
  if (kind < 0 || kind > 2) return;
  if (!force && current_.filterValid && current_.filterKind == kind) return;
  Live2DGraphics.SetTextureFilter(kModes[kind]);
  current_.filterKind = kind;
  current_.filterValid = true;
}

// Takes down the caller's library settings so that RestoreLibraryState can put them back. The
// cache is emptied first, because code outside the renderer may have changed the settings it
// remembers.
void D_CubismRenderState_Korvan::SaveLibraryState() {
  stack_.DiscardAll();
  ClearValid();
  Live2DGraphics.GetBlending(&savedBlendMode_, &savedBlendParam_);
  Live2DGraphics.GetAlphaTest(&savedAlphaMode_, &savedAlphaRef_);
  savedCulling_ = Live2DGraphics.GetCullingMode();
  savedDepth_ = 0;
  savedAnisotropy_ = Live2DGraphics.GetAnisotropyLimit();
  savedFilter_ = Live2DGraphics.GetTextureFilter();
  RECT area{};
  Live2DGraphics.GetClipRect(&area);
  savedArea_[0] = area.left, savedArea_[1] = area.top, savedArea_[2] = area.right, savedArea_[3] = area.bottom;
  // Replaces the alpha test for the model's drawing, so it must come after the caller's own
  // setting was read above.
  Live2DGraphics.SetAlphaTest(8, 0);
}

// Unwinds states still on the stack before writing the saved settings; the other way round, a pop
// would overwrite them. The cache keeps the model's last values afterwards, so further drawing
// needs SaveLibraryState or ResetForFrame first, which both clear it.
void D_CubismRenderState_Korvan::RestoreLibraryState() {
  while (stack_.count() > 0) PopState();
  Live2DGraphics.SetBlending(savedBlendMode_, savedBlendParam_);
  Live2DGraphics.SetCullingMode(savedCulling_);
  Live2DGraphics.UseDepthTest(0);
  Live2DGraphics.SetAnisotropyLimit(savedAnisotropy_);
  // Needed because IssueDraw sets the filter and the anisotropy limit straight through the table,
  // outside this class's record.
  Live2DGraphics.SetTextureFilter(savedFilter_);
  Live2DGraphics.SetAlphaTest(savedAlphaMode_, savedAlphaRef_);
  Live2DGraphics.SetClipRect(savedArea_[0], savedArea_[1], savedArea_[2], savedArea_[3]);
}

// Copies the valid flags along with the values, so a group not yet set is pushed as not set.
void D_CubismRenderState_Korvan::PushState() { stack_.AddLast(current_); }

// Brings back the pushed state. For each group it walks down from the top to the nearest entry
// that has the group set, and applies that with force. If the top entry holds just blend kind 3
// and the one below holds culling kind 1, both are sent. An empty stack is left alone.
void D_CubismRenderState_Korvan::PopState() {
  const int count = stack_.count();
  if (count == 0) return;
  bool blend = false, culling = false, viewport = false, depth = false, filter = false;
  for (int i = count - 1; i >= 0; --i) {
    const Stored& s = stack_[i];
    if (!blend && s.blendValid) {
      ApplyBlend(s.blendKind, s.blendConstants, s.blendMask, true);
      blend = true;
    }
    if (!culling && s.cullingValid) {
      if (s.cullingKind >= 0 && s.cullingKind <= 2) ApplyCulling(s.cullingKind, true);
      culling = true;
    }
    if (!viewport && s.viewportValid) {
      ApplyViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3], s.viewport[4], s.viewport[5], true);
      viewport = true;
    }
    if (!depth && s.depthValid) {
      if (s.depthKind >= 0 && s.depthKind <= 2) ApplyDepth(s.depthKind, s.depthFunction, true);
      depth = true;
    }
    if (!filter && s.filterValid) {
      if (s.filterKind >= 0 && s.filterKind <= 2) ApplyFilter(s.filterKind, true);
      filter = true;
    }
  }
  // Comes after the Apply calls, since those write into current_. In the example above culling
  // ends up marked not set again, so the next ApplyCulling sends its mode even if it is the same.
  current_ = stack_[count - 1];
  stack_.EraseAt(count - 1);
  if (stack_.count() == 0) stack_.DiscardAll();
}

// Makes no library call. It forgets what was recorded, so the first use of each group in the new
// frame is sent.
void D_CubismRenderState_Korvan::ResetForFrame() {
  ClearValid();
  stack_.DiscardAll();
}

D_CubismRenderState_Korvan* RenderStateInstance() {
  // Made on first use and kept until DiscardRenderState, after which the next call makes a fresh
  // one. No lock is taken here.
  if (g_renderState == nullptr) g_renderState = NewFrameworkObject<D_CubismRenderState_Korvan>();
  return g_renderState;
}

void DiscardRenderState() {
  DeleteFrameworkObject(g_renderState);
  g_renderState = nullptr;
}

// ---------------------------------------------------------------------------
// Shader object

namespace {

// One shader to load: which table it goes to, its slot there, and its name without the extension.
struct ProgramEntry {
  bool pixel;
  int index;
  const char* name;
};
// IssueDraw picks programs by these slots, so the two must change together. Vertex slot 0 goes
// with pixel slot 0 for masks, 1 with the unmasked pixel shaders, 2 with the masked ones. A
// premultiplied pixel shader sits three slots after its plain one: 1 and 4, 2 and 5, 3 and 6.
const ProgramEntry kPrograms[10] = {
    {false, 0, "Live2DShader_VertSetupMask"},     {true, 0, "Live2DShader_PixelSetupMask"},
    {false, 1, "Live2DShader_VertNormal"},        {false, 2, "Live2DShader_VertMasked"},
    {true, 1, "Live2DShader_PixelNormal"},        {true, 2, "Live2DShader_PixelMasked"},
    {true, 3, "Live2DShader_PixelMaskedInverted"}, {true, 4, "Live2DShader_PixelNormalPremult"},
    {true, 5, "Live2DShader_PixelMaskedPremult"}, {true, 6, "Live2DShader_PixelMaskedInvertedPremult"},
};

}  // namespace

D_CubismShader_Korvan::D_CubismShader_Korvan() {
  // -1 marks an empty slot; zero would count as loaded, because CreateMissingPrograms accepts any
  // handle from 0 up.
  for (int i = 0; i < kTableSize; ++i) vertex_[i] = pixel_[i] = -1;
}

// Loads the shaders whose slots are empty. BeginFrame calls it each time, so a failed load is
// tried again next frame; slots filled before the failure are kept and skipped then.
void D_CubismShader_Korvan::CreateMissingPrograms() {
  for (const ProgramEntry& p : kPrograms) {
    int32_t& entry = p.pixel ? pixel_[p.index] : vertex_[p.index];
    if (entry >= 0) continue;
    if (!LoadProgram(p.pixel, p.index, p.name)) return;
    // entry refers to the slot LoadProgram has just filled, so it already holds the new handle
    // here. Registering the slot's address means the table must stay where it is until DropHandle
    // clears the registration.
    Live2DGraphics.SetHandleLostFlag(entry, &entry);
  }
}

bool D_CubismShader_Korvan::LoadProgram(bool pixel, int index, const char* name) {
  if (index < 0 || index >= kTableSize || name == nullptr) return false;
  char entryName[64];
  const size_t length = std::strlen(name);
  // The 5 is the four-character extension plus its closing zero, so a name of 59 characters still
  // fits the 64 bytes and one of 60 is refused.
  if (length + 5 > sizeof entryName) return false;
  std::memcpy(entryName, name, length);
  std::memcpy(entryName + length, pixel ? ".pso" : ".vso", 5);
  const int handle = Live2D_LoadShaderFromPack(entryName, pixel ? KV_SHADER_PIXEL : KV_SHADER_VERTEX);
  if (handle < 0) return false;
  (pixel ? pixel_ : vertex_)[index] = handle;
  return true;
}

// Slots go back to -1, which lets CreateMissingPrograms load them again.
void D_CubismShader_Korvan::ReleasePrograms() {
  for (int i = 0; i < kTableSize; ++i) {
    DropHandle(vertex_[i], Live2DGraphics.DeleteShaderHandle);
    DropHandle(pixel_[i], Live2DGraphics.DeleteShaderHandle);
  }
}

D_CubismShader_Korvan* ShaderInstance() {
  if (g_shader == nullptr) g_shader = NewFrameworkObject<D_CubismShader_Korvan>();
  return g_shader;
}

// Unlike ShaderInstance this does not create the object, so IssueDraw can skip a mesh when there
// is none rather than make one in mid-draw.
D_CubismShader_Korvan* ExistingShaderInstance() { return g_shader; }

void DiscardShader() {
  DeleteFrameworkObject(g_shader);
  g_shader = nullptr;
}

// ---------------------------------------------------------------------------
// Renderer: statics

D_CubismRenderer_Korvan* D_CubismRenderer_Korvan::NewRenderer() {
  return NewFrameworkObject<D_CubismRenderer_Korvan>();
}

void D_CubismRenderer_Korvan::DisposeRenderer(D_CubismRenderer_Korvan* renderer) { DeleteFrameworkObject(renderer); }

// Applies to later Setup calls. A negative count becomes 0, and with 0 Setup returns without
// building anything.
void D_CubismRenderer_Korvan::SetBufferSetCount(int count) {
  g_bufferSetCount = count < 0 ? 0 : count;
  RenderStateInstance();
}

// Must run before the frame's models are drawn: it supplies the size for their viewport, clears
// the state cache and fills missing shader slots.
void D_CubismRenderer_Korvan::BeginFrame(int width, int height) {
  g_frameWidth = width;
  g_frameHeight = height;
  if (D_CubismRenderState_Korvan* state = RenderStateInstance()) state->ResetForFrame();
  if (D_CubismShader_Korvan* shader = ShaderInstance()) shader->CreateMissingPrograms();
}

int D_CubismRenderer_Korvan::FrameWidth() { return g_frameWidth; }
int D_CubismRenderer_Korvan::FrameHeight() { return g_frameHeight; }

// Unforced, so a second model in the same frame sends nothing here if the recorded depth and
// viewport still match.
void D_CubismRenderer_Korvan::ApplyDefaultState() {
  D_CubismRenderState_Korvan* state = RenderStateInstance();
  if (state == nullptr) return;
  state->ApplyDepth(1, 0, false);
  state->ApplyViewport(0, 0, static_cast<float>(g_frameWidth), static_cast<float>(g_frameHeight), 0, 1, false);
}

// Copies the 16 elements in their stored order, without the transpose PutMatrix does. out must
// have room for 16 floats.
float* D_CubismRenderer_Korvan::MatrixToFloats(float* out, const D_CubismMatrix44& matrix) {
  std::memcpy(out, matrix.ElementArray(), 16 * sizeof(float));
  return out;
}

// Both objects come back on demand through their Instance functions; the frame size and the buffer
// set count are kept.
void D_CubismRenderer_Korvan::ReleaseRendererStatics() {
  DiscardRenderState();
  DiscardShader();
}

// ---------------------------------------------------------------------------
// Renderer: set-up and destruction

D_CubismRenderer_Korvan::D_CubismRenderer_Korvan() { textures_.EnsureCapacity(32, true); }

D_CubismRenderer_Korvan::~D_CubismRenderer_Korvan() { ReleaseAll(); }

// Gives back what Setup built and also copes with a half-built or empty state: null tables, null
// rows and -1 entries are passed over. The counts are zeroed last because the loops need them to
// reach the handles.
void D_CubismRenderer_Korvan::ReleaseBuffers() {
  for (int s = 0; s < frames_.count(); ++s) MaskFrameRelease(&frames_[s]);
  frames_.DiscardAll();
  int32_t** tables[3] = {vertexBuffers_, indexBuffers_, constantBuffers_};
  int (*const deletes[3])(int) = {Live2DGraphics.DeleteVertexBuffer, Live2DGraphics.DeleteIndexBuffer,
                                  Live2DGraphics.DeleteConstantBuffer};
  for (int t = 0; t < 3; ++t) {
    if (tables[t] == nullptr) continue;
    for (int s = 0; s < setCount_; ++s) {
      if (tables[t][s] == nullptr) continue;
      for (int d = 0; d < drawableCount_; ++d) DropHandle(tables[t][s][d], deletes[t]);
      FrameworkFree(tables[t][s]);
    }
    FrameworkFree(tables[t]);
  }
  vertexBuffers_ = indexBuffers_ = constantBuffers_ = nullptr;
  DeleteFrameworkObject(clipping_);
  clipping_ = nullptr;
  setCount_ = drawableCount_ = currentSet_ = 0;
  // clipDraw_ comes from the clipping manager's table, so it must not outlive the manager deleted
  // above.
  maskPass_ = clipDraw_ = nullptr;
}

// Goes further than ReleaseBuffers by dropping the texture table too. That forgets the graph
// handles; no graph is deleted here.
void D_CubismRenderer_Korvan::ReleaseAll() {
  ReleaseBuffers();
  textures_.DiscardAll();
  sorted_.DiscardAll();
}

// Builds a vertex, an index and a constant buffer slot per drawable and per set: 2 sets of 100
// drawables give 200 slots of each kind. With no sets or a null model it returns early and leaves
// earlier buffers in place.
void D_CubismRenderer_Korvan::Setup(D_CubismModel* model, int async) {
  if (g_bufferSetCount == 0 || model == nullptr) return;
  ReleaseBuffers();  // set up again: the old buffers go, the texture table stays
  const int count = model->CountDrawables() > 0 ? model->CountDrawables() : 0;
  if (count > 0 && model->UsesMasks()) {
    clipping_ = NewFrameworkObject<D_CubismClippingManager_Korvan>();
    // If the contexts cannot be assigned the manager is dropped, and a null clipping_ makes
    // RenderModel draw the model without masks.
    if (clipping_ != nullptr &&
        !clipping_->AssignContexts(model, count, model->DrawableMaskTable(), model->DrawableMaskCountTable())) {
      DeleteFrameworkObject(clipping_);
      clipping_ = nullptr;
    }
  }
  sorted_.SetCount(count, -1);
  model_ = model;
  const int sets = g_bufferSetCount;
  int32_t*** tables[3] = {&vertexBuffers_, &indexBuffers_, &constantBuffers_};
  for (int t = 0; t < 3; ++t) {
    *tables[t] = static_cast<int32_t**>(FrameworkAlloc(sizeof(int32_t*) * static_cast<uint64_t>(sets)));
    if (*tables[t] == nullptr) continue;
    for (int s = 0; s < sets; ++s) {
      // The extra entry gives a model with no drawables a row of one slot rather than a request
      // for zero bytes. Rows start at -1, so a release treats slots that were not filled as empty.
      int32_t* row = static_cast<int32_t*>(FrameworkAlloc(sizeof(int32_t) * static_cast<uint64_t>(count + 1)));
      (*tables[t])[s] = row;
      if (row != nullptr)
        for (int d = 0; d <= count; ++d) row[d] = -1;
    }
  }
  for (int s = 0; s < sets; ++s) {
    for (int d = 0; d < count; ++d) {
      const int vertices = model->DrawableVertexCount(d);
      const int indices = model->DrawableIndexCount(d);
      if (vertexBuffers_ != nullptr && vertexBuffers_[s] != nullptr)
        vertexBuffers_[s][d] = vertices > 0 ? Live2DGraphics.VertexBufferNew(vertices, 1, async) : -1;
      if (indexBuffers_ != nullptr && indexBuffers_[s] != nullptr) {
        int handle = -1;
        if (indices > 0) {
          handle = Live2DGraphics.IndexBufferNew(indices, 0, async);
          // The index write reaches the device at once, which only the main
          // thread may do; on a load thread the first draw writes them (every
          // draw sends them again).
          if (handle >= 0 && !async)
            Live2DGraphics.WriteIndexBuffer(0, model->DrawableIndexList(d), indices, handle);
        }
        indexBuffers_[s][d] = handle;
      }
      // 192 bytes are the 48 floats of the block IssueDraw fills. Without Direct3D 11 the slot
      // stays -1 and IssueDraw uses a local array.
      if (constantBuffers_ != nullptr && constantBuffers_[s] != nullptr)
        constantBuffers_[s][d] = Live2DSystemState.direct3D11 ? Live2DGraphics.ConstantBufferNew(192, 0, async) : -1;
    }
  }
  drawableCount_ = count;
  setCount_ = sets;
  currentSet_ = 0;
  if (clipping_ != nullptr) {
    for (int s = 0; s < sets; ++s) {
      // One mask frame per buffer set. If the list cannot grow, the sets beyond its end have no
      // frame, and RenderModel checks for that before preparing masks.
      if (!frames_.AddLast(D_CubismOffscreenFrame_Korvan{})) break;
      MaskFrameCreate(&frames_[frames_.count() - 1], clipping_->MaskBufferSize(), clipping_->MaskBufferSize());
    }
  }
}

// Makes a new manager, since the size has to be known before the contexts are assigned. The frames
// are not touched here: RenderModel compares each with the manager's size when its set comes up,
// and creates it anew if they differ. A model without masks is left as it is.
void D_CubismRenderer_Korvan::SetMaskBufferSize(int size) {
  if (model_ == nullptr || clipping_ == nullptr) return;
  DeleteFrameworkObject(clipping_);
  clipping_ = NewFrameworkObject<D_CubismClippingManager_Korvan>();
  if (clipping_ == nullptr) return;
  clipping_->SetMaskBufferSizeValue(size);
  if (!clipping_->AssignContexts(model_, model_->CountDrawables(), model_->DrawableMaskTable(),
                                 model_->DrawableMaskCountTable())) {
    DeleteFrameworkObject(clipping_);
    clipping_ = nullptr;
  }
}

// Pairs with RestoreDrawState around RenderModel, which does not save or restore the library state
// itself.
void D_CubismRenderer_Korvan::SaveDrawState() {
  if (D_CubismRenderState_Korvan* state = RenderStateInstance()) state->SaveLibraryState();
}

void D_CubismRenderer_Korvan::RestoreDrawState() {
  if (D_CubismRenderState_Korvan* state = RenderStateInstance()) state->RestoreLibraryState();
}

// ---------------------------------------------------------------------------
// Renderer: drawing

void D_CubismRenderer_Korvan::DrawMasksNow(D_CubismClippingContext* context) {
  D_CubismOffscreenFrame_Korvan* frame = clipping_->CurrentFrame();
  if (frame == nullptr || !MaskFrameValid(frame)) return;
  D_CubismRenderState_Korvan* state = RenderStateInstance();
  const float size = static_cast<float>(clipping_->MaskBufferSize());
  state->ApplyViewport(0, 0, size, size, 0, 1, false);
  MaskFrameBegin(frame);
  MaskFrameClear(frame, 1, 1, 1, 1);
  clipping_->DrawContextMasks(model_, this, context);
  MaskFrameEnd(frame);
  // Otherwise the drawable submitted next would be taken for a mask, as SubmitMesh and IssueDraw
  // decide by this pointer.
  maskPass_ = nullptr;
  state->ApplyViewport(0, 0, static_cast<float>(g_frameWidth), static_cast<float>(g_frameHeight), 0, 1, false);
}

// Draws the model with the current buffer set: default state, masks, then the drawables in render
// order. It needs a successful Setup and returns at once without one.
void D_CubismRenderer_Korvan::RenderModel() {
  D_CubismModel* model = model_;
  if (model == nullptr || setCount_ == 0 || vertexBuffers_ == nullptr || indexBuffers_ == nullptr ||
      constantBuffers_ == nullptr)
    return;
  ApplyDefaultState();
  if (clipping_ != nullptr && currentSet_ < frames_.count()) {
    D_CubismOffscreenFrame_Korvan* frame = &frames_[currentSet_];
    clipping_->SetCurrentFrame(frame);
    const int size = clipping_->MaskBufferSize();
    // Catches a size changed by SetMaskBufferSize since this set was last used.
    if (frame->width != size || frame->height != size) MaskFrameCreate(frame, size, size);
    clipping_->PrepareMasks(model, this, frame);
    if (!precisionMasking_)
      RenderStateInstance()->ApplyViewport(0, 0, static_cast<float>(g_frameWidth), static_cast<float>(g_frameHeight),
                                           0, 1, false);
  }
  // Sorted by render order; an order outside 0..count-1, or one that two
  // drawables claim, leaves its slot empty.
  const int count = drawableCount_;
  const int* orders = model->DrawableRenderOrderTable();
  for (int k = 0; k < count; ++k) sorted_[k] = -1;
  if (orders != nullptr) {
    for (int i = 0; i < count; ++i) {
      const int o = orders[i];
      if (o < 0 || o >= count) continue;
      // Orders {1, 1, 0} show it: drawable 0 takes slot 1, drawable 1 turns it into -2, drawable 2
      // takes slot 0. The list is {2, -2, -1}, so drawable 2 alone is drawn. The -2 also keeps a
      // third claimant out, which a reset to -1 would let in.
      sorted_[o] = sorted_[o] == -1 ? i : -2;
    }
  }
  for (int k = 0; k < count; ++k) {
    const int d = sorted_[k];
    if (d < 0 || !model->IsDrawableVisible(d)) continue;
    D_CubismClippingContext* context = clipping_ != nullptr ? clipping_->DrawContextTable()[d] : nullptr;
    // With precision masking, contexts share the current frame, which is cleared for each mask.
    // The mask must therefore be drawn right before the drawable that reads it.
    if (context != nullptr && precisionMasking_ && context->inUse) DrawMasksNow(context);
    // clipDraw_ and culling_ are handed to SubmitMesh through members, so both must be set before
    // the call.
    clipDraw_ = context;
    culling_ = model->BackFaceCulling(d) != 0;
    SubmitMesh(d, model->DrawableTexture(d), model->DrawableIndexCount(d), model->DrawableVertexCount(d),
               model->DrawableIndexList(d), model->DrawablePositions(d), model->DrawableUvs(d),
               model->EffectiveMultiplyColor(d), model->EffectiveScreenColor(d), model->DrawableOpacity(d),
               model->DrawableBlendKind(d), model->IsMaskInverted(d));
  }
  AdvanceBufferSet();
}

void D_CubismRenderer_Korvan::SubmitMesh(int drawable, int textureNumber, int indexCount, int vertexCount,
                                         const uint16_t* indices, const csmVector2* positions, const csmVector2* uvs,
                                         const CubismTextureColor& multiply, const CubismTextureColor& screen,
                                         float opacity, int blendMode, bool invertedMask) {
  // A mask is drawn even at zero opacity, since its shape matters rather than its visibility. One
  // index out of range drops the whole mesh: with 4 vertices, an index of 4 is enough.
  bool draw = drawable >= 0 && drawable < drawableCount_ && indexCount > 0 && indices != nullptr &&
              positions != nullptr && uvs != nullptr && (opacity > 0.0f || maskPass_ != nullptr) &&
              textureNumber >= 0 && textures_[textureNumber] > 0;
  // Every index must name one of the drawable's vertices.
  for (int i = 0; draw && i < indexCount; ++i)
    if (indices[i] >= vertexCount) draw = false;
  if (draw) {
    RenderStateInstance()->ApplyCulling(culling_ ? 2 : 1, false);
    CubismTextureColor color = baseColor_;
    if (maskPass_ == nullptr) {
      // Opacity must go in before the premultiply below, which uses the resulting alpha. White at
      // alpha 0.5 with opacity 0.5 gives alpha 0.25 and, premultiplied, 0.25 in each colour.
      color.A = color.A * opacity;
      if (premultiplied_) {
        color.R = color.R * color.A;
        color.G = color.G * color.A;
        color.B = color.B * color.A;
      }
    }
    // Comes before the handles are read for IssueDraw, because it may create a missing buffer and
    // store its handle in the table.
    UploadMesh(drawable, vertexCount, positions, uvs);
    IssueDraw(vertexBuffers_[currentSet_][drawable], indexBuffers_[currentSet_][drawable],
              constantBuffers_[currentSet_][drawable], indexCount, textureNumber, color, multiply, screen, blendMode,
              invertedMask);
  }
  // Both are good for one mesh. They are cleared even if nothing was drawn, so a skipped mesh does
  // not pass its mask on to the next.
  clipDraw_ = nullptr;
  maskPass_ = nullptr;
}

void D_CubismRenderer_Korvan::UploadMesh(int drawable, int vertexCount, const csmVector2* positions,
                                         const csmVector2* uvs) {
  if (vertexCount > 0) {
    // A reference to the table slot, so a new handle is stored there and the slot's own address is
    // what gets registered.
    int32_t& handle = vertexBuffers_[currentSet_][drawable];
    if (handle < 0) {
      handle = Live2DGraphics.VertexBufferNew(vertexCount, 1, 0);
      if (handle >= 0) Live2DGraphics.SetHandleLostFlag(handle, &handle);
    }
    auto* vertices = handle >= 0 ? static_cast<uint8_t*>(Live2DGraphics.VertexBufferMemory(handle)) : nullptr;
    if (vertices != nullptr) {
      for (int v = 0; v < vertexCount; ++v) {
        // Position goes to the start of the vertex and the texture coordinates to byte 72, which
        // must agree with the layout of ShaderVertex3D. Other fields are not written here.
        uint8_t* at = vertices + static_cast<size_t>(v) * sizeof(ShaderVertex3D);
        const float position[3] = {positions[v].X, positions[v].Y, 0.0f};
        const float uv[2] = {uvs[v].X, uvs[v].Y};
        std::memcpy(at, position, sizeof position);
        std::memcpy(at + 72, uv, sizeof uv);
      }
      Live2DGraphics.UploadVertexBuffer(handle, 0, vertexCount);
    }
  }
  const int indexCount = model_->DrawableIndexCount(drawable);
  if (indexCount > 0) {
    int32_t& handle = indexBuffers_[currentSet_][drawable];
    if (handle < 0) {
      handle = Live2DGraphics.IndexBufferNew(indexCount, 0, 0);
      if (handle >= 0) Live2DGraphics.SetHandleLostFlag(handle, &handle);
    }
    if (handle >= 0) Live2DGraphics.WriteIndexBuffer(0, model_->DrawableIndexList(drawable), indexCount, handle);
  }
}

void D_CubismRenderer_Korvan::IssueDraw(int vertexBuffer, int indexBuffer, int constantBuffer, int indexCount,
                                        int textureNumber, const CubismTextureColor& color,
                                        const CubismTextureColor& multiply, const CubismTextureColor& screen,
                                        int blendMode, bool invertedMask) {
  (void)indexCount;
  // The early returns drop this mesh alone; RenderModel goes on with the next.
  if (ExistingShaderInstance() == nullptr || textureNumber < 0) return;
  const int graph = textures_[textureNumber];
  if (graph < 0) return;
  // Called for mask draws as well, and before any state or texture is set for the mesh, so what
  // the callback changes there is followed by this draw's own settings.
  if (Live2DSystemState.drawCallback != nullptr)
    Live2DSystemState.drawCallback(Live2DSystemState.modelBeingDrawn, textureNumber,
                                   Live2DSystemState.drawCallbackData);
  // Twelve registers of four floats: the matrix at 0, the clip matrix at 16, the base colour or
  // the mask bounds at 32, multiply at 36, screen at 40 and the channel colour at 44.
  float local[48] = {};
  float* block = local;
  if (Live2DSystemState.direct3D11) {
    block = constantBuffer >= 0 ? static_cast<float*>(Live2DGraphics.ConstantBufferMemory(constantBuffer)) : nullptr;
    if (block == nullptr) return;
  }
  D_CubismRenderState_Korvan* state = RenderStateInstance();
  const float zero[4] = {0, 0, 0, 0};
  int vertexIndex = 1, pixelIndex = 1;
  if (maskPass_ != nullptr) {
    state->ApplyBlend(5, zero, -1, false);
    PutMatrix(block, maskPass_->maskMatrix);
    const D_csmRectF& l = *maskPass_->layoutBounds;
    // Turns the layout rectangle from 0..1 into -1..1 edges. With x 0.5 and width 0.5 the left
    // edge is 0 and the right edge 1; with y 0 and height 0.5 the other two are -1 and 0.
    block[32] = 2.0f * l.x - 1.0f;
    block[33] = 2.0f * l.y - 1.0f;
    block[34] = 2.0f * (l.x + l.width) - 1.0f;
    block[35] = 2.0f * (l.y + l.height) - 1.0f;
    PutColor(block + 36, multiply);
    PutColor(block + 40, screen);
    // The masked draw below looks up its colour by the same layoutChannel, so writing and reading
    // a mask agree on the channel.
    PutColor(block + 44, maskPass_->owner->ChannelColor(maskPass_->layoutChannel));
    Live2DGraphics.BindShaderTexture(0, graph);
    Live2DGraphics.SetTextureFilter(1);
    Live2DGraphics.SetTextureWrap(1, 0);
    vertexIndex = 0;
    pixelIndex = 0;
  } else {
    // Blend mode 1 becomes kind 3, 2 becomes kind 4, and anything else kind 2.
    state->ApplyBlend(blendMode == 1 ? 3 : (blendMode == 2 ? 4 : 2), zero, -1, false);
    Live2DGraphics.BindShaderTexture(0, graph);
    if (clipDraw_ != nullptr) {
      D_CubismOffscreenFrame_Korvan* frame = clipping_ != nullptr ? clipping_->CurrentFrame() : nullptr;
      // Texture slot 1 carries the mask; -1 is passed when there is no valid frame to read.
      Live2DGraphics.BindShaderTexture(1, frame != nullptr && MaskFrameValid(frame) ? frame->colorBuffer : -1);
    }
    Live2DGraphics.SetTextureFilter(2);
    Live2DGraphics.SetAnisotropyLimit(16);
    Live2DGraphics.SetTextureWrap(1, 0);
    Live2DGraphics.SetTextureWrap(1, 1);
    if (clipDraw_ != nullptr) {
      PutMatrix(block + 16, clipDraw_->drawMatrix);
      PutColor(block + 44, clipDraw_->owner->ChannelColor(clipDraw_->layoutChannel));
    }
    PutMatrix(block, drawMatrix_);
    PutColor(block + 32, color);
    PutColor(block + 36, multiply);
    PutColor(block + 40, screen);
    if (clipDraw_ == nullptr) {
      vertexIndex = 1;
      pixelIndex = premultiplied_ ? 4 : 1;
    } else {
      vertexIndex = 2;
      pixelIndex = premultiplied_ ? (invertedMask ? 6 : 5) : (invertedMask ? 3 : 2);
    }
  }
  // Comes after the block is complete, and the constants are released once the draw has been
  // issued.
  Live2D_SetupDrawShaders(constantBuffer, block, vertexIndex, pixelIndex);
  Live2DGraphics.DrawIndexedBufferTriangles(vertexBuffer, indexBuffer);
  Live2D_ReleaseDrawConstants();
}
