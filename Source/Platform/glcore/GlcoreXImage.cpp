// Korvan platform layer: frames shown through X shared memory. On a software
// GL the window's drawable is CPU memory that every buffer swap ships to the
// X server as an image; drawing a finished frame into that drawable first is
// one more full-window pass of the rasteriser. Here the frame's rows go
// straight into a shared image of the window (two per window, used in turn
// and remade when its size changes) and the server copies them in one
// request while the next frame is drawn.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <ctime>
#include <map>

#include "glcore/Glcore.h"
#include "user32/User32XGuard.h"

namespace glcore {

namespace {

// Two images a window, used in turn: the rows of a frame go into one while
// the server may still be copying the other from the frame before.
struct SharedImage {
  Display* Connection = nullptr;
  ::Window Target = 0;
  GC Context = nullptr;
  XImage* Image[2] = {nullptr, nullptr};
  XShmSegmentInfo Segment[2]{};
  unsigned long PutRequest[2] = {0, 0};  // the request number of an image's last put; 0 when it is done
  int Next = 0;                          // the image the next frame goes into
};

std::map<SDL_Window*, SharedImage>& SharedImages() {
  static auto* images = new std::map<SDL_Window*, SharedImage>();
  return *images;
}

int g_xImageFailed = 0;
int XImage_NoteError(Display*, XErrorEvent*) {
  g_xImageFailed = 1;
  return 0;
}

// Returns once the server has copied image i of its last put. Each put asks
// for a completion event; taking those that have come (SDL's event pump may
// have read them first) tells how far the server is without a round trip,
// which a busy server would make long.
void XImage_WaitForPut(SharedImage& s, int i) {
  if (s.PutRequest[i] == 0) return;
  XEvent done;
  const int completion = XShmGetEventBase(s.Connection) + ShmCompletion;
  while (XCheckTypedEvent(s.Connection, completion, &done)) {
  }
  if (LastKnownRequestProcessed(s.Connection) < s.PutRequest[i]) XSync(s.Connection, False);
  s.PutRequest[i] = 0;
}

void XImage_FreeOne(Display* display, XImage*& image, XShmSegmentInfo& segment) {
  if (image == nullptr) return;
  XShmDetach(display, &segment);
  XSync(display, False);
  image->data = nullptr;  // the segment's, not the image's to free
  XDestroyImage(image);
  shmdt(segment.shmaddr);
  image = nullptr;
}

void XImage_Free(SharedImage& s) {
  if (s.Connection != nullptr) {
    user32::XGuard_Run([&s] {
      for (int i = 0; i < 2; ++i) {
        XImage_WaitForPut(s, i);
        XImage_FreeOne(s.Connection, s.Image[i], s.Segment[i]);
      }
      if (s.Context != nullptr) XFreeGC(s.Connection, s.Context);
    });
    // With the server gone only our side of each segment is let go.
    for (int i = 0; i < 2; ++i) {
      if (s.Image[i] != nullptr) shmdt(s.Segment[i].shmaddr);
    }
  }
  s = SharedImage{};
}

// One shared image of width x height in the visual, attached to the server.
bool XImage_MakeOne(Display* display, const XWindowAttributes& attributes, int width, int height, XImage*& image,
                    XShmSegmentInfo& segment) {
  image = XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
                          &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr) return false;
  if (image->bits_per_pixel != 32 || image->bytes_per_line != width * 4) {
    XDestroyImage(image);
    image = nullptr;
    return false;
  }
  segment.shmid =
      shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height), IPC_CREAT | 0600);
  void* at = segment.shmid >= 0 ? shmat(segment.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (at == reinterpret_cast<void*>(-1)) {
    if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    image = nullptr;
    return false;
  }
  segment.shmaddr = image->data = static_cast<char*>(at);
  segment.readOnly = False;
  // A server that cannot reach the segment (another machine) refuses the
  // attach with an error, not a failed call: catch it here.
  XSync(display, False);
  g_xImageFailed = 0;
  XErrorHandler before = XSetErrorHandler(XImage_NoteError);
  Status attached = XShmAttach(display, &segment);
  XSync(display, False);
  XSetErrorHandler(before);
  shmctl(segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  if (attached == 0 || g_xImageFailed != 0) {
    image->data = nullptr;
    XDestroyImage(image);
    image = nullptr;
    shmdt(at);
    return false;
  }
  return true;
}

// The shared images of the window's size in its visual, when the visual
// keeps 32-bit pixels with red, green and blue in bytes 2, 1 and 0 (BGRA rows).
bool XImage_Make(SDL_Window* window, int width, int height, SharedImage& s) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  ::Window xwindow = info.info.x11.window;
  if (display == nullptr || !XShmQueryExtension(display)) return false;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, xwindow, &attributes) == 0 || attributes.visual == nullptr) return false;
  const Visual* v = attributes.visual;
  if ((attributes.depth != 24 && attributes.depth != 32) || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 ||
      v->blue_mask != 0xFF || ImageByteOrder(display) != LSBFirst) {
    return false;
  }
  s.Connection = display;
  s.Target = xwindow;
  for (int i = 0; i < 2; ++i) {
    if (!XImage_MakeOne(display, attributes, width, height, s.Image[i], s.Segment[i])) {
      XImage_Free(s);
      return false;
    }
  }
  s.Context = XCreateGC(display, xwindow, 0, nullptr);
  return true;
}

}  // namespace

