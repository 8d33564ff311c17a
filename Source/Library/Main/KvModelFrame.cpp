// Korvan: frame queries and frame settings of model instances (names,
// hierarchy, meshes, local bounds, default visibility, texture-coordinate
// transforms) and the searches of frames and shapes by name.
#include <cstring>

#include "KvModel.h"

// Shared entry check for the frame functions below. It resolves the handle, checks the index
// against the base's frame count and returns the instance's own record, or null if either fails.
// modelOut is written on success only, so callers must test the returned frame before they use the
// model.
static ModelFrame* FrameOf(int modelHandle, int frameIndex, ModelHandleData** modelOut = nullptr) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || frameIndex < 0 || frameIndex >= model->BaseData->FrameCount) return nullptr;
  if (modelOut != nullptr) *modelOut = model;
  return &model->Frames[frameIndex];
}

// ---------------------------------------------------------------- queries

int MV1_GetFrameCount(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->BaseData->FrameCount : -1;
}

const char* MV1_GetFrameName(int model, int frameIndex) {
  const ModelFrame* frame = FrameOf(model, frameIndex);
  // The string belongs to the base and is not copied, so the caller must not free or change it.
  // Null means a failed lookup or a frame without a name.
  return frame != nullptr ? frame->BaseFrame->NameA : nullptr;
}

const WCHAR* MV1_GetFrameNameW(int model, int frameIndex) {
  const ModelFrame* frame = FrameOf(model, frameIndex);
  return frame != nullptr ? frame->BaseFrame->NameW : nullptr;
}

int MV1_CopyFrameName(int model, int frameIndex, char* buffer) {
  const ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return -1;
  // A frame without a name counts as an empty one, so -1 is left to mean a bad model or index.
  // With a null buffer the call just measures the name.
  const char* name = frame->BaseFrame->NameA != nullptr ? frame->BaseFrame->NameA : "";
  if (buffer != nullptr) Text_Copy(GetNarrowEncoding(), buffer, name);
  return Text_Length(GetNarrowEncoding(), name);
}

int MV1_CopyFrameNameW(int model, int frameIndex, WCHAR* buffer) {
  const ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return -1;
  const WCHAR* name = frame->BaseFrame->NameW != nullptr ? frame->BaseFrame->NameW : u"";
  int units = 0;
  while (name[units] != 0) units++;
  // The extra unit carries the terminator: a name of 3 units copies 4 and returns 3. The buffer
  // must have room for the returned length plus one; a first call with a null buffer gives that
  // length.
  if (buffer != nullptr) std::memcpy(buffer, name, sizeof(WCHAR) * size_t(units + 1));
  return units;
}

int MV1_GetFrameParent(int model, int frameIndex) {
  ModelHandleData* m = nullptr;
  const ModelFrame* frame = FrameOf(model, frameIndex, &m);
  if (frame == nullptr) return -1;
  // Frames of one model lie in one array, so pointer subtraction gives the index. A top frame
  // answers -2, which keeps it apart from the -1 of a failed lookup.
  return frame->Parent != nullptr ? int(frame->Parent - m->Frames) : -2;
}

int MV1_GetFrameMeshCount(int model, int frameIndex) {
  const ModelFrame* frame = FrameOf(model, frameIndex);
  return frame != nullptr ? frame->BaseFrame->MeshCount : -1;
}

int MV1_GetFrameMesh(int model, int frameIndex, int n) {
  ModelHandleData* m = nullptr;
  const ModelFrame* frame = FrameOf(model, frameIndex, &m);
  if (frame == nullptr || n < 0 || n >= frame->BaseFrame->MeshCount) return -1;
  // A frame's meshes are one run inside the base's mesh array. If the run starts at mesh 5, n = 2
  // gives 7. The result is an index into the whole model's meshes, not into the frame's.
  return int(frame->BaseFrame->Meshes - m->BaseData->Meshes) + n;
}

int MV1_GetFrameVertexCount(int model, int frameIndex) {
  const ModelFrame* frame = FrameOf(model, frameIndex);
  return frame != nullptr ? frame->BaseFrame->VertexCount : -1;
}

int MV1_GetFrameTriangleCount(int model, int frameIndex) {
  const ModelFrame* frame = FrameOf(model, frameIndex);
  return frame != nullptr ? frame->BaseFrame->TriangleCount : -1;
}

