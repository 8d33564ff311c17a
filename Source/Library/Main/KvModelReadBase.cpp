// Korvan: the conversion of a planned ReadModel into a model base: the one
// block of element arrays, the temporary vertex block and its move into a
// block of exact size, animations, textures, materials, frames with their
// meshes, vertices, skin bones, triangle lists and shape targets, physics,
// the skin-bone users, and the model core's finishing steps.
#include <cmath>
#include <cstring>

#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModelReadModel.h"

namespace {

// The buffer is sized in bytes and converted to units, so with a two-byte WCHAR this is 3076 / 2 =
// 1538 units, terminator included. ReadModel_ConvertToModelBase puts a buffer of this length on
// its stack for the planning step to fill.
constexpr int kFolderUnits = 3076 / sizeof(WCHAR);
// Marks a triangle record of an unskinned mesh that no triangle list has taken yet. takeTriangle
// overwrites it with the real list number.
constexpr uint16_t kNoList = 0xFFFF;

// Rounds up to a multiple of 16: 0 stays 0, 1 becomes 16, 16 stays 16 and 17 becomes 32. Both the
// sizing and the writing go through this function, so that offsets and reserved sizes agree.
uint64_t Align16(uint64_t value) { return (value + 15) & ~uint64_t{15}; }

// Counts units without the terminator. A null text counts as 0, so callers can size an optional
// path as (length + 1) units without a test of their own.
int WideLength(const WCHAR* text) {
  int length = 0;
  if (text != nullptr)
    while (text[length] != 0) ++length;
  return length;
}

// The range checks come before the cast because converting NaN or an out-of-range float to int is
// undefined. The product is truncated, not rounded: 0.5 gives 127.5 and so 127, and 0.999 gives
// 254.
uint8_t ColourByte(float c) {
  if (std::isnan(c) || c < 0.0f) return 0;
  if (c >= 1.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(c * 255.0f));
}

// Blue goes into the lowest byte, then green, red, and alpha on top, so opaque red packs to
// 0xFFFF0000. WriteBaseMesh relies on alpha being the top byte when it tests a vertex for
// transparency.
uint32_t PackColour(const ColorF& c) {
  return static_cast<uint32_t>(ColourByte(c.b)) | static_cast<uint32_t>(ColourByte(c.g)) << 8 |
         static_cast<uint32_t>(ColourByte(c.r)) << 16 | static_cast<uint32_t>(ColourByte(c.a)) << 24;
}

// Gives the number of floats that one key of a type holds. The sizing in ReadModel_BuildModelBase
// and the copying in WriteAnimations both use it, so the two cannot disagree on the room a key set
// takes. An unknown type gives 0, and such a set then has no value bytes at all.
int KeyFloats(int keyType) {
  switch (keyType) {
    case 0: case 7: return 4;
    case 1: return 3;
    case 2: return 12;
    case 3: return 9;
    case 4: case 5: case 6: return 1;
    default: return 0;
  }
}

// One node of the per-position chains of the vertex sharing.
struct ShareNode {
  // Index into the vertices of the model base mesh being built, not into the positions of the
  // source mesh.
  int32_t Vertex;
  // The list number that the triangle record carried when the vertex was made. Vertices are shared
  // only between records with the same number.
  int32_t List;
  // Index of the node added earlier for the same position; -1 ends the chain.
  int32_t Next;
};

// Arrays of the temporary vertex block, in their order.
enum VertexPart {
  // The order carries meaning: MoveVertexBlock zeroes the parts up to kFree and copies the ones
  // after it. A new part must go on the right side of kFree, and kParts must stay last because it
  // sizes the arrays and bounds the loops.
  kRigid, kFour, kEight, kFree, kListTables, kFaces, kNormals, kPositions, kMeshVertices, kShapeVertices, kParts
};

// Carries the whole state of one conversion: the inputs, the temporary buffers and the running
// write positions. The first six members are filled by position in ReadModel_BuildModelBase, so
// their order must not change without changing that initialiser.
struct Builder {
  const ModelLoadSettings* settings;
  ReadModel* model;
  ModelBaseHandleData* base;
  const WCHAR* folder;
  const ModelFileReadCallbacks* callbacks;
  int async;

  // Temporary vertex block.
  void* tempBlock = nullptr;
  // Start of each part inside the temporary block. Pointers written into the model base refer to
  // these addresses until MoveVertexBlock relocates them.
  uint8_t* part[kParts] = {};
  // Bytes reserved for each part from the planned counts. It lays out the temporary block and is
  // not consulted while writing.
  uint64_t partSize[kParts] = {};
  // Bytes written or reserved so far in each part. It is both the next write position and, at the
  // end, the exact size that the final block gives the part.
  uint64_t partUsed[kParts] = {};
  // Temporary buffer of the vertex sharing.
  void* shareBlock = nullptr;
  // One entry per position of the current source mesh, holding the newest node of that position,
  // or -1 if no vertex uses the position yet.
  int32_t* chainHeads = nullptr;
  // Pool of chain nodes, refilled from the start for each model base mesh. A triangle adds at most
  // three, which is what the pool is sized for.
  ShareNode* nodes = nullptr;
  // Maps a vertex of the current mesh to its number within the current triangle list; -1 means
  // that the list does not hold it yet.
  int32_t* vertexMap = nullptr;

  // The three cursors move forward through the name and key areas of the zeroed main block.
  // Nothing checks them against the end, so the planned sizes must cover every copy.
  char* narrowCursor = nullptr;
  WCHAR* wideCursor = nullptr;
  uint8_t* keyCursor = nullptr;

  int framesWritten = 0;
  // One numbering shared by frames and meshes: a frame takes a number first, then its meshes take
  // the next ones. A frame numbered 5 with two meshes uses 5 to 7, and the frame after it gets 8.
  int changeNumber = 0;
  // Words taken so far from the draw and matrix change-bit arrays. They place the next frame's
  // words and later give the used size of both arrays.
  int drawWordsUsed = 0, matrixWordsUsed = 0;
  int skinBonesWritten = 0, usersWritten = 0, meshesWritten = 0, listsWritten = 0, shapesWritten = 0,
      shapeMeshesWritten = 0, lightsWritten = 0;
  // Counts the indices of the ordinary half of the index array. The outline half needs no counter,
  // since it lies at a fixed distance behind.
  int64_t indicesWritten = 0;

