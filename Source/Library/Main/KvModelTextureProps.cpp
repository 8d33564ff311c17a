// Korvan: texture properties of model bases and models, and the texture
// slots of materials. A model texture reports the texture in effect: the
// application's graph, else its own reloaded image, else the base texture's.
// Reloads read new images through the texture loader; slot changes mark the
// meshes of the material for a draw refresh.
// Leans on the texture loader, the graphs and the model back end.
#include <cstring>

#include "KvFile.h"
#include "KvLog.h"
#include "KvModel.h"
#include "KvModelBackend.h"

namespace {

// The valid index range comes from the base's TextureCount, since a model's Textures array runs
// parallel to its base's. The result points into the model's own array, so it is good only while
// the model exists. modelOut is written on success alone; after a null result the caller's
// variable keeps what it had.
ModelTexture* ModelTextureAt(int handle, int index, ModelHandleData** modelOut = nullptr) {
  ModelHandleData* model = MV1_LookupModel(handle);
  if (model == nullptr || index < 0 || index >= model->BaseData->TextureCount) return nullptr;
  if (modelOut != nullptr) *modelOut = model;
  return &model->Textures[index];
}

// The counterpart for bases: null for an unknown handle, a negative index or an index equal to the
// count or above. With TextureCount 3, indices 0 to 2 pass and 3 fails.
ModelBaseTexture* BaseTextureAt(int handle, int index, ModelBaseHandleData** baseOut = nullptr) {
  ModelBaseHandleData* base = MV1_LookupModelBase(handle);
  if (base == nullptr || index < 0 || index >= base->TextureCount) return nullptr;
  if (baseOut != nullptr) *baseOut = base;
  return &base->Textures[index];
}

// Material indices are checked against the base's MaterialCount, while the record returned is the
// model's own. Writes through it change this model and leave the base and its other models alone.
ModelMaterial* ModelMaterialAt(int handle, int index, ModelHandleData** modelOut = nullptr) {
  ModelHandleData* model = MV1_LookupModel(handle);
  if (model == nullptr || index < 0 || index >= model->BaseData->MaterialCount) return nullptr;
  if (modelOut != nullptr) *modelOut = model;
  return &model->Materials[index];
}

// Writes through this pointer change the shared base record, which is why setters that use it also
// ask for baseOut: they need the base to reach its counts, its meshes and its models.
ModelBaseMaterial* BaseMaterialAt(int handle, int index, ModelBaseHandleData** baseOut = nullptr) {
  ModelBaseHandleData* base = MV1_LookupModelBase(handle);
  if (base == nullptr || index < 0 || index >= base->MaterialCount) return nullptr;
  if (baseOut != nullptr) *baseOut = base;
  return &base->Materials[index];
}

// The texture in effect of a base texture and of a model texture.
struct Effective {
  // The order of these members matters: both InEffect overloads fill the struct by position, so a
  // member moved or inserted here needs the same change in their brace lists.
  int graph, width, height, semiTransparent;
};
// A base has two levels: a graph set by the application hides the base's own graph, and size and
// transparency switch together with the handle, so the four values describe one graph.
Effective InEffect(const ModelBaseTexture& t) {
  if (t.UserGraphSet == 1) return {t.UserGraphHandle, t.UserGraphWidth, t.UserGraphHeight, t.UserGraphSemiTransparent};
  return {t.GraphHandle, t.Width, t.Height, t.SemiTransparent};
}
// Three levels, tried in order. The last step calls the base overload, so a graph the application
// set on the base also shows through: with neither flag set here and graph 12 set on the base,
// this model reports 12 with the size stored for 12. A model with its own image no longer follows
// the base.
Effective InEffect(const ModelTexture& t) {
  if (t.UserGraphSet == 1) return {t.UserGraphHandle, t.UserGraphWidth, t.UserGraphHeight, t.UserGraphSemiTransparent};
  if (t.UseOwnImage == 1) return {t.GraphHandle, t.Width, t.Height, t.SemiTransparent};
  return InEffect(*t.BaseData);
}

template <typename T>
void FreeAndClear(T*& p) {
  // Takes the pointer by reference and clears it, so a second call on the same field does nothing.
  // It is meant for memory from the tracked heap, not for texts in a base's chain, which are not
  // freed one by one.
  if (p != nullptr) TrackedFree(p);
  p = nullptr;
}

// A path kept relative to the model's folder, made whole again for reading.
const WCHAR* ResolveStored(const WCHAR* stored, const WCHAR* folder, WCHAR* buffer, uint64_t bytes) {
  // The result is either the stored pointer itself or the caller's buffer, so it must be used
  // while both are alive and must not be freed. Null stays null, meaning there is no path.
  if (stored == nullptr) return nullptr;
  if (folder == nullptr || folder[0] == 0) return stored;
  // If the path cannot be made whole, the stored text is handed on unchanged instead of failing
  // here; the read that follows then decides. The size passed along is in bytes, not characters.
  return MakeAbsolutePathW(stored, buffer, bytes, folder) == 0 ? buffer : stored;
}

// Copies a text into the base's chain, where it lives as long as the base.
template <typename C>
C* KeepInChain(ModelBaseHandleData* base, const C* text) {
  // A null text and a failed allocation both give null, so a caller that must tell them apart has
  // to look at its source text too, as ReloadBaseTexture does.
  if (text == nullptr) return nullptr;
  size_t n = 0;
  while (text[n] != 0) n++;
  // The size includes the terminator: a two-character text takes 3 * sizeof(C) bytes. The copy is
  // never freed singly; it goes with the chain, so each reload of a base texture adds to the chain
  // until the base is gone.
  auto* copy = static_cast<C*>(ModelAllocChain_Alloc((n + 1) * sizeof(C), &base->AllocChain, "KvModel", __LINE__));
  if (copy != nullptr) std::memcpy(copy, text, (n + 1) * sizeof(C));
  return copy;
}

// A text the base texture owned and is about to drop: models made from the
// base may still point at it, so they are moved to a copy in the base's chain
// (valid as long as the base) before it is freed.
template <typename C>
void RetireText(ModelBaseHandleData* base, C*& text) {
  if (text == nullptr) return;
  // The copy is made first, because the old text must still be readable here and because no model
  // may be moved before its new target exists.
  C* kept = KeepInChain(base, text);
  if (kept == nullptr) return;  // no room for the copy: the old text stays where it is
  // Walks the models made from this base, from the last one back through PrevModel. Pointers are
  // compared, not contents: a model with its own text of the same wording keeps its own.
  for (ModelHandleData* m = base->LastModel; m != nullptr; m = m->PrevModel) {
    // Every texture of the model is searched, not just the one being reloaded, and both path
    // fields of each, so no pointer to the text is left behind when it is freed.
    for (int i = 0; i < base->TextureCount; i++) {
      ModelTexture& e = m->Textures[i];
      // The character size picks the narrow or the wide fields. It has to be a compile-time
      // choice, since comparing a char pointer with a WCHAR pointer in the branch not taken would
      // not compile.
      if constexpr (sizeof(C) == 1) {
        if (e.ColorFilePathA == text) e.ColorFilePathA = kept;
        if (e.AlphaFilePathA == text) e.AlphaFilePathA = kept;
      } else {
        if (e.ColorFilePathW == text) e.ColorFilePathW = kept;
        if (e.AlphaFilePathW == text) e.AlphaFilePathW = kept;
      }
    }
  }
  // The free comes after the walk over the models. The caller's field is a reference and is
  // cleared as well, so it does not keep the freed address.
  TrackedFree(text);
  text = nullptr;
}

// Collects what one read hands back. There is no destructor: the images, the graph and the texts
// belong to whoever called ReadForReload, who must either move them into a texture record or
// release them.
struct ReloadResult {
  void* colorImage = nullptr;
  void* alphaImage = nullptr;
  int colorSize = 0, alphaSize = 0, graph = 0, semi = 0, fallback = 0;
  char *colorA = nullptr, *alphaA = nullptr;
  WCHAR *colorW = nullptr, *alphaW = nullptr;
  // Frees only the four texts. Any text that has been moved into a record must be set to null here
  // first, or the record would be left with a freed pointer.
  void FreeTexts() {
    FreeAndClear(colorA), FreeAndClear(alphaA), FreeAndClear(colorW), FreeAndClear(alphaW);
  }
};

int ReadForReload(ReloadResult& r, const WCHAR* colorPath, const WCHAR* alphaPath, const WCHAR* folder, int bumpFlag,
                  float bumpLength, int reverse, int zeroAlpha) {
  // Both reload paths go through this one call, so they read images with the same fixed arguments.
  // Zero means success; callers treat any other value as failure and do not touch the result.
  return MV1_ReadTextureImages(&r.colorImage, &r.colorSize, &r.alphaImage, &r.alphaSize, &r.graph, &r.semi,
                               &r.fallback, &r.colorA, &r.alphaA, &r.colorW, &r.alphaW, colorPath, alphaPath, folder,
                               bumpFlag, bumpLength, reverse, zeroAlpha, nullptr, 0, 1, 0, 0);
}

// New images for a model's own copy of a texture. The paths not given by the
// setter are the texture's stored ones.
int ReloadModelTexture(ModelHandleData* model, ModelTexture& t, const WCHAR* colorPath, bool colorGiven,
                       const WCHAR* alphaPath, bool alphaGiven, int bumpFlag, float bumpLength) {
  const WCHAR* folder = model->BaseData->Directory;
  WCHAR colorFull[1024], alphaFull[1024];
  // The given flag, not a null test, decides whose path is used. A setter may pass null on
  // purpose, and that null reaches the loader, whereas an ungiven path falls back to the stored
  // one. Setting the color path thus keeps the alpha path, and the other way round.
  const WCHAR* color = colorGiven ? colorPath : ResolveStored(t.ColorFilePathW, folder, colorFull, sizeof colorFull);
  const WCHAR* alpha = alphaGiven ? alphaPath : ResolveStored(t.AlphaFilePathW, folder, alphaFull, sizeof alphaFull);
  ReloadResult r;
  // The read comes before anything is released, so on failure this function returns with the old
  // images, texts and graph still in the record.
  if (ReadForReload(r, color, alpha, folder, bumpFlag, bumpLength, t.ReverseFlag, t.ZeroAlphaBmpAsXrgb) != 0) {
    LogWriteUtf16(u"Load Texture Error : テクスチャの読み込みに失敗しました\n");
    return -1;
  }
  // Until the first reload the path pointers here may be the base's, and freeing them would pull
  // them from under the base and its other models. UseOwnImage 1 says the images, texts and graph
  // came from an earlier reload of this model, so only then are they released; the first reload
  // simply overwrites the fields.
  if (t.UseOwnImage == 1) {
    FreeAndClear(t.ColorImage), FreeAndClear(t.AlphaImage);
    FreeAndClear(t.ColorFilePathA), FreeAndClear(t.ColorFilePathW);
    FreeAndClear(t.AlphaFilePathA), FreeAndClear(t.AlphaFilePathW);
    if (t.GraphHandle > 0) DeleteHandle(t.GraphHandle, 0, 0);  // the own graph it replaces
  }
  t.ColorImage = r.colorImage, t.ColorImageSize = r.colorSize;
  t.AlphaImage = r.alphaImage, t.AlphaImageSize = r.alphaSize;
  // A path is kept only together with its image. The texts are moved, not copied, and the source
  // pointers are cleared so that FreeTexts below does not free what the record now owns.
  if (r.colorImage != nullptr) {
    t.ColorFilePathA = r.colorA, t.ColorFilePathW = r.colorW;
    r.colorA = nullptr, r.colorW = nullptr;
  } else {
    // No color image was read, so the record has no color path either. The old text needs no care
    // here: it was freed above if it was the model's own, and otherwise it is still the base's.
    t.ColorFilePathA = nullptr, t.ColorFilePathW = nullptr;
  }
  if (r.alphaImage != nullptr) {
    t.AlphaFilePathA = r.alphaA, t.AlphaFilePathW = r.alphaW;
    r.alphaA = nullptr, r.alphaW = nullptr;
  } else {
    t.AlphaFilePathA = nullptr, t.AlphaFilePathW = nullptr;
  }
  // Whatever was not moved is freed here, such as an alpha path returned without an alpha image.
  r.FreeTexts();
  t.FallbackUsed = r.fallback;
  t.SemiTransparent = r.semi;
  t.GraphHandle = r.graph;
  t.BumpImageFlag = bumpFlag;
  t.BumpImageNextPixelLength = bumpLength;
  // Stored as 0 or 1 from here on; a value of 4, for example, becomes 1. The read above still
  // received the value as it was.
  t.ReverseFlag = t.ReverseFlag != 0;
  t.ZeroAlphaBmpAsXrgb = t.ZeroAlphaBmpAsXrgb != 0;
  // From this point the record owns its images, texts and graph: InEffect reports them ahead of
  // the base's, and the next reload releases them.
  t.UseOwnImage = 1;
  // Cleared first, so a size the call does not write reads as 0 and not as that of the previous
  // image.
  t.Width = t.Height = 0;
  GetGraphDimensions(t.GraphHandle, &t.Width, &t.Height);
  return 0;
}

// New images for a base texture. Texts it replaces stay valid while the base
// lives, since models made from it may still point at them: the new texts go
// into the base's chain.
int ReloadBaseTexture(ModelBaseHandleData* base, ModelBaseTexture& t, const WCHAR* colorPath, bool colorGiven,
                      const WCHAR* alphaPath, bool alphaGiven, int bumpFlag, float bumpLength) {
  const WCHAR* folder = base->Directory;
  WCHAR colorFull[1024], alphaFull[1024];
  // The same rule as for a model: a path given by the setter is used as it is, even when null, and
  // one not given is the stored path made whole against the base's folder.
  const WCHAR* color = colorGiven ? colorPath : ResolveStored(t.ColorFilePathW, folder, colorFull, sizeof colorFull);
  const WCHAR* alpha = alphaGiven ? alphaPath : ResolveStored(t.AlphaFilePathW, folder, alphaFull, sizeof alphaFull);
  ReloadResult r;
  // Nothing in the base has been changed yet, so a failed read leaves the texture as it was for
  // the base and for the models that show it.
  if (ReadForReload(r, color, alpha, folder, bumpFlag, bumpLength, t.ReverseFlag, t.ZeroAlphaBmpAsXrgb) != 0) {
    LogPrintfUtf16(u"Load Texture Error : Texture File : Load Error : %s\n", t.NameW != nullptr ? t.NameW : u"");
    return -1;
  }
  // The chain copies are made before any old data is dropped. Running out of room can therefore
  // still be undone below. Where no image of a kind was read, its path is not copied.
  char* colorA = r.colorImage != nullptr ? KeepInChain(base, r.colorA) : nullptr;
  WCHAR* colorW = r.colorImage != nullptr ? KeepInChain(base, r.colorW) : nullptr;
  char* alphaA = r.alphaImage != nullptr ? KeepInChain(base, r.alphaA) : nullptr;
  WCHAR* alphaW = r.alphaImage != nullptr ? KeepInChain(base, r.alphaW) : nullptr;
  // An image that came with a wide path needs both its narrow and its wide copy; if either is
  // missing the reload is given up. An image that came without a wide path passes this test, since
  // there was no such text to copy.
  if ((r.colorImage != nullptr && r.colorW != nullptr && (colorA == nullptr || colorW == nullptr)) ||
      (r.alphaImage != nullptr && r.alphaW != nullptr && (alphaA == nullptr || alphaW == nullptr))) {
    // Undoes the read completely: texts, both images and the new graph. The record has not been
    // touched, so it still holds its old state.
    r.FreeTexts();
    FreeAndClear(r.colorImage), FreeAndClear(r.alphaImage);
    if (r.graph > 0) DeleteHandle(r.graph, 0, 0);
    LogPrintfUtf16(u"Load Texture Error : Texture File : Load Error : %s\n", t.NameW != nullptr ? t.NameW : u"");
    return -1;
  }
  // The chain now holds its own copies, so the loader's texts can all go, whether they were copied
  // or not.
  r.FreeTexts();
  FreeAndClear(t.ColorImage), FreeAndClear(t.AlphaImage);
  t.ColorImage = r.colorImage, t.ColorImageSize = r.colorSize;
  t.AlphaImage = r.alphaImage, t.AlphaImageSize = r.alphaSize;
  // Texts the record owned stay until the base goes: a model may point at them.
  if (r.colorImage != nullptr) {
    // The owned flag tells where the current texts live. Set, they are separate allocations that
    // can be freed after their users are moved; clear, they sit in the chain and must not be freed
    // singly.
    if (t.ColorFilePathOwned) {
      RetireText(base, t.ColorFilePathA);
      RetireText(base, t.ColorFilePathW);
    }
    // Clearing the flag records that these texts are in the chain. The next reload then skips
    // RetireText and just replaces the pointers, while models that point at the earlier chain text
    // can go on reading it.
    t.ColorFilePathA = colorA, t.ColorFilePathW = colorW, t.ColorFilePathOwned = 0;
  }
  // Handled apart from the color path, since either image may be missing. Without a new alpha
  // image, the alpha path and its owned flag stay as they are.
  if (r.alphaImage != nullptr) {
    if (t.AlphaFilePathOwned) {
      RetireText(base, t.AlphaFilePathA);
      RetireText(base, t.AlphaFilePathW);
    }
    t.AlphaFilePathA = alphaA, t.AlphaFilePathW = alphaW, t.AlphaFilePathOwned = 0;
  }
  t.FallbackUsed = r.fallback;
  t.SemiTransparent = r.semi;
  t.BumpImageNextPixelLength = bumpLength;
  // Only a positive handle counts as a graph to delete. Models without a graph or image of their
  // own read GraphHandle through the base record, so they report the new graph as soon as it is
  // stored below.
  if (t.GraphHandle > 0) DeleteHandle(t.GraphHandle, 0, 0);  // the base's own graph it replaces
  t.GraphHandle = r.graph;
  t.BumpImageFlag = bumpFlag;
  t.ReverseFlag = t.ReverseFlag != 0;
  t.ZeroAlphaBmpAsXrgb = t.ZeroAlphaBmpAsXrgb != 0;
  t.Width = t.Height = 0;
  GetGraphDimensions(t.GraphHandle, &t.Width, &t.Height);
  return 0;
}

// Meshes refer to their material by pointer, so this compares addresses within one model. Other
// models of the same base are not marked.
void MarkModelMaterialMeshes(ModelHandleData* model, const ModelMaterial* material) {
  for (int32_t i = 0; i < model->BaseData->MeshCount; i++)
    if (model->Meshes[i].Material == material) MV1_MarkMeshDrawChange(&model->Meshes[i]);
}

// Mesh i of a base corresponds to mesh i of each of its models. The material is matched once on
// the base's mesh, then that index is marked in every model on the base's list; a base without
// models marks nothing.
void MarkBaseMaterialMeshes(ModelBaseHandleData* base, const ModelBaseMaterial* material) {
  for (int32_t i = 0; i < base->MeshCount; i++) {
    if (base->Meshes[i].Material != material) continue;
    for (ModelHandleData* m = base->LastModel; m != nullptr; m = m->PrevModel) MV1_MarkMeshDrawChange(&m->Meshes[i]);
  }
}

}  // namespace