// The member pointer lets one lookup serve both corners. A failed lookup returns zeros, which a
// caller can't tell from a frame without meshes, since MV1_GetModelBoundingBox stores zeros for
// those too.
static Vector3F FrameBound(int model, int frameIndex, Vector3F ModelBaseFrame::*field) {
  const ModelFrame* frame = FrameOf(model, frameIndex);
  return frame != nullptr ? frame->BaseFrame->*field : Vector3F{0, 0, 0};
}
static Vector3D Widen(Vector3F v) { return Vector3D{v.x, v.y, v.z}; }

Vector3F MV1_GetFrameMaxVertexLocalPosition(int model, int frame) {
  return FrameBound(model, frame, &ModelBaseFrame::MaxPosition);
}
Vector3D MV1_GetFrameMaxVertexLocalPositionD(int model, int frame) {
  return Widen(FrameBound(model, frame, &ModelBaseFrame::MaxPosition));
}
Vector3F MV1_GetFrameMinVertexLocalPosition(int model, int frame) {
  return FrameBound(model, frame, &ModelBaseFrame::MinPosition);
}
Vector3D MV1_GetFrameMinVertexLocalPositionD(int model, int frame) {
  return Widen(FrameBound(model, frame, &ModelBaseFrame::MinPosition));
}

int MV1_GetLightCount(int modelHandle) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  return model != nullptr ? model->BaseData->LightCount : -1;
}

// ---------------------------------------------------------------- settings

int MV1_SetFrameDefaultVisible(int model, int frameIndex, int flag) {
  ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return -1;
  // The flag lives in the base, so the change is shared by its models. MV1MakeModel copies the bit
  // into a new instance's draw material; copies already made are not touched here.
  ModelBaseFrame* base = frame->BaseFrame;
  const uint32_t bit = flag != 0 ? 1u : 0u;
  // Any nonzero flag was reduced to 1 above, so this compare is exact, and setting the same value
  // again costs no flush.
  if ((base->Flags & 1u) == bit) return 0;
  MV1_FlushForDrawStateChange();
  // Only bit 0 may change. Other bits of the same word have their own use, such as 4 and 8, which
  // tell the matrix code whether PreRotate and PostRotate apply.
  base->Flags = (base->Flags & ~1u) | bit;
  return 0;
}

// The offset sits in row 2, where a third coordinate of 1 picks it up: the row vector (u, v, 1)
// becomes (u + x, v + y, 1).
static Matrix4F TextureTranslation(float x, float y) {
  Matrix4F m = Mat_Identity();
  m.m[2][0] = x;
  m.m[2][1] = y;
  return m;
}

int MV1_SetFrameTextureAddressTransform(int model, int frameIndex, float translateU, float translateV, float scaleU,
                                        float scaleV, float centreU, float centreV, float rotation) {
  ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return -1;
  Matrix4F m = Mat_Identity();
  int used = 0;
  if (!(rotation == 0.0f)) {  // a NaN rotates too
    Matrix4F rotate;
    Mat_MakeRotationZ(&rotate, rotation);
    // Moves the centre to the origin, rotates, then moves it back, so the centre stays fixed:
    // (0.5, 0.5) goes to (0, 0) and returns to (0.5, 0.5). Without a rotation the centre has no
    // effect.
    m = Mat_Product(Mat_Product(TextureTranslation(-centreU, -centreV), rotate), TextureTranslation(centreU, centreV));
    used = 1;
  }
  if (translateU != 0.0f || translateV != 0.0f) {
    m = Mat_Product(m, TextureTranslation(translateU, translateV));
    used = 1;
  }
  // Scaling comes last and so also scales the translation: with translateU 0.25 and scaleU 2, u =
  // 0 ends at 0.5.
  if (scaleU != 1.0f || scaleV != 1.0f) {
    Matrix4F scale;
    Mat_MakeScaling(&scale, scaleU, scaleV, 1.0f);
    m = Mat_Product(m, scale);
    used = 1;
  }
  // The flush is skipped only when no transform was in use and none is now. It runs before the
  // fields change, so what it flushes still finds the old transform.
  if (used != 0 || frame->TextureAddressTransformUsed != 0) MV1_FlushForDrawStateChange();
  frame->TextureAddressTransformUsed = used;
  frame->TextureAddressTransform = m;
  return 0;
}

