// Test support for gdi32's fonts: private fontconfig configurations over a
// folder of known fonts (IPAGothic, DejaVu Sans, Terminus, and rectangle
// fonts that make_test_font.py writes at test time), and FreeType opened by
// the test itself to compute what the fonts' own tables say.
#pragma once

#include "gdi32/Gdi32.h"
#include "gdi32/Gdi32Font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fonttest {

inline const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
inline const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* kTerminus = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";

// One folder per process: fonts/ (the installed fonts linked, the rectangle
// font made), a configuration listing them and one listing nothing.
class FontFolder {
 public:
  static FontFolder& Get() {
    static FontFolder* folder = new FontFolder();
    return *folder;
  }
  const std::string& Root() const { return root_; }
  std::string RectFont() const { return root_ + "/fonts/kvrect.ttf"; }
  std::string MemoryFont() const { return root_ + "/memory.ttf"; }  // not in the folder: added from memory
  bool Ready() const { return ready_; }

  // Makes fontconfig read the folder (or nothing) from the next font on.
  void UseFonts() { Use(root_ + "/fonts.conf"); }
  void UseNoFonts() { Use(root_ + "/empty.conf"); }

 private:
  FontFolder() {
    char pattern[] = "/tmp/kvfonts-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/fonts");
    for (const char* font : {kIpaGothic, kDejaVuSans, kTerminus}) {
      std::filesystem::create_symlink(font, root_ + "/fonts/" + std::filesystem::path(font).filename().string());
    }
    std::string script = std::string(KV_TEST_PLATFORM_DIR) + "/make_test_font.py";
    std::string make = "/usr/bin/python3 " + script + " " + RectFont() + " 'KvTest Rect' && /usr/bin/python3 " + script +
                       " " + MemoryFont() + " 'KvMemory Rect'";
    if (std::system(make.c_str()) != 0) return;
    std::ofstream(root_ + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << root_ << "/fonts</dir><cachedir>"
                                         << root_ << "/cache</cachedir></fontconfig>\n";
    std::ofstream(root_ + "/empty.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << root_
                                         << "/cache</cachedir></fontconfig>\n";
    ready_ = true;
    std::atexit([] { std::filesystem::remove_all(Get().root_); });
  }
  void Use(const std::string& config) {
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    gdi32::Gdi32_ResetFonts();
  }
  std::string root_;
  bool ready_ = false;
};

// A FreeType face of a font file, for the values the tests expect.
class FtFace {
 public:
  explicit FtFace(const std::string& path) {
    FT_Init_FreeType(&library_);
    if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) face_ = nullptr;
  }
  ~FtFace() {
    if (face_ != nullptr) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FT_Face operator->() const { return face_; }
  FT_Face Get() const { return face_; }
  TT_OS2* Os2() const { return static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2)); }
  TT_HoriHeader* Hhea() const { return static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face_, FT_SFNT_HHEA)); }
  // ppem for a LOGFONT height by the cell rule (> 0: cell, < 0: em, 0: cell 16).
  int PpemOf(int height) const {
    int cell = Os2()->usWinAscent + Os2()->usWinDescent;
    int h = height == 0 ? 16 : height;
    return h < 0 ? -h : static_cast<int>((static_cast<int64_t>(h) * face_->units_per_EM * 2 + cell) / (2 * cell));
  }
  int Scale(long value, int ppem) const {  // MulDiv(value, ppem, unitsPerEm): rounded half away from zero
    int64_t num = static_cast<int64_t>(value) * ppem;
    int64_t den = face_->units_per_EM;
    return static_cast<int>(num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den)));
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// A memory DC with a top-down DIB section of `bits` per pixel selected.
struct DibCanvas {
  HDC Dc = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ Old = nullptr;
  void* Bits = nullptr;
  int Width = 0, Height = 0;
  DibCanvas(int width, int height) : Width(width), Height(height) {
    Dc = gdi32::CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    Bitmap = gdi32::CreateDIBSection(Dc, &info, DIB_RGB_COLORS, &Bits, nullptr, 0);
    Old = gdi32::SelectObject(Dc, Bitmap);
  }
  ~DibCanvas() {
    gdi32::SelectObject(Dc, Old);
    gdi32::DeleteObject(Bitmap);
    gdi32::DeleteDC(Dc);
  }
  uint32_t Pixel(int x, int y) const { return static_cast<const uint32_t*>(Bits)[y * Width + x] & 0xFFFFFFu; }
  void Fill(uint32_t rgb) {
    for (int i = 0; i < Width * Height; ++i) static_cast<uint32_t*>(Bits)[i] = rgb;
  }
};

}  // namespace fonttest
