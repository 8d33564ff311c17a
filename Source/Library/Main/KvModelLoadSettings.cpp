// Korvan: the model load settings. The live settings with their setters and
// getters, the snapshot every load takes of them, the user loader table, the
// body-name words that keep rigid bodies out of load-time physics, and the
// split of a path into folder and model name. The settings are process-wide
// and outlive the model system; no lock guards them (they are set on the
// thread that requests loads).
#include <cstring>

#include "KvChar.h"
#include "KvFile.h"
#include "KvModel.h"
#include "KvWindow.h"  // WideText

// ---------------------------------------------------------------- the snapshot

int MV1_CaptureLoadSettings(ModelLoadSettings* out) {
  // The fields below are copied by value, so a setter called afterwards changes later snapshots
  // and leaves this one as it is.
  const ModelSystemState& s = ModelSystem;
  CaptureGraphLoadParams(&out->GraphParams);
  out->RecalcNormals = s.RecalcNormals;
  out->SmoothingAngle = s.SmoothingAngle;
  out->IgnoreScale = s.IgnoreScale;
  out->OptimizePositions = s.OptimizePositions;
  out->AddDegeneratePolygons = s.AddDegeneratePolygons;
  out->PhysicsMode = s.PhysicsMode;
  out->PhysicsGravitySet = s.PhysicsGravitySet;
  out->PhysicsGravity = s.PhysicsGravity;
  out->PhysicsSubsteps = s.PhysicsSubsteps;
  out->PhysicsDoubleKeys = s.PhysicsDoubleKeys;
  out->BatchDraw = s.BatchDraw;
  // A stored 0 means that no limit was chosen. It is replaced here, so a user of the snapshot
  // needs no case for it; a stored 20 passes through as 20.
  out->MaxBonesPerList = s.MaxBonesPerList == 0 ? KV_MODEL_LIST_BONE_MAX : s.MaxBonesPerList;
  out->TexturePathsOnly = s.TexturePathsOnly;
  out->IgnoreIK = s.IgnoreIK;
  std::memcpy(out->PhysicsWorldGravities, s.PhysicsWorldGravities, sizeof out->PhysicsWorldGravities);
  // The mark is copied in both cases, because it alone tells the reader of the snapshot whether
  // the two texts below were filled.
  out->AnimFilePathSet = s.AnimFilePathSet;
  // Without an animation file the caller's texts are left as they were.
  if (s.AnimFilePathSet == 1) {
    std::memcpy(out->AnimFileName, s.AnimFileName, sizeof out->AnimFileName);
    std::memcpy(out->AnimFileFolder, s.AnimFileFolder, sizeof out->AnimFileFolder);
  }
  return 0;
}

// ---------------------------------------------------------------- setters and getters

int MV1_SetLoadModelRecalcNormals(int flag) {
  ModelSystem.RecalcNormals = flag;
  return 0;
}

int MV1_SetLoadModelSmoothingAngle(float angle) {
  ModelSystem.SmoothingAngle = angle;
  return 0;
}

int MV1_SetLoadModelIgnoreScale(int flag) {
  ModelSystem.IgnoreScale = flag;
  return 0;
}

int MV1_SetLoadModelOptimizePositions(int flag) {
  ModelSystem.OptimizePositions = flag;
  return 0;
}

int MV1_SetLoadModelAddDegeneratePolygons(int flag) {
  ModelSystem.AddDegeneratePolygons = flag;
  return 0;
}

int MV1_SetLoadModelPhysicsMode(int mode) {
  ModelSystem.PhysicsMode = mode;
  return 0;
}

int MV1_SetLoadModelPhysicsGravity(float gravity) {
  ModelSystem.PhysicsGravity = gravity;
  // The mark, not the value, tells a chosen gravity from the default, so 0 can be chosen as well.
  ModelSystem.PhysicsGravitySet = 1;
  return 0;
}

// Falls back to the default until a gravity has been set. The snapshot carries the raw value and
// the mark, so its readers have to make the same choice.
float MV1_GetLoadModelPhysicsGravity() {
  return ModelSystem.PhysicsGravitySet ? ModelSystem.PhysicsGravity : KV_MODEL_DEFAULT_PHYSICS_GRAVITY;
}

