// Korvan: text services in UI-less mode (see KvInputStringTsf.h). From
// Windows 7 on, unless switched off, the thread manager is activated with UI
// elements only and the library's sink copies candidate lists; without a
// thread manager the candidates come from IMM (KvInputString.cpp).
#include "KvInputStringTsf.h"

#include <cstring>

#include "KvCharDefault.h"
#include "KvInputString.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWindow.h"

namespace {

// Everything here works on this one shared record: the thread manager, the sink with its cookie,
// the count of open candidate lists and the block holding the copy. A null T.threadManager means
// text services are not running, and the look-ups and the tear-down then return at once.
TextInputStateRecord& T = TextInputState;

// Counts up to the first zero unit rather than asking for the stored length; null counts as 0.
int BstrUnits(BSTR text) {
  int units = 0;
  while (text != nullptr && text[units] != 0) ++units;
  return units;
}

void FreeBstr(BSTR text) {
  if (text != nullptr && WinApi.SysFreeString != nullptr) WinApi.SysFreeString(text);
}

// The returned pointer carries its own reference, which the caller releases besides the one on
// `element`.
D_ITfCandidateListUIElement* CandidateElementOf(D_ITfUIElement* element) {
  void* candidates = nullptr;
  if (element->QueryInterface(IID_ITfCandidateListUIElement, &candidates) != S_OK) return nullptr;
  return static_cast<D_ITfCandidateListUIElement*>(candidates);
}

// Runs `step` on the element with this id when it is a candidate list.
// E_INVALIDARG when there is no such element, else S_OK.
template <typename Step>
HRESULT WithCandidateElement(DWORD id, Step step) {
  D_ITfUIElement* element = TextInput_GetUiElement(id);
  if (element == nullptr) return E_INVALIDARG;
  D_ITfCandidateListUIElement* candidates = CandidateElementOf(element);
  // Elements of other kinds are ignored and still answer S_OK. The step borrows the pointer: both
  // references are given back here, so it must not release or keep it.
  if (candidates != nullptr) {
    step(candidates);
    candidates->Release();
  }
  element->Release();
  return S_OK;
}

// Needs a non-null manager. Clearing the pointer is what marks text services as not running.
void ReleaseThreadManager() {
  T.threadManager->Release();
  T.threadManager = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the sink

namespace Korvan {

// Being noexcept, a failed allocation makes the new expression yield null without running the
// constructor; TextInput_StartTextServices relies on that.
void* KV_UIElementSink::operator new(size_t size) noexcept { return KV_ALLOC(size); }
void KV_UIElementSink::operator delete(void* block) noexcept { KV_FREE(block); }

HRESULT KV_UIElementSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITfUIElementSink)) {
    *object = static_cast<D_ITfUIElementSink*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG KV_UIElementSink::AddRef() { return static_cast<ULONG>(++references_); }

ULONG KV_UIElementSink::Release() {
  // The count is kept in a local because the object's own field is gone after the delete.
  int32_t count = --references_;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT KV_UIElementSink::BeginUIElement(DWORD id, BOOL* show) {
  // Set before the look-up, so it holds for every element, candidate list or not.
  if (show != nullptr) *show = FALSE;  // the IME's own window stays hidden
  return WithCandidateElement(id, [](D_ITfCandidateListUIElement* candidates) {
    // Counts candidate lists begun and not yet ended; EndUIElement drops the copy by it.
    ++T.uiElementDepth;
    TextInput_ReadCandidateElement(candidates);
  });
}

HRESULT KV_UIElementSink::UpdateUIElement(DWORD id) {
  return WithCandidateElement(id, [](D_ITfCandidateListUIElement* candidates) {
    TextInput_ReadCandidateElement(candidates);
  });
}

HRESULT KV_UIElementSink::EndUIElement(DWORD id) {
  return WithCandidateElement(id, [](D_ITfCandidateListUIElement*) {
    // With two lists open the first end leaves 1 and keeps the copy, the second reaches 0 and
    // frees it. An end without a begin would give -1, so the count is set back to 0 for the next
    // begin.
    if (--T.uiElementDepth <= 0) {
      T.uiElementDepth = 0;
      TextInput_FreeCandidateList();
    }
  });
}

}  // namespace Korvan

D_ITfUIElement* TextInput_GetUiElement(DWORD id) {
  if (T.threadManager == nullptr) return nullptr;
  void* manager = nullptr;
  if (T.threadManager->QueryInterface(IID_ITfUIElementMgr, &manager) != S_OK || manager == nullptr) return nullptr;
  // Starts as null, so a failed look-up shows as null to the callers without testing the result
  // code.
  D_ITfUIElement* element = nullptr;
  static_cast<D_ITfUIElementMgr*>(manager)->GetUIElement(id, &element);
  static_cast<D_ITfUIElementMgr*>(manager)->Release();
  return element;
}

// Builds the copy in two passes, measuring the strings and then filling one block laid out like
// IMM's CANDIDATELIST: size at byte 0, count at 8, selection at 12, string offsets from 24, then
// the zero-ended strings. The previous copy goes first.
void TextInput_ReadCandidateElement(D_ITfCandidateListUIElement* element) {
  EnsureWinApiTable();
  TextInput_FreeCandidateList();
  UINT count = 0, selection = 0;
  bool listed = element->GetSelection(&selection) == S_OK && element->GetCount(&count) == S_OK && count != 0;
  // An empty or unreadable list becomes a bare 24-byte header. The limit keeps the offset table, 4
  // bytes per entry, within 32 bits.
  if (!listed || count > 0x0FFFFFFF) count = selection = 0;
  // Two candidates of 2 and 3 units need 24 + 8 + 6 + 8 = 46 bytes, with the strings at 32 and 38.
  uint64_t size = 24 + 4 * static_cast<uint64_t>(count);
  for (UINT i = 0; i < count; ++i) {
    BSTR text = nullptr;
    if (element->GetString(i, &text) == S_OK && text != nullptr) {
      size += static_cast<uint64_t>(BstrUnits(text)) * 2 + 2;
    } else {
      // An unreadable candidate keeps its place as an empty string, so the selection index still
      // fits.
      size += 2;
    }
    FreeBstr(text);
  }
  // The block stores its size and offsets in 32 bits, so a larger total is handled like a failed
  // allocation.
  uint8_t* block = size <= 0xFFFFFFFFu ? static_cast<uint8_t*>(KV_CALLOC(size)) : nullptr;
  if (block == nullptr) {
    char16_t line[256];
    Wide_Format(line, 256, u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                static_cast<int>(size));
    LogWriteUtf16(line);
    return;
  }
  uint32_t words[3] = {static_cast<uint32_t>(size), count, selection};
  std::memcpy(block, &words[0], 4);
  std::memcpy(block + 8, &words[1], 8);
  uint64_t offset = 24 + 4 * static_cast<uint64_t>(count);
  for (UINT i = 0; i < count; ++i) {
    uint32_t at = static_cast<uint32_t>(offset);
    std::memcpy(block + 24 + 4 * static_cast<uint64_t>(i), &at, 4);
    BSTR text = nullptr;
    int units = 0;
    if (element->GetString(i, &text) == S_OK && text != nullptr) units = BstrUnits(text);
    // A string that grew since it was measured is cut to its room.
    uint64_t room = (size - offset) / 2;
    // Room counts the units left, terminator included; earlier strings that grew may have used it
    // up.
    if (room == 0) {
      FreeBstr(text);
      break;
    }
    // With room for 4 units, a string now 5 long is cut to 3 and its terminator.
    if (static_cast<uint64_t>(units) + 1 > room) units = static_cast<int>(room - 1);
    if (units > 0) std::memcpy(block + offset, text, static_cast<size_t>(units) * 2);
    offset += static_cast<uint64_t>(units) * 2 + 2;  // the terminator is already zero
    FreeBstr(text);
  }
  // The record owns the block from here until TextInput_FreeCandidateList.
  T.candidateList = block;
  T.candidateListSize = static_cast<uint32_t>(size);
}

// ---------------------------------------------------------------- set-up and tear-down

void TextInput_StartTextServices() {
  if (T.textServicesOff || WindowSystemState.osVersion < 265 || WinApi.CoCreateInstance == nullptr) return;
  void* manager = nullptr;
  if (WinApi.CoCreateInstance(CLSID_TF_ThreadMgr, nullptr, KV_CLSCTX_INPROC_SERVER, IID_ITfThreadMgrEx, &manager) !=
          S_OK ||
      manager == nullptr) {
    return;
  }
  T.threadManager = static_cast<D_ITfThreadMgrEx*>(manager);
  TfClientId client = 0;
  if (T.threadManager->ActivateEx(&client, KV_TF_TMAE_UIELEMENTENABLEDONLY) != S_OK) {
    ReleaseThreadManager();
    return;
  }
  // Created with one reference, which T.sink owns.
  T.sink = new Korvan::KV_UIElementSink();
  if (T.sink == nullptr) {
    ReleaseThreadManager();
    return;
  }
  void* source = nullptr;
  bool advised = false;
  if (T.threadManager->QueryInterface(IID_ITfSource, &source) == S_OK && source != nullptr) {
    advised = static_cast<D_ITfSource*>(source)->AdviseSink(IID_ITfUIElementSink, T.sink, &T.sinkCookie) == S_OK;
    static_cast<D_ITfSource*>(source)->Release();
  }
  // Candidates arrive only through the sink, so without it the manager is given up too.
  if (!advised) {
    T.sink->Release();
    T.sink = nullptr;
    ReleaseThreadManager();
  }
}

void TextInput_EndTextServices() {
  if (T.threadManager == nullptr) return;
  // The sink is unregistered while the manager still lives, and the record's own reference to it
  // is dropped last.
  if (T.sink != nullptr) {
    void* source = nullptr;
    if (T.threadManager->QueryInterface(IID_ITfSource, &source) == S_OK && source != nullptr) {
      static_cast<D_ITfSource*>(source)->UnadviseSink(T.sinkCookie);
      static_cast<D_ITfSource*>(source)->Release();
    }
  }
  T.threadManager->Deactivate();
  ReleaseThreadManager();
  if (T.sink != nullptr) {
    T.sink->Release();
    T.sink = nullptr;
  }
}
