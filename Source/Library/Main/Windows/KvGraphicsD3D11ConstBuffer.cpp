// Korvan: the Direct3D 11 back end's constant buffers (a system copy with a
// changed flag, uploaded at the commit before a draw), the seven library
// buffers and the shader-constant setters that write lights, material, fog,
// matrices and colour switches into them. Leans on the state cache, the
// vector math and the DirectX call layer.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvGraphicsD3D11.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvThreadLayer.h"

// Sizes in bytes, indexed by the KV_D3D11_CB_ numbers. Each is a multiple of 16, as the creation
// demands, and bounds the float indices used below: 864 bytes hold floats 0 to 215, 256 bytes
// floats 0 to 63. A setter that writes a new index needs the size to cover it, since the index is
// not checked.
const int32_t D3D11LibraryBufferSizes[KV_D3D11_CB_LIBRARY_COUNT] = {864, 256, 288, 2592, 80, 96, 1280};

// The list is shared with load workers that make user constant buffers: it
// is guarded by the lock of the "ShaderConstantBuffer" handle kind once that
// kind exists.
namespace {
// Holds the lock for the life of the object, so every return path of the creation and the deletion
// lets it go.
class ListLock {
 public:
  ListLock() : manager_(&HandleManagers[KV_HANDLEKIND_SHADERCONSTANTBUFFER]) {
    // Remembered, so that the destructor leaves the lock exactly when it was entered, even if the
    // handle kind is set up or torn down in between.
    held_ = manager_->SetUp != 0;
    if (held_) EnterLock(&manager_->Lock, __FILE__, __LINE__);
  }
  ~ListLock() {
    if (held_) LeaveLock(&manager_->Lock);
  }

 private:
  HandleManager* manager_;
  bool held_;
};
}  // namespace

// ---------------------------------------------------------------------------
// Constant-buffer objects