// A negative count is refused and leaves the old one in place, while a large one is lowered: 7 is
// stored as 5.
int MV1_SetLoadModelPhysicsSubsteps(int substeps) {
  if (substeps < 0) return -1;
  ModelSystem.PhysicsSubsteps = substeps > 5 ? 5 : substeps;
  return 0;
}

int MV1_SetLoadModelPhysicsDoubleKeys(unsigned int flag) {
  // The parameter is unsigned, so this one comparison also refuses a caller's -1, which arrives as
  // 4294967295.
  if (flag > 1) return -1;
  ModelSystem.PhysicsDoubleKeys = static_cast<int32_t>(flag);
  return 0;
}

int MV1_SetLoadModelBatchDraw(int flag) {
  ModelSystem.BatchDraw = flag;
  return 0;
}

// Accepts 0, which the snapshot turns into the maximum, or 8 up to KV_MODEL_LIST_BONE_MAX. A
// refused count such as 5 leaves the previous limit standing.
int MV1_SetLoadModelMaxBonesPerList(unsigned int count) {
  if (count != 0 && (count < 8 || count > KV_MODEL_LIST_BONE_MAX)) return -1;
  ModelSystem.MaxBonesPerList = static_cast<int32_t>(count);
  return 0;
}

int MV1_SetLoadModelTextureLoad(int flag) {
  // The stored flag has the opposite sense of the parameter: asking for textures stores 0, and
  // passing 0 stores 1.
  ModelSystem.TexturePathsOnly = flag == 0 ? 1 : 0;
  return 0;
}

int MV1_SetLoadModelIgnoreIK(int flag) {
  ModelSystem.IgnoreIK = flag;
  return 0;
}

// The mode is not part of the snapshot. The body-name match reads it live, so a change takes
// effect at the next match.
int MV1_SetLoadModelNoPhysicsNameMode(unsigned int mode) {
  if (mode > 1) return -1;
  ModelSystem.NoPhysicsNameMode = static_cast<int32_t>(mode);
  return 0;
}

int MV1_SetLoadPhysicsWorldGravity(int slot, Vector3F gravity) {
  // The cast turns a negative slot into a large number, so one comparison covers both ends of the
  // range.
  if (static_cast<unsigned int>(slot) >= KV_MODEL_GRAVITY_SLOTS) return -1;
  ModelSystem.PhysicsWorldGravities[slot] = gravity;
  return 0;
}

Vector3F MV1_GetLoadPhysicsWorldGravity(int slot) {
  if (static_cast<unsigned int>(slot) >= KV_MODEL_GRAVITY_SLOTS) return Vector3F{-1, -1, -1};
  return ModelSystem.PhysicsWorldGravities[slot];
}

int MV1_SetLoadModelAnimationFilePathW(const WCHAR* path) {
  if (path == nullptr) {
    // Only the mark is cleared. The old texts stay in the buffers, but the snapshot does not copy
    // them while the mark is 0.
    ModelSystem.AnimFilePathSet = 0;
    return 0;
  }
  WCHAR name[KV_MODEL_ANIMFILE_UNITS], folder[KV_MODEL_ANIMFILE_UNITS];
  // The split goes into local buffers first, so a path that fails to split leaves the previous
  // setting whole.
  if (MV1_SplitFolderAndName(path, name, KV_MODEL_ANIMFILE_UNITS, folder, KV_MODEL_ANIMFILE_UNITS) != 0) return -1;
  std::memcpy(ModelSystem.AnimFileName, name, sizeof name);
  std::memcpy(ModelSystem.AnimFileFolder, folder, sizeof folder);
  ModelSystem.AnimFilePathSet = 1;
  return 0;
}

int MV1_SetLoadModelAnimationFilePathWithLength(const char* path, int length) {
  if (path == nullptr) return MV1_SetLoadModelAnimationFilePathW(nullptr);
  // A negative length becomes 0 here, because -1 is the value the variant without a length passes
  // for the whole text.
  WideText wide(path, length < 0 ? 0 : length);
  if (!wide.Ok()) return -1;
  return MV1_SetLoadModelAnimationFilePathW(wide.Text);
}

int MV1_SetLoadModelAnimationFilePath(const char* path) {
  if (path == nullptr) return MV1_SetLoadModelAnimationFilePathW(nullptr);
  WideText wide(path, -1);
  if (!wide.Ok()) return -1;
  return MV1_SetLoadModelAnimationFilePathW(wide.Text);
}

