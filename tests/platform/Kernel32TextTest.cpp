// kernel32 code pages: MultiByteToWideChar, WideCharToMultiByte and GetOEMCP
// against the Windows results, above all where vendors' tables differ.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel32/Kernel32.h"

namespace {

using kernel32::GetLastError;
using kernel32::MultiByteToWideChar;
using kernel32::WideCharToMultiByte;

// Converts exactly the given bytes (no terminator); empty on failure.
std::u16string Decode(UINT page, const std::string& bytes, DWORD flags = 0) {
  char16_t out[64];
  int n = MultiByteToWideChar(page, flags, bytes.data(), static_cast<int>(bytes.size()), out, 64);
  return std::u16string(out, n > 0 ? n : 0);
}

std::string Encode(UINT page, const std::u16string& wide, DWORD flags = 0, BOOL* usedDefault = nullptr) {
  char out[64];
  int n = WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), out, 64, nullptr, usedDefault);
  return std::string(out, n > 0 ? n : 0);
}

struct MappingCase {
  UINT Page;
  const char* Bytes;
  std::u16string Expected;
  const char* EncodesTo = nullptr;  // when not the same bytes: Windows' preferred code
};

// The points where Windows differs from other vendors' tables for the same
// page, and a few ordinary characters beside them.
const MappingCase kWindowsMappings[] = {
    {932, "\x5C", u"\u005C"},  // yen sign elsewhere
    {932, "\x7E", u"\u007E"},  // overline elsewhere
    {932, "\x81\x5F", u"\uFF3C"},
    {932, "\x81\x60", u"\uFF5E"},  // wave dash U+301C elsewhere
    {932, "\x81\x61", u"\u2225"},
    {932, "\x81\x7C", u"\uFF0D"},
    {932, "\x81\x91", u"\uFFE0"},
    {932, "\x81\xCA", u"\uFFE2"},
    {932, "\xA1", u"\uFF61"},  // half-width katakana
    {932, "\xB1", u"\uFF71"},
    {932, "\xDF", u"\uFF9F"},
    {932, "\xF0\x40", u"\uE000"},  // user-defined area
    {932, "\xF9\xFC", u"\uE757"},
    {932, "\x87\x40", u"\u2460"},  // NEC row 13
    {932, "\xED\x40", u"\u7E8A", "\xFA\x5C"},  // NEC-selected IBM extension
    {932, "\x87\x90", u"\u2252", "\x81\xE0"},  // NEC row 13 duplicate of JIS
    {932, "\xFA\x40", u"\u2170"},  // IBM extension
    {932, "\x80", u"\u0080"},      // single bytes only Windows defines
    {932, "\xA0", u"\uF8F0"},
    {932, "\xFD", u"\uF8F1"},
    {932, "\xFE", u"\uF8F2"},
    {932, "\xFF", u"\uF8F3"},
    {932, "\x82\xA0", u"\u3042"},
    {1252, "\x80", u"\u20AC"},
    {1252, "\x81", u"\u0081"},  // the five undefined bytes pass through
    {1252, "\x8D", u"\u008D"},
    {1252, "\x8F", u"\u008F"},
    {1252, "\x90", u"\u0090"},
    {1252, "\x9D", u"\u009D"},
    {1252, "\x9F", u"\u0178"},
    {1252, "\xE9", u"\u00E9"},
    {936, "\x80", u"\u20AC"},  // single-byte 0x80 rules
    {936, "\xFF", u"\uF8F5"},
    {936, "\xA1\xA1", u"\u3000"},
    {936, "\xAA\xA1", u"\uE000"},
    {949, "\x80", u"\u0080"},
    {949, "\xFF", u"\uF8F7"},
    {949, "\xB0\xA1", u"\uAC00"},
    {949, "\xC9\xA1", u"\uE000"},
    {950, "\x80", u"\u0080"},
    {950, "\xFF", u"\uF8F8"},
    {950, "\xA1\x40", u"\u3000"},
    {950, "\xA4\x40", u"\u4E00"},
    {65001, "\xE3\x81\x82", u"\u3042"},
    {65001, "\xF0\x9F\x98\x80", u"\U0001F600"},
    {CP_ACP, "\x81\x60", u"\uFF5E"},  // the system pages are 932
    {CP_OEMCP, "\x5C", u"\u005C"},
};

