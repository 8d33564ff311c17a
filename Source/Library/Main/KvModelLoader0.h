// Korvan: the DirectX .x reader: the header check, one cursor over text and
// uncompressed binary data, the parse into a tree of template objects with
// their values, references by name, and the building of a ReadModel from the
// objects.
#pragma once

#include <cstdint>

#include "KvModelReadModel.h"

// Template kinds; a kind's table entry gives its name (empty for none).
enum XFileKind : int32_t {
  XFILE_KIND_COORDS2D = 2,
  XFILE_KIND_MATRIX4X4 = 3,
  XFILE_KIND_COLORRGBA = 4,
  XFILE_KIND_COLORRGB = 5,
  XFILE_KIND_MATERIAL = 6,
  XFILE_KIND_TEXTUREFILENAME = 7,
  XFILE_KIND_MESHFACE = 8,
  XFILE_KIND_MESHTEXTURECOORDS = 9,
  XFILE_KIND_MESHNORMALS = 10,
  XFILE_KIND_MESHMATERIALLIST = 11,
  XFILE_KIND_INDEXEDCOLOR = 12,
  XFILE_KIND_MESHVERTEXCOLORS = 13,
  XFILE_KIND_MESH = 14,
  XFILE_KIND_FRAMETRANSFORMMATRIX = 15,
  XFILE_KIND_FRAME = 16,
  XFILE_KIND_FLOATKEYS = 17,
  XFILE_KIND_TIMEDFLOATKEYS = 18,
  XFILE_KIND_ANIMATIONKEY = 19,
  XFILE_KIND_ANIMATIONOPTION = 20,
  XFILE_KIND_ANIMATION = 21,
  XFILE_KIND_ANIMATIONSET = 22,
  XFILE_KIND_XSKINMESHHEADER = 23,
  XFILE_KIND_SKINWEIGHTS = 24,
  XFILE_KIND_COUNT = 29,
};

// The template name of a kind ("" for kinds without one).
const char* XFileKind_Name(int kind);
// The kind a name stands for (letter case ignored), or -1.
int XFileKind_Find(const char* name);

constexpr int KV_XFILE_NAME_BYTES = 128;
constexpr int KV_XFILE_DEPTH_LIMIT = 64;

struct XFileObject;

// A face: its index count and indices (from the list's chain).
struct XFileFace {
  uint32_t IndexCount;
  uint32_t* Indices;
};

struct XFileReference {
  char* Name;  // empty for a back-link
  uint32_t TargetCount;
  uint32_t TargetCapacity;
  XFileObject** Targets;
};

struct XFileMaterialData {
  ColorF FaceColor;
  float Power;
  Vector3F Specular;
  Vector3F Emissive;
  const char* TextureFile;  // link: the first TextureFilename's name, or null
  ReadModelMaterial* Material;
};

struct XFileTextureFilenameData {
  char* FileName;
};

struct XFileTextureCoordsData {
  uint32_t Count;
  float (*Coords)[2];
};

struct XFileNormalsData {
  uint32_t NormalCount;
  Vector3F* Normals;
  uint32_t FaceCount;
  XFileFace* Faces;
};

struct XFileMaterialListData {
  uint32_t MaterialCount;
  uint32_t FaceIndexCount;
  uint32_t* FaceIndices;
  uint32_t FoundCount;  // link: the Material objects
  XFileObject** Materials;
};

struct XFileIndexedColorData {
  uint32_t Index;
  ColorF Color;
};

struct XFileVertexColorsData {
  uint32_t Count;
  XFileIndexedColorData* Colors;
};

struct XFileMeshData {
  uint32_t VertexCount;
  Vector3F* Vertices;
  uint32_t FaceCount;
  XFileFace* Faces;
  // Links.
  XFileObject* TextureCoords;
  XFileObject* Normals;
  XFileObject* MaterialList;
  XFileObject* VertexColors;
  uint32_t SkinWeightCount;
  XFileObject** SkinWeights;
  ReadModelFrame* OwnFrame;
};

struct XFileFrameTransformData {
  float Values[16];
};

struct XFileFrameData {
  XFileObject* Transform;  // link
  uint32_t MeshCount;
  XFileObject** Meshes;
  ReadModelFrame* Frame;
};

struct XFileFloatKeysData {
  uint32_t Count;
  float* Values;
};

struct XFileTimedFloatKeysData {
  uint32_t Time;
  XFileFloatKeysData Keys;
};

struct XFileAnimationKeyData {
  uint32_t KeyType;
  uint32_t KeyCount;
  XFileTimedFloatKeysData* Keys;
  uint32_t LastTime;  // link
};

struct XFileAnimationOptionData {
  uint32_t OpenClosed;
  uint32_t PositionQuality;
};

struct XFileAnimationData {
  uint32_t KeyCount;  // links
  XFileObject** Keys;
  XFileObject* Target;
  uint32_t LongestTime;
};

struct XFileAnimationSetData {
  uint32_t AnimationCount;  // links
  XFileObject** Animations;
  int32_t LongestTime;
};

struct XFileSkinMeshHeaderData {
  int16_t MaxWeightsPerVertex;
  int16_t MaxWeightsPerFace;
  int16_t BoneCount;
};

struct XFileSkinWeightsData {
  char* NodeName;
  uint32_t Count;
  uint32_t* Indices;
  float* Weights;
  float Offset[16];
  XFileObject* Frame;  // link
};

