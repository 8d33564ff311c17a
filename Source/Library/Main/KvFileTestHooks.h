// Korvan: test hooks of the file area. Only tests include this header.
#pragma once

#include <cstdint>

// 1 holds every FileAccessThread before it runs a read command, so a test can
// see an asynchronous read still running; 0 lets them go. Returns the
// previous setting.
int FileAccess_SetTestHold(int hold);
// FileAccessThreads started since the process began.
int FileAccess_GetThreadsStarted();
// Bytes in the read-ahead cache of a threaded read-only file (a stream value
// of the read-only file layer).
int64_t FileAccess_GetCacheFill(uint64_t file);

// Called by a file-handle check that found a load pending, on the checking
// thread, after it read the load count and the request slot and before it
// finishes the load: a test can let the load end there. Null for none.
// Returns the previous hook.
typedef void (*FileHandleCheckHook)(int handle);
FileHandleCheckHook FileHandle_SetTestCheckHook(FileHandleCheckHook hook);
