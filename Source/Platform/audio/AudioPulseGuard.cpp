// Korvan platform layer: a guard between SDL's PulseAudio driver and the
// server's information record. SDL 2.26 copies the names of the default
// output and input from every answer to its server-information question
// without looking: while the server has no output (the last one was
// pulled), the name is null and SDL's driver crashes, on its own hot-plug
// thread or in its start-up. The question goes through this definition of
// libpulse's function (the program's own definitions come first in the
// dynamic linker's search, before libpulse that SDL links): the answer
// reaches SDL with an empty name in place of a missing one, and a failed
// question, which carries no record, does not reach it at all (SDL waits for
// the question's end, not for its answer).
#include <dlfcn.h>
#include <pulse/introspect.h>

#include "audio/Audio.h"

namespace audio {

namespace {

using ServerInfoQuestion = pa_operation* (*)(pa_context*, pa_server_info_cb_t, void*);

ServerInfoQuestion Audio_RealServerInfoQuestion() {
  static const ServerInfoQuestion real =
      reinterpret_cast<ServerInfoQuestion>(dlsym(RTLD_NEXT, "pa_context_get_server_info"));
  return real;
}

// The asker's callback travels as the user data (SDL passes none of its own).
void Audio_ServerInfoAnswer(pa_context* context, const pa_server_info* info, void* asker) {
  if (info == nullptr) return;
  auto callback = reinterpret_cast<pa_server_info_cb_t>(asker);
  if (info->default_sink_name != nullptr && info->default_source_name != nullptr) {
    callback(context, info, nullptr);
    return;
  }
  pa_server_info named = *info;
  if (named.default_sink_name == nullptr) named.default_sink_name = "";
  if (named.default_source_name == nullptr) named.default_source_name = "";
  callback(context, &named, nullptr);
}

}  // namespace

int Audio_PulseGuardInstalled() {
  // The guard is this file's definition below; it is in place when SDL's
  // driver (or anyone) resolves the function to it.
  return Audio_RealServerInfoQuestion() != nullptr ? 1 : 0;
}

}  // namespace audio

extern "C" __attribute__((visibility("default"))) pa_operation* pa_context_get_server_info(pa_context* context,
                                                                                           pa_server_info_cb_t callback,
                                                                                           void* userdata) {
  audio::ServerInfoQuestion real = audio::Audio_RealServerInfoQuestion();
  if (real == nullptr) return nullptr;
  if (callback == nullptr || userdata != nullptr) return real(context, callback, userdata);
  return real(context, audio::Audio_ServerInfoAnswer, reinterpret_cast<void*>(callback));
}