struct XFileObject {
  int32_t Kind;
  char Name[KV_XFILE_NAME_BYTES];
  XFileObject* Parent;
  XFileObject* FirstChild;
  XFileObject* LastChild;
  XFileObject* NextSibling;
  uint32_t ReferenceCount;
  uint32_t ReferenceCapacity;
  XFileReference* References;
  XFileObject* Next;
  union {
    XFileMaterialData Material;
    XFileTextureFilenameData TextureFilename;
    XFileFace MeshFace;
    XFileTextureCoordsData TextureCoords;
    XFileNormalsData Normals;
    XFileMaterialListData MaterialList;
    XFileIndexedColorData IndexedColor;
    XFileVertexColorsData VertexColors;
    XFileMeshData Mesh;
    XFileFrameTransformData Transform;
    XFileFrameData Frame;
    XFileFloatKeysData FloatKeys;
    XFileTimedFloatKeysData TimedFloatKeys;
    XFileAnimationKeyData AnimationKey;
    XFileAnimationOptionData AnimationOption;
    XFileAnimationData Animation;
    XFileAnimationSetData AnimationSet;
    XFileSkinMeshHeaderData SkinMeshHeader;
    XFileSkinWeightsData SkinWeights;
  };
};

struct XFileObjectList {
  XFileObject* First;
  XFileObject* Last;
  ModelAllocChain Chain;
};

// The cursor over the data of one parse.
struct XFileStream {
  const uint8_t* Data;
  char Separators[40];
  int32_t SeparatorLength;
  int32_t Position;
  int32_t Size;
  int32_t Binary;
  int32_t WideFloats;
  int32_t Short;  // set when a value was wanted where the data had ended
  uint8_t IsSeparator[256];
};

int XFile_Parse(const void* image, int64_t size, XFileObjectList* list);
XFileObject* XFile_NewObject(int kind, const char* name, XFileObject* parent, XFileObjectList* list);
int XFile_ReleaseObjects(XFileObjectList* list);
int XFile_BuildReadModel(XFileObjectList* list, ReadModel* model);
// The children of the kind, then the reference targets of the kind.
int XFile_CollectByKind(int kind, uint32_t* count, XFileObject** out, XFileObject* object);
XFileObject* XFile_FindByKind(int kind, XFileObject* object);

// --------------------------------------------------------------- the cursor
int XFileStream_Init(XFileStream* stream, const void* data, int32_t position, const char* separators, int32_t length,
                     int binary, int wideFloats);
int XFileStream_GetToken(XFileStream* stream, char* buffer, int bufferSize);
int XFileStream_GetTokenWith(XFileStream* stream, char* buffer, int bufferSize, const char* extra);
int XFileStream_PeekTokenWith(XFileStream* stream, char* buffer, int bufferSize, const char* extra);
int XFileStream_MoveTo(XFileStream* stream, const char* set);
int XFileStream_MovePast(XFileStream* stream, const char* set);
int XFileStream_MoveToNumber(XFileStream* stream);
int XFileStream_SkipBlock(XFileStream* stream);
int XFileStream_GetNameB(XFileStream* stream, char* buffer, int bufferSize);
int XFileStream_TakeNameB(XFileStream* stream, char* buffer, int bufferSize);
int XFileStream_MoveToTokenB(XFileStream* stream, int code);
int XFileStream_SkipTokenB(XFileStream* stream);
int XFileStream_MovePastTokenB(XFileStream* stream, int code);
int XFileStream_SkipBlockB(XFileStream* stream);
int XFileStream_ReadInt(XFileStream* stream, uint32_t* value);
int XFileStream_ReadFloat(XFileStream* stream, float* value);
int XFileStream_ReadVector(XFileStream* stream, Vector3F* value);
int XFileStream_ReadColorRGBA(XFileStream* stream, ColorF* value);
int XFileStream_ReadCoords2d(XFileStream* stream, float* uv);
int XFileStream_ReadMatrix(XFileStream* stream, float* values);
// The string into a new block of the list's chain (*out; "" when none).
int XFileStream_ReadString(XFileStream* stream, XFileObjectList* list, char** out);

// A new model base handle; -1 without a message when the image is not a .x
// file, -1 after a message when it is refused or damaged.
int ModelLoader_ReadX(const ModelLoadSource* source, int async);
// The reading alone, into an initialised ReadModel (the caller releases it):
// 0, or -1 (with a message unless the image is not a .x file).
int ModelLoader_ReadXModel(const ModelLoadSource* source, ReadModel* model);

// Vector, quaternion and text helpers of the reader.
int XVec_Cross(Vector3F* out, const Vector3F* a, const Vector3F* b);
float XVec_Dot(const Vector3F* a, const Vector3F* b);
int XQuat_Multiply(QuaternionF* out, const QuaternionF* q1, const QuaternionF* q2);
int XQuat_RotateVector(Vector3F* out, const QuaternionF* q, const Vector3F* v, const QuaternionF* r);
int XMat_Multiply(Matrix4F* out, const Matrix4F* a, const Matrix4F* b);
int XQuat_FromAxisAngle(QuaternionF* out, float angle, Vector3F* axis);
const char* XText_SkipBlock(const char* text);
int XText_PreviousWord(const char* position, int limit, char* out);
char* XText_NextToken(char* text, const char* delimiters);
