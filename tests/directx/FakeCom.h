// Small recording fakes of COM objects for the DirectX call layer's tests:
// every method records its name, its arguments (each as a 64-bit value; a
// float as its value) and the calling thread, and answers with the result the
// test set for that method (S_OK by default).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "KvThreadLayer.h"
#include "unknwn.h"

struct FakeCall {
  std::string Method;
  std::vector<double> Args;  // pointers and integers as values, floats as values
  uint32_t Thread;
};

template <typename T>
double FakeArg(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<double>(reinterpret_cast<uintptr_t>(value));
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<double>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    return static_cast<double>(value);
  }
}
// REFIID / REFGUID arguments: recorded by their first word.
inline double FakeArg(const GUID& id) { return id.Data1; }
inline double FakeArg(const LUID& id) { return id.LowPart; }

template <typename Interface>
struct FakeUnknown : Interface {
  std::vector<FakeCall> Calls;
  std::map<std::string, int64_t> Results;
  // What QueryInterface answers: the object handed out for an interface.
  std::vector<std::pair<IID, IUnknown*>> Interfaces;
  int Refs = 1;
  std::mutex Lock;

  void Record(const char* method, std::vector<double> args) {
    std::lock_guard<std::mutex> hold(Lock);
    Calls.push_back({method, std::move(args), CurrentThreadId()});
  }
  int64_t ResultOf(const char* method) {
    std::lock_guard<std::mutex> hold(Lock);
    auto it = Results.find(method);
    return it == Results.end() ? 0 : it->second;
  }
  template <typename T>
  T ResultAs(const char* method) {
    int64_t result = ResultOf(method);
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(static_cast<intptr_t>(result));
    } else {
      return static_cast<T>(result);
    }
  }
  // The calls of one method, in order.
  std::vector<FakeCall> CallsOf(const std::string& method) {
    std::vector<FakeCall> found;
    for (const FakeCall& call : Calls)
      if (call.Method == method) found.push_back(call);
    return found;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    Record("QueryInterface", {FakeArg(iid)});
    for (auto& [id, answer] : Interfaces) {
      if (IsEqualGUID(id, iid)) {
        *object = answer;
        if (answer != nullptr) answer->AddRef();
        return answer != nullptr ? S_OK : E_NOINTERFACE;
      }
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    Record("Release", {});
    return --Refs;
  }
};
