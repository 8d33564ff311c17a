// IBus as the real input method of a test (see KvImeSession.h): an IBus
// daemon of the test's own on its private D-Bus session, the Anthy engine
// selected in hiragana, SDL's IBus module.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "KvCommandOutput.h"
#include "KvImeSession.h"

namespace kvtest {

class IbusSession : public ImeSession {
 public:
  // `dir`: an empty directory of the test's own. Failure() tells whether it runs.
  explicit IbusSession(const std::string& dir) : ImeSession(dir, "ibus.log", "(\"ibus-ui-gtk3\"") {
    failure_ = Start();
  }

  std::string Engine() const override { return FirstLine(CommandOutput("ibus engine 2>/dev/null")); }

  // The daemon starts its GTK panel once; when the panel died, one started
  // in its place registers on the bus as the daemon's panel.
  bool RestartEndedPanel() override {
    if (GroupRuns(kPanel)) return false;
    return StartInDaemonGroup({kPanel});
  }

 protected:
  void AskForAnthy() const override { CommandOutput("ibus engine anthy 2>&1"); }

 private:
  static constexpr const char* kPanel = "/usr/libexec/ibus-ui-gtk3";

  std::string Start() {
    const std::string missing =
        Missing("IBus with Anthy", {"/usr/bin/dbus-daemon", "/usr/bin/ibus-daemon", "/usr/bin/ibus",
                                    "/usr/libexec/ibus-engine-anthy", "/usr/share/ibus/component/anthy.xml"});
    if (!missing.empty()) return missing;
    // Anthy's engine is a Python program: Debian's Python with its gi
    // bindings runs it, whatever Python comes first in PATH.
    const char* path = std::getenv("PATH");
    SetEnv("PATH", std::string("/usr/bin:/bin") + (path != nullptr ? std::string(":") + path : ""));
    if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('IBus', '1.0'); "
                    "from gi.repository import IBus\" >/dev/null 2>&1") != 0) {
      return "Anthy's engine cannot run: Debian's /usr/bin/python3 lacks gi with IBus (python3-gi, gir1.2-ibus-1.0)";
    }
    installed_ = true;
    // The settings file: Anthy in hiragana (it starts in Latin otherwise),
    // and IBus leaves the X server's keyboard layout alone.
    MakeDirs({"config", "config/glib-2.0", "config/glib-2.0/settings", "cache"});
    const std::string config = dir_ + "/config";
    std::ofstream(config + "/glib-2.0/settings/keyfile")
        << "[org/freedesktop/ibus/engine/anthy/common]\ninput-mode=0\n\n"
           "[desktop/ibus/general]\nuse-system-keyboard-layout=true\npreload-engines=['anthy']\n";
    SetEnv("XDG_CONFIG_HOME", config);
    SetEnv("XDG_CACHE_HOME", dir_ + "/cache");
    SetEnv("GSETTINGS_BACKEND", "keyfile");
    SetEnv("SDL_IM_MODULE", "ibus");
    SetEnv("XMODIFIERS", "@im=ibus");
    // SDL takes IBUS_ADDRESS for the name of the address file: it finds the
    // file itself, under the configuration folder.
    SetEnv("IBUS_ADDRESS", std::nullopt);

    std::string bus = StartBus();
    if (!bus.empty()) return bus;
    if (!StartDaemon({"/usr/bin/ibus-daemon", "--emoji-extension=disable", "--config=disable", "--verbose"})) {
      return "ibus-daemon did not start";
    }
    // IBus is up once it wrote its address file and answers.
    const double end = Now() + 20;
    while (CommandOutput("ls '" + config + "/ibus/bus' 2>/dev/null").empty() ||
           CommandOutput("ibus address 2>/dev/null").find("unix:") == std::string::npos) {
      if (Now() > end || DaemonEnded()) return "ibus-daemon did not come up:\n" + Log();
      Nap(0.1);
    }
    if (!SelectAnthy(20)) return "IBus did not take the Anthy engine:\n" + Log();
    return "";
  }
};

}  // namespace kvtest
