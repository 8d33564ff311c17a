// Korvan: run-time shader compilers and COM creation from any thread, beside
// the WinApiTable. The compilers' module handles and entries live in the
// table's last groups (D3DX9, D3DCompiler) and are released with it.
#pragma once

#include <windows.h>

#include "KvASyncLoad.h"

// DLL names tried in order, newest first; null-terminated.
extern const char* const D3DX9CompilerDllNames[];
extern const char* const D3DCompilerDllNames[];

// Loads the newest D3DCompiler DLL and its D3DCompile entry unless one is
// loaded already. A missing DLL leaves the group null. Always 0.
int LoadD3DCompiler();
// The same for D3DX9 (D3DXCompileShader); with no D3DX9 DLL present it
// searches the D3DCompiler instead. Always 0.
int LoadD3DX9Compiler();

// CoCreateInstance through the table. onLoadWorker != 0: the call is posted
// to the main thread and the worker waits for it; -1 when the main-thread
// queue refuses it. Else it runs on the calling thread. The HRESULT.
HRESULT CoCreateInstance_AnyThread(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId, LPVOID* object,
                                   int onLoadWorker);
// The main-thread side of the posted call: rebuilds both identifiers from
// the request's slots and calls CoCreateInstance. The HRESULT.
int CoCreateInstance_RunRequest(MainThreadRequest* request);
