// kernel32 files: create dispositions, read/write/seek, share modes, delete,
// and the refusal of wrong handles.
#include "Kernel32FileFixture.h"

#include <sys/stat.h>

#include <cstring>

namespace {

using namespace kernel32;

// Runs the kernel32 file calls on real files in a temporary folder and compares results, last
// errors and the bytes left on disk. Open turns a name inside the folder into a Z: path and varies
// only access, sharing and disposition. MakeFile, Content and Exists reach the same files through
// the C++ library, which gives a view independent of the handles under test. Last errors are read
// directly after the call they belong to, because a later call may replace them. The closing test
// looks the functions up by name in the loaded module.
class Kernel32File : public Kernel32Folder {
 protected:
  // The caller owns the returned handle. Until it is closed, its share mode goes on restricting
  // other opens of the same file.
  HANDLE Open(const std::string& relative, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(Windows(relative).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST_F(Kernel32File, WriteSeekReadBack) {
  HANDLE file = Open("data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The counters start with values no correct call would leave, here 99 and below 7, so the checks
  // show that the calls really wrote them.
  DWORD done = 99;
  ASSERT_TRUE(WriteFile(file, "\xEF\xBB\xBFhello", 8, &done, nullptr));
  EXPECT_EQ(done, 8u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file, &high), 8u);
  EXPECT_EQ(high, 0u);

  // Skips the three bytes EF BB BF, which leaves 8 - 3 = 5 bytes for a read that asks for 16.
  EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 5u) << "a read past the end returns what there is";
  EXPECT_EQ(std::string(buffer, done), "hello");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u) << "at the end: success with nothing read";

  // Two bytes before the end of 8 is position 6. The three bytes written there replace "lo" and
  // extend the file to 9.
  EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_END), 6u);
  ASSERT_TRUE(WriteFile(file, "LOW", 3, &done, nullptr));
  // From 9 back by 4 gives 5, the remaining lower-case "l", so the read returns it together with
  // "LOW".
  EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_CURRENT), 5u);
  ASSERT_TRUE(ReadFile(file, buffer, 4, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "lLOW");
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(Content("data.bin"), "\xEF\xBB\xBFhelLOW");
}

TEST_F(Kernel32File, SeekBeyondFourGigabytesUsesTheHighPart) {
  HANDLE file = Open("sparse.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The high part is both input and output: the distance is high * 2^32 + low, and the new
  // position's upper half comes back in the same variable.
  LONG high = 1;  // 4 GiB + 16
  EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16u);
  EXPECT_EQ(high, 1);

  high = 0;
  EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 16u);
  EXPECT_EQ(high, 1) << "the current position keeps its high part";

  // Back by 32 across the 4 GiB line: a 64-bit distance of -32.
  high = -1;
  // 0x100000010 - 0x20 = 0xFFFFFFF0, which fits in the low half, so the high part returns as 0.
  EXPECT_EQ(SetFilePointer(file, -32, &high, FILE_CURRENT), 0xFFFFFFF0u);
  EXPECT_EQ(high, 0);

  // Without the high part the distance is 32 bits and the result must fit.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 0x20 = 0x100000010 needs more than 32 bits, and without a high part there is
  // nowhere to return the rest.
  EXPECT_EQ(SetFilePointer(file, 0x20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  high = 0;
  EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 0xFFFFFFF0u) << "a refused move leaves the position";

  // A position whose low part is 0xFFFFFFFF is a success with last error 0.
  high = 0;
  // The returned value alone cannot tell this success from a failure. Setting an error beforehand
  // proves that the call itself resets it to ERROR_SUCCESS.
  Kernel32_SetLastError(ERROR_GEN_FAILURE);
  // With a high part of 0, the low part counts as unsigned: -1 means position 0xFFFFFFFF, not one
  // byte before the start.
  EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(high, 0);

  // Writing one byte at 5 GiB makes a sparse file of that size.
  high = 1;
  // 2^32 + 0x40000000 is 5 GiB. The byte written there makes the size one larger, so the low half
  // becomes 0x40000001 and the high half stays 1.
  ASSERT_EQ(SetFilePointer(file, 0x40000000, &high, FILE_BEGIN), 0x40000000u);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "x", 1, &done, nullptr));
  DWORD sizeHigh = 0;
  EXPECT_EQ(GetFileSize(file, &sizeHigh), 0x40000001u);
  EXPECT_EQ(sizeHigh, 1u);

  // Before the start: ERROR_NEGATIVE_SEEK, position unchanged.
  EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
  // 2 - 3 = -1 lies before the start. The query two lines on shows that the position is still 2.
  EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 2u);
  // 3 is none of the three move methods, which are numbered 0 to 2.
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(file);
}

