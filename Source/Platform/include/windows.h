// Korvan platform layer: the Windows types, constants and structures that the
// library uses, with Windows sizes (32-bit DWORD/LONG/BOOL, UTF-16 WCHAR).
// Structures not yet used by any area are declared but not defined.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
// A macro, not a type, so with pointer typedefs it binds to the pointer: CONST LPSTR is a fixed
// pointer to writable text, and LPCSTR is the one to use for read-only text.
#define CONST const

// ---------------------------------------------------------------- scalars
typedef int32_t BOOL;
// BYTE, BOOLEAN and uint8_t are one type to the compiler, so overloads can't tell them apart.
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed at 32 bits because plain long is 64 bits on most 64-bit Unix-like systems, which would
// change the size of nearly every structure below that holds a LONG.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
// Stays at 16 bits where wchar_t has 32. char16_t is a type of its own, so wide literals are
// written u"..." and not L"...", and a character beyond U+FFFF takes two units.
typedef char16_t WCHAR;
typedef float FLOAT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
// The _PTR types are as wide as a pointer. Passing a pointer through DWORD or LONG instead would
// drop its upper 32 bits.
typedef int64_t INT_PTR;
typedef uint64_t UINT_PTR;
typedef int64_t LONG_PTR;
typedef uint64_t ULONG_PTR;
typedef uint64_t DWORD_PTR;
typedef uint64_t SIZE_T;
typedef int64_t SSIZE_T;
// Signed on purpose: the top bit marks failure, and SUCCEEDED and FAILED simply test the sign.
typedef int32_t HRESULT;
// Message parameters are 64 bits wide so that they can carry pointers as well as numbers.
typedef LONG_PTR LPARAM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef LONG LSTATUS;
typedef UINT MMRESULT;
typedef UINT MCIDEVICEID;
typedef DWORD MCIERROR;
typedef DWORD REGSAM;
// Unsigned, so a "less than 0" test for a bad socket can't hold; compare with the all-ones invalid
// value.
typedef UINT_PTR SOCKET;
typedef WCHAR OLECHAR;
// The type looks like any other wide string pointer, but a BSTR has its length stored in front of
// the text. It has to come from the SysAllocString family and go back through SysFreeString.
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* LPOLESTR;
typedef void* RPC_AUTH_IDENTITY_HANDLE;

typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef BOOL* LPBOOL;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef WORD* LPWORD;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef LONG* LPLONG;
typedef UINT* PUINT;
typedef INT* LPINT;

// The structures below are laid out by these widths; a build with another data model stops here
// and not at run time.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(BOOL) == 4 && sizeof(HRESULT) == 4);
static_assert(sizeof(WCHAR) == 2 && sizeof(LPARAM) == 8 && sizeof(void*) == 8);

// ---------------------------------------------------------------- handles
#define KV_DECLARE_HANDLE(name) struct name##__; typedef struct name##__* name
// Untyped, so the distinct handle types convert to it without a cast, as CloseHandle-style and GDI
// object calls expect. The way back needs a cast.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
// Handles made by the macro point to a structure that is never defined. The compiler therefore
// rejects an HWND where an HDC is wanted, and nobody can look inside a handle by accident.
KV_DECLARE_HANDLE(HINSTANCE);
// The same type as HINSTANCE, as HCURSOR is the same as HICON, so the two can be exchanged freely
// but not overloaded.
typedef HINSTANCE HMODULE;
KV_DECLARE_HANDLE(HWND);
KV_DECLARE_HANDLE(HDC);
KV_DECLARE_HANDLE(HMENU);
KV_DECLARE_HANDLE(HICON);
typedef HICON HCURSOR;
KV_DECLARE_HANDLE(HBRUSH);
KV_DECLARE_HANDLE(HFONT);
KV_DECLARE_HANDLE(HBITMAP);
KV_DECLARE_HANDLE(HRGN);
KV_DECLARE_HANDLE(HKEY);
KV_DECLARE_HANDLE(HRSRC);
KV_DECLARE_HANDLE(HMONITOR);
KV_DECLARE_HANDLE(HIMC);
KV_DECLARE_HANDLE(HDROP);
KV_DECLARE_HANDLE(HACCEL);
KV_DECLARE_HANDLE(HHOOK);
KV_DECLARE_HANDLE(HKL);
KV_DECLARE_HANDLE(HTOUCHINPUT);
KV_DECLARE_HANDLE(HWAVEOUT);
// Like HGDIOBJ and HRAWINPUT this is a bare void*, so mixing these up goes unnoticed by the
// compiler.
typedef HANDLE HGLOBAL;
typedef HANDLE HGDIOBJ;
typedef HANDLE HRAWINPUT;
typedef HKEY* PHKEY;
typedef HWAVEOUT* LPHWAVEOUT;
#undef KV_DECLARE_HANDLE