  // Hands out the next bytes of a part and advances its fill. It neither aligns nor checks for
  // space, so the caller aligns partUsed first and the part must have been sized for the total.
  uint8_t* Take(VertexPart which, uint64_t bytes) {
    uint8_t* at = part[which] + partUsed[which];
    partUsed[which] += bytes;
    return at;
  }
};

// Copies a name into the string block and returns its new address; a null name stays null and
// takes no room. The step includes the terminator and rounds up to four bytes: five characters
// need 6 bytes and advance the cursor by 8, three characters need exactly 4.
char* CopyNarrow(Builder& b, const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  char* at = b.narrowCursor;
  std::memcpy(at, text, length);
  at[length] = 0;
  b.narrowCursor += (length + 4) & ~size_t{3};
  b.base->StringFillA = static_cast<int32_t>(b.narrowCursor - b.base->StringBufferA);  // the block's used size
  return at;
}

// The wide counterpart of CopyNarrow, with the step counted in bytes: three units need 8 bytes
// with the terminator and advance by 8, two units need 6 and also advance by 8. StringFillW is
// therefore a byte count, not a number of units.
WCHAR* CopyWide(Builder& b, const WCHAR* text) {
  if (text == nullptr) return nullptr;
  int length = WideLength(text);
  WCHAR* at = b.wideCursor;
  std::memcpy(at, text, length * sizeof(WCHAR));
  at[length] = 0;
  b.wideCursor = reinterpret_cast<WCHAR*>(reinterpret_cast<uint8_t*>(b.wideCursor) + ((length * 2 + 5) & ~3));
  b.base->StringFillW = static_cast<int32_t>(reinterpret_cast<uint8_t*>(b.wideCursor) -
                                             reinterpret_cast<uint8_t*>(b.base->StringBufferW));
  return at;
}

// ---------------------------------------------------------------- stage 10

void WriteAnimations(Builder& b) {
  ReadModel* model = b.model;
  ModelBaseHandleData* base = b.base;
  // Both counters run on across all sets, so the animations of one set, and the key sets of one
  // animation, lie side by side. That is what allows a start pointer and a count to describe them.
  // The sets themselves are placed by their own index instead.
  int animIndex = 0, keySetIndex = 0;
  for (ReadModelAnimSet* set = model->FirstAnimSet; set != nullptr; set = set->Next) {
    ModelBaseAnimSet& out = base->AnimSets[set->Index];
    out.NameA = CopyNarrow(b, set->Name);
    out.NameW = CopyWide(b, set->NameW);
    out.Index = set->Index;
    out.TotalTime = set->TotalTime;
    out.LoopFlag = set->Loop;
    out.FrameAnimCount = set->AnimCount;
    out.FrameAnims = base->Anims + animIndex;
    for (ReadModelAnim* anim = set->FirstAnim; anim != nullptr; anim = anim->NextInSet) {
      ModelBaseAnim& a = base->Anims[animIndex++];
      a.AnimSet = &out;
      a.FrameIndex = anim->FrameIndex;
      // The frames are not written yet at this point, but their array already has its place, so
      // taking an address is enough. A frame index outside the model gives null and the animation
      // gets no entry in the lookup table.
      a.Frame = anim->FrameIndex >= 0 && anim->FrameIndex < base->FrameCount ? base->Frames + anim->FrameIndex : nullptr;
      a.KeySetCount = anim->KeySetCount;
      a.KeySets = base->AnimKeySets + keySetIndex;
      // The table has one row per animation set and one column per frame. With 10 frames, set 2
      // and frame 3 meet at entry 23. Pairs without an animation keep the null from the zeroed
      // block.
      if (a.Frame != nullptr) base->FrameAnimTable[set->Index * base->FrameCount + anim->FrameIndex] = &a;
      for (ReadModelAnimKeySet* keys = anim->FirstKeySet; keys != nullptr; keys = keys->NextInAnim) {
        ModelBaseAnimKeySet& k = base->AnimKeySets[keySetIndex++];
        k.Type = keys->KeyType;
        k.DataType = keys->DataType;
        k.TimeType = keys->TimeType;
        k.ShapeIndex = keys->TargetIndex;
        k.KeyCount = keys->KeyCount;
        // Evenly spaced keys are described by a start and a step. With time type 1 the block below
        // stores a time for each key instead.
        if (keys->TimeType == 0) {
          k.UnitTime = keys->UnitTime;
          k.StartTime = keys->StartTime;
        }
        // Ten keys of type 1 take 3 * 4 * 10 = 120 bytes. The factor is widened to 64 bits before
        // the multiplication so that long key sets do not overflow an int.
        const uint64_t keyBytes = static_cast<uint64_t>(KeyFloats(keys->KeyType)) * 4 * keys->KeyCount;
        k.KeyValues = b.keyCursor;
        const bool scaleTarget = keys->DataType >= 5 && keys->DataType <= 8;
        if (keyBytes > 0) {
          // With scaling ignored, the keys of scale targets are replaced by 1.0 for the types made
          // of plain one- or three-float values. For other key types the values stay zero. The
          // room is used up either way, so the cursor remains in step with the planned size.
          if (b.settings->IgnoreScale && scaleTarget) {
            auto* values = reinterpret_cast<float*>(b.keyCursor);
            if (keys->KeyType == 1 || (keys->KeyType >= 4 && keys->KeyType <= 6)) {
              int floats = KeyFloats(keys->KeyType) * keys->KeyCount;
              for (int i = 0; i < floats; ++i) values[i] = 1.0f;
            }
          } else if (keys->Keys != nullptr) {
            std::memcpy(b.keyCursor, keys->Keys, keyBytes);
          }
          // Advances even if the reader supplied no values: the reserved bytes then stay zero, and
          // the times still land directly behind them.
          b.keyCursor += keyBytes;
        }
        // The key times follow the values of the same key set, four bytes per key. Ten keys of
        // type 1 thus occupy 120 + 40 = 160 bytes in total, which is also what the fill count
        // below adds.
        if (keys->TimeType == 1) {
          k.KeyTimes = reinterpret_cast<float*>(b.keyCursor);
          if (keys->Times != nullptr) std::memcpy(b.keyCursor, keys->Times, 4ull * keys->KeyCount);
          b.keyCursor += 4ull * keys->KeyCount;
        }
        base->AnimKeyDataFill += static_cast<int32_t>(keyBytes + (keys->TimeType == 1 ? 4ull * keys->KeyCount : 0));
      }
    }
  }
}

// ---------------------------------------------------------------- stage 11

int WriteTextures(Builder& b) {
  ModelBaseHandleData* base = b.base;
  for (ReadModelTexture* texture = b.model->FirstTexture; texture != nullptr; texture = texture->Next) {
    ModelBaseTexture& out = base->Textures[texture->Index];
    out.ReverseFlag = texture->Reverse;
    out.ZeroAlphaBmpAsXrgb = texture->Bmp32ZeroAlphaIsOpaque;
    out.NameA = CopyNarrow(b, texture->Name);
    out.NameW = CopyWide(b, texture->NameW);
    out.GraphHandle = 0;
    // These buffers only serve the image load. The paths kept in the model base are copied from
    // the read model further down, so they stay as the model gave them.
    WCHAR colorPath[3072 / sizeof(WCHAR)], alphaPath[3072 / sizeof(WCHAR)];
    const WCHAR* color = texture->ColorFilePathW;
    const WCHAR* alpha = texture->AlphaFilePathW;
    // Without a folder the paths are passed on unchanged. If a path cannot be made absolute it
    // becomes an empty text, while a path that was null from the start remains null.
    if (b.folder != nullptr) {
      if (color != nullptr) {
        if (MakeAbsolutePathW(color, colorPath, sizeof(colorPath), b.folder) < 0) colorPath[0] = 0;
        color = colorPath;
      }
      if (alpha != nullptr) {
        if (MakeAbsolutePathW(alpha, alphaPath, sizeof(alphaPath), b.folder) < 0) alphaPath[0] = 0;
        alpha = alphaPath;
      }
    }
    int semiTransparent = 0, fallback = 0;
    // A result of -1 ends the whole conversion, not just this texture. The caller then goes
    // through FailCleanly, which discards the model base with the textures written so far.
    if (MV1_ReadTextureImages(&out.ColorImage, &out.ColorImageSize, &out.AlphaImage, &out.AlphaImageSize,
                              &out.GraphHandle, &semiTransparent, &fallback, nullptr, nullptr, nullptr, nullptr,
                              color, alpha, b.folder, texture->BumpMap, texture->BumpNextPixelLength,
                              texture->Reverse, texture->Bmp32ZeroAlphaIsOpaque, b.callbacks, 0, 1,
                              b.settings->TexturePathsOnly, b.async) == -1) {
      LogPrintfUtf16(u"Read Model Convert Error : Texture Load Error : %s\n",
                     texture->NameW != nullptr ? texture->NameW : u"");
      return -1;
    }
    out.SemiTransparent = semiTransparent;
    out.FallbackUsed = fallback;
    // When only the paths are wanted, no image is expected, so the paths must be stored even
    // though the image pointers are null. Otherwise a path is kept only if its image was actually
    // read.
    const bool skip = b.settings->TexturePathsOnly != 0;
    if (out.ColorImage != nullptr || skip) {
      out.ColorFilePathA = CopyNarrow(b, texture->ColorFilePath);
      out.ColorFilePathW = CopyWide(b, texture->ColorFilePathW);
    }
    if ((out.AlphaImage != nullptr || skip) && texture->AlphaFilePathW != nullptr) {
      out.AlphaFilePathA = CopyNarrow(b, texture->AlphaFilePath);
      out.AlphaFilePathW = CopyWide(b, texture->AlphaFilePathW);
    }
    out.AddressModeU = texture->AddressModeU;
    out.AddressModeV = texture->AddressModeV;
    out.ScaleU = texture->ScaleU;
    out.ScaleV = texture->ScaleV;
    out.FilterMode = texture->FilterMode;
    out.BumpImageFlag = texture->BumpMap;
    out.BumpImageNextPixelLength = texture->BumpNextPixelLength;
    // The size is asked of the graph itself, and only a positive handle names one. Without a
    // graph, width and height keep the zero of the block.
    if (out.GraphHandle > 0) GetGraphDimensions(out.GraphHandle, &out.Width, &out.Height);
  }
  return 0;
}

// ---------------------------------------------------------------- stage 12

void WriteLayers(int count, ReadModelTexture* const* textures, int32_t* countOut, ModelMaterialLayer* layers) {
  // The count is held within 0 to 8, so a material that names 10 textures gets its first 8 and a
  // negative count gives no layers.
  if (count > 8) count = 8;
  if (count < 0) count = 0;
  *countOut = count;
  for (int i = 0; i < count; ++i) {
    // The layer keeps its position even if its texture is missing, so the layers after it do not
    // move up.
    if (textures[i] == nullptr) continue;
    layers[i].Texture = textures[i]->Index;
    layers[i].LayerValue = textures[i]->LayerBlendType;
  }
}

void WriteMaterials(Builder& b) {
  // Runs after the textures because materials refer to them by index. Each material is stored at
  // its own index, whatever the order of the list.
  for (ReadModelMaterial* material = b.model->FirstMaterial; material != nullptr; material = material->Next) {
    ModelBaseMaterial& out = b.base->Materials[material->Index];
    out.NameA = CopyNarrow(b, material->Name);
    out.NameW = CopyWide(b, material->NameW);
    out.Type = material->Type;
    out.DiffuseColor = material->Diffuse;
    out.AmbientColor = material->Ambient;
    out.SpecularColor = material->Specular;
    out.EmissiveColor = material->Emissive;
    out.SpecularPower = material->Power;
    out.DrawBlendMode = material->DrawBlendMode;
    out.DrawBlendParameter = material->DrawBlendParam;
    WriteLayers(material->DiffuseTextureCount, material->DiffuseTextures, &out.DiffuseLayerCount, out.DiffuseLayers);
    WriteLayers(material->SpecularTextureCount, material->SpecularTextures, &out.SpecularLayerCount,
                out.SpecularLayers);
    WriteLayers(material->NormalTextureCount, material->NormalTextures, &out.NormalLayerCount, out.NormalLayers);
    // A linked texture decides the index. Without one, the index that the reader stored directly
    // is used, so readers can supply either form. The sphere map has no such second source and
    // falls back to -1.
    out.DiffuseGradationTexture =
        material->DiffuseGradTexture != nullptr ? material->DiffuseGradTexture->Index : material->DiffuseGradTextureIndex;
    out.SpecularGradationTexture = material->SpecularGradTexture != nullptr ? material->SpecularGradTexture->Index
                                                                            : material->SpecularGradTextureIndex;
    out.SphereMapTexture = material->SphereMapTexture != nullptr ? material->SphereMapTexture->Index : -1;
    out.DiffuseGradationBlendType = material->DiffuseGradBlendType;
    out.SpecularGradationBlendType = material->SpecularGradBlendType;
    out.SphereMapBlendType = material->SphereMapBlendType;
    out.OutlineDotWidth = material->OutlineDotWidth;
    out.OutlineWidth = material->OutlineWidth;
    out.OutlineColor = material->OutlineColor;
  }
}

// ---------------------------------------------------------------- stage 13

typedef int (*ExtractRotation)(const Matrix4F*, float*, float*, float*);
// Matches the builders that turn three angles back into a matrix. WriteFrameTransform pairs them
// with the extractors by order number, so both tables must list the orders alike.
typedef int (*MakeRotation)(Matrix4F*, float, float, float);

// Starts from the transform fields of the frame, then lets the local matrix override them where it
// says more. The matrix is taken as scale, then rotation, then translation in row-vector form: the
// translation is read from row 3, the rotation from the normalised rows, and the scale is what
// remains once the rotation is divided out.
void WriteFrameTransform(Builder& b, const ReadModelFrame* frame, ModelBaseFrame& out) {
  const bool ignoreScale = b.settings->IgnoreScale != 0;
  out.Translate = frame->Translate;
  out.Scale = ignoreScale ? Vector3F{1.0f, 1.0f, 1.0f} : frame->Scale;
  out.Rotate = frame->Rotate;
  out.RotateOrder = frame->RotateOrder;
  out.Quaternion = frame->Quaternion;
  out.PreRotate = frame->PreRotate;
  out.PostRotate = frame->PostRotate;
  out.IgnoreParentTransform = frame->IgnoreParentTransform;

  Matrix4F work = frame->LocalMatrix;
  // A matrix without translation leaves the value copied from the frame in place. Otherwise row 3
  // wins and is cleared, so that the later product with the inverse rotation works on scale and
  // rotation alone.
  if (work.m[3][0] != 0.0f || work.m[3][1] != 0.0f || work.m[3][2] != 0.0f) {
    out.Translate = Vector3F{work.m[3][0], work.m[3][1], work.m[3][2]};
    work.m[3][0] = work.m[3][1] = work.m[3][2] = 0.0f;
  }
  // Scaling the rows to length 1 removes the scale and leaves the rotation. A row of length zero
  // is left as it is, which avoids a division by zero.
  Matrix4F normalised = work;
  for (int row = 0; row < 3; ++row) {
    float length = std::sqrt(normalised.m[row][0] * normalised.m[row][0] + normalised.m[row][1] * normalised.m[row][1] +
                             normalised.m[row][2] * normalised.m[row][2]);
    if (length != 0.0f)
      for (int column = 0; column < 3; ++column) normalised.m[row][column] /= length;
  }
  // The comparison is exact. A plain scale such as diag(2, 3, 4) normalises to the identity, so
  // the angles from the frame are kept and the scale is read straight from the matrix.
  bool identity = true;
  for (int row = 0; row < 3 && identity; ++row)
    for (int column = 0; column < 3 && identity; ++column)
      identity = normalised.m[row][column] == (row == column ? 1.0f : 0.0f);
  Matrix4F scaleMatrix = work;
  if (!identity) {
    // The sequence in which the orders are tried, as indices into the two tables below. The first
    // one that reproduces the matrix wins, so changing the sequence changes the order reported for
    // rotations that fit several.
    static const int kOrders[6] = {0, 1, 3, 2, 4, 5};
    static const ExtractRotation kExtract[6] = {Mat_ExtractRotationXYZ, Mat_ExtractRotationXZY,
                                                Mat_ExtractRotationYZX, Mat_ExtractRotationYXZ,
                                                Mat_ExtractRotationZXY, Mat_ExtractRotationZYX};
    static const MakeRotation kMake[6] = {Mat_MakeRotationXYZ, Mat_MakeRotationXZY, Mat_MakeRotationYZX,
                                          Mat_MakeRotationYXZ, Mat_MakeRotationZXY, Mat_MakeRotationZYX};
    int found = -1;
    Vector3F angles{}, firstAngles{};
    Matrix4F rebuilt{}, firstRebuilt{};
    // Each order is tested by a round trip: extract the angles, rebuild the matrix and compare.
    // Only a result within 1e-5 of the normalised matrix is accepted, which guards against orders
    // whose extraction does not suit this rotation.
    for (int i = 0; i < 6 && found < 0; ++i) {
      int order = kOrders[i];
      kExtract[order](&normalised, &angles.x, &angles.y, &angles.z);
      kMake[order](&rebuilt, angles.x, angles.y, angles.z);
      if (i == 0) {
        firstAngles = angles;
        firstRebuilt = rebuilt;
      }
      if (Matrix_RotationNearlyEqual(&rebuilt, &normalised, 1e-5f)) found = order;
    }
    // If no order reproduces the matrix, for example because it contains shear or a mirror, the
    // result of the first attempt, order 0, is used as an approximation.
    if (found < 0) {
      found = 0;
      angles = firstAngles;
      rebuilt = firstRebuilt;
    }
    out.Rotate = angles;
    out.RotateOrder = found;
    // Since the matrix is scale times rotation, multiplying by the inverse rotation on the right
    // leaves the scale on the diagonal. The rebuilt rotation is inverted rather than the
    // normalised one, so the scale matches the angles that are actually stored.
    Matrix4F inverse;
    Mat_MakeInverse(&inverse, &rebuilt);
    Mat_MakeProduct(&scaleMatrix, &work, &inverse);
  }
  if (!ignoreScale) {
    // A diagonal of ones within 0.00001 leaves the frame's own scale in place; a single factor
    // outside that range replaces all three. The negated test also counts NaN as outside.
    bool keep = true;
    for (int i = 0; i < 3; ++i) {
      float d = scaleMatrix.m[i][i];
      if (!(d >= 0.99999f && d <= 1.00001f)) keep = false;
    }
    if (!keep) out.Scale = Vector3F{scaleMatrix.m[0][0], scaleMatrix.m[1][1], scaleMatrix.m[2][2]};
  }
}

void ResetShareChains(Builder& b, const ReadModelMesh* mesh) {
  // Only the heads need clearing: nodes left over from the previous mesh can no longer be reached,
  // and the pool is refilled from index 0.
  for (uint32_t p = 0; p < mesh->PositionCount; ++p) b.chainHeads[p] = -1;
}

// The mesh vertices, triangle records and lists of one model base mesh.
void WriteBaseMesh(Builder& b, ReadModelMesh* mesh, int slot, ModelBaseFrame& frame, int positionBase,
                   int normalBase, int skinBase) {
  ModelBaseHandleData* base = b.base;
  // The mesh is built in three steps that depend on each other: the faces of this slot become
  // records with shared vertices, the winding is settled, then the records are distributed over
  // triangle lists. An unskinned mesh uses only kind 0; a skinned one uses kinds 1 to 3.
  const bool skinned = mesh->SkinWeightCount > 0;
  const TriangleListPlan& plan = mesh->Plans[slot];
  ReadModelMaterial* material = mesh->MaterialCount > 0 ? mesh->Materials[slot] : nullptr;
  ModelBaseMesh& out = base->Meshes[b.meshesWritten++];
  out.Container = &frame;
  ++b.changeNumber;
  ChangeBitRange_Setup(&out.DrawChangeRange, nullptr, b.changeNumber, 1);
  out.Visible = 1;
  if (material != nullptr) out.Material = base->Materials + material->Index;
  out.BackCulling = material != nullptr && material->DoubleSided ? 0 : 1;
  // There is one texture coordinate pair per diffuse texture and at least one, even without a
  // material. The count determines the vertex size, so it must be settled before the first vertex
  // is written.
  const int uvSets = material != nullptr && material->DiffuseTextureCount > 1 ? material->DiffuseTextureCount : 1;
  out.UVSetCount = uvSets;
  out.UVUnitCount = 2;
  // 20 bytes of fixed fields plus 8 per coordinate set: one set gives 28 bytes and three give 44.
  // Because the size varies, vertices must be addressed by stride and not by plain array indexing.
  out.VertexStride = 20 + 4 * uvSets * 2;
  // The mesh starts where the previous one stopped. No other mesh may write to these two parts
  // until this one is finished, or its vertices and records would no longer be contiguous.
  out.Vertices = reinterpret_cast<ModelBaseMeshVertex*>(b.part[kMeshVertices] + b.partUsed[kMeshVertices]);
  out.Faces = reinterpret_cast<ModelBaseMeshFace*>(b.part[kFaces] + b.partUsed[kFaces]);
  const int stride = out.VertexStride;

  // Vertices and triangle records.
  ResetShareChains(b, mesh);
  int nodeCount = 0;
  uint8_t candidate[20 + 8 * KV_READMODEL_MATERIAL_LAYERS];
  auto* cand = reinterpret_cast<ModelBaseMeshVertex*>(candidate);
  for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
    const ReadModelFace& face = mesh->Faces[f];
    // Takes the faces of this material slot. A mesh without materials has nothing to match
    // against, so its slot 0 takes all faces.
    if (face.MaterialIndex != slot && !(mesh->MaterialCount == 0 && slot == 0)) continue;
    int kind = skinned ? mesh->FaceKinds[f] : 0;
    // In a skinned mesh a face of kind 0 belongs to no planned list and is left out altogether, so
    // it creates neither a record nor vertices.
    if (skinned && kind == 0) continue;
    ModelBaseMeshFace& record = out.Faces[out.FaceFill++];
    b.partUsed[kFaces] += sizeof(ModelBaseMeshFace);
    record.VertexType = static_cast<uint16_t>(kind);
    // For kinds 1 and 2 this holds the planned list number for now, which the list step uses to
    // find its records. Kind 3 is not planned per list and gets 0. takeTriangle later replaces the
    // value with the real number within the mesh.
    record.TriangleListIndex = skinned && (kind == 1 || kind == 2) ? mesh->FaceLists[f] : skinned ? 0 : kNoList;
    for (int c = 0; c < 3; ++c) {
      // Vertices are compared byte by byte, so unset bytes must be equal. Without the clearing, a
      // missing coordinate set would keep the values of the previous corner and prevent sharing.
      std::memset(candidate, 0, stride);
      int position = face.PositionIndices[c];
      // The indices of a source mesh start at 0, but a frame gathers the positions and normals of
      // all its meshes in one array. A mesh that follows 100 positions stores its position 4 as
      // 104.
      cand->PositionIndex = positionBase + position;
      cand->NormalIndex = normalBase + face.NormalIndices[c];
      // Vertex colours come first, then the diffuse colour of the material, then opaque white.
      ColorF diffuse = mesh->ColorCount > 0   ? mesh->Colors[face.ColorIndices[c]]
                       : material != nullptr ? material->Diffuse
                                             : ColorF{1, 1, 1, 1};
      cand->DiffuseColor = PackColour(diffuse);
      cand->SpecularColor = PackColour(material != nullptr ? material->Specular : ColorF{1, 1, 1, 1});
      cand->OutlineScale = mesh->OutlineScales != nullptr ? mesh->OutlineScales[position] : 1.0f;
      for (int set = 0; set < uvSets; ++set) {
        if (set < KV_READMODEL_UV_SETS && mesh->UVCount[set] > 0 && mesh->UVs[set] != nullptr) {
          cand->UVs[set * 2] = mesh->UVs[set][face.UVIndices[set][c]][0];
          cand->UVs[set * 2 + 1] = mesh->UVs[set][face.UVIndices[set][c]][1];
        }
      }
      // A single corner with an alpha byte below 255 marks the whole mesh. As the packing
      // truncates, an alpha of 0.999 already counts as transparent.
      if ((cand->DiffuseColor >> 24) < 255) out.VertexAlphaSemiTransparent = 1;
      int found = -1;
      // Only vertices made from the same position can be equal, so the search walks that one chain
      // instead of all vertices. Nodes of another list are skipped before the costly comparison.
      for (int n = b.chainHeads[position]; n >= 0; n = b.nodes[n].Next) {
        if (b.nodes[n].List != record.TriangleListIndex) continue;
        const uint8_t* existing = reinterpret_cast<const uint8_t*>(out.Vertices) +
                                  static_cast<uint64_t>(b.nodes[n].Vertex) * stride;
        if (std::memcmp(existing, candidate, stride) == 0) {
          found = b.nodes[n].Vertex;
          break;
        }
      }
      // An unknown vertex is appended and its node is placed at the front of the chain. The chain
      // is linked by index, so the old head becomes Next before the head is replaced.
      if (found < 0) {
        found = out.VertexCount++;
        std::memcpy(reinterpret_cast<uint8_t*>(out.Vertices) + static_cast<uint64_t>(found) * stride, candidate,
                    stride);
        b.partUsed[kMeshVertices] += stride;
        b.nodes[nodeCount] = ShareNode{found, record.TriangleListIndex, b.chainHeads[position]};
        b.chainHeads[position] = nodeCount++;
      }
      record.VertexIndex[c] = static_cast<uint32_t>(found);
    }
  }
  if (b.model->ReverseWinding) {
    // Swapping the second and third corner turns (0, 1, 2) into (0, 2, 1) and thus flips the
    // facing side. It must happen before the lists are built, because they copy the corner order
    // into their index arrays.
    for (int t = 0; t < out.FaceFill; ++t) {
      uint32_t second = out.Faces[t].VertexIndex[1];
      out.Faces[t].VertexIndex[1] = out.Faces[t].VertexIndex[2];
      out.Faces[t].VertexIndex[2] = second;
    }
  }

