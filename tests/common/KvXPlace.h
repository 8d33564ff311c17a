// A window's place on an X server as xwininfo, another X client, reads it:
// the truth a display test holds the library's records and the picture
// against.
#pragma once

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace kvtest {

struct XPlace {
  bool known = false;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const XPlace& o) const {
    return known && o.known && x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

inline std::ostream& operator<<(std::ostream& out, const XPlace& p) {
  if (!p.known) return out << "(no such window)";
  return out << "(" << p.x << ", " << p.y << ") " << p.width << " x " << p.height
             << (p.viewable ? "" : " not viewable");
}

// The window's place on the X server `display` names (":N"), or on the one
// DISPLAY names where it is empty.
inline XPlace XPlaceOf(unsigned long window, const std::string& display = "") {
  XPlace place;
  const std::string on = display.empty() ? "" : " -display " + display;
  FILE* pipe = popen(("timeout 30 xwininfo" + on + " -id " + std::to_string(window) + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return place;
  char line[512];
  int found = 0;
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const char* text = line;
    while (*text == ' ') ++text;
    found += std::sscanf(text, "Absolute upper-left X: %d", &place.x) == 1;
    found += std::sscanf(text, "Absolute upper-left Y: %d", &place.y) == 1;
    found += std::sscanf(text, "Width: %d", &place.width) == 1;
    found += std::sscanf(text, "Height: %d", &place.height) == 1;
    if (std::strstr(text, "Map State: IsViewable") == text) place.viewable = true;
  }
  place.known = pclose(pipe) == 0 && found == 4;
  return place;
}

}  // namespace kvtest
