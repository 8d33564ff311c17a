// Korvan: the Live2D framework's moc and model. D_CubismMoc holds one revived
// block of moc data and makes model instances; D_CubismModel wraps one Core
// model and is how the framework reads and writes parameters (with virtual
// ones for ids the model lacks), parts, drawables, the canvas, colour and
// culling overrides and a snapshot of the parameter values.
// Leans on the Core entry tables, the id registry and the containers; takes
// no lock (interning ids guards itself).
#pragma once

#include <cstdint>

#include "KvUseCLibLive2DCubism4.h"
#include "KvUseCLibLive2DCubism4Core.h"
#include "KvUseCLibLive2DCubism4Id.h"
#include "KvUseCLibLive2DCubism4Math.h"

class D_CubismModel;

// The id of the name in the layer's registry; null while the layer has no
// registry, for a null text, or when the registry is full.
const D_CubismId* InternFrameworkId(const char* text);

// The renderer's base: the draw matrix, base colour and flags of a model's
// renderer, and its colour record (the model's colour queries hand it out).
// The drawing itself is the derived renderer's (KvUseCLibLive2DCubism4Renderer.h).
class D_CubismRenderer {
 public:
  struct CubismTextureColor {
    CubismTextureColor() = default;
    CubismTextureColor(float r, float g, float b, float a) : R(r), G(g), B(b), A(a) {}
    virtual ~CubismTextureColor() {}
    float R = 1.0f;
    float G = 1.0f;
    float B = 1.0f;
    float A = 1.0f;
  };

  D_CubismRenderer() = default;
  D_CubismRenderer(const D_CubismRenderer&) = delete;
  D_CubismRenderer& operator=(const D_CubismRenderer&) = delete;
  virtual void Setup(D_CubismModel* model, int async) {
    (void)async;
    model_ = model;
  }
  virtual ~D_CubismRenderer() {}
  virtual void RenderModel() = 0;
  virtual void RenderDrawable() = 0;
  virtual void SaveDrawState() = 0;
  virtual void RestoreDrawState() = 0;

  // Save, draw and restore; nothing without a model.
  void PaintModel() {
    if (model_ == nullptr) return;
    SaveDrawState();
    RenderModel();
    RestoreDrawState();
  }
  void SetDrawMatrix(const D_CubismMatrix44& matrix) { drawMatrix_.CopyElements(matrix.ElementArray()); }
  D_CubismMatrix44 GetDrawMatrix() const { return drawMatrix_; }
  // Each component clamped to 0..1.
  void SetBaseColor(float r, float g, float b, float a);
  CubismTextureColor GetBaseColor() const { return baseColor_; }
  void SetCullingEnabled(bool on) { culling_ = on; }
  bool IsCullingEnabled() const { return culling_; }
  void SetPremultiplied(bool on) { premultiplied_ = on; }
  bool IsPremultiplied() const { return premultiplied_; }
  void SetAnisotropyValue(float value) { anisotropy_ = value; }
  float GetAnisotropyValue() const { return anisotropy_; }
  void SetPrecisionMasking(bool on) { precisionMasking_ = on; }
  bool IsPrecisionMasking() const { return precisionMasking_; }
  D_CubismModel* AttachedModel() const { return model_; }

 protected:
  D_CubismMatrix44 drawMatrix_;
  CubismTextureColor baseColor_{1.0f, 1.0f, 1.0f, 1.0f};
  bool culling_ = false;
  bool premultiplied_ = false;
  float anisotropy_ = 0.0f;
  D_CubismModel* model_ = nullptr;
  bool precisionMasking_ = false;
};

class D_CubismMoc {
 public:
  explicit D_CubismMoc(csmMoc* moc) : coreMoc(moc) {}
  virtual ~D_CubismMoc();

  // A copy of the bytes in a 64-aligned block, revived by the Core; null when
  // the Core refuses it (the block is freed) or memory runs out.
  static D_CubismMoc* ReviveMoc(const void* bytes, uint32_t size);
  // Destroys and frees a moc whose models are all disposed; null is ignored.
  static void DisposeMoc(D_CubismMoc* moc);
  // A new model with its tables built, or null.
  D_CubismModel* InstantiateModel();
  void DisposeModel(D_CubismModel* model);

  csmMoc* coreMoc = nullptr;
  int modelCount = 0;
};

