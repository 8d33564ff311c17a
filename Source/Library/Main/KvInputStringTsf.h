// Korvan: the library's declarations of the Text Services Framework
// interfaces that the text-input area uses in UI-less mode, and its sink
// class KV_UIElementSink, which hides the IME's candidate window and keeps a
// copy of the candidates instead. Methods the library never calls are
// declared with untyped pointer arguments; only the slot order matters.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cstdint>

using D_IUnknown = IUnknown;
typedef DWORD TfClientId;

constexpr DWORD KV_CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD KV_TF_TMAE_UIELEMENTENABLEDONLY = 0x4;

inline constexpr CLSID CLSID_TF_ThreadMgr = {0x529A9E6B, 0x6587, 0x4F23, {0xAB, 0x9E, 0x9C, 0x7D, 0x68, 0x3E, 0x3C, 0x50}};
inline constexpr IID IID_ITfThreadMgrEx = {0x3E90ADE3, 0x7594, 0x4CB0, {0xBB, 0x58, 0x69, 0x62, 0x8F, 0x5F, 0x45, 0x8C}};
inline constexpr IID IID_ITfSource = {0x4EA48A35, 0x60AE, 0x446F, {0x8F, 0xD6, 0xE6, 0xA8, 0xD8, 0x24, 0x59, 0xF7}};
inline constexpr IID IID_ITfUIElementMgr = {0xEA1EA135, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
inline constexpr IID IID_ITfUIElementSink = {0xEA1EA136, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
inline constexpr IID IID_ITfUIElement = {0xEA1EA137, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
inline constexpr IID IID_ITfCandidateListUIElement = {0xEA1EA138, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};

struct D_ITfThreadMgr : D_IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(TfClientId* clientId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDocumentMgr(void** documentMgr) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDocumentMgrs(void** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocus(void** documentMgr) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFocus(void* documentMgr) = 0;
  virtual HRESULT STDMETHODCALLTYPE AssociateFocus(HWND window, void* newDocumentMgr, void** previous) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsThreadFocus(BOOL* focus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFunctionProvider(REFCLSID clsid, void** provider) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFunctionProviders(void** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGlobalCompartment(void** compartmentMgr) = 0;
};

struct D_ITfThreadMgrEx : D_ITfThreadMgr {
  virtual HRESULT STDMETHODCALLTYPE ActivateEx(TfClientId* clientId, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetActiveFlags(DWORD* flags) = 0;
};

struct D_ITfSource : D_IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AdviseSink(REFIID iid, D_IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnadviseSink(DWORD cookie) = 0;
};

struct D_ITfUIElement : D_IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE Show(BOOL show) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsShown(BOOL* shown) = 0;
};

struct D_ITfCandidateListUIElement : D_ITfUIElement {
  virtual HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocumentMgr(void** documentMgr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageIndex(UINT* pages, UINT size, UINT* pageCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPageIndex(UINT* pages, UINT pageCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT* page) = 0;
};

struct D_ITfUIElementMgr : D_IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BeginUIElement(D_ITfUIElement* element, BOOL* show, DWORD* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD id) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndUIElement(DWORD id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUIElement(DWORD id, D_ITfUIElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumUIElements(void** enumerator) = 0;
};

struct D_ITfUIElementSink : D_IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD id, BOOL* show) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD id) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndUIElement(DWORD id) = 0;
};

namespace Korvan {

// The UI element sink: candidate-list elements are copied into the
// text-input record instead of being shown.
class KV_UIElementSink : public D_ITfUIElementSink {
 public:
  KV_UIElementSink() = default;
  virtual ~KV_UIElementSink() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD id, BOOL* show) override;
  HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD id) override;
  HRESULT STDMETHODCALLTYPE EndUIElement(DWORD id) override;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 private:
  int32_t references_ = 1;
};

}  // namespace Korvan

// The element with this id from the thread manager's UI element manager (a
// reference for the caller), or null.
D_ITfUIElement* TextInput_GetUiElement(DWORD id);
// Replaces the candidate-list copy with the candidates of the element.
void TextInput_ReadCandidateElement(D_ITfCandidateListUIElement* element);
