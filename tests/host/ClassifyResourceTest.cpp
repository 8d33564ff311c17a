// The kind of a resource path and its registry name: the extension of the
// last component (after '/' or '\'), compared case-sensitively.
#include <gtest/gtest.h>

#include <string>

#include "ScriptApi.h"

namespace {

TEST(ClassifyResource, KindsByTheLastComponentsExtension) {
  struct Case {
    const char* path;
    const char* kind;
  };
  const Case cases[] = {
      {"hero.png", "Image"},           {"a/b/photo.jpg", "Image"},   {"x.jpeg", "Image"},
      {"x.bmp", "Image"},              {"x.dds", "Image"},           {"face.argb.tga", "Image"},
      {"dir/face.argb.tga", "Image"},  {"data/logo", "Image"},       {"", "Image"},
      {".png", "Image"},               // a leading dot only: no extension
      {"..", "Image"},                 {"dir.v2/logo", "Image"},     {"dir.v2\\logo", "Image"},
      {"face.tga", "WTF"},             {"title.PNG", "WTF"},         {"a.WAV", "WTF"},
      {"name.", "WTF"},                // the extension is "."
      {"song.ogg.txt", "WTF"},         {"face.argb.tga.bak", "WTF"}, {"bgm.ogg", "Audio"},
      {"hit.wav", "Audio"},            {"x.mp3", "Audio"},           {"jingle.opus", "Audio"},
      {"sounds\\hit.wav", "Audio"},    {"png", "Image"},
  };
  for (const Case& c : cases) EXPECT_STREQ(classifyResource(c.path), c.kind) << c.path;
}

TEST(ClassifyResource, RegistryNameIsTheLastComponent) {
  EXPECT_EQ(resourceName("a/b/hero.png"), "hero.png");
  EXPECT_EQ(resourceName("a\\b\\hero.png"), "hero.png");
  EXPECT_EQ(resourceName("a\\b/c\\hero.png"), "hero.png");
  EXPECT_EQ(resourceName("hero.png"), "hero.png");
  EXPECT_EQ(resourceName("dir/"), "");
}

// Shift-JIS names whose second byte is 0x5C, the code of '\\' (表 95 5C,
// ソ 83 5C, 十 8F 5C, 能 94 5C, 予 97 5C in code page 932), in folder and file
// names: only a real separator ends a component.
TEST(ClassifyResource, ShiftJisSecondBytesAreNoSeparators) {
#define KV_HYO "\x95\x5C"
#define KV_SO "\x83\x5C"
#define KV_JU "\x8F\x5C"
#define KV_NO "\x94\x5C"
#define KV_YO "\x97\x5C"
  struct Case {
    const char* path;
    const char* name;
    const char* kind;
  };
  const Case cases[] = {
      {KV_HYO ".png", KV_HYO ".png", "Image"},
      {KV_SO, KV_SO, "Image"},
      {"img/" KV_JU ".bmp", KV_JU ".bmp", "Image"},
      {KV_NO "/" KV_YO ".wav", KV_YO ".wav", "Audio"},
      {KV_HYO "\\" KV_SO "\\" KV_JU ".ogg", KV_JU ".ogg", "Audio"},
      {KV_YO KV_NO "/a" KV_HYO "b.argb.tga", "a" KV_HYO "b.argb.tga", "Image"},
      {"a\\" KV_SO KV_JU KV_NO KV_YO ".jpg", KV_SO KV_JU KV_NO KV_YO ".jpg", "Image"},
      {KV_HYO "\\", "", "Image"},       // a folder alone: an empty name
      {"x" KV_SO ".PNG", "x" KV_SO ".PNG", "WTF"},
      {"a/\x95", "\x95", "Image"},     // a lead byte cut short by the end
  };
#undef KV_HYO
#undef KV_SO
#undef KV_JU
#undef KV_NO
#undef KV_YO
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resourceName(c.path), c.name);
    EXPECT_STREQ(classifyResource(c.path), c.kind);
  }
}

}  // namespace
