// Korvan platform layer: kernel32.dll on POSIX.
// Threads with suspend counts, one waitable-object design for events,
// semaphores and threads, recursive critical sections, virtual memory, heaps,
// clocks and system information.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kernel32 {

// Last error (thread-local), also set by the other modules.
void Kernel32_SetLastError(DWORD error);
DWORD WINAPI GetLastError();

// Critical sections
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);

// Threads
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
void WINAPI ExitThread(DWORD exitCode);
HANDLE WINAPI GetCurrentThread();
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI SuspendThread(HANDLE thread);
DWORD WINAPI ResumeThread(HANDLE thread);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
int WINAPI GetThreadPriority(HANDLE thread);
void WINAPI Sleep(DWORD milliseconds);

// Events, semaphores, waits, handles
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE handle);

// Memory
LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);
HANDLE WINAPI GetProcessHeap();
LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL WINAPI GlobalFree(HGLOBAL memory);
LPVOID WINAPI GlobalLock(HGLOBAL memory);
BOOL WINAPI GlobalUnlock(HGLOBAL memory);
SIZE_T WINAPI GlobalSize(HGLOBAL memory);

// Clocks and system information
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD WINAPI GetTickCount();
void WINAPI GetSystemInfo(LPSYSTEM_INFO info);

// The current directory in the drive namespace: Z:\ is the Linux root.
DWORD WINAPI GetCurrentDirectoryW(DWORD length, LPWSTR buffer);

// Code pages: 932, 936, 949, 950, 1252 and UTF-8 as Windows converts them;
// the system's OEM and ANSI page is 932.
UINT WINAPI GetOEMCP();
UINT WINAPI GetACP();
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideLength);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR text, int length,
                               LPCSTR defaultChar, LPBOOL usedDefaultChar);

// ---------------------------------------------------------------- files and paths

// Paths (Kernel32Path.cpp). Linux names are bytes, usually UTF-8: bytes that
// are not UTF-8 travel as the lone surrogates U+DC80..U+DCFF, so every name
// read from a directory opens again. Kernel32_WideToUtf8 gives false (with
// U+FFFD in place of the fault) for any other lone surrogate.
std::u16string Kernel32_Utf8ToWide(std::string_view text);
bool Kernel32_WideToUtf8(std::u16string_view text, std::string* out);
// The upper case of one UTF-16 unit, as names compare on Windows.
char16_t Kernel32_UpperCase(char16_t unit);
bool Kernel32_NamesEqualNoCase(std::u16string_view a, std::u16string_view b);
// Maps a Windows path (Z:\..., Z:..., \..., relative; '\' or '/') to an
// absolute Linux path with "." and ".." resolved by name, as Windows does.
// False with the last error set: ERROR_INVALID_PARAMETER (null),
// ERROR_PATH_NOT_FOUND (empty, another drive, a network path),
// ERROR_INVALID_NAME (characters Windows forbids in names),
// ERROR_FILENAME_EXCED_RANGE (longer than Linux allows).
bool Kernel32_MapPath(std::u16string_view path, std::string* linuxPath);
// Kernel32_MapPath, then, when that exact path does not exist, each missing
// component is replaced by a case-insensitive match from its directory;
// components nothing matches stay as given (so a new file can be created).
bool Kernel32_LocatePath(std::u16string_view path, std::string* linuxPath);
// "Z:" followed by the absolute Linux path with '\' separators.
std::u16string Kernel32_WindowsPath(std::string_view linuxPath);
// Sets the last error for a failed file system call on a path: ENOENT gives
// ERROR_FILE_NOT_FOUND when the parent folder exists, else ERROR_PATH_NOT_FOUND.
void Kernel32_SetErrorFromErrno(int error, const std::string& linuxPath);
// Windows buffer rule for returned texts: the length without terminator when
// it fits, otherwise the size needed with terminator and nothing written.
DWORD Kernel32_CopyOut(std::u16string_view text, LPWSTR buffer, DWORD length);

// ANSI texts (Kernel32Ansi.cpp). For now only ASCII converts; any other byte
// or character fails with ERROR_NO_UNICODE_TRANSLATION.
bool Kernel32_AnsiToWide(LPCSTR text, std::u16string* out);
bool Kernel32_WideToAnsi(std::u16string_view text, std::string* out);
DWORD Kernel32_CopyOutAnsi(std::u16string_view text, LPSTR buffer, DWORD length);

