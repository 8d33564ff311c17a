// Korvan: the Live2D user model base and the app model.
#include "KvUseCLibLive2DCubism4AppModel.h"

#include <cstdio>
#include <cstring>

#include "KvChar.h"
#include "KvFile.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"

// ---------------------------------------------------------------------------
// Reading a file whole

namespace {

// The format must hold exactly one %s, which receives the path in the library's narrow encoding.
// The buffer starts as an empty text, so the log call has a terminated string even when the
// conversion writes nothing.
void LogPathFailure(const char* format, const char16_t* path) {
  char narrow[2048];
  narrow[0] = 0;
  Text_Convert(path, -1, GetWideEncoding(), narrow, sizeof narrow, GetNarrowEncoding());
  LogPrintfShiftJis(format, narrow);
}

// Takes the pointer by reference so that it is null afterwards: a second call on the same member
// does nothing, and BuildFromSettings can use it before assigning a replacement.
template <typename T>
void DestroyOwned(T*& object) {
  DeleteFrameworkObject(object);
  object = nullptr;
}

}  // namespace

// Returns the file's bytes in a tracked block that the caller must release with TrackedFree. On
// failure the answer is null and *size is left as it was; a null path fails without a log line.
void* ReadWholeFile(const char16_t* path, uint64_t* size) {
  if (path == nullptr) return nullptr;
  const uint64_t stream = PathStream_Open(path, 0, 1, 0);
  if (stream == 0) {
    LogPathFailure("Live2D Error : file open failed : %s", path);
    return nullptr;
  }
  // The length is the position after seeking to the end, so the stream must be taken back to the
  // start before reading.
  PathStream_Seek(stream, 0, 2);
  const int64_t length = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, 0);
  // The extra byte lets an empty file still have a block, so null means failure alone. That byte
  // is not written here, so callers must go by the size and not expect a terminator. A negative
  // length takes the same exit as a failed allocation.
  void* block = length >= 0 ? TrackedAlloc(static_cast<uint64_t>(length) + 1, "KvUseCLibLive2DCubism4AppModel.cpp",
                                           __LINE__)
                            : nullptr;
  if (block == nullptr) {
    LogPathFailure("Live2D Error : alloc memory failed : %s", path);
    PathStream_Close(stream);
    return nullptr;
  }
  // A file that gives fewer bytes than its size is a failed read.
  const uint64_t read = length > 0 ? PathStream_Read(block, static_cast<uint64_t>(length), 1, stream) : 1;
  PathStream_Close(stream);
  if (read != 1) {
    LogPathFailure("Live2D Error : file open failed : %s", path);
    TrackedFree(block);
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(length);
  return block;
}

// ---------------------------------------------------------------------------
// User model base

D_CubismUserModel::D_CubismUserModel() {
  // Each of these objects may be null when memory runs out, which is why their users test them
  // before each call. The handler gets this object as its data pointer, and ForwardMotionEvent
  // casts it back to the same type.
  motionQueue = NewFrameworkObject<D_CubismMotionManager>();
  if (motionQueue != nullptr) motionQueue->SetEventHandler(ForwardMotionEvent, this);
  expressionQueue = NewFrameworkObject<D_CubismMotionManager>();
  dragTarget = NewFrameworkObject<D_CubismTargetPoint>();
}

// The model was made by the moc and is given back through it, so it has to go before the moc
// itself. The remaining parts are owned singly, and null ones are ignored by DestroyOwned.
D_CubismUserModel::~D_CubismUserModel() {
  DestroyOwned(motionQueue);
  DestroyOwned(expressionQueue);
  if (moc != nullptr) {
    if (model != nullptr) moc->DisposeModel(model);
    model = nullptr;
    D_CubismMoc::DisposeMoc(moc);
    moc = nullptr;
  }
  DestroyOwned(modelMatrix);
  DestroyOwned(pose);
  DestroyOwned(eyeBlink);
  DestroyOwned(breath);
  DestroyOwned(dragTarget);
  DestroyOwned(physics);
  DestroyOwned(userData);
  D_CubismRenderer_Korvan::DisposeRenderer(renderer);
  renderer = nullptr;
}

