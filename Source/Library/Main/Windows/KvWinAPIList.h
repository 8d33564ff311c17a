// Korvan: the Win32 functions the library binds at run time, one list per DLL.
// Each entry is F(return type, name, parameters); KvWinAPI.h expands the lists
// into the WinApiTable's fields and the loader's name tables. Order matters:
// it is the order of the record and of the lookups.
// (no include guard: expanded more than once)

#define KV_WINAPI_WS2_32(F)                                                                          \
  F(int, WSAGetLastError, (void))                                                                    \
  F(int, WSAStartup, (WORD versionRequested, WSADATA * data))                                        \
  F(int, WSACleanup, (void))                                                                         \
  F(int, WSAAsyncSelect, (SOCKET s, HWND window, UINT message, LONG events))                         \
  F(INT, getaddrinfo, (const char* node, const char* service, const addrinfo* hints, addrinfo** result)) \
  F(void, freeaddrinfo, (addrinfo * info))                                                           \
  F(hostent*, gethostbyaddr, (const char* address, int length, int type))                            \
  F(hostent*, gethostbyname, (const char* name))                                                     \
  F(int, gethostname, (char* name, int length))                                                      \
  F(USHORT, ntohs, (USHORT value))                                                                   \
  F(USHORT, htons, (USHORT value))                                                                   \
  F(int, connect, (SOCKET s, const sockaddr* name, int length))                                      \
  F(SOCKET, socket, (int family, int type, int protocol))                                            \
  F(int, send, (SOCKET s, const char* buffer, int length, int flags))                                \
  F(int, WSASend, (SOCKET s, WSABUF * buffers, DWORD count, DWORD * sent, DWORD flags, WSAOVERLAPPED * overlapped, \
                   LPWSAOVERLAPPED_COMPLETION_ROUTINE routine))                                      \
  F(int, sendto, (SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength)) \
  F(int, recvfrom, (SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength)) \
  F(SOCKET, accept, (SOCKET s, sockaddr * address, int* length))                                     \
  F(int, closesocket, (SOCKET s))                                                                    \
  F(int, shutdown, (SOCKET s, int how))                                                              \
  F(int, listen, (SOCKET s, int backlog))                                                            \
  F(int, bind, (SOCKET s, const sockaddr* name, int length))                                         \
  F(ULONG, inet_addr, (const char* text))                                                            \
  F(int, recv, (SOCKET s, char* buffer, int length, int flags))                                      \
  F(int, setsockopt, (SOCKET s, int level, int name, const char* value, int length))

// Each F line becomes two things: a function pointer field after Imm32Module in WinApiTable, and a
// name with that field's offset in the loader's table. The expansions bring their own semicolon or
// comma, so entries are separated by nothing but the line break. ImmGetContext must be matched by
// ImmReleaseContext for the same window. Lengths for the composition string and candidate list are
// in bytes although the text is wide: a composition of 3 UTF-16 units is reported as 6.
// ImmGetCompositionStringW returns a signed LONG because its errors are negative.
#define KV_WINAPI_IMM32(F)                                                                           \
  F(HIMC, ImmAssociateContext, (HWND window, HIMC context))                                          \
  F(HIMC, ImmGetContext, (HWND window))                                                              \
  F(BOOL, ImmReleaseContext, (HWND window, HIMC context))                                            \
  F(BOOL, ImmGetOpenStatus, (HIMC context))                                                          \
  F(BOOL, ImmGetConversionStatus, (HIMC context, LPDWORD conversion, LPDWORD sentence))              \
  F(BOOL, ImmNotifyIME, (HIMC context, DWORD action, DWORD index, DWORD value))                      \
  F(BOOL, ImmSetOpenStatus, (HIMC context, BOOL open))                                               \
  F(BOOL, ImmSetCompositionWindow, (HIMC context, COMPOSITIONFORM * form))                           \
  F(BOOL, ImmSetCandidateWindow, (HIMC context, CANDIDATEFORM * form))                               \
  F(DWORD, ImmGetCandidateListW, (HIMC context, DWORD index, CANDIDATELIST * list, DWORD length))    \
  F(DWORD, ImmGetCandidateListCountW, (HIMC context, LPDWORD listCount))                             \
  F(LONG, ImmGetCompositionStringW, (HIMC context, DWORD index, LPVOID buffer, DWORD length))        \
  F(BOOL, ImmSetCompositionStringW, (HIMC context, DWORD index, LPVOID composition, DWORD compositionLength, LPVOID reading, DWORD readingLength))

// Calls that undo something, such as timeEndPeriod, timeKillEvent and waveOutClose, have to run
// before ReleaseWin32Functions, which sets these pointers to null. timeEndPeriod needs the same
// period that timeBeginPeriod was given. Most of these calls return 0 for success, but
// timeSetEvent returns a timer id and uses 0 for failure. timeGetTime wraps after 2 to the power
// 32 milliseconds, about 49.7 days, so subtract as unsigned: from 0xFFFFFFF0 to 0x10 gives 32 ms.
// A wave header must be prepared before waveOutWrite and unprepared only once the device has
// finished with it.
#define KV_WINAPI_WINMM(F)                                                                           \
  F(MMRESULT, timeSetEvent, (UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT event)) \
  F(MMRESULT, timeKillEvent, (UINT timerId))                                                         \
  F(MMRESULT, timeBeginPeriod, (UINT period))                                                        \
  F(MMRESULT, timeEndPeriod, (UINT period))                                                          \
  F(DWORD, timeGetTime, (void))                                                                      \
  F(MMRESULT, timeGetDevCaps, (TIMECAPS * caps, UINT size))                                          \
  F(MMRESULT, joyGetPosEx, (UINT joystick, JOYINFOEX * info))                                        \
  F(MMRESULT, joyGetDevCapsW, (UINT_PTR joystick, JOYCAPSW * caps, UINT size))                       \
  F(MCIERROR, mciSendCommandW, (MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parameter)) \
  F(MMRESULT, waveOutOpen, (LPHWAVEOUT waveOut, UINT device, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)) \
  F(MMRESULT, waveOutClose, (HWAVEOUT waveOut))                                                      \
  F(MMRESULT, waveOutPrepareHeader, (HWAVEOUT waveOut, WAVEHDR * header, UINT size))                 \
  F(MMRESULT, waveOutUnprepareHeader, (HWAVEOUT waveOut, WAVEHDR * header, UINT size))               \
  F(MMRESULT, waveOutWrite, (HWAVEOUT waveOut, WAVEHDR * header, UINT size))                         \
  F(MMRESULT, waveOutReset, (HWAVEOUT waveOut))