// ---------------------------------------------------------------- texture getters

#define KV_TEXTURE_INT_GETTER(Name, Field)                                    \
  int MV1_GetTexture##Name(int model, int index) {                            \
    const ModelTexture* t = ModelTextureAt(model, index);                     \
    return t != nullptr ? t->Field : -1;                                      \
  }                                                                           \
  int MV1_GetTexture##Name##Base(int base, int index) {                       \
    const ModelBaseTexture* t = BaseTextureAt(base, index);                   \
    return t != nullptr ? t->Field : -1;                                      \
  }
// These getters report the record's own field, not the value in effect, so a model gives its own
// setting even while it shows the base's graph. A bad handle or index gives -1.
KV_TEXTURE_INT_GETTER(AddressModeU, AddressModeU)
KV_TEXTURE_INT_GETTER(AddressModeV, AddressModeV)
KV_TEXTURE_INT_GETTER(BumpImageFlag, BumpImageFlag)
KV_TEXTURE_INT_GETTER(SampleFilterMode, FilterMode)
#undef KV_TEXTURE_INT_GETTER

#define KV_TEXTURE_EFFECT_GETTER(Name, Field)                                 \
  int MV1_GetTexture##Name(int model, int index) {                            \
    const ModelTexture* t = ModelTextureAt(model, index);                     \
    return t != nullptr ? InEffect(*t).Field : -1;                            \
  }                                                                           \
  int MV1_GetTexture##Name##Base(int base, int index) {                       \
    const ModelBaseTexture* t = BaseTextureAt(base, index);                   \
    return t != nullptr ? InEffect(*t).Field : -1;                            \
  }