TEST_F(Kernel32File, OverlappedOffsetsReadAndWriteThere) {
  MakeFile("o.bin", "0123456789");
  HANDLE file = Open("o.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  // The offset in the structure decides where the transfer starts, whatever the handle's own
  // position. The high half stays 0 from the initialisation.
  at.Offset = 4;
  char buffer[4];
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(file, buffer, 3, &done, &at));
  EXPECT_EQ(std::string(buffer, done), "456");
  at.Offset = 10;
  // Offset 10 is exactly the end of the 10-byte file. With an OVERLAPPED this is a failure with
  // ERROR_HANDLE_EOF, whereas a plain read at the end succeeds with 0 bytes.
  EXPECT_FALSE(ReadFile(file, buffer, 3, &done, &at));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  at.Offset = 0;
  // Overwrites two bytes in place; the other eight remain, as an offset write does not truncate.
  ASSERT_TRUE(WriteFile(file, "ab", 2, &done, &at));
  CloseHandle(file);
  EXPECT_EQ(Content("o.bin"), "ab23456789");
}

// One row per disposition and starting state. Exists says whether a file holding "old" is made
// first, and Error is compared even when the open succeeds.
struct DispositionCase {
  DWORD Disposition;
  bool Exists;
  bool Opens;
  DWORD Error;  // the last error after the call
  const char* ContentAfter;  // null: no file afterwards
};