// The loader calls LoadLibraryA, GetProcAddress and FreeLibrary directly, since the table cannot
// fetch the functions that fill it. GetCurrentDirectoryW is also used by the loader's wide test:
// the buffer starts with 0xFFFF, a directory on drive C replaces that with 0x43 and WideApiUsable
// becomes 1, while a null entry or a stub leaves 0xFFFF and gives 0. Renaming or dropping that
// entry breaks the test. GetFileSize returns only the low 32 bits: a file of 5368709120 bytes
// gives high part 1 and low part 1073741824. CreateFile fails with INVALID_HANDLE_VALUE,
// CreateEventA and CreateThread with null.
#define KV_WINAPI_KERNEL32(F)                                                                        \
  F(HMODULE, GetModuleHandleA, (LPCSTR name))                                                        \
  F(HMODULE, GetModuleHandleW, (LPCWSTR name))                                                       \
  F(BOOL, VerifyVersionInfoA, (OSVERSIONINFOEXA * info, DWORD typeMask, DWORDLONG conditionMask))    \
  F(BOOL, VerifyVersionInfoW, (OSVERSIONINFOEXW * info, DWORD typeMask, DWORDLONG conditionMask))    \
  F(ULONGLONG, VerSetConditionMask, (ULONGLONG conditionMask, DWORD typeMask, BYTE condition))       \
  F(HANDLE, CreateEventA, (LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)) \
  F(BOOL, SetEvent, (HANDLE event))                                                                  \
  F(BOOL, ResetEvent, (HANDLE event))                                                                \
  F(HANDLE, CreateThread, (LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags, LPDWORD threadId)) \
  F(BOOL, SetThreadPriority, (HANDLE thread, int priority))                                          \
  F(int, GetThreadPriority, (HANDLE thread))                                                         \
  F(void, ExitThread, (DWORD exitCode))                                                              \
  F(BOOL, GetExitCodeThread, (HANDLE thread, LPDWORD exitCode))                                      \
  F(HANDLE, GetCurrentThread, (void))                                                                \
  F(DWORD, GetCurrentThreadId, (void))                                                               \
  F(DWORD, SuspendThread, (HANDLE thread))                                                           \
  F(DWORD, ResumeThread, (HANDLE thread))                                                            \
  F(DWORD, WaitForSingleObject, (HANDLE handle, DWORD milliseconds))                                 \
  F(DWORD, WaitForMultipleObjects, (DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)) \
  F(HANDLE, GetProcessHeap, (void))                                                                  \
  F(LPVOID, HeapAlloc, (HANDLE heap, DWORD flags, SIZE_T bytes))                                     \
  F(BOOL, HeapFree, (HANDLE heap, DWORD flags, LPVOID memory))                                       \
  F(LPVOID, VirtualAlloc, (LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect))        \
  F(BOOL, VirtualFree, (LPVOID address, SIZE_T size, DWORD freeType))                                \
  F(SIZE_T, VirtualQuery, (LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length))        \
  F(HGLOBAL, GlobalAlloc, (UINT flags, SIZE_T bytes))                                                \
  F(HGLOBAL, GlobalFree, (HGLOBAL memory))                                                           \
  F(LPVOID, GlobalLock, (HGLOBAL memory))                                                            \
  F(BOOL, GlobalUnlock, (HGLOBAL memory))                                                            \
  F(SIZE_T, GlobalSize, (HGLOBAL memory))                                                            \
  F(HANDLE, CreateSemaphoreA, (LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name)) \
  F(BOOL, ReleaseSemaphore, (HANDLE semaphore, LONG releaseCount, LPLONG previousCount))            \
  F(BOOL, GetVersionExA, (OSVERSIONINFOA * info))                                                    \
  F(BOOL, GetVersionExW, (OSVERSIONINFOW * info))                                                    \
  F(void, GetSystemInfo, (LPSYSTEM_INFO info))                                                       \
  F(int, lstrlenA, (LPCSTR text))                                                                    \
  F(int, lstrlenW, (LPCWSTR text))                                                                   \
  F(int, lstrcmpA, (LPCSTR first, LPCSTR second))                                                    \
  F(int, lstrcmpW, (LPCWSTR first, LPCWSTR second))                                                  \
  F(LPSTR, lstrcpyA, (LPSTR destination, LPCSTR source))                                             \
  F(LPWSTR, lstrcpyW, (LPWSTR destination, LPCWSTR source))                                          \
  F(LPSTR, lstrcpynA, (LPSTR destination, LPCSTR source, int length))                                \
  F(LPWSTR, lstrcpynW, (LPWSTR destination, LPCWSTR source, int length))                             \
  F(DWORD, GetTickCount, (void))                                                                     \
  F(BOOL, QueryPerformanceCounter, (LARGE_INTEGER * count))                                          \
  F(BOOL, QueryPerformanceFrequency, (LARGE_INTEGER * frequency))                                    \
  F(BOOL, CloseHandle, (HANDLE handle))                                                              \
  F(DWORD, GetTempPathA, (DWORD length, LPSTR buffer))                                               \
  F(DWORD, GetTempPathW, (DWORD length, LPWSTR buffer))                                              \
  F(UINT, GetTempFileNameA, (LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName))           \
  F(UINT, GetTempFileNameW, (LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName))        \
  F(HANDLE, CreateFileA, (LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags, HANDLE templateFile)) \
  F(HANDLE, CreateFileW, (LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags, HANDLE templateFile)) \
  F(BOOL, DeleteFileA, (LPCSTR name))                                                                \
  F(BOOL, DeleteFileW, (LPCWSTR name))                                                               \
  F(DWORD, GetFileSize, (HANDLE file, LPDWORD sizeHigh))                                             \
  F(BOOL, WriteFile, (HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, OVERLAPPED * overlapped)) \
  F(BOOL, ReadFile, (HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, OVERLAPPED * overlapped)) \
  F(DWORD, SetFilePointer, (HANDLE file, LONG distance, PLONG distanceHigh, DWORD method))           \
  F(HANDLE, FindFirstFileA, (LPCSTR pattern, WIN32_FIND_DATAA * data))                               \
  F(HANDLE, FindFirstFileW, (LPCWSTR pattern, WIN32_FIND_DATAW * data))                              \
  F(BOOL, FindNextFileA, (HANDLE find, WIN32_FIND_DATAA * data))                                     \
  F(BOOL, FindNextFileW, (HANDLE find, WIN32_FIND_DATAW * data))                                     \
  F(BOOL, FindClose, (HANDLE find))                                                                  \
  F(BOOL, SetCurrentDirectoryA, (LPCSTR path))                                                       \
  F(BOOL, SetCurrentDirectoryW, (LPCWSTR path))                                                      \
  F(DWORD, GetCurrentDirectoryA, (DWORD length, LPSTR buffer))                                       \
  F(DWORD, GetCurrentDirectoryW, (DWORD length, LPWSTR buffer))                                      \
  F(void, Sleep, (DWORD milliseconds))                                                               \
  F(void, InitializeCriticalSection, (LPCRITICAL_SECTION section))                                   \
  F(void, DeleteCriticalSection, (LPCRITICAL_SECTION section))                                       \
  F(void, EnterCriticalSection, (LPCRITICAL_SECTION section))                                        \
  F(void, LeaveCriticalSection, (LPCRITICAL_SECTION section))                                        \
  F(void, ExitProcess, (UINT exitCode))                                                              \
  F(HGLOBAL, LoadResource, (HMODULE module, HRSRC resource))                                         \
  F(HRSRC, FindResourceA, (HMODULE module, LPCSTR name, LPCSTR type))                                \
  F(HRSRC, FindResourceW, (HMODULE module, LPCWSTR name, LPCWSTR type))                              \
  F(LPVOID, LockResource, (HGLOBAL data))                                                            \
  F(DWORD, SizeofResource, (HMODULE module, HRSRC resource))                                         \
  F(UINT, GetOEMCP, (void))                                                                          \
  F(UINT, GetACP, (void))                                                                            \
  F(void, OutputDebugStringA, (LPCSTR text))                                                         \
  F(void, OutputDebugStringW, (LPCWSTR text))                                                        \
  F(void, GlobalMemoryStatus, (LPMEMORYSTATUS status))                                               \
  F(int, MulDiv, (int number, int numerator, int denominator))                                       \
  F(void, GetLocalTime, (LPSYSTEMTIME time))                                                         \
  F(BOOL, GetSystemPowerStatus, (SYSTEM_POWER_STATUS * status))                                      \
  F(BOOL, FileTimeToLocalFileTime, (const FILETIME* fileTime, LPFILETIME localFileTime))             \
  F(BOOL, FileTimeToSystemTime, (const FILETIME* fileTime, LPSYSTEMTIME systemTime))                 \
  F(DWORD, GetLastError, (void))                                                                     \
  F(int, MultiByteToWideChar, (UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideLength))

