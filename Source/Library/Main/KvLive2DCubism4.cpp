// Korvan: the Live2D layer's module-wide state and its process-wide setters;
// the model handles, the layer's start and stop, loading, drawing and the
// render bracket.
#include "KvLive2DCubism4.h"

#include <cstdint>

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvChar.h"
#include "KvFile.h"
#include "KvGraphicsGraph.h"
#include "KvLive2DTestHooks.h"
#include "KvLog.h"
#include "KvSystem.h"
#include "KvUseCLibLive2DCubism4AppModel.h"
#include "KvUseCLibLive2DCubism4Json.h"
#include "KvVectorMath.h"
#include "KvWindow.h"  // WideText

// The zero start also sets the drawing defaults. The three placement switches hold the opposite of
// the flag given to their setters, so zero stands for centred placement, the model matrix in use
// and y upwards.
Live2DSystemStateRecord Live2DSystemState = {};

int SetLive2DCoreLibraryPathW(const char16_t* path) {
  if (path == nullptr) return -1;
  // The length is tested before the copy, so a refused path leaves the stored one whole.
  if (Text_Length(KV_ENCODING_UTF16LE, path) >= kLive2DCorePathUnits) return -1;
  Text_Copy(KV_ENCODING_UTF16LE, Live2DSystemState.corePath, path);
  return 0;
}

int SetLive2DCoreLibraryPathWithLength(const char* path, int length) {
  if (path == nullptr) return -1;
  // The plain form passes -1 to have the whole string converted. A negative length from a caller
  // must not be taken for that, so it becomes 0 and the path is emptied.
  WideText wide(path, length < 0 ? 0 : length);
  if (!wide.Ok()) return -1;
  return SetLive2DCoreLibraryPathW(wide.Text);
}

int SetLive2DCoreLibraryPath(const char* path) {
  if (path == nullptr) return -1;
  WideText wide(path, -1);
  if (!wide.Ok()) return -1;
  return SetLive2DCoreLibraryPathW(wide.Text);
}

int SetLive2DCorePath(const char* path) { return SetLive2DCoreLibraryPath(path); }

int SetLive2DCorePathWithLength(const char* path, int length) { return SetLive2DCoreLibraryPathWithLength(path, length); }

int SetLive2DUserShader(int slot, int shaderHandle) {
  // The cast turns a negative slot into a huge number, so one comparison covers both ends: -1
  // becomes 4294967295 and is refused like 10.
  if (static_cast<unsigned>(slot) > 9u) return -1;
  Live2DSystemState.userShaders[slot] = shaderHandle;
  return 0;
}

// ---------------------------------------------------------------------------
// Model handles

namespace {

constexpr int kModelKind = KV_HANDLEKIND_LIVE2DMODEL;
constexpr int kPathUnits = 1024;

// Runs as the handle kind's init callback. The cast relies on the header being the first member of
// the model record. With these values an untouched model is drawn unshifted, unrotated and at rate
// 1, and the null model marks a handle that is not built yet.
void InitModelRecord(HandleHeader* record) {
  auto* data = reinterpret_cast<Live2DModelHandleData*>(record);
  data->translateX = data->translateY = 0.0f;
  data->extendRateX = data->extendRateY = 1.0f;
  data->rotate = 0.0f;
  data->lastMotionNumber = -1;
  data->model = nullptr;
}

int ReleaseModelRecord(HandleHeader* record) {
  auto* data = reinterpret_cast<Live2DModelHandleData*>(record);
  DeleteFrameworkObject(data->model);
  data->model = nullptr;
  return 0;
}

// The record of a live handle of the kind without finishing its load.
Live2DModelHandleData* RecordOf(int handle) {
  // A handle that is still loading is returned too. The load code depends on this, because it must
  // reach its own record while the load count is above zero.
  const HandleManager& manager = HandleManagers[kModelKind];
  if (!manager.SetUp || handle < 0 || (handle & KV_HANDLE_KIND_MASK) != manager.KindMask) return nullptr;
  return reinterpret_cast<Live2DModelHandleData*>(LookupHandle(handle));
}

// Exchanged and read atomically, because a lookup may run on one thread while a test changes the
// hook on another.
Live2DLookupCheckHook LookupCheckHook = nullptr;

}  // namespace

