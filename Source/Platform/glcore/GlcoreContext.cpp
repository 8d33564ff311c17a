// Korvan platform layer: the GL core's context and entry points. While SDL
// video runs (on a real display) the context is an SDL GL 3.3 core context on
// a hidden 1 x 1 window of the core, made with SDL's default pixel attributes
// so that it can later be current on any window user32 made; otherwise, or
// when that fails, an EGL surfaceless context (a headless device).
#include "glcore/Glcore.h"
#include "user32/User32XGuard.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace glcore {

GlFunctions gl{};

namespace {

struct CoreState {
  int References = 0;
  SDL_Window* Window = nullptr;
  SDL_GLContext SdlContext = nullptr;
  SDL_Window* Current = nullptr;  // the window the SDL context is current on
  int Interval = -1;              // the swap interval set on Current's drawable
  EGLDisplay Display = EGL_NO_DISPLAY;
  EGLContext EglContext = EGL_NO_CONTEXT;
  GlCaps Caps{};
  bool LimitTo33 = false;
  std::string RendererName;
  bool RendererRead = false;
};

CoreState& State() {
  static CoreState* state = new CoreState();  // lives as long as the process
  return *state;
}

std::mutex g_lock;

typedef void* (*GetProcFn)(const char* name);

void* Core_SdlProc(const char* name) { return SDL_GL_GetProcAddress(name); }
void* Core_EglProc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// Loads every entry point of the list; false when a required one is missing.
bool Core_Load(GetProcFn get) {
  bool complete = true;
#define GLCORE_FN(ret, name, params)                                  \
  gl.name = reinterpret_cast<ret(APIENTRY*) params>(get(#name));    \
  if (gl.name == nullptr) complete = false;
#define GLCORE_FN_OPTIONAL(ret, name, params) gl.name = reinterpret_cast<ret(APIENTRY*) params>(get(#name));
#include "glcore/GlcoreFunctions.h"
#undef GLCORE_FN
#undef GLCORE_FN_OPTIONAL
  return complete;
}

bool Core_HasExtension(const char* name) {
  GLint count = 0;
  gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char* e = reinterpret_cast<const char*>(gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e != nullptr && std::strcmp(e, name) == 0) return true;
  }
  return false;
}

void Core_ReadCaps(CoreState& s) {
  GlCaps& c = s.Caps;
  GLint major = 0, minor = 0;
  gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
  gl.glGetIntegerv(GL_MINOR_VERSION, &minor);
  c.Version = major * 10 + minor;
  c.CopyImage = !s.LimitTo33 && gl.glCopyImageSubData != nullptr && c.Version >= 43;
  c.TexStorage = !s.LimitTo33 && c.Version >= 43 && gl.glTexStorage2D != nullptr && gl.glTexStorage3D != nullptr &&
                 gl.glTexStorage2DMultisample != nullptr;
  c.ClipControl = !s.LimitTo33 && c.Version >= 45 && gl.glClipControl != nullptr;
  c.BlendPerTarget = !s.LimitTo33 && gl.glBlendFuncSeparatei != nullptr && gl.glBlendEquationSeparatei != nullptr;
  c.Anisotropy = c.Version >= 46 || Core_HasExtension("GL_EXT_texture_filter_anisotropic") ||
                 Core_HasExtension("GL_ARB_texture_filter_anisotropic");
  c.S3tc = Core_HasExtension("GL_EXT_texture_compression_s3tc");
  c.Bptc = c.Version >= 42 || Core_HasExtension("GL_ARB_texture_compression_bptc");
  GLint colour = 1, depth = 1, samples = 1;
  gl.glGetIntegerv(GL_MAX_SAMPLES, &samples);
  gl.glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &colour);
  gl.glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &depth);
  int most = samples < colour ? samples : colour;
  c.MaxSamples = most < depth ? most : depth;
  if (c.MaxSamples < 1) c.MaxSamples = 1;
  const char* renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
  c.Renderer = renderer != nullptr ? renderer : "";
  c.Software = c.Renderer.find("llvmpipe") != std::string::npos || c.Renderer.find("softpipe") != std::string::npos ||
               c.Renderer.find("swrast") != std::string::npos;
  gl.glGetError();
}

