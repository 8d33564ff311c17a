// Korvan: the DirectX call layer: the one place that loads the Direct3D and
// DXGI modules. Each step writes its line to the log and ends it with
// "成功" or "失敗". Leans on the platform's module loader and the log.
#include "KvGraphicsDirectX.h"

#include "KvGraphicsWin.h"
#include "KvLog.h"

DirectXObjects DirectX;

int D3D11_OpenDll() {
  LogWriteUtf16(u"d3d11.dll の読み込み.... ");
  DirectX.D3D11Module = LoadLibraryW(u"d3d11.dll");
  if (DirectX.D3D11Module == nullptr) {
    LogWriteUtf16(u"失敗\n");
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  return 0;
}

int D3D11_CloseDll() {
  if (DirectX.D3D11Module != nullptr) {
    LogWriteUtf16(u"d3d11.dll の解放 1\n");
    FreeLibrary(DirectX.D3D11Module);
    DirectX.D3D11Module = nullptr;
  }
  return 0;
}

int DXGI_OpenDll(int log) {
  if (log) LogWriteUtf16(u"dxgi.dll の読み込み.... ");
  DirectX.DxgiModule = LoadLibraryW(u"dxgi.dll");
  if (DirectX.DxgiModule == nullptr) {
    if (DirectX.D3D11Module != nullptr) FreeLibrary(DirectX.D3D11Module);
    DirectX.D3D11Module = nullptr;
    if (log) LogWriteUtf16(u"失敗\n");
    return -1;
  }
  if (log) LogWriteUtf16(u"成功\n");
  return 0;
}

int DXGI_CloseDll(int log) {
  if (DirectX.DxgiModule != nullptr) {
    if (log) LogWriteUtf16(u"dxgi.dll の解放 1\n");
    FreeLibrary(DirectX.DxgiModule);
    DirectX.DxgiModule = nullptr;
  }
  return 0;
}

int D3D9_OpenDll() {
  DirectX.D3D9Module = LoadLibraryW(u"d3d9.dll");
  if (DirectX.D3D9Module == nullptr) {
    LogWriteUtf16(u"d3d9.dll の読み込みに失敗しました\n");
    return -1;
  }
  return 0;
}

int D3D9_CloseDll() {
  if (DirectX.D3D9Module != nullptr) {
    LogWriteUtf16(u"d3d9.dll の解放 1\n");
    FreeLibrary(DirectX.D3D9Module);
    DirectX.D3D9Module = nullptr;
  }
  return 0;
}

// The first start-up stage of each device back end opens its modules here;
// the device creation beyond them belongs to the back end itself, which does
// not exist in this build, so a start-up that got past the modules closes
// them again and gives up.
int D3D11_StartUp() {
  if (D3D11_OpenDll() != 0) return -1;
  if (DXGI_OpenDll(1) != 0) return -1;
  DXGI_CloseDll(1);
  D3D11_CloseDll();
  return -1;
}

int D3D9_StartUp() {
  if (D3D9_OpenDll() != 0) return -1;
  D3D9_CloseDll();
  return -1;
}