// The Ole32Extra group names the same DLL, differing only in case, which Windows ignores. Both
// groups therefore hold the same module handle, but each LoadLibraryA call took its own reference
// and each group frees its own, so releasing this one first does not unload the DLL under the
// other. Each successful CoInitializeEx, including one that returns S_FALSE, needs a
// CoUninitialize on the same thread; a failed one must not be balanced. CoTaskMemFree is also the
// right release for memory that COM and Media Foundation calls hand to the caller, so other groups
// depend on this entry.
#define KV_WINAPI_OLE32(F)                                                                           \
  F(HRESULT, CoCreateInstance, (REFCLSID clsid, IUnknown * outer, DWORD context, REFIID iid, LPVOID * object)) \
  F(LPVOID, CoTaskMemAlloc, (SIZE_T size))                                                           \
  F(void, CoTaskMemFree, (LPVOID memory))                                                            \
  F(HRESULT, CoInitializeEx, (LPVOID reserved, DWORD coInit))                                        \
  F(void, CoFreeUnusedLibraries, (void))                                                             \
  F(void, CoUninitialize, (void))                                                                    \
  F(HRESULT, CLSIDFromString, (LPCOLESTR text, LPCLSID clsid))

// A BSTR carries its length in front of the text, so a string from SysAllocString goes back
// through SysFreeString and not through CoTaskMemFree or a heap call. SysAllocString returns null
// both for null text and when memory runs out, so a caller that needs to tell them apart checks
// its input first. VariantInit has to come before the first use of a VARIANT, because VariantClear
// looks at the type field to decide what to free; on an uninitialised one it would act on leftover
// bytes. After a successful VariantClear the VARIANT is empty and can be reused.
#define KV_WINAPI_OLEAUT32(F)                                                                        \
  F(BSTR, SysAllocString, (const OLECHAR* text))                                                     \
  F(void, SysFreeString, (BSTR text))                                                                \
  F(HRESULT, VariantClear, (VARIANT * variant))                                                      \
  F(void, VariantInit, (VARIANT * variant))

// The smallest form of a group: one handle field and one pointer. In a 64-bit build it takes 16
// bytes of the table, the handle at the group's offset and the function 8 bytes further on. The
// loader gets the entry count by dividing the size of the name array by the size of one element,
// here 1, so a new function needs no counter changed. A list needs at least one entry, because
// standard C++ has no empty arrays. Which comctl32 is loaded can depend on the manifest in effect
// for the process.
#define KV_WINAPI_COMCTL32(F) F(void, InitCommonControls, (void))

