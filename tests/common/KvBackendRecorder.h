// A recording stand-in for a device back end: installed in the back-end
// dispatch, it keeps every Backend_ call (name and copies of its arguments)
// and answers as a device would: HasDevice 1, every other operation 0 unless
// a test scripts another result. A scope installs it, sets the graphics
// core's hardware flag and marks chosen graphs as living in device textures;
// all of it is undone when the scope ends.
//
// Create the test graphs before the scope starts (graph creation under the
// hardware flag would ask the recorder for textures). A marked graph may be
// deleted inside the scope: the recorder then frees its pixels as the
// software path would.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "KvDrawImage.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvMemImg.h"

namespace kvtest {

struct RecordedArg {
  enum Kind { kInt, kFloat, kPointer, kBytes } kind = kInt;
  int64_t i = 0;
  double f = 0;
  const void* p = nullptr;
  std::vector<uint8_t> bytes;  // a value record, or what a pointer pointed to
};

struct RecordedCall {
  std::string name;
  std::vector<RecordedArg> args;

  int64_t Int(size_t index) const { return args.at(index).i; }
  double Float(size_t index) const { return args.at(index).f; }
  const void* Ptr(size_t index) const { return args.at(index).p; }
  // The copy of what argument index pointed to (or its value record), as T.
  template <class T>
  std::vector<T> Copy(size_t index) const {
    const std::vector<uint8_t>& b = args.at(index).bytes;
    std::vector<T> out(b.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
    return out;
  }
};

class BackendRecorder : public BackendRecorderHook {
 public:
  std::vector<RecordedCall> calls;

  // Scripts the result of an operation (by name) from now on.
  void SetResult(const std::string& name, int result) { results_[name] = result; }
  // Copies count elements of elementSize bytes from argument pointerIndex,
  // with count read from argument countIndex, for calls of that name (one
  // rule per pointer argument).
  void CopyArray(const std::string& name, size_t pointerIndex, size_t countIndex, size_t elementSize) {
    std::vector<ArrayRule>& rules = arrays_[name];
    for (ArrayRule& rule : rules)
      if (rule.pointerIndex == pointerIndex) {
        rule = ArrayRule{pointerIndex, countIndex, elementSize};
        return;
      }
    rules.push_back(ArrayRule{pointerIndex, countIndex, elementSize});
  }

  // The calls of one name, in order.
  std::vector<RecordedCall> Named(const std::string& name) const {
    std::vector<RecordedCall> out;
    for (const RecordedCall& c : calls)
      if (c.name == name) out.push_back(c);
    return out;
  }
  // The names of all calls except the bookkeeping ones (vertex flushes,
  // projection, blend state) that the 2D state and the settings make.
  std::vector<std::string> DrawNames() const {
    static const std::set<std::string> bookkeeping = {"FlushVertices", "ApplyProjection", "BlendModeChanged",
                                                      "DrawBrightChanged", "SetDrawArea"};
    std::vector<std::string> out;
    for (const RecordedCall& c : calls)
      if (bookkeeping.count(c.name) == 0) out.push_back(c.name);
    return out;
  }
  void Clear() { calls.clear(); }

  // Marks a graph (and every graph sharing its image) as device-textured.
  void MarkDeviceTextured(int handle) {
    GraphHandleData* graph = Graph_Lookup(handle, 0);
    if (graph == nullptr || graph->shared == nullptr) return;
    graph->shared->format.hardware = 1;
    marked_.insert(graph->shared);
  }
  void UnmarkAll() {
    for (GraphSharedImage* shared : marked_) shared->format.hardware = 0;
    marked_.clear();
  }

