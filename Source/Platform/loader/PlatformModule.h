// Korvan platform layer: the registry of our DLL stand-ins.
// Each module folder defines one PlatformModule: its DLL name and an export
// table mapping Windows function names to our implementations.
#pragma once

#include <windows.h>

struct PlatformExport {
  const char* Name;
  FARPROC Proc;
};

struct PlatformModule {
  const char* DllName;             // lower case, without ".dll"
  const PlatformExport* Exports;
  size_t ExportCount;
  // Null for a module that is always there; otherwise asked at every lookup,
  // and the module is absent while it answers false (a module standing on an
  // optional Linux library that is not installed).
  bool (*Present)() = nullptr;
};

// Turns any function pointer into an export-table entry.
template <typename Function>
constexpr PlatformExport KvExport(const char* name, Function* function) {
  // Through void(*)(): the one function type every other converts from quietly.
  return PlatformExport{name, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function))};
}

#define KV_EXPORT(ns, name) KvExport(#name, &ns::name)

// Every module the loader knows, in one list (loader/Modules.cpp).
const PlatformModule* const* Platform_Modules(size_t* count);