// The five touch functions (CloseTouchInputHandle to UnregisterTouchWindow)
// are looked up after every other User32 function; see KV_WINAPI_IS_LATE.
#define KV_WINAPI_USER32(F)                                                                          \
  F(BOOL, WINNLSEnableIME, (HWND window, BOOL enable))                                               \
  F(BOOL, UpdateLayeredWindow, (HWND window, HDC destination, POINT * position, SIZE * size, HDC source, POINT * sourcePosition, COLORREF key, BLENDFUNCTION * blend, DWORD flags)) \
  F(HWND, CreateWindowExA, (DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)) \
  F(HWND, CreateWindowExW, (DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)) \
  F(BOOL, DestroyWindow, (HWND window))                                                              \
  F(BOOL, IsWindow, (HWND window))                                                                   \
  F(BOOL, ShowWindow, (HWND window, int command))                                                    \
  F(BOOL, UpdateWindow, (HWND window))                                                               \
  F(BOOL, BringWindowToTop, (HWND window))                                                           \
  F(BOOL, SetForegroundWindow, (HWND window))                                                        \
  F(DWORD, GetWindowThreadProcessId, (HWND window, LPDWORD processId))                               \
  F(HWND, SetActiveWindow, (HWND window))                                                            \
  F(HWND, GetForegroundWindow, (void))                                                               \
  F(HWND, GetDesktopWindow, (void))                                                                  \
  F(HWND, FindWindowA, (LPCSTR className, LPCSTR windowName))                                        \
  F(HWND, FindWindowW, (LPCWSTR className, LPCWSTR windowName))                                      \
  F(BOOL, MoveWindow, (HWND window, int x, int y, int width, int height, BOOL repaint))              \
  F(BOOL, SetWindowPos, (HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags))   \
  F(BOOL, GetClientRect, (HWND window, RECT * rect))                                                 \
  F(BOOL, AdjustWindowRectEx, (RECT * rect, DWORD style, BOOL menu, DWORD exStyle))                  \
  F(BOOL, GetWindowRect, (HWND window, RECT * rect))                                                 \
  F(LONG, SetWindowLongA, (HWND window, int index, LONG value))                                      \
  F(LONG, SetWindowLongW, (HWND window, int index, LONG value))                                      \
  F(LONG_PTR, SetWindowLongPtrA, (HWND window, int index, LONG_PTR value))                           \
  F(LONG_PTR, SetWindowLongPtrW, (HWND window, int index, LONG_PTR value))                           \
  F(LONG, GetWindowLongA, (HWND window, int index))                                                  \
  F(LONG, GetWindowLongW, (HWND window, int index))                                                  \
  F(LONG_PTR, GetWindowLongPtrA, (HWND window, int index))                                           \
  F(LONG_PTR, GetWindowLongPtrW, (HWND window, int index))                                           \
  F(BOOL, SetWindowTextA, (HWND window, LPCSTR text))                                                \
  F(BOOL, SetWindowTextW, (HWND window, LPCWSTR text))                                               \
  F(BOOL, ClientToScreen, (HWND window, POINT * point))                                              \
  F(BOOL, EnumDisplayDevicesA, (LPCSTR device, DWORD index, DISPLAY_DEVICEA * info, DWORD flags))    \
  F(BOOL, EnumDisplayDevicesW, (LPCWSTR device, DWORD index, DISPLAY_DEVICEW * info, DWORD flags))   \
  F(BOOL, CloseTouchInputHandle, (HTOUCHINPUT input))                                                \
  F(BOOL, GetTouchInputInfo, (HTOUCHINPUT input, UINT count, TOUCHINPUT * inputs, int size))         \
  F(BOOL, IsTouchWindow, (HWND window, PULONG flags))                                                \
  F(BOOL, RegisterTouchWindow, (HWND window, ULONG flags))                                           \
  F(BOOL, UnregisterTouchWindow, (HWND window))                                                      \
  F(BOOL, ShutdownBlockReasonCreate, (HWND window, LPCWSTR reason))                                  \
  F(BOOL, ShutdownBlockReasonDestroy, (HWND window))                                                 \
  F(UINT_PTR, SetTimer, (HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback))                 \
  F(BOOL, PostThreadMessageA, (DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam))          \
  F(BOOL, PostThreadMessageW, (DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam))          \
  F(BOOL, PeekMessageA, (MSG * message, HWND window, UINT filterMin, UINT filterMax, UINT remove))   \
  F(BOOL, PeekMessageW, (MSG * message, HWND window, UINT filterMin, UINT filterMax, UINT remove))   \
  F(BOOL, GetMessageA, (MSG * message, HWND window, UINT filterMin, UINT filterMax))                 \
  F(BOOL, GetMessageW, (MSG * message, HWND window, UINT filterMin, UINT filterMax))                 \
  F(LRESULT, SendMessageA, (HWND window, UINT message, WPARAM wParam, LPARAM lParam))                \
  F(LRESULT, SendMessageW, (HWND window, UINT message, WPARAM wParam, LPARAM lParam))                \
  F(BOOL, PostMessageA, (HWND window, UINT message, WPARAM wParam, LPARAM lParam))                   \
  F(BOOL, PostMessageW, (HWND window, UINT message, WPARAM wParam, LPARAM lParam))                   \
  F(void, PostQuitMessage, (int exitCode))                                                           \
  F(LRESULT, DefWindowProcA, (HWND window, UINT message, WPARAM wParam, LPARAM lParam))              \
  F(LRESULT, DefWindowProcW, (HWND window, UINT message, WPARAM wParam, LPARAM lParam))              \
  F(int, TranslateAcceleratorA, (HWND window, HACCEL table, MSG * message))                          \
  F(int, TranslateAcceleratorW, (HWND window, HACCEL table, MSG * message))                          \
  F(BOOL, TranslateMessage, (const MSG* message))                                                    \
  F(LRESULT, DispatchMessageA, (const MSG* message))                                                 \
  F(LRESULT, DispatchMessageW, (const MSG* message))                                                 \
  F(DWORD, MsgWaitForMultipleObjects, (DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask)) \
  F(DWORD, GetQueueStatus, (UINT flags))                                                             \
  F(UINT, RegisterWindowMessageA, (LPCSTR name))                                                     \
  F(UINT, RegisterWindowMessageW, (LPCWSTR name))                                                    \
  F(ATOM, RegisterClassA, (const WNDCLASSA* windowClass))                                            \
  F(ATOM, RegisterClassW, (const WNDCLASSW* windowClass))                                            \
  F(ATOM, RegisterClassExA, (const WNDCLASSEXA* windowClass))                                        \
  F(ATOM, RegisterClassExW, (const WNDCLASSEXW* windowClass))                                        \
  F(BOOL, UnregisterClassA, (LPCSTR className, HINSTANCE instance))                                  \
  F(BOOL, UnregisterClassW, (LPCWSTR className, HINSTANCE instance))                                 \
  F(DWORD, SetClassLongA, (HWND window, int index, LONG value))                                      \
  F(DWORD, SetClassLongW, (HWND window, int index, LONG value))                                      \
  F(ULONG_PTR, SetClassLongPtrA, (HWND window, int index, LONG_PTR value))                           \
  F(ULONG_PTR, SetClassLongPtrW, (HWND window, int index, LONG_PTR value))                           \
  F(HDC, GetDC, (HWND window))                                                                       \
  F(int, ReleaseDC, (HWND window, HDC dc))                                                           \
  F(HDC, BeginPaint, (HWND window, PAINTSTRUCT * paint))                                             \
  F(BOOL, EndPaint, (HWND window, const PAINTSTRUCT* paint))                                         \
  F(int, MessageBoxA, (HWND window, LPCSTR text, LPCSTR caption, UINT type))                         \
  F(int, MessageBoxW, (HWND window, LPCWSTR text, LPCWSTR caption, UINT type))                       \
  F(int, GetSystemMetrics, (int index))                                                              \
  F(LONG, ChangeDisplaySettingsA, (DEVMODEA * mode, DWORD flags))                                    \
  F(LONG, ChangeDisplaySettingsW, (DEVMODEW * mode, DWORD flags))                                    \
  F(int, ShowCursor, (BOOL show))                                                                    \
  F(BOOL, SetCursorPos, (int x, int y))                                                              \
  F(BOOL, GetCursorPos, (POINT * point))                                                             \
  F(HCURSOR, SetCursor, (HCURSOR cursor))                                                            \
  F(HCURSOR, LoadCursorA, (HINSTANCE instance, LPCSTR name))                                         \
  F(HCURSOR, LoadCursorW, (HINSTANCE instance, LPCWSTR name))                                        \
  F(HICON, LoadIconA, (HINSTANCE instance, LPCSTR name))                                             \
  F(HICON, LoadIconW, (HINSTANCE instance, LPCWSTR name))                                            \
  F(BOOL, ClipCursor, (const RECT* rect))                                                            \
  F(HMENU, LoadMenuA, (HINSTANCE instance, LPCSTR name))                                             \
  F(HMENU, LoadMenuW, (HINSTANCE instance, LPCWSTR name))                                            \
  F(HMENU, CreateMenu, (void))                                                                       \
  F(BOOL, DeleteMenu, (HMENU menu, UINT position, UINT flags))                                       \
  F(BOOL, DestroyMenu, (HMENU menu))                                                                 \
  F(BOOL, EnableMenuItem, (HMENU menu, UINT item, UINT enable))                                      \
  F(HMENU, GetSubMenu, (HMENU menu, int position))                                                   \
  F(BOOL, SetMenuItemInfoA, (HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info))     \
  F(BOOL, SetMenuItemInfoW, (HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info))     \
  F(BOOL, GetMenuItemInfoA, (HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA * info))          \
  F(BOOL, GetMenuItemInfoW, (HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW * info))          \
  F(BOOL, SetMenu, (HWND window, HMENU menu))                                                        \
  F(BOOL, DrawMenuBar, (HWND window))                                                                \
  F(int, GetMenuItemCount, (HMENU menu))                                                             \
  F(BOOL, InsertMenuItemA, (HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info))      \
  F(BOOL, InsertMenuItemW, (HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info))      \
  F(int, SetWindowRgn, (HWND window, HRGN region, BOOL redraw))                                      \
  F(int, FillRect, (HDC dc, const RECT* rect, HBRUSH brush))                                         \
  F(BOOL, SystemParametersInfoA, (UINT action, UINT parameter, LPVOID value, UINT winIni))           \
  F(BOOL, SystemParametersInfoW, (UINT action, UINT parameter, LPVOID value, UINT winIni))           \
  F(BOOL, AttachThreadInput, (DWORD attach, DWORD attachTo, BOOL doAttach))                          \
  F(HHOOK, SetWindowsHookExW, (int hookId, HOOKPROC function, HINSTANCE module, DWORD threadId))     \
  F(BOOL, UnhookWindowsHookEx, (HHOOK hook))                                                         \
  F(BOOL, GetKeyboardState, (PBYTE keyState))                                                        \
  F(HKL, GetKeyboardLayout, (DWORD threadId))                                                        \
  F(BOOL, KillTimer, (HWND window, UINT_PTR id))                                                     \
  F(BOOL, EnumDisplaySettingsA, (LPCSTR device, DWORD mode, DEVMODEA * devMode))                     \
  F(BOOL, EnumDisplaySettingsW, (LPCWSTR device, DWORD mode, DEVMODEW * devMode))                    \
  F(BOOL, EnumDisplayMonitors, (HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data))    \
  F(BOOL, IsDialogMessageA, (HWND dialog, MSG * message))                                            \
  F(BOOL, IsDialogMessageW, (HWND dialog, MSG * message))                                            \
  F(BOOL, OpenClipboard, (HWND owner))                                                               \
  F(BOOL, CloseClipboard, (void))                                                                    \
  F(BOOL, EmptyClipboard, (void))                                                                    \
  F(HANDLE, SetClipboardData, (UINT format, HANDLE data))                                            \
  F(HANDLE, GetClipboardData, (UINT format))                                                         \
  F(BOOL, IsClipboardFormatAvailable, (UINT format))                                                 \
  F(HACCEL, CreateAcceleratorTableA, (ACCEL * entries, int count))                                   \
  F(HACCEL, CreateAcceleratorTableW, (ACCEL * entries, int count))                                   \
  F(BOOL, DestroyAcceleratorTable, (HACCEL table))                                                   \
  F(int, CopyAcceleratorTableA, (HACCEL table, ACCEL * entries, int count))                          \
  F(int, CopyAcceleratorTableW, (HACCEL table, ACCEL * entries, int count))                          \
  F(BOOL, GetMonitorInfoA, (HMONITOR monitor, MONITORINFO * info))                                   \
  F(BOOL, GetMonitorInfoW, (HMONITOR monitor, MONITORINFO * info))                                   \
  F(DWORD, CharLowerBuffA, (LPSTR text, DWORD length))                                               \
  F(DWORD, CharLowerBuffW, (LPWSTR text, DWORD length))                                              \
  F(UINT, GetRawInputDeviceList, (RAWINPUTDEVICELIST * list, PUINT count, UINT size))                \
  F(UINT, GetRawInputDeviceInfoA, (HANDLE device, UINT command, LPVOID data, PUINT size))