bool Core_MakeSdl(CoreState& s) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) return false;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  int current = -1;
  const bool made = user32::XGuard_Run([&] {
    window = SDL_CreateWindow("korvan-gl", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window != nullptr) context = SDL_GL_CreateContext(window);
    SDL_GL_ResetAttributes();
    if (context != nullptr) current = SDL_GL_MakeCurrent(window, context);
  });
  // On a server that went away the half-made context and window are left
  // alone: any call on them would talk to the lost connection.
  if (!made) return false;
  s.Window = window;
  s.SdlContext = context;
  s.Current = s.Window;
  s.Interval = -1;
  if (s.SdlContext == nullptr || current != 0 || !Core_Load(Core_SdlProc)) {
    user32::XGuard_Run([&] {
      if (context != nullptr) SDL_GL_DeleteContext(context);
      if (window != nullptr) SDL_DestroyWindow(window);
    });
    s.SdlContext = nullptr;
    s.Window = nullptr;
    return false;
  }
  GlCore_KeepDriversLoaded();
  return true;
}

bool Core_MakeEgl(CoreState& s) {
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getDisplay == nullptr) return false;
  s.Display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (s.Display == EGL_NO_DISPLAY || !eglInitialize(s.Display, &major, &minor)) {
    s.Display = EGL_NO_DISPLAY;
    return false;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  if (eglBindAPI(EGL_OPENGL_API)) s.EglContext = eglCreateContext(s.Display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (s.EglContext == EGL_NO_CONTEXT ||
      !eglMakeCurrent(s.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, s.EglContext) || !Core_Load(Core_EglProc)) {
    if (s.EglContext != EGL_NO_CONTEXT) eglDestroyContext(s.Display, s.EglContext);
    eglTerminate(s.Display);
    s.EglContext = EGL_NO_CONTEXT;
    s.Display = EGL_NO_DISPLAY;
    return false;
  }
  return true;
}

void Core_Destroy(CoreState& s) {
  if (s.SdlContext != nullptr) {
    // Skipped once the X server is gone: the context and its window go with the process.
    SDL_Window* window = s.Window;
    SDL_GLContext context = s.SdlContext;
    user32::XGuard_Run([window, context] {
      SDL_GL_MakeCurrent(window, nullptr);
      SDL_GL_DeleteContext(context);
      SDL_DestroyWindow(window);
    });
    s.SdlContext = nullptr;
    s.Window = nullptr;
    s.Current = nullptr;
  }
  if (s.EglContext != EGL_NO_CONTEXT) {
    eglMakeCurrent(s.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(s.Display, s.EglContext);
    eglReleaseThread();
    s.EglContext = EGL_NO_CONTEXT;
    s.Display = EGL_NO_DISPLAY;  // the display stays initialised: Mesa keeps it for the process anyway
  }
  gl = GlFunctions{};
  s.Caps = GlCaps{};
}

// A software rasteriser (llvmpipe) allocates its scenes in heap blocks and
// frees them when each scene is drawn; a scene with many state changes
// stores tens of kilobytes per change. With glibc's defaults the freed top of
// the heap goes back to the kernel at every scene and the next scene faults
// every page in again, which costs more than the drawing. Once a software
// renderer is in use, freed memory stays with the process (up to 256 MB) and
// the heap grows in steps of 64 MB. Setting these turns off glibc's moving
// threshold for mapping large blocks on their own, which would leave every
// block from 128 KB up (a texture's store, a decoded image) mapped anew and
// faulted in at each allocation: blocks below 32 MB (the most glibc allows)
// come from the heap too, where freed ones are reused.
void Core_KeepSceneMemory(const GlCaps& caps) {
  static bool kept = false;
  if (kept) return;
  if (caps.Renderer.find("llvmpipe") == std::string::npos && caps.Renderer.find("softpipe") == std::string::npos) return;
  kept = true;
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TOP_PAD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

}  // namespace

void GlCore_KeepDriversLoaded() {
  // The loaded objects are listed first and pinned after: a load from inside
  // dl_iterate_phdr's callback waits for the loader's lock while holding the
  // list's, and a thread unloading a library (SDL's ALSA hot-plug thread)
  // holds the first and waits for the second.
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        if (name != nullptr && (std::strstr(name, "/dri/") != nullptr || std::strstr(name, "libGLX_mesa") != nullptr ||
                                std::strstr(name, "libgallium") != nullptr || std::strstr(name, "libGL.so") != nullptr ||
                                std::strstr(name, "libGLX.so") != nullptr || std::strstr(name, "libGLdispatch") != nullptr)) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(name);
        }
        return 0;
      },
      &drivers);
  for (const std::string& name : drivers) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