// Stores only the goal; dragX and dragY follow when AdvanceFrame moves the target on.
void D_CubismUserModel::SetDragTarget(float x, float y) {
  if (dragTarget != nullptr) dragTarget->SetTarget(x, y);
}

// Works in stages and stops at the first that fails, reporting nothing itself: the caller learns
// the outcome by testing model and modelMatrix. BuildFromSettings frees the bytes right after this
// call, so nothing made here may go on pointing into them.
void D_CubismUserModel::CreateFromMocData(const uint8_t* bytes, uint32_t size) {
  moc = D_CubismMoc::ReviveMoc(bytes, size);
  if (moc == nullptr) return;
  model = moc->InstantiateModel();
  if (model == nullptr) return;
  model->SnapshotParameters();
  modelMatrix = NewFrameworkObject<D_CubismModelMatrix>(model->CanvasUnitsWide(), model->CanvasUnitsHigh());
}

// The callers cast the result down to D_CubismMotion, so whatever is returned here must be of that
// type or null. The name is not used, and PlayMotion passes null for it.
D_ACubismMotion* D_CubismUserModel::ParseMotionData(const uint8_t* bytes, int size, const char16_t* name) {
  (void)name;
  return D_CubismMotion::ReadMotion3(bytes, size);
}

D_ACubismMotion* D_CubismUserModel::ParseExpressionData(const uint8_t* bytes, int size, const char16_t* name) {
  (void)name;
  return D_CubismExpressionMotion::ReadExp3(bytes, size);
}

// The returned pointer is the one kept in the member; this object owns it and destroys it, so
// callers must not delete it.
D_CubismPose* D_CubismUserModel::AttachPoseData(const uint8_t* bytes, int size) {
  pose = D_CubismPose::FromPoseJson(bytes, size);
  return pose;
}

D_CubismPhysics* D_CubismUserModel::AttachPhysicsData(const uint8_t* bytes, int size) {
  physics = D_CubismPhysics::FromPhysicsJson(bytes, size);
  return physics;
}

D_CubismModelUserData* D_CubismUserModel::AttachUserData(const uint8_t* bytes, int size) {
  userData = D_CubismModelUserData::FromUserDataJson(bytes, size);
  return userData;
}

// Tests the point against the bounding box of the drawable's vertices, not against its triangles.
// With vertices (0,0), (2,1) and (1,3) the box is 0..2 by 0..3, so the point (1.9,2.9) is a hit
// although it lies outside the triangle.
bool D_CubismUserModel::HitDrawable(const D_CubismId* drawableId, float x, float y) {
  if (model == nullptr || modelMatrix == nullptr) return false;
  const int index = model->FindDrawable(drawableId);
  if (index < 0) return false;
  const int count = model->DrawableVertexCount(index);
  const csmVector2* positions = model->DrawablePositions(index);
  if (count <= 0 || positions == nullptr) return false;  // no vertices, no box
  // Starting from the first vertex instead of zero keeps the origin out of a box that does not
  // contain it.
  float left = positions[0].X, right = left, top = positions[0].Y, bottom = top;
  for (int v = 1; v < count; ++v) {
    if (positions[v].X < left) left = positions[v].X;
    if (positions[v].X > right) right = positions[v].X;
    if (positions[v].Y < top) top = positions[v].Y;
    if (positions[v].Y > bottom) bottom = positions[v].Y;
  }
  // The vertices are in the model's own coordinates, so the point is taken back through the model
  // matrix instead of mapping every vertex forward. Points on the border count as hits.
  const float tx = modelMatrix->UnmapX(x), ty = modelMatrix->UnmapY(y);
  return left <= tx && tx <= right && top <= ty && ty <= bottom;
}

// The old renderer is released before the new one is made, so a failed creation leaves null, which
// the drawing and texture code tests for. Texture bindings belong to a renderer, so
// LoadTextureGraphs has to run after this.
void D_CubismUserModel::ReplaceRenderer(int onLoadThread) {
  DropRenderer();
  renderer = D_CubismRenderer_Korvan::NewRenderer();
  if (renderer != nullptr) renderer->Setup(model, onLoadThread);
}