TEST(Kernel32Text, DecodesAsWindowsAtVendorDifferences) {
  for (const MappingCase& c : kWindowsMappings) {
    SCOPED_TRACE(testing::Message() << "page " << c.Page << " bytes " << testing::PrintToString(std::string(c.Bytes)));
    EXPECT_EQ(Decode(c.Page, c.Bytes, MB_ERR_INVALID_CHARS), c.Expected);
  }
}

TEST(Kernel32Text, EncodesTheWindowsMappingsBack) {
  for (const MappingCase& c : kWindowsMappings) {
    SCOPED_TRACE(testing::Message() << "page " << c.Page << " bytes " << testing::PrintToString(std::string(c.Bytes)));
    BOOL usedDefault = TRUE;
    const bool utf8 = c.Page == 65001;
    EXPECT_EQ(Encode(c.Page, c.Expected, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, utf8 ? nullptr : &usedDefault),
              c.EncodesTo != nullptr ? c.EncodesTo : c.Bytes);
    if (!utf8) {
      EXPECT_FALSE(usedDefault);
    }
  }
}

struct InvalidCase {
  UINT Page;
  std::string Bytes;
  std::u16string Expected;  // without MB_ERR_INVALID_CHARS
};

// Invalid input reads as the page's default character; a lead byte without a
// trail byte never takes the byte after it.
const InvalidCase kInvalid[] = {
    {932, "\x81\x20", u"\u30FB "},
    {932, "A\x81", u"A\u30FB"},      // lead byte at the end of the length
    {932, "\x85\x40", u"\u30FB"},     // proper pair without a character
    {932, std::string("\x81\0B", 3), std::u16string(u"\u30FB\0B", 3)},
    {936, "\x81\x30", u"?0"},
    {949, "\x81\x20", u"? "},
    {950, "\xA1\x3F", u"??"},
    {65001, "\xC0\x80", u"\uFFFD\uFFFD"},          // overlong
    {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    {65001, "\xE3\x81" "A", u"\uFFFDA"},             // cut short: one replacement
    {65001, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    {65001, "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {65001, "\xFF" "a", u"\uFFFDa"},
    {65001, "a\xF0\x9F\x98", u"a\uFFFD"},
};

TEST(Kernel32Text, InvalidSequencesReadAsTheDefaultOrFail) {
  for (const InvalidCase& c : kInvalid) {
    SCOPED_TRACE(testing::Message() << "page " << c.Page << " bytes " << testing::PrintToString(c.Bytes));
    EXPECT_EQ(Decode(c.Page, c.Bytes), c.Expected);
    char16_t out[16];
    EXPECT_EQ(MultiByteToWideChar(c.Page, MB_ERR_INVALID_CHARS, c.Bytes.data(), static_cast<int>(c.Bytes.size()), out, 16),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
}

TEST(Kernel32Text, TerminatedInputSizeQueryAndShortBuffer) {
  // -1 converts through the terminator, which is counted.
  EXPECT_EQ(MultiByteToWideChar(932, 0, "a\x82\xA0", -1, nullptr, 0), 3);
  char16_t out[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(932, 0, "a\x82\xA0", -1, out, 4), 3);
  EXPECT_EQ(std::u16string(out, 3), std::u16string(u"a\u3042\0", 3));

  EXPECT_EQ(MultiByteToWideChar(932, 0, "abc", -1, out, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // A surrogate pair is never split over the end of the buffer.
  out[0] = u'x';
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "\xF0\x9F\x98\x80", 4, out, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(out[0], u'x');
  EXPECT_EQ(MultiByteToWideChar(65001, 0, "\xF0\x9F\x98\x80", 4, nullptr, 0), 2);
}

TEST(Kernel32Text, RejectsBadArguments) {
  char16_t out[4];
  struct {
    UINT Page;
    DWORD Flags;
    const char* Text;
    int Length;
    char16_t* Out;
    int OutLength;
    DWORD Error;
  } cases[] = {
      {932, 0, nullptr, -1, out, 4, ERROR_INVALID_PARAMETER},
      {932, 0, "a", 0, out, 4, ERROR_INVALID_PARAMETER},
      {932, 0, "a", -2, out, 4, ERROR_INVALID_PARAMETER},
      {932, 0, "a", 1, nullptr, 4, ERROR_INVALID_PARAMETER},
      {932, 0, "a", 1, out, -1, ERROR_INVALID_PARAMETER},
      {1200, 0, "a", 1, out, 4, ERROR_INVALID_PARAMETER},  // not a multi-byte page
      {437, 0, "a", 1, out, 4, ERROR_INVALID_PARAMETER},   // not provided
      {65001, MB_PRECOMPOSED, "a", 1, out, 4, ERROR_INVALID_FLAGS},
      {932, MB_COMPOSITE, "a", 1, out, 4, ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.Page << " length " << c.Length);
    EXPECT_EQ(MultiByteToWideChar(c.Page, c.Flags, c.Text, c.Length, c.Out, c.OutLength), 0);
    EXPECT_EQ(GetLastError(), c.Error);
  }
  EXPECT_EQ(WideCharToMultiByte(65001, 0, u"a", 1, nullptr, 0, "?", nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WideCharToMultiByte(932, WC_ERR_INVALID_CHARS, u"a", 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

// Every character a page decodes encodes back to a code that decodes to it.
TEST(Kernel32Text, EveryDecodedCharacterRoundTrips) {
  for (UINT page : {932u, 936u, 949u, 950u, 1252u}) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    int characters = 0, failures = 0;
    for (unsigned code = 1; code < 65536; ++code) {
      std::string bytes;
      if (code > 0xFF) bytes += static_cast<char>(code >> 8);
      bytes += static_cast<char>(code & 0xFF);
      char16_t unit[4];
      int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), unit, 4);
      if (n != 1) continue;
      ++characters;
      char back[4];
      int m = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, unit, 1, back, 4, nullptr, nullptr);
      char16_t again[4];
      if (m <= 0 || MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, back, m, again, 4) != 1 || again[0] != unit[0]) {
        ++failures;
      }
    }
    EXPECT_GT(characters, 200);
    EXPECT_EQ(failures, 0);
  }
}

TEST(Kernel32Text, UnmappableCharactersUseTheDefaultCharacter) {
  BOOL used = FALSE;
  // U+00A5 has a best fit in 932 (the yen sign at 0x5C) but no exact code.
  EXPECT_EQ(Encode(932, u"\u00A5", 0, &used), "\x5C");
  EXPECT_FALSE(used);
  EXPECT_EQ(Encode(932, u"\u00A5", WC_NO_BEST_FIT_CHARS, &used), "?");
  EXPECT_TRUE(used);
  // A supplementary character is one character, replaced once.
  EXPECT_EQ(Encode(936, u"a\U0001F600b", 0, &used), "a?b");
  char out[8];
  EXPECT_EQ(WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, u"\u0100", 1, out, 8, "\x81\x45", &used), 2);
  EXPECT_EQ(std::string(out, 2), "\x81\x45");

  // UTF-8: a lone surrogate becomes U+FFFD, or fails on request.
  EXPECT_EQ(Encode(65001, u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(WideCharToMultiByte(65001, WC_ERR_INVALID_CHARS, u"\xDC00", 1, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // A character that does not fit whole is not written in part.
  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(WideCharToMultiByte(65001, 0, u"\u3042", 1, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(WideCharToMultiByte(65001, 0, u"a\u3042", -1, nullptr, 0, nullptr, nullptr), 5);
}

TEST(Kernel32Text, OemPageIsJapaneseAndExported) {
  EXPECT_EQ(kernel32::GetOEMCP(), 932u);
  HMODULE module = LoadLibraryA("kernel32.dll");
  ASSERT_NE(module, nullptr);
  for (const char* name : {"MultiByteToWideChar", "WideCharToMultiByte", "GetOEMCP"}) {
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  }
  FreeLibrary(module);
}

}  // namespace
