#include "xaudio2_8/Faudio.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace xaudio2 {
namespace {

struct LibraryState {
  std::mutex Lock;
  bool Tried = false;
  std::string Soname = KV_SONAME_FAUDIO;  // from the library the project was configured against
  FaudioApi Api{};
  const FaudioApi* Loaded = nullptr;
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

// Opens the library and looks every function up; false when any is missing.
// The handle is never closed: FAudio runs threads of its own.
bool Faudio_Open(const std::string& soname, FaudioApi* api) {
  void* library = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  bool complete = true;
#define KV_FAUDIO_LOOKUP(name)                                                   \
  api->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));       \
  complete = complete && api->name != nullptr;
  KV_FAUDIO_FUNCTIONS(KV_FAUDIO_LOOKUP)
#undef KV_FAUDIO_LOOKUP
  return complete;
}

}  // namespace

const FaudioApi* Faudio() {
  LibraryState& state = State();
  std::lock_guard<std::mutex> hold(state.Lock);
  if (!state.Tried) {
    state.Tried = true;
    FaudioApi api{};
    state.Loaded = nullptr;
    if (Faudio_Open(state.Soname, &api)) {
      state.Api = api;
      state.Loaded = &state.Api;
    }
  }
  return state.Loaded;
}

void Faudio_UseLibraryForTest(const char* soname) {
  LibraryState& state = State();
  std::lock_guard<std::mutex> hold(state.Lock);
  state.Soname = soname != nullptr ? soname : KV_SONAME_FAUDIO;
  state.Tried = false;
}

}  // namespace xaudio2