Live2DLookupCheckHook Live2D_SetTestLookupCheckHook(Live2DLookupCheckHook hook) {
  return __atomic_exchange_n(&LookupCheckHook, hook, __ATOMIC_ACQ_REL);
}

// Must not be called by the code that is loading the same handle: it would wait for a load that
// cannot end before it returns. Live2D_LoadModelBody therefore takes RecordOf on the load thread.
Live2DModelHandleData* Live2D_LookupModel(int handle) {
  Live2DModelHandleData* data = RecordOf(handle);
  if (data == nullptr) return nullptr;
  const int32_t loads = __atomic_load_n(&data->header.LoadCount, __ATOMIC_ACQUIRE);
  // A single load with a request slot is first tried through CompleteLoadNow, and a 0 from it
  // skips the wait. Two loads, or a slot of -1, go straight to WaitUntilLoaded.
  if (loads > 0) {
    const int32_t slot = data->header.LoadRequestSlot;
    // The hook sits between reading the count and acting on it, so a test can let the load end in
    // exactly that gap.
    if (Live2DLookupCheckHook hook = __atomic_load_n(&LookupCheckHook, __ATOMIC_ACQUIRE)) hook(handle);
    // The count and the slot were read without the lock: by now the load may
    // have ended and its request gone, which CompleteLoadNow refuses. Then,
    // as when the runner cannot take the request, the count is waited for.
    if ((loads != 1 || slot < 0 || CompleteLoadNow(slot) != 0) && WaitUntilLoaded(handle) < 0) return nullptr;
    data = RecordOf(handle);  // a failed queued load deletes the handle
    if (data == nullptr || data->header.LoadCount > 0) return nullptr;
  }
  return data;
}

// A repeated start answers 0 and changes nothing. Each failure runs the full stop, which must
// therefore cope with a start that got only part of the way. The started flag is set last, so
// models cannot be opened on a half-built layer.
int Live2D_InitializeSystem() {
  Live2DSystemStateRecord& state = Live2DSystemState;
  if (state.started) return 0;
  if (InitHandleKind(kModelKind, sizeof(Live2DModelHandleData), 32768, InitModelRecord, ReleaseModelRecord, nullptr,
                     u"Live2DModel") != 0 ||
      StartJsonStatics() != 0) {
    Live2D_TerminateSystem();
    return -1;
  }
  state.idRegistry = CreateIdRegistry();
  if (state.idRegistry == nullptr || Live2D_StartPlatform() < 0) {
    Live2D_TerminateSystem();
    return -1;
  }
  state.started = 1;
  return 0;
}

int Live2D_TerminateSystem() {
  Live2DSystemStateRecord& state = Live2DSystemState;
  // The guard lets the stop run when the handle kind was never set up. Models are deleted first,
  // while the platform, the renderer statics, the JSON statics and the id registry are still there
  // for their destruction.
  if (HandleManagers[kModelKind].SetUp) {
    DeleteAllHandles(kModelKind, nullptr);
    TermHandleKind(kModelKind);
  }
  Live2D_StopPlatform();
  D_CubismRenderer_Korvan::ReleaseRendererStatics();
  StopJsonStatics();
  DestroyIdRegistry(state.idRegistry);
  state.idRegistry = nullptr;
  Live2D_ReleaseShaderPack();
  Archive_Dispose(&state.shaderPackReader);
  state.direct3D11 = 0;
  state.started = 0;
  return 0;
}

int Live2D_DeleteAllModels() {
  if (!HandleManagers[kModelKind].SetUp) return 0;
  return DeleteAllHandles(kModelKind, nullptr);
}

void InitLive2DLoadSettings(Live2DLoadSettings* settings) {
  if (settings != nullptr) *settings = Live2DLoadSettings{};
}