// Only a placeholder signature: cast the address to the function's true type before the call,
// since calling it through this one with other parameters is undefined.
typedef intptr_t (*FARPROC)();

// All 64 bits set, and so not null. The step through LONG_PTR widens -1 to pointer size first. A
// plain null test doesn't catch this value.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
// Counts characters with the terminating zero, so 259 are left for the path. The find-data layouts
// below depend on the number.
#define MAX_PATH 260

// ---------------------------------------------------------------- results
#define S_OK ((HRESULT)0)
// A success code although it isn't zero: SUCCEEDED(S_FALSE) is true, while a comparison with S_OK
// fails.
#define S_FALSE ((HRESULT)1)
// The hexadecimal constants don't fit a signed 32-bit value; the cast turns them negative, which
// is what the macros below rely on.
#define E_NOTIMPL ((HRESULT)0x80004001)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_POINTER ((HRESULT)0x80004003)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
// A Win32 error wrapped as an HRESULT: the low 16 bits of 0x80070057 are 0x57, or 87, the same as
// ERROR_INVALID_PARAMETER. E_HANDLE holds 6, ERROR_INVALID_HANDLE, in the same way.
#define E_INVALIDARG ((HRESULT)0x80070057)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// These are unsigned, positive codes, so FAILED reports none of them as a failure; compare them
// with ERROR_SUCCESS instead.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_TIMEOUT 1460u

// ---------------------------------------------------------------- threads and waits
#define WAIT_OBJECT_0 0u
// Like WAIT_OBJECT_0 this is a base to which the index of the object is added. With at most 64
// objects the ranges are 0 to 63 and 128 to 191, which overlap neither each other nor
// WAIT_TIMEOUT.
#define WAIT_ABANDONED 0x80u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
// The exit code reported for a running thread. A thread that itself ends with 259 looks as if it
// were still running, so waiting on the handle is the reliable test.
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x4u
#define MAXIMUM_WAIT_OBJECTS 64

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)
// Far outside the range of -15 to 15 used above, because 0 and the negative numbers are real
// priorities and can't signal an error.
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

typedef DWORD (WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

// The DWORD is followed by 4 bytes of padding before the pointer, so nLength should be set with
// sizeof and not from a sum of the members.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// The storage of a critical section: 40 bytes as on 64-bit Windows; kernel32
// keeps its own lock inside it.
struct alignas(8) CRITICAL_SECTION {
  // The members keep the size and alignment callers allocate; don't read or set them, since the
  // storage is used for another lock.
  void* DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
// 8 for the pointer, 4 + 4 for the counts and three times 8 for the rest make 40.
static_assert(sizeof(CRITICAL_SECTION) == 40);

// ---------------------------------------------------------------- memory
#define MEM_COMMIT 0x00001000u
// Reserving takes address space and committing makes it usable; the two bits may be combined in
// one call, 0x3000.
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define MEM_FREE 0x00010000u
#define MEM_PRIVATE 0x00020000u
#define MEM_TOP_DOWN 0x00100000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_EXECUTE_READWRITE 0x40u
#define HEAP_ZERO_MEMORY 0x00000008u
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
// Combines to 0x42: movable memory, so the handle must be locked to get an address. GPTR is 0x40
// because GMEM_FIXED is zero, and there the handle is the address itself.
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// One run of pages with equal state. Adding RegionSize to BaseAddress gives the next address to
// query when walking the address space.
struct MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  WORD PartitionId;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
};
typedef MEMORY_BASIC_INFORMATION* PMEMORY_BASIC_INFORMATION;
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 48);
// PartitionId ends at 22, and 2 bytes of padding bring the 64-bit RegionSize to 24. The three
// DWORDs after it end at 44, rounded up to 48.
static_assert(offsetof(MEMORY_BASIC_INFORMATION, RegionSize) == 24);

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  // Usually coarser than dwPageSize: reservations start at multiples of this value, while
  // protection works by page.
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;
static_assert(sizeof(SYSTEM_INFO) == 48);
static_assert(offsetof(SYSTEM_INFO, dwNumberOfProcessors) == 32);
#define PROCESSOR_ARCHITECTURE_AMD64 9