// Splits the User32 list into two passes. In WinApi_LoadGroup the first loop binds the names for
// which this is false and the second those for which it is true, so each entry is bound exactly
// once. IsTouchWindow, for example, matches the third comparison, is skipped in the first loop and
// bound in the second. The comparison is exact and case-sensitive; a name that is here but not in
// the list has no effect. The argument is repeated in each comparison, so it must have no side
// effects, and kv_streq must be declared where the macro is used.
#define KV_WINAPI_USER32_IS_LATE(name)                                                               \
  (kv_streq(name, "CloseTouchInputHandle") || kv_streq(name, "GetTouchInputInfo") ||                 \
   kv_streq(name, "IsTouchWindow") || kv_streq(name, "RegisterTouchWindow") ||                       \
   kv_streq(name, "UnregisterTouchWindow"))

// Names carry their A or W suffix because the lookup needs the exported name, and because plain
// ones such as GetObject are macros in windows.h. A line comment placed among the entries would
// swallow the rest of the list: continued lines are joined before comments are removed. An object
// must be selected out of its device context before DeleteObject, so the value SelectObject
// returned has to be kept. CombineRgn writes into a region that must already exist.
// GetGlyphOutline pads bitmap rows to 4 bytes: an 8-bit grey glyph 10 pixels wide has rows of 12
// bytes.
#define KV_WINAPI_GDI32(F)                                                                           \
  F(HANDLE, AddFontMemResourceEx, (PVOID font, DWORD size, PVOID reserved, DWORD * fontCount))       \
  F(BOOL, RemoveFontMemResourceEx, (HANDLE font))                                                    \
  F(DWORD, GetFontUnicodeRanges, (HDC dc, GLYPHSET * glyphSet))                                      \
  F(int, GetDeviceCaps, (HDC dc, int index))                                                         \
  F(int, EnumFontFamiliesExA, (HDC dc, LOGFONTA * font, FONTENUMPROCA callback, LPARAM data, DWORD flags)) \
  F(int, EnumFontFamiliesExW, (HDC dc, LOGFONTW * font, FONTENUMPROCW callback, LPARAM data, DWORD flags)) \
  F(HFONT, CreateFontA, (int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR faceName)) \
  F(HFONT, CreateFontW, (int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName)) \
  F(BOOL, GetTextMetricsA, (HDC dc, TEXTMETRICA * metrics))                                          \
  F(BOOL, GetTextMetricsW, (HDC dc, TEXTMETRICW * metrics))                                          \
  F(BOOL, GetTextExtentPoint32A, (HDC dc, LPCSTR text, int length, SIZE * size))                     \
  F(BOOL, GetTextExtentPoint32W, (HDC dc, LPCWSTR text, int length, SIZE * size))                    \
  F(DWORD, GetCharacterPlacementA, (HDC dc, LPCSTR text, int count, int maxExtent, GCP_RESULTSA * results, DWORD flags)) \
  F(DWORD, GetCharacterPlacementW, (HDC dc, LPCWSTR text, int count, int maxExtent, GCP_RESULTSW * results, DWORD flags)) \
  F(DWORD, GetGlyphOutlineA, (HDC dc, UINT character, UINT format, GLYPHMETRICS * metrics, DWORD bufferSize, LPVOID buffer, const MAT2* matrix)) \
  F(DWORD, GetGlyphOutlineW, (HDC dc, UINT character, UINT format, GLYPHMETRICS * metrics, DWORD bufferSize, LPVOID buffer, const MAT2* matrix)) \
  F(BOOL, TextOutA, (HDC dc, int x, int y, LPCSTR text, int length))                                 \
  F(BOOL, TextOutW, (HDC dc, int x, int y, LPCWSTR text, int length))                                \
  F(COLORREF, SetTextColor, (HDC dc, COLORREF color))                                                \
  F(COLORREF, SetBkColor, (HDC dc, COLORREF color))                                                  \
  F(int, SetBkMode, (HDC dc, int mode))                                                              \
  F(HDC, CreateCompatibleDC, (HDC dc))                                                               \
  F(HDC, CreateDCA, (LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* mode))               \
  F(HDC, CreateDCW, (LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode))            \
  F(int, GetObjectA, (HANDLE object, int size, LPVOID buffer))                                       \
  F(int, GetObjectW, (HANDLE object, int size, LPVOID buffer))                                       \
  F(HGDIOBJ, GetStockObject, (int index))                                                            \
  F(HGDIOBJ, SelectObject, (HDC dc, HGDIOBJ object))                                                 \
  F(BOOL, DeleteObject, (HGDIOBJ object))                                                            \
  F(BOOL, DeleteDC, (HDC dc))                                                                        \
  F(HBRUSH, CreateSolidBrush, (COLORREF color))                                                      \
  F(BOOL, Rectangle, (HDC dc, int left, int top, int right, int bottom))                             \
  F(BOOL, BitBlt, (HDC dc, int x, int y, int cx, int cy, HDC source, int x1, int y1, DWORD rop))     \
  F(HBITMAP, CreateDIBSection, (HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)) \
  F(int, StretchDIBits, (HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop)) \
  F(int, SetDIBitsToDevice, (HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage)) \
  F(HRGN, CreateRectRgn, (int x1, int y1, int x2, int y2))                                           \
  F(int, CombineRgn, (HRGN destination, HRGN source1, HRGN source2, int mode))                       \
  F(HRGN, ExtCreateRegion, (const XFORM* xform, DWORD count, const RGNDATA* data))                  \
  F(DWORD, GetKerningPairsW, (HDC dc, DWORD pairs, KERNINGPAIR * kerningPairs))

