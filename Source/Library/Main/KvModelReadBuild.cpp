// Korvan: the ReadModel's builder operations: element creation and linking,
// name storage, textures with their path resolution, whole-file reading,
// rotations, mesh face buffers and release.
#include <cstring>

#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvMemory.h"
#include "KvModelReadModel.h"

namespace {

// These sizes are in bytes, so wide buffers divide by sizeof(WCHAR): with two-byte units, 512
// bytes hold 256 units and 2048 bytes hold 1024, terminator included.
constexpr int kNameBufferBytes = 512;
constexpr int kPathBufferBytes = 2048;

// Elements, stored strings and face blocks all come from the model's chain, so ReadModel_Release
// drops them together and none is passed to TrackedFree. The code here counts on zero-filled
// blocks: the string helpers write no terminator, and the builders set only links and defaults
// that are not zero.
void* ChainAlloc(ReadModel* model, uint64_t size) {
  return ModelAllocChain_Alloc(size, &model->AllocChain, nullptr, 0);
}

// A NarrowEncoding of 0, which is what ReadModel_Init leaves, means the model names no encoding of
// its own, and the library-wide narrow encoding applies.
TextEncodingId SourceNarrowEncoding(const ReadModel* model) {
  return model->NarrowEncoding != 0 ? model->NarrowEncoding : GetNarrowEncoding();
}

// The two forms of a name or path: a narrow text in the model's narrow
// encoding becomes the default narrow encoding; a missing form is made from
// the other. Both outputs point either at the caller's text or into the
// buffers; both stay null when neither form is given.
void MakeNameForms(const ReadModel* model, const char* narrow, const WCHAR* wide, char* narrowBuffer,
                   WCHAR* wideBuffer, int bufferBytes, const char** narrowOut, const WCHAR** wideOut) {
  TextEncodingId defaultNarrow = GetNarrowEncoding(), defaultWide = GetWideEncoding();
  TextEncodingId given = SourceNarrowEncoding(model);
  *narrowOut = nullptr;
  *wideOut = nullptr;
  if (narrow != nullptr) {
    if (given != defaultNarrow) {
      // The caller's text cannot be used as it stands when the encodings differ, because readers
      // of the result assume the default narrow encoding.
      Text_Convert(narrow, -1, given, narrowBuffer, bufferBytes, defaultNarrow);
      *narrowOut = narrowBuffer;
    } else {
      *narrowOut = narrow;
    }
  }
  if (wide != nullptr) {
    *wideOut = wide;
  } else if (*narrowOut != nullptr) {
    // The source is *narrowOut and not narrow: by now it is in defaultNarrow, whichever branch
    // above ran, so the encoding passed here matches the text.
    Text_Convert(*narrowOut, -1, defaultNarrow, wideBuffer, bufferBytes, defaultWide);
    *wideOut = wideBuffer;
  }
  // Reached only for a wide text given alone. When both forms are given, each output follows its
  // own input and neither is derived from the other.
  if (*narrowOut == nullptr && wide != nullptr) {
    Text_Convert(wide, -1, defaultWide, narrowBuffer, bufferBytes, defaultNarrow);
    *narrowOut = narrowBuffer;
  }
}

// Both forms of an element name, converted through 512-byte buffers.
struct NameForms {
  char narrowBuffer[kNameBufferBytes];
  WCHAR wideBuffer[kNameBufferBytes / sizeof(WCHAR)];
  const char* narrow;
  const WCHAR* wide;
  // narrow and wide may point into this object's own buffers, so the object must outlive their
  // use, and a copy of it would still point at the original. The builders keep it on the stack and
  // store the texts in the chain before returning.
  NameForms(const ReadModel* model, const char* name, const WCHAR* nameW) {
    MakeNameForms(model, name, nameW, narrowBuffer, wideBuffer, kNameBufferBytes, &narrow, &wide);
  }
};

// Appends to a model-wide list whose count and end pointers are passed by reference. Index takes
// the count before it grows, so the first element gets 0 and the third gets 2. Next is not written
// and must already be null in the new element.
template <typename T>
void LinkAtEnd(T* element, int32_t& count, T*& first, T*& last) {
  element->Index = count;
  element->Prev = last;
  if (last != nullptr) last->Next = element;
  else first = element;
  last = element;
  ++count;
}

// Copies whichever forms are present into the model's chain; a null form leaves its field
// untouched and is not a failure. False means that an allocation failed, and the builders then
// return null.
template <typename T>
bool StoreNames(ReadModel* model, T* element, const char* narrow, const WCHAR* wide) {
  if (narrow != nullptr) {
    element->Name = ReadModel_StoreString(model, narrow);
    if (element->Name == nullptr) return false;
  }
  if (wide != nullptr) {
    element->NameW = ReadModel_StoreStringW(model, wide);
    if (element->NameW == nullptr) return false;
  }
  return true;
}

void SetMaterialDefaults(ReadModelMaterial* material) {
  material->Diffuse = ColorF{1.0f, 1.0f, 1.0f, 1.0f};
  // Texture indices start at 0, so a zeroed field would refer to the first texture; -1 matches
  // none.
  material->DiffuseGradTextureIndex = -1;
  material->SpecularGradTextureIndex = -1;
  material->DiffuseGradBlendType = 2;
  material->SpecularGradBlendType = 1;
  material->SphereMapBlendType = 2;
  material->DrawBlendMode = 1;
  material->DrawBlendParam = 255;
}

// Whether the path opens through the file layer.
bool PathOpens(const WCHAR* path) {
  if (path == nullptr || path[0] == 0) return false;
  // A handle of 0 is the failure result. The stream is opened only as a test, so it is closed
  // again at once.
  uint64_t stream = PathStream_Open(path, 0, 0, 0);
  if (stream == 0) return false;
  PathStream_Close(stream);
  return true;
}

// Resolves a texture file path against the current directory: the relative
// path when it opens, else the bare file name when that opens, else (false)
// the relative path.
bool ResolveTexturePath(const WCHAR* path, const WCHAR* currentDir, WCHAR* out) {
  // Emptied first so that a conversion which writes nothing can be told from one that gives a
  // path. In either failing case the path is used as it was given.
  out[0] = 0;
  if (MakePathRelativeW(path, currentDir, out, kPathBufferBytes) < 0 || out[0] == 0)
    Wide_CopySized(out, kPathBufferBytes, path);
  if (PathOpens(out)) return true;
  WCHAR name[1024 / sizeof(WCHAR)];
  name[0] = 0;
  // The output is replaced only after the bare name has opened, so a false result leaves the
  // relative path in place for the caller to store. For example, "tex/skin.png" that does not open
  // leads to a try with "skin.png".
  if (SplitDirAndFileNameW(out, name, sizeof(name), nullptr, 0) >= 0 && name[0] != 0 && PathOpens(name)) {
    Wide_CopySized(out, kPathBufferBytes, name);
    return true;
  }
  return false;
}

// Whether the image at the path has a pixel whose red differs from its green
// or blue; -1 when the file cannot be read or decoded or has no colour.
int ImageHasColouredPixel(const WCHAR* path) {
  void* file = nullptr;
  uint64_t size = 0;
  // The loader has its own fallback to the bare file name, and it hands over a buffer that this
  // function must free.
  if (ReadModel_LoadWholeFileW(path, &file, &size) != 0) return -1;
  BASEIMAGE image;
  std::memset(&image, 0, sizeof(image));
  int result = -1;
  if (ReadImageIntoBaseImageW(nullptr, file, static_cast<int64_t>(size), 1, &image, 0) == 0) {
    const ColorFormat& format = image.colorFormat;
    // Float images need three channels; integer ones need more than 8 bits per pixel and real
    // green and blue fields. An 8-bit image therefore ends with -1 and not 0, as its pixels are
    // never examined.
    bool hasColour = format.floatFlag ? format.channelCount >= 3
                                      : (format.colorDepth > 8 && format.greenWidth != 0 && format.blueWidth != 0);
    if (hasColour && image.height > 0) {
      result = 0;
      // The test on result ends the outer loop too, since the break below leaves only the current
      // row. One differing pixel is enough and there is no tolerance: 10, 10, 11 counts as
      // coloured.
      for (int y = 0; y < image.height && result == 0; ++y) {
        for (int x = 0; x < image.width; ++x) {
          int red = 0, green = 0, blue = 0, alpha = 0;
          ReadBaseImagePixel(&image, x, y, &red, &green, &blue, &alpha);
          if (red != green || red != blue) {
            result = 1;
            break;
          }
        }
      }
    }
    // Discarded only when decoding succeeded, whereas the file buffer below is freed after either
    // outcome.
    DiscardBaseImage(&image);
  }
  TrackedFree(file);
  return result;
}

bool SameOptionalPath(const WCHAR* a, const WCHAR* b) {
  // With at least one side null, the pointers are equal only when both are null. Two absent paths
  // therefore match, and an absent path never matches a present one.
  if (a == nullptr || b == nullptr) return a == b;
  return Wide_Compare(a, b) == 0;
}

}  // namespace