void D_CubismUserModel::DropRenderer() {
  D_CubismRenderer_Korvan::DisposeRenderer(renderer);
  renderer = nullptr;
}

// Plain function form of the event handler for the motion queue: data is the object registered in
// the constructor, and the call is passed on to its OnMotionEvent.
void D_CubismUserModel::ForwardMotionEvent(D_CubismMotionQueueManager* queue, const D_csmString* value, void* data) {
  (void)queue;
  if (data != nullptr && value != nullptr) static_cast<D_CubismUserModel*>(data)->OnMotionEvent(*value);
}

// ---------------------------------------------------------------------------
// App model: construction and destruction

D_LAppModel::D_LAppModel() {
  idParamAngleX = InternFrameworkId("ParamAngleX");
  idParamAngleY = InternFrameworkId("ParamAngleY");
  idParamAngleZ = InternFrameworkId("ParamAngleZ");
  idParamBodyAngleX = InternFrameworkId("ParamBodyAngleX");
  idParamEyeBallX = InternFrameworkId("ParamEyeBallX");
  idParamEyeBallY = InternFrameworkId("ParamEyeBallY");
}

// The maps never delete their values, so the motions and expressions are deleted by hand before
// the tables are emptied. Null values, left by data that could not be parsed, are ignored.
D_LAppModel::~D_LAppModel() {
  for (int i = 0; i < motionTable.count(); ++i) DeleteFrameworkObject(motionTable.EntryAt(i).value);
  for (int i = 0; i < expressionTable.count(); ++i) DeleteFrameworkObject(expressionTable.EntryAt(i).value);
  motionTable.DiscardAll();
  expressionTable.DiscardAll();
  DestroyOwned(settings);
  for (int graph : textureGraphs) DeleteHandle(graph, 0, 0);
  textureGraphs.DiscardAll();
}

// Joins folder and name with no separator between them, so homeFolder must already end with one:
// "model/" and "a.moc3" give "model/a.moc3", while "model" would give "modela.moc3".
D_csmStringW D_LAppModel::PathOf(const char* utf8Name) const {
  D_csmStringW path(homeFolder);
  D_csmStringW name(utf8Name);
  path += name;
  return path;
}

void* D_LAppModel::ReadNamed(const char* utf8Name, uint64_t* size) const {
  D_csmStringW path = PathOf(utf8Name);
  return ReadWholeFile(path.Utf16Text(), size);
}

