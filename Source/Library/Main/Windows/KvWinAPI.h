// Korvan: the run-time Win32 table. Every Windows function the library calls
// is looked up by name into WinApiTable when the table is first needed; an
// absent DLL or function leaves its entry null, and users test it first.
#pragma once

#include <windows.h>

// The gathered send's types (winsock2.h describes WSABUF).
struct WSABUF;
struct WSAOVERLAPPED;
typedef void(CALLBACK* LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD transferred, WSAOVERLAPPED* overlapped,
                                                            DWORD flags);

#include "KvWinAPIList.h"

struct WinApiTable {
  int Loaded;         // 1 once LoadWin32Functions has run
  int WideApiUsable;  // 1 when the wide (UTF-16) functions work

#define KV_WINAPI_FIELD(ret, name, params) ret(WINAPI* name) params;
#define KV_WINAPI_GROUP_FIELDS(group, module, list) \
  HMODULE module;                                   \
  list(KV_WINAPI_FIELD)
  KV_WINAPI_GROUPS(KV_WINAPI_GROUP_FIELDS)
#undef KV_WINAPI_GROUP_FIELDS
#undef KV_WINAPI_FIELD
};

extern WinApiTable WinApi;

// Fills every group whose module handle is null, runs the wide test and sets
// Loaded; does nothing once loaded. Always 0.
int LoadWin32Functions();

// Frees the DLLs, clears every group and Loaded; does nothing while not
// loaded. Always 0.
int ReleaseWin32Functions();

// Fills the table and declares the process system-DPI-aware, once, however
// many threads arrive at the same time.
void EnsureWinApiTableSlow();

// The first step of every library function that uses the table: fills it on
// first use and declares the process system-DPI-aware.
inline void EnsureWinApiTable() {
  if (__atomic_load_n(&WinApi.Loaded, __ATOMIC_ACQUIRE) == 0) EnsureWinApiTableSlow();
}