KV_TEXTURE_EFFECT_GETTER(GraphHandle, graph)
KV_TEXTURE_EFFECT_GETTER(Width, width)
KV_TEXTURE_EFFECT_GETTER(Height, height)
KV_TEXTURE_EFFECT_GETTER(SemiTransparencyState, semiTransparent)
#undef KV_TEXTURE_EFFECT_GETTER

float MV1_GetTextureBumpImageNextPixelLength(int model, int index) {
  const ModelTexture* t = ModelTextureAt(model, index);
  // The failure value is -1.0f, the float form of the -1 that the integer getters return.
  return t != nullptr ? t->BumpImageNextPixelLength : -1.0f;
}
float MV1_GetTextureBumpImageNextPixelLengthBase(int base, int index) {
  const ModelBaseTexture* t = BaseTextureAt(base, index);
  return t != nullptr ? t->BumpImageNextPixelLength : -1.0f;
}

const char* MV1_GetTextureColorFilePath(int model, int index) {
  const ModelTexture* t = ModelTextureAt(model, index);
  // Returns the stored pointer, not a copy. Once the model has its own image, its next successful
  // reload frees this text, so a caller that needs it longer must copy it. Null can mean a bad
  // index or a texture without a path.
  return t != nullptr ? t->ColorFilePathA : nullptr;
}
const WCHAR* MV1_GetTextureColorFilePathW(int model, int index) {
  const ModelTexture* t = ModelTextureAt(model, index);
  return t != nullptr ? t->ColorFilePathW : nullptr;
}
const WCHAR* MV1_GetTextureColorFilePathBaseW(int base, int index) {
  const ModelBaseTexture* t = BaseTextureAt(base, index);
  // The base's current path. After a base reload it can differ from what a model reports, because
  // models keep pointing at the text they had.
  return t != nullptr ? t->ColorFilePathW : nullptr;
}
const char* MV1_GetTextureAlphaFilePath(int model, int index) {
  const ModelTexture* t = ModelTextureAt(model, index);
  return t != nullptr ? t->AlphaFilePathA : nullptr;
}
const WCHAR* MV1_GetTextureAlphaFilePathW(int model, int index) {
  const ModelTexture* t = ModelTextureAt(model, index);
  return t != nullptr ? t->AlphaFilePathW : nullptr;
}
const WCHAR* MV1_GetTextureAlphaFilePathBaseW(int base, int index) {
  const ModelBaseTexture* t = BaseTextureAt(base, index);
  return t != nullptr ? t->AlphaFilePathW : nullptr;
}