  // Triangle lists.
  out.TriangleLists = base->TriangleLists + b.listsWritten;
  // Opens the next list of the mesh and points it at the current ends of the index array and the
  // list table. Only one list may be open at a time, since both grow with each triangle taken. For
  // kind 3 the caller sets the stride, which depends on the bone count.
  auto beginList = [&](int kind) -> ModelBaseTriangleList& {
    ModelBaseTriangleList& list = base->TriangleLists[b.listsWritten++];
    ++out.TriangleListCount;
    list.Container = &out;
    list.VertexType = static_cast<uint16_t>(kind);
    if (kind < 3) list.VertexStride = static_cast<uint16_t>(kind == 0 ? 32 : kind == 1 ? 48 : 64);
    list.Indices = base->TriangleListIndices + b.indicesWritten;
    // Each list has its outline indices at the same offset in the second half. With 300 indices in
    // the whole model, a list that starts at 60 has its outline indices at 360.
    list.OutlineIndices = list.Indices + base->TriangleListIndexFill16;  // the outline half
    list.MeshVertexIndices = reinterpret_cast<int32_t*>(b.part[kListTables] + b.partUsed[kListTables]);
    for (int i = 0; i < KV_MODEL_LIST_BONE_MAX; ++i) list.UseBone[i] = -1;
    // Vertex numbers are local to a list, so the map starts empty each time. A vertex used by two
    // lists is then entered in both.
    for (int v = 0; v < out.VertexCount; ++v) b.vertexMap[v] = -1;
    return list;
  };
  // Adds one triangle, numbering its vertices in order of first use. Triangles (7, 9, 4) and (9,
  // 4, 12) give the indices 0, 1, 2 and 1, 2, 3, and the table back to the mesh holds 7, 9, 4, 12.
  // The indices are 16 bits wide, which is why the callers limit the size of a list.
  auto takeTriangle = [&](ModelBaseTriangleList& list, ModelBaseMeshFace& record) {
    record.TriangleListIndex = static_cast<uint16_t>(out.TriangleListCount - 1);
    for (int c = 0; c < 3; ++c) {
      uint32_t vertex = record.VertexIndex[c];
      if (b.vertexMap[vertex] < 0) {
        b.vertexMap[vertex] = list.VertexCount++;
        list.MeshVertexIndices[b.vertexMap[vertex]] = static_cast<int32_t>(vertex);
        b.partUsed[kListTables] += sizeof(int32_t);
      }
      list.Indices[list.IndexCount++] = static_cast<uint16_t>(b.vertexMap[vertex]);
    }
    b.indicesWritten += 3;
  };
  // Closes a list once its vertex count is known and reserves the room for its vertex data,
  // without writing any. The start is rounded up to 16 bytes, for which the sizing allows 16 extra
  // bytes per list.
  auto endList = [&](ModelBaseTriangleList& list, int kind, int vertexBytes) {
    VertexPart which = kind == 0 ? kRigid : kind == 1 ? kFour : kind == 2 ? kEight : kFree;
    b.partUsed[which] = Align16(b.partUsed[which]);
    list.VertexData = b.Take(which, static_cast<uint64_t>(list.VertexCount) * vertexBytes);
    // For kind 3 the fill is counted in bytes because the vertex size differs between meshes. The
    // fixed-size kinds count vertices.
    if (kind == 3) base->FreeVertexFill += list.VertexCount * vertexBytes;
    else if (kind == 0) base->RigidVertexFill += list.VertexCount;
    else if (kind == 1) base->Skin4VertexFill += list.VertexCount;
    else base->Skin8VertexFill += list.VertexCount;
    base->TriangleListIndexFill += list.VertexCount;
  };