// ---------------------------------------------------------------- life

int ReadModel_Init(ReadModel* model) {
  // Must run before any builder, because they read the list ends and counts straight away. It
  // forgets pointers without freeing them, so a model in use has to go through ReadModel_Release
  // first.
  std::memset(model, 0, sizeof(*model));
  return 0;
}

// Frees the chain, which holds the elements, names and face blocks, then the two path strings,
// which are separate tracked allocations. List ends and counts keep their old values, so
// ReadModel_Init must run before the model is built on again, and pointers to its elements are
// dead after this call.
int ReadModel_Release(ReadModel* model) {
  ModelAllocChain_FreeAll(&model->AllocChain);
  if (model->FilePath != nullptr) TrackedFree(model->FilePath);
  if (model->FileName != nullptr) TrackedFree(model->FileName);
  // Nulled so that a second release does not free the same strings again.
  model->FilePath = nullptr;
  model->FileName = nullptr;
  return 0;
}

// ---------------------------------------------------------------- strings

char* ReadModel_StoreString(ReadModel* model, const char* text) {
  // The text must not be null; StoreNames checks for that before calling.
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(ChainAlloc(model, length + 1));
  if (copy == nullptr) return nullptr;
  // Only the characters are copied. The extra byte asked for above is the terminator and relies on
  // the chain's zero fill.
  std::memcpy(copy, text, length);
  // Adds length + 1 rounded up to a multiple of 4: a 5-character text needs 6 bytes and counts as
  // 8, and a 3-character one counts as 4. The allocation itself is not rounded here.
  model->NarrowStringBytes += static_cast<int32_t>((length + 4) & ~size_t{3});
  return copy;
}