const char* MV1_GetTextureNameBase(int base, int index) {
  const ModelBaseTexture* t = BaseTextureAt(base, index);
  // Names are kept in the base alone. The model forms below look up the model's base and ask here
  // with the same index, which works because both texture arrays are numbered alike.
  return t != nullptr ? t->NameA : nullptr;
}
const WCHAR* MV1_GetTextureNameBaseW(int base, int index) {
  const ModelBaseTexture* t = BaseTextureAt(base, index);
  return t != nullptr ? t->NameW : nullptr;
}
const char* MV1_GetTextureName(int model, int index) { return MV1_GetTextureNameBase(MV1_GetBaseHandle(model), index); }
const WCHAR* MV1_GetTextureNameW(int model, int index) {
  return MV1_GetTextureNameBaseW(MV1_GetBaseHandle(model), index);
}

int MV1_GetTextureCountBase(int base) {
  const ModelBaseHandleData* b = MV1_LookupModelBase(base);
  // Zero is a valid answer for a base without textures; -1 stands for a handle that was not found.
  return b != nullptr ? b->TextureCount : -1;
}
int MV1_GetTextureCount(int model) { return MV1_GetTextureCountBase(MV1_GetBaseHandle(model)); }

// ---------------------------------------------------------------- texture setters

int MV1_SetTextureAddressMode(int model, int index, int modeU, int modeV) {
  ModelTexture* t = ModelTextureAt(model, index);
  if (t == nullptr) return -1;
  // Both modes must match for the call to be skipped; a change in either one flushes and stores
  // both. The flush has to come first, while the old modes are still in the record.
  if (t->AddressModeU == modeU && t->AddressModeV == modeV) return 0;
  MV1_FlushForDrawStateChange();
  t->AddressModeU = modeU, t->AddressModeV = modeV;
  return 0;
}
int MV1_SetTextureAddressModeBase(int base, int index, int modeU, int modeV) {
  ModelBaseTexture* t = BaseTextureAt(base, index);
  if (t == nullptr) return -1;
  if (t->AddressModeU == modeU && t->AddressModeV == modeV) return 0;
  MV1_FlushForDrawStateChange();
  t->AddressModeU = modeU, t->AddressModeV = modeV;
  return 0;
}