// ---------------------------------------------------------------- user loaders

int MV1_AddModelLoader(ModelLoaderFunction loader) {
  ModelSystemState& s = ModelSystem;
  // The full table is tested before the search for duplicates, so adding a loader that is already
  // listed also returns -1 once the table is full.
  if (s.LoaderCount >= KV_MODEL_LOADER_MAX || loader == nullptr) return -1;
  for (int i = 0; i < s.LoaderCount; i++) {
    // Adding a listed loader again succeeds without a second entry, which is why the removal can
    // stop at its first match.
    if (s.Loaders[i] == loader) return 0;
  }
  s.Loaders[s.LoaderCount++] = loader;
  return 0;
}

int MV1_RemoveModelLoader(ModelLoaderFunction loader) {
  ModelSystemState& s = ModelSystem;
  for (int i = 0; i < s.LoaderCount; i++) {
    if (s.Loaders[i] != loader) continue;
    // The later entries move down one place, so the order of registration survives: removing B
    // from A, B, C leaves A, C and a null slot. An unknown loader changes nothing and still
    // returns 0.
    for (int j = i + 1; j < s.LoaderCount; j++) s.Loaders[j - 1] = s.Loaders[j];
    s.Loaders[--s.LoaderCount] = nullptr;
    break;
  }
  return 0;
}

// ---------------------------------------------------------------- physics-excluded body names

int MV1_AddLoadModelNoPhysicsNameWordW(const WCHAR* word) {
  ModelSystemState& s = ModelSystem;
  if (word == nullptr || word[0] == 0 || s.NoPhysicsWordCount >= KV_MODEL_NOPHYSICS_WORD_MAX) return -1;
  const int units = Wide_LengthPlain(word);
  // At most KV_MODEL_NOPHYSICS_WORD_UNITS - 2 units pass, so the zeroed slot keeps a terminator
  // behind the copied word.
  if (units >= KV_MODEL_NOPHYSICS_WORD_UNITS - 1) return -1;
  char shiftJis[252];
  if (Text_Convert(word, -1, KV_ENCODING_UTF16LE, shiftJis, sizeof shiftJis, KV_ENCODING_SHIFTJIS) <= 0) return -1;
  // The Shift-JIS form needs its own limit, since a kanji takes one UTF-16 unit but two bytes: ten
  // of them make 10 units and 20 bytes.
  if (std::strlen(shiftJis) >= KV_MODEL_NOPHYSICS_WORD_UNITS - 1) return -1;
  const int n = s.NoPhysicsWordCount;
  // Clearing the list resets only the count, so the slot may still hold an older, longer word
  // whose tail would otherwise remain.
  std::memset(s.NoPhysicsWordsW[n], 0, sizeof s.NoPhysicsWordsW[n]);
  std::memset(s.NoPhysicsWordsA[n], 0, sizeof s.NoPhysicsWordsA[n]);
  std::memcpy(s.NoPhysicsWordsW[n], word, units * sizeof(WCHAR));
  std::memcpy(s.NoPhysicsWordsA[n], shiftJis, std::strlen(shiftJis));
  // The count rises last, once both encodings of the word stand at the same index; a refused word
  // leaves the list unchanged.
  s.NoPhysicsWordCount = n + 1;
  return 0;
}

int MV1_AddLoadModelNoPhysicsNameWordWithLength(const char* word, int length) {
  if (word == nullptr) return -1;
  WideText wide(word, length < 0 ? 0 : length);
  if (!wide.Ok()) return -1;
  return MV1_AddLoadModelNoPhysicsNameWordW(wide.Text);
}

int MV1_AddLoadModelNoPhysicsNameWord(const char* word) {
  if (word == nullptr) return -1;
  WideText wide(word, -1);
  if (!wide.Ok()) return -1;
  return MV1_AddLoadModelNoPhysicsNameWordW(wide.Text);
}

int MV1_ClearNoPhysicsBodyNames() {
  ModelSystem.NoPhysicsWordCount = 0;
  return 0;
}