  if (!skinned) {
    // Rounds up the number of lists: 30000 triangles have 90000 indices, and (90000 + 65499) /
    // 65500 gives 2. Without triangles the result is 0 and no list is made.
    int lists = (3 * plan.TriangleCounts[0] + 65499) / 65500;
    int next = 0;
    for (int l = 0; l < lists; ++l) {
      ModelBaseTriangleList& list = beginList(0);
      while (next < out.FaceFill && list.IndexCount < KV_READMODEL_LIST_INDEX_LIMIT) takeTriangle(list, out.Faces[next++]);
      endList(list, 0, 32);
    }
  } else {
    // Lists of kind 1 come before those of kind 2, and both follow the plan, which decided which
    // faces fit together within the bone limit of a list.
    for (int kind = 1; kind <= 2; ++kind) {
      for (int l = 0; l < plan.ListCounts[kind]; ++l) {
        ModelBaseTriangleList& list = beginList(kind);
        const TriangleListPlanList& planned = plan.Lists[kind][l];
        list.UseBoneCount = planned.BoneCount;
        // The plan numbers bones within the source mesh. Adding skinBase turns that into a slot
        // among all skin bones of the frame, the same numbering that the position weights use.
        for (int i = 0; i < planned.BoneCount; ++i) list.UseBone[i] = skinBase + planned.Bones[i];
        for (int t = 0; t < out.FaceFill; ++t) {
          ModelBaseMeshFace& record = out.Faces[t];
          // Records not yet taken still hold their planned list.
          if (record.VertexType == kind && record.TriangleListIndex == l) {
            takeTriangle(list, record);
            // Once taken, the record holds its real list number, which could equal a planned
            // number still to come. If kind 1 made one list, the records of planned list 0 of kind
            // 2 now carry 1 and would be taken again for planned list 1. The extra bit makes the
            // kind differ and prevents that.
            record.VertexType = static_cast<uint16_t>(kind | 0x8000);  // taken
          }
        }
        endList(list, kind, kind == 1 ? 48 : 64);
      }
    }
    // Removes the taken mark, so the kinds are plain again before the search for kind 3 below and
    // for later readers of the records.
    for (int t = 0; t < out.FaceFill; ++t) out.Faces[t].VertexType &= 0x7FFF;
    int lists = (3 * plan.TriangleCounts[3] + 65499) / 65500;
    int next = 0;
    // 32 bytes plus 8 per bone, rounded up to 16: nine bones need 104 bytes and get 112. The same
    // value serves as the stride and as the size reserved by endList.
    const int stride3 = (8 * plan.MaxBonesPerVertex + 47) & ~15;
    for (int l = 0; l < lists; ++l) {
      ModelBaseTriangleList& list = beginList(3);
      list.MaxBoneBlendCount = plan.MaxBonesPerVertex;
      list.VertexStride = static_cast<uint16_t>(stride3);
      // The position in the records carries over from one list to the next, so each list continues
      // where the last one was full. Records of kinds 1 and 2 are passed over.
      while (list.IndexCount < KV_READMODEL_LIST_INDEX_LIMIT) {
        while (next < out.FaceFill && out.Faces[next].VertexType != 3) ++next;
        if (next >= out.FaceFill) break;
        takeTriangle(list, out.Faces[next++]);
      }
      endList(list, 3, stride3);
    }
  }
  (void)frame;
}