class D_CubismModel {
 public:
  using Color = D_CubismRenderer::CubismTextureColor;
  struct DrawableColorData {
    DrawableColorData() = default;
    DrawableColorData(bool overridden, const Color& color) : isOverridden(overridden), overrideColor(color) {}
    virtual ~DrawableColorData() {}
    bool isOverridden = false;
    Color overrideColor;
  };
  struct PartColorData {
    PartColorData() = default;
    PartColorData(bool overridden, const Color& color) : isOverridden(overridden), overrideColor(color) {}
    virtual ~PartColorData() {}
    bool isOverridden = false;
    Color overrideColor;
  };
  struct DrawableCullingData {
    DrawableCullingData() = default;
    DrawableCullingData(bool overridden, int culling) : isOverridden(overridden), isCulling(culling) {}
    virtual ~DrawableCullingData() {}
    bool isOverridden = false;
    int isCulling = 0;
  };

  explicit D_CubismModel(csmModel* model);
  virtual ~D_CubismModel();
  D_CubismModel(const D_CubismModel&) = delete;
  D_CubismModel& operator=(const D_CubismModel&) = delete;

  // Model-wide.
  void BuildTables();
  void EvaluateCore();
  csmModel* CoreModel() const { return coreModel; }
  float ModelOpacity() const { return modelOpacity; }
  void AssignModelOpacity(float opacity) { modelOpacity = opacity; }
  float CanvasPixelsWide() const;
  float CanvasPixelsHigh() const;
  float CanvasUnitsWide() const;
  float CanvasUnitsHigh() const;
  float CanvasPixelsPerUnit() const;
  void ReadCanvasLayout(float* size, float* origin, float* pixelsPerUnit) const;

  // Parameters.
  int CountParameters() const;
  const D_CubismId* IdOfParameter(int index) const;
  int ResolveParameter(const D_CubismId* id);
  int ParameterKind(int index) const;
  float ParameterMinimum(int index) const;
  float ParameterMaximum(int index) const;
  float ParameterDefault(int index) const;
  float ReadParameter(int index) const;
  float ReadParameterById(const D_CubismId* id);
  void WriteParameter(int index, float value, float weight = 1.0f, bool force = false);
  void WriteParameterById(const D_CubismId* id, float value, float weight = 1.0f, bool force = false);
  void AccumulateParameter(int index, float value, float weight = 1.0f);
  void AccumulateParameterById(const D_CubismId* id, float value, float weight = 1.0f);
  void ScaleParameter(int index, float value, float weight = 1.0f);
  void ScaleParameterById(const D_CubismId* id, float value, float weight = 1.0f);
  void ProtectParameter(int index, bool on);
  void ProtectParameterById(const D_CubismId* id, bool on);
  void SnapshotParameters();
  void RestoreParameters();

  // Parts.
  int CountParts() const;
  const D_CubismId* IdOfPart(int index) const;
  int ResolvePart(const D_CubismId* id);
  float ReadPartOpacity(int index) const;
  float ReadPartOpacityById(const D_CubismId* id);
  void WritePartOpacity(int index, float opacity);
  void WritePartOpacityById(const D_CubismId* id, float opacity);

  // Drawables.
  int CountDrawables() const;
  const D_CubismId* IdOfDrawable(int index) const;
  int FindDrawable(const D_CubismId* id) const;
  int DrawableTexture(int index) const;
  int DrawableVertexCount(int index) const;
  int DrawableIndexCount(int index) const;
  const uint16_t* DrawableIndexList(int index) const;
  const csmVector2* DrawablePositions(int index) const;
  const float* DrawableCoordinates(int index) const;
  const csmVector2* DrawableUvs(int index) const;
  float DrawableOpacity(int index) const;
  int DrawableParentPart(int index) const;
  const int* DrawableRenderOrderTable() const;
  const int* DrawableMaskCountTable() const;
  const int** DrawableMaskTable() const;
  int DrawableBlendKind(int index) const;
  bool IsMaskInverted(int index) const;
  int BackFaceCulling(int index) const;
  bool IsDrawableVisible(int index) const { return DynamicFlag(index, 0); }
  bool VisibilityChanged(int index) const { return DynamicFlag(index, 1); }
  bool OpacityChanged(int index) const { return DynamicFlag(index, 2); }
  bool DrawOrderChanged(int index) const { return DynamicFlag(index, 3); }
  bool RenderOrderChanged(int index) const { return DynamicFlag(index, 4); }
  bool PositionsChanged(int index) const { return DynamicFlag(index, 5); }
  bool BlendColorChanged(int index) const { return DynamicFlag(index, 6); }
  bool UsesMasks() const;
  Color EffectiveMultiplyColor(int index) const;
  Color EffectiveScreenColor(int index) const;