namespace {

bool Present(const char* utf8) { return utf8 != nullptr && Text_Compare(KV_ENCODING_UTF8, utf8, "") != 0; }

// "%s_%d" of the group and index, as wide text.
D_csmStringW MotionKey(const char* group, int index) {
  // Group "Idle" with index 2 gives "Idle_2". Loading and playing both build their keys here, so a
  // change of the format reaches the two sides together. The buffer holds at most 1023 bytes of
  // key.
  char key[1024];
  std::snprintf(key, sizeof key, "%s_%d", group, index);
  return D_csmStringW(key);
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

bool D_LAppModel::LoadModelFiles(const char16_t* folder, const char16_t* fileName, int onLoadThread) {
  // Must be set before BuildFromSettings, because every file named in the settings is looked up
  // through PathOf in this folder.
  homeFolder = folder;
  D_csmStringW path(homeFolder);
  path += fileName;
  uint64_t size = 0;
  void* bytes = ReadWholeFile(path.Utf16Text(), &size);
  if (bytes == nullptr) return false;
  // The file's bytes are released straight after construction, so the settings object may not keep
  // pointers into them.
  auto* setting = NewFrameworkObject<D_CubismModelSettingJson>(static_cast<const uint8_t*>(bytes),
                                                                 static_cast<int>(size));
  TrackedFree(bytes);
  if (setting == nullptr) return false;
  // BuildFromSettings stores the settings object before its first check, so even after a failure
  // it belongs to this model and must not be deleted here.
  if (!BuildFromSettings(setting)) return false;
  // The renderer is set up with the model built above, and the textures are then bound to that
  // renderer, so these steps cannot change places.
  ReplaceRenderer(onLoadThread);
  LoadTextureGraphs(onLoadThread);
  return true;
}

// Builds the model from the settings in dependency order. An expression, physics, pose or user
// data file that is named but cannot be read fails the whole load, whereas a missing motion file
// does not. readyFlag becomes 1 only at the end, so a false return leaves it 0.
bool D_LAppModel::BuildFromSettings(D_CubismModelSettingJson* setting) {
  readyFlag = 0;
  busyFlag = 1;
  settings = setting;
  // Without a root value, a moc or a model there is nothing to build on.
  if (!setting->HasRoot() || !Present(setting->MocPathUtf8())) {
    LogPrintfShiftJis("Live2D Error : no moc data in the model settings");
    return false;
  }
  uint64_t size = 0;
  void* bytes = ReadNamed(setting->MocPathUtf8(), &size);
  if (bytes == nullptr) return false;
  CreateFromMocData(static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(size));
  TrackedFree(bytes);
  // One test covers each way CreateFromMocData can stop early, since both pointers are set only
  // when all its stages succeed.
  if (model == nullptr || modelMatrix == nullptr) {
    LogPrintfShiftJis("Live2D Error : the moc data was refused");
    return false;
  }

  for (int i = 0; i < setting->NumExpressions(); ++i) {
    D_csmStringW key(setting->ExpressionLabelUtf8(i));
    bytes = ReadNamed(setting->ExpressionPathUtf8(i), &size);
    if (bytes == nullptr) return false;
    D_ACubismMotion* expression = ParseExpressionData(static_cast<const uint8_t*>(bytes), static_cast<int>(size),
                                                      key.Utf16Text());
    TrackedFree(bytes);
    // A new label yields a null value, so the delete does nothing; a repeated label yields the
    // earlier expression, which is deleted and replaced. The reference points into the map's block
    // and must not be used after another entry is added.
    D_ACubismMotion*& entry = expressionTable[key];
    DeleteFrameworkObject(entry);
    entry = expression;
  }
  if (Present(setting->PhysicsPathUtf8())) {
    bytes = ReadNamed(setting->PhysicsPathUtf8(), &size);
    if (bytes == nullptr) return false;
    AttachPhysicsData(static_cast<const uint8_t*>(bytes), static_cast<int>(size));
    TrackedFree(bytes);
  }
  if (Present(setting->PosePathUtf8())) {
    bytes = ReadNamed(setting->PosePathUtf8(), &size);
    if (bytes == nullptr) return false;
    AttachPoseData(static_cast<const uint8_t*>(bytes), static_cast<int>(size));
    TrackedFree(bytes);
  }
  // A model that lists no blink parameters gets no blink object, and AdvanceFrame then skips that
  // step.
  if (setting->NumEyeBlinkIds() > 0) {
    DestroyOwned(eyeBlink);
    eyeBlink = D_CubismEyeBlink::FromBlinkSetting(setting);
  }
  DestroyOwned(breath);
  breath = D_CubismBreath::NewBreath();
  if (breath != nullptr) {
    // The table lives only until the end of this block, so SetBreathTable has to take a copy of
    // the entries.
    D_csmVector<D_CubismBreath::BreathParameterData> table;
    table.AddLast({idParamAngleX, 0.0f, 15.0f, 6.5345f, 0.5f});
    table.AddLast({idParamAngleY, 0.0f, 8.0f, 3.5345f, 0.5f});
    table.AddLast({idParamAngleZ, 0.0f, 10.0f, 5.5345f, 0.5f});
    table.AddLast({idParamBodyAngleX, 0.0f, 4.0f, 15.5345f, 0.5f});
    table.AddLast({InternFrameworkId("ParamBreath"), 0.5f, 0.5f, 3.2345f, 0.5f});
    breath->SetBreathTable(table);
  }
  if (Present(setting->UserDataPathUtf8())) {
    bytes = ReadNamed(setting->UserDataPathUtf8(), &size);
    if (bytes == nullptr) return false;
    AttachUserData(static_cast<const uint8_t*>(bytes), static_cast<int>(size));
    TrackedFree(bytes);
  }
  // Both lists must be complete before the motion groups load, because PrepareMotion hands them to
  // each motion.
  for (int i = 0; i < setting->NumEyeBlinkIds(); ++i) eyeBlinkIds.AddLast(setting->EyeBlinkIdAt(i));
  for (int i = 0; i < setting->NumLipSyncIds(); ++i) lipSyncIds.AddLast(setting->LipSyncIdAt(i));
  {
    D_csmMap<D_csmString, float> layout;
    setting->CollectLayout(layout);
    modelMatrix->ApplyLayout(layout);
  }
  // Saves the parameters as they stand after the whole setup, which is the state the first
  // AdvanceFrame restores.
  model->SnapshotParameters();
  for (int i = 0; i < setting->NumMotionGroups(); ++i) LoadMotionGroupFiles(setting->MotionGroupLabelUtf8(i));
  if (motionQueue != nullptr) motionQueue->StopQueuedMotions();
  readyFlag = 1;
  busyFlag = 0;
  return true;
}

// Common finishing step for motions loaded in advance and those read at play time. A negative fade
// time in the settings means not given: -1 keeps the file's own time, while 0 does replace it.
// Needs settings and the two id lists to be filled.
void D_LAppModel::PrepareMotion(D_CubismMotion* motion, const char* group, int index) {
  if (motion == nullptr) return;
  // The settings' fade times replace the file's only where they are given.
  const float fadeIn = settings->MotionFadeInSeconds(group, index);
  const float fadeOut = settings->MotionFadeOutSeconds(group, index);
  if (fadeIn >= 0.0f) motion->SetFadeInSeconds(fadeIn);
  if (fadeOut >= 0.0f) motion->SetFadeOutSeconds(fadeOut);
  motion->AssignEffectParameterIds(eyeBlinkIds, lipSyncIds);
}

// Fills motionTable for one group. It reports nothing to its caller, so the model still becomes
// ready when a group stops short.
void D_LAppModel::LoadMotionGroupFiles(const char* group) {
  if (group == nullptr) return;
  const int count = settings->NumMotionsInGroup(group);
  for (int i = 0; i < count; ++i) {
    D_csmStringW key = MotionKey(group, i);
    uint64_t size = 0;
    void* bytes = ReadNamed(settings->MotionPathUtf8(group, i), &size);
    if (bytes == nullptr) return;  // the rest of the group is not loaded
    auto* motion = static_cast<D_CubismMotion*>(
        ParseMotionData(static_cast<const uint8_t*>(bytes), static_cast<int>(size), key.Utf16Text()));
    TrackedFree(bytes);
    PrepareMotion(motion, group, i);
    // Motion data that was read but could not be parsed still gets an entry, with a null value;
    // PlayMotion reads the file again when it meets one. A repeated key deletes the earlier motion
    // first.
    D_ACubismMotion*& entry = motionTable[key];
    DeleteFrameworkObject(entry);
    entry = motion;
  }
}

// Needs settings to be present. A texture with no name or one that fails to load is skipped
// without failing the rest.
void D_LAppModel::LoadTextureGraphs(int onLoadThread) {
  textureGraphs.DiscardAll();
  for (int i = 0; i < settings->NumTextures(); ++i) {
    const char* name = settings->TexturePathUtf8(i);
    if (!Present(name)) continue;
    GraphLoadParams params;
    std::memset(&params, 0, sizeof params);
    CaptureGraphLoadParams(&params);
    // The graphs are loaded without premultiplied alpha, and the renderer is told the same at the
    // end of this method. The two settings must be changed together or the colours blend wrongly.
    params.image.premultiplyOnLoad = 0;
    params.create.mipLevels = -1;
    params.noTransparencyToAlpha = 1;
    D_csmStringW path = PathOf(name);
    const int graph = Graph_LoadFileWithParams(&params, 0, -1, path.Utf16Text(), 1, 0, 0, 0, onLoadThread);
    if (graph < 0) continue;
    // Binds by the texture's index in the settings, not by its place in textureGraphs. If texture
    // 1 of 0, 1 and 2 fails, the graphs are bound as 0 and 2 while the list holds two entries.
    if (renderer != nullptr) renderer->BindTextureGraph(i, graph);
    textureGraphs.AddLast(graph);
  }
  if (renderer != nullptr) renderer->SetPremultiplied(false);
}

// A new renderer does not have the texture bindings of the old one, so the textures are loaded
// again after it. The model and its settings are kept and must already be loaded.
void D_LAppModel::RebuildRendererAndTextures(int onLoadThread) {
  DropRenderer();
  ReplaceRenderer(onLoadThread);
  LoadTextureGraphs(onLoadThread);
}

// ---------------------------------------------------------------------------
// Per frame

void D_LAppModel::AdvanceFrame(float seconds) {
  if (model == nullptr) return;
  userTime += seconds;
  if (dragTarget != nullptr) {
    dragTarget->AdvanceTarget(seconds);
    dragX = dragTarget->CurrentX();
    dragY = dragTarget->CurrentY();
  }
  // Returns to the values saved after the previous frame's motions, which drops what the effects
  // added since. If motions left a parameter at 10 and breath raised it to 13, this frame starts
  // from 10 and not 13, so the effects do not pile up.
  model->RestoreParameters();
  bool motionChanged = false;
  if (motionQueue != nullptr && !motionQueue->AllQueuedFinished())
    motionChanged = motionQueue->AdvanceMotions(model, seconds);
  // Has to stand between the motions and the effects: saved earlier, the motion's result would be
  // lost at the next restore; saved later, the effects would be carried into the next frame.
  model->SnapshotParameters();
  // Blinking is left out in a frame where a motion changed the model, so that it does not
  // overwrite eye values the motion may have set.
  if (!motionChanged && eyeBlink != nullptr) eyeBlink->ApplyBlink(model, seconds);
  if (expressionQueue != nullptr) expressionQueue->AdvanceMotions(model, seconds);
  if (breath != nullptr) breath->ApplyBreath(model, seconds);
  if (physics != nullptr) physics->StepPhysics(model, seconds);
  if (lipSyncOn) {
    for (const D_CubismId* id : lipSyncIds) model->AccumulateParameter(model->ResolveParameter(id), 0.0f, 0.8f);
  }
  if (pose != nullptr) pose->ApplyPose(model, seconds);
  // Held values are written at full weight after all other steps, so they win over motions,
  // expressions and physics for the same parameter.
  for (const D_LAppModelParameter& held : userParameters)
    model->WriteParameter(held.parameterIndex, held.heldValue, 1.0f, false);
  // Must follow every parameter write, since the drawables are computed here from the values as
  // they now stand.
  model->EvaluateCore();
}

// The caller's matrix is itself changed when applyModelMatrix is set, so passing the same matrix
// again would apply the model matrix twice.
void D_LAppModel::RenderWithMatrix(D_CubismMatrix44& matrix, bool applyModelMatrix) {
  if (model == nullptr || renderer == nullptr) return;
  if (applyModelMatrix && modelMatrix != nullptr) matrix.PrependMatrix(*modelMatrix);
  renderer->SetDrawMatrix(matrix);
  renderer->PaintModel();
}

// ---------------------------------------------------------------------------
// Motions, expressions, held values, hit areas

MotionQueueHandle D_LAppModel::PlayMotion(const char* group, int index, int priority, float fadeIn, float fadeOut,
                                          bool loopFadeIn) {
  if (motionQueue == nullptr || settings == nullptr || group == nullptr) return kInvalidMotionHandle;
  // Priority 3 is let through without a comparison; any other value must exceed both the reserved
  // and the current priority. With nothing reserved and a current priority of 2, a request of 2 is
  // refused and one of 3 goes on.
  if (priority == 3) {
    motionQueue->SetReservedPriority(priority);
  } else if (priority <= motionQueue->ReservedPriority() || priority <= motionQueue->CurrentPriority()) {
    return kInvalidMotionHandle;
  } else {
    motionQueue->SetReservedPriority(priority);
  }
  if (index < 0 || index >= settings->NumMotionsInGroup(group)) return kInvalidMotionHandle;
  D_csmStringW key = MotionKey(group, index);
  D_ACubismMotion* motion = nullptr;
  bool autoDelete = false;
  // The lookup uses IndexOf because operator[] would add an empty entry for an unknown key.
  const int at = motionTable.IndexOf(key);
  if (at >= 0) {
    motion = motionTable.EntryAt(at).value;
    if (motion == nullptr) {
      uint64_t size = 0;
      void* bytes = ReadNamed(settings->MotionPathUtf8(group, index), &size);
      if (bytes == nullptr) return kInvalidMotionHandle;
      auto* loaded =
          static_cast<D_CubismMotion*>(ParseMotionData(static_cast<const uint8_t*>(bytes), static_cast<int>(size), nullptr));
      TrackedFree(bytes);
      PrepareMotion(loaded, group, index);
      motion = loaded;
      // This motion is not put into the table, so the queue has to delete it when done. Motions
      // from the table are started with the flag off, as the table owns them and they can be
      // played again.
      autoDelete = true;
    }
  }
  if (motion != nullptr) {
    // Negative times leave the motion's own fades alone. For a motion from the table the change
    // stays on the shared object, so a fade given once also applies to later plays that pass -1.
    if (fadeIn >= 0.0f) motion->SetFadeInSeconds(fadeIn);
    if (fadeOut >= 0.0f) motion->SetFadeOutSeconds(fadeOut);
    static_cast<D_CubismMotion*>(motion)->SetLoopFadeInFlag(loopFadeIn);
  }
  return motionQueue->StartWithPriority(motion, autoDelete, priority);
}

MotionQueueHandle D_LAppModel::PlayRandomMotion(const char* group, int priority) {
  if (settings == nullptr || group == nullptr) return kInvalidMotionHandle;
  const int count = settings->NumMotionsInGroup(group);
  // An empty or unknown group ends here, before count - 1 could become negative. With 3 motions
  // the call below asks for an index up to 2, and the fades of -1 keep each motion's own times.
  if (count <= 0) return kInvalidMotionHandle;
  return PlayMotion(group, RandomUpTo(count - 1), priority, -1.0f, -1.0f, true);
}

// Expressions run in a queue of their own, so they play alongside a motion instead of replacing
// it. Unknown names and entries whose data could not be parsed are ignored, and the table keeps
// ownership of what is started.
void D_LAppModel::ApplyExpression(const char16_t* name) {
  if (name == nullptr || expressionQueue == nullptr) return;
  const int at = expressionTable.IndexOf(D_csmStringW(name));
  if (at < 0 || expressionTable.EntryAt(at).value == nullptr) return;
  expressionQueue->StartWithPriority(expressionTable.EntryAt(at).value, false, 3);
}

// Picks by position in the table, then goes through ApplyExpression by name, so an entry without a
// parsed expression results in no change.
void D_LAppModel::ApplyRandomExpression() {
  if (expressionTable.count() == 0) return;
  const int k = RandomUpTo(expressionTable.count() - 1);
  D_csmStringW key(expressionTable.EntryAt(k).key);
  ApplyExpression(key.Utf16Text());
}

// Keeps one entry per parameter: holding index 5 at 0.2 and then at 0.8 leaves a single entry of
// 0.8. AdvanceFrame writes the entries again each frame, so a value stays in force after this
// call.
void D_LAppModel::HoldParameterValue(int index, float value) {
  for (D_LAppModelParameter& held : userParameters) {
    if (held.parameterIndex == index) {
      held.heldValue = value;
      return;
    }
  }
  userParameters.AddLast({index, value});
}

// A model that is not fully opaque cannot be hit. The first area with a matching label decides the
// answer, so later areas with the same label are not tried.
bool D_LAppModel::HitAreaTest(const char* name, float x, float y) {
  if (opacity < 1.0f || settings == nullptr || name == nullptr) return false;
  for (int i = 0; i < settings->NumHitAreas(); ++i) {
    const char* label = settings->HitAreaLabelUtf8(i);
    if (label != nullptr && Text_Compare(KV_ENCODING_UTF8, label, name) == 0)
      return HitDrawable(settings->HitAreaDrawableId(i), x, y);
  }
  return false;
}