int WriteFrame(Builder& b, ReadModelFrame* frame) {
  ReadModel* model = b.model;
  ModelBaseHandleData* base = b.base;
  // Frames are written in the order of the model's list, and their position there becomes their
  // index. Everything the frame owns is taken from the shared arrays at the current counters, so
  // frames must be completed one after the other.
  ModelBaseFrame& out = base->Frames[b.framesWritten];
  // Links the source frame to its result. Children read this link to find their parent, and
  // physics bodies use it later, so a parent has to come before its children in the list.
  frame->BaseFrame = &out;
  out.Container = base;
  out.SmoothingAngle = frame->SmoothingAngle;
  out.NormalsRecomputed = model->AlwaysMakeNormals;
  out.NameA = CopyNarrow(b, frame->Name);
  out.NameW = CopyWide(b, frame->NameW);

  if (frame->Parent == nullptr) {
    // Top frames and children are chained the same way: the new frame is appended after the last
    // sibling, which keeps the order of the source among siblings.
    out.Prev = base->LastTopFrame;
    if (base->LastTopFrame != nullptr) base->LastTopFrame->Next = &out;
    else base->FirstTopFrame = &out;
    base->LastTopFrame = &out;
    ++base->TopFrameCount;
  } else {
    ModelBaseFrame* parent = frame->Parent->BaseFrame;
    out.Parent = parent;
    out.Prev = parent->LastChild;
    if (parent->LastChild != nullptr) parent->LastChild->Next = &out;
    else parent->FirstChild = &out;
    parent->LastChild = &out;
  }

  WriteFrameTransform(b, frame, out);

  out.SubtreeFrameCount = frame->DescendantFrameCount;
  out.SubtreeMeshCount = frame->DescendantMeshCount;
  ++b.changeNumber;
  // Every frame's pattern words follow the previous frame's (the set-up
  // reports no words used when it writes a pattern).
  ChangeBitRange_Setup(&out.DrawChangeRange, base->DrawChangeBits + b.drawWordsUsed, b.changeNumber,
                       frame->DescendantFrameCount + 1 + frame->DescendantMeshCount);
  // The next frame's words start behind these, so the size reserved for the whole bit array must
  // cover the sum over all frames.
  b.drawWordsUsed += out.DrawChangeRange.WordCount;
  // Matrix changes concern only frames, so this range covers the frame and its descendants but no
  // meshes, and its numbers come from the frame count instead of the shared counter.
  ChangeBitRange_Setup(&out.MatrixChangeRange, base->MatrixChangeBits + b.matrixWordsUsed, b.framesWritten + 1,
                       frame->DescendantFrameCount + 1);
  b.matrixWordsUsed += out.MatrixChangeRange.WordCount;
  out.Index = b.framesWritten++;

  out.MaxBoneBlendCount = frame->MaxBoneWeights;
  // A position takes 12 bytes plus 8 for each possible bone weight, so four weights give 44. The
  // size is the same throughout a frame but may differ between frames.
  out.PositionStride = 12 + 8 * frame->MaxBoneWeights;
  // Bit 1 stands for visible, 4 for a used pre-rotation and 8 for a used post-rotation. The mesh
  // loop below adds 16 if a mesh has tangents.
  out.Flags = (frame->Visible != 0 ? 1u : 0u) | (frame->UsePreRotate ? 4u : 0u) | (frame->UsePostRotate ? 8u : 0u);

  // Shapes.
  if (frame->ShapeCount > 0) out.Shapes = base->Shapes + b.shapesWritten;
  for (ReadModelShape* shape = frame->FirstShape; shape != nullptr; shape = shape->NextInFrame) {
    // Shapes are stored in the order met here, whereas the target step below finds them by
    // shape->Index. The numbering of the shapes must therefore follow the order of the frames and
    // of their shape lists.
    ModelBaseShape& s = base->Shapes[b.shapesWritten++];
    s.Container = &out;
    s.NameA = CopyNarrow(b, shape->Name);
    s.NameW = CopyWide(b, shape->NameW);
    ++out.ShapeCount;
  }

  // Meshes.
  b.partUsed[kPositions] = Align16(b.partUsed[kPositions]);
  out.Positions = reinterpret_cast<ModelBasePosition*>(b.part[kPositions] + b.partUsed[kPositions]);
  out.Normals = reinterpret_cast<ModelBaseNormal*>(b.part[kNormals] + b.partUsed[kNormals]);
  out.UseSkinBones = base->FrameSkinBonePointers + b.skinBonesWritten;
  if (frame->MeshCount > 0) out.Meshes = base->Meshes + b.meshesWritten;
  for (ReadModelMesh* mesh = frame->FirstMesh; mesh != nullptr; mesh = mesh->NextInFrame) {
    // The fill counts before this mesh are its offsets into the arrays of the frame. They must be
    // read before the loops below raise the counts.
    const int positionBase = out.PositionCount, normalBase = out.NormalCount, skinBase = out.UseSkinBoneCount;
    // Normals.
    for (uint32_t n = 0; n < mesh->NormalCount; ++n) {
      ModelBaseNormal& normal = out.Normals[out.NormalCount++];
      normal.Normal = mesh->Normals[n];
      // The temporary block is not zeroed, so the tangent and binormal need a value even if the
      // mesh has none. They are copied only if both are present.
      normal.Tangent = normal.Binormal = Vector3F{0, 0, 0};
      if (mesh->Tangents != nullptr && mesh->Binormals != nullptr) {
        normal.Tangent = mesh->Tangents[n];
        normal.Binormal = mesh->Binormals[n];
      }
    }
    b.partUsed[kNormals] += sizeof(ModelBaseNormal) * mesh->NormalCount;
    if (mesh->Tangents != nullptr) out.Flags |= 16u;
    // Positions with their bones.
    const int weights = static_cast<int>(mesh->SkinWeightCount);
    for (uint32_t p = 0; p < mesh->PositionCount; ++p) {
      // The entries have a variable size, so the address is computed from the stride; indexing the
      // typed pointer would land in the wrong place.
      auto* position = reinterpret_cast<ModelBasePosition*>(reinterpret_cast<uint8_t*>(out.Positions) +
                                                            static_cast<uint64_t>(out.PositionCount) * out.PositionStride);
      ++out.PositionCount;
      std::memset(position, 0, out.PositionStride);
      position->Position = mesh->Positions[p];
      if (out.MaxBoneBlendCount <= 0) continue;
      const ReadModelSkinWeightEntry* pairs = weights > 0 ? mesh->WeightPairs + mesh->WeightStart[p] : nullptr;
      int count = weights > 0 ? static_cast<int>(mesh->WeightFill[p]) : 0;
      // Surplus weights are dropped, since the stride leaves no room for them. The sum below is
      // taken over the kept ones, so they are still scaled to 1.
      if (count > out.MaxBoneBlendCount) count = out.MaxBoneBlendCount;
      float sum = 0.0f;
      for (int i = 0; i < count; ++i) sum += pairs[i].Weight;
      // Weights of 0.5 and 0.3 sum to 0.8, so the factor is 1.25 and they become 0.625 and 0.375.
      // A sum of zero or less leaves the weights alone instead of dividing by it.
      float scale = sum != 1.0f && sum > 0.0f ? 1.0f / sum : 1.0f;
      for (int i = 0; i < count; ++i) {
        position->Weights[i].Bone = skinBase + pairs[i].PositionIndex;
        position->Weights[i].Weight = sum != 1.0f && sum > 0.0f ? pairs[i].Weight * scale : pairs[i].Weight;
      }
      // A bone of -1 ends the weights early. A position that uses all the room has no such mark,
      // so readers must also stop at MaxBoneBlendCount.
      if (count < out.MaxBoneBlendCount) position->Weights[count] = ModelBaseBoneWeight{-1, 0.0f};
    }
    b.partUsed[kPositions] += static_cast<uint64_t>(mesh->PositionCount) * out.PositionStride;
    // Skin bones.
    for (int j = 0; j < weights; ++j) {
      const ReadModelSkinWeight* weight = mesh->SkinWeights[j];
      // Each skin weight of the source mesh gets its own skin bone with exactly one user, this
      // frame. The slot of the bone within the frame stays open here and is filled in once all
      // frames are written.
      ModelBaseSkinBone& bone = base->SkinBones[b.skinBonesWritten];
      bone.BoneFrame = weight->FrameIndex;
      Matrix_ToMatrix34TF(&bone.ModelLocalMatrix, &weight->BindMatrix);
      const Matrix4F& m = weight->BindMatrix;
      // An exact test for a matrix without rotation or scale. Even a tiny rounding error in the
      // source makes the bone count as a general one.
      bone.TranslationOnly = m.m[0][0] == 1.0f && m.m[1][1] == 1.0f && m.m[2][2] == 1.0f && m.m[0][1] == 0.0f &&
                             m.m[0][2] == 0.0f && m.m[1][0] == 0.0f && m.m[1][2] == 0.0f && m.m[2][0] == 0.0f &&
                             m.m[2][1] == 0.0f;
      bone.UserCount = 1;
      bone.Users = base->SkinBoneUsers + b.usersWritten;
      bone.Users[0].FrameIndex = out.Index;
      ++b.usersWritten;
      base->FrameSkinBonePointers[b.skinBonesWritten] = &bone;
      ++b.skinBonesWritten;
      ++out.UseSkinBoneCount;
    }
    // Model base meshes.
    for (int slot = 0; slot < mesh->PlanCount; ++slot) {
      // The address is taken before the call because WriteBaseMesh advances the counter, and the
      // mesh is needed afterwards for the shape targets.
      ModelBaseMesh* made = base->Meshes + b.meshesWritten;
      WriteBaseMesh(b, mesh, slot, out, positionBase, normalBase, skinBase);
      ++out.MeshCount;
      // Shape targets.
      for (ReadModelShape* shape = frame->FirstShape; shape != nullptr; shape = shape->NextInFrame) {
        if (shape->Mesh != mesh) continue;
        ModelBaseShape& s = base->Shapes[shape->Index];
        ModelBaseShapeMesh& target = base->ShapeMeshes[b.shapeMeshesWritten];
        target.TargetMesh = made;
        target.Vertices = reinterpret_cast<ModelBaseShapeVertex*>(b.part[kShapeVertices] + b.partUsed[kShapeVertices]);
        for (int v = 0; v < made->VertexCount; ++v) {
          auto* vertex = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(made->Vertices) +
                                                                       static_cast<uint64_t>(v) * made->VertexStride);
          // The shape knows its vertices by the position number within the source mesh, so the
          // frame offset is taken off again: with a base of 100, position 104 looks up entry 4. A
          // negative entry means that the shape does not move this position.
          int entry = shape->PositionTable[vertex->PositionIndex - positionBase];
          if (entry < 0) continue;
          ModelBaseShapeVertex& sv = target.Vertices[target.VertexCount++];
          sv.TargetMeshVertex = v;
          sv.Position = shape->Vertices[entry].Position;
          sv.Normal = shape->HasNormals ? shape->Vertices[entry].Normal : Vector3F{0, 0, 0};
        }
        // A shape may leave the part of the mesh in this slot untouched. The entry is then cleared
        // and, as the counter has not moved, used again for the next target.
        if (target.VertexCount == 0) {
          target = ModelBaseShapeMesh{};
          continue;
        }
        b.partUsed[kShapeVertices] += sizeof(ModelBaseShapeVertex) * target.VertexCount;
        base->ShapeVertexFill += target.VertexCount;
        // A model instance keeps, per shaped mesh, one shaped entry per mesh
        // vertex and a shape-deformed copy of every list's vertices: counted
        // once for the mesh, by list kind.
        if (!made->ShapeFlag) {
          // ShapeFlag is set only after this block, so a second shape on the same mesh does not
          // count its vertices again.
          base->ShapeNormalPositionCount += made->VertexCount;
          for (int l = 0; l < made->TriangleListCount; ++l) {
            const ModelBaseTriangleList& list = made->TriangleLists[l];
            if (list.VertexType == 0) base->ShapeRigidVertexCount += list.VertexCount;
            else if (list.VertexType == 1) base->ShapeSkin4VertexCount += list.VertexCount;
            else if (list.VertexType == 2) base->ShapeSkin8VertexCount += list.VertexCount;
            else base->ShapeFreeVertexSize += list.VertexCount * list.VertexStride;
          }
        }
        made->ShapeFlag = 1;
        if (s.ShapeMeshCount == 0) s.ShapeMeshes = &target;
        ++s.ShapeMeshCount;
        ++b.shapeMeshesWritten;
      }
    }
  }
  // An empty frame would otherwise keep a pointer to the data of the next frame. Null also tells
  // the relocation to leave it alone.
  if (out.PositionCount == 0) out.Positions = nullptr;
  if (out.NormalCount == 0) out.Normals = nullptr;
  if (frame->Light != nullptr) {
    ModelBaseLight& light = base->Lights[b.lightsWritten++];
    light.Index = frame->Index;
    light.FrameIndex = frame->Light->Values[0];
    light.Setting = frame->Light->Values[1];
    light.Colors[0] = frame->Light->Colors[0];
    light.Colors[1] = frame->Light->Colors[1];
    light.Colors[2] = frame->Light->Colors[2];
    std::memcpy(light.Parameters, frame->Light->Parameters, sizeof(light.Parameters));
    light.NameA = CopyNarrow(b, frame->Name);
    light.NameW = CopyWide(b, frame->NameW);
    out.Light = &light;
  }
  return 0;
}

