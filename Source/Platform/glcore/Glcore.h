// Korvan platform layer: the one OpenGL core of the process, behind the
// Direct3D stand-ins. It owns the context (an SDL GL context on a hidden
// window of its own while SDL video runs, else EGL surfaceless), the entry
// points loaded by name from GlcoreFunctions.h, counted GL object names and a
// shadow of the GL state the stand-ins change. GL runs on the thread that
// acquired the core.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>
#include <string>

namespace glcore {

struct GlFunctions {
#define GLCORE_FN(ret, name, params) ret(APIENTRY* name) params;
#define GLCORE_FN_OPTIONAL GLCORE_FN
#include "glcore/GlcoreFunctions.h"
#undef GLCORE_FN
#undef GLCORE_FN_OPTIONAL
};

// The entry points of the current core (all null while there is none).
extern GlFunctions gl;

// What the context offers, read once when it is made.
struct GlCaps {
  int Version;          // major * 10 + minor
  bool CopyImage;       // glCopyImageSubData (4.3)
  bool TexStorage;      // glTexStorage2D/3D (4.2), glTexStorage2DMultisample (4.3)
  bool ClipControl;     // glClipControl (4.5)
  bool BlendPerTarget;  // glBlendFuncSeparatei, glBlendEquationSeparatei (4.0)
  bool Anisotropy;      // GL_TEXTURE_MAX_ANISOTROPY
  bool S3tc;            // BC1-3 textures
  bool Bptc;            // BC7 textures
  int MaxSamples;       // colour and depth textures alike (the smaller)
  bool Headless;        // EGL surfaceless: no window can show its frames
  bool Software;        // a rasteriser on the CPU (llvmpipe and the like), with or without a display
  std::string Renderer; // GL_RENDERER
};

// Takes one reference on the core, making the context on the first one and
// making it current; false (and no reference) when no context can be made.
bool GlCore_Acquire();
// Drops one reference; the last one destroys the context (every GL object of
// the core must have been deleted before).
void GlCore_Release();
// The capabilities of the live core (zeroed when there is none).
const GlCaps& GlCore_Caps();
// GL_RENDERER of the machine's GL, made once by a short-lived context when
// none lives; empty when no context can be made.
std::string GlCore_RendererName();

// Keeps the GL drivers loaded in the process loaded for its life: SDL
// unloads its GL library when video ends, and loading the driver stack again
// for the next device costs more than keeping it.
void GlCore_KeepDriversLoaded();

// Counted object names: every name made here is counted until deleted here.
GLuint GlCore_NewTexture();
void GlCore_DeleteTexture(GLuint name);
GLuint GlCore_NewBuffer();
void GlCore_DeleteBuffer(GLuint name);
GLuint GlCore_NewFramebuffer();
void GlCore_DeleteFramebuffer(GLuint name);
GLuint GlCore_NewShader(GLenum type);
void GlCore_DeleteShader(GLuint name);
GLuint GlCore_NewSampler();
void GlCore_DeleteSampler(GLuint name);
GLuint GlCore_NewProgram();
void GlCore_DeleteProgram(GLuint name);
GLuint GlCore_NewVertexArray();
void GlCore_DeleteVertexArray(GLuint name);
// GL objects alive in the core (textures, buffers, framebuffers, shaders,
// samplers, programs, vertex arrays).
int GlCore_LiveObjects();

// The bound state that the stand-ins change, shadowed so that the core can
// put it back after its own work (a clear, a copy).
struct GlShadow {
  GLuint DrawFramebuffer;
  GLuint ReadFramebuffer;
  bool Scissor;
  GLboolean ColorMask[4];
  GLboolean DepthMask;
  GLuint StencilMask;
  unsigned Epoch;      // raised whenever the core's own work changed GL state a draw set
  const void* Owner;   // the pipeline whose state GL holds
};
GlShadow& GlCore_Shadow();
void GlCore_BindFramebuffers(GLuint draw, GLuint read);
// Opens every write mask and turns the scissor off for a clear; Restore puts
// the shadowed values back.
void GlCore_OpenWriteMasks();
void GlCore_RestoreWriteMasks();

// Shows a frame on an SDL window (an SDL_Window*, made with SDL_WINDOW_OPENGL):
// the core's context is made current on it, `draw` runs with framebuffer 0
// being the window's drawable of the given size, the window is swapped with
// the interval (0 at once, 1 on the vertical blank). The context stays on
// that window until a present goes elsewhere or the window closes. False for
// a headless core or when SDL refuses.
bool GlCore_PresentTo(void* window, int interval, void (*draw)(void* data, int width, int height), void* data);
// True when the live core renders in software on a display (llvmpipe and
// the like): its window drawables are CPU images sent to the X server.
bool GlCore_SoftwareRenderer();
// On a software renderer, shows a frame on an SDL window through an X shared
// image of width x height: `fill` writes the frame's rows into `rows`, top row
// first, 32-bit BGRA pixels, width x 4 bytes apart; then `wait` (when given)
// runs, and the image goes to the X server as soon as it returns. False
// (nothing shown) on other renderers, on displays without shared memory or a
// 32-bit BGR visual; the caller then presents through GL.
bool GlCore_PresentImage(void* window, int width, int height, void (*fill)(void* data, void* rows),
                         void (*wait)(void* data), void* data);
// How long the parts of the last GlCore_PresentImage took, in nanoseconds:
// reading the frame (which finishes its drawing), the wait, and handing the
// image to the X server.
struct GlPresentTimes {
  int64_t ReadBack;
  int64_t Wait;
  int64_t Put;
};
GlPresentTimes GlCore_LastPresentTimes();
// Reads level 0 of an RGBA8 2D texture of width x height into rows as 32-bit
// BGRA pixels, GL's row 0 first (for GlCore_PresentImage's fill).
void GlCore_ReadTextureBgra(GLuint name, unsigned width, unsigned height, void* rows);
// Frees the shared image of a window (GlCore_WindowClosing does).
void GlCore_ForgetImage(void* window);
// Before an SDL window is destroyed: the core's context leaves it for the
// core's own window when it is current there.
void GlCore_WindowClosing(void* window);

// The GL compiler's message about the last shader a stand-in made that did
// not compile; empty when the last one compiled. Stand-ins set it when they
// make a shader, any thread reads it.
void GlCore_SetShaderMessage(const std::string& text);
std::string GlCore_ShaderMessage();

// For tests: turns off the GL 4.x paths (copy image, clip control), so the
// 3.3 fallbacks run; takes effect at the next context.
void GlCore_TestLimitTo33(bool limit);

}  // namespace glcore
