// Korvan: the Live2D layer's Windows side of the Cubism Core: loading the
// library, filling the entry tables by plain or decorated names, releasing it.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "KvLive2DCubism4.h"
#include "KvLog.h"
#include "KvUseCLibLive2DCubism4Core.h"

CubismCoreApiTables CubismCoreApi = {};

namespace {

struct CoreEntryInfo {
  const char* name;
  int argumentCount;
};

const CoreEntryInfo kCoreEntries[kCubismCoreEntryCount] = {
#define KV_CORE_INFO(name, result, arguments, count) {#name, count},
    KV_CUBISM_CORE_ENTRIES(KV_CORE_INFO)
#undef KV_CORE_INFO
};

constexpr char16_t kCoreLibraryName[] = u"Live2DCubismCore.dll";
constexpr char kMissingPrefix[] = "Error : Live2D API ";
constexpr int kTabWidth = 8;

// The column at which the missing-entry line's message starts: the first tab
// stop after the longest decorated name.
int MissingEntryColumn() {
  int longest = 0;
  char name[64];
  for (int i = 0; i < kCubismCoreEntryCount; ++i) {
    CubismCore_DecoratedName(i, name, sizeof name);
    int length = static_cast<int>(std::strlen(name));
    if (length > longest) longest = length;
  }
  int end = static_cast<int>(sizeof kMissingPrefix - 1) + longest;
  return (end / kTabWidth + 1) * kTabWidth;
}

// "Error : Live2D API <decorated name><tabs>を取得できませんでした\n".
void LogMissingEntry(int entry) {
  char16_t line[160];
  int at = 0;
  char name[64];
  CubismCore_DecoratedName(entry, name, sizeof name);
  for (const char* p = kMissingPrefix; *p != 0; ++p) line[at++] = static_cast<char16_t>(*p);
  for (const char* p = name; *p != 0; ++p) line[at++] = static_cast<char16_t>(*p);
  int column = MissingEntryColumn();
  int shown = at;  // every unit so far is one column wide
  do {
    line[at++] = u'\t';
    shown = (shown / kTabWidth + 1) * kTabWidth;
  } while (shown < column);
  for (const char16_t* p = u"を取得できませんでした\n"; *p != 0; ++p) line[at++] = *p;
  line[at] = 0;
  LogWriteUtf16(line);
}

}  // namespace

const char* CubismCore_EntryName(int entry) { return kCoreEntries[entry].name; }

int CubismCore_EntryArgumentCount(int entry) { return kCoreEntries[entry].argumentCount; }

void CubismCore_DecoratedName(int entry, char* buffer, int bufferSize) {
  std::snprintf(buffer, static_cast<size_t>(bufferSize), "_%s@%d", kCoreEntries[entry].name,
                kCoreEntries[entry].argumentCount * 4);
}

int BindCubismCore() {
  Live2DSystemStateRecord& state = Live2DSystemState;
  if (state.coreModule != nullptr) return 0;
  bool pathSet = state.corePath[0] != 0;
  HMODULE module = LoadLibraryW(pathSet ? state.corePath : kCoreLibraryName);
  if (module == nullptr) {
    if (pathSet) LogWriteUtf16(u"Live2DCubismCore.dll の読み込みに失敗しました\n");
    return -1;
  }
  LogWriteUtf16(u"Live2DCubismCore.dll の読み込みに成功しました\n");
  state.coreModule = module;

  for (int i = 0; i < kCubismCoreEntryCount; ++i)
    CubismCoreApi.plain[i] = reinterpret_cast<void (*)()>(GetProcAddress(module, kCoreEntries[i].name));
  auto* table = CubismCoreApi.plain;
  if (CubismCoreApi.plain[kCore_csmGetVersion] == nullptr) {
    char name[64];
    for (int i = 0; i < kCubismCoreEntryCount; ++i) {
      CubismCore_DecoratedName(i, name, sizeof name);
      CubismCoreApi.decorated[i] = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    }
    table = CubismCoreApi.decorated;
  }
  for (int i = 0; i < kCubismCoreEntryCount; ++i) {
    if (table[i] == nullptr) {
      LogMissingEntry(i);
      return -1;
    }
  }
  return 0;
}

int Live2D_UnbindCoreLibrary() {
  Live2DSystemStateRecord& state = Live2DSystemState;
  if (state.coreModule != nullptr) {
    FreeLibrary(state.coreModule);
    state.coreModule = nullptr;
  }
  for (int i = 0; i < kCubismCoreEntryCount; ++i) {
    CubismCoreApi.plain[i] = nullptr;
    CubismCoreApi.decorated[i] = nullptr;
  }
  return 0;
}