bool GlCore_SoftwareRenderer() { return !GlCore_Caps().Headless && GlCore_Caps().Software; }

void GlCore_ReadTextureBgra(GLuint name, unsigned width, unsigned height, void* rows) {
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, name);
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // GL keeps these textures in R, G, B, A byte order: read them as they are
  // and swap red and blue here, cheaper than the driver's conversion.
  gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows);
  auto* words = static_cast<uint32_t*>(rows);
  const size_t count = static_cast<size_t>(width) * height;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
  for (; i + 4 <= count; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
    __m128i swapped = _mm_or_si128(_mm_and_si128(v, keep),
                                   _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                _mm_slli_epi32(_mm_and_si128(v, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), swapped);
  }
#endif
  for (; i < count; ++i) {
    const uint32_t v = words[i];
    words[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
  }
}

namespace {
GlPresentTimes g_presentTimes{};

int64_t XImage_Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

GlPresentTimes GlCore_LastPresentTimes() { return g_presentTimes; }

bool GlCore_PresentImage(void* window, int width, int height, void (*fill)(void* data, void* rows),
                         void (*wait)(void* data), void* data) {
  auto* sdl = static_cast<SDL_Window*>(window);
  if (sdl == nullptr || width <= 0 || height <= 0 || fill == nullptr || !GlCore_SoftwareRenderer()) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  auto& images = SharedImages();
  auto found = images.find(sdl);
  if (found != images.end() && (found->second.Connection != info.info.x11.display ||
                                found->second.Target != info.info.x11.window)) {
    // Another window now at this address, on a connection that may be gone:
    // the old record is dropped without a call on it.
    images.erase(found);
    found = images.end();
  }
  if (found != images.end() && (found->second.Image[0] == nullptr || found->second.Image[0]->width != width ||
                                found->second.Image[0]->height != height)) {
    XImage_Free(found->second);
    images.erase(found);
    found = images.end();
  }
  if (found == images.end()) {
    // Made in place: the image keeps the address of its segment record.
    found = images.emplace(sdl, SharedImage{}).first;
    SharedImage& made = found->second;
    bool ok = false;
    if (!user32::XGuard_Run([&] { ok = XImage_Make(sdl, width, height, made); }) || !ok) {
      images.erase(found);
      return false;
    }
  }
  SharedImage& s = found->second;
  const int i = s.Next;
  int64_t start = XImage_Now();
  if (!user32::XGuard_Run([&] { XImage_WaitForPut(s, i); })) return false;
  fill(data, s.Image[i]->data);
  int64_t read = XImage_Now();
  if (wait != nullptr) wait(data);
  int64_t waited = XImage_Now();
  if (!user32::XGuard_Run([&] {
        XShmPutImage(s.Connection, s.Target, s.Context, s.Image[i], 0, 0, 0, 0, static_cast<unsigned>(width),
                     static_cast<unsigned>(height), True);
        s.PutRequest[i] = NextRequest(s.Connection) - 1;
        XFlush(s.Connection);
      })) {
    return false;
  }
  s.Next = 1 - i;
  g_presentTimes = GlPresentTimes{read - start, waited - read, XImage_Now() - waited};
  return true;
}

void GlCore_ForgetImage(void* window) {
  auto& images = SharedImages();
  auto found = images.find(static_cast<SDL_Window*>(window));
  if (found == images.end()) return;
  XImage_Free(found->second);
  images.erase(found);
}

}  // namespace glcore
