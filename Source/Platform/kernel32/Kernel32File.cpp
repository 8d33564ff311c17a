// Korvan platform layer: kernel32 files over open/read/write/lseek.
// A file handle owns one descriptor, so each handle has its own position.
// Windows share modes hold between the handles of this process: an open or a
// delete that the share mode of an open handle forbids fails with
// ERROR_SHARING_VIOLATION, checked before anything is created or truncated.
#include "kernel32/Kernel32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

namespace kernel32 {
namespace {

constexpr DWORD kRead = 1;
constexpr DWORD kWrite = 2;

struct FileObject {
  int Descriptor;
  DWORD Access;  // kRead | kWrite
  DWORD Share;   // FILE_SHARE_*
  dev_t Device;
  ino_t Inode;
  int References = 1;  // the handle and each call using it; guarded by g_filesLock
  bool Open = true;    // false once the handle is closed
};

std::mutex g_filesLock;

std::unordered_set<FileObject*>& File_Live() {
  static auto* live = new std::unordered_set<FileObject*>();  // outlives every thread
  return *live;
}

HANDLE File_Fail(DWORD error) {
  Kernel32_SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL File_FailBool(DWORD error) {
  Kernel32_SetLastError(error);
  return FALSE;
}

// Holds the object of an open file handle for one call, or gives null; the
// handle value itself is only compared, never followed, until it is known.
FileObject* File_Acquire(HANDLE handle) {
  std::lock_guard<std::mutex> guard(g_filesLock);
  auto* object = static_cast<FileObject*>(handle);
  if (File_Live().count(object) == 0 || !object->Open) return nullptr;
  ++object->References;
  return object;
}

void File_ReleaseLocked(FileObject* object) {
  if (--object->References > 0) return;
  close(object->Descriptor);
  File_Live().erase(object);
  delete object;
}

void File_Release(FileObject* object) {
  std::lock_guard<std::mutex> guard(g_filesLock);
  File_ReleaseLocked(object);
}

// Whether an open with `access` and `share` may join the open handles of the
// same file; g_filesLock held.
bool File_SharingAllowsLocked(dev_t device, ino_t inode, DWORD access, DWORD share) {
  for (const FileObject* other : File_Live()) {
    if (!other->Open || other->Device != device || other->Inode != inode) continue;
    if ((access & kRead) && !(other->Share & FILE_SHARE_READ)) return false;
    if ((access & kWrite) && !(other->Share & FILE_SHARE_WRITE)) return false;
    if ((other->Access & kRead) && !(share & FILE_SHARE_READ)) return false;
    if ((other->Access & kWrite) && !(share & FILE_SHARE_WRITE)) return false;
  }
  return true;
}

// Whether no open handle of the file refuses its deletion; g_filesLock held.
bool File_DeleteAllowedLocked(dev_t device, ino_t inode) {
  for (const FileObject* other : File_Live()) {
    if (other->Open && other->Device == device && other->Inode == inode && !(other->Share & FILE_SHARE_DELETE)) {
      return false;
    }
  }
  return true;
}

// Opens `path` for the disposition; sets *existed. -1 with errno on failure.
// Never follows into a FIFO's blocking open.
int File_OpenForDisposition(const std::string& path, int mode, DWORD disposition, bool* existed) {
  mode |= O_CLOEXEC | O_NONBLOCK;
  switch (disposition) {
    case CREATE_NEW:
      *existed = false;
      return open(path.c_str(), mode | O_CREAT | O_EXCL, 0666);
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      *existed = true;
      return open(path.c_str(), mode);
    default:  // CREATE_ALWAYS, OPEN_ALWAYS: create, or else open what is there
      for (;;) {
        int descriptor = open(path.c_str(), mode | O_CREAT | O_EXCL, 0666);
        if (descriptor >= 0 || errno != EEXIST) {
          *existed = false;
          return descriptor;
        }
        descriptor = open(path.c_str(), mode);
        if (descriptor >= 0 || errno != ENOENT) {  // ENOENT: removed meanwhile, create again
          *existed = true;
          return descriptor;
        }
      }
  }
}

// Moves the position to a 64-bit offset given by an OVERLAPPED record; both
// words 0xFFFFFFFF mean the end of the file (writes only).
bool File_SeekToOverlapped(int descriptor, const OVERLAPPED* overlapped, bool writing) {
  if (writing && overlapped->Offset == 0xFFFFFFFFu && overlapped->OffsetHigh == 0xFFFFFFFFu) {
    return lseek(descriptor, 0, SEEK_END) >= 0;
  }
  uint64_t offset = (static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
  return lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

}  // namespace

// ---------------------------------------------------------------- open and close

// Access: GENERIC_READ, GENERIC_WRITE (GENERIC_ALL is both, 0 queries only).
// Dispositions as on Windows: CREATE_NEW fails on an existing file with
// ERROR_FILE_EXISTS; CREATE_ALWAYS and OPEN_ALWAYS on one succeed with the
// last error ERROR_ALREADY_EXISTS. Folders and devices are refused with
// ERROR_ACCESS_DENIED. Attributes, flags and the template are not used.
HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD, HANDLE) {
  if (name == nullptr) return File_Fail(ERROR_INVALID_PARAMETER);
  DWORD rights = 0;
  if (access & (GENERIC_READ | GENERIC_ALL)) rights |= kRead;
  if (access & (GENERIC_WRITE | GENERIC_ALL)) rights |= kWrite;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return File_Fail(ERROR_INVALID_PARAMETER);
  if (disposition == TRUNCATE_EXISTING && !(rights & kWrite)) return File_Fail(ERROR_INVALID_PARAMETER);
  std::string path;
  if (!Kernel32_LocatePath(name, &path)) return INVALID_HANDLE_VALUE;
  int mode = rights == (kRead | kWrite) ? O_RDWR : rights == kWrite ? O_WRONLY : O_RDONLY;

  // Share check and truncation under one lock: a refused open changes nothing.
  std::lock_guard<std::mutex> guard(g_filesLock);
  bool existed = false;
  int descriptor = File_OpenForDisposition(path, mode, disposition, &existed);
  if (descriptor < 0) {
    Kernel32_SetErrorFromErrno(errno == EISDIR || errno == ENXIO ? EACCES : errno, path);
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  DWORD error = ERROR_SUCCESS;
  if (fstat(descriptor, &info) != 0) {
    error = ERROR_GEN_FAILURE;
  } else if (!S_ISREG(info.st_mode)) {
    error = ERROR_ACCESS_DENIED;
  } else if (!File_SharingAllowsLocked(info.st_dev, info.st_ino, rights, shareMode)) {
    error = ERROR_SHARING_VIOLATION;
  } else if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    int truncated = (rights & kWrite) ? ftruncate(descriptor, 0) : truncate(path.c_str(), 0);
    if (truncated != 0) error = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
  }
  if (error == ERROR_SUCCESS) fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  if (error != ERROR_SUCCESS) {
    close(descriptor);
    return File_Fail(error);
  }

  auto* object = new FileObject{descriptor, rights, shareMode, info.st_dev, info.st_ino};
  File_Live().insert(object);
  bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  Kernel32_SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return object;
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (name == nullptr) return File_Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide;
  if (!Kernel32_AnsiToWide(name, &wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, shareMode, attributes, disposition, flags, templateFile);
}

BOOL Kernel32_CloseFileHandle(HANDLE handle) {
  {
    std::lock_guard<std::mutex> guard(g_filesLock);
    auto* object = static_cast<FileObject*>(handle);
    if (File_Live().count(object) != 0 && object->Open) {
      object->Open = false;
      File_ReleaseLocked(object);  // the descriptor closes when the last call using it ends
      return TRUE;
    }
  }
  if (Kernel32_CloseFindHandle(handle)) return TRUE;
  return File_FailBool(ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------- read, write, position

namespace {
// The transfer loop of ReadFile and WriteFile. Reads stop at the end of the
// file; writes go on until all is written or the device refuses.
BOOL File_Transfer(HANDLE file, void* buffer, DWORD bytes, LPDWORD done, OVERLAPPED* overlapped, bool writing) {
  if (done != nullptr) *done = 0;
  FileObject* object = File_Acquire(file);
  if (object == nullptr) return File_FailBool(ERROR_INVALID_HANDLE);
  DWORD error = ERROR_SUCCESS;
  size_t moved = 0;
  if (!(object->Access & (writing ? kWrite : kRead))) {
    error = ERROR_ACCESS_DENIED;
  } else if (buffer == nullptr && bytes > 0) {
    error = ERROR_INVALID_PARAMETER;
  } else if (overlapped != nullptr && !File_SeekToOverlapped(object->Descriptor, overlapped, writing)) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    while (moved < bytes) {
      char* at = static_cast<char*>(buffer) + moved;
      ssize_t count = writing ? ::write(object->Descriptor, at, bytes - moved) : ::read(object->Descriptor, at, bytes - moved);
      if (count < 0 && errno == EINTR) continue;
      if (count == 0 && !writing) break;  // the end of the file
      if (count <= 0) {
        Kernel32_SetErrorFromErrno(count < 0 ? errno : ENOSPC, std::string());
        error = GetLastError();
        break;
      }
      moved += static_cast<size_t>(count);
    }
    if (!writing && error == ERROR_SUCCESS && overlapped != nullptr && moved == 0 && bytes > 0) error = ERROR_HANDLE_EOF;
  }
  File_Release(object);
  if (done != nullptr) *done = static_cast<DWORD>(moved);
  if (overlapped != nullptr) {
    overlapped->Internal = error;
    overlapped->InternalHigh = moved;
  }
  if (error != ERROR_SUCCESS) return File_FailBool(error);
  return TRUE;
}
}  // namespace

// Reads until `bytes` are read or the file ends (TRUE with fewer bytes). With
// an OVERLAPPED record the read starts at its offset, and a read that starts
// at or past the end fails with ERROR_HANDLE_EOF.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, OVERLAPPED* overlapped) {
  return File_Transfer(file, buffer, bytes, read, overlapped, false);
}

// Writes all `bytes`, or fails with the count written so far (a full disk
// gives ERROR_DISK_FULL). With an OVERLAPPED record the write starts at its
// offset (both words 0xFFFFFFFF: at the end).
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, OVERLAPPED* overlapped) {
  return File_Transfer(file, const_cast<void*>(buffer), bytes, written, overlapped, true);  // only read from
}

// Without `distanceHigh` the distance is a signed 32-bit value and the new
// position must fit 32 bits; with it, the two form a signed 64-bit distance
// and the high part of the new position is written back. Returns the low part
// of the new position; INVALID_SET_FILE_POINTER with a last error other than
// 0 on failure (the position then stays). A success whose low part happens to
// be 0xFFFFFFFF sets the last error to 0 so callers can tell.
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  FileObject* object = File_Acquire(file);
  if (object == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t offset = distance;
  if (distanceHigh != nullptr) {
    uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) | static_cast<uint32_t>(distance);
    offset = static_cast<int64_t>(bits);
  }
  DWORD error = ERROR_SUCCESS;
  int64_t base = 0;
  struct stat info;
  if (method == FILE_CURRENT) {
    base = lseek(object->Descriptor, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    base = fstat(object->Descriptor, &info) == 0 ? info.st_size : -1;
  } else if (method != FILE_BEGIN) {
    error = ERROR_INVALID_PARAMETER;
  }
  int64_t target = 0;
  if (error != ERROR_SUCCESS) {
  } else if (base < 0) {
    error = ERROR_GEN_FAILURE;
  } else if (__builtin_add_overflow(base, offset, &target)) {
    error = ERROR_INVALID_PARAMETER;
  } else if (target < 0) {
    error = ERROR_NEGATIVE_SEEK;
  } else if (distanceHigh == nullptr && target > 0xFFFFFFFFll) {
    error = ERROR_INVALID_PARAMETER;
  } else if (lseek(object->Descriptor, static_cast<off_t>(target), SEEK_SET) < 0) {
    error = ERROR_INVALID_PARAMETER;
  }
  File_Release(object);
  if (error != ERROR_SUCCESS) {
    Kernel32_SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  DWORD low = static_cast<DWORD>(static_cast<uint64_t>(target));
  if (low == INVALID_SET_FILE_POINTER) Kernel32_SetLastError(ERROR_SUCCESS);
  return low;
}

// Returns the low 32 bits of the size and stores the high ones when asked.
// INVALID_FILE_SIZE with a last error on failure; a size whose low part is
// 0xFFFFFFFF sets the last error to 0.
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  FileObject* object = File_Acquire(file);
  if (object == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  struct stat info;
  bool known = fstat(object->Descriptor, &info) == 0;
  File_Release(object);
  if (!known) {
    Kernel32_SetLastError(ERROR_GEN_FAILURE);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) Kernel32_SetLastError(ERROR_SUCCESS);
  return low;
}

// ---------------------------------------------------------------- delete

// Deletes a file (a folder gives ERROR_ACCESS_DENIED); a file open without
// FILE_SHARE_DELETE gives ERROR_SHARING_VIOLATION and stays.
BOOL WINAPI DeleteFileW(LPCWSTR name) {
  if (name == nullptr) return File_FailBool(ERROR_INVALID_PARAMETER);
  std::string path;
  if (!Kernel32_LocatePath(name, &path)) return FALSE;
  std::lock_guard<std::mutex> guard(g_filesLock);
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    Kernel32_SetErrorFromErrno(errno, path);
    return FALSE;
  }
  if (S_ISDIR(info.st_mode)) return File_FailBool(ERROR_ACCESS_DENIED);
  if (!File_DeleteAllowedLocked(info.st_dev, info.st_ino)) return File_FailBool(ERROR_SHARING_VIOLATION);
  if (unlink(path.c_str()) != 0) {
    Kernel32_SetErrorFromErrno(errno, path);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR name) {
  if (name == nullptr) return File_FailBool(ERROR_INVALID_PARAMETER);
  std::u16string wide;
  if (!Kernel32_AnsiToWide(name, &wide)) return FALSE;
  return DeleteFileW(wide.c_str());
}

}  // namespace kernel32