// Sizes here are SIZE_T and thus 64 bits wide in this build; two DWORDs and six of them give 56
// bytes.
struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
typedef MEMORYSTATUS* LPMEMORYSTATUS;

// ---------------------------------------------------------------- time
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    // Signed, so the sign of the whole number lives here; the low half has to stay unsigned or
    // joining the halves would go wrong.
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;
static_assert(sizeof(LARGE_INTEGER) == 8);

// Two DWORDs and not one 64-bit integer, which keeps the alignment at 4. Join them as high shifted
// left by 32, or low; don't cast the address to a 64-bit pointer, as the find data places one at
// offset 4.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  // The weekday stands between month and day, so a positional initializer must give it a place:
  // year, month, weekday, day.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;
static_assert(sizeof(SYSTEMTIME) == 16);

// ---------------------------------------------------------------- code pages
#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u
// The MB_ flags are for conversion to UTF-16 and the WC_ flags for conversion from it. They aren't
// interchangeable: rejecting invalid input is 0x8 in one set and 0x80 in the other.
#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_COMPOSITECHECK 0x00000200u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

// ---------------------------------------------------------------- files and paths
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// Codes, not bits: CREATE_NEW combined with CREATE_ALWAYS would give 3, which is OPEN_EXISTING.
// Exactly one is passed.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
// Also a possible low half of a valid position in a file beyond 4 GiB, so the last error has to be
// checked before treating it as a failure. The same goes for INVALID_FILE_SIZE.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

// ---------------------------------------------------------------- DPI
enum PROCESS_DPI_AWARENESS {
  PROCESS_DPI_UNAWARE = 0,
  PROCESS_SYSTEM_DPI_AWARE = 1,
  PROCESS_PER_MONITOR_DPI_AWARE = 2,
};
enum MONITOR_DPI_TYPE {
  MDT_EFFECTIVE_DPI = 0,
  MDT_ANGULAR_DPI = 1,
  MDT_RAW_DPI = 2,
  MDT_DEFAULT = MDT_EFFECTIVE_DPI,
};

// ---------------------------------------------------------------- COM basics
struct GUID {
  // Data1 to Data3 are integers in the machine's byte order while Data4 is a plain byte sequence,
  // so on a little-endian machine the memory doesn't read like the printed form.
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef CLSID* LPCLSID;
static_assert(sizeof(GUID) == 16);
typedef const GUID& REFGUID;
// A locally unique identifier (adapters are told apart by one).
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
// Compares by value, the eight bytes first and then the three integers. For the 24bppBGR and
// 24bppRGB formats the loop runs up to i = 7, finds 0x0C against 0x0D and returns false. The
// parameters are references, so a pointer must be checked for null before it is dereferenced for
// the call.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
// Zero, so it can't be tested with a bitwise and; a thread is multithreaded when
// COINIT_APARTMENTTHREADED is absent. The last two flags are bits that may be added to either.
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u
#define E_HANDLE ((HRESULT)0x80070006)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3)
// Reported when a thread was already initialized with the other threading model. COM is usable
// then, but this call must not be balanced with CoUninitialize.
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106)
#define DWMWA_EXTENDED_FRAME_BOUNDS 9u
#define DWMWA_CLOAKED 14u
#define DWM_EC_DISABLECOMPOSITION 0u
#define DWM_EC_ENABLECOMPOSITION 1u