// These functions return their error code directly, with 0 for success, so GetLastError is not the
// place to look. The data length of RegQueryValueEx is in bytes, both going in and coming out,
// even in the wide version: 10 characters plus the terminator are 22 bytes. Stored text need not
// end in a terminator, so a reader must use the returned length or add its own. RegEnumKey instead
// counts its name buffer in characters; its index starts at 0 and rises until the call reports
// that no items are left.
#define KV_WINAPI_ADVAPI32(F)                                                                        \
  F(LSTATUS, RegOpenKeyA, (HKEY key, LPCSTR subKey, PHKEY result))                                   \
  F(LSTATUS, RegOpenKeyW, (HKEY key, LPCWSTR subKey, PHKEY result))                                  \
  F(LSTATUS, RegEnumKeyA, (HKEY key, DWORD index, LPSTR name, DWORD nameLength))                     \
  F(LSTATUS, RegEnumKeyW, (HKEY key, DWORD index, LPWSTR name, DWORD nameLength))                    \
  F(LSTATUS, RegOpenKeyExA, (HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result))  \
  F(LSTATUS, RegOpenKeyExW, (HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)) \
  F(LSTATUS, RegQueryValueExA, (HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataLength)) \
  F(LSTATUS, RegQueryValueExW, (HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataLength))

