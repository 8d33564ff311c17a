// Korvan platform: the root COM interface. Every COM object the platform hands
// out derives from it; reference counting and QueryInterface follow COM.
#pragma once

#include <windows.h>

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