// The model form lives with the model-wide filter setting (KvModelPlacement).
int MV1_SetTextureSampleFilterModeBase(int base, int index, int mode) {
  ModelBaseTexture* t = BaseTextureAt(base, index);
  if (t == nullptr) return -1;
  // Unchanged values return before the flush, so setting the same mode repeatedly costs no more
  // than the lookup.
  if (t->FilterMode == mode) return 0;
  MV1_FlushForDrawStateChange();
  t->FilterMode = mode;
  return 0;
}

int MV1_SetTextureColorFilePathW(int model, int index, const WCHAR* path) {
  ModelHandleData* m = nullptr;
  ModelTexture* t = ModelTextureAt(model, index, &m);
  if (t == nullptr) return -1;
  // The color path counts as given even when it is null; the alpha path is left to the stored one.
  // The bump settings are passed back in unchanged, since a reload writes them again.
  return ReloadModelTexture(m, *t, path, true, nullptr, false, t->BumpImageFlag, t->BumpImageNextPixelLength);
}
int MV1_SetTextureColorFilePathWithLength(int model, int index, const char* path, int length) {
  // A length of 4 is passed as 4 and one of -5 becomes 0, so a negative length never turns into
  // the -1 that the plain form below passes. A null path is the one case that sends -1 from here.
  return MV1_WithWide(path, path != nullptr ? (length < 0 ? 0 : length) : -1,
                      [&](const WCHAR* wide) { return MV1_SetTextureColorFilePathW(model, index, wide); });
}
int MV1_SetTextureColorFilePath(int model, int index, const char* path) {
  return MV1_WithWide(path, -1, [&](const WCHAR* wide) { return MV1_SetTextureColorFilePathW(model, index, wide); });
}
int MV1_SetTextureColorFilePathBaseW(int base, int index, const WCHAR* path) {
  ModelBaseHandleData* b = nullptr;
  ModelBaseTexture* t = BaseTextureAt(base, index, &b);
  if (t == nullptr) return -1;
  // Changes the base's own image, so every model that shows the base's texture follows. Models
  // with their own image or graph keep theirs.
  return ReloadBaseTexture(b, *t, path, true, nullptr, false, t->BumpImageFlag, t->BumpImageNextPixelLength);
}