D3D11ConstBuffer* Graphics_D3D11_ConstBuffer_Create(int size, int worker) {
  // Makes the record, its system copy and the device buffer, and links the record into the list
  // last, so a failure has nothing to unlink. The lock covers the device call as well.
  ListLock lock;
  // A size of 0 or less, or above what a constant buffer can hold, would
  // under-allocate the system copy or be refused by the device.
  if (size <= 0 || size > KV_D3D11_CB_MAX_BYTES || size % 16 != 0) {
    LogWriteUtf16(u"定数バッファのサイズは１６の倍数である必要があります\n");
    return nullptr;
  }
  // Record and system copy share one block. Rounding the header up to 16 starts the copy at a
  // multiple of 16 from the block's beginning: a header of 40 bytes would take 48.
  size_t header = (sizeof(D3D11ConstBuffer) + 15) & ~static_cast<size_t>(15);
  auto* block = static_cast<uint8_t*>(KV_CALLOC(header + static_cast<size_t>(size)));
  if (block == nullptr) {
    LogWriteUtf16(u"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  auto* record = reinterpret_cast<D3D11ConstBuffer*>(block);
  // Fields not set in this function, the changed flag among them, keep what KV_CALLOC left in
  // them.
  record->size = size;
  record->system = block + header;
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(size);
  // Default usage fits the upload, which goes through UpdateSubresource; that call does not accept
  // dynamic buffers.
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  ID3D11Buffer* buffer = nullptr;
  if (D3D11Dev_CreateBuffer_AnyThread(&desc, nullptr, &buffer, worker) != S_OK || buffer == nullptr) {
    LogWriteUtf16(u"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
    if (buffer != nullptr) D3D11Buf_Release_AnyThread(reinterpret_cast<IUnknown*>(buffer), worker);
    TrackedFree(block);
    return nullptr;
  }
  record->buffer = buffer;
  record->prev = nullptr;
  // New records go in at the head, so no walk of the list is needed.
  record->next = D3D11Backend.constBufferHead;
  if (record->next != nullptr) record->next->prev = record;
  D3D11Backend.constBufferHead = record;
  ++D3D11Backend.constBufferCount;
  return record;
}

// Unlinks and frees the record along with its system copy, so float pointers got from it are dead
// afterwards. The caller has to clear its own pointer, as the library termination does.
int Graphics_D3D11_ConstBuffer_Delete(D3D11ConstBuffer* record) {
  if (record == nullptr) return -1;
  ListLock lock;
  // A later buffer may get the same address: no slot may keep this one.
  Graphics_D3D11_StateCache_Forget(record->buffer);
  if (record->buffer != nullptr) D3D11Buf_Release(reinterpret_cast<IUnknown*>(record->buffer));
  // A record without a predecessor is the head, so the head moves on instead.
  if (record->prev != nullptr) record->prev->next = record->next;
  else D3D11Backend.constBufferHead = record->next;
  if (record->next != nullptr) record->next->prev = record->prev;
  --D3D11Backend.constBufferCount;
  TrackedFree(record);
  return 0;
}

// Sends the system copy to the device if a setter has marked it since the last upload. Many setter
// calls between two draws thus cost one upload.
int Graphics_D3D11_ConstBuffer_Upload(D3D11ConstBuffer* record) {
  if (record == nullptr) return -1;
  if (!record->changed) return 0;
  // No box is given, so the whole buffer is replaced; the pitches have no meaning for a buffer and
  // stay 0.
  D3D11Ctx_UpdateSubresource(record->buffer, 0, nullptr, record->system, 0, 0);
  record->changed = 0;
  return 0;
}

typedef int (*BufferBinder)(int firstSlot, int count, ID3D11Buffer* const* buffers);

// Turns records into device buffers for one shader stage; the binder chooses the stage. The array
// of records must hold count entries.
static int BindRecords(BufferBinder binder, int firstSlot, int count, D3D11ConstBuffer* const* records) {
  // The range must fit the stage's slots, which also keeps the local array from overflowing.
  if (firstSlot < 0 || count < 0 || firstSlot + count > KV_D3D11_CB_SLOTS) return -1;
  ID3D11Buffer* buffers[KV_D3D11_CB_SLOTS] = {};
  // A null record passes a null buffer for its slot rather than failing the call.
  for (int i = 0; i < count; ++i) buffers[i] = records[i] != nullptr ? records[i]->buffer : nullptr;
  return binder(firstSlot, count, buffers);
}

int Graphics_D3D11_ConstBuffer_BindVS(int firstSlot, int count, D3D11ConstBuffer* const* buffers) {
  return BindRecords(Graphics_D3D11_StateCache_BindVSConstBuffers, firstSlot, count, buffers);
}
int Graphics_D3D11_ConstBuffer_BindGS(int firstSlot, int count, D3D11ConstBuffer* const* buffers) {
  return BindRecords(Graphics_D3D11_StateCache_BindGSConstBuffers, firstSlot, count, buffers);
}
int Graphics_D3D11_ConstBuffer_BindPS(int firstSlot, int count, D3D11ConstBuffer* const* buffers) {
  return BindRecords(Graphics_D3D11_StateCache_BindPSConstBuffers, firstSlot, count, buffers);
}

// Creates the library buffers in index order. If one fails, those already made are deleted again,
// so the set is complete or empty. Entries are overwritten without a look at what they held, so
// they must be empty on entry.
int Graphics_D3D11_ConstBuffer_InitializeLibrary() {
  LogWriteUtf16(u"各種シェーダー用定数バッファの作成.... ");
  for (int i = 0; i < KV_D3D11_CB_LIBRARY_COUNT; ++i) {
    D3D11Backend.libraryBuffers[i] = Graphics_D3D11_ConstBuffer_Create(D3D11LibraryBufferSizes[i], 0);
    if (D3D11Backend.libraryBuffers[i] == nullptr) {
      LogWriteUtf16(u"失敗\n");
      Graphics_D3D11_ConstBuffer_TerminateLibrary();
      return -1;
    }
  }
  LogWriteUtf16(u"成功\n");
  return 0;
}

int Graphics_D3D11_ConstBuffer_TerminateLibrary() {
  // Taken by reference, so the entry itself becomes null and a second termination does nothing.
  for (D3D11ConstBuffer*& record : D3D11Backend.libraryBuffers) {
    if (record != nullptr) Graphics_D3D11_ConstBuffer_Delete(record);
    record = nullptr;
  }
  return 0;
}

// Gives direct access to the system copy, or null for a bad index or a buffer not made. Writing
// through the pointer alone does not reach the device: the buffer must also be marked changed.
float* Graphics_D3D11_ConstBuffer_LibraryFloats(int which) {
  if (which < 0 || which >= KV_D3D11_CB_LIBRARY_COUNT || D3D11Backend.libraryBuffers[which] == nullptr)
    return nullptr;
  return reinterpret_cast<float*>(D3D11Backend.libraryBuffers[which]->system);
}

// ---------------------------------------------------------------------------
// Shader constants

static bool NoDevice() { return D3D11Dev_Exists() == 0; }
// During a forced refresh the setters skip their early return and write equal values again.
static bool Forcing() { return D3D11State.forceRefresh != 0; }
// Asks for a new draw preparation, which the shape drawing tests before it draws. Setters that
// touch nothing but a constant's value leave this out.
static void Dirty() { D3D11State.drawSetupDirty = 1; }
// Makes the next upload send the buffer. The float writers below do not do this themselves, so
// each group of writes has to end with it.
static void Changed(int which) {
  if (D3D11Backend.libraryBuffers[which] != nullptr) D3D11Backend.libraryBuffers[which]->changed = 1;
}

// Float `index` of a library buffer; writes go nowhere while it does not exist.
static float Sink;
// Returns a reference so that callers can assign to it; without the buffer, they all write to the
// shared dummy, whose value means nothing.
static float& F(int which, int index) {
  float* floats = Graphics_D3D11_ConstBuffer_LibraryFloats(which);
  return floats != nullptr ? floats[index] : Sink;
}
// Stores the integer's own bits without converting them: 1 goes in as 0x00000001, where F would
// store 1.0f, 0x3F800000.
static void FInt(int which, int index, int32_t value) {
  float* floats = Graphics_D3D11_ConstBuffer_LibraryFloats(which);
  if (floats != nullptr) std::memcpy(&floats[index], &value, sizeof value);
}

// Register r of the buffer = column r of the row-vector matrix.
static void WriteColumns(int which, int firstRegister, const Matrix4F& m, int columns) {
  // Transposes while copying, 4 floats to a register. With the view at register 8, its x
  // translation m[3][0] lands in float (8 + 0) * 4 + 3 = 35. Three columns leave out the fourth,
  // which is 0, 0, 0, 1 in an affine matrix.
  for (int col = 0; col < columns; ++col)
    for (int row = 0; row < 4; ++row) F(which, (firstRegister + col) * 4 + row) = m.m[row][col];
  Changed(which);
}

int Graphics_D3D11_StateCache_SetAlphaTestFunc(int func) {
  if (NoDevice()) return -1;
  if (D3D11State.alphaTestFunc == func && !Forcing()) return 0;
  // Queued draws were made under the old value, so they go out before it changes. The setters
  // below that flush do so for the same reason, and it has to precede the write.
  Graphics_D3D11_FlushQueuedDraws();
  D3D11State.alphaTestFunc = func;
  FInt(KV_D3D11_CB_PIXEL, 8, func);
  Changed(KV_D3D11_CB_PIXEL);
  return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference) {
  if (NoDevice()) return -1;
  if (D3D11State.alphaTestRef == reference && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  D3D11State.alphaTestRef = reference;
  // Scaled from 0..255 to 0..1: a reference of 128 is stored as about 0.502.
  F(KV_D3D11_CB_PIXEL, 5) = static_cast<float>(reference) / 255.0f;
  Changed(KV_D3D11_CB_PIXEL);
  return 0;
}

int Graphics_D3D11_StateCache_SetModulateRGBA(float red, float green, float blue, float alpha) {
  if (NoDevice()) return -1;
  const float value[4] = {red, green, blue, alpha};
  float* floats = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_PIXEL);
  // Compares with the buffer's own floats 0 to 3, as no separate cached copy is kept. Without the
  // buffer there is nothing to compare, and the call goes on.
  if (floats != nullptr && std::memcmp(floats, value, sizeof value) == 0 && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  if (floats != nullptr) std::memcpy(floats, value, sizeof value);
  Changed(KV_D3D11_CB_PIXEL);
  return 0;
}

int Graphics_D3D11_StateCache_SetMulAlphaColor(int flag) {
  if (NoDevice()) return -1;
  // There is no comparison here, so each call submits the queued draws, even with an unchanged
  // flag.
  Graphics_D3D11_FlushQueuedDraws();
  F(KV_D3D11_CB_PIXEL, 4) = flag ? 1.0f : 0.0f;
  Changed(KV_D3D11_CB_PIXEL);
  return 0;
}

// Recomputes the products of light and material ambient, which depend on both and so must follow a
// change of either. It does not submit queued draws; its callers do that first.
void Graphics_D3D11_StateCache_UpdateAmbientTerms() {
  D3D11StateCache& c = D3D11State;
  const MaterialValues& m = c.material;
  for (int slot = 0; slot <= c.highestLight && slot < KV_D3D11_LIGHT_SLOTS; ++slot) {
    // A disabled slot keeps its old products; enabling it calls this function, which brings them
    // up to date.
    if (!c.lightEnabled[slot]) continue;
    const D3DCOLORVALUE& a = c.lights[slot].Ambient;
    const float light[4] = {a.r, a.g, a.b, a.a};
    for (int k = 0; k < 4; ++k) F(KV_D3D11_CB_COMMON, slot * 28 + 20 + k) = m.ambient[k] * light[k];
  }
  // The global term adds the emissive colour: ambient light 0.2 times material 0.5 plus emissive
  // 0.1 gives 0.2.
  for (int k = 0; k < 4; ++k) F(KV_D3D11_CB_COMMON, 176 + k) = c.ambientLight[k] * m.ambient[k] + m.emissive[k];
  Changed(KV_D3D11_CB_COMMON);
}

int Graphics_D3D11_StateCache_SetAmbientLight(const float* rgba) {
  if (NoDevice() || rgba == nullptr) return -1;
  D3D11StateCache& c = D3D11State;
  if (std::memcmp(c.ambientLight, rgba, sizeof c.ambientLight) == 0 && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  std::memcpy(c.ambientLight, rgba, sizeof c.ambientLight);
  Graphics_D3D11_StateCache_UpdateAmbientTerms();
  Dirty();
  return 0;
}

// Compare, flush, store and mark the set-up dirty for a plain cached int.
static int SetCachedFlag(int32_t* cached, int value) {
  // Writes no constant: the value takes effect through the draw preparation that the dirty mark
  // asks for.
  if (NoDevice()) return -1;
  if (*cached == value && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  *cached = value;
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_EnableLighting(int flag) { return SetCachedFlag(&D3D11State.lightingEnable, flag); }

int Graphics_D3D11_StateCache_EnableLight(int slot, int flag) {
  if (NoDevice() || slot < 0 || slot >= KV_D3D11_LIGHT_SLOTS) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.lightEnabled[slot] == flag && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  // Stored before the search below, which reads this array and must already see the slot as off.
  c.lightEnabled[slot] = flag;
  if (flag == 1) {
    if (c.highestLight < slot) c.highestLight = slot;
  } else if (c.highestLight == slot) {
    // Walks down to the next enabled slot: with 0 and 3 on, switching 3 off passes 2 and 1 and
    // stops at 0. It also stops at 0 when no light is left, so highestLight alone does not prove
    // that a light is on.
    int highest = slot;
    while (highest > 0 && !c.lightEnabled[highest]) --highest;
    c.highestLight = highest;
  }
  Graphics_D3D11_StateCache_UpdateAmbientTerms();
  Dirty();
  return 0;
}

// The view-space position and direction of a slot from its stored record.
static void WriteLightPlacement(int slot, const Matrix4F& view) {
  // Lights are kept in view space, so this runs both when a light is loaded and when the view
  // changes. It leaves floats 7 and 11 of the slot to the light loader, and the caller marks the
  // buffer changed.
  const D3DLIGHT9& l = D3D11State.lights[slot];
  Vector3F position, direction;
  Vec_MakeTransformPoint(&position, Vector3F{l.Position.x, l.Position.y, l.Position.z}, &view);
  Vec_MakeTransformDir(&direction, Vector3F{l.Direction.x, l.Direction.y, l.Direction.z}, &view);
  // A slot takes 28 floats, 7 registers. The material starts at float 168 = 6 * 28, so slots 0 to
  // 5 fit in front of it.
  int base = slot * 28;
  F(KV_D3D11_CB_COMMON, base + 4) = position.x;
  F(KV_D3D11_CB_COMMON, base + 5) = position.y;
  F(KV_D3D11_CB_COMMON, base + 6) = position.z;
  F(KV_D3D11_CB_COMMON, base + 8) = direction.x;
  F(KV_D3D11_CB_COMMON, base + 9) = direction.y;
  F(KV_D3D11_CB_COMMON, base + 10) = direction.z;
}

int Graphics_D3D11_StateCache_LoadLight(int slot, const D3DLIGHT9* light) {
  if (NoDevice() || slot < 0 || slot >= KV_D3D11_LIGHT_SLOTS || light == nullptr) return -1;
  D3D11StateCache& c = D3D11State;
  if (std::memcmp(&c.lights[slot], light, sizeof *light) == 0 && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  // Must come before the placement, which reads the stored record and not the argument.
  c.lights[slot] = *light;
  int base = slot * 28;
  FInt(KV_D3D11_CB_COMMON, base + 0, light->Type);
  WriteLightPlacement(slot, GraphicsSystem.viewF);
  // The range is stored squared, so a range of 10 becomes 100 and can be compared with a squared
  // distance.
  F(KV_D3D11_CB_COMMON, base + 7) = light->Range * light->Range;
  F(KV_D3D11_CB_COMMON, base + 11) = light->Falloff;
  float sinTheta, cosTheta, sinPhi, cosPhi;
  // Theta and Phi are full cone angles, and the cosines are taken of their halves.
  SineCosineF(light->Theta / 2.0f, &sinTheta, &cosTheta);
  SineCosineF(light->Phi / 2.0f, &sinPhi, &cosPhi);
  F(KV_D3D11_CB_COMMON, base + 12) = light->Diffuse.r;
  F(KV_D3D11_CB_COMMON, base + 13) = light->Diffuse.g;
  F(KV_D3D11_CB_COMMON, base + 14) = light->Diffuse.b;
  F(KV_D3D11_CB_COMMON, base + 15) = cosPhi;
  F(KV_D3D11_CB_COMMON, base + 16) = light->Specular.r;
  F(KV_D3D11_CB_COMMON, base + 17) = light->Specular.g;
  F(KV_D3D11_CB_COMMON, base + 18) = light->Specular.b;
  float difference = cosTheta - cosPhi;
  // Reciprocal of the gap between the cone cosines. For cones of 60 and 90 degrees it is 1 /
  // (0.866 - 0.707), about 6.29. Cones of nearly equal size would divide by almost zero, so a
  // large fixed factor takes its place.
  F(KV_D3D11_CB_COMMON, base + 19) = (difference < 1e-7f && difference > -1e-7f) ? 100000.0f : 1.0f / difference;
  F(KV_D3D11_CB_COMMON, base + 24) = light->Attenuation0;
  F(KV_D3D11_CB_COMMON, base + 25) = light->Attenuation1;
  F(KV_D3D11_CB_COMMON, base + 26) = light->Attenuation2;
  Changed(KV_D3D11_CB_COMMON);
  // Fills the slot's floats 20 to 23, skipped above, provided the light is enabled.
  Graphics_D3D11_StateCache_UpdateAmbientTerms();
  return 0;
}

int Graphics_D3D11_StateCache_LoadMaterial(const MaterialValues* material, const float* extra) {
  if (NoDevice() || material == nullptr) return -1;
  D3D11StateCache& c = D3D11State;
  // A missing extra counts as four zeros, so passing null after real values is seen as a change.
  float extraValues[4] = {0, 0, 0, 0};
  if (extra != nullptr) std::memcpy(extraValues, extra, sizeof extraValues);
  if (std::memcmp(&c.material, material, sizeof *material) == 0 &&
      std::memcmp(c.materialExtra, extraValues, sizeof extraValues) == 0 && !Forcing())
    return 0;
  Graphics_D3D11_FlushQueuedDraws();
  c.material = *material;
  std::memcpy(c.materialExtra, extraValues, sizeof extraValues);
  for (int k = 0; k < 4; ++k) {
    F(KV_D3D11_CB_COMMON, 168 + k) = material->diffuse[k];
    F(KV_D3D11_CB_COMMON, 172 + k) = material->specular[k];
  }
  // Keeps the exponent above zero: a power of 0 or less is stored as 1e-11.
  F(KV_D3D11_CB_COMMON, 180) = material->power > 1e-11f ? material->power : 1e-11f;
  // Three of the four extras go into the buffer, filling the rest of the register begun by the
  // power; the fourth is compared and cached only.
  for (int k = 0; k < 3; ++k) F(KV_D3D11_CB_COMMON, 181 + k) = extraValues[k];
  Changed(KV_D3D11_CB_COMMON);
  Graphics_D3D11_StateCache_UpdateAmbientTerms();
  Dirty();
  return 0;
}

// A 1.0 / 0.0 switch of the transform buffer with its cached flag.
static int SetTransformSwitch(int32_t* cached, int index, int flag) {
  if (NoDevice()) return -1;
  if (*cached == flag && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  // The switches use floats 60 to 62, all in register 15, behind the matrices and the outline
  // width.
  F(KV_D3D11_CB_TRANSFORM, index) = flag ? 1.0f : 0.0f;
  Changed(KV_D3D11_CB_TRANSFORM);
  *cached = flag;
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_EnableSpecular(int flag) {
  return SetTransformSwitch(&D3D11State.specularEnable, 62, flag);
}
int Graphics_D3D11_StateCache_UseVertexDiffuse(int flag) {
  return SetTransformSwitch(&D3D11State.vertexDiffuse, 60, flag);
}
int Graphics_D3D11_StateCache_UseVertexSpecular(int flag) {
  return SetTransformSwitch(&D3D11State.vertexSpecular, 61, flag);
}

int Graphics_D3D11_StateCache_SetOutlineWidth(float width) {
  if (NoDevice()) return -1;
  float* floats = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_TRANSFORM);
  if (floats != nullptr && floats[56] == width && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  // The width fills all of register 14, floats 56 to 59; the comparison above therefore needs to
  // read just the first.
  for (int k = 0; k < 4; ++k) F(KV_D3D11_CB_TRANSFORM, 56 + k) = width;
  Changed(KV_D3D11_CB_TRANSFORM);
  return 0;
}

// The screen matrix takes registers 0 to 3 of the transform buffer, followed by projection at 4 to
// 7, view at 8 to 10 and world at 11 to 13. These matrix setters neither compare nor submit queued
// draws, so a caller that has draws waiting must submit them first.
int Graphics_D3D11_StateCache_LoadScreenMatrix(const Matrix4F* matrix) {
  if (NoDevice() || matrix == nullptr) return -1;
  WriteColumns(KV_D3D11_CB_TRANSFORM, 0, *matrix, 4);
  return 0;
}

int Graphics_D3D11_StateCache_LoadProjectionMatrix(const Matrix4F* matrix) {
  if (NoDevice() || matrix == nullptr) return -1;
  WriteColumns(KV_D3D11_CB_TRANSFORM, 4, *matrix, 4);
  return 0;
}

int Graphics_D3D11_StateCache_LoadViewMatrix(const Matrix4F* matrix) {
  if (NoDevice() || matrix == nullptr) return -1;
  // Stored light positions are in view space, so a new view moves them all. Disabled slots are
  // included, so a light enabled later already has its place. The matrix is not saved here: the
  // light loader reads GraphicsSystem.viewF, which must hold the same view.
  for (int slot = 0; slot < KV_D3D11_LIGHT_SLOTS; ++slot) WriteLightPlacement(slot, *matrix);
  Changed(KV_D3D11_CB_COMMON);
  WriteColumns(KV_D3D11_CB_TRANSFORM, 8, *matrix, 3);
  return 0;
}

int Graphics_D3D11_StateCache_LoadWorldMatrix(const Matrix4F* matrix) {
  if (NoDevice() || matrix == nullptr) return -1;
  WriteColumns(KV_D3D11_CB_TRANSFORM, 11, *matrix, 3);
  return 0;
}

int Graphics_D3D11_StateCache_UploadTextureMatrix() {
  if (NoDevice()) return -1;
  // Two columns are enough for the two texture coordinates; they fill registers 12 and 13, floats
  // 48 to 55.
  WriteColumns(KV_D3D11_CB_TEXTURE, 12, D3D11State.textureMatrix, 2);
  return 0;
}

// ---------------------------------------------------------------------------
// Fog

static void WriteFogColor(int index, uint32_t color) {
  // The colour is packed with red in bits 16 to 23: 0xFF8000 gives 1.0, about 0.502 and 0.0. The
  // top byte is ignored and the fourth float is fixed at 1.
  F(KV_D3D11_CB_COMMON, index + 0) = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  F(KV_D3D11_CB_COMMON, index + 1) = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  F(KV_D3D11_CB_COMMON, index + 2) = static_cast<float>(color & 0xFF) / 255.0f;
  F(KV_D3D11_CB_COMMON, index + 3) = 1.0f;
}

// Rewrites the whole first fog block from the cached values, so a setter has to store its value
// before calling this. The caller also submits queued draws beforehand.
void Graphics_D3D11_StateCache_UpdateFogTerms() {
  const D3D11StateCache& c = D3D11State;
  FInt(KV_D3D11_CB_COMMON, 184, c.fogEnable ? c.fogMode : 0);
  // Two terms of a straight line, first + second * distance, falling from 1 at the start to 0 at
  // the end. With start 100 and end 300 they are 1.5 and -0.005: distance 100 gives 1, distance
  // 300 gives 0.
  F(KV_D3D11_CB_COMMON, 188) = c.fogEnd / (c.fogEnd - c.fogStart);
  F(KV_D3D11_CB_COMMON, 189) = -1.0f / (c.fogEnd - c.fogStart);
  F(KV_D3D11_CB_COMMON, 190) = c.fogDensity;
  F(KV_D3D11_CB_COMMON, 191) = 0.0f;
  F(KV_D3D11_CB_COMMON, 192) = 2.7182817f;
  WriteFogColor(196, c.fogColor);
  Changed(KV_D3D11_CB_COMMON);
}

// The second block repeats the first 16 floats further on, mode 184 becoming 200 and colour 196
// becoming 212. It has two densities, of which fog2Density2 comes first, in float 206.
void Graphics_D3D11_StateCache_UpdateFog2Terms() {
  const D3D11StateCache& c = D3D11State;
  FInt(KV_D3D11_CB_COMMON, 200, c.fog2Enable ? c.fog2Mode : 0);
  F(KV_D3D11_CB_COMMON, 204) = c.fog2End / (c.fog2End - c.fog2Start);
  F(KV_D3D11_CB_COMMON, 205) = -1.0f / (c.fog2End - c.fog2Start);
  F(KV_D3D11_CB_COMMON, 206) = c.fog2Density2;
  F(KV_D3D11_CB_COMMON, 207) = c.fog2Density1;
  F(KV_D3D11_CB_COMMON, 208) = 2.7182817f;
  WriteFogColor(212, c.fog2Color);
  Changed(KV_D3D11_CB_COMMON);
}

// Compares the mode word actually in the buffer with the one the cached state calls for, and
// rewrites it if the two have drifted apart. When they agree, no queued draw is submitted.
void Graphics_D3D11_StateCache_SyncFogModeWord() {
  const D3D11StateCache& c = D3D11State;
  float* floats = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_COMMON);
  if (floats == nullptr) return;
  const int32_t want = c.fogEnable ? c.fogMode : 0;
  int32_t word = 0;
  // Read back as bits, as FInt stored it; the float value would be meaningless.
  std::memcpy(&word, &floats[184], sizeof word);
  if (word == want) return;
  Graphics_D3D11_FlushQueuedDraws();
  FInt(KV_D3D11_CB_COMMON, 184, want);
  Changed(KV_D3D11_CB_COMMON);
}

// The enable and mode setters of both blocks: the mode word follows at once.
static int SetFogValue(int32_t* cached, int value, void (*update)()) {
  if (NoDevice()) return -1;
  if (*cached == value && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  *cached = value;
  // The cached value is already stored at this point, and the update that follows reads it from
  // the state.
  Dirty();
  update();
  return 0;
}

int Graphics_D3D11_StateCache_EnableFog(int flag) {
  return SetFogValue(&D3D11State.fogEnable, flag, Graphics_D3D11_StateCache_UpdateFogTerms);
}
int Graphics_D3D11_StateCache_SetFogMode(int mode) {
  return SetFogValue(&D3D11State.fogMode, mode, Graphics_D3D11_StateCache_UpdateFogTerms);
}
int Graphics_D3D11_StateCache_EnableFog2(int flag) {
  return SetFogValue(&D3D11State.fog2Enable, flag, Graphics_D3D11_StateCache_UpdateFog2Terms);
}
int Graphics_D3D11_StateCache_SetFog2Mode(int mode) {
  return SetFogValue(&D3D11State.fog2Mode, mode, Graphics_D3D11_StateCache_UpdateFog2Terms);
}

static int SetFogColorOf(uint32_t* cached, int index, uint32_t color) {
  if (NoDevice()) return -1;
  if (*cached == color && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  // Writes the four colour floats directly, as the other fog terms do not depend on the colour.
  WriteFogColor(index, color);
  Changed(KV_D3D11_CB_COMMON);
  *cached = color;
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_SetFogColor(uint32_t color) { return SetFogColorOf(&D3D11State.fogColor, 196, color); }
int Graphics_D3D11_StateCache_SetFog2Color(uint32_t color) {
  return SetFogColorOf(&D3D11State.fog2Color, 212, color);
}

static int SetFogRange(float* start, float* end, float newStart, float newEnd, void (*update)()) {
  if (NoDevice()) return -1;
  // Submitted before the comparison, so even an unchanged range sends the queued draws.
  Graphics_D3D11_FlushQueuedDraws();
  bool differed = false;
  if (*start != newStart) {
    *start = newStart;
    differed = true;
  }
  if (*end != newEnd) {
    *end = newEnd;
    differed = true;
  }
  // Runs after both ends are stored, so the terms are not computed from one new and one old end,
  // which could even be equal and divide by zero.
  if (differed || Forcing()) update();
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_SetFogStartEnd(float start, float end) {
  return SetFogRange(&D3D11State.fogStart, &D3D11State.fogEnd, start, end, Graphics_D3D11_StateCache_UpdateFogTerms);
}
int Graphics_D3D11_StateCache_SetFog2StartEnd(float start, float end) {
  return SetFogRange(&D3D11State.fog2Start, &D3D11State.fog2End, start, end,
                     Graphics_D3D11_StateCache_UpdateFog2Terms);
}

int Graphics_D3D11_StateCache_SetFogDensity(float density) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.fogDensity == density && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  c.fogDensity = density;
  // The density has a float of its own, but the shared update rewrites the whole block, including
  // the range terms.
  Graphics_D3D11_StateCache_UpdateFogTerms();
  Dirty();
  return 0;
}

int Graphics_D3D11_StateCache_SetFog2Density(float first, float second) {
  if (NoDevice()) return -1;
  D3D11StateCache& c = D3D11State;
  if (c.fog2Density2 == second && !Forcing()) return 0;
  Graphics_D3D11_FlushQueuedDraws();
  // Both densities are stored before the update, which copies the two into neighbouring floats.
  c.fog2Density1 = first;
  c.fog2Density2 = second;
  Graphics_D3D11_StateCache_UpdateFog2Terms();
  Dirty();
  return 0;
}