int MV1_SetFrameTextureAddressTransformMatrix(int model, int frameIndex, Matrix4F matrix) {
  ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return -1;
  // A matrix from the caller counts as used even if it is the identity, so this path flushes
  // without a test.
  MV1_FlushForDrawStateChange();
  frame->TextureAddressTransformUsed = 1;
  frame->TextureAddressTransform = matrix;
  return 0;
}

int MV1_ResetFrameTextureAddressTransform(int model, int frameIndex) {
  ModelFrame* frame = FrameOf(model, frameIndex);
  if (frame == nullptr) return -1;
  if (frame->TextureAddressTransformUsed != 0) MV1_FlushForDrawStateChange();
  frame->TextureAddressTransformUsed = 0;
  frame->TextureAddressTransform = Mat_Identity();
  return 0;
}

// ---------------------------------------------------------------- search by name

int MV1_SearchFrameW(int modelHandle, const WCHAR* name) {
  const ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || name == nullptr) return -1;
  const ModelBaseHandleData* base = model->BaseData;
  // The first match wins when names repeat. Names are read from the base, and the index holds for
  // the model's frames as well, because instances keep the base's order.
  for (int i = 0; i < base->FrameCount; i++)
    if (MV1_WideEqual(base->Frames[i].NameW, name)) return i;
  return -2;
}
int MV1_SearchFrame(int model, const char* name) {
  // The narrow forms only convert: MV1_WithWide hands a wide name to the lambda, which runs the
  // wide search. The length is -1 here, where the WithLength form passes the caller's count.
  return MV1_WithWide(name, -1, [&](const WCHAR* w) { return MV1_SearchFrameW(model, w); });
}
int MV1_SearchFrameWithLength(int model, const char* name, int length) {
  return MV1_WithWide(name, length, [&](const WCHAR* w) { return MV1_SearchFrameW(model, w); });
}

int MV1_SearchFrameChildW(int modelHandle, int parent, const WCHAR* name) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || name == nullptr || parent < -1 || parent >= model->BaseData->FrameCount) return -1;
  // Parent -1 stands for the model itself, and only its top frames are compared.
  if (parent == -1) {
    for (int i = 0; i < model->TopFrameCount; i++)
      if (MV1_WideEqual(model->TopFrames[i]->BaseFrame->NameW, name)) return int(model->TopFrames[i] - model->Frames);
    return -2;
  }
  const ModelFrame* frame = &model->Frames[parent];
  if (frame->FirstChild == nullptr) return -2;
  const int first = int(frame->FirstChild - model->Frames);
  // The search covers a run of SubtreeFrameCount indices from the first child: first child 4 and
  // count 3 test frames 4 to 6. Matches are not checked for their direct parent, so deeper
  // descendants in the run can be returned.
  const int end = first + frame->BaseFrame->SubtreeFrameCount;
  for (int i = first; i < end && i < model->BaseData->FrameCount; i++)
    if (MV1_WideEqual(model->Frames[i].BaseFrame->NameW, name)) return i;
  return -2;
}
int MV1_SearchFrameChild(int model, int parent, const char* name) {
  return MV1_WithWide(name, -1, [&](const WCHAR* w) { return MV1_SearchFrameChildW(model, parent, w); });
}
int MV1_SearchFrameChildWithLength(int model, int parent, const char* name, int length) {
  return MV1_WithWide(name, length, [&](const WCHAR* w) { return MV1_SearchFrameChildW(model, parent, w); });
}

int MV1_SearchShapeBaseW(int baseHandle, const WCHAR* name) {
  const ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  if (base == nullptr || name == nullptr) return -1;
  for (int i = 0; i < base->ShapeCount; i++)
    if (MV1_WideEqual(base->Shapes[i].NameW, name)) return i;
  return -2;
}
// Shape names are kept in the base, so the model search goes through its base handle. The index
// also fits the model's Shapes array, which is built in the same order.
int MV1_SearchShapeW(int model, const WCHAR* name) { return MV1_SearchShapeBaseW(MV1_GetBaseHandle(model), name); }
int MV1_SearchShape(int model, const char* name) {
  return MV1_WithWide(name, -1, [&](const WCHAR* w) { return MV1_SearchShapeW(model, w); });
}
int MV1_SearchShapeWithLength(int model, const char* name, int length) {
  return MV1_WithWide(name, length, [&](const WCHAR* w) { return MV1_SearchShapeW(model, w); });
}
