// Korvan: the Windows half of files: write-only files over CreateFileW and
// WriteFile, reached through the WinApiTable.
#include "KvFile.h"
#include "KvWinAPI.h"

HANDLE OutFile_Open(const WCHAR* path) {
  EnsureWinApiTable();
  if (!WinApi.CreateFileW || !WinApi.DeleteFileW) return nullptr;
  WinApi.DeleteFileW(path);  // a missing file is fine; one in use makes the create fail
  HANDLE file = WinApi.CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

int OutFile_Close(HANDLE file) {
  WinApi.CloseHandle(file);
  return 0;
}

int OutFile_Write(HANDLE file, const void* data, uint64_t size, uint64_t* written) {
  const uint8_t* p = (const uint8_t*)data;
  uint64_t total = 0;
  while (size > 0) {
    DWORD piece = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (DWORD)size;
    DWORD done = 0;
    if (!WinApi.WriteFile(file, p + total, piece, &done, nullptr)) done = 0;
    total += done;
    size -= done;
    if (done != piece) break;  // a short piece ends the write
  }
  if (written) *written = total;
  return 0;
}
