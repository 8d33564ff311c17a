// Korvan platform layer: the exports of kernel32.dll.
#include "kernel32/Kernel32.h"
#include "loader/PlatformModule.h"

namespace {
// Gathers functions of the kernel32 namespace into one constant table and publishes it, with the
// module name and entry count, as a single PlatformModule record. The table is private to this
// source file, so other code reaches it through the pointer in that record. Declaring a function
// in Kernel32.h does not list it here; each export needs its own entry.
const PlatformExport g_exports[] = {
    KV_EXPORT(kernel32, CreateEventA),
    KV_EXPORT(kernel32, SetEvent),
    KV_EXPORT(kernel32, ResetEvent),
    KV_EXPORT(kernel32, CreateThread),
    KV_EXPORT(kernel32, SetThreadPriority),
    KV_EXPORT(kernel32, GetThreadPriority),
    KV_EXPORT(kernel32, ExitThread),
    KV_EXPORT(kernel32, GetExitCodeThread),
    KV_EXPORT(kernel32, GetCurrentThread),
    KV_EXPORT(kernel32, GetCurrentThreadId),
    KV_EXPORT(kernel32, SuspendThread),
    KV_EXPORT(kernel32, ResumeThread),
    KV_EXPORT(kernel32, WaitForSingleObject),
    KV_EXPORT(kernel32, WaitForMultipleObjects),
    KV_EXPORT(kernel32, GetProcessHeap),
    KV_EXPORT(kernel32, HeapAlloc),
    KV_EXPORT(kernel32, HeapFree),
    KV_EXPORT(kernel32, VirtualAlloc),
    KV_EXPORT(kernel32, VirtualFree),
    KV_EXPORT(kernel32, VirtualQuery),
    KV_EXPORT(kernel32, GlobalAlloc),
    KV_EXPORT(kernel32, GlobalFree),
    KV_EXPORT(kernel32, GlobalLock),
    KV_EXPORT(kernel32, GlobalUnlock),
    KV_EXPORT(kernel32, GlobalSize),
    KV_EXPORT(kernel32, CreateSemaphoreA),
    KV_EXPORT(kernel32, ReleaseSemaphore),
    KV_EXPORT(kernel32, GetSystemInfo),
    KV_EXPORT(kernel32, GetTickCount),
    KV_EXPORT(kernel32, QueryPerformanceCounter),
    KV_EXPORT(kernel32, QueryPerformanceFrequency),
    KV_EXPORT(kernel32, CloseHandle),
    KV_EXPORT(kernel32, GetCurrentDirectoryW),
    KV_EXPORT(kernel32, Sleep),
    KV_EXPORT(kernel32, InitializeCriticalSection),
    KV_EXPORT(kernel32, DeleteCriticalSection),
    KV_EXPORT(kernel32, EnterCriticalSection),
    KV_EXPORT(kernel32, LeaveCriticalSection),
    KV_EXPORT(kernel32, GetLastError),
    KV_EXPORT(kernel32, MultiByteToWideChar),
    KV_EXPORT(kernel32, WideCharToMultiByte),
    KV_EXPORT(kernel32, GetOEMCP),
};
}  // namespace

// The extern is needed because a const object at namespace scope otherwise has internal linkage,
// and other source files could not link to it. Dividing the array's size by one element's size
// gives the count, 42 for the present table, so it follows added or removed entries; this works
// only while g_exports is a true array, not a pointer.
extern const PlatformModule Kernel32_Module = {"kernel32", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