int MV1_SetTextureAlphaFilePathW(int model, int index, const WCHAR* path) {
  ModelHandleData* m = nullptr;
  ModelTexture* t = ModelTextureAt(model, index, &m);
  if (t == nullptr) return -1;
  // The mirror of the color setter: here the color path is the stored one and the alpha path is
  // given, null included.
  return ReloadModelTexture(m, *t, nullptr, false, path, true, t->BumpImageFlag, t->BumpImageNextPixelLength);
}
int MV1_SetTextureAlphaFilePathWithLength(int model, int index, const char* path, int length) {
  return MV1_WithWide(path, path != nullptr ? (length < 0 ? 0 : length) : -1,
                      [&](const WCHAR* wide) { return MV1_SetTextureAlphaFilePathW(model, index, wide); });
}
int MV1_SetTextureAlphaFilePath(int model, int index, const char* path) {
  return MV1_WithWide(path, -1, [&](const WCHAR* wide) { return MV1_SetTextureAlphaFilePathW(model, index, wide); });
}
int MV1_SetTextureAlphaFilePathBaseW(int base, int index, const WCHAR* path) {
  ModelBaseHandleData* b = nullptr;
  ModelBaseTexture* t = BaseTextureAt(base, index, &b);
  if (t == nullptr) return -1;
  return ReloadBaseTexture(b, *t, nullptr, false, path, true, t->BumpImageFlag, t->BumpImageNextPixelLength);
}

int MV1_SetTextureBumpImageFlag(int model, int index, int flag) {
  ModelHandleData* m = nullptr;
  ModelTexture* t = ModelTextureAt(model, index, &m);
  if (t == nullptr) return -1;
  // The flag takes part in reading the image, so a change means a reload from the stored paths.
  // There is no test for an unchanged flag: each call reads the files again.
  return ReloadModelTexture(m, *t, nullptr, false, nullptr, false, flag, t->BumpImageNextPixelLength);
}
int MV1_SetTextureBumpImageFlagBase(int base, int index, int flag) {
  ModelBaseHandleData* b = nullptr;
  ModelBaseTexture* t = BaseTextureAt(base, index, &b);
  if (t == nullptr) return -1;
  return ReloadBaseTexture(b, *t, nullptr, false, nullptr, false, flag, t->BumpImageNextPixelLength);
}

int MV1_SetTextureBumpImageNextPixelLength(int model, int index, float length) {
  ModelHandleData* m = nullptr;
  ModelTexture* t = ModelTextureAt(model, index, &m);
  if (t == nullptr) return -1;
  // An equal length returns here and saves reading the files again; any other value goes through a
  // full reload from the stored paths.
  if (t->BumpImageNextPixelLength == length) return 0;
  MV1_FlushForDrawStateChange();
  t->BumpImageNextPixelLength = length;
  return ReloadModelTexture(m, *t, nullptr, false, nullptr, false, t->BumpImageFlag, length);
}
int MV1_SetTextureBumpImageNextPixelLengthBase(int base, int index, float length) {
  ModelBaseHandleData* b = nullptr;
  ModelBaseTexture* t = BaseTextureAt(base, index, &b);
  if (t == nullptr) return -1;
  if (t->BumpImageNextPixelLength == length) return 0;
  MV1_FlushForDrawStateChange();
  t->BumpImageNextPixelLength = length;
  return ReloadBaseTexture(b, *t, nullptr, false, nullptr, false, t->BumpImageFlag, length);
}

int MV1_SetTextureGraphHandle(int model, int index, int graph, int semiTransparent) {
  ModelTexture* t = ModelTextureAt(model, index);
  if (t == nullptr) return -1;
  // -1 takes the application's graph away again. The texture then falls back to its own reloaded
  // image if it has one, else to the base's; UseOwnImage is left alone.
  if (graph == -1) {
    if (t->UserGraphSet || t->UseOwnImage) {
      MV1_FlushForDrawStateChange();
      // The graph is only forgotten, not deleted: it belongs to the application. The stored size
      // and transparency may stay, as InEffect does not read them while UserGraphSet is 0.
      t->UserGraphSet = 0;
      t->UserGraphHandle = 0;
    }
    return 0;
  }
  // Starts from the stored size, so a dimension the call does not write counts as unchanged in the
  // comparison below.
  int width = t->UserGraphWidth, height = t->UserGraphHeight;
  GetGraphDimensions(graph, &width, &height);
  // The size is compared as well as the handle, because one handle can come back with another
  // size: if graph 7 was stored as 64 by 64 and now measures 128 by 64, the record is updated.
  if (t->UserGraphSet == 1 && t->UserGraphHandle == graph && t->UserGraphSemiTransparent == semiTransparent &&
      t->UserGraphWidth == width && t->UserGraphHeight == height)
    return 0;
  MV1_FlushForDrawStateChange();
  t->UserGraphSet = 1;
  t->UserGraphHandle = graph;
  t->UserGraphSemiTransparent = semiTransparent;
  t->UserGraphWidth = width;
  t->UserGraphHeight = height;
  return 0;
}
int MV1_SetTextureGraphHandleBase(int base, int index, int graph, int semiTransparent) {
  ModelBaseTexture* t = BaseTextureAt(base, index);
  if (t == nullptr) return -1;
  if (graph == -1) {
    t->UserGraphSet = 0;
    t->UserGraphHandle = 0;
    return 0;
  }
  // Seen by the base getters and by each model that has neither a graph nor an image of its own.
  // The graph stays the application's; reloads and this setter do not delete it.
  t->UserGraphSet = 1;
  t->UserGraphHandle = graph;
  t->UserGraphSemiTransparent = semiTransparent;
  GetGraphDimensions(graph, &t->UserGraphWidth, &t->UserGraphHeight);
  return 0;
}
int MV1_SetModelTextureGraph(int model, int index, int graph, int semiTransparent) {
  return MV1_SetTextureGraphHandle(model, index, graph, semiTransparent);
}