// Takes one of two routes: the load is queued and the handle returned before any file is read, or
// the load runs here and the handle is returned finished. If a queued load fails later, its job
// deletes the handle, so the caller learns of it from later calls on that handle.
int Live2D_OpenModel(const Live2DLoadSettings* settings, const char16_t* path, int async, int onLoadThread) {
  if (!Live2DSystemState.started || path == nullptr) return -1;
  const int handle = NewHandle(kModelKind, onLoadThread, -1);
  if (handle < 0) return -1;
  char16_t full[kPathUnits];
  // The path is made absolute before queuing, so a change of the current folder cannot alter what
  // the job opens.
  if (MakeAbsolutePathW(path, full, sizeof full, nullptr) != 0) {
    if (onLoadThread) EndHandleLoad(handle);
    DeleteHandle(handle, async, onLoadThread);
    return -1;
  }
  const Live2DLoadSettings zero{};
  if (settings == nullptr) settings = &zero;
  if (async && !onLoadThread) {
    // The first pass packs into a null buffer just to add up the bytes, the second writes. Both
    // must keep the order settings, handle, path, which Live2D_LoadModelJob unpacks. The settings
    // are packed with their size because they may be a local variable that is gone when the job
    // runs.
    int32_t bytes = 0;
    PackLoadArgStruct(nullptr, &bytes, settings, sizeof *settings);
    PackLoadArgInt(nullptr, &bytes, handle);
    PackLoadArgString(nullptr, &bytes, full);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request != nullptr) {
      int32_t cursor = 0;
      PackLoadArgStruct(GetLoadRequestArgs(request), &cursor, settings, sizeof *settings);
      PackLoadArgInt(GetLoadRequestArgs(request), &cursor, handle);
      PackLoadArgString(GetLoadRequestArgs(request), &cursor, full);
      request->Process = Live2D_LoadModelJob;
      // Once queued, the handle is the job's to finish or delete. If no request could be had or
      // queued, it is deleted here.
      if (QueueHandleLoadRequest(handle, request) == 0) return handle;
    }
    DeleteHandle(handle, async, onLoadThread);
    return -1;
  }
  const int result = Live2D_LoadModelBody(settings, handle, full, onLoadThread);
  // The load is ended before the result is looked at, so on the load thread success and failure
  // both close it, and the deletion below comes after.
  if (onLoadThread) EndHandleLoad(handle);
  if (result == 0) return handle;
  DeleteHandle(handle, async, onLoadThread);
  return -1;
}

int Live2D_LoadModelBody(const Live2DLoadSettings* settings, int handle, const char16_t* fullPath, int onLoadThread) {
  (void)settings;
  Live2DModelHandleData* data = onLoadThread ? RecordOf(handle) : Live2D_LookupModel(handle);
  if (data == nullptr || fullPath == nullptr) return -1;
  // The object goes into the record before its files are read. If loading fails, deleting the
  // handle frees it through ReleaseModelRecord, so nothing is freed here.
  data->model = NewFrameworkObject<D_LAppModel>();
  if (data->model == nullptr) return -1;
  char16_t folder[kPathUnits], name[256];
  folder[0] = name[0] = 0;
  SplitDirAndFileNameW(fullPath, name, sizeof name, folder, sizeof folder);
  Wide_AppendBackslash(folder, sizeof folder);
  if (!data->model->LoadModelFiles(folder, name, onLoadThread)) {
    LogPrintfUtf16(u"Live2D Error : モデルファイル %s の読み込みに失敗しました", fullPath);
    return -1;
  }
  return 0;
}

int Live2D_LoadModelJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const auto* settings = static_cast<const Live2DLoadSettings*>(UnpackLoadArgStruct(args, &cursor));
  const int handle = UnpackLoadArgInt(args, &cursor);
  const char16_t* path = UnpackLoadArgString(args, &cursor);
  const int result = Live2D_LoadModelBody(settings, handle, path, 1);
  // The result is stored before the load is ended, since a waiting thread may go on from that
  // moment. The record is looked up again because the body also fails when there is none.
  if (Live2DModelHandleData* data = RecordOf(handle)) data->header.LoadResult = result;
  EndHandleLoad(handle);
  if (result != 0) DeleteHandle(handle, 0, 0);
  // The job reports 0 even for a failed load; the failure shows in LoadResult and in the deleted
  // handle.
  return 0;
}

int LoadLive2DModelW(const char16_t* path) {
  Live2DLoadSettings settings;
  InitLive2DLoadSettings(&settings);
  return Live2D_OpenModel(&settings, path, IsAsyncLoadMode(), 0);
}

