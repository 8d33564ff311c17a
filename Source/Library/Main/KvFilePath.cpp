// Korvan: path analysis: full paths against a current folder, relative paths
// between two full paths, splitting into folder, name, base and extension.
// Pure text work; the only outside input is the current directory, read
// through the PathStreamTable when no folder is given.
#include <cstring>

#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvFileInternal.h"

// A component of a path holds at most this many units.
static constexpr int kComponentUnits = 1535;
// The file name and its base and extension, as the splitters keep them.
static constexpr int kNameUnits = 255;
// The limit holds for the base and the extension separately, so a name that fits in 255 units can
// still fail when either half is longer than 127.
static constexpr int kBaseUnits = 127;

// ---------------------------------------------------------------- units

static bool IsSeparator(uint32_t unit) { return unit == '\\' || unit == '/'; }
// A unit's value: bytes unsigned, UTF-16 units whole.
static uint32_t UnitOf(char unit) { return (uint8_t)unit; }
static uint32_t UnitOf(WCHAR unit) { return unit; }
static bool IsAsciiAlnum(uint32_t unit) {
  return (unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

// Character steps of the two kinds of text. Scan: the step used when cutting
// components and reading a drive name; Step: the step of a character of the
// text's encoding (the walk back of "..", the trailing-separator test).
struct WideUnits {
  typedef WCHAR Unit;
  // A high surrogate takes the unit after it along as one character. The test for zero keeps a
  // surrogate at the very end of the text from stepping over the terminator.
  static int Scan(const WCHAR* at) { return (at[0] >= 0xD800 && at[0] <= 0xDBFF && at[1] != 0) ? 2 : 1; }
  static int Step(const WCHAR* at) { return Scan(at); }
  static bool IsMultiUnit(const WCHAR* at) { return Scan(at) == 2; }
};

struct NarrowUnits {
  typedef char Unit;
  // These are the lead byte ranges of Shift-JIS, whose second bytes can have the value of a
  // backslash (0x5C). Stepping over both bytes keeps such a character from being cut in two at a
  // false separator.
  static bool IsLead(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
  static int Scan(const char* at) { return (IsLead((uint8_t)at[0]) && at[1] != 0) ? 2 : 1; }
  // The step is at least 1, whatever Text_CharSize gives, because the loops that walk a text with
  // it would otherwise stand still.
  static int Step(const char* at) {
    int size = Text_CharSize(at, GetNarrowEncoding());
    return size > 0 ? size : 1;
  }
  static bool IsMultiUnit(const char* at) { return Scan(at) == 2; }
};

template <typename Unit>
static int LengthOf(const Unit* text) {
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Writes length units of text and a terminator into out when they fit in
// outBytes. 0 (also for a null out), or -1 leaving out empty.
template <typename Unit>
static int PutText(const Unit* text, int length, Unit* out, uint64_t outBytes) {
  // Success for a null out lets callers leave out the parts they do not want, as
  // SplitBaseAndExtension does with the folder.
  if (!out) return 0;
  // The terminator counts too: three UTF-16 units need 8 bytes. If out cannot hold even one unit,
  // it is left untouched.
  if ((uint64_t)(length + 1) * sizeof(Unit) > outBytes) {
    if (outBytes >= sizeof(Unit)) out[0] = 0;
    return -1;
  }
  // The copy stays right even where out overlaps text.
  std::memmove(out, text, (size_t)length * sizeof(Unit));
  out[length] = 0;
  return 0;
}

// A fixed work buffer of a path.
template <typename Unit>
struct PathBuffer {
  // Text starts without a terminator and Append writes the first one, so users set Text[0] to 0
  // themselves in case nothing is ever appended.
  Unit Text[KV_FILE_PATH_UNITS];
  int Length = 0;
  bool Append(const Unit* text, int count) {
    // The comparison keeps one unit free for the terminator. A refused Append changes neither Text
    // nor Length.
    if (Length + count >= KV_FILE_PATH_UNITS) return false;
    std::memcpy(Text + Length, text, (size_t)count * sizeof(Unit));
    Length += count;
    Text[Length] = 0;
    return true;
  }
  bool AppendUnit(Unit unit) { return Append(&unit, 1); }
};

// ---------------------------------------------------------------- full paths

// The current directory through the table, in the text's own kind.
static void ReadCurrentDir(WCHAR* buffer) {
  // The result of the call is not looked at. Emptying the buffer first makes a call that writes
  // nothing read as an empty folder, and the last unit is set to zero in case the text came back
  // without a terminator.
  buffer[0] = 0;
  PathStream_GetCurrentDir(buffer, KV_FILE_PATH_BYTES);
  buffer[KV_FILE_PATH_UNITS - 1] = 0;
}
static void ReadCurrentDir(char* buffer) {
  buffer[0] = 0;
  PathStream_GetCurrentDirNarrow(buffer, KV_FILE_PATH_BYTES);
  buffer[KV_FILE_PATH_UNITS - 1] = 0;
}

// Units of a drive name and its colon at the start of path, or 0.
template <typename Traits>
static int DriveLength(const typename Traits::Unit* path) {
  // The name may be longer than one letter: "c:\a" gives 2 and "app0:\a" gives 5. A lone ":" gives
  // 0, and so does "a.b:", since the walk stops at the dot before it reaches a colon.
  int at = 0;
  while (path[at] != 0) {
    if (Traits::IsMultiUnit(path + at)) {
      at += 2;
    } else if (IsAsciiAlnum(UnitOf(path[at]))) {
      ++at;
    } else {
      break;
    }
  }
  return (at > 0 && path[at] == ':') ? at + 1 : 0;
}

// Removes the last component and the separator before it; the walk back stops
// at a ':' (a drive root loses nothing) and never enters the two separators
// of a network root.
template <typename Traits>
static void RemoveLastComponent(PathBuffer<typename Traits::Unit>& result, int protect) {
  // The walk goes forward from protect by whole characters, because a unit looked at from the end
  // could be the second byte of a character and only look like a separator. "c:\a\b" has its last
  // stop at 4 and becomes "c:\a", which in turn has it at 2 and becomes "c:". There the stop is
  // the colon itself, which is kept, so further ".." change nothing.
  int lastStop = -1;  // position of the last separator or colon past the protected root
  for (int at = protect; at < result.Length;) {
    if (IsSeparator(UnitOf(result.Text[at])) || result.Text[at] == ':') lastStop = at;
    at += Traits::Step(result.Text + at);
  }
  // With no stop found, the single component left goes entirely: "\\host" falls back to its two
  // separators, and a result without a root becomes empty.
  if (lastStop < 0) {
    result.Length = protect;
  } else if (result.Text[lastStop] == ':') {
    result.Length = lastStop + 1;
  } else {
    result.Length = lastStop;
  }
  result.Text[result.Length] = 0;
}

// Whether the text's last character is a separator.
template <typename Traits>
static bool EndsWithSeparator(const typename Traits::Unit* text, int length) {
  // The text is read from its start for the same reason as in RemoveLastComponent: its last byte
  // alone does not tell whether it is a separator or the end of a double-byte character. An empty
  // text gives false.
  bool last = false;
  for (int at = 0; at < length; at += Traits::Step(text + at)) last = IsSeparator(UnitOf(text[at]));
  return last;
}

// Chooses a starting prefix from the way path begins, then adds the rest of path one component at
// a time, so that runs of separators collapse, "." vanishes and ".." takes back what was added.
// With the folder "c:\a\b", the path "..\x" starts as "c:\a\b", shrinks to "c:\a" and ends as
// "c:\a\x". Components are joined with a backslash and none is added at the end, so "c:\" comes
// out as "c:".
template <typename Traits>
static int MakeAbsolute(const typename Traits::Unit* path, typename Traits::Unit* out, uint64_t outBytes,
                        const typename Traits::Unit* folder) {
  typedef typename Traits::Unit Unit;
  Unit current[KV_FILE_PATH_UNITS];
  if (!folder) {
    ReadCurrentDir(current);
    folder = current;
  }
  // A null path returns the folder just as it stands, with no component resolved and a trailing
  // separator kept.
  if (!path) return PutText(folder, LengthOf(folder), out, outBytes);

  PathBuffer<Unit> result;
  result.Text[0] = 0;
  const Unit* rest = path;
  bool fits = true;
  int drive = 0;
  // This test has to come before the one for a single leading separator, which would also match.
  // Reading path[1] is within the text because path[0] is not the terminator by then.
  if (IsSeparator(UnitOf(path[0])) && IsSeparator(UnitOf(path[1]))) {  // a network path
    // The root is written with backslashes whichever kind path used, so "//host" becomes "\\host".
    const Unit root[2] = {'\\', '\\'};
    fits = result.Append(root, 2);
    rest = path + 2;
  } else if ((drive = DriveLength<Traits>(path)) > 0) {  // a drive
    // What follows the colon counts from the drive's root, with or without a separator: "c:x" and
    // "c:\x" both give "c:\x", and folder plays no part.
    fits = result.Append(path, drive);
    rest = path + drive;
    if (IsSeparator(UnitOf(*rest))) ++rest;
  } else if (IsSeparator(UnitOf(path[0]))) {  // the root of the folder's drive
    int length = LengthOf(folder);
    fits = result.Append(folder, length < 2 ? length : 2);
    rest = path + 1;
  } else {  // relative to the folder
    int length = LengthOf(folder);
    // One trailing separator is dropped because the loop below adds its own before the next
    // component. The folder is otherwise taken over as it is; a "." or ".." inside it is not
    // resolved.
    if (EndsWithSeparator<Traits>(folder, length)) --length;
    fits = result.Append(folder, length);
  }
  // This looks at the result and not at path, so a relative path under a network folder has its
  // two leading separators protected as well.
  const int protect = (result.Length >= 2 && IsSeparator(UnitOf(result.Text[0])) &&
                       IsSeparator(UnitOf(result.Text[1]))) ? 2 : 0;

  while (fits && *rest != 0) {
    if (IsSeparator(UnitOf(*rest))) {
      ++rest;
      continue;
    }
    const Unit* start = rest;
    while (*rest != 0 && !IsSeparator(UnitOf(*rest))) rest += Traits::Scan(rest);
    const int length = (int)(rest - start);
    if (length > kComponentUnits) {
      fits = false;
    } else if (length == 1 && start[0] == '.') {
    } else if (length == 2 && start[0] == '.' && start[1] == '.') {
      RemoveLastComponent<Traits>(result, protect);
    } else {
      // No separator is put before the first component of an empty result or straight after the
      // two of a network root, which would otherwise become three.
      if (result.Length > 0 && !EndsWithSeparator<Traits>(result.Text, result.Length)) fits = result.AppendUnit('\\');
      if (fits) fits = result.Append(start, length);
    }
  }
  if (!fits) {
    PutText(result.Text, 0, out, outBytes);
    return -1;
  }
  // Apart from the null path above, out is first written after path and folder have been read to
  // the end, so it may be the same buffer as either of them.
  return PutText(result.Text, result.Length, out, outBytes);
}

int MakeAbsolutePathW(const WCHAR* path, WCHAR* out, uint64_t outBytes, const WCHAR* folder) {
  return MakeAbsolute<WideUnits>(path, out, outBytes, folder);
}

int MakeAbsolutePathA(const char* path, char* out, uint64_t outBytes, const char* folder) {
  return MakeAbsolute<NarrowUnits>(path, out, outBytes, folder);
}

// Does the work in UTF-16 and converts back at the end, unlike MakeAbsolutePathA, which cuts the
// narrow text directly. A null folder is passed on as null, so that the current directory is still
// read in the wide version.
int MakeAbsolutePath(const char* path, char* out, uint64_t outBytes, const char* folder) {
  WCHAR widePath[KV_FILE_PATH_UNITS], wideFolder[KV_FILE_PATH_UNITS], wideOut[KV_FILE_PATH_UNITS];
  int failed = 0;
  if (path && File_NarrowToWide(path, widePath, sizeof widePath) != 0) failed = 1;
  if (folder && File_NarrowToWide(folder, wideFolder, sizeof wideFolder) != 0) failed = 1;
  if (!failed && MakeAbsolutePathW(path ? widePath : nullptr, wideOut, sizeof wideOut,
                                   folder ? wideFolder : nullptr) != 0)
    failed = 1;
  if (failed) {
    PutText("", 0, out, outBytes);
    return -1;
  }
  return File_WideToNarrow(wideOut, out, outBytes);
}

// The size passed on is only a very large number, so the caller must make sure that out has room
// for the whole path and its terminator.
int MakeAbsolutePathUnbounded(const char* path, char* out, const char* folder) {
  return MakeAbsolutePath(path, out, 0x7fffffff, folder);
}

// The path code works on terminated text, so both counted texts are copied first. Each copy that
// was made is released on every way out, and only after the call that reads it. When copying
// fails, out is not written.
int MakeAbsolutePathN(const char* path, int pathLength, char* out, const char* folder, int folderLength) {
  char pathLocal[KV_FILE_COUNTED_LOCAL_BYTES], folderLocal[KV_FILE_COUNTED_LOCAL_BYTES];
  char* pathCopy = File_CopyCounted(path, pathLength, pathLocal);
  if (!pathCopy) return -1;
  char* folderCopy = nullptr;
  if (folder) {
    folderCopy = File_CopyCounted(folder, folderLength, folderLocal);
    if (!folderCopy) {
      File_ReleaseCounted(pathCopy, pathLocal);
      return -1;
    }
  }
  int result = MakeAbsolutePathUnbounded(pathCopy, out, folderCopy);
  File_ReleaseCounted(pathCopy, pathLocal);
  File_ReleaseCounted(folderCopy, folderLocal);
  return result;
}

// ---------------------------------------------------------------- splitting

// The index just past the last separator or ':' (0 when there is none).
static int NameStart(const WCHAR* path, int length) {
  // Single units can be tested from the end here, because no half of a surrogate pair has the
  // value of a separator or a colon. For "c:\a\b.txt" the last separator is at 4 and the result is
  // 5.
  for (int at = length; at > 0; --at)
    if (IsSeparator(path[at - 1]) || path[at - 1] == ':') return at;
  return 0;
}

// The name starts at NameStart and the folder ends one unit before it, so "c:\a\b.txt" gives
// "b.txt" and "c:\a". Both parts are written even if the first does not fit, and either failure
// makes the result -1.
int SplitDirAndFileNameW(const WCHAR* path, WCHAR* name, uint64_t nameBytes, WCHAR* folder, uint64_t folderBytes) {
  if (!path) path = u"";
  const int length = LengthOf(path);
  const int start = NameStart(path, length);
  int result = PutText(path + start, length - start, name, nameBytes);
  if (PutText(path, start > 0 ? start - 1 : 0, folder, folderBytes) != 0) result = -1;
  return result;
}

// The last dot of the name decides: "a.tar.gz" gives "a.tar" and "gz", and ".profile" gives an
// empty base and "profile". Dots in the folder do not count, since the search starts after
// NameStart.
int SplitBaseAndExtensionW(const WCHAR* path, WCHAR* base, uint64_t baseBytes, WCHAR* extension,
                           uint64_t extensionBytes) {
  if (!path) path = u"";
  const int length = LengthOf(path);
  const int start = NameStart(path, length);
  const WCHAR* name = path + start;
  const int nameLength = length - start;
  int dot = -1;
  for (int at = 0; at < nameLength; ++at)
    if (name[at] == '.') dot = at;
  const int baseLength = dot < 0 ? nameLength : dot;
  const int extensionLength = dot < 0 ? 0 : nameLength - dot - 1;
  const bool tooLong = nameLength > kNameUnits;
  int result = 0;
  // An overlong base is written as an empty text, which PutText reports as a success, so its
  // length has to be tested again to give -1. The extension below is handled the same way.
  if (PutText(name, (tooLong || baseLength > kBaseUnits) ? 0 : baseLength, base, baseBytes) != 0 ||
      baseLength > kBaseUnits)
    result = -1;
  // Without a dot, dot is -1 and the source is the name itself with length 0, which empties the
  // extension.
  if (PutText(name + dot + 1, (tooLong || extensionLength > kBaseUnits) ? 0 : extensionLength, extension,
              extensionBytes) != 0 ||
      extensionLength > kBaseUnits)
    result = -1;
  return tooLong ? -1 : result;
}

int SplitDirAndFileName(const char* path, char* name, uint64_t nameBytes, char* folder, uint64_t folderBytes) {
  WCHAR widePath[KV_FILE_PATH_UNITS], wideName[KV_FILE_PATH_UNITS], wideFolder[KV_FILE_PATH_UNITS];
  int result = File_NarrowToWide(path ? path : "", widePath, sizeof widePath);
  if (result == 0) result = SplitDirAndFileNameW(widePath, wideName, sizeof wideName, wideFolder, sizeof wideFolder);
  // If a step failed, the wide buffers may not have been written at all. Emptying them makes the
  // conversions below hand out empty texts.
  if (result != 0) wideName[0] = wideFolder[0] = 0;
  if (name && File_WideToNarrow(wideName, name, nameBytes) != 0) result = -1;
  if (folder && File_WideToNarrow(wideFolder, folder, folderBytes) != 0) result = -1;
  return result;
}

int SplitBaseAndExtension(const char* path, char* base, uint64_t baseBytes, char* extension, uint64_t extensionBytes) {
  // The limits count bytes here, not UTF-16 units. A name longer than 255 bytes does not fit, so
  // the split fails and the work goes on with an empty name while the result stays -1.
  char name[kNameUnits + 1];
  int result = SplitDirAndFileName(path, name, sizeof name, nullptr, 0);
  if (result != 0) name[0] = 0;
  const char* dot = Narrow_FindLastChar(name, '.');
  const int nameLength = (int)std::strlen(name);
  const int baseLength = dot ? (int)(dot - name) : nameLength;
  const int extensionLength = dot ? nameLength - baseLength - 1 : 0;
  if (baseLength > kBaseUnits || PutText(name, baseLength > kBaseUnits ? 0 : baseLength, base, baseBytes) != 0)
    result = -1;
  // Without a dot this points at the terminator of the name, so the extension comes out empty.
  const char* extensionStart = dot ? dot + 1 : name + nameLength;
  if (extensionLength > kBaseUnits ||
      PutText(extensionStart, extensionLength > kBaseUnits ? 0 : extensionLength, extension, extensionBytes) != 0)
    result = -1;
  return result;
}

// The full path, then its folder and name, then the name's base and extension.
template <typename Unit, typename Absolute, typename SplitDir, typename SplitBase>
static int Analyse(const Unit* path, Unit* full, uint64_t fullBytes, Unit* folder, uint64_t folderBytes, Unit* name,
                   uint64_t nameBytes, Unit* base, uint64_t baseBytes, Unit* extension, uint64_t extensionBytes,
                   const Unit* currentFolder, Absolute absolute, SplitDir splitDir, SplitBase splitBase) {
  Unit whole[KV_FILE_PATH_BYTES / sizeof(Unit)];
  // A failure does not end the work. MakeAbsolute leaves whole empty when it fails, so the later
  // steps then write empty parts instead of leaving the caller's buffers as they were.
  int result = absolute(path, whole, sizeof whole, currentFolder);
  if (PutText(whole, LengthOf(whole), full, fullBytes) != 0) result = -1;
  // The parts are cut from the full path, not from path, so "b.txt" in the current folder "c:\a"
  // gives the folder "c:\a".
  if (splitDir(whole, name, nameBytes, folder, folderBytes) != 0) result = -1;
  // The step is skipped when neither part is wanted, so its length limits cannot fail such a call.
  // When just one is asked for, an overlong other half still gives -1.
  if ((base || extension) && splitBase(whole, base, baseBytes, extension, extensionBytes) != 0) result = -1;
  return result;
}

int AnalysePathW(const WCHAR* path, WCHAR* full, uint64_t fullBytes, WCHAR* folder, uint64_t folderBytes, WCHAR* name,
                 uint64_t nameBytes, WCHAR* base, uint64_t baseBytes, WCHAR* extension, uint64_t extensionBytes,
                 const WCHAR* currentFolder) {
  return Analyse(path, full, fullBytes, folder, folderBytes, name, nameBytes, base, baseBytes, extension,
                 extensionBytes, currentFolder, MakeAbsolutePathW, SplitDirAndFileNameW, SplitBaseAndExtensionW);
}

int AnalysePath(const char* path, char* full, uint64_t fullBytes, char* folder, uint64_t folderBytes, char* name,
                uint64_t nameBytes, char* base, uint64_t baseBytes, char* extension, uint64_t extensionBytes,
                const char* currentFolder) {
  return Analyse(path, full, fullBytes, folder, folderBytes, name, nameBytes, base, baseBytes, extension,
                 extensionBytes, currentFolder, MakeAbsolutePath, SplitDirAndFileName, SplitBaseAndExtension);
}

// Copies whole characters from path up to its first separator while each and
// a terminator fit; the units copied.
static int CopyUntilSeparator(const WCHAR* path, WCHAR* out, int room) {
  // room counts the terminator and must be at least 1. With a room of 4 and two units copied, a
  // surrogate pair would need 2 + 2 + 1 = 5, so it is left out whole and not halved.
  int copied = 0;
  while (path[copied] != 0 && !IsSeparator(path[copied])) {
    int step = WideUnits::Scan(path + copied);
    if (copied + step + 1 > room) break;
    std::memcpy(out + copied, path + copied, (size_t)step * sizeof(WCHAR));
    copied += step;
  }
  out[copied] = 0;
  return copied;
}

// A component that does not fit is cut short without an error; the result is the number of units
// written. With no room for a terminator, out stays untouched and the result is 0.
int GetFirstPathComponentW(const WCHAR* path, WCHAR* out, uint64_t outBytes) {
  if (!out || outBytes < 2) return 0;
  const uint64_t units = outBytes / 2;
  return CopyUntilSeparator(path ? path : u"", out, units > 0x7fffffff ? 0x7fffffff : (int)units);
}

// "c:\a" gives "c:" and 2; "\\host\share" gives "\\host" and 6, the two separators included.
// MakePathRelativeW uses these lengths as the offsets where the folders below the root begin.
int GetPathRootW(const WCHAR* path, WCHAR* out, uint64_t outBytes) {
  if (!path) path = u"";
  if (!IsSeparator(path[0])) return GetFirstPathComponentW(path, out, outBytes);
  if (!out || outBytes < 2) return 0;
  // The test of path[1] also protects the copy below, which starts at path + 2 and would begin
  // beyond the terminator of a path of one unit.
  if (outBytes <= 6 || path[1] == 0) {  // no room for the two units, a character and a terminator
    out[0] = 0;
    return 0;
  }
  const uint64_t units = outBytes / 2;
  out[0] = path[0];
  out[1] = path[1];
  // More than 6 bytes means at least 3 units, so after the two already written the room is at
  // least the 1 that CopyUntilSeparator needs.
  return 2 + CopyUntilSeparator(path + 2, out + 2, (units > 0x7fffffff ? 0x7fffffff : (int)units) - 2);
}

// ---------------------------------------------------------------- relative paths

// Skips separators, then returns the length of the component at *at.
static int NextComponent(const WCHAR* text, int* at) {
  while (IsSeparator(text[*at])) ++*at;
  // *at is left at the start of the component, not behind it, so callers add the returned length
  // to move on. A length of 0 means the text has ended.
  int end = *at;
  while (text[end] != 0 && !IsSeparator(text[end])) ++end;
  return end - *at;
}

// Makes both paths full, passes the folders they share, then writes one "..\" for each folder left
// in base, followed by what is left of the file's folder and the name. For "c:\a\b\f.txt" against
// "c:\a\c\d" only "a" is shared; "c" and "d" give "..\..\" and the result is "..\..\b\f.txt". The
// last component of base is taken as a folder.
int MakePathRelativeW(const WCHAR* file, const WCHAR* base, WCHAR* out, uint64_t outBytes) {
  WCHAR filePath[1024], baseFolder[1024], fileFolder[1024], name[kNameUnits + 1];
  if (MakeAbsolutePathW(file, filePath, sizeof filePath, nullptr) != 0 ||
      MakeAbsolutePathW(base, baseFolder, sizeof baseFolder, nullptr) != 0 ||
      SplitDirAndFileNameW(filePath, name, sizeof name, fileFolder, sizeof fileFolder) != 0) {
    PutText(u"", 0, out, outBytes);
    return -1;
  }
  int baseLength = LengthOf(baseFolder);
  if (baseLength > 0 && IsSeparator(baseFolder[baseLength - 1])) baseFolder[--baseLength] = 0;

  WCHAR fileRoot[kNameUnits + 1], baseRoot[kNameUnits + 1];
  const int fileRootLength = GetPathRootW(filePath, fileRoot, sizeof fileRoot);
  const int baseRootLength = GetPathRootW(baseFolder, baseRoot, sizeof baseRoot);
  // Either kind of slash matches the other, but letter case counts, so "C:" and "c:" are different
  // roots.
  bool sameRoot = fileRootLength == baseRootLength;
  for (int i = 0; sameRoot && i < fileRootLength; ++i)
    sameRoot = fileRoot[i] == baseRoot[i] || (IsSeparator(fileRoot[i]) && IsSeparator(baseRoot[i]));
  // No relative path leads from one root to another, so the full path of the file is the answer,
  // and that is a success.
  if (!sameRoot) return PutText(filePath, LengthOf(filePath), out, outBytes);

  // Pass the components both folders share (exactly, letter case included).
  int fileAt = fileRootLength < LengthOf(fileFolder) ? fileRootLength : LengthOf(fileFolder);
  // The file's offset is capped because its folder can be shorter than its root: "\\host" alone
  // has a root of 6 units but the folder "\". The base needs no cap, as its root was read from
  // baseFolder itself.
  int baseAt = baseRootLength;
  for (;;) {
    // The search runs on copies, so that after a mismatch fileAt and baseAt still stand right
    // behind the last shared component.
    int fileStart = fileAt, baseStart = baseAt;
    const int fileComponent = NextComponent(fileFolder, &fileStart);
    const int baseComponent = NextComponent(baseFolder, &baseStart);
    // Equal lengths are required before the comparison, which keeps it inside both texts and stops
    // "ab" from matching the start of "abc".
    if (fileComponent == 0 || baseComponent == 0 || fileComponent != baseComponent ||
        std::memcmp(fileFolder + fileStart, baseFolder + baseStart, (size_t)fileComponent * sizeof(WCHAR)) != 0)
      break;
    fileAt = fileStart + fileComponent;
    baseAt = baseStart + baseComponent;
  }

  PathBuffer<WCHAR> result;
  result.Text[0] = 0;
  bool fits = true;
  // NextComponent moves baseAt to the start of a component and the loop's increment moves it past,
  // so each remaining folder of base is counted once.
  for (int length; fits && (length = NextComponent(baseFolder, &baseAt)) > 0; baseAt += length)
    fits = result.Append(u"..\\", 3);
  while (IsSeparator(fileFolder[fileAt])) ++fileAt;
  const int restLength = LengthOf(fileFolder + fileAt);
  if (fits && restLength > 0) fits = result.Append(fileFolder + fileAt, restLength) && result.AppendUnit('\\');
  // When the file lies directly in base, nothing has been added before this and the result is the
  // bare name.
  if (fits) fits = result.Append(name, LengthOf(name));
  if (!fits) {
    PutText(u"", 0, out, outBytes);
    return -1;
  }
  return PutText(result.Text, result.Length, out, outBytes);
}

int MakePathRelative(const char* file, const char* base, char* out, uint64_t outBytes) {
  WCHAR wideFile[KV_FILE_PATH_UNITS], wideBase[KV_FILE_PATH_UNITS], wideOut[KV_FILE_PATH_UNITS];
  // The conditions run from left to right, so MakePathRelativeW is reached only with both texts
  // converted.
  if (File_NarrowToWide(file, wideFile, sizeof wideFile) != 0 || File_NarrowToWide(base, wideBase, sizeof wideBase) != 0 ||
      MakePathRelativeW(wideFile, wideBase, wideOut, sizeof wideOut) != 0) {
    PutText("", 0, out, outBytes);
    return -1;
  }
  return File_WideToNarrow(wideOut, out, outBytes);
}

// ---------------------------------------------------------------- separators

int SlashifyPathW(WCHAR* path) {
  // Testing single units is enough in UTF-16, where no half of a surrogate pair equals a
  // backslash. A null path is accepted and does nothing.
  for (; path && *path; ++path)
    if (*path == '\\') *path = '/';
  return 0;
}

// Searches by characters, so the second byte of a double-byte character is
// never taken for a backslash.
int SlashifyPath(char* path) {
  if (!path) return 0;
  // The backslash found is a one-byte character, so at + 1 is again the start of a character and
  // the search can go on from there.
  for (char* at = Narrow_FindChar(path, '\\'); at; at = Narrow_FindChar(at + 1, '\\')) *at = '/';
  return 0;
}