  // Colour and culling overrides.
  void OverrideMultiplyColor(int index, const Color& color);
  void OverrideMultiplyColorRgba(int index, float r, float g, float b, float a);
  void OverrideScreenColor(int index, const Color& color);
  void OverrideScreenColorRgba(int index, float r, float g, float b, float a);
  void OverrideCulling(int index, int culling);
  void MarkDrawableMultiplyOverridden(int index, bool on) { drawableMultiplyColors[index].isOverridden = on; }
  void MarkDrawableScreenOverridden(int index, bool on) { drawableScreenColors[index].isOverridden = on; }
  void MarkDrawableCullingOverridden(int index, bool on) { drawableCullings[index].isOverridden = on; }
  bool IsDrawableMultiplyOverridden(int index) const { return drawableMultiplyColors[index].isOverridden; }
  bool IsDrawableScreenOverridden(int index) const { return drawableScreenColors[index].isOverridden; }
  bool IsDrawableCullingOverridden(int index) const { return drawableCullings[index].isOverridden; }
  void MarkModelMultiplyOverridden(bool on) { multiplyOverridden = on; }
  void MarkModelScreenOverridden(bool on) { screenOverridden = on; }
  void MarkModelCullingOverridden(bool on) { cullingOverridden = on; }
  bool IsModelMultiplyOverridden() const { return multiplyOverridden; }
  bool IsModelScreenOverridden() const { return screenOverridden; }
  bool IsModelCullingOverridden() const { return cullingOverridden; }
  void OverridePartMultiplyColor(int part, const Color& color);
  void OverridePartMultiplyColorRgba(int part, float r, float g, float b, float a);
  void OverridePartScreenColor(int part, const Color& color);
  void OverridePartScreenColorRgba(int part, float r, float g, float b, float a);
  void MarkPartMultiplyOverridden(int part, bool on);
  void MarkPartScreenOverridden(int part, bool on);
  bool IsPartMultiplyOverridden(int part) const { return partMultiplyColors[part].isOverridden; }
  bool IsPartScreenOverridden(int part) const { return partScreenColors[part].isOverridden; }
  Color StoredPartMultiplyColor(int part) const { return partMultiplyColors[part].overrideColor; }
  Color StoredPartScreenColor(int part) const { return partScreenColors[part].overrideColor; }

  D_csmMap<int, float> virtualPartOpacities;
  D_csmMap<const D_CubismId*, int> virtualPartIds;
  D_csmMap<int, float> virtualParameterValues;
  D_csmMap<const D_CubismId*, int> virtualParameterIds;
  D_csmVector<int> protectedParameters;
  D_csmVector<float> savedParameters;
  csmModel* coreModel = nullptr;
  float* parameterValues = nullptr;
  const float* parameterMaximums = nullptr;
  const float* parameterMinimums = nullptr;
  float* partOpacities = nullptr;
  float modelOpacity = 1.0f;
  D_csmVector<const D_CubismId*> parameterIds;
  D_csmVector<const D_CubismId*> partIds;
  D_csmVector<const D_CubismId*> drawableIds;
  D_csmVector<DrawableColorData> drawableScreenColors;
  D_csmVector<DrawableColorData> drawableMultiplyColors;
  D_csmVector<DrawableCullingData> drawableCullings;
  D_csmVector<PartColorData> partScreenColors;
  D_csmVector<PartColorData> partMultiplyColors;
  D_csmVector<D_csmVector<uint32_t>> partChildDrawables;
  bool multiplyOverridden = false;
  bool screenOverridden = false;
  bool cullingOverridden = false;

 private:
  bool DynamicFlag(int index, int bit) const;
  uint8_t ConstantFlags(int index) const;
  struct CanvasInfo {
    csmVector2 size, origin;
    float pixelsPerUnit;
  };
  // The Core's canvas values; zeros while there is no Core model.
  CanvasInfo ReadCanvas() const;
  void PassPartColor(D_csmVector<PartColorData>& parts, D_csmVector<DrawableColorData>& drawables, int part,
                     const Color& color);
  void MarkPart(D_csmVector<PartColorData>& parts, D_csmVector<DrawableColorData>& drawables, int part, bool on);
};
