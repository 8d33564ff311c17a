// Korvan: the Live2D layer's module-wide state and its process-wide setters.
#include "KvLive2DCubism4.h"

#include "KvChar.h"
#include "KvWindow.h"  // WideText

Live2DSystemStateRecord Live2DSystemState = {};

int SetLive2DCoreLibraryPathW(const char16_t* path) {
  if (path == nullptr) return -1;
  if (Text_Length(KV_ENCODING_UTF16LE, path) >= kLive2DCorePathUnits) return -1;
  Text_Copy(KV_ENCODING_UTF16LE, Live2DSystemState.corePath, path);
  return 0;
}

int SetLive2DCoreLibraryPathWithLength(const char* path, int length) {
  if (path == nullptr) return -1;
  WideText wide(path, length < 0 ? 0 : length);
  if (!wide.Ok()) return -1;
  return SetLive2DCoreLibraryPathW(wide.Text);
}

int SetLive2DCoreLibraryPath(const char* path) {
  if (path == nullptr) return -1;
  WideText wide(path, -1);
  if (!wide.Ok()) return -1;
  return SetLive2DCoreLibraryPathW(wide.Text);
}

int SetLive2DCorePath(const char* path) { return SetLive2DCoreLibraryPath(path); }

int SetLive2DCorePathWithLength(const char* path, int length) { return SetLive2DCoreLibraryPathWithLength(path, length); }

int SetLive2DUserShader(int slot, int shaderHandle) {
  if (static_cast<unsigned>(slot) > 9u) return -1;
  Live2DSystemState.userShaders[slot] = shaderHandle;
  return 0;
}
