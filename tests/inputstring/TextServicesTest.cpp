// The text-services path against a scripted thread manager: set-up registers
// the library's sink and tear-down removes it again; candidate-list UI
// elements are copied when they begin and change, kept hidden, and dropped
// when the last one ends; IMM's candidate notices are then left alone.
#include <cstring>
#include <vector>

#include "InputStringTestSupport.h"
#include "KvInputStringTsf.h"
#include "KvWindow.h"

namespace {

using inputstringtest::TextInputTest;

// The candidate texts FakeElement hands out. A test replaces them between sink calls to play an
// input method whose list has changed.
std::vector<std::u16string> g_strings;
UINT g_selection = 0;
// All fakes below share g_references, so a zero at the end shows that takes and releases balance
// overall, not which interface leaked. The library's own sink keeps its count elsewhere.
int g_freed = 0, g_advised = 0, g_unadvised = 0, g_deactivated = 0, g_references = 0;
// Set while a sink is registered. FakeSource holds one counted reference to it from AdviseSink to
// UnadviseSink.
D_IUnknown* g_sink = nullptr;

// Counts and frees nothing: GetString hands out pointers into g_strings, which are not real BSTR
// allocations and must not reach the real SysFreeString.
void WINAPI FakeFreeString(BSTR) { ++g_freed; }

struct FakeElement : D_ITfCandidateListUIElement {
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_ITfCandidateListUIElement) && !IsEqualIID(iid, IID_ITfUIElement)) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++g_references); }
  ULONG Release() override { return ULONG(--g_references); }
  HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT Show(BOOL) override { return S_OK; }
  HRESULT IsShown(BOOL*) override { return E_NOTIMPL; }
  HRESULT GetUpdatedFlags(DWORD*) override { return E_NOTIMPL; }
  HRESULT GetDocumentMgr(void**) override { return E_NOTIMPL; }
  HRESULT GetCount(UINT* count) override {
    *count = UINT(g_strings.size());
    return S_OK;
  }
  HRESULT GetSelection(UINT* index) override {
    *index = g_selection;
    return S_OK;
  }
  HRESULT GetString(UINT index, BSTR* text) override {
    // The text stays owned by g_strings, so it is valid only until a test replaces that vector.
    if (index >= g_strings.size()) return E_INVALIDARG;
    *text = g_strings[index].data();
    return S_OK;
  }
  HRESULT GetPageIndex(UINT*, UINT, UINT*) override { return E_NOTIMPL; }
  HRESULT SetPageIndex(UINT*, UINT) override { return E_NOTIMPL; }
  HRESULT GetCurrentPage(UINT*) override { return E_NOTIMPL; }
} g_element;

struct FakeElementMgr : D_ITfUIElementMgr {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ULONG(++g_references); }
  ULONG Release() override { return ULONG(--g_references); }
  HRESULT BeginUIElement(D_ITfUIElement*, BOOL*, DWORD*) override { return E_NOTIMPL; }
  HRESULT UpdateUIElement(DWORD) override { return E_NOTIMPL; }
  HRESULT EndUIElement(DWORD) override { return E_NOTIMPL; }
  // Id 7 is the one element that exists. The caller receives a counted reference and has to
  // release it, or the final g_references check fails.
  HRESULT GetUIElement(DWORD id, D_ITfUIElement** element) override {
    *element = nullptr;
    if (id != 7) return E_INVALIDARG;
    *element = &g_element;
    g_element.AddRef();
    return S_OK;
  }
  HRESULT EnumUIElements(void**) override { return E_NOTIMPL; }
} g_elementMgr;

struct FakeSource : D_ITfSource {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ULONG(++g_references); }
  ULONG Release() override { return ULONG(--g_references); }
  // Accepts the UI element sink interface alone. The cookie 99 is what UnadviseSink later demands
  // back.
  HRESULT AdviseSink(REFIID iid, D_IUnknown* sink, DWORD* cookie) override {
    if (!IsEqualIID(iid, IID_ITfUIElementSink)) return E_INVALIDARG;
    ++g_advised;
    g_sink = sink;
    sink->AddRef();
    *cookie = 99;
    return S_OK;
  }
  HRESULT UnadviseSink(DWORD cookie) override {
    // A wrong cookie or a second removal is refused before the counter moves, so g_unadvised
    // counts successful removals only.
    if (cookie != 99 || g_sink == nullptr) return E_INVALIDARG;
    ++g_unadvised;
    g_sink->Release();
    g_sink = nullptr;
    return S_OK;
  }
} g_source;