TEST_F(Kernel32File, DispositionsOnNewAndExistingFiles) {
  // CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still set ERROR_ALREADY_EXISTS,
  // so only the handle tells success from failure. They differ in the content: the first empties
  // the file, the second keeps "old".
  const DispositionCase cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  int index = 0;
  for (const DispositionCase& c : cases) {
    std::string name = "case" + std::to_string(index++);
    SCOPED_TRACE(name);
    if (c.Exists) MakeFile(name, "old");
    HANDLE file = Open(name, GENERIC_WRITE, 0, c.Disposition);
    // Read before CloseHandle and the other helpers, which could change the last error.
    EXPECT_EQ(GetLastError(), c.Error);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.Opens);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // Content returns an empty string for a missing file as well as for an empty one, so this
    // check is what tells the two apart.
    EXPECT_EQ(Exists(name), c.ContentAfter != nullptr);
    EXPECT_EQ(Content(name), c.ContentAfter != nullptr ? c.ContentAfter : "");
  }
  // 0 is not a disposition, so the call is refused for its arguments.
  EXPECT_EQ(Open("x", GENERIC_WRITE, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open("x", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE) << "truncation needs write access";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Kernel32File, MissingFolderFoldersAndAccessRights) {
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, while a missing file in an existing folder
  // gives ERROR_FILE_NOT_FOUND, as in the disposition table. Creating a file does not create its
  // folder.
  EXPECT_EQ(Open("none/file", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Open("none/file", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  MakeFolder("folder");
  // A folder cannot be opened as a plain file; the error is a denial and not "not found", since
  // the name does exist.
  EXPECT_EQ(Open("folder", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  MakeFile("r.txt", "abc");
  HANDLE readOnly = Open("r.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  // Starts at 5 to show that a refused write sets the count to 0.
  DWORD done = 5;
  EXPECT_FALSE(WriteFile(readOnly, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(done, 0u);
  CloseHandle(readOnly);
  HANDLE writeOnly = Open("r.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  char byte;
  // Write access does not include reading.
  EXPECT_FALSE(ReadFile(writeOnly, &byte, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writeOnly);
  EXPECT_EQ(Content("r.txt"), "abc");
}

// The check runs both ways: each handle's access has to be allowed by the other's share mode.
// SecondOpens is the outcome for the second handle while the first is still open.
struct ShareCase {
  DWORD FirstAccess, FirstShare, SecondAccess, SecondShare;
  bool SecondOpens;
};

TEST_F(Kernel32File, ShareModesBetweenHandles) {
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  const ShareCase cases[] = {
      {R, SR, R, SR, true},           // readers sharing reading: the file layer's opens
      {R, SR, W, SR, false},          // a writer the first did not allow
      {R, SR | SW, W, SR, true},      // allowed writer, which itself lets the reader be
      {R, SR | SW, W, SW, false},     // ... but not when it refuses the existing reader
      {W, 0, R, SR | SW, false},      // the log file: no sharing at all
      {W, 0, 0, SR | SW, true},       // opening for no access at all conflicts with nothing
      {W, SR, R, SR | SW, true},
      {W, SR, R, SR, false},          // the reader must share writing with the writer
  };
  int index = 0;
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(index);
    std::string name = "share" + std::to_string(index++);
    // Creates the file even when the row asks only for reading, because the disposition and not
    // the access decides about creation.
    HANDLE first = Open(name, c.FirstAccess, c.FirstShare, CREATE_NEW);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(name, c.SecondAccess, c.SecondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.SecondOpens);
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
    // Repeats the second open unchanged. Its success in the refused rows shows that the first
    // handle alone was the obstacle.
    HANDLE after = Open(name, c.SecondAccess, c.SecondShare, OPEN_EXISTING);
    EXPECT_NE(after, INVALID_HANDLE_VALUE) << "closing the first handle ends its claim";
    CloseHandle(after);
  }
}

TEST_F(Kernel32File, RefusedOpenDoesNotTruncate) {
  HANDLE log = Open("log.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  WriteFile(log, "line\r\n", 6, &done, nullptr);
  // The new open shares writing, but the log handle shares nothing, so it is refused.
  // CREATE_ALWAYS would empty the file, hence sharing has to be checked before truncating; the six
  // bytes must survive.
  EXPECT_EQ(Open("log.txt", GENERIC_WRITE, FILE_SHARE_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(log);
  EXPECT_EQ(Content("log.txt"), "line\r\n");
}

TEST_F(Kernel32File, DeleteRespectsOpenHandles) {
  MakeFile("gone.txt", "x");
  EXPECT_TRUE(DeleteFileW(Windows("gone.txt").c_str()));
  EXPECT_FALSE(Exists("gone.txt"));
  EXPECT_FALSE(DeleteFileW(Windows("gone.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileW(Windows("none/gone.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // The file layer's "delete, then create new" fails while the old file is in use.
  HANDLE busy = Open("busy.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  // The handle was opened without FILE_SHARE_DELETE, which is what blocks the deletion. The file
  // therefore still exists, and the CREATE_NEW below fails too.
  EXPECT_FALSE(DeleteFileW(Windows("busy.txt").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Open("busy.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  CloseHandle(busy);
  EXPECT_TRUE(Exists("busy.txt"));

  HANDLE shared = Open("shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW);
  // With FILE_SHARE_DELETE the deletion succeeds although the handle is still open.
  EXPECT_TRUE(DeleteFileW(Windows("shared.txt").c_str()));
  CloseHandle(shared);

  MakeFolder("dir");
  EXPECT_FALSE(DeleteFileW(Windows("dir").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists("dir"));
}

TEST_F(Kernel32File, WrongHandlesFailCleanly) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  int local = 0;
  // Covers null, the invalid value, a live handle of another kind, the address of a local and an
  // arbitrary number. A handle must therefore be recognised before anything behind it is used.
  const HANDLE wrong[] = {nullptr, INVALID_HANDLE_VALUE, event, &local, reinterpret_cast<HANDLE>(0x1234)};
  for (HANDLE handle : wrong) {
    char buffer[4];
    // Preset to 77 so that the check after ReadFile proves the count is cleared on failure.
    DWORD done = 77;
    EXPECT_FALSE(ReadFile(handle, buffer, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(WriteFile(handle, buffer, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetFilePointer(handle, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(handle, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    WIN32_FIND_DATAW data;
    EXPECT_FALSE(FindNextFileW(handle, &data));
    EXPECT_FALSE(FindClose(handle));
  }
  // The refused file calls must not have closed or damaged the event.
  EXPECT_TRUE(CloseHandle(event)) << "the event itself still closes";

  HANDLE file = Open("h.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FindClose(file)) << "a file is not a listing";
  // File handles cannot be waited on here, so the wait fails instead of timing out.
  EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_FAILED);
  EXPECT_TRUE(CloseHandle(file));
  // Nothing is opened between the two closes, so the old handle value cannot have been given to a
  // new object.
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD done;
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr)) << "a closed handle is gone";
}

TEST_F(Kernel32File, AnsiFormsTakeCodePage932AndRefuseBrokenText) {
  // root_ begins with '/', so the path mixes both separators, and both have to be accepted.
  std::string path = "Z:" + root_ + "\\ansi.txt";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(Exists("ansi.txt"));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_FALSE(Exists("ansi.txt"));

  // Each character takes two bytes here, 83 65, 83 58 and 83 67, and three bytes in the UTF-8 name
  // expected on disk.
  std::string sjis = "Z:" + root_ + "\\\x83\x65\x83\x58\x83\x67.txt";  // "テスト" in code page 932
  file = CreateFileA(sjis.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(Exists("\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt")) << "stored under its UTF-8 name";
  EXPECT_TRUE(DeleteFileA(sjis.c_str()));

  // A lead byte with no trail byte is not a character: refused, not guessed.
  std::string broken = "Z:" + root_ + "\\a\x83";
  // 0x83 starts a two-byte character, but the string ends right after it.
  EXPECT_EQ(CreateFileA(broken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace

namespace {

TEST(Kernel32FileExports, EveryFileFunctionIsBoundByName) {
  HMODULE kernel32 = LoadLibraryA("KERNEL32.DLL");
  ASSERT_NE(kernel32, nullptr);
  // Includes functions the file tests do not call, so a missing binding shows up here with its
  // name in the message.
  const char* names[] = {"CreateFileW", "CreateFileA", "ReadFile", "WriteFile", "SetFilePointer", "GetFileSize",
                         "DeleteFileW", "DeleteFileA", "FindFirstFileW", "FindFirstFileA", "FindNextFileW",
                         "FindNextFileA", "FindClose", "GetCurrentDirectoryW", "GetCurrentDirectoryA",
                         "SetCurrentDirectoryW", "SetCurrentDirectoryA", "GetTempPathW", "GetTempPathA",
                         "GetTempFileNameW", "GetTempFileNameA", "GetLocalTime", "FileTimeToLocalFileTime",
                         "FileTimeToSystemTime", "lstrlenA", "lstrlenW", "lstrcmpA", "lstrcmpW", "lstrcpyA",
                         "lstrcpyW", "lstrcpynA", "lstrcpynW", "MulDiv", "ExitProcess", "OutputDebugStringW",
                         "OutputDebugStringA"};
  for (const char* name : names) EXPECT_NE(GetProcAddress(kernel32, name), nullptr) << name;
  // Checks that the name leads to this very function and not merely to some address. The local
  // variable does not hide the namespace, because a name before :: is looked up only among
  // namespaces, types and templates.
  EXPECT_EQ(GetProcAddress(kernel32, "CreateFileW"),
            reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&kernel32::CreateFileW)));
  FreeLibrary(kernel32);
}

}  // namespace
