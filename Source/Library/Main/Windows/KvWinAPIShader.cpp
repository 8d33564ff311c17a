// Korvan: shader compilers loaded on request and CoCreateInstance for load
// workers through the main thread. Leans on the WinApiTable (its last
// groups), the platform's LoadLibraryA and GetProcAddress, and KvASyncLoad.
#include "KvWinAPIShader.h"

#include "KvWinAPI.h"

#include <cstring>

// Shader_LoadFirst walks this list from the front and stops at the first name that loads or at the
// closing nullptr. A name's place is therefore its priority, and the nullptr has to stay last.
const char* const D3DX9CompilerDllNames[] = {
    "d3dx9_50.dll", "d3dx9_49.dll", "d3dx9_48.dll", "d3dx9_47.dll", "d3dx9_46.dll", "d3dx9_45.dll", "d3dx9_44.dll",
    "d3dx9_43.dll", "d3dx9_42.dll", "d3dx9_41.dll", "d3dx9_40.dll", "d3dx9_39.dll", "d3dx9_38.dll", "d3dx9_37.dll",
    "d3dx9_36.dll", "d3dx9_35.dll", "d3dx9_34.dll", "d3dx9_33.dll", "d3dx9_32.dll", "d3dx9_31.dll", "d3dx9_30.dll",
    "d3dx9_29.dll", "d3dx9_28.dll", "d3dx9_27.dll", "d3dx9_26.dll", "d3dx9_25.dll", "d3dx9_24.dll", nullptr,
};

// Used both by LoadD3DCompiler itself and as the second choice of LoadD3DX9Compiler. The closing
// nullptr ends the search here too.
const char* const D3DCompilerDllNames[] = {
    "D3DCompiler_47.dll", "D3DCompiler_46.dll", "D3DCompiler_45.dll", "D3DCompiler_44.dll", "D3DCompiler_43.dll",
    "D3DCompiler_42.dll", "D3DCompiler_41.dll", "D3DCompiler_40.dll", "D3DCompiler_39.dll", "D3DCompiler_38.dll",
    "D3DCompiler_37.dll", "D3DCompiler_36.dll", "D3DCompiler_35.dll", "D3DCompiler_34.dll", "D3DCompiler_33.dll",
    nullptr,
};

namespace {

// The first DLL of the list that loads; each attempt is stored, so a failed
// search leaves the handle null.
HMODULE Shader_LoadFirst(const char* const* names, HMODULE* module) {
  for (const char* const* name = names; *name != nullptr; ++name) {
    *module = LoadLibraryA(*name);
    if (*module != nullptr) break;
  }
  return *module;
}

template <typename Entry>
void Shader_Bind(HMODULE module, const char* name, Entry* entry) {
  // GetProcAddress gives null for a name that the module does not export. That null is stored like
  // any other result, so an entry can be null although its module is loaded.
  FARPROC proc = GetProcAddress(module, name);
  // The pointer's bytes are copied because FARPROC and the entry's own function type differ. Entry
  // must be a function pointer of the same size.
  std::memcpy(entry, &proc, sizeof proc);
}

// A GUID in four 64-bit slots: Data1; Data2 | Data3 << 16; Data4 bytes 0-3;
// Data4 bytes 4-7 (low byte first).
void Com_PackGuid(const GUID& guid, uint64_t* slots) {
  slots[0] = guid.Data1;
  slots[1] = static_cast<uint64_t>(guid.Data2) | static_cast<uint64_t>(guid.Data3) << 16;
  slots[2] = 0;
  slots[3] = 0;
  // Slots 2 and 3 are cleared first because the bytes are ORed in. Data4 = 01 02 03 04 05 06 07 08
  // gives slot 2 = 0x04030201 and slot 3 = 0x08070605.
  for (int i = 0; i < 4; ++i) {
    slots[2] |= static_cast<uint64_t>(guid.Data4[i]) << (8 * i);
    slots[3] |= static_cast<uint64_t>(guid.Data4[4 + i]) << (8 * i);
  }
}

// The exact inverse of Com_PackGuid; the two must change together. The casts drop the higher bits:
// slot 1 = 0x22221111 gives Data2 = 0x1111 and Data3 = 0x2222.
GUID Com_UnpackGuid(const uint64_t* slots) {
  GUID guid;
  guid.Data1 = static_cast<uint32_t>(slots[0]);
  guid.Data2 = static_cast<uint16_t>(slots[1]);
  guid.Data3 = static_cast<uint16_t>(slots[1] >> 16);
  for (int i = 0; i < 4; ++i) {
    guid.Data4[i] = static_cast<uint8_t>(slots[2] >> (8 * i));
    guid.Data4[4 + i] = static_cast<uint8_t>(slots[3] >> (8 * i));
  }
  return guid;
}

// Request slots (Params): 0-3 class, 4 outer, 5 context, 6-9 interface, 10 output address.
constexpr int kClassSlot = 0;
constexpr int kOuterSlot = 4;
constexpr int kContextSlot = 5;
constexpr int kInterfaceSlot = 6;
constexpr int kObjectSlot = 10;

HRESULT Com_Create(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId, LPVOID* object) {
  // The table has to be filled before its CoCreateInstance entry is tested; otherwise an entry not
  // yet looked up would pass for a system without COM.
  EnsureWinApiTable();
  if (WinApi.CoCreateInstance == nullptr) return E_NOTIMPL;  // no COM on this system
  return WinApi.CoCreateInstance(classId, outer, context, interfaceId, object);
}

}  // namespace