struct FakeThreadMgr : D_ITfThreadMgrEx {
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // The cast to the exact interface matters because out is a void pointer: the caller uses the
    // stored address as that interface without further adjustment.
    if (IsEqualIID(iid, IID_ITfUIElementMgr)) *out = static_cast<D_ITfUIElementMgr*>(&g_elementMgr);
    if (IsEqualIID(iid, IID_ITfSource)) *out = static_cast<D_ITfSource*>(&g_source);
    if (*out == nullptr) return E_NOINTERFACE;
    // Stands for the AddRef on whichever fake was returned, since they all count in the same
    // variable.
    ++g_references;
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++g_references); }
  ULONG Release() override { return ULONG(--g_references); }
  HRESULT Activate(TfClientId*) override { return E_NOTIMPL; }
  HRESULT Deactivate() override {
    ++g_deactivated;
    return S_OK;
  }
  HRESULT CreateDocumentMgr(void**) override { return E_NOTIMPL; }
  HRESULT EnumDocumentMgrs(void**) override { return E_NOTIMPL; }
  HRESULT GetFocus(void**) override { return E_NOTIMPL; }
  HRESULT SetFocus(void*) override { return E_NOTIMPL; }
  HRESULT AssociateFocus(HWND, void*, void**) override { return E_NOTIMPL; }
  HRESULT IsThreadFocus(BOOL*) override { return E_NOTIMPL; }
  HRESULT GetFunctionProvider(REFCLSID, void**) override { return E_NOTIMPL; }
  HRESULT EnumFunctionProviders(void**) override { return E_NOTIMPL; }
  HRESULT GetGlobalCompartment(void**) override { return E_NOTIMPL; }
  // Succeeds only when the flags are exactly KV_TF_TMAE_UIELEMENTENABLEDONLY, so activating with
  // any other combination makes set-up see a failure.
  HRESULT ActivateEx(TfClientId* client, DWORD flags) override {
    *client = 1;
    return flags == KV_TF_TMAE_UIELEMENTENABLEDONLY ? S_OK : E_INVALIDARG;
  }
  HRESULT GetActiveFlags(DWORD*) override { return E_NOTIMPL; }
} g_threadMgr;

// Takes the place of CoCreateInstance and serves a single class and interface pair. The reference
// added here belongs to the caller.
HRESULT WINAPI FakeCreate(REFCLSID clsid, IUnknown*, DWORD, REFIID iid, LPVOID* out) {
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_TF_ThreadMgr) || !IsEqualIID(iid, IID_ITfThreadMgrEx)) return E_NOINTERFACE;
  ++g_references;
  *out = static_cast<D_ITfThreadMgrEx*>(&g_threadMgr);
  return S_OK;
}

// Replaces IMM's candidate reader with one that fails the test when called, which proves that the
// IMM path is left alone.
DWORD WINAPI NoImmCandidates(HIMC, DWORD, CANDIDATELIST*, DWORD) {
  ADD_FAILURE() << "IMM's candidate list is not read while text services serve";
  return 0;
}

class TextServices : public TextInputTest {
 protected:
  void SetUp() override {
    EnsureWinApiTable();  // filled first, so that the scripted entries stay
    // Copied after the table is filled and before the fakes go in, so TearDown puts back real
    // entries.
    saved_ = WinApi;
    osVersion_ = WindowSystemState.osVersion;
    WinApi.CoCreateInstance = FakeCreate;
    WinApi.SysFreeString = FakeFreeString;
    WinApi.ImmGetCandidateListW = NoImmCandidates;
    // Like the fakes, this has to be in place before the base SetUp, because initialisation runs
    // there.
    WindowSystemState.osVersion = 268;
    // These are globals that outlive a test, so counts left by an earlier one would spoil the
    // exact comparisons.
    g_references = g_freed = g_advised = g_unadvised = g_deactivated = 0;
    g_strings = {u"漢字", u"感じ", u"幹事"};
    // A zero-based index: 2 picks the third string, 幹事.
    g_selection = 2;
    TextInputTest::SetUp();  // initialisation sets text services up
  }

  // The base tear-down goes first, while the fakes are still in the table; with the table restored
  // earlier, its calls would reach the real entries.
  void TearDown() override {
    TextInputTest::TearDown();
    WinApi = saved_;
    WindowSystemState.osVersion = osVersion_;
  }

  WinApiTable saved_;
  int osVersion_ = 0;
};