// DragQueryFile has three uses, chosen by its arguments. File index 0xFFFFFFFF returns the number
// of dropped files; a valid index with a null name returns the length of that path without its
// terminator; with a buffer it copies the path. With 3 files the valid indices are 0 to 2, and a
// path of 20 characters needs a buffer of 21. The length counts characters, not bytes, also in the
// wide version. DragFinish frees the drop handle, so it comes after the last query and the handle
// is dead from then on.
#define KV_WINAPI_SHELL32(F)                                                                         \
  F(UINT, DragQueryFileA, (HDROP drop, UINT file, LPSTR name, UINT length))                          \
  F(UINT, DragQueryFileW, (HDROP drop, UINT file, LPWSTR name, UINT length))                         \
  F(void, DragFinish, (HDROP drop))                                                                  \
  F(void, DragAcceptFiles, (HWND window, BOOL accept))

// The result is an NTSTATUS, declared here as LONG: 0 is success and negative values are errors,
// unlike the BOOL of GetVersionEx in the Kernel32 group, where 0 is failure. The caller must set
// the structure's size field before the call. It is worth having beside GetVersionEx because that
// one can report an older system to a program whose manifest does not name the current one. ntdll
// is already mapped in every Windows process, so loading this group brings in no new DLL, but the
// group is filled and freed like the others.
#define KV_WINAPI_NTDLL(F) F(LONG, RtlGetVersion, (RTL_OSVERSIONINFOW * info))

// Some editions of Windows come without Media Foundation. LoadLibraryA then returns null, the
// loader stores that and returns before its binding loop, and all seven entries keep the null they
// had in the zero-initialised table. Each successful MFStartup needs an MFShutdown, made while the
// entries are still filled. Objects handed out through the double pointers are COM references the
// caller releases. The wave format from MFCreateWaveFormatExFromMFMediaType is different: it is
// plain memory to be freed with CoTaskMemFree, which is in the Ole32 group.
#define KV_WINAPI_MFPLAT(F)                                                                          \
  F(HRESULT, MFStartup, (ULONG version, DWORD flags))                                                \
  F(HRESULT, MFShutdown, (void))                                                                     \
  F(HRESULT, MFCreateMediaType, (IMFMediaType * *type))                                              \
  F(HRESULT, MFCreateWaveFormatExFromMFMediaType, (IMFMediaType * type, WAVEFORMATEX * *format, UINT32 * size, UINT32 flags)) \
  F(HRESULT, MFCreateAttributes, (IMFAttributes * *attributes, UINT32 initialSize))                  \
  F(HRESULT, MFCreateAsyncResult, (IUnknown * object, IMFAsyncCallback * callback, IUnknown * state, IMFAsyncResult * *result)) \
  F(HRESULT, MFInvokeCallback, (IMFAsyncResult * result))

// This group has its own module handle, so it can be absent while the Mfplat group is present;
// code that wants a source reader has to test entries of both. MFStartup from that group must have
// succeeded before either function is called. The two differ only in the source, a URL or path
// against a byte stream the caller supplies, and both accept null attributes for the defaults. The
// reader comes back as a COM reference, which has to be released before MFShutdown and before the
// DLLs are freed.
#define KV_WINAPI_MFREADWRITE(F)                                                                     \
  F(HRESULT, MFCreateSourceReaderFromURL, (LPCWSTR url, IMFAttributes * attributes, IMFSourceReader * *reader)) \
  F(HRESULT, MFCreateSourceReaderFromByteStream, (IMFByteStream * stream, IMFAttributes * attributes, IMFSourceReader * *reader))

// The value is taken as const and stays the caller's: after the conversion it still has to be
// cleared with PropVariantClear, which is in the Ole32Extra group. The conversion can fail when
// the stored type has no integer form, so the result is to be read only after a success code. As
// with every entry, the parameter list stands in its own parentheses; that makes it one macro
// argument, and its inner commas do not split it. A group with one function can stay on one line,
// with no continuation mark.
#define KV_WINAPI_PROPSYS(F) F(HRESULT, PropVariantToInt64, (const PROPVARIANT* value, LONGLONG* result))