// ---------------------------------------------------------------- stage 14

void WritePhysics(Builder& b) {
  ModelBaseHandleData* base = b.base;
  // Must follow the frames, since each body takes its frame through the BaseFrame link and
  // registers itself there. If several bodies name the same frame, the last one in the list is the
  // one the frame points to.
  for (ReadModelPhysicsBody* body = b.model->FirstPhysicsBody; body != nullptr; body = body->Next) {
    ModelBasePhysicsBody& out = base->PhysicsBodies[body->Index];
    out.Index = body->Index;
    out.NameA = CopyNarrow(b, body->Name);
    out.NameW = CopyWide(b, body->NameW);
    out.Frame = body->Frame->BaseFrame;
    out.Frame->PhysicsBody = &out;
    out.CollisionGroup = body->Group;
    out.CollisionMask = body->CollisionMask;
    out.ShapeType = body->ShapeKind;
    out.ShapeSize = body->Size;
    out.Position = body->Position;
    out.Rotation = body->Rotation;
    out.Mass = body->Mass;
    out.LinearDamping = body->LinearDamping;
    out.AngularDamping = body->AngularDamping;
    out.Restitution = body->Restitution;
    out.Friction = body->Friction;
    out.Mode = body->Kind;
    out.BodySaveValue = body->FrameBound;
  }
  for (ReadModelPhysicsJoint* joint = b.model->FirstPhysicsJoint; joint != nullptr; joint = joint->Next) {
    ModelBasePhysicsJoint& out = base->PhysicsJoints[joint->Index];
    out.Index = joint->Index;
    out.NameA = CopyNarrow(b, joint->Name);
    out.NameW = CopyWide(b, joint->NameW);
    // Joints refer to bodies by index into the finished array, so the indices must lie within the
    // body count; they are used without a check.
    out.BodyA = base->PhysicsBodies + joint->BodyA;
    out.BodyB = base->PhysicsBodies + joint->BodyB;
    out.Position = joint->Position;
    out.Rotation = joint->Rotation;
    out.TranslationLowerLimit = joint->TranslateMin;
    out.TranslationUpperLimit = joint->TranslateMax;
    out.RotationLowerLimit = joint->RotateMin;
    out.RotationUpperLimit = joint->RotateMax;
    out.TranslationSpring = joint->SpringTranslate;
    out.RotationSpring = joint->SpringRotate;
  }
}

// ---------------------------------------------------------------- stage 15

template <typename T>
void Relocate(T*& pointer, const Builder& b, VertexPart which, uint8_t* const* finalPart) {
  // Keeps the offset within the part and exchanges the start: a pointer 96 bytes into the
  // temporary part ends up 96 bytes into the final one. Null stays null. The part given must be
  // the one the pointer was made from, or the offset is meaningless.
  if (pointer == nullptr) return;
  auto* at = reinterpret_cast<uint8_t*>(pointer);
  pointer = reinterpret_cast<T*>(finalPart[which] + (at - b.part[which]));
}

int MoveVertexBlock(Builder& b) {
  ModelBaseHandleData* base = b.base;
  // The parts were sized by estimates, but partUsed now holds what was really taken. The extra 16
  // bytes allow the start to be moved up to a 16-byte boundary.
  uint64_t total = 16;
  for (int i = 0; i < kParts; ++i) total += Align16(b.partUsed[i]);
  void* block = TrackedAlloc(total, "KvModelRead", __LINE__);
  if (block == nullptr) {
    // The pointer is cleared after the release, because the caller goes on to FailCleanly, which
    // would otherwise release the block a second time.
    TrackedFree(b.tempBlock);
    b.tempBlock = nullptr;
    LogWriteUtf16(u"Read Model Convert Error : 頂点座標と頂点法線を格納するメモリの確保に失敗しました\n");
    return -1;
  }
  uint8_t* cursor = reinterpret_cast<uint8_t*>(Align16(reinterpret_cast<uintptr_t>(block)));
  uint8_t* finalPart[kParts];
  for (int i = 0; i < kParts; ++i) {
    // An unused part gets null rather than an address that really belongs to the next part.
    finalPart[i] = b.partUsed[i] > 0 ? cursor : nullptr;
    if (i <= kFree) std::memset(cursor, 0, b.partUsed[i]);  // list vertex data: filled later
    else if (b.partUsed[i] > 0) std::memcpy(cursor, b.part[i], b.partUsed[i]);
    cursor += Align16(b.partUsed[i]);
  }
  for (int f = 0; f < base->FrameCount; ++f) {
    Relocate(base->Frames[f].Positions, b, kPositions, finalPart);
    Relocate(base->Frames[f].Normals, b, kNormals, finalPart);
  }
  for (int m = 0; m < base->MeshCount; ++m) {
    Relocate(base->Meshes[m].Vertices, b, kMeshVertices, finalPart);
    Relocate(base->Meshes[m].Faces, b, kFaces, finalPart);
  }
  for (int l = 0; l < base->TriangleListCount; ++l) {
    ModelBaseTriangleList& list = base->TriangleLists[l];
    // The part is derived from the list's kind exactly as endList chose it, so that the offset is
    // measured from the right start.
    VertexPart which = list.VertexType == 0 ? kRigid : list.VertexType == 1 ? kFour : list.VertexType == 2 ? kEight : kFree;
    // An empty list still has the address it was opened with, and its part may have no final
    // place. Clearing both pointers first keeps Relocate from computing with a null start.
    if (list.VertexCount == 0) list.VertexData = nullptr;
    if (list.VertexCount == 0) list.MeshVertexIndices = nullptr;
    Relocate(list.VertexData, b, which, finalPart);
    Relocate(list.MeshVertexIndices, b, kListTables, finalPart);
  }
  for (int s = 0; s < base->ShapeMeshCount; ++s) Relocate(base->ShapeMeshes[s].Vertices, b, kShapeVertices, finalPart);
  // Released only after all pointers have been moved, as the relocation still measures against the
  // start addresses of the old parts.
  TrackedFree(b.tempBlock);
  b.tempBlock = nullptr;
  base->VertexBuffer = block;
  base->VertexBufferSize = static_cast<int32_t>(total);
  base->RigidVertices = finalPart[kRigid];
  base->Skin4Vertices = finalPart[kFour];
  base->Skin8Vertices = finalPart[kEight];
  base->FreeVertices = finalPart[kFree];
  base->TriangleListVertexMeshIndex = reinterpret_cast<int32_t*>(finalPart[kListTables]);
  base->MeshFaces = reinterpret_cast<ModelBaseMeshFace*>(finalPart[kFaces]);
  base->Normals = reinterpret_cast<ModelBaseNormal*>(finalPart[kNormals]);
  base->Positions = reinterpret_cast<ModelBasePosition*>(finalPart[kPositions]);
  base->MeshVertices = reinterpret_cast<ModelBaseMeshVertex*>(finalPart[kMeshVertices]);
  base->ShapeVertices = reinterpret_cast<ModelBaseShapeVertex*>(finalPart[kShapeVertices]);
  // Positions and mesh vertices vary in size, so their fills are byte counts, while the normals
  // and triangle records are counted as elements.
  base->PositionFill = static_cast<int32_t>(b.partUsed[kPositions]);
  base->NormalFill = static_cast<int32_t>(b.partUsed[kNormals] / sizeof(ModelBaseNormal));
  base->MeshVertexFill = static_cast<int32_t>(b.partUsed[kMeshVertices]);
  base->MeshFaceFill = static_cast<int32_t>(b.partUsed[kFaces] / sizeof(ModelBaseMeshFace));
  return 0;
}

// ---------------------------------------------------------------- the block

struct Layout {
  // Collects the layout of the main block before it exists. The running size is a multiple of 16
  // after every call, so each array starts at a 16-byte offset.
  uint64_t size = 0;
  // Returns the offset of the new area and moves the end on: 10 bytes and then 20 bytes give the
  // offsets 0 and 16 and a total of 48. An empty area takes no room and shares its offset with the
  // next one.
  uint64_t Place(uint64_t bytes) {
    uint64_t at = size;
    size += Align16(bytes);
    return at;
  }
};

// The common way out once building has begun. The loading state of an asynchronous handle is ended
// before the handle is discarded, and the temporary buffers are released separately since they do
// not belong to the model base. A negative handle means that there is nothing to discard, and a
// null message that the cause was already logged.
int FailCleanly(Builder& b, int handle, const char16_t* message) {
  if (message != nullptr) LogWriteUtf16(message);
  if (handle >= 0) {
    if (b.async) EndHandleLoad(handle);
    MV1_DiscardModelBase(handle);
  }
  if (b.shareBlock != nullptr) TrackedFree(b.shareBlock);
  if (b.tempBlock != nullptr) TrackedFree(b.tempBlock);
  b.shareBlock = b.tempBlock = nullptr;
  return -1;
}

}  // namespace