int LoadLive2DModelWithLength(const char* path, int length) {
  if (path == nullptr) return -1;
  WideText wide(path, length < 0 ? 0 : length);
  return wide.Ok() ? LoadLive2DModelW(wide.Text) : -1;
}

int LoadLive2DModel(const char* path) {
  if (path == nullptr) return -1;
  WideText wide(path, -1);
  return wide.Ok() ? LoadLive2DModelW(wide.Text) : -1;
}

int DeleteLive2DModel(int handle) {
  // RecordOf is used instead of Live2D_LookupModel so that this check does not first finish a load
  // whose model is about to be thrown away.
  if (RecordOf(handle) == nullptr) return -1;
  return DeleteHandle(handle, IsAsyncLoadMode(), 0);
}

int UpdateLive2DModel(int handle, float seconds) {
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  if (data == nullptr || data->model == nullptr) return -1;
  data->model->AdvanceFrame(seconds);
  return 0;
}

namespace {

// Scale and offset without the rotation, which the draw and the hit test each apply themselves, in
// opposite directions.
struct DrawMapping {
  float sx, sy, x, y;
};

// The draw's placement P: view space to the target's clip space.
DrawMapping MappingOf(const Live2DModelHandleData* data, float w, float h, float cw, float ch, float ppu) {
  const Live2DSystemStateRecord& state = Live2DSystemState;
  DrawMapping m{};
  if (state.pixelUnitScaling) {
    // One model unit covers ppu pixels at rate 1. With ppu 100 on an 800 x 600 target, sx is 100 /
    // 800 x 2 = 0.25, which is 100 pixels across, and sy is 800 / 600 x 0.25 = 0.333, which is 100
    // pixels high.
    m.sx = ppu * data->extendRateX / w * 2.0f;
    m.sy = (w / h) * (ppu * data->extendRateY / w * 2.0f);
  } else {
    // Here the model matrix does the sizing, so the rate is the whole scale. The factor w / h
    // keeps shapes undistorted on a target that is not square.
    m.sx = data->extendRateX;
    m.sy = (w / h) * data->extendRateY;
  }
  // Clip space has y upwards, so the negative factor makes a positive translateY move the model
  // down.
  const float k = state.downwardY ? -2.0f : 2.0f;
  if (state.cornerPlacement) {
    // Shifts the origin from the centre to a corner. For a 400 pixel wide canvas on an 800 pixel
    // target, translateX 0 gives (0 - 200) / 800 x 2 = -0.5, which puts the left edge of a canvas
    // centred on the view origin at -1.
    m.x = (data->translateX - (w - cw) * 0.5f) / w * 2.0f;
    m.y = (data->translateY - (h - ch) * 0.5f) / h * k;
  } else {
    m.x = data->translateX / w * 2.0f;
    m.y = data->translateY / h * k;
  }
  return m;
}

bool TargetSize(float* w, float* h) {
  int iw = 0, ih = 0;
  // Refusing sizes of zero or less keeps the divisions by width and height in MappingOf and
  // Live2D_HitPoint valid.
  if (GetGraphDimensions(GetRenderTarget(), &iw, &ih) != 0 || iw <= 0 || ih <= 0) return false;
  *w = static_cast<float>(iw);
  *h = static_cast<float>(ih);
  return true;
}

}  // namespace

int DrawLive2DModel(int handle) {
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  if (data == nullptr || data->model == nullptr || data->model->ModelInstance() == nullptr) return -1;
  float w = 0, h = 0;
  if (!TargetSize(&w, &h)) return -1;
  float canvas[2] = {0, 0}, origin[2] = {0, 0}, ppu = 0;
  data->model->ModelInstance()->ReadCanvasLayout(canvas, origin, &ppu);
  Live2DSystemState.modelBeingDrawn = handle;
  D_CubismMatrix44* p = NewMatrix44();
  if (p != nullptr) {
    const DrawMapping m = MappingOf(data, w, h, canvas[0], canvas[1], ppu);
    p->SetScale(m.sx, m.sy);
    p->SetOffset(m.x, m.y);
    // The rotation is prepended so that it acts in view space, before the uneven scale; applied
    // after it, a turned model would be skewed on a target that is not square. The sign is
    // negative because a positive angle means clockwise while y points up.
    p->PrependRotation(-data->rotate);
    data->model->RenderWithMatrix(*p, Live2DSystemState.pixelUnitScaling == 0);
    DeleteMatrix44(p);
  }
  Live2DSystemState.modelBeingDrawn = 0;
  return p != nullptr ? 0 : -1;
}