// 1 when the body is left out of the pass. Pass 0 leaves out matching names
// in mode 0; other passes leave out everything in mode 0 and the matching
// names in mode 1.
template <typename Unit>
static int MatchBodyName(const Unit* name, int pass, TextEncodingId encoding, const Unit (*words)[KV_MODEL_NOPHYSICS_WORD_UNITS]) {
  const ModelSystemState& s = ModelSystem;
  if (pass == 0 && (s.NoPhysicsNameMode == 1 || s.NoPhysicsWordCount == 0)) return 0;
  // This comes before the null test, so in mode 0 a later pass leaves out even a body without a
  // name.
  if (pass != 0 && s.NoPhysicsNameMode != 1) return 1;
  if (name == nullptr) return 0;
  for (int i = 0; i < s.NoPhysicsWordCount; i++) {
    // Character by character: a Shift-JIS trail byte never starts a match.
    if (Text_FindInChars(encoding, name, words[i]) >= 0) return 1;
  }
  return 0;
}

// The name has to be in Shift-JIS, because it is compared with the Shift-JIS copies of the words.
int MV1_MatchNoPhysicsBodyName(const char* name, int pass) {
  return MatchBodyName(name, pass, KV_ENCODING_SHIFTJIS, ModelSystem.NoPhysicsWordsA);
}

int MV1_MatchNoPhysicsBodyNameW(const WCHAR* name, int pass) {
  return MatchBodyName(name, pass, KV_ENCODING_UTF16LE, ModelSystem.NoPhysicsWordsW);
}

// ---------------------------------------------------------------- path split

static bool IsPathSeparator(WCHAR c) { return c == '\\' || c == '/' || c == ':'; }

// Finds the last separator, makes the part before it an absolute folder and cuts the extension
// from the rest. For "C:\data\m.x" the last separator is at index 7, so the folder part is
// "C:\data" and the name is "m".
int MV1_SplitFolderAndName(const WCHAR* path, WCHAR* name, int nameUnits, WCHAR* folder, int folderUnits) {
  constexpr int kFolderPartUnits = 1024;
  if (path == nullptr || nameUnits <= 0 || folderUnits <= 0) return -1;
  int last = -1;
  int length = 0;
  for (; path[length] != 0; length++) {
    const WCHAR c = path[length];
    if (c >= 0xD800 && c <= 0xDBFF && path[length + 1] >= 0xDC00 && path[length + 1] <= 0xDFFF) {
      length++;  // a surrogate pair is one character
      continue;
    }
    if (IsPathSeparator(c)) last = length;
  }

  const WCHAR* namePart = path;
  // Without a separator the whole path is the name, and the current directory serves as the
  // folder.
  if (last < 0) {
    WCHAR current[kFolderPartUnits * 2];
    current[0] = 0;
    if (PathStream_GetCurrentDir(current, sizeof current) < 0) return -1;
    const int units = Wide_LengthPlain(current);
    if (units >= folderUnits) return -1;
    std::memcpy(folder, current, (units + 1) * sizeof(WCHAR));
  } else {
    // A separator right after ':' stays with the folder, and ':' itself does.
    int folderLength = last;
    // "C:\m.x" has to give "C:\", since "C:" alone means the current folder of that drive on
    // Windows.
    if (path[last] == ':' || (last > 0 && path[last - 1] == ':')) folderLength = last + 1;
    if (folderLength >= kFolderPartUnits) return -1;
    WCHAR folderPart[kFolderPartUnits];
    std::memcpy(folderPart, path, folderLength * sizeof(WCHAR));
    folderPart[folderLength] = 0;
    if (MakeAbsolutePathW(folderPart, folder, static_cast<uint64_t>(folderUnits) * sizeof(WCHAR), nullptr) != 0) {
      folder[0] = 0;
      return -1;
    }
    namePart = path + last + 1;
  }

  // The name ends at its last '.'.
  int nameLength = length - static_cast<int>(namePart - path);
  // Only the last extension goes: "a.b.x" becomes "a.b", and a name without a '.' stays whole.
  for (int i = nameLength - 1; i >= 0; i--) {
    if (namePart[i] == '.') {
      nameLength = i;
      break;
    }
  }
  if (nameLength >= nameUnits) {
    // The folder has already been written at this point, so it is emptied again to keep a failed
    // call from leaving half a result.
    folder[0] = 0;
    return -1;
  }
  std::memcpy(name, namePart, nameLength * sizeof(WCHAR));
  name[nameLength] = 0;
  return 0;
}