int MV1_NewModelBaseHandle(int async) { return NewHandle(KV_HANDLEKIND_MODELBASE, async ? 1 : 0, -1); }

int ReadModel_BuildModelBase(const ModelLoadSettings* settings, ReadModel* model, const WCHAR* folder,
                             const ModelFileReadCallbacks* callbacks, int async) {
  // The base stays null until the handle exists, so nothing that writes through it may run before
  // then.
  Builder b{settings, model, nullptr, folder, callbacks, async};

  // Stage 7: sizing.
  int skinWeights = 0, largestPositions = 0;
  // No more than three vertices per triangle can arise in a mesh, so three times its triangles
  // bounds what one shape can touch. The exact number is known only after the vertices have been
  // shared.
  int64_t largestTriangles = 0, shapeVertexBound = 0;
  for (ReadModelMesh* mesh = model->FirstMesh; mesh != nullptr; mesh = mesh->Next) {
    skinWeights += static_cast<int>(mesh->SkinWeightCount);
    if (static_cast<int>(mesh->PositionCount) > largestPositions) largestPositions = static_cast<int>(mesh->PositionCount);
    if (mesh->TriangleCount > largestTriangles) largestTriangles = mesh->TriangleCount;
  }
  for (ReadModelShape* shape = model->FirstShape; shape != nullptr; shape = shape->Next)
    shapeVertexBound += 3 * static_cast<int64_t>(shape->Mesh->TriangleCount);
  const int pathUnits = WideLength(model->FilePath), nameUnits = WideLength(model->FileName),
            folderUnits = WideLength(folder);
  Layout layout;
  // From here on the offsets are only planned. The two bytes per unit include room for the
  // terminator, and the pointers set after the allocation must use the offset of the matching
  // area.
  const uint64_t pathAt = layout.Place((pathUnits + 1) * 2ull);
  const uint64_t nameAt = layout.Place((nameUnits + 1) * 2ull);
  const uint64_t folderAt = layout.Place((folderUnits + 1) * 2ull);
  const uint64_t drawBitsAt = layout.Place(model->FrameDrawChangeBytes);
  const uint64_t matrixBitsAt = layout.Place(model->FrameMatrixChangeBytes);
  const uint64_t framesAt = layout.Place(sizeof(ModelBaseFrame) * static_cast<uint64_t>(model->FrameCount));
  const uint64_t skinPointersAt = layout.Place(sizeof(void*) * static_cast<uint64_t>(skinWeights));
  const uint64_t materialsAt = layout.Place(sizeof(ModelBaseMaterial) * static_cast<uint64_t>(model->MaterialCount));
  const uint64_t texturesAt = layout.Place(sizeof(ModelBaseTexture) * static_cast<uint64_t>(model->TextureCount));
  int lightCount = 0;
  for (ReadModelFrame* f = model->FirstFrame; f != nullptr; f = f->Next) lightCount += f->Light != nullptr;
  const uint64_t lightsAt = layout.Place(sizeof(ModelBaseLight) * static_cast<uint64_t>(lightCount));
  const uint64_t skinBonesAt = layout.Place(sizeof(ModelBaseSkinBone) * static_cast<uint64_t>(skinWeights));
  const uint64_t usersAt = layout.Place(sizeof(ModelBaseSkinBoneUser) * static_cast<uint64_t>(skinWeights));
  const uint64_t shapesAt = layout.Place(sizeof(ModelBaseShape) * static_cast<uint64_t>(model->ShapeCount));
  const uint64_t shapeMeshesAt = layout.Place(sizeof(ModelBaseShapeMesh) * static_cast<uint64_t>(model->ShapeMeshCount));
  const uint64_t bodiesAt = layout.Place(sizeof(ModelBasePhysicsBody) * static_cast<uint64_t>(model->PhysicsBodyCount));
  const uint64_t jointsAt = layout.Place(sizeof(ModelBasePhysicsJoint) * static_cast<uint64_t>(model->PhysicsJointCount));
  const uint64_t meshesAt = layout.Place(sizeof(ModelBaseMesh) * static_cast<uint64_t>(model->BaseMeshCount));
  const uint64_t listsAt = layout.Place(sizeof(ModelBaseTriangleList) * static_cast<uint64_t>(model->TriangleListCount));
  // Two bytes per index, twice over for the ordinary and the outline half: 300 indices take 1200
  // bytes.
  const uint64_t indicesAt = layout.Place(2 * 2 * static_cast<uint64_t>(model->IndexCount));
  const uint64_t narrowAt = layout.Place(static_cast<uint64_t>(model->NarrowStringBytes) + 4);
  const uint64_t wideAt = layout.Place(static_cast<uint64_t>(model->WideStringBytes) + 4);
  const uint64_t setsAt = layout.Place(sizeof(ModelBaseAnimSet) * static_cast<uint64_t>(model->AnimSetCount));
  const uint64_t animsAt = layout.Place(sizeof(ModelBaseAnim) * static_cast<uint64_t>(model->AnimCount));
  const uint64_t keySetsAt = layout.Place(sizeof(ModelBaseAnimKeySet) * static_cast<uint64_t>(model->AnimKeySetCount));
  // The key data take what the key sets hold, also when a reader counted less.
  int64_t keyBytes = 0;
  for (ReadModelAnimKeySet* keys = model->FirstAnimKeySet; keys != nullptr; keys = keys->Next)
    keyBytes += (static_cast<int64_t>(KeyFloats(keys->KeyType)) + (keys->TimeType == 1 ? 1 : 0)) * 4 * keys->KeyCount;
  // Takes the larger of the counted and the reported size, so the copying in WriteAnimations,
  // which follows the key sets, stays within the area.
  if (keyBytes < model->AnimKeyDataSize) keyBytes = model->AnimKeyDataSize;
  const uint64_t keyDataAt = layout.Place(static_cast<uint64_t>(keyBytes));
  const uint64_t tableAt =
      layout.Place(sizeof(void*) * static_cast<uint64_t>(model->AnimSetCount) * static_cast<uint64_t>(model->FrameCount));

  // Stage 8: the handle, the block and the temporary buffers.
  const int handle = MV1_NewModelBaseHandle(async);
  if (handle < 0) return FailCleanly(b, -1, u"Read Model Convert Error : モデル基本データハンドルの取得に失敗しました\n");
  ModelBaseHandleData* base = MV1_LookupLoadingModelBase(handle);
  if (base == nullptr)
    return FailCleanly(b, handle, u"Read Model Convert Error : モデル基本データハンドルの取得に失敗しました\n");
  b.base = base;
  // The zeroed memory is part of the design: counters are only incremented, unset links must be
  // null, and the copied paths receive no terminator of their own.
  auto* data = static_cast<uint8_t*>(TrackedCalloc(layout.size + 16, "KvModelRead", __LINE__));
  if (data == nullptr)
    return FailCleanly(b, handle, u"Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
  base->DataBuffer = data;
  base->DataSize = layout.size + 16;
  base->FilePath = reinterpret_cast<WCHAR*>(data + pathAt);
  base->Name = reinterpret_cast<WCHAR*>(data + nameAt);
  base->Directory = reinterpret_cast<WCHAR*>(data + folderAt);
  base->DrawChangeBits = reinterpret_cast<uint32_t*>(data + drawBitsAt);
  base->MatrixChangeBits = reinterpret_cast<uint32_t*>(data + matrixBitsAt);
  base->FrameCount = model->FrameCount;
  base->Frames = reinterpret_cast<ModelBaseFrame*>(data + framesAt);
  base->FrameSkinBonePointerCount = skinWeights;
  base->FrameSkinBonePointers = reinterpret_cast<ModelBaseSkinBone**>(data + skinPointersAt);
  base->MaterialCount = model->MaterialCount;
  base->Materials = reinterpret_cast<ModelBaseMaterial*>(data + materialsAt);
  base->TextureCount = model->TextureCount;
  base->Textures = reinterpret_cast<ModelBaseTexture*>(data + texturesAt);
  base->LightCount = lightCount;
  base->Lights = reinterpret_cast<ModelBaseLight*>(data + lightsAt);
  base->SkinBoneCount = skinWeights;
  base->SkinBones = reinterpret_cast<ModelBaseSkinBone*>(data + skinBonesAt);
  base->SkinBoneUserCount = skinWeights;
  base->SkinBoneUsers = reinterpret_cast<ModelBaseSkinBoneUser*>(data + usersAt);
  base->ShapeCount = model->ShapeCount;
  base->Shapes = reinterpret_cast<ModelBaseShape*>(data + shapesAt);
  base->ShapeMeshes = reinterpret_cast<ModelBaseShapeMesh*>(data + shapeMeshesAt);
  base->PhysicsBodyCount = model->PhysicsBodyCount;
  base->PhysicsBodies = reinterpret_cast<ModelBasePhysicsBody*>(data + bodiesAt);
  base->PhysicsJointCount = model->PhysicsJointCount;
  base->PhysicsJoints = reinterpret_cast<ModelBasePhysicsJoint*>(data + jointsAt);
  base->MeshCount = model->BaseMeshCount;
  base->Meshes = reinterpret_cast<ModelBaseMesh*>(data + meshesAt);
  base->TriangleListCount = static_cast<int32_t>(model->TriangleListCount);
  base->TriangleLists = reinterpret_cast<ModelBaseTriangleList*>(data + listsAt);
  base->TriangleListIndices = reinterpret_cast<uint16_t*>(data + indicesAt);
  // Must hold the total before the first mesh is written, because beginList uses it as the
  // distance to the outline half.
  base->TriangleListIndexFill16 = static_cast<int32_t>(model->IndexCount);
  base->StringBufferA = reinterpret_cast<char*>(data + narrowAt);
  base->StringBufferW = reinterpret_cast<WCHAR*>(data + wideAt);
  base->AnimSetCount = model->AnimSetCount;
  base->AnimSets = reinterpret_cast<ModelBaseAnimSet*>(data + setsAt);
  base->AnimCount = model->AnimCount;
  base->Anims = reinterpret_cast<ModelBaseAnim*>(data + animsAt);
  base->AnimKeySetCount = model->AnimKeySetCount;
  base->AnimKeySets = reinterpret_cast<ModelBaseAnimKeySet*>(data + keySetsAt);
  base->AnimKeyData = data + keyDataAt;
  base->FrameAnimTable = reinterpret_cast<ModelBaseAnim**>(data + tableAt);
  b.narrowCursor = base->StringBufferA;
  b.wideCursor = base->StringBufferW;
  b.keyCursor = static_cast<uint8_t*>(base->AnimKeyData);

  // Three arrays in one block, sized for the largest mesh and reused by all: chain heads per
  // position, then a node and a map entry per triangle corner. The extra element in each keeps an
  // empty model from asking for zero bytes.
  const uint64_t shareBytes = 4ull * (largestPositions + 1) + sizeof(ShareNode) * (3 * largestTriangles + 1) +
                              4ull * (3 * largestTriangles + 1);
  b.shareBlock = TrackedAlloc(shareBytes, "KvModelRead", __LINE__);
  if (b.shareBlock == nullptr)
    return FailCleanly(b, handle,
                       u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
  b.chainHeads = static_cast<int32_t*>(b.shareBlock);
  b.nodes = reinterpret_cast<ShareNode*>(b.chainHeads + largestPositions + 1);
  b.vertexMap = reinterpret_cast<int32_t*>(b.nodes + 3 * largestTriangles + 1);

  // Each list may lose up to 15 bytes when its vertex data is aligned, so 16 are added per list.
  // The same number is added in all four parts because it is simplest to bound.
  b.partSize[kRigid] = model->VertexBytes[0] + 16 * model->TriangleListCount;
  b.partSize[kFour] = model->VertexBytes[1] + 16 * model->TriangleListCount;
  b.partSize[kEight] = model->VertexBytes[2] + 16 * model->TriangleListCount;
  b.partSize[kFree] = model->VertexBytes[3] + 16 * model->TriangleListCount;
  b.partSize[kListTables] = 4 * (model->VertexCounts[0] + model->VertexCounts[1] + model->VertexCounts[2] +
                                 model->VertexCounts[3]);
  b.partSize[kFaces] = sizeof(ModelBaseMeshFace) * static_cast<uint64_t>(model->TriangleCount);
  b.partSize[kNormals] = sizeof(ModelBaseNormal) * static_cast<uint64_t>(model->NormalCount);
  // The positions of each frame start on a 16-byte boundary, which costs at most 15 bytes per
  // frame.
  b.partSize[kPositions] = model->PositionBytes + 16 * static_cast<uint64_t>(model->FrameCount);
  b.partSize[kMeshVertices] = model->MeshVertexBytes;
  b.partSize[kShapeVertices] = sizeof(ModelBaseShapeVertex) * static_cast<uint64_t>(shapeVertexBound);
  uint64_t tempTotal = 16;
  for (int i = 0; i < kParts; ++i) tempTotal += Align16(b.partSize[i]);
  // The total starts at 16 for the alignment, so a larger value means that at least one part has
  // content. A model without any such data gets no block, and the move further down is skipped.
  if (tempTotal > 16) {
    // Not zeroed: every part is written where it is used, and the list
    // vertex data (filled after the move) is never touched here, so its
    // pages are never even faulted in.
    b.tempBlock = TrackedAlloc(tempTotal, "KvModelRead", __LINE__);
    if (b.tempBlock == nullptr)
      return FailCleanly(b, handle,
                         u"Read Model Convert Error : 頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
    uint8_t* cursor = reinterpret_cast<uint8_t*>(Align16(reinterpret_cast<uintptr_t>(b.tempBlock)));
    for (int i = 0; i < kParts; ++i) {
      b.part[i] = cursor;
      cursor += Align16(b.partSize[i]);
    }
  }

  // Stage 9: model-wide fields.
  if (model->FileName != nullptr) std::memcpy(base->Name, model->FileName, nameUnits * 2ull);
  // The terminator is not copied; it is the zero already present in the block, for which the
  // sizing added one unit.
  if (model->FilePath != nullptr) std::memcpy(base->FilePath, model->FilePath, pathUnits * 2ull);
  if (folder != nullptr) std::memcpy(base->Directory, folder, folderUnits * 2ull);
  base->BatchDrawEnabled = settings->BatchDraw;
  base->MaterialNumberOrderFlag = model->DrawByMaterialOrder;
  base->PhysicsGravity = settings->PhysicsGravitySet ? settings->PhysicsGravity : -122.5f;
  base->TriangleCount = static_cast<int32_t>(model->TriangleCount);

  // Stages 10 to 14.
  WriteAnimations(b);
  // Textures are the one step of the writing stages whose failure is passed on. The message was
  // already logged there, hence the null.
  if (WriteTextures(b) != 0) return FailCleanly(b, handle, nullptr);
  WriteMaterials(b);
  for (ReadModelFrame* frame = model->FirstFrame; frame != nullptr; frame = frame->Next) WriteFrame(b, frame);
  // Targets that turned out empty were dropped, so the real count can be lower than the planned
  // one used for the sizing.
  base->ShapeMeshCount = b.shapeMeshesWritten;
  WritePhysics(b);

  // Stage 15: the vertex block of exact size.
  if (b.tempBlock != nullptr && MoveVertexBlock(b) != 0) return FailCleanly(b, handle, nullptr);

  // Stage 16: totals.
  for (int m = 0; m < base->MeshCount; ++m) {
    // The triangle count of a frame is the sum over its lists, so it covers only triangles that
    // reached a list. A vertex used by two lists counts twice in the vertex totals.
    ModelBaseMesh& mesh = base->Meshes[m];
    for (int l = 0; l < mesh.TriangleListCount; ++l) {
      const ModelBaseTriangleList& list = mesh.TriangleLists[l];
      mesh.FaceCount += list.IndexCount / 3;
      mesh.Container->TriangleCount += list.IndexCount / 3;
      mesh.Container->VertexCount += list.VertexCount;
      base->TriangleListVertexCount += list.VertexCount;
    }
  }

  // Stage 17: the skin-bone users' slots.
  for (int s = 0; s < base->SkinBoneCount; ++s) {
    ModelBaseSkinBone& bone = base->SkinBones[s];
    for (int u = 0; u < bone.UserCount; ++u) {
      // Each user finds its slot by looking for the address of the bone among the bones of its
      // frame. A bone that is not found means that the arrays contradict each other, and the
      // conversion is given up.
      ModelBaseFrame& user = base->Frames[bone.Users[u].FrameIndex];
      int slot = -1;
      for (int i = 0; i < user.UseSkinBoneCount && slot < 0; ++i)
        if (user.UseSkinBones[i] == &bone) slot = i;
      if (slot < 0) return FailCleanly(b, handle, u"エラー０\n");
      bone.Users[u].UseSkinBoneIndex = slot;
    }
  }

  // Stage 18.
  base->DrawChangeBitsSize = static_cast<int32_t>(Align16(4ull * b.drawWordsUsed));
  // The size covers the words really used, at four bytes each and rounded up to 16, so three words
  // give 12 and then 16 bytes.
  base->MatrixChangeBitsSize = static_cast<int32_t>(Align16(4ull * b.matrixWordsUsed));
  // Runs only after the slots above are filled in, so the users it finds are complete.
  ModelBase_OptimizeSkinBones(base);

  // Stage 19.
  if (model->TranslucentDoubleSided) {
    // Drops back-face culling for each mesh whose material has a diffuse alpha below 1. The alpha
    // of the vertex colours plays no part here.
    for (int m = 0; m < base->MeshCount; ++m)
      if (base->Meshes[m].Material != nullptr && base->Meshes[m].Material->DiffuseColor.a < 1.0f)
        base->Meshes[m].BackCulling = 0;
  }
  // The temporary vertex block is already gone, released by the move, so only the sharing buffer
  // is left to free on success.
  TrackedFree(b.shareBlock);
  return handle;
}

// Runs the conversion from plan to finished handle. The plan must succeed first because the build
// takes its counts and sizes from the model unchecked. On failure the result is -1 and no handle
// is left behind; the caller keeps the read model.
int ReadModel_ConvertToModelBase(const ModelLoadSettings* settings, ReadModel* model, const WCHAR* folder,
                                 const ModelFileReadCallbacks* callbacks, int async) {
  WCHAR folderBuffer[kFolderUnits];
  if (ReadModel_PlanConversion(settings, model, folder, folderBuffer) != 0) {
    return -1;
  }
  // A missing folder is passed on as null and not as an empty text, since the texture step uses
  // null to decide that paths stay as they are. The buffer lives in this function, so it outlasts
  // the build that reads it.
  const WCHAR* folderText = folder != nullptr ? folderBuffer : nullptr;
  int handle = ReadModel_BuildModelBase(settings, model, folderText, callbacks, async);
  if (handle < 0) return -1;
  ModelBaseHandleData* base = MV1_LookupLoadingModelBase(handle);
  // From here on the temporary buffers are gone and only the handle has to be undone. The loading
  // state is ended first, in the same order as in FailCleanly.
  auto fail = [&](const char16_t* step) {
    LogPrintfUtf16(u"Read Model Convert Error : %s に失敗しました\n", step);
    if (async) EndHandleLoad(handle);
    MV1_DiscardModelBase(handle);
    return -1;
  };
  // Stage 20: the model core's set-up.
  MV1_SetupBaseInitialMatrices(base);
  MV1_SetupBaseMeshTransparency(base);
  if (base->BatchDrawEnabled != 0) MV1_SetupBaseBatchDrawInfo(base);
  // Stage 21.
  if (settings->OptimizePositions && MV1_OptimizeBasePositions(handle) < 0) return fail(u"MV1_OptimizeBasePositions");
  // Both optional passes come before the lists are filled. Until then the vertex data of the lists
  // holds only the zeros written by MoveVertexBlock, so a change to positions or normals need not
  // be repeated there.
  if (settings->RecalcNormals && MV1_RecomputeBaseNormals(handle, settings->SmoothingAngle, async) < 0)
    return fail(u"MV1_RecomputeBaseNormals");
  // Stage 22.
  for (int l = 0; l < base->TriangleListCount; ++l) {
    // The outline triangles of a list are built right after its vertex data. One list that fails
    // discards the whole model base.
    if (MV1_FillTriangleListVertices(base->TriangleLists + l) < 0) return fail(u"MV1_FillTriangleListVertices");
    MV1_BuildOutlineTriangles(base->TriangleLists + l);
  }
  // Stage 23.
  if (async) EndHandleLoad(handle);
  // For an asynchronous load the handle is returned only after its loading state has been ended,
  // and no step that can fail comes after that.
  return handle;
}