int BeginLive2DRender() {
  if (!Live2DSystemState.started) return -1;
  // The state is saved before the renderer touches the device. There is one snapshot for the
  // layer, so a bracket must be ended before the next begins.
  Graphics_SaveDrawState(&Live2DSystemState.renderSnapshot);
  int w = 0, h = 0;
  GetGraphDimensions(GetRenderTarget(), &w, &h);
  D_CubismRenderer_Korvan::BeginFrame(w, h);
  return 0;
}

int EndLive2DRender() {
  if (!Live2DSystemState.started) return -1;
  D_CubismRenderer_Korvan::FinishFrame();
  // The resync stands between the renderer's last work and the restore, so that the restore starts
  // from a graphics state brought back in line with the device.
  Graphics_ResyncDeviceState();
  Graphics_RestoreDrawState(&Live2DSystemState.renderSnapshot);
  return 0;
}

int SetLive2DModelTranslate(int handle, float x, float y) {
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  if (data == nullptr) return -1;
  // Pixels of the draw target, as MappingOf divides them by its size. They take effect at the next
  // draw or hit test.
  data->translateX = x;
  data->translateY = y;
  return 0;
}

int SetLive2DModelExtendRate(int handle, float x, float y) {
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  if (data == nullptr) return -1;
  data->extendRateX = x;
  data->extendRateY = y;
  return 0;
}

int SetLive2DModelRotate(int handle, float angle) {
  Live2DModelHandleData* data = Live2D_LookupModel(handle);
  if (data == nullptr) return -1;
  data->rotate = angle;
  return 0;
}

int SetLive2DCentredTranslate(int flag) {
  Live2DSystemState.cornerPlacement = flag == 0 ? 1 : 0;
  return 0;
}

int SetLive2DUseModelMatrix(int flag) {
  Live2DSystemState.pixelUnitScaling = flag == 0 ? 1 : 0;
  return 0;
}

int SetLive2DTranslateYUp(int flag) {
  Live2DSystemState.downwardY = flag == 0 ? 1 : 0;
  return 0;
}

int SetLive2DDrawCallback(Live2DDrawCallback callback, intptr_t userData) {
  Live2DSystemState.drawCallback = callback;
  Live2DSystemState.drawCallbackData = userData;
  return 0;
}

// The hit test's point in the model's view space: the draw's mapping
// inverted as the draw sets it up (pixels with y down from the top edge to
// clip space, then P undone), and through the model matrix when the draw
// does not apply it, so that the hit-area test's unmapping yields the point.
bool Live2D_HitPoint(const Live2DModelHandleData* data, float x, float y, float* outX, float* outY) {
  float w = 0, h = 0;
  if (!TargetSize(&w, &h)) return false;
  float canvas[2] = {0, 0}, origin[2] = {0, 0}, ppu = 0;
  data->model->ModelInstance()->ReadCanvasLayout(canvas, origin, &ppu);
  const DrawMapping m = MappingOf(data, w, h, canvas[0], canvas[1], ppu);
  // On an 800 x 600 target the pixel (600, 150) becomes (0.5, 0.5): three quarters across, and a
  // quarter down from the top.
  const float cx = x / w * 2.0f - 1.0f, cy = 1.0f - y / h * 2.0f;
  const float dx = (cx - m.x) / m.sx, dy = (cy - m.y) / m.sy;
  float px = dx, py = dy;
  if (data->rotate != 0.0f) {
    float s = 0, c = 1;
    // Turning by the positive angle undoes the draw's negative one. It follows the removal of
    // offset and scale, the reverse of the order in which the draw applies them.
    SineCosineF(data->rotate, &s, &c);
    px = c * dx - s * dy;
    py = s * dx + c * dy;
  }
  if (Live2DSystemState.pixelUnitScaling) {
    const D_CubismModelMatrix* matrix = data->model->ModelMatrixOf();
    if (matrix != nullptr) {
      px = matrix->MapX(px);
      py = matrix->MapY(py);
    }
  }
  *outX = px;
  *outY = py;
  return true;
}