// ---------------------------------------------------------------- material slots

namespace {

int LayerTexture(int count, const ModelMaterialLayer* layers, int layer) {
  // Entries at or past the count are not read, even if they hold an old value. With a count of 1,
  // layer 0 gives its texture and layer 1 gives -1.
  return count > layer ? layers[layer].Texture : -1;
}

}  // namespace

// ModelExpr and BaseExpr are written in terms of m, the material pointer declared inside the
// generated functions, so that name must not change. A result of -1 can mean either an empty slot
// or a bad handle or index.
#define KV_MATERIAL_SLOT_GETTER(Name, ModelExpr, BaseExpr)           \
  int MV1_GetMaterial##Name(int model, int index) {                  \
    const ModelMaterial* m = ModelMaterialAt(model, index);          \
    return m != nullptr ? (ModelExpr) : -1;                          \
  }                                                                  \
  int MV1_GetMaterial##Name##Base(int base, int index) {             \
    const ModelBaseMaterial* m = BaseMaterialAt(base, index);        \
    return m != nullptr ? (BaseExpr) : -1;                           \
  }
KV_MATERIAL_SLOT_GETTER(DiffuseGradationTexture, m->DiffuseGradationTexture, m->DiffuseGradationTexture)
KV_MATERIAL_SLOT_GETTER(SpecularGradationTexture, m->SpecularGradationTexture, m->SpecularGradationTexture)
KV_MATERIAL_SLOT_GETTER(SphereMapTexture, m->SphereMapTexture, m->SphereMapTexture)
KV_MATERIAL_SLOT_GETTER(DiffuseMapTexture, LayerTexture(m->DiffuseLayerCount, m->DiffuseLayers, 0),
                        LayerTexture(m->DiffuseLayerCount, m->DiffuseLayers, 0))
KV_MATERIAL_SLOT_GETTER(SubDiffuseMapTexture, LayerTexture(m->DiffuseLayerCount, m->DiffuseLayers, 1),
                        LayerTexture(m->DiffuseLayerCount, m->DiffuseLayers, 1))
KV_MATERIAL_SLOT_GETTER(SpecularMapTexture, LayerTexture(m->SpecularLayerCount, m->SpecularLayers, 0),
                        LayerTexture(m->SpecularLayerCount, m->SpecularLayers, 0))
#undef KV_MATERIAL_SLOT_GETTER

int MV1_GetMaterialNormalMapTextureBase(int base, int index) {
  // The normal map is read from the base's material, and the model getter below forwards to this
  // one, so all models of a base report the same normal map.
  const ModelBaseMaterial* m = BaseMaterialAt(base, index);
  return m != nullptr ? LayerTexture(m->NormalLayerCount, m->NormalLayers, 0) : -1;
}
int MV1_GetMaterialNormalMapTexture(int model, int index) {
  return MV1_GetMaterialNormalMapTextureBase(MV1_GetBaseHandle(model), index);
}

// The single slots: -1 to count - 1, unchanged values do nothing.
#define KV_MATERIAL_SINGLE_SETTER(Name, Field)                                                   \
  int MV1_SetMaterial##Name(int model, int index, int texture) {                                 \
    ModelHandleData* md = nullptr;                                                               \
    ModelMaterial* m = ModelMaterialAt(model, index, &md);                                       \
    if (m == nullptr || texture < -1 || texture >= md->BaseData->TextureCount) return -1;        \
    if (m->Field == texture) return 0;                                                           \
    MV1_FlushForDrawStateChange();                                                               \
    m->Field = texture;                                                                          \
    MarkModelMaterialMeshes(md, m);                                                              \
    return 0;                                                                                    \
  }                                                                                              \
  int MV1_SetMaterial##Name##Base(int base, int index, int texture) {                            \
    ModelBaseHandleData* bd = nullptr;                                                           \
    ModelBaseMaterial* m = BaseMaterialAt(base, index, &bd);                                     \
    if (m == nullptr || texture < -1 || texture >= bd->TextureCount) return -1;                  \
    if (m->Field == texture) return 0;                                                           \
    MV1_FlushForDrawStateChange();                                                               \
    m->Field = texture;                                                                          \
    MarkBaseMaterialMeshes(bd, m);                                                               \
    return 0;                                                                                    \
  }
