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

}  // namespace