WCHAR* ReadModel_StoreStringW(ReadModel* model, const WCHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  WCHAR* copy = static_cast<WCHAR*>(ChainAlloc(model, (length + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length * sizeof(WCHAR));
  // The same rounding for two-byte units, terminator included: 3 units need 8 bytes and count as
  // 8, while 4 units need 10 and count as 12.
  model->WideStringBytes += static_cast<int32_t>((length * 2 + 5) & ~size_t{3});
  return copy;
}

// Reads the text in the model's narrow encoding and goes through a 1024-byte stack buffer, twice
// the size used for element names.
WCHAR* ReadModel_StoreStringAsWide(ReadModel* model, const char* text) {
  WCHAR buffer[1024 / sizeof(WCHAR)];
  Text_Convert(text, -1, SourceNarrowEncoding(model), buffer, sizeof(buffer), GetWideEncoding());
  return ReadModel_StoreStringW(model, buffer);
}

// The result is in the model's own narrow encoding, whereas the Name fields filled by the builders
// hold the default narrow encoding.
char* ReadModel_StoreStringAsNarrow(ReadModel* model, const WCHAR* text) {
  char buffer[kNameBufferBytes];
  Text_Convert(text, -1, GetWideEncoding(), buffer, sizeof(buffer), SourceNarrowEncoding(model));
  return ReadModel_StoreString(model, buffer);
}

// ---------------------------------------------------------------- elements

ReadModelFrame* ReadModel_NewFrameCore(ReadModel* model, const char* name, const WCHAR* nameW,
                                       ReadModelFrame* parent) {
  // The name forms live in this stack object until StoreNames copies them at the end.
  NameForms names(model, name, nameW);
  const char* narrow = names.narrow;
  const WCHAR* wide = names.wide;
  auto* frame = static_cast<ReadModelFrame*>(ChainAlloc(model, sizeof(ReadModelFrame)));
  if (frame == nullptr) return nullptr;

  // The model's frame list is kept in depth-first order: a frame is followed by all its
  // descendants before its next sibling. The code below finds the frame after which the new one
  // keeps that order. A parent must already belong to this model.
  if (model->FirstFrame == nullptr) {
    model->FirstFrame = model->LastFrame = frame;
  } else {
    ReadModelFrame* before;
    if (parent == nullptr) {
      // A root frame goes after everything else, since the last frame in the list ends the last
      // root's subtree.
      before = model->LastFrame;
    } else if (parent->LastChild == nullptr) {
      before = parent;
    } else {
      // Follows last children down to the end of the parent's subtree. If A has child B and B has
      // child C, a new child D of A starts at B, moves to C and is inserted there, giving A, B, C,
      // D.
      before = parent->LastChild;
      while (before->LastChild != nullptr) before = before->LastChild;
    }
    frame->Prev = before;
    frame->Next = before->Next;
    if (before->Next != nullptr) before->Next->Prev = frame;
    before->Next = frame;
    // The tail moves only when the frame was inserted behind it; an insertion in the middle leaves
    // it alone.
    if (model->LastFrame == before) model->LastFrame = frame;
  }
  // The sibling links come after the list insertion because the search above needs the parent's
  // old LastChild. Set earlier, it would lead the search to the new frame itself.
  if (parent != nullptr) {
    if (parent->LastChild == nullptr) {
      parent->FirstChild = frame;
    } else {
      parent->LastChild->NextSibling = frame;
      frame->PrevSibling = parent->LastChild;
    }
    parent->LastChild = frame;
    frame->Parent = parent;
  }
  int index = 0;
  // An insertion in the middle shifts the frames behind it, so the whole list is renumbered. With
  // roots A (0) and R (1), a child added to A becomes 1 and R becomes 2. A frame index saved
  // before this call may therefore be out of date, while frame pointers stay valid.
  for (ReadModelFrame* f = model->FirstFrame; f != nullptr; f = f->Next) f->Index = index++;
  ++model->FrameCount;

  // These defaults make the new frame neutral: no rotation, unit scale. A zeroed matrix, scale or
  // quaternion would not do that; the remaining fields keep their zero fill.
  Mat_MakeIdentity(&frame->LocalMatrix);
  frame->Scale = Vector3F{1.0f, 1.0f, 1.0f};
  frame->Quaternion = QuaternionF{0.0f, 0.0f, 0.0f, 1.0f};
  frame->Visible = 1;
  frame->SmoothingAngle = KV_READMODEL_DEFAULT_SMOOTHING;
  if (!StoreNames(model, frame, narrow, wide)) return nullptr;
  return frame;
}

// Giving one form is enough: the core derives the other, so Name and NameW are both set unless the
// name is null. The other narrow and wide pairs below work the same way.
ReadModelFrame* ReadModel_NewFrame(ReadModel* model, const char* name, ReadModelFrame* parent) {
  return ReadModel_NewFrameCore(model, name, nullptr, parent);
}
ReadModelFrame* ReadModel_NewFrameW(ReadModel* model, const WCHAR* name, ReadModelFrame* parent) {
  return ReadModel_NewFrameCore(model, nullptr, name, parent);
}

// The material's Index is its position in the list, which is what ReadModel_GetMaterial looks up.
// Unlike the frame list, this one only grows at the end, so existing indices do not change.
ReadModelMaterial* ReadModel_NewMaterialCore(ReadModel* model, const char* name, const WCHAR* nameW) {
  NameForms names(model, name, nameW);
  const char* narrow = names.narrow;
  const WCHAR* wide = names.wide;
  auto* material = static_cast<ReadModelMaterial*>(ChainAlloc(model, sizeof(ReadModelMaterial)));
  if (material == nullptr) return nullptr;
  LinkAtEnd(material, model->MaterialCount, model->FirstMaterial, model->LastMaterial);
  if (!StoreNames(model, material, narrow, wide)) return nullptr;
  SetMaterialDefaults(material);
  return material;
}
ReadModelMaterial* ReadModel_NewMaterial(ReadModel* model, const char* name) {
  return ReadModel_NewMaterialCore(model, name, nullptr);
}
ReadModelMaterial* ReadModel_NewMaterialW(ReadModel* model, const WCHAR* name) {
  return ReadModel_NewMaterialCore(model, nullptr, name);
}

ReadModelLight* ReadModel_NewLightCore(ReadModel* model, const char* name, const WCHAR* nameW) {
  NameForms names(model, name, nameW);
  const char* narrow = names.narrow;
  const WCHAR* wide = names.wide;
  auto* light = static_cast<ReadModelLight*>(ChainAlloc(model, sizeof(ReadModelLight)));
  if (light == nullptr) return nullptr;
  LinkAtEnd(light, model->LightCount, model->FirstLight, model->LastLight);
  if (!StoreNames(model, light, narrow, wide)) return nullptr;
  return light;
}
ReadModelLight* ReadModel_NewLight(ReadModel* model, const char* name) {
  return ReadModel_NewLightCore(model, name, nullptr);
}
ReadModelLight* ReadModel_NewLightW(ReadModel* model, const WCHAR* name) {
  return ReadModel_NewLightCore(model, nullptr, name);
}

// A shape sits in two lists at once: the model's, through Prev and Next, and its frame's, through
// PrevInFrame and NextInFrame. The frame may be null, and then only the model's list is used.
ReadModelShape* ReadModel_NewShapeCore(ReadModel* model, const char* name, const WCHAR* nameW,
                                       ReadModelFrame* frame) {
  NameForms names(model, name, nameW);
  const char* narrow = names.narrow;
  const WCHAR* wide = names.wide;
  auto* shape = static_cast<ReadModelShape*>(ChainAlloc(model, sizeof(ReadModelShape)));
  if (shape == nullptr) return nullptr;
  // The names are stored before any linking, so a failed string allocation leaves both lists and
  // counts as they were.
  if (!StoreNames(model, shape, narrow, wide)) return nullptr;
  LinkAtEnd(shape, model->ShapeCount, model->FirstShape, model->LastShape);
  if (frame != nullptr) {
    shape->Frame = frame;
    shape->PrevInFrame = frame->LastShape;
    if (frame->LastShape != nullptr) frame->LastShape->NextInFrame = shape;
    else frame->FirstShape = shape;
    frame->LastShape = shape;
    ++frame->ShapeCount;
  }
  return shape;
}
ReadModelShape* ReadModel_NewShape(ReadModel* model, const char* name, ReadModelFrame* frame) {
  return ReadModel_NewShapeCore(model, name, nullptr, frame);
}
ReadModelShape* ReadModel_NewShapeW(ReadModel* model, const WCHAR* name, ReadModelFrame* frame) {
  return ReadModel_NewShapeCore(model, nullptr, name, frame);
}

ReadModelPhysicsBody* ReadModel_NewPhysicsBodyCore(ReadModel* model, const char* name, const WCHAR* nameW,
                                                   ReadModelFrame* frame) {
  NameForms names(model, name, nameW);
  const char* narrow = names.narrow;
  const WCHAR* wide = names.wide;
  auto* body = static_cast<ReadModelPhysicsBody*>(ChainAlloc(model, sizeof(ReadModelPhysicsBody)));
  if (body == nullptr) return nullptr;
  if (!StoreNames(model, body, narrow, wide)) return nullptr;
  LinkAtEnd(body, model->PhysicsBodyCount, model->FirstPhysicsBody, model->LastPhysicsBody);
  // The link goes one way: the body knows its frame, but the frame's fields are not changed. A
  // null frame is accepted.
  body->Frame = frame;
  return body;
}
ReadModelPhysicsBody* ReadModel_NewPhysicsBody(ReadModel* model, const char* name, ReadModelFrame* frame) {
  return ReadModel_NewPhysicsBodyCore(model, name, nullptr, frame);
}
ReadModelPhysicsBody* ReadModel_NewPhysicsBodyW(ReadModel* model, const WCHAR* name, ReadModelFrame* frame) {
  return ReadModel_NewPhysicsBodyCore(model, nullptr, name, frame);
}

ReadModelPhysicsJoint* ReadModel_NewPhysicsJointCore(ReadModel* model, const char* name, const WCHAR* nameW) {
  NameForms names(model, name, nameW);
  const char* narrow = names.narrow;
  const WCHAR* wide = names.wide;
  auto* joint = static_cast<ReadModelPhysicsJoint*>(ChainAlloc(model, sizeof(ReadModelPhysicsJoint)));
  if (joint == nullptr) return nullptr;
  if (!StoreNames(model, joint, narrow, wide)) return nullptr;
  LinkAtEnd(joint, model->PhysicsJointCount, model->FirstPhysicsJoint, model->LastPhysicsJoint);
  return joint;
}
ReadModelPhysicsJoint* ReadModel_NewPhysicsJoint(ReadModel* model, const char* name) {
  return ReadModel_NewPhysicsJointCore(model, name, nullptr);
}
ReadModelPhysicsJoint* ReadModel_NewPhysicsJointW(ReadModel* model, const WCHAR* name) {
  return ReadModel_NewPhysicsJointCore(model, nullptr, name);
}

ReadModelAnimSet* ReadModel_NewAnimSetCore(ReadModel* model, const char* name, const WCHAR* nameW) {
  NameForms names(model, name, nameW);
  const char* narrow = names.narrow;
  const WCHAR* wide = names.wide;
  auto* set = static_cast<ReadModelAnimSet*>(ChainAlloc(model, sizeof(ReadModelAnimSet)));
  if (set == nullptr) return nullptr;
  LinkAtEnd(set, model->AnimSetCount, model->FirstAnimSet, model->LastAnimSet);
  if (!StoreNames(model, set, narrow, wide)) return nullptr;
  return set;
}
ReadModelAnimSet* ReadModel_NewAnimSet(ReadModel* model, const char* name) {
  return ReadModel_NewAnimSetCore(model, name, nullptr);
}
ReadModelAnimSet* ReadModel_NewAnimSetW(ReadModel* model, const WCHAR* name) {
  return ReadModel_NewAnimSetCore(model, nullptr, name);
}

// Meshes carry no name, so the one allocation is the only thing that can fail, and it comes before
// any link is made. Faces are added later through the two prepare functions.
ReadModelMesh* ReadModel_NewMesh(ReadModel* model, ReadModelFrame* frame) {
  auto* mesh = static_cast<ReadModelMesh*>(ChainAlloc(model, sizeof(ReadModelMesh)));
  if (mesh == nullptr) return nullptr;
  LinkAtEnd(mesh, model->MeshCount, model->FirstMesh, model->LastMesh);
  if (frame != nullptr) {
    mesh->Frame = frame;
    mesh->PrevInFrame = frame->LastMesh;
    if (frame->LastMesh != nullptr) frame->LastMesh->NextInFrame = mesh;
    else frame->FirstMesh = mesh;
    frame->LastMesh = mesh;
    ++frame->MeshCount;
  }
  return mesh;
}

// Appends to the model's list and to the set's own list. The set must not be null, as its list
// ends are read without a check.
ReadModelAnim* ReadModel_NewAnim(ReadModel* model, ReadModelAnimSet* set) {
  auto* anim = static_cast<ReadModelAnim*>(ChainAlloc(model, sizeof(ReadModelAnim)));
  if (anim == nullptr) return nullptr;
  LinkAtEnd(anim, model->AnimCount, model->FirstAnim, model->LastAnim);
  anim->AnimSet = set;
  anim->PrevInSet = set->LastAnim;
  if (set->LastAnim != nullptr) set->LastAnim->NextInSet = anim;
  else set->FirstAnim = anim;
  set->LastAnim = anim;
  ++set->AnimCount;
  return anim;
}

// Appends to the model's list and to the animation's own list; the animation must not be null.
// TimeType is the only field that starts with a value other than zero, apart from links and Index.
ReadModelAnimKeySet* ReadModel_NewAnimKeySet(ReadModel* model, ReadModelAnim* anim) {
  auto* keySet = static_cast<ReadModelAnimKeySet*>(ChainAlloc(model, sizeof(ReadModelAnimKeySet)));
  if (keySet == nullptr) return nullptr;
  LinkAtEnd(keySet, model->AnimKeySetCount, model->FirstAnimKeySet, model->LastAnimKeySet);
  keySet->TimeType = 1;
  keySet->PrevInAnim = anim->LastKeySet;
  if (anim->LastKeySet != nullptr) anim->LastKeySet->NextInAnim = keySet;
  else anim->FirstKeySet = keySet;
  anim->LastKeySet = keySet;
  ++anim->KeySetCount;
  return keySet;
}

// Only the count is kept by the model, with no list and no Index, so the returned pointer is the
// caller's only way to reach the record. Its memory still belongs to the chain.
ReadModelSkinWeight* ReadModel_NewSkinWeight(ReadModel* model) {
  auto* weight = static_cast<ReadModelSkinWeight*>(ChainAlloc(model, sizeof(ReadModelSkinWeight)));
  if (weight == nullptr) return nullptr;
  ++model->SkinWeightCount;
  return weight;
}

// Walks the list from the front, so the cost grows with the index. An index that is negative or
// not below MaterialCount gives null.
ReadModelMaterial* ReadModel_GetMaterial(ReadModel* model, int index) {
  if (index < 0 || index >= model->MaterialCount) return nullptr;
  ReadModelMaterial* material = model->FirstMaterial;
  for (int i = 0; i < index && material != nullptr; ++i) material = material->Next;
  return material;
}

// Unlinks the mesh without freeing it: its memory stays in the chain until release. The frame must
// be the one whose list holds the mesh; with null only the model's list changes. The remaining
// meshes keep their Index, so it need not equal their position afterwards.
int ReadModel_RemoveMesh(ReadModel* model, ReadModelFrame* frame, ReadModelMesh* mesh) {
  if (mesh->Prev != nullptr) mesh->Prev->Next = mesh->Next;
  else model->FirstMesh = mesh->Next;
  if (mesh->Next != nullptr) mesh->Next->Prev = mesh->Prev;
  else model->LastMesh = mesh->Prev;
  // Cleared only after both neighbours have been joined, since their new links are read from these
  // fields.
  mesh->Prev = mesh->Next = nullptr;
  --model->MeshCount;
  if (frame != nullptr) {
    if (mesh->PrevInFrame != nullptr) mesh->PrevInFrame->NextInFrame = mesh->NextInFrame;
    else frame->FirstMesh = mesh->NextInFrame;
    if (mesh->NextInFrame != nullptr) mesh->NextInFrame->PrevInFrame = mesh->PrevInFrame;
    else frame->LastMesh = mesh->PrevInFrame;
    mesh->PrevInFrame = mesh->NextInFrame = nullptr;
    --frame->MeshCount;
  }
  return 0;
}

// ---------------------------------------------------------------- textures

ReadModelTexture* ReadModel_NewTextureCore(ReadModel* model, const char* name, const WCHAR* nameW,
                                           const char* colorPath, const WCHAR* colorPathW, const char* alphaPath,
                                           const WCHAR* alphaPathW, int bumpMap, float bumpNextPixelLength,
                                           uint8_t reuse, uint8_t reverse, uint8_t zeroAlphaOpaque,
                                           uint8_t mustExist) {
  NameForms names(model, name, nameW);
  const char* narrow = names.narrow;
  const WCHAR* wide = names.wide;

  // Colour and alpha need separate buffers, because both converted paths are in use at the same
  // time further down.
  char colorNarrowBuffer[kPathBufferBytes], alphaNarrowBuffer[kPathBufferBytes];
  WCHAR colorWideBuffer[kPathBufferBytes / sizeof(WCHAR)], alphaWideBuffer[kPathBufferBytes / sizeof(WCHAR)];
  const char* colorNarrow;
  const WCHAR* colorWide;
  const char* alphaNarrow;
  const WCHAR* alphaWide;
  MakeNameForms(model, colorPath, colorPathW, colorNarrowBuffer, colorWideBuffer, kPathBufferBytes, &colorNarrow,
                &colorWide);
  MakeNameForms(model, alphaPath, alphaPathW, alphaNarrowBuffer, alphaWideBuffer, kPathBufferBytes, &alphaNarrow,
                &alphaWide);

  WCHAR currentDir[kPathBufferBytes / sizeof(WCHAR)];
  currentDir[0] = 0;
  Wide_GetCurrentDir(currentDir, sizeof(currentDir));

  WCHAR colorResolved[kPathBufferBytes / sizeof(WCHAR)], alphaResolved[kPathBufferBytes / sizeof(WCHAR)];
  const WCHAR* colorFinal = nullptr;
  const WCHAR* alphaFinal = nullptr;
  if (colorWide != nullptr) {
    // mustExist covers the colour path alone, and it is tested before anything is allocated, so a
    // refusal leaves the model unchanged. Without it, a path that does not open is still kept.
    if (!ResolveTexturePath(colorWide, currentDir, colorResolved) && mustExist) return nullptr;
    colorFinal = colorResolved;
    // A bump map is expected to be grey, so a coloured pixel turns the flag off. Only a result of
    // 1 does so; -1, for an image that could not be examined, keeps the caller's choice.
    if (bumpMap && ImageHasColouredPixel(colorFinal) == 1) bumpMap = 0;
  }
  if (alphaWide != nullptr) {
    // The result is ignored: an alpha path that does not open is stored all the same.
    ResolveTexturePath(alphaWide, currentDir, alphaResolved);
    alphaFinal = alphaResolved;
  }

  // The comparison uses resolved paths, the form stored in each texture, so it has to follow the
  // resolving above. Name, bump and alpha settings are not compared, and a match comes back with
  // its existing settings unchanged. Two textures without any path also match each other.
  if (reuse) {
    for (ReadModelTexture* texture = model->FirstTexture; texture != nullptr; texture = texture->Next) {
      if (SameOptionalPath(texture->ColorFilePathW, colorFinal) && SameOptionalPath(texture->AlphaFilePathW, alphaFinal))
        return texture;
    }
  }

  auto* texture = static_cast<ReadModelTexture*>(ChainAlloc(model, sizeof(ReadModelTexture)));
  if (texture == nullptr) return nullptr;
  LinkAtEnd(texture, model->TextureCount, model->FirstTexture, model->LastTexture);
  if (!StoreNames(model, texture, narrow, wide)) return nullptr;
  texture->BumpNextPixelLength = bumpNextPixelLength;
  texture->AddressModeU = texture->AddressModeV = 1;
  texture->ScaleU = texture->ScaleV = 1.0f;
  texture->FilterMode = 2;
  // Uses the value after the pixel check above, which may have cleared it.
  texture->BumpMap = bumpMap;
  texture->Reverse = reverse != 0;
  texture->Bmp32ZeroAlphaIsOpaque = zeroAlphaOpaque != 0;

  // One buffer serves both paths, since ReadModel_StoreString copies the text before the second
  // conversion overwrites it. The narrow form is made from the resolved path, not from the
  // caller's text, so both stored forms name the same file. It is in the model's own narrow
  // encoding.
  char pathNarrow[kPathBufferBytes];
  TextEncodingId pathEncoding = SourceNarrowEncoding(model);
  if (colorFinal != nullptr) {
    texture->ColorFilePathW = ReadModel_StoreStringW(model, colorFinal);
    Text_Convert(colorFinal, -1, GetWideEncoding(), pathNarrow, sizeof(pathNarrow), pathEncoding);
    texture->ColorFilePath = ReadModel_StoreString(model, pathNarrow);
    if (texture->ColorFilePathW == nullptr || texture->ColorFilePath == nullptr) return nullptr;
  }
  if (alphaFinal != nullptr) {
    texture->AlphaFilePathW = ReadModel_StoreStringW(model, alphaFinal);
    Text_Convert(alphaFinal, -1, GetWideEncoding(), pathNarrow, sizeof(pathNarrow), pathEncoding);
    texture->AlphaFilePath = ReadModel_StoreString(model, pathNarrow);
    if (texture->AlphaFilePathW == nullptr || texture->AlphaFilePath == nullptr) return nullptr;
  }
  return texture;
}

ReadModelTexture* ReadModel_NewTexture(ReadModel* model, const char* name, const char* colorPath,
                                       const char* alphaPath, int bumpMap, float bumpNextPixelLength,
                                       uint8_t reuse, uint8_t reverse, uint8_t zeroAlphaOpaque, uint8_t mustExist) {
  return ReadModel_NewTextureCore(model, name, nullptr, colorPath, nullptr, alphaPath, nullptr, bumpMap,
                                  bumpNextPixelLength, reuse, reverse, zeroAlphaOpaque, mustExist);
}

ReadModelTexture* ReadModel_NewTextureW(ReadModel* model, const WCHAR* name, const WCHAR* colorPath,
                                        const WCHAR* alphaPath, int bumpMap, float bumpNextPixelLength,
                                        uint8_t reuse, uint8_t reverse, uint8_t zeroAlphaOpaque, uint8_t mustExist) {
  return ReadModel_NewTextureCore(model, nullptr, name, nullptr, colorPath, nullptr, alphaPath, bumpMap,
                                  bumpNextPixelLength, reuse, reverse, zeroAlphaOpaque, mustExist);
}

// ---------------------------------------------------------------- files

int ReadModel_LoadWholeFileW(const WCHAR* path, void** buffer, uint64_t* size) {
  // Tries the path as given, then the bare file name, which is looked up without its directory. On
  // any failure the result is -1 and neither output is written.
  uint64_t stream = PathStream_Open(path, 0, 0, 0);
  if (stream == 0) {
    WCHAR name[1024 / sizeof(WCHAR)];
    name[0] = 0;
    if (SplitDirAndFileNameW(path, name, sizeof(name), nullptr, 0) < 0 || name[0] == 0) return -1;
    stream = PathStream_Open(name, 0, 0, 0);
    if (stream == 0) return -1;
  }
  // The length is the position at the end of the stream. Without the seek back, the read below
  // would start there and get nothing.
  PathStream_Seek(stream, 0, SEEK_END);
  int64_t length = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, SEEK_SET);
  if (length < 0) {
    PathStream_Close(stream);
    return -1;
  }
  void* block = TrackedAlloc(static_cast<uint64_t>(length), "KvModelRead", __LINE__);
  if (block == nullptr) {
    PathStream_Close(stream);
    return -1;
  }
  // Asks for a single item of the whole length, so a partial read does not return 1 and counts as
  // failure. An empty file skips the read and reports size 0.
  if (length > 0 && PathStream_Read(block, static_cast<uint64_t>(length), 1, stream) != 1) {
    PathStream_Close(stream);
    TrackedFree(block);
    return -1;
  }
  PathStream_Close(stream);
  // Ownership passes to the caller, who frees the block with TrackedFree. With a null buffer only
  // the size is wanted, so the block is freed here.
  if (buffer != nullptr) *buffer = block;
  else TrackedFree(block);
  if (size != nullptr) *size = static_cast<uint64_t>(length);
  return 0;
}

// The path is always taken as Shift_JIS; no model is passed, so its narrow encoding plays no part.
int ReadModel_LoadWholeFile(const char* pathShiftJis, void** buffer, uint64_t* size) {
  WCHAR path[kPathBufferBytes / sizeof(WCHAR)];
  Text_Convert(pathShiftJis, -1, KV_ENCODING_SHIFTJIS, path, sizeof(path), GetWideEncoding());
  return ReadModel_LoadWholeFileW(path, buffer, size);
}

// ---------------------------------------------------------------- matrices

void ReadModel_MultiplyRotation(Matrix4F* matrix, const Vector3F* angles, int rotateOrder, uint8_t inverse) {
  // Each row lists the axes in the order they are applied, with 0 for X, 1 for Y and 2 for Z.
  // Order 1 is X, Z, Y.
  static const char kSequences[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  // An unknown order leaves the matrix unchanged.
  if (rotateOrder < 0 || rotateOrder > 5) return;
  float values[3] = {angles->x, angles->y, angles->z};
  for (int step = 0; step < 3; ++step) {
    // Undoing a chain of rotations takes the opposite angles in the opposite order. For order 1
    // the inverse runs Y, Z, X with negated angles, so a forward call followed by an inverse one
    // restores the matrix up to rounding.
    int axis = inverse ? kSequences[rotateOrder][2 - step] : kSequences[rotateOrder][step];
    float angle = inverse ? -values[axis] : values[axis];
    Matrix4F rotation;
    if (axis == 0) Mat_MakeRotationX(&rotation, angle);
    else if (axis == 1) Mat_MakeRotationY(&rotation, angle);
    else Mat_MakeRotationZ(&rotation, angle);
    // The matrix is an input of the product, so the result is built apart and copied back, ready
    // for the next step.
    Matrix4F product;
    Mat_MakeProduct(&product, matrix, &rotation);
    *matrix = product;
  }
}

// Compares only the upper-left 3 by 3 part; row 3 and column 3 are not looked at.
bool Matrix_RotationNearlyEqual(const Matrix4F* a, const Matrix4F* b, float tolerance) {
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      float value = a->m[row][column], reference = b->m[row][column];
      // Both bounds are strict, so a tolerance of 0 rejects even identical values. Writing the
      // test as a negated range also makes a NaN on either side count as different.
      if (!(reference - tolerance < value && value < reference + tolerance)) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- faces

namespace {

// One block of faceCount face records followed by their index storage: face
// i has eleven arrays of capacityOf(i) entries (positions, normals, colours,
// eight texture-coordinate sets), face by face, array by array. The old
// faces are carried over and their block freed. 0 or -1.
template <typename CapacityOf>
int LayOutFaces(ReadModel* model, ReadModelMesh* mesh, uint32_t faceCount, uint32_t largest, CapacityOf capacityOf) {
  constexpr int kArrays = 3 + KV_READMODEL_UV_SETS;
  uint64_t corners = 0;
  for (uint32_t i = 0; i < faceCount; ++i) {
    const uint32_t capacity = capacityOf(i);
    corners += capacity;
    largest = capacity > largest ? capacity : largest;
  }
  // Far beyond any memory; also keeps the byte count below from wrapping.
  if (corners > (uint64_t{1} << 48)) {
    // A null Faces tells later calls that there is nothing to reuse or carry over. The old block
    // is not freed here; it stays in the chain until release.
    mesh->Faces = nullptr;
    return -1;
  }
  // The face records are padded to a multiple of 16 bytes, so 100 bytes become 112 and the index
  // storage starts at that offset.
  uint64_t facesBytes = (static_cast<uint64_t>(faceCount) * sizeof(ReadModelFace) + 15) & ~uint64_t{15};
  uint64_t storageBytes = corners * kArrays * sizeof(int32_t);
  auto* block = static_cast<uint8_t*>(ChainAlloc(model, facesBytes + storageBytes));
  ReadModelFace* oldFaces = mesh->Faces;
  uint32_t oldCount = mesh->FaceCount;
  if (block == nullptr) {
    mesh->Faces = nullptr;
    return -1;
  }
  auto* faces = reinterpret_cast<ReadModelFace*>(block);
  auto* storage = reinterpret_cast<int32_t*>(block + facesBytes);
  // With capacities 3 and 4, face 0 has positions at 0, normals at 3, colours at 6 and texture
  // sets from 9. It takes 11 * 3 = 33 entries, so face 1 starts at 33.
  int32_t* arrays = storage;
  for (uint32_t i = 0; i < faceCount; ++i) {
    const uint32_t capacity = capacityOf(i);
    faces[i].CornerCapacity = capacity;
    faces[i].PositionIndices = arrays;
    faces[i].NormalIndices = arrays + capacity;
    faces[i].ColorIndices = arrays + 2 * capacity;
    for (int set = 0; set < KV_READMODEL_UV_SETS; ++set) faces[i].UVIndices[set] = arrays + (3 + set) * capacity;
    arrays += static_cast<uint64_t>(kArrays) * capacity;
  }
  if (oldFaces != nullptr) {
    uint32_t carried = oldCount < faceCount ? oldCount : faceCount;
    for (uint32_t i = 0; i < carried; ++i) {
      const ReadModelFace& from = oldFaces[i];
      ReadModelFace& to = faces[i];
      // Copied field by field, because a whole-struct copy would overwrite the new capacity and
      // array pointers with those of the old block.
      to.CornerCount = from.CornerCount;
      to.TriangleCount = from.TriangleCount;
      to.MaterialIndex = from.MaterialIndex;
      to.Normal = from.Normal;
      // Limited by the smaller capacity so that neither the old arrays are read nor the new ones
      // written past their end. Going from 3 to 5 corners copies 3 entries and leaves 2 as
      // allocated.
      const uint32_t kept = from.CornerCapacity < to.CornerCapacity ? from.CornerCapacity : to.CornerCapacity;
      std::memcpy(to.PositionIndices, from.PositionIndices, kept * sizeof(int32_t));
      std::memcpy(to.NormalIndices, from.NormalIndices, kept * sizeof(int32_t));
      std::memcpy(to.ColorIndices, from.ColorIndices, kept * sizeof(int32_t));
      for (int set = 0; set < KV_READMODEL_UV_SETS; ++set)
        std::memcpy(to.UVIndices[set], from.UVIndices[set], kept * sizeof(int32_t));
    }
    // Must follow the copying, which still reads the old arrays. One call is enough, as the
    // records and their index storage share a block that starts at oldFaces.
    ModelAllocChain_Free(&model->AllocChain, oldFaces);
  }
  mesh->Faces = faces;
  mesh->FaceIndexStorage = storage;
  mesh->MaxFaceCorners = largest;
  mesh->FaceCount = faceCount;
  return 0;
}

}  // namespace

// Keeps the present block when it already covers the request; FaceCount then stays as it is, so
// asking for 50 faces on a mesh with 100 leaves 100. Otherwise the faces are laid out anew with
// exactly the requested count and capacity, not the larger of old and new.
int ReadModel_PrepareMeshFaces(ReadModel* model, ReadModelMesh* mesh, uint32_t faceCount, uint32_t cornerCapacity) {
  // MaxFaceCorners is a quick first test: if even the largest face is too small, the scan below is
  // pointless.
  if (mesh->Faces != nullptr && mesh->FaceIndexStorage != nullptr && mesh->MaxFaceCorners >= cornerCapacity &&
      mesh->FaceCount >= faceCount) {
    // Sized faces may hold fewer corners than the largest one.
    uint32_t i = 0;
    while (i < faceCount && mesh->Faces[i].CornerCapacity >= cornerCapacity) ++i;
    if (i == faceCount) return 0;
  }
  return LayOutFaces(model, mesh, faceCount, cornerCapacity, [cornerCapacity](uint32_t) { return cornerCapacity; });
}

// Gives each face its own capacity, which saves space when a few faces have many corners.
// cornerCounts must hold faceCount entries. It lays the block out anew on every call and sets
// CornerCapacity only, so CornerCount of the added faces is left to the caller.
int ReadModel_PrepareMeshFacesSized(ReadModel* model, ReadModelMesh* mesh, uint32_t faceCount,
                                    const uint32_t* cornerCounts) {
  return LayOutFaces(model, mesh, faceCount, 0, [cornerCounts](uint32_t i) { return cornerCounts[i]; });
}