TEST_F(TextServices, TheSinkIsRegisteredAndRemovedAgain) {
  ASSERT_NE(TextInputState.threadManager, nullptr);
  ASSERT_NE(TextInputState.sink, nullptr);
  EXPECT_EQ(g_advised, 1);
  EXPECT_EQ(TextInputState.sinkCookie, 99u);
  void* out = nullptr;
  EXPECT_EQ(TextInputState.sink->QueryInterface(IID_ITfUIElementSink, &out), S_OK);
  // QueryInterface returns an untyped address, so it is compared with the sink converted to the
  // requested interface.
  EXPECT_EQ(out, static_cast<D_ITfUIElementSink*>(TextInputState.sink));
  // Gives back the reference that the successful query added.
  TextInputState.sink->Release();
  EXPECT_EQ(TextInputState.sink->QueryInterface(IID_ITfSource, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TextInputState.sink->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);

  // Terminating inside the test lets the counters be checked before the fixture's own tear-down.
  TextInput_Terminate();
  EXPECT_EQ(g_unadvised, 1);
  EXPECT_EQ(g_deactivated, 1);
  EXPECT_EQ(TextInputState.threadManager, nullptr);
  EXPECT_EQ(TextInputState.sink, nullptr);
  EXPECT_EQ(g_references, 0) << "every interface taken was released";
}

TEST_F(TextServices, CandidateElementsAreCopiedHiddenAndDroppedAtTheEnd) {
  Korvan::KV_UIElementSink* sink = TextInputState.sink;
  ASSERT_NE(sink, nullptr);
  // Starts as TRUE so that the FALSE expected below can only come from the sink.
  BOOL show = TRUE;
  EXPECT_EQ(sink->BeginUIElement(8, &show), E_INVALIDARG) << "an unknown element";
  EXPECT_EQ(sink->BeginUIElement(7, &show), S_OK);
  EXPECT_EQ(show, FALSE);
  // The refused element 8 did not count: only the successful begin raised the depth.
  EXPECT_EQ(TextInputState.uiElementDepth, 1);
  // Three strings, each fetched twice, give 3 x 2 = 6 frees.
  EXPECT_EQ(g_freed, 6) << "each string is freed after measuring and after copying";

  SetImeEnabled(1);
  // Reading IMM's list in response to this notice would run NoImmCandidates and fail the test.
  TextInput_HandleImeMessage(nullptr, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
  ASSERT_NE(TextInputState.candidateList, nullptr) << "left as the sink made it";
  TextInputState.imeOpen = 1;
  // Eight bytes are three UTF-16 units of two bytes plus the terminator.
  std::memcpy(TextInputState.composition, u"かんじ", 8);
  ImeCompositionInfo* info = QueryImeComposition();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->candidateCount, 3);
  EXPECT_EQ(info->selectedCandidate, 2);
  char expected[16] = {};
  // The query returns narrow text, so the expected candidate is converted to Shift-JIS before
  // comparing.
  Text_Convert(u"幹事", -1, KV_ENCODING_UTF16LE, expected, sizeof expected, KV_ENCODING_SHIFTJIS);
  EXPECT_STREQ(info->candidates[2], expected);

  g_strings = {u"一"};
  g_selection = 0;
  EXPECT_EQ(sink->UpdateUIElement(7), S_OK);
  EXPECT_EQ(QueryImeComposition()->candidateCount, 1);
  // Beginning the same element again raises the depth to 2, so the first end below leaves the list
  // in place and the second drops it.
  EXPECT_EQ(sink->BeginUIElement(7, &show), S_OK);
  EXPECT_EQ(sink->EndUIElement(7), S_OK);
  EXPECT_NE(TextInputState.candidateList, nullptr) << "one element is still open";
  EXPECT_EQ(sink->EndUIElement(7), S_OK);
  EXPECT_EQ(TextInputState.candidateList, nullptr);
  EXPECT_EQ(TextInputState.uiElementDepth, 0);
  SetImeEnabled(0);
}

// An empty list still exists as a block: 24 bytes of header with no offsets or strings after it,
// so the pointer is not null.
TEST_F(TextServices, AnElementWithoutCandidatesGivesAnEmptyList) {
  g_strings.clear();
  BOOL show = TRUE;
  EXPECT_EQ(TextInputState.sink->BeginUIElement(7, &show), S_OK);
  ASSERT_NE(TextInputState.candidateList, nullptr);
  EXPECT_EQ(TextInputState.candidateListSize, 24u);
  EXPECT_EQ(TextInputState.sink->EndUIElement(7), S_OK);
}

}  // namespace
