// Korvan: how the DirectX call layer's any-thread forms hand a call to the
// main thread. The arguments go into the request's 8-byte slots in order: a
// pointer or an integer as its value, a float as a pointer to the worker's own
// copy (the worker waits inside CallOnMainThread, so the copy stays valid).
// The replay reads them back and makes the plain call on the main thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "KvASyncLoad.h"

namespace kvdx {

template <typename T>
uint64_t PackSlot(T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    return reinterpret_cast<uint64_t>(&value);
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uint64_t>(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<uint64_t>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "a slot holds a pointer, an integer or a float");
    return static_cast<uint64_t>(value);
  }
}

template <typename T>
T UnpackSlot(uint64_t slot) {
  if constexpr (std::is_floating_point_v<T>) {
    return *reinterpret_cast<const T*>(slot);
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(slot);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(static_cast<std::underlying_type_t<T>>(slot));
  } else {
    return static_cast<T>(slot);
  }
}

template <auto Plain>
struct Post;

// Plain is the wrapper's plain form; its signature gives the slots.
template <typename R, typename... A, R (*Plain)(A...)>
struct Post<Plain> {
  static_assert(sizeof...(A) <= KV_MAIN_REQUEST_PARAMS, "too many arguments for one request");

  template <size_t... I>
  static int ReplayAt(MainThreadRequest* request, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      Plain(UnpackSlot<A>(request->Params[I])...);
      return 0;
    } else {
      return static_cast<int>(Plain(UnpackSlot<A>(request->Params[I])...));
    }
  }
  static int Replay(MainThreadRequest* request) { return ReplayAt(request, std::index_sequence_for<A...>{}); }

  // Posts the call; the replayed result (or -1 when refused).
  static R Call(MainThreadFunction replay, A... args) {
    MainThreadRequest request{};
    request.Function = replay;
    size_t slot = 0;
    ((request.Params[slot++] = PackSlot(args)), ...);
    int result = CallOnMainThread(&request);
    if constexpr (!std::is_void_v<R>) return static_cast<R>(result);
  }
};

}  // namespace kvdx

// The any-thread form and replay of a plain wrapper `name` with parameters
// `params` and argument names `all`.
#define KV_DX_DEFINE_ANY(R, name, params, all)                                    \
  int name##_Replay(MainThreadRequest* request) {                                \
    return kvdx::Post<&name>::Replay(request);                                    \
  }                                                                               \
  R name##_AnyThread KV_WITH_WORKER params {                                      \
    if (worker == 0) return name all;                                             \
    return kvdx::Post<&name>::Call(name##_Replay, KV_DX_UNWRAP all);              \
  }
#define KV_DX_UNWRAP(...) __VA_ARGS__