int LoadD3DCompiler() {
  if (WinApi.D3DCompilerModule != nullptr) return 0;
  HMODULE module = Shader_LoadFirst(D3DCompilerDllNames, &WinApi.D3DCompilerModule);
  if (module != nullptr) Shader_Bind(module, "D3DCompile", &WinApi.D3DCompile);
  return 0;
}

int LoadD3DX9Compiler() {
  if (WinApi.D3DX9Module != nullptr) return 0;
  HMODULE module = Shader_LoadFirst(D3DX9CompilerDllNames, &WinApi.D3DX9Module);
  if (module != nullptr) {
    // The module handle alone marks the compiler as loaded, so a later call returns early and does
    // not look up the entry again.
    Shader_Bind(module, "D3DXCompileShader", &WinApi.D3DXCompileShader);
    return 0;
  }
  return LoadD3DCompiler();
}

HRESULT CoCreateInstance_AnyThread(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId, LPVOID* object,
                                   int onLoadWorker) {
  if (onLoadWorker == 0) return Com_Create(classId, outer, context, interfaceId, object);
  // The request lives on the worker's stack and carries outer and object as plain addresses. That
  // works because the worker waits until the main thread has run the request.
  MainThreadRequest request{};
  request.Function = CoCreateInstance_RunRequest;
  Com_PackGuid(classId, &request.Params[kClassSlot]);
  request.Params[kOuterSlot] = reinterpret_cast<uint64_t>(outer);
  request.Params[kContextSlot] = context;
  Com_PackGuid(interfaceId, &request.Params[kInterfaceSlot]);
  request.Params[kObjectSlot] = reinterpret_cast<uint64_t>(object);
  return CallOnMainThread(&request);
}

int CoCreateInstance_RunRequest(MainThreadRequest* request) {
  GUID classId = Com_UnpackGuid(&request->Params[kClassSlot]);
  GUID interfaceId = Com_UnpackGuid(&request->Params[kInterfaceSlot]);
  // Goes straight to Com_Create, as this already runs on the main thread; the new object's pointer
  // is written through the worker's own address.
  return Com_Create(classId, reinterpret_cast<IUnknown*>(request->Params[kOuterSlot]),
                    static_cast<DWORD>(request->Params[kContextSlot]), interfaceId,
                    reinterpret_cast<LPVOID*>(request->Params[kObjectSlot]));
}