// With 4 textures the accepted values are -1 to 3, where -1 empties the slot. The model form marks
// the meshes of that model; the base form marks the matching meshes in all models of the base.
KV_MATERIAL_SINGLE_SETTER(DiffuseGradationTexture, DiffuseGradationTexture)
KV_MATERIAL_SINGLE_SETTER(SpecularGradationTexture, SpecularGradationTexture)
KV_MATERIAL_SINGLE_SETTER(SphereMapTexture, SphereMapTexture)
#undef KV_MATERIAL_SINGLE_SETTER

// The diffuse layers: 0 to count - 1; the model form skips an unchanged value.
#define KV_MATERIAL_DIFFUSE_SETTER(Name, Layer)                                                  \
  int MV1_SetMaterial##Name(int model, int index, int texture) {                                 \
    ModelHandleData* md = nullptr;                                                               \
    ModelMaterial* m = ModelMaterialAt(model, index, &md);                                       \
    if (m == nullptr || texture < 0 || texture >= md->BaseData->TextureCount) return -1;         \
    if (m->DiffuseLayerCount > (Layer) && m->DiffuseLayers[Layer].Texture == texture) return 0;  \
    MV1_FlushForDrawStateChange();                                                               \
    if (m->DiffuseLayerCount < (Layer) + 1) m->DiffuseLayerCount = (Layer) + 1;                  \
    m->DiffuseLayers[Layer].Texture = texture;                                                   \
    MarkModelMaterialMeshes(md, m);                                                              \
    return 0;                                                                                    \
  }                                                                                              \
  int MV1_SetMaterial##Name##Base(int base, int index, int texture) {                            \
    ModelBaseHandleData* bd = nullptr;                                                           \
    ModelBaseMaterial* m = BaseMaterialAt(base, index, &bd);                                     \
    if (m == nullptr || texture < 0 || texture >= bd->TextureCount) return -1;                   \
    MV1_FlushForDrawStateChange();                                                               \
    if (m->DiffuseLayerCount < (Layer) + 1) m->DiffuseLayerCount = (Layer) + 1;                  \
    m->DiffuseLayers[Layer].Texture = texture;                                                   \
    MarkBaseMaterialMeshes(bd, m);                                                               \
    return 0;                                                                                    \
  }
KV_MATERIAL_DIFFUSE_SETTER(DiffuseMapTexture, 0)
KV_MATERIAL_DIFFUSE_SETTER(SubDiffuseMapTexture, 1)
#undef KV_MATERIAL_DIFFUSE_SETTER

// A first layer that a negative index clears.
static void SetClearableLayer(int32_t& count, ModelMaterialLayer* layers, int texture) {
  // The count is raised only from 0 to 1, so a material with more layers keeps them: a count of 2
  // stays 2 and just the first layer's texture changes.
  if (texture >= 0) {
    if (count == 0) count = 1;
    layers[0].Texture = texture;
  } else {
    // Clearing sets the count to 0 and so drops all layers of this kind, not just the first. The
    // texture numbers remain in the array, but LayerTexture no longer reads them.
    count = 0;
  }
}

int MV1_SetMaterialSpecularMapTexture(int model, int index, int texture) {
  ModelHandleData* md = nullptr;
  ModelMaterial* m = ModelMaterialAt(model, index, &md);
  // Only the upper end is checked, because any negative value is a request to clear: -3 does the
  // same as -1.
  if (m == nullptr || texture >= md->BaseData->TextureCount) return -1;
  // The two ways a call can change nothing: the same texture is already in the first layer, or a
  // clear is asked for when there is no layer. Both return before the flush.
  if (texture >= 0 && m->SpecularLayerCount >= 1 && m->SpecularLayers[0].Texture == texture) return 0;
  if (texture < 0 && m->SpecularLayerCount == 0) return 0;
  MV1_FlushForDrawStateChange();
  SetClearableLayer(m->SpecularLayerCount, m->SpecularLayers, texture);
  return 0;
}
int MV1_SetMaterialSpecularMapTextureBase(int base, int index, int texture) {
  ModelBaseHandleData* bd = nullptr;
  ModelBaseMaterial* m = BaseMaterialAt(base, index, &bd);
  // The same range as the model form, negative values included, but applied to the base's
  // material. It has no test for an unchanged value, so each valid call flushes and writes.
  if (m == nullptr || texture >= bd->TextureCount) return -1;
  MV1_FlushForDrawStateChange();
  SetClearableLayer(m->SpecularLayerCount, m->SpecularLayers, texture);
  return 0;
}

int MV1_SetMaterialNormalMapTextureBase(int base, int index, int texture) {
  ModelBaseHandleData* bd = nullptr;
  ModelBaseMaterial* m = BaseMaterialAt(base, index, &bd);
  if (m == nullptr || texture >= bd->TextureCount) return -1;
  MV1_FlushForDrawStateChange();
  SetClearableLayer(m->NormalLayerCount, m->NormalLayers, texture);
  // The old vertex buffers are released before new ones are made, and both steps follow the slot
  // change, so the buffers are created with the new layer count in place. This happens on each
  // valid call, even for the same texture, which makes the setter a costly one to call often.
  MV1_Backend_ReleaseBaseVertexBuffers(base);
  MV1_Backend_CreateBaseVertexBuffers(base, 1, 0);
  return 0;
}
int MV1_SetMaterialNormalMapTexture(int model, int index, int texture) {
  // There is no normal map slot per model: setting it through one model changes the base, and with
  // it every other model made from that base.
  return MV1_SetMaterialNormalMapTextureBase(MV1_GetBaseHandle(model), index, texture);
}