  // ---- the operations
#define KV_BACKEND_INT(name, params, args) \
  int name params override { return Call<int>(#name) args; }
#define KV_BACKEND_VOID(name, params, args) \
  void name params override { Call<void>(#name) args; }
#define KV_BACKEND_PTR(type, name, params, args) \
  type name params override {                    \
    Call<void>(#name) args;                      \
    return nullptr;                              \
  }
#define KV_BACKEND_NAMED(name, d3d9, d3d11, params, args) \
  int name params override { return Call<int>(#name) args; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "KvGraphicsBackendList.h"
#pragma GCC diagnostic pop
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID
#undef KV_BACKEND_PTR
#undef KV_BACKEND_NAMED
  int FlushVertices(int worker) override { return Call<int>("FlushVertices")(worker); }

 private:
  struct ArrayRule {
    size_t pointerIndex, countIndex, elementSize;
  };

  template <class R>
  struct Caller {
    BackendRecorder* self;
    const char* name;
    template <class... A>
    R operator()(A... a) {
      RecordedCall call;
      call.name = name;
      (self->Push(call, a), ...);
      self->ApplyArrayRule(call);
      self->calls.push_back(std::move(call));
      self->After(name, a...);
      if constexpr (!std::is_void_v<R>) return self->Result(name);
    }
  };
  template <class R>
  Caller<R> Call(const char* name) {
    return Caller<R>{this, name};
  }

  int Result(const std::string& name) const {
    auto it = results_.find(name);
    if (it != results_.end()) return it->second;
    return name == "HasDevice" ? 1 : 0;
  }

  template <class T>
  void Push(RecordedCall& call, T value) {
    RecordedArg arg;
    if constexpr (std::is_floating_point_v<T>) {
      arg.kind = RecordedArg::kFloat;
      arg.f = static_cast<double>(value);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      arg.kind = RecordedArg::kInt;
      arg.i = static_cast<int64_t>(value);
    } else if constexpr (std::is_pointer_v<T>) {
      arg.kind = RecordedArg::kPointer;
      arg.p = value;
      CopyPointee(arg, value);
    } else {
      static_assert(std::is_trivially_copyable_v<T>);
      arg.kind = RecordedArg::kBytes;
      arg.bytes.resize(sizeof(T));
      std::memcpy(arg.bytes.data(), &value, sizeof(T));
    }
    call.args.push_back(std::move(arg));
  }

  template <class T>
  static void CopyPointee(RecordedArg&, const T*) {}
  static void CopyPointee(RecordedArg& arg, const RECT* rect) {
    if (rect == nullptr) return;
    arg.bytes.resize(sizeof(RECT));
    std::memcpy(arg.bytes.data(), rect, sizeof(RECT));
  }
  static void CopyVertices(RecordedArg& arg, const QuadVertex* vertices, int64_t count) {
    if (vertices == nullptr || count <= 0) return;
    arg.bytes.resize(static_cast<size_t>(count) * sizeof(QuadVertex));
    std::memcpy(arg.bytes.data(), vertices, arg.bytes.size());
  }
  static void CopyPointee(RecordedArg& arg, const TexturedQuadBatch* batch) {
    if (batch != nullptr) CopyVertices(arg, batch->vertices, int64_t{batch->count} * 4);
  }
  static void CopyPointee(RecordedArg& arg, const TexturedTriangleBatch* batch) {
    if (batch != nullptr) CopyVertices(arg, batch->vertices, int64_t{batch->count} * 3);
  }

  void ApplyArrayRule(RecordedCall& call) {
    auto it = arrays_.find(call.name);
    if (it == arrays_.end()) return;
    for (const ArrayRule& rule : it->second) {
      RecordedArg& arg = call.args.at(rule.pointerIndex);
      int64_t count = call.args.at(rule.countIndex).i;
      if (arg.p == nullptr || count <= 0) continue;
      arg.bytes.resize(static_cast<size_t>(count) * rule.elementSize);
      std::memcpy(arg.bytes.data(), arg.p, arg.bytes.size());
    }
  }

  // What a device does beyond answering: a marked image's pixels are freed
  // as the software path frees them.
  template <class... A>
  void After(const char*, A...) {}
  void After(const char* name, GraphSharedImage* image) {
    if (std::strcmp(name, "ReleaseImageTextures") == 0 && marked_.erase(image) != 0) MemImg_Release(&image->memImg);
  }

  std::map<std::string, int> results_;
  std::map<std::string, std::vector<ArrayRule>> arrays_;
  std::set<GraphSharedImage*> marked_;
};

// Installs a recorder and the hardware flag for its lifetime.
class RecorderScope {
 public:
  RecorderScope() {
    savedHook_ = Backend_Recorder;
    savedHardware_ = GraphicsSystem.hardwareRendering;
    savedState2D_ = GraphicsSystem.state2DSet;
    Backend_Recorder = &recorder;
    GraphicsSystem.hardwareRendering = 1;
    GraphicsSystem.state2DSet = 0;
  }
  ~RecorderScope() {
    recorder.UnmarkAll();
    GraphicsSystem.hardwareRendering = savedHardware_;
    GraphicsSystem.state2DSet = savedState2D_;
    Backend_Recorder = savedHook_;
  }
  RecorderScope(const RecorderScope&) = delete;
  RecorderScope& operator=(const RecorderScope&) = delete;

  BackendRecorder recorder;

 private:
  BackendRecorderHook* savedHook_;
  int32_t savedHardware_;
  int32_t savedState2D_;
};

}  // namespace kvtest