// Files (Kernel32File.cpp)
HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD disposition, DWORD flags, HANDLE templateFile);
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, OVERLAPPED* overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, OVERLAPPED* overlapped);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL WINAPI DeleteFileW(LPCWSTR name);
BOOL WINAPI DeleteFileA(LPCSTR name);
// CloseHandle's hook for handles that are not waitable objects: closes a file
// or find handle; anything else fails with ERROR_INVALID_HANDLE.
BOOL Kernel32_CloseFileHandle(HANDLE handle);

// Directory listings (Kernel32Find.cpp)
HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
HANDLE WINAPI FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL WINAPI FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL WINAPI FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data);
BOOL WINAPI FindClose(HANDLE find);
// Closes a find handle for Kernel32_CloseFileHandle; false when it is none.
bool Kernel32_CloseFindHandle(HANDLE handle);
// Windows wildcard match of one name (case-insensitive; *.* matches all).
bool Kernel32_WildcardMatch(std::u16string_view pattern, std::u16string_view name);

// Current and temporary folders (Kernel32Path.cpp)
DWORD WINAPI GetCurrentDirectoryA(DWORD length, LPSTR buffer);
BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path);
BOOL WINAPI SetCurrentDirectoryA(LPCSTR path);
DWORD WINAPI GetTempPathW(DWORD length, LPWSTR buffer);
DWORD WINAPI GetTempPathA(DWORD length, LPSTR buffer);
UINT WINAPI GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);

// Time (Kernel32Time.cpp). FILETIME counts 100 ns since 1601-01-01 UTC.
uint64_t Kernel32_FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void WINAPI GetLocalTime(LPSYSTEMTIME time);
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);

// Strings and arithmetic (Kernel32String.cpp)
int WINAPI lstrlenA(LPCSTR text);
int WINAPI lstrlenW(LPCWSTR text);
int WINAPI lstrcmpA(LPCSTR first, LPCSTR second);
int WINAPI lstrcmpW(LPCWSTR first, LPCWSTR second);
LPSTR WINAPI lstrcpyA(LPSTR destination, LPCSTR source);
LPWSTR WINAPI lstrcpyW(LPWSTR destination, LPCWSTR source);
LPSTR WINAPI lstrcpynA(LPSTR destination, LPCSTR source, int length);
LPWSTR WINAPI lstrcpynW(LPWSTR destination, LPCWSTR source, int length);
int WINAPI MulDiv(int number, int numerator, int denominator);

// Process and debugger output (Kernel32System.cpp). The debug strings go to
// standard error only while the environment variable KV_DEBUG_OUTPUT is set
// to something other than "" or "0".
void WINAPI ExitProcess(UINT exitCode);
void WINAPI OutputDebugStringW(LPCWSTR text);
void WINAPI OutputDebugStringA(LPCSTR text);
// This platform's own: one line on standard error for the person who ran the
// program, in one write: the program's name, ": ", the text, a line break.
void WINAPI Korvan_SayOnStandardError(LPCWSTR text);

// Version: Windows 10 build 19045 (Kernel32Version.cpp)
BOOL WINAPI GetVersionExA(OSVERSIONINFOA* info);
BOOL WINAPI GetVersionExW(OSVERSIONINFOW* info);
BOOL WINAPI VerifyVersionInfoA(OSVERSIONINFOEXA* info, DWORD typeMask, DWORDLONG conditionMask);
BOOL WINAPI VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask);
ULONGLONG WINAPI VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);
// Fills the version fields common to every version query (ntdll's RtlGetVersion too).
void Kernel32_FillVersion(DWORD* major, DWORD* minor, DWORD* build, DWORD* platform);

// Memory and power status from Linux (Kernel32Status.cpp)
void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status);
BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);
BOOL WINAPI GetSystemPowerStatus(SYSTEM_POWER_STATUS* status);
// Where the power supplies are read from (/sys/class/power_supply; for the platform's tests).
void Kernel32_SetPowerSupplyRoot(const char* path);

// Module handles (loader/Loader.cpp): null names the program.
HMODULE WINAPI GetModuleHandleA(LPCSTR name);
HMODULE WINAPI GetModuleHandleW(LPCWSTR name);

// Module resources (Kernel32Resource.cpp). Linux programs carry no resource
// section, so every module starts with none; the platform (and its tests)
// give a module resources with Resource_Register. Types and names are texts
// (compared without regard to case) or integer ids below 0x10000; a null
// module is the program. The bytes are copied and stay at one address for
// the life of the process. FALSE with ERROR_ALREADY_EXISTS when the module
// already has a resource of that type and name.
BOOL Resource_Register(HMODULE module, LPCWSTR type, LPCWSTR name, const void* bytes, DWORD size);
HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
LPVOID WINAPI LockResource(HGLOBAL data);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);

}  // namespace kernel32