// The two are used in order: ScriptItemize cuts text into runs, and ScriptShape turns one run into
// glyphs using that run's analysis. The item array also receives a closing item that marks the end
// of the text, so with items starting at 0 and 5 and the closing one at 9, the runs are 5 and 4
// characters long. Both return E_OUTOFMEMORY when the output array is too small, which means
// enlarge it and call again. The cluster array has one element per character, while glyphs and
// attributes have room for maxGlyphs.
#define KV_WINAPI_USP10(F)                                                                           \
  F(HRESULT, ScriptItemize, (const WCHAR* text, int length, int maxItems, const SCRIPT_CONTROL* control, const SCRIPT_STATE* state, SCRIPT_ITEM* items, int* itemCount)) \
  F(HRESULT, ScriptShape, (HDC dc, SCRIPT_CACHE * cache, const WCHAR* text, int length, int maxGlyphs, SCRIPT_ANALYSIS * analysis, WORD * glyphs, WORD * clusters, SCRIPT_VISATTR * attributes, int* glyphCount))

// EnsureWinApiTableSlow calls SetProcessDpiAwareness itself right after filling the table, and
// tests the entry first because older systems have no shcore.dll. Its result is ignored there:
// once the awareness of a process is set, by a manifest or an earlier call, a further attempt is
// refused, and the existing setting simply stays. The other two read the state back.
// GetDpiForMonitor reports dots per inch with 96 as the unscaled value, so 144 means a scale of
// 144 / 96 = 1.5. Both dpi pointers receive a value.
#define KV_WINAPI_SHCORE(F)                                                                          \
  F(HRESULT, SetProcessDpiAwareness, (PROCESS_DPI_AWARENESS value))                                  \
  F(HRESULT, GetProcessDpiAwareness, (HANDLE process, PROCESS_DPI_AWARENESS * value))                \
  F(HRESULT, GetDpiForMonitor, (HMONITOR monitor, MONITOR_DPI_TYPE type, UINT * dpiX, UINT * dpiY))

// This group is in the release order but not in the load order, so LoadWin32Functions leaves its
// handle and entry as they are. Whoever fills it must store in D3DX9Module a handle with a
// reference of its own, because ReleaseWin32Functions calls FreeLibrary on it once and clears both
// fields. A null handle is skipped there. Release does nothing while Loaded is 0, so a group
// filled without the main table would not be freed by it. The shader, error and constant table
// outputs are COM-style objects that the caller releases.
#define KV_WINAPI_D3DX9(F)                                                                           \
  F(HRESULT, D3DXCompileShader, (LPCSTR source, UINT length, const D3DXMACRO* defines, ID3DXInclude* include, LPCSTR function, LPCSTR profile, DWORD flags, ID3DXBuffer** shader, ID3DXBuffer** errors, ID3DXConstantTable** constants))

// Filled and freed in the same way as the D3DX9 group, but with a signature that is not
// interchangeable: it takes a name for the source, has two flag words, and returns code and errors
// without a constant table. A caller that can use either compiler therefore needs a separate call
// for each. The error blob can be set even on success, since warnings go there too, so it is
// released whenever it is not null. Blobs are released before the DLL is freed, as their code
// lives in it.
#define KV_WINAPI_D3DCOMPILER(F)                                                                     \
  F(HRESULT, D3DCompile, (LPCVOID data, SIZE_T size, LPCSTR sourceName, const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entryPoint, LPCSTR target, UINT flags1, UINT flags2, ID3DBlob** code, ID3DBlob** errors))

// A second group on ole32 with its own handle field, so it is loaded, tested and freed apart from
// the Ole32 group. It sits near the end of the record but is loaded eighth, between Comctl32 and
// User32; the loader's order arrays, not the position here, decide that. All groups share one
// struct, so a function name may appear in only one list: repeating CoTaskMemFree here, for
// example, would declare the same member twice. PropVariantClear is for PROPVARIANT; a VARIANT
// goes to VariantClear in the OleAut32 group.
#define KV_WINAPI_OLE32_EXTRA(F)                                                                     \
  F(HRESULT, CoSetProxyBlanket, (IUnknown * proxy, DWORD authnService, DWORD authzService, OLECHAR * principalName, DWORD authnLevel, DWORD impLevel, RPC_AUTH_IDENTITY_HANDLE authInfo, DWORD capabilities)) \
  F(HRESULT, PropVariantClear, (PROPVARIANT * value))

#define KV_WINAPI_DWMAPI(F)                                                                          \
  F(HRESULT, DwmEnableComposition, (UINT action))                                                    \
  F(HRESULT, DwmGetWindowAttribute, (HWND window, DWORD attribute, PVOID value, DWORD size))

// The DLL groups in record order: G(group, module-handle field, function list).
#define KV_WINAPI_GROUPS(G)                           \
  G(Ws2_32, Ws2_32Module, KV_WINAPI_WS2_32)           \
  G(Imm32, Imm32Module, KV_WINAPI_IMM32)              \
  G(Winmm, WinmmModule, KV_WINAPI_WINMM)              \
  G(Kernel32, Kernel32Module, KV_WINAPI_KERNEL32)     \
  G(Ole32, Ole32Module, KV_WINAPI_OLE32)              \
  G(OleAut32, OleAut32Module, KV_WINAPI_OLEAUT32)     \
  G(Comctl32, Comctl32Module, KV_WINAPI_COMCTL32)     \
  G(User32, User32Module, KV_WINAPI_USER32)           \
  G(Gdi32, Gdi32Module, KV_WINAPI_GDI32)              \
  G(Advapi32, Advapi32Module, KV_WINAPI_ADVAPI32)     \
  G(Shell32, Shell32Module, KV_WINAPI_SHELL32)        \
  G(Ntdll, NtdllModule, KV_WINAPI_NTDLL)              \
  G(Mfplat, MfplatModule, KV_WINAPI_MFPLAT)           \
  G(Mfreadwrite, MfreadwriteModule, KV_WINAPI_MFREADWRITE) \
  G(Propsys, PropsysModule, KV_WINAPI_PROPSYS)        \
  G(Usp10, Usp10Module, KV_WINAPI_USP10)              \
  G(Shcore, ShcoreModule, KV_WINAPI_SHCORE)           \
  G(D3DX9, D3DX9Module, KV_WINAPI_D3DX9)              \
  G(D3DCompiler, D3DCompilerModule, KV_WINAPI_D3DCOMPILER) \
  G(Ole32Extra, Ole32ExtraModule, KV_WINAPI_OLE32_EXTRA) \
  G(Dwmapi, DwmapiModule, KV_WINAPI_DWMAPI)