bool GlCore_Acquire() {
  std::lock_guard<std::mutex> hold(g_lock);
  CoreState& s = State();
  if (s.References > 0) {
    ++s.References;
    return true;
  }
  bool made = Core_MakeSdl(s);
  if (!made) made = Core_MakeEgl(s);
  if (!made) return false;
  s.Caps.Headless = s.SdlContext == nullptr;
  Core_ReadCaps(s);
  Core_KeepSceneMemory(s.Caps);
  // Direct3D's depth range; rows are put in Direct3D's order (row 0 of every
  // target on top) by the stand-ins' vertex stages, under GL's own origin,
  // whose tie rule is Direct3D's top-left rule there.
  if (s.Caps.ClipControl) gl.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  GlCore_Shadow() = GlShadow{0, 0, false, {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}, GL_TRUE, 0xFFFFFFFFu, 0, nullptr};
  if (!s.RendererRead) {
    s.RendererName = s.Caps.Renderer;
    s.RendererRead = true;
  }
  s.References = 1;
  return true;
}

void GlCore_Release() {
  std::lock_guard<std::mutex> hold(g_lock);
  CoreState& s = State();
  if (s.References <= 0) return;
  if (--s.References == 0) Core_Destroy(s);
}

const GlCaps& GlCore_Caps() { return State().Caps; }

std::string GlCore_RendererName() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (State().RendererRead) return State().RendererName;
  }
  if (!GlCore_Acquire()) return std::string();
  std::string name = State().RendererName;
  GlCore_Release();
  return name;
}

// The context stays current on the window it last presented to: moving it
// to another drawable makes the driver drop and re-create that drawable's
// buffers, so it moves only when a present goes to another window, or when
// the window it is on closes (GlCore_WindowClosing). All drawing goes to
// framebuffer objects, which do not depend on the drawable.
bool GlCore_PresentTo(void* window, int interval, void (*draw)(void* data, int width, int height), void* data) {
  CoreState& s = State();
  auto* sdl = static_cast<SDL_Window*>(window);
  if (s.SdlContext == nullptr || sdl == nullptr) return false;
  SDL_GLContext context = s.SdlContext;
  SDL_Window* own = s.Window;
  int moved = 0;  // 0 stays, 1 moved to the window, -1 could not move
  int width = 0, height = 0;
  if (!user32::XGuard_Run([&] {
        if (SDL_GL_GetCurrentWindow() != sdl || SDL_GL_GetCurrentContext() != context) {
          moved = SDL_GL_MakeCurrent(sdl, context) == 0 ? 1 : -1;
          if (moved < 0) SDL_GL_MakeCurrent(own, context);
        }
        if (moved >= 0) SDL_GL_GetDrawableSize(sdl, &width, &height);
      })) {
    return false;
  }
  if (moved < 0) {
    s.Current = s.Window;
    return false;
  }
  if (moved > 0) {
    s.Current = sdl;
    s.Interval = -1;  // the interval belongs to the drawable
  }
  draw(data, width, height);
  const bool setInterval = interval != s.Interval;
  s.Interval = interval;
  return user32::XGuard_Run([&] {
    if (setInterval) SDL_GL_SetSwapInterval(interval);
    SDL_GL_SwapWindow(sdl);
  });
}

void GlCore_WindowClosing(void* window) {
  GlCore_ForgetImage(window);
  CoreState& s = State();
  if (s.SdlContext == nullptr || window == nullptr || window == s.Window) return;
  if (s.Current != window && SDL_GL_GetCurrentWindow() != window) return;
  SDL_Window* own = s.Window;
  SDL_GLContext context = s.SdlContext;
  user32::XGuard_Run([own, context] { SDL_GL_MakeCurrent(own, context); });
  s.Current = s.Window;
  s.Interval = -1;
}

void GlCore_TestLimitTo33(bool limit) { State().LimitTo33 = limit; }

}  // namespace glcore
