// fcitx5 as the real input method of a test (see KvImeSession.h): an fcitx5
// of the test's own on its private D-Bus session, with a profile of its own
// whose one group has Anthy (in hiragana) for its first input method, the
// desktop addons off, SDL's fcitx module.
#pragma once

#include <fstream>
#include <string>

#include "KvCommandOutput.h"
#include "KvImeSession.h"

namespace kvtest {

class Fcitx5Session : public ImeSession {
 public:
  // `dir`: an empty directory of the test's own. Failure() tells whether it runs.
  explicit Fcitx5Session(const std::string& dir) : ImeSession(dir, "fcitx5.log", "(\"fcitx\" \"fcitx\")") {
    failure_ = Start();
  }

  // The input method of the input context with the focus; empty while none has it.
  std::string Engine() const override { return FirstLine(CommandOutput("fcitx5-remote -n 2>/dev/null")); }

 protected:
  void AskForAnthy() const override { CommandOutput("fcitx5-remote -s anthy 2>&1"); }

 private:
  std::string Start() {
    std::string missing = Missing("fcitx5", {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/fcitx5",
                                             "/usr/bin/fcitx5-remote"});
    if (missing.empty()) {
      // Its D-Bus front end (what SDL talks to) and its X panel.
      missing = Missing("fcitx5-modules",
                        {"/usr/share/fcitx5/addon/dbusfrontend.conf", "/usr/share/fcitx5/addon/classicui.conf"});
    }
    if (missing.empty()) {
      missing = Missing("fcitx5's Anthy engine (fcitx5-anthy)",
                        {"/usr/share/fcitx5/addon/anthy.conf", "/usr/share/fcitx5/inputmethod/anthy.conf"});
    }
    if (!missing.empty()) return missing;
    installed_ = true;
    MakeDirs({"config", "config/fcitx5", "config/fcitx5/conf", "cache"});
    const std::string config = dir_ + "/config/fcitx5";
    // One group; its first input method is what an input context uses
    // until switched, with the "us" layout.
    std::ofstream(config + "/profile") << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=anthy\n\n"
                                          "[Groups/0/Items/0]\nName=anthy\nLayout=\n\n"
                                          "[GroupOrder]\n0=Default\n";
    // No popup telling the input method (it is a panel window as large as
    // a candidate window).
    std::ofstream(config + "/config")
        << "[Behavior]\nShowInputMethodInformation=False\nShowFirstInputMethodInformation=False\n";
    // Anthy in hiragana, learning nothing from the test's commits: its
    // files are the user's own (found through the password database,
    // whatever home it is given). It still keeps its candidate history
    // there, so the order of its candidates is not the test's to know.
    std::ofstream(config + "/conf/anthy.conf")
        << "[General]\nInputMode=Hiragana\nLearnOnManualCommit=False\nLearnOnAutoCommit=False\n";
    SetEnv("XDG_CONFIG_HOME", dir_ + "/config");
    SetEnv("XDG_CACHE_HOME", dir_ + "/cache");
    SetEnv("SDL_IM_MODULE", "fcitx");
    SetEnv("XMODIFIERS", "@im=fcitx");

    std::string bus = StartBus();
    if (!bus.empty()) return bus;
    if (!StartDaemon({"/usr/bin/fcitx5", "--disable=wayland,waylandim,kimpanel,notificationitem,notifications"})) {
      return "fcitx5 did not start";
    }
    // fcitx5 is up once it answers on the bus with the profile's group.
    const double end = Now() + 20;
    while (CommandOutput("dbus-send --session --print-reply --dest=org.fcitx.Fcitx5 /controller "
                         "org.fcitx.Fcitx.Controller1.InputMethodGroupInfo string:Default 2>/dev/null")
               .find("\"anthy\"") == std::string::npos) {
      if (Now() > end || DaemonEnded()) return "fcitx5 did not come up with Anthy in its group:\n" + Log();
      Nap(0.1);
    }
    return "";
  }
};

}  // namespace kvtest
