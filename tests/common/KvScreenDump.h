// The X server's whole screen as xwd (an independent X client) dumps it, for
// display tests that check what really reached the screen under Xvfb; or
// one window of a server, as xwd's arguments name it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kvtest {

// The root window as xwd dumps it (X Window Dump: a header of big-endian
// 32-bit fields, a colour table, then the pixels).
class ScreenDump {
 public:
  // xwd walks every window's colormap and fails when another client's window
  // goes away meanwhile (ctest runs display tests side by side): it is retried.
  // `source`: xwd's arguments that name the window (and the server where
  // it is not DISPLAY's), such as "-display :3 -id 2097157"; the pixels are
  // then the window's, from its own top-left corner.
  bool Take(const std::string& source = "-root") {
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (TakeOnce(source)) return true;
    }
    return false;
  }
  bool TakeOnce(const std::string& source = "-root") {
    data_.clear();
    FILE* pipe = popen(("timeout 30 xwd " + source + " -silent 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return false;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) data_.insert(data_.end(), chunk, chunk + n);
    if (pclose(pipe) != 0 || data_.size() < 100) return false;
    width_ = Field(4);
    height_ = Field(5);
    lsbFirst_ = Field(7) == 0;
    bitsPerPixel_ = Field(11);
    bytesPerLine_ = Field(12);
    for (int i = 0; i < 3; ++i) masks_[i] = Field(14 + i);
    offset_ = Field(0) + static_cast<size_t>(Field(19)) * 12;
    return bitsPerPixel_ >= 24 && offset_ + static_cast<size_t>(bytesPerLine_) * height_ <= data_.size();
  }
  // The pixel at (x, y) of the screen as 0x00RRGGBB.
  uint32_t Rgb(int x, int y) const {
    const uint8_t* p = data_.data() + offset_ + static_cast<size_t>(y) * bytesPerLine_ + static_cast<size_t>(x) * (bitsPerPixel_ / 8);
    uint32_t value = 0;
    for (uint32_t i = 0; i < bitsPerPixel_ / 8; ++i) {
      uint32_t byte = p[i];
      value |= lsbFirst_ ? byte << (8 * i) : byte << (8 * (bitsPerPixel_ / 8 - 1 - i));
    }
    uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i) {
      uint32_t channel = (value & masks_[i]) / (masks_[i] & (~masks_[i] + 1));  // down to bit 0
      rgb |= channel << (16 - 8 * i);
    }
    return rgb;
  }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }

 private:
  uint32_t Field(int index) const {
    const uint8_t* p = data_.data() + index * 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  std::vector<uint8_t> data_;
  uint32_t width_ = 0, height_ = 0, bitsPerPixel_ = 0, bytesPerLine_ = 0, masks_[3] = {};
  bool lsbFirst_ = true;
  size_t offset_ = 0;
};

}  // namespace kvtest