// ---------------------------------------------------------------- declared for the WinApiTable
// These are defined by the areas that first use them.
struct OSVERSIONINFOA {
  // Set by the caller to the size of the structure before the call. The short and extended forms
  // begin alike, so this is how the callee knows how much it may write.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
// The short form with 8 more bytes at its end, which is why a pointer to it can stand in for the
// short one when the size member says 156.
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
// ntdll's twin of OSVERSIONINFOW (an OSVERSIONINFOEXW may be passed in its place).
struct RTL_OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
// Five DWORDs take 20 bytes, and the text adds 128 in the narrow form or 256 in the wide one. That
// gives 148 and 276; the extended members add 8 to each.
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOW) == 276);
static_assert(sizeof(OSVERSIONINFOEXA) == 156 && sizeof(OSVERSIONINFOEXW) == 284);
static_assert(offsetof(OSVERSIONINFOEXW, wServicePackMajor) == 276 && offsetof(OSVERSIONINFOEXW, wProductType) == 282);
static_assert(sizeof(RTL_OSVERSIONINFOW) == 276);
#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 1
// These bits name the members to compare, whereas the VER_EQUAL group below holds codes from 1 to
// 7 for how to compare them.
#define VER_MINORVERSION 0x0000001u
#define VER_MAJORVERSION 0x0000002u
#define VER_BUILDNUMBER 0x0000004u
#define VER_PLATFORMID 0x0000008u
#define VER_SERVICEPACKMINOR 0x0000010u
#define VER_SERVICEPACKMAJOR 0x0000020u
#define VER_SUITENAME 0x0000040u
#define VER_PRODUCT_TYPE 0x0000080u
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7
#define ERROR_BAD_ARGUMENTS 160u
#define ERROR_OLD_WIN_VERSION 1150u
// The position of a read or write on a file opened without overlapped I/O.
struct OVERLAPPED {
  ULONG_PTR Internal;      // status of the request
  ULONG_PTR InternalHigh;  // bytes transferred
  union {
    struct {
      // Together with OffsetHigh a 64-bit position: 5 GiB is OffsetHigh 1 and Offset 0x40000000.
      // Both must be set, or a leftover high half moves the access elsewhere.
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;
static_assert(sizeof(OVERLAPPED) == 32);
static_assert(offsetof(OVERLAPPED, Offset) == 16 && offsetof(OVERLAPPED, OffsetHigh) == 20);
static_assert(offsetof(OVERLAPPED, hEvent) == 24);
// One entry of a directory listing, as FindFirstFileA/FindNextFileA fill it.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes first here, the reverse of FILETIME; the size is high shifted left by 32,
  // or low.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
// The second name ends at 304 + 14 = 318, and the DWORD alignment rounds that up to 320. The wide
// form ends at 564 + 28 = 592 with nothing to pad.
static_assert(sizeof(WIN32_FIND_DATAA) == 320);
static_assert(offsetof(WIN32_FIND_DATAA, ftLastWriteTime) == 20 && offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == 28);
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44 && offsetof(WIN32_FIND_DATAA, cAlternateFileName) == 304);
// One entry of a directory listing, as FindFirstFileW/FindNextFileW fill it.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;
static_assert(sizeof(WIN32_FIND_DATAW) == 592);
static_assert(offsetof(WIN32_FIND_DATAW, ftLastWriteTime) == 20 && offsetof(WIN32_FIND_DATAW, nFileSizeHigh) == 28);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44 && offsetof(WIN32_FIND_DATAW, cAlternateFileName) == 564);
// BatteryFlag is a set of bits, so 9 means high and charging. Test it for 255 first: that value
// has the "no battery" bit set as well.
struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;        // 0 offline, 1 online, 255 unknown
  BYTE BatteryFlag;         // 1 high, 2 low, 4 critical, 8 charging, 128 no battery, 255 unknown
  BYTE BatteryLifePercent;  // 0-100, 255 unknown
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;      // seconds, 0xFFFFFFFF unknown
  DWORD BatteryFullLifeTime;  // seconds, 0xFFFFFFFF unknown
};
typedef SYSTEM_POWER_STATUS* LPSYSTEM_POWER_STATUS;
static_assert(sizeof(SYSTEM_POWER_STATUS) == 12);
struct MEMORYSTATUSEX {
  // The caller fills in 64 before the call; the call fails when the length is wrong.
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
typedef MEMORYSTATUSEX* LPMEMORYSTATUSEX;
static_assert(sizeof(MEMORYSTATUSEX) == 64 && sizeof(MEMORYSTATUS) == 56);
// Names only, so that function types can take pointers to them. Using a member or sizeof needs the
// definition from the header that completes the type.
struct IUnknown;
struct COSERVERINFO;
struct VARIANT;
struct PROPVARIANT;
struct WSADATA;
struct sockaddr;
struct addrinfo;
struct hostent;
struct WAVEFORMATEX;
struct WAVEHDR;
struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
static_assert(sizeof(TIMECAPS) == 8);
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u
struct JOYINFOEX;
struct JOYCAPSW;
struct CANDIDATELIST;
struct BLENDFUNCTION;
struct WNDCLASSA;
struct WNDCLASSEXA;
#include "winuser.h"  // POINT, SIZE, RECT, MSG, WNDCLASSW, WNDCLASSEXW, PAINTSTRUCT and the user32/gdi32 constants
#include "imm.h"          // input contexts, composition strings, candidate lists
#include "joystickapi.h"  // winmm joysticks
// Declared ahead of wingdi.h, which is included last and completes many of these. The callback
// types below need the font structures by name before that point.
struct DISPLAY_DEVICEA;
struct DISPLAY_DEVICEW;
struct TOUCHINPUT;
struct DEVMODEA;
struct DEVMODEW;
struct MENUITEMINFOA;
struct MENUITEMINFOW;
struct MONITORINFO;
struct ACCEL;
struct RAWINPUTDEVICELIST;
struct DESIGNVECTOR;
struct GLYPHSET;
struct LOGFONTA;
struct LOGFONTW;
struct TEXTMETRICA;
struct TEXTMETRICW;
struct GCP_RESULTSA;
struct GCP_RESULTSW;
struct GLYPHMETRICS;
struct MAT2;
struct BITMAPINFO;
struct KERNINGPAIR;
struct SCRIPT_ITEM;
struct SCRIPT_CONTROL;
struct SCRIPT_STATE;
struct SCRIPT_ANALYSIS;
struct SCRIPT_VISATTR;
struct IMFMediaType;
struct IMFAttributes;
struct IMFAsyncCallback;
struct IMFAsyncResult;
struct IMFSourceReader;
struct IMFByteStream;
struct ID3DXBuffer;
struct ID3DXConstantTable;
struct ID3DXInclude;
struct D3DXMACRO;
struct ID3DInclude;
struct ID3DBlob;
struct D3D_SHADER_MACRO;
struct WAVEFORMATEX;
// An opaque pointer that the caller keeps for each font and size; it starts as null, and Uniscribe
// fills it in and frees it.
typedef void* SCRIPT_CACHE;

typedef LRESULT (CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
typedef LRESULT (CALLBACK* HOOKPROC)(int, WPARAM, LPARAM);
// Returning FALSE ends the enumeration early, and so does a zero from the font callbacks; a
// callback that wants the next item must return nonzero.
typedef BOOL (CALLBACK* MONITORENUMPROC)(HMONITOR, HDC, RECT*, LPARAM);
typedef int (CALLBACK* FONTENUMPROCA)(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM);
typedef int (CALLBACK* FONTENUMPROCW)(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM);
typedef void (CALLBACK* LPTIMECALLBACK)(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// ---------------------------------------------------------------- the loader
// The few functions the program links directly; everything else is bound by
// name through GetProcAddress.
HMODULE LoadLibraryA(LPCSTR fileName);
// The loaded module is counted, so a successful load is paired with one FreeLibrary.
HMODULE LoadLibraryW(LPCWSTR fileName);
// The name is narrow even for modules loaded by wide name, and it must match the exported spelling
// including any A or W at the end. Check for null before the cast and call.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Addresses obtained from the module must not be called after its last reference is gone.
BOOL FreeLibrary(HMODULE module);

#include "wingdi.h"  // bitmaps, display modes, display devices, monitors
