// Korvan platform layer: the Direct3D 9 object (plain and 9Ex) and the
// exports of d3d9.dll. One adapter a monitor, as on Windows (adapter 0 the
// primary), all of them GL's renderer with a fixed identifier, each with its
// display's modes from user32; capability and
// format answers come from the GL probe, so the device never promises what
// GL cannot do.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "d3d9/D3D9Device.h"
#include "loader/PlatformModule.h"
#include "user32/User32.h"

namespace d3d9 {

namespace {

// The adapter's stable identifier.
constexpr GUID kAdapterGuid = {0x6B3C9A52, 0x0D47, 0x4E1F, {0x9A, 0x2B, 0x4B, 0x56, 0x52, 0x56, 0x41, 0x4E}};

// Enumeration callback for D3D9_PrimaryMonitor: data is the address of the caller's HMONITOR. It
// is written just for the monitor flagged primary, and FALSE then ends the enumeration; with no
// such monitor the caller's own starting value stays.
BOOL CALLBACK Object_FirstMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
  MONITORINFOEXW info{};
  // Win32 tells MONITORINFO from MONITORINFOEXW by cbSize, so it has to be set before the call.
  info.cbSize = sizeof(info);
  if (user32::GetMonitorInfoW(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY) != 0) {
    *reinterpret_cast<HMONITOR*>(data) = monitor;
    return FALSE;
  }
  return TRUE;
}

// Enumeration callback for Object_Monitors: data is the address of the vector to append to. TRUE
// keeps the enumeration going, so the position in the vector is the position in the enumeration,
// which is what adapter numbers rest on.
BOOL CALLBACK Object_CollectMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

// The monitors in the desktop's order: adapter n shows on monitor n.
std::vector<HMONITOR> Object_Monitors() {
  // The list is read anew on each call and not kept, so an adapter number holds only as long as
  // the monitor arrangement does. An enumeration that finds nothing leaves the vector empty, and
  // callers have to handle that.
  std::vector<HMONITOR> monitors;
  user32::EnumDisplayMonitors(nullptr, nullptr, Object_CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

UINT Object_AdapterCount() {
  size_t count = Object_Monitors().size();
  // At least one adapter is reported, so adapter 0 exists even with an empty monitor list.
  // Object_AdapterDevice and GetAdapterMonitor treat adapter 0 the same way; the three have to
  // stay in step.
  return count > 0 ? static_cast<UINT>(count) : 1u;
}

// Adapters are numbered from 0: with two monitors 0 and 1 pass and 2 fails. Methods that take an
// adapter but need no monitor data use this as their range check.
bool Object_HasAdapter(UINT adapter) { return adapter < Object_AdapterCount(); }

// The display device of an adapter's monitor (its name, for user32's display
// settings); false for an adapter that does not exist. Adapter 0 without a
// monitor list is the primary display (an empty name).
bool Object_AdapterDevice(UINT adapter, MONITORINFOEXW* info) {
  *info = MONITORINFOEXW{};
  info->cbSize = sizeof(*info);
  std::vector<HMONITOR> monitors = Object_Monitors();
  // For a listed monitor the answer is that of the query itself, so false can also mean that the
  // monitor could not be read, not just that the number is out of range.
  if (adapter < monitors.size()) return user32::GetMonitorInfoW(monitors[adapter], info) != FALSE;
  // Reached when the number is past the end of the list. With no monitors, adapter 0 gives true
  // and leaves szDevice empty, which callers turn into a null device name; with two monitors,
  // adapter 2 gives false.
  return adapter == 0;
}

// An adapter's display's modes at a format's depth, smallest first.
std::vector<D3DDISPLAYMODE> Object_Modes(UINT adapter, D3DFORMAT format) {
  std::vector<D3DDISPLAYMODE> list;
  // The format only picks the depth to look for: 32 for X8R8G8B8, 16 for the two 16-bit formats.
  // Any other format gets 0 and so an empty list, which the mode count reports as 0.
  DWORD bits = format == D3DFMT_X8R8G8B8 ? 32u : (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5) ? 16u : 0u;
  if (bits == 0) return list;
  MONITORINFOEXW device;
  if (!Object_AdapterDevice(adapter, &device)) return list;
  // A null name stands for the current display in EnumDisplaySettingsW, so an empty device name
  // must become null and not be passed on as an empty string.
  const WCHAR* name = device.szDevice[0] != 0 ? device.szDevice : nullptr;
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  // Mode numbers run up from 0 until the call returns false; that false is the only end mark, as
  // no count is asked for first.
  for (DWORD i = 0; user32::EnumDisplaySettingsW(name, i, &mode); ++i) {
    // A 16-bit format also takes the 32-bit modes, so a display that lists only 32-bit ones still
    // has modes for R5G6B5. For example 1920x1080 at 60 Hz and 32 bits is listed under both
    // X8R8G8B8 and R5G6B5. The reverse does not hold: 16-bit modes are skipped for X8R8G8B8.
    if (mode.dmBitsPerPel != bits && !(bits == 16 && mode.dmBitsPerPel == 32)) continue;
    D3DDISPLAYMODE d{mode.dmPelsWidth, mode.dmPelsHeight, mode.dmDisplayFrequency, format};
    // Size and rate alone decide whether a mode is new. Without this check, 800x600 at 60 Hz
    // offered in both 16 and 32 bits would appear twice under R5G6B5, since the format written to
    // the entry is the requested one.
    bool seen = std::any_of(list.begin(), list.end(), [&](const D3DDISPLAYMODE& m) {
      return m.Width == d.Width && m.Height == d.Height && m.RefreshRate == d.RefreshRate;
    });
    if (!seen) list.push_back(d);
  }
  // Width decides first, then height, then rate: 800x600 at 60, 800x600 at 75, 1024x768 at 60. As
  // duplicates are gone, no two entries compare equal, so the same set of modes gives the same
  // order on each call and an index keeps its meaning between calls.
  std::sort(list.begin(), list.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
    if (a.Width != b.Width) return a.Width < b.Width;
    if (a.Height != b.Height) return a.Height < b.Height;
    return a.RefreshRate < b.RefreshRate;
  });
  return list;
}

// One class serves both the plain and the 9Ex object. The reference count and ex_ are its only
// state; adapters, modes and format answers are looked up on each call, so nothing here has to be
// refreshed when the display changes. ex_ decides whether the 9Ex interface can be queried and
// whether CreateDeviceEx works.
class Object final : public IDirect3D9Ex {
 public:
  explicit Object(bool ex) : ex_(ex) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // An object from Direct3DCreate9 answers E_NOINTERFACE for IDirect3D9Ex although the class
    // implements it, so a program that asks for it sees a plain Direct3D 9 object.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirect3D9) || (ex_ && IsEqualIID(iid, IID_IDirect3D9Ex))) {
      AddRef();
      *object = static_cast<IDirect3D9Ex*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is taken into a local because the member is gone once the object has deleted
    // itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return Object_AdapterCount(); }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    MONITORINFOEXW info;
    // The null test comes first, and nothing is written to the caller's structure until the
    // adapter is known to exist.
    if (id == nullptr || !Object_AdapterDevice(adapter, &info)) return D3DERR_INVALIDCALL;
    *id = D3DADAPTER_IDENTIFIER9{};
    std::snprintf(id->Driver, sizeof(id->Driver), "%s", "korvan-d3d9-gl");
    std::string renderer = glcore::GlCore_RendererName();
    // snprintf cuts a long renderer name to the field and still ends it with a zero. An empty
    // renderer name is shown as OpenGL.
    std::snprintf(id->Description, sizeof(id->Description), "%s", renderer.empty() ? "OpenGL" : renderer.c_str());
    if (info.szDevice[0] != 0) {
      // Copies the wide name into the narrow field, with a question mark for anything outside
      // ASCII. The loop stops one byte short of the field, and the clearing of the structure above
      // has left that byte zero, so even a cut name is terminated.
      for (size_t i = 0; i + 1 < sizeof(id->DeviceName) && info.szDevice[i] != 0; ++i) {
        id->DeviceName[i] = info.szDevice[i] < 0x80 ? static_cast<char>(info.szDevice[i]) : '?';
      }
    } else {
      // Without a monitor name, adapter 0 still gets a well-formed display device name, the usual
      // one for a first display.
      std::snprintf(id->DeviceName, sizeof(id->DeviceName), "%s", "\\\\.\\DISPLAY1");
    }
    id->DeviceIdentifier = kAdapterGuid;
    return D3D_OK;
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override {
    // An unknown adapter and a format without modes both give 0, as the list is empty in either
    // case.
    return static_cast<UINT>(Object_Modes(adapter, format).size());
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* out) override {
    if (!Object_HasAdapter(adapter) || out == nullptr) return D3DERR_INVALIDCALL;
    // The list is rebuilt for each index, so walking n modes enumerates the display n times. The
    // index is valid from 0 to GetAdapterModeCount minus 1 for the same adapter and format.
    std::vector<D3DDISPLAYMODE> modes = Object_Modes(adapter, format);
    if (index >= modes.size()) return D3DERR_INVALIDCALL;
    *out = modes[index];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    MONITORINFOEXW device;
    if (mode == nullptr || !Object_AdapterDevice(adapter, &device)) return D3DERR_INVALIDCALL;
    DEVMODEW current{};
    current.dmSize = sizeof(current);
    const WCHAR* name = device.szDevice[0] != 0 ? device.szDevice : nullptr;
    // Asks for the mode in use now, not one from the list. A depth of 16 is reported as R5G6B5 and
    // any other depth, such as 24 or 32, as X8R8G8B8.
    if (!user32::EnumDisplaySettingsW(name, ENUM_CURRENT_SETTINGS, &current)) return D3DERR_NOTAVAILABLE;
    *mode = D3DDISPLAYMODE{current.dmPelsWidth, current.dmPelsHeight, current.dmDisplayFrequency,
                           current.dmBitsPerPel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT backBuffer,
                                            BOOL) override {
    if (!Object_HasAdapter(adapter)) return D3DERR_INVALIDCALL;
    // A bad adapter is an invalid call, while a combination that is merely unsupported is not
    // available. The other checks below keep the same split, and callers can tell the two apart.
    if (type != D3DDEVTYPE_HAL || !D3D9_DisplayFormat(display)) return D3DERR_NOTAVAILABLE;
    // D3DFMT_UNKNOWN asks for no particular back buffer format, so it skips the format test and
    // leaves the answer to the probe.
    if (backBuffer != D3DFMT_UNKNOWN && !D3D9_BackBufferFormat(backBuffer)) return D3DERR_NOTAVAILABLE;
    return D3D9_Probe().Available ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override {
    if (!Object_HasAdapter(adapter)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !D3D9_DisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
    // A format without a support entry is refused here. FormatInfo is read further down without a
    // null test, so a format that has a support entry must also be found by D3D9_FindFormat.
    const FormatSupport* s = D3D9_SupportOf(format);
    if (s == nullptr) return D3DERR_NOTAVAILABLE;
    const FormatInfo* f = D3D9_FindFormat(format);
    constexpr DWORD kKnown = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC | D3DUSAGE_QUERY_FILTER |
                             D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING | D3DUSAGE_QUERY_VERTEXTEXTURE;
    // One usage bit outside the list refuses the whole query. D3DUSAGE_AUTOGENMIPMAP is such a
    // bit, which fits the textures, as they do not generate their own levels.
    if ((usage & ~kKnown) != 0) return D3DERR_NOTAVAILABLE;
    bool ok = false;
    // The resource type sets the first answer; the tests after the switch can only turn it to
    // false. A new condition can therefore be added there in any order.
    switch (resourceType) {
      case D3DRTYPE_SURFACE: ok = s->Texture; break;
      case D3DRTYPE_TEXTURE: ok = s->Texture; break;
      case D3DRTYPE_CUBETEXTURE: ok = s->Cube; break;
      // A volume texture is refused as a render target or depth buffer even when the format itself
      // could be one.
      case D3DRTYPE_VOLUMETEXTURE: ok = s->Volume && (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) == 0; break;
      default: return D3DERR_NOTAVAILABLE;
    }
    // Blending after the pixel shader is asked about as a property of a target, so that query
    // needs the same support as the render target usage.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING)) != 0 && !s->Target) ok = false;
    if ((usage & D3DUSAGE_DEPTHSTENCIL) != 0 && !s->DepthTarget) ok = false;
    // A depth format asked for as a plain surface without the depth usage is refused. D3DFMT_D24S8
    // with usage 0 therefore fails as a surface, while as a texture it goes by the format's
    // texture support.
    if ((usage & D3DUSAGE_DEPTHSTENCIL) == 0 && f->Kind == kDepth && resourceType == D3DRTYPE_SURFACE) ok = false;
    // Vertex shaders read every uncompressed colour format.
    if ((usage & D3DUSAGE_QUERY_VERTEXTEXTURE) != 0 && f->Kind != kColour) ok = false;
    return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                                       D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override {
    // Cleared before any test, so each failing return leaves 0 quality levels behind.
    if (qualityLevels != nullptr) *qualityLevels = 0;
    if (!Object_HasAdapter(adapter)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    const FormatSupport* s = D3D9_SupportOf(format);
    if (s == nullptr || (!s->Target && !s->DepthTarget)) return D3DERR_NOTAVAILABLE;
    int samples = multiSample == D3DMULTISAMPLE_NONMASKABLE ? 4 : static_cast<int>(multiSample);
    // NONE passes as it is. A named count has to lie between 2 and 16 and within what GL offers:
    // with MaxSamples 8, eight samples pass and sixteen are refused. NONMASKABLE names no count
    // and has its own test below.
    if (multiSample != D3DMULTISAMPLE_NONE && multiSample != D3DMULTISAMPLE_NONMASKABLE &&
        (samples < 2 || samples > 16 || samples > D3D9_Probe().MaxSamples)) {
      return D3DERR_NOTAVAILABLE;
    }
    if (multiSample == D3DMULTISAMPLE_NONMASKABLE && D3D9_Probe().MaxSamples < 2) return D3DERR_NOTAVAILABLE;
    // One level means that 0 is the only valid quality value for a device or surface.
    if (qualityLevels != nullptr) *qualityLevels = 1;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                   D3DFORMAT renderTarget, D3DFORMAT depth) override {
    if (!Object_HasAdapter(adapter)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || !D3D9_DisplayFormat(adapterFormat)) return D3DERR_NOTAVAILABLE;
    const FormatSupport* colour = D3D9_SupportOf(renderTarget);
    const FormatSupport* z = D3D9_SupportOf(depth);
    // Any colour target goes with any depth buffer in one GL framebuffer.
    return colour != nullptr && z != nullptr && colour->Target && z->DepthTarget ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                                        D3DFORMAT target) override {
    if (!Object_HasAdapter(adapter)) return D3DERR_INVALIDCALL;
    const FormatSupport* from = D3D9_SupportOf(source);
    const FormatSupport* to = D3D9_SupportOf(target);
    // Both formats must be able to serve as render targets, the source as well as the destination;
    // support as a texture alone is not enough.
    return type == D3DDEVTYPE_HAL && from != nullptr && to != nullptr && from->Target && to->Target ? D3D_OK
                                                                                                   : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (!Object_HasAdapter(adapter) || caps == nullptr) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    // D3D9_FillCaps overwrites the whole structure and puts 0 in AdapterOrdinal, so the real
    // number has to be set after it.
    D3D9_FillCaps(caps);
    caps->AdapterOrdinal = adapter;
    return D3D_OK;
  }
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override {
    std::vector<HMONITOR> monitors = Object_Monitors();
    if (adapter < monitors.size()) return monitors[adapter];
    // Adapter 0 falls back on the primary monitor when the list is empty; any other number past
    // the end gives null.
    return adapter == 0 ? D3D9_PrimaryMonitor() : nullptr;
  }
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                         D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
    if (device == nullptr) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (!Object_HasAdapter(adapter)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    // The shared creation function hands back the 9Ex interface, while this method's out parameter
    // has the plain type. The separate variable lets the pointer convert properly instead of
    // casting the address of the out parameter.
    IDirect3DDevice9Ex* made = nullptr;
    HRESULT result = D3D9_CreateDevice(this, false, focus, behaviour, parameters, nullptr, &made);
    *device = made;
    return result;
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER*) override {
    // Counts the X8R8G8B8 modes whatever the filter holds. EnumAdapterModesEx indexes that same
    // list, so the count and the indices agree.
    return GetAdapterModeCount(adapter, D3DFMT_X8R8G8B8);
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER*, UINT index,
                                               D3DDISPLAYMODEEX* out) override {
    if (out == nullptr) return D3DERR_INVALIDCALL;
    D3DDISPLAYMODE mode{};
    // The plain method does the checking and lookup, into a local. On failure its error is passed
    // on and the caller's structure stays as it was.
    HRESULT result = EnumAdapterModes(adapter, D3DFMT_X8R8G8B8, index, &mode);
    if (SUCCEEDED(result)) {
      *out = D3DDISPLAYMODEEX{sizeof(D3DDISPLAYMODEEX), mode.Width, mode.Height, mode.RefreshRate, mode.Format,
                              D3DSCANLINEORDERING_PROGRESSIVE};
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX* out, int32_t* rotation) override {
    if (out == nullptr) return D3DERR_INVALIDCALL;
    D3DDISPLAYMODE mode{};
    HRESULT result = GetAdapterDisplayMode(adapter, &mode);
    if (SUCCEEDED(result)) {
      *out = D3DDISPLAYMODEEX{sizeof(D3DDISPLAYMODEEX), mode.Width, mode.Height, mode.RefreshRate, mode.Format,
                              D3DSCANLINEORDERING_PROGRESSIVE};
      // The display is reported as unrotated, and the caller may pass null if it does not want to
      // know.
      if (rotation != nullptr) *rotation = 1;  // D3DDISPLAYROTATION_IDENTITY
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                           D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode,
                                           IDirect3DDevice9Ex** device) override {
    if (device == nullptr) return D3DERR_INVALIDCALL;
    *device = nullptr;
    // An object made by Direct3DCreate9 refuses this call, in line with its QueryInterface. The
    // out pointer is already null by then.
    if (!ex_ || !Object_HasAdapter(adapter)) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    // Full screen on 9Ex names its mode, which must match the parameters.
    if (parameters != nullptr && !parameters->Windowed &&
        (fullscreenMode == nullptr || fullscreenMode->Width != parameters->BackBufferWidth ||
         fullscreenMode->Height != parameters->BackBufferHeight)) {
      return D3DERR_INVALIDCALL;
    }
    return D3D9_CreateDevice(this, true, focus, behaviour, parameters, fullscreenMode, device);
  }

 private:
  // Private, so that the object can only live on the heap and ends through Release.
  ~Object() = default;
  // Starts at 1: that reference belongs to whoever called the create function.
  std::atomic<ULONG> refs_{1};
  bool ex_;
};

}  // namespace

bool D3D9_DisplayFormat(D3DFORMAT format) {
  return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 ||
         format == D3DFMT_A2R10G10B10;
}

bool D3D9_BackBufferFormat(D3DFORMAT format) {
  // The back buffer may have two formats with alpha that a display cannot have: A8R8G8B8 and
  // A1R5G5B5. Being on the list is not enough, as GL must also be able to render to the format.
  if (!D3D9_DisplayFormat(format) && format != D3DFMT_A8R8G8B8 && format != D3DFMT_A1R5G5B5) return false;
  const FormatSupport* s = D3D9_SupportOf(format);
  return s != nullptr && s->Target;
}

// Gives null when no monitor carries the primary flag, because the callback then leaves the
// starting value alone.
HMONITOR D3D9_PrimaryMonitor() {
  HMONITOR monitor = nullptr;
  user32::EnumDisplayMonitors(nullptr, nullptr, Object_FirstMonitor, reinterpret_cast<LPARAM>(&monitor));
  return monitor;
}

// Fills the answer for adapter 0. The structure is cleared first, so a capability that is not set
// below reads as not supported. Sizes and anisotropy come from the GL probe; the rest are fixed
// values that the drawer and the shader translation have to live up to.
void D3D9_FillCaps(D3DCAPS9* caps) {
  const Probe& p = D3D9_Probe();
  *caps = D3DCAPS9{};
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->AdapterOrdinal = 0;
  caps->Caps2 = D3DCAPS2_DYNAMICTEXTURES;
  caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION;
  caps->PrimitiveMiscCaps = D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP |
                            D3DPMISCCAPS_SEPARATEALPHABLEND;
  caps->SrcBlendCaps = 0x3FFF;
  caps->DestBlendCaps = 0x3FFF;
  caps->AlphaCmpCaps = 0xFF;
  caps->ZCmpCaps = 0xFF;
  // No power-of-two or square limits.
  caps->TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_CUBEMAP;
  DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                  D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  // Anisotropic filtering is announced only when GL allows more than one sample of it, which keeps
  // this flag in line with MaxAnisotropy below.
  if (p.MaxAnisotropy > 1) filters |= D3DPTFILTERCAPS_MINFANISOTROPIC;
  caps->TextureFilterCaps = filters;
  caps->CubeTextureFilterCaps = filters;
  caps->VolumeTextureFilterCaps = filters;
  caps->VertexTextureFilterCaps = filters;
  caps->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                                D3DPTFILTERCAPS_MAGFLINEAR;
  caps->TextureAddressCaps = 0x3F;
  caps->VolumeTextureAddressCaps = 0x3F;
  caps->MaxTextureWidth = static_cast<DWORD>(p.MaxTexture);
  caps->MaxTextureHeight = static_cast<DWORD>(p.MaxTexture);
  caps->MaxVolumeExtent = static_cast<DWORD>(p.MaxVolume);
  caps->MaxTextureRepeat = 8192;
  // Equal to the largest size, so the ratio adds no limit of its own: a texture MaxTexture wide
  // and one texel high is within it.
  caps->MaxTextureAspectRatio = static_cast<DWORD>(p.MaxTexture);
  caps->MaxAnisotropy = static_cast<DWORD>(p.MaxAnisotropy);
  caps->MaxVertexW = 1e10f;
  caps->MaxTextureBlendStages = 8;
  caps->MaxSimultaneousTextures = 8;
  // The same eight lights that DrawView allows for at most; the stages above likewise match its
  // eight sets of stage states.
  caps->MaxActiveLights = 8;
  caps->MaxUserClipPlanes = 6;
  caps->MaxPointSize = 256.0f;
  caps->MaxPrimitiveCount = 0xFFFFFF;
  caps->MaxVertexIndex = 0xFFFFFF;
  caps->MaxStreams = 16;
  caps->MaxStreamStride = 508;
  caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
  caps->MaxVertexShaderConst = 256;
  caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
  caps->PixelShader1xMaxValue = 65504.0f;
  caps->NumberOfAdaptersInGroup = 1;
  // Has to agree with kDrawTargets in D3D9Pipeline.h, the number of targets a draw carries.
  caps->NumSimultaneousRTs = 4;
  caps->VS20Caps = D3DVSHADERCAPS2_0{1, 24, 32, 4};
  caps->PS20Caps = D3DPSHADERCAPS2_0{0x1F, 24, 32, 4, 512};
  caps->MaxVShaderInstructionsExecuted = 65535;
  caps->MaxPShaderInstructionsExecuted = 65535;
  caps->MaxVertexShader30InstructionSlots = 32768;
  caps->MaxPixelShader30InstructionSlots = 32768;
}

IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
  // Only the exact SDK version of the headers is accepted. This export has no error code, so a
  // wrong version and a failed allocation both come back as null.
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  return new (std::nothrow) Object(false);
}

HRESULT WINAPI Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object) {
  if (object == nullptr) return D3DERR_INVALIDCALL;
  *object = nullptr;
  // Unlike the plain export this one separates the causes: a wrong version is an invalid call, a
  // failed allocation is E_OUTOFMEMORY. The out pointer is null in both cases.
  if (sdkVersion != D3D_SDK_VERSION) return D3DERR_INVALIDCALL;
  *object = new (std::nothrow) Object(true);
  return *object != nullptr ? D3D_OK : E_OUTOFMEMORY;
}

}  // namespace d3d9

namespace d3d11 {
// Declared here just so that the export table below can take its address; the d3d9 module lists
// this d3d11 function among its own exports.
UINT WINAPI Korvan_GetShaderCompilerMessage(char* buffer, UINT size);  // d3d11/D3D11Exports.cpp
}  // namespace d3d11

namespace {
// The module record takes its length from sizeof of this array, so a new export needs only a new
// row here.
const PlatformExport g_exports[] = {
    KV_EXPORT(d3d9, Direct3DCreate9),
    KV_EXPORT(d3d9, Direct3DCreate9Ex),
    KV_EXPORT(d3d11, Korvan_GetShaderCompilerMessage),
};
}  // namespace

// d3d9.dll.
extern const PlatformModule D3d9_Module = {"d3d9", g_exports, sizeof(g_exports) / sizeof(g_exports[0])};
