// Korvan platform layer: the GL core's counted object names and its shadow of
// the bound state that the stand-ins change.
#include <atomic>
#include <mutex>
#include <string>

#include "glcore/Glcore.h"

namespace glcore {

namespace {
// One count for the names of all seven kinds handed out below. A New function adds one only when
// GL returned a nonzero name, and a Delete function takes one off for any nonzero name, so each
// name must be deleted exactly once.
std::atomic<int> g_live{0};
std::mutex g_messageLock;
std::string g_message;
// The same values that GlCore_Acquire writes back when it makes a context, since a new context
// starts with GL's default state.
GlShadow g_shadow{0, 0, false, {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}, GL_TRUE, 0xFFFFFFFFu, 0, nullptr};
}  // namespace

GLuint GlCore_NewTexture() {
  GLuint name = 0;
  gl.glGenTextures(1, &name);
  if (name != 0) ++g_live;
  return name;
}

// Name 0 returns before GL is touched. Any other name must go before the last GlCore_Release,
// which empties the gl table.
void GlCore_DeleteTexture(GLuint name) {
  if (name == 0) return;
  gl.glDeleteTextures(1, &name);
  --g_live;
}

GLuint GlCore_NewBuffer() {
  GLuint name = 0;
  gl.glGenBuffers(1, &name);
  if (name != 0) ++g_live;
  return name;
}

void GlCore_DeleteBuffer(GLuint name) {
  if (name == 0) return;
  gl.glDeleteBuffers(1, &name);
  --g_live;
}

GLuint GlCore_NewFramebuffer() {
  GLuint name = 0;
  gl.glGenFramebuffers(1, &name);
  if (name != 0) ++g_live;
  return name;
}

void GlCore_DeleteFramebuffer(GLuint name) {
  if (name == 0) return;
  // GL itself rebinds 0 when a bound framebuffer is deleted. Without the same step here, a new
  // framebuffer given the recycled name would look already bound and GlCore_BindFramebuffers would
  // skip it.
  if (g_shadow.DrawFramebuffer == name) g_shadow.DrawFramebuffer = 0;
  if (g_shadow.ReadFramebuffer == name) g_shadow.ReadFramebuffer = 0;
  gl.glDeleteFramebuffers(1, &name);
  --g_live;
}

GLuint GlCore_NewShader(GLenum type) {
  GLuint name = gl.glCreateShader(type);
  if (name != 0) ++g_live;
  return name;
}

// GL keeps a shader that is still attached to a program until it is detached, but the count drops
// at once.
void GlCore_DeleteShader(GLuint name) {
  if (name == 0) return;
  gl.glDeleteShader(name);
  --g_live;
}

GLuint GlCore_NewSampler() {
  GLuint name = 0;
  gl.glGenSamplers(1, &name);
  if (name != 0) ++g_live;
  return name;
}

void GlCore_DeleteSampler(GLuint name) {
  if (name == 0) return;
  gl.glDeleteSamplers(1, &name);
  --g_live;
}

GLuint GlCore_NewProgram() {
  GLuint name = gl.glCreateProgram();
  if (name != 0) ++g_live;
  return name;
}

void GlCore_DeleteProgram(GLuint name) {
  if (name == 0) return;
  gl.glDeleteProgram(name);
  --g_live;
}

GLuint GlCore_NewVertexArray() {
  GLuint name = 0;
  gl.glGenVertexArrays(1, &name);
  if (name != 0) ++g_live;
  return name;
}

void GlCore_DeleteVertexArray(GLuint name) {
  if (name == 0) return;
  gl.glDeleteVertexArrays(1, &name);
  --g_live;
}

int GlCore_LiveObjects() { return g_live.load(); }

void GlCore_SetShaderMessage(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_messageLock);
  g_message = text;
}

// Returns a copy, as another thread may replace the text once the lock is released.
std::string GlCore_ShaderMessage() {
  std::lock_guard<std::mutex> hold(g_messageLock);
  return g_message;
}

GlShadow& GlCore_Shadow() { return g_shadow; }

// Calls GL only for what differs from the shadow: from 5/5, a request for 7/7 takes one call, 5/0
// binds only the read side, and 5/5 makes none.
void GlCore_BindFramebuffers(GLuint draw, GLuint read) {
  if (draw == read && (g_shadow.DrawFramebuffer != draw || g_shadow.ReadFramebuffer != read)) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, draw);
  } else {
    if (g_shadow.DrawFramebuffer != draw) gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    if (g_shadow.ReadFramebuffer != read) gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
  }
  g_shadow.DrawFramebuffer = draw;
  g_shadow.ReadFramebuffer = read;
}

// Leaves the shadow's scissor and mask fields alone, because GlCore_RestoreWriteMasks reads them
// to put the state back.
void GlCore_OpenWriteMasks() {
  ++g_shadow.Epoch;
  if (g_shadow.Scissor) gl.glDisable(GL_SCISSOR_TEST);
  gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.glDepthMask(GL_TRUE);
  gl.glStencilMask(0xFFFFFFFFu);
}

void GlCore_RestoreWriteMasks() {
  if (g_shadow.Scissor) gl.glEnable(GL_SCISSOR_TEST);
  const GLboolean* m = g_shadow.ColorMask;
  gl.glColorMask(m[0], m[1], m[2], m[3]);
  gl.glDepthMask(g_shadow.DepthMask);
  gl.glStencilMask(g_shadow.StencilMask);
}

}  // namespace glcore
