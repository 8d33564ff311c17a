// Shared by the IME tests: a scripted input context. The IMM entries of the
// Win32 table are replaced by functions that play an IME from a script
// (composition, result, cursor, clauses, attributes, candidates, mode), since
// SDL hands out no clauses, candidates or modes.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KvWinAPI.h"

namespace inputstringtest {

inline const HIMC kContext = reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x4321));
inline const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5555));

struct ScriptedIme {
  std::u16string composition, result;
  LONG cursor = 0;
  std::vector<int32_t> clauses;
  std::vector<uint8_t> attributes;
  std::vector<uint8_t> candidates;  // the list as IMM hands it out
  DWORD reportedCandidateSize = 0;  // when non-zero, the size claimed instead
  bool candidateReadFails = false;
  DWORD conversion = 0;
  bool conversionUnknown = false;  // ImmGetConversionStatus fails
  int cancels = 0;
  std::vector<std::u16string> setStrings;
  LPARAM setContextLParam = -1;
  BOOL reconvertAccepted = FALSE;
  std::vector<std::pair<DWORD, DWORD>> pageNotices;  // candidate page size / start notices: action, value
};
inline ScriptedIme* g_ime;

inline HIMC WINAPI FakeGetContext(HWND) { return kContext; }
inline BOOL WINAPI FakeReleaseContext(HWND, HIMC) { return TRUE; }
inline HIMC WINAPI FakeAssociate(HWND, HIMC) { return nullptr; }
inline BOOL WINAPI FakeOpenStatus(HIMC) { return TRUE; }
inline BOOL WINAPI FakeEnable(HWND, BOOL) { return TRUE; }

inline LONG WINAPI FakeGetString(HIMC, DWORD index, LPVOID buffer, DWORD length) {
  const void* data = nullptr;
  DWORD bytes = 0;
  switch (index) {
    case GCS_COMPSTR: data = g_ime->composition.data(); bytes = DWORD(g_ime->composition.size() * 2); break;
    case GCS_RESULTSTR: data = g_ime->result.data(); bytes = DWORD(g_ime->result.size() * 2); break;
    case GCS_CURSORPOS: return g_ime->cursor;
    case GCS_COMPCLAUSE: data = g_ime->clauses.data(); bytes = DWORD(g_ime->clauses.size() * 4); break;
    case GCS_COMPATTR: data = g_ime->attributes.data(); bytes = DWORD(g_ime->attributes.size()); break;
    default: return IMM_ERROR_GENERAL;
  }
  if (length == 0) return LONG(bytes);
  if (bytes > length) bytes = length;
  if (bytes > 0) std::memcpy(buffer, data, bytes);
  return LONG(bytes);
}

inline DWORD WINAPI FakeCandidates(HIMC, DWORD, CANDIDATELIST* list, DWORD length) {
  DWORD size = g_ime->reportedCandidateSize != 0 ? g_ime->reportedCandidateSize : DWORD(g_ime->candidates.size());
  if (length == 0) return size;
  if (g_ime->candidateReadFails) return 0;
  std::memcpy(list, g_ime->candidates.data(), g_ime->candidates.size() < length ? g_ime->candidates.size() : length);
  return size;
}

inline BOOL WINAPI FakeNotify(HIMC, DWORD action, DWORD index, DWORD value) {
  if (action == NI_COMPOSITIONSTR && index == CPS_CANCEL) ++g_ime->cancels;
  if (action == NI_SETCANDIDATE_PAGESIZE || action == NI_SETCANDIDATE_PAGESTART) g_ime->pageNotices.emplace_back(action, value);
  return TRUE;
}

inline BOOL WINAPI FakeSetString(HIMC, DWORD index, LPVOID text, DWORD bytes, LPVOID, DWORD) {
  if (index == SCS_SETSTR) {
    g_ime->setStrings.emplace_back(static_cast<const char16_t*>(text), bytes / 2);
    return TRUE;
  }
  return index == SCS_SETRECONVERTSTRING ? g_ime->reconvertAccepted : TRUE;
}

inline BOOL WINAPI FakeConversion(HIMC, LPDWORD conversion, LPDWORD sentence) {
  *conversion = g_ime->conversionUnknown ? 0 : g_ime->conversion;
  *sentence = 0;
  return g_ime->conversionUnknown ? FALSE : TRUE;
}

inline LRESULT WINAPI FakeDefault(HWND, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_IME_SETCONTEXT) g_ime->setContextLParam = lParam;
  return 0;
}

// A candidate list in the IMM layout; a negative extra offset points one
// candidate past the end of the block.
inline std::vector<uint8_t> MakeCandidates(const std::vector<std::u16string>& texts, DWORD selection, bool badOffset = false) {
  DWORD count = DWORD(texts.size()) + (badOffset ? 1 : 0);
  std::vector<uint8_t> block(24 + 4 * count);
  auto put = [&](size_t at, DWORD value) { std::memcpy(block.data() + at, &value, 4); };
  for (size_t i = 0; i < texts.size(); ++i) {
    put(24 + 4 * i, DWORD(block.size()));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(texts[i].c_str());
    block.insert(block.end(), bytes, bytes + (texts[i].size() + 1) * 2);
  }
  if (badOffset) put(24 + 4 * texts.size(), DWORD(block.size() + 100));
  put(0, DWORD(block.size()));
  put(8, count);
  put(12, selection);
  put(20, count);
  return block;
}

// Puts the scripted IME into the Win32 table; the caller keeps the table to put back.
inline void InstallScriptedIme(ScriptedIme* ime) {
  g_ime = ime;
  WinApi.ImmGetContext = FakeGetContext;
  WinApi.ImmReleaseContext = FakeReleaseContext;
  WinApi.ImmAssociateContext = FakeAssociate;
  WinApi.ImmGetOpenStatus = FakeOpenStatus;
  WinApi.ImmGetCompositionStringW = FakeGetString;
  WinApi.ImmGetCandidateListW = FakeCandidates;
  WinApi.ImmNotifyIME = FakeNotify;
  WinApi.ImmSetCompositionStringW = FakeSetString;
  WinApi.ImmGetConversionStatus = FakeConversion;
  WinApi.WINNLSEnableIME = FakeEnable;
  WinApi.DefWindowProcW = FakeDefault;
}

}  // namespace inputstringtest
