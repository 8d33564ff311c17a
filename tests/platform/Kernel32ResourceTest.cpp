// kernel32 module resources: registration, lookup by id and by name, sizes,
// and the errors of a missing type or name.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel32/Kernel32.h"

namespace {

using namespace kernel32;

// A module handle of its own, so these tests see no other test's resources.
HMODULE TestModule() {
  static int anchor;
  return reinterpret_cast<HMODULE>(&anchor);
}

TEST(Kernel32Resource, RegisteredResourcesAreFoundByIdAndByName) {
  static bool registered = false;
  const char bitmap[] = "bitmap bytes";
  const char data[] = "named data";
  if (!registered) {
    ASSERT_TRUE(Resource_Register(TestModule(), RT_BITMAP, MAKEINTRESOURCEW(7), bitmap, sizeof bitmap));
    ASSERT_TRUE(Resource_Register(TestModule(), u"Scenery", u"Title", data, sizeof data));
    ASSERT_TRUE(Resource_Register(TestModule(), RT_RCDATA, u"Empty", nullptr, 0));
    registered = true;
  }

  HRSRC byId = FindResourceW(TestModule(), MAKEINTRESOURCEW(7), RT_BITMAP);
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(SizeofResource(TestModule(), byId), sizeof bitmap);
  HGLOBAL loaded = LoadResource(TestModule(), byId);
  ASSERT_NE(loaded, nullptr);
  const void* bytes = LockResource(loaded);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, bitmap, sizeof bitmap), 0);
  // "#7" is the text form of id 7.
  EXPECT_EQ(FindResourceW(TestModule(), u"#7", RT_BITMAP), byId);

  // Names and types compare without regard to case, in both text forms.
  HRSRC byName = FindResourceW(TestModule(), u"TITLE", u"scenery");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(FindResourceA(TestModule(), "title", "SCENERY"), byName);
  EXPECT_EQ(SizeofResource(TestModule(), byName), sizeof data);
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(TestModule(), byName)), data, sizeof data), 0);

  // An empty resource is found with size 0 and still has an address.
  HRSRC empty = FindResourceA(TestModule(), "empty", MAKEINTRESOURCEA(10));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(TestModule(), empty), 0u);
  EXPECT_NE(LockResource(LoadResource(TestModule(), empty)), nullptr);

  // A second registration of the same type and name is refused.
  EXPECT_FALSE(Resource_Register(TestModule(), u"SCENERY", u"title", data, 1));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(Kernel32Resource, MissingResourcesGiveNullAndTheWindowsError) {
  ASSERT_TRUE(Resource_Register(TestModule(), u"OnlyType", MAKEINTRESOURCEW(1), "x", 1) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  struct Case {
    LPCWSTR name, type;
    DWORD error;
  } cases[] = {
      {MAKEINTRESOURCEW(2), u"OnlyType", ERROR_RESOURCE_NAME_NOT_FOUND},
      {u"Other", u"OnlyType", ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEW(1), u"NoSuchType", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(102), ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    Kernel32_SetLastError(0);
    EXPECT_EQ(FindResourceW(TestModule(), c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Another module has none of this module's resources.
  static int other;
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(&other), MAKEINTRESOURCEW(1), u"OnlyType"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

  // A handle that was never given out is refused, not followed.
  int bogus;
  EXPECT_EQ(LoadResource(TestModule(), reinterpret_cast<HRSRC>(&bogus)), nullptr);
  EXPECT_EQ(SizeofResource(TestModule(), reinterpret_cast<HRSRC>(&bogus)), 0u);
  EXPECT_EQ(LockResource(reinterpret_cast<HGLOBAL>(&bogus)), nullptr);
  EXPECT_EQ(LockResource(nullptr), nullptr);
}

}  // namespace
