// MP3 tags and Ogg Vorbis comments read from files: tags written by id3v2,
// eyeD3 and vorbiscomment, and byte-level cases built here (frame sizes,
// encodings, v2.2, broken frames). The APIC picture is compared with
// ImageMagick's pixels of the same PNG.
#include <functional>

#include "../graphload/GraphLoadTestSupport.h"
#include "KvSoundConvert.h"
#include "KvSoundTag.h"
#include "SoundConvertTestSupport.h"

using kvconvtest::Bytes;
using kvconvtest::SoundFolder;

namespace {

// Holds what one reader call gave back, with start values that differ from real output: a text
// still "-" was not written, and picture -2 means the picture output was not touched, while -1 is
// the reader's own answer for no picture.
struct Tags {
  char title[64], artist[64], album[64], year[64], comment[64], track[64], genre[64];
  int picture = -2;
  int result = 0;
};

// Presets the seven texts to "-" so a test can see which outputs the reader left alone. Without
// withPicture the reader gets a null picture pointer, so the text tests create no graphs that they
// would have to delete.
Tags Read(const std::string& path, bool withPicture = false) {
  Tags t;
  for (char* f : {t.title, t.artist, t.album, t.year, t.comment, t.track, t.genre}) strcpy(f, "-");
  t.result = ReadMp3Tags(path.c_str(), t.title, 64, t.artist, 64, t.album, 64, t.year, 64, t.comment, 64, t.track, 64,
                         t.genre, 64, withPicture ? &t.picture : nullptr);
  return t;
}

// ID3v2 building blocks.
Bytes SyncSafe(uint32_t v) { return {(uint8_t)(v >> 21 & 0x7F), (uint8_t)(v >> 14 & 0x7F), (uint8_t)(v >> 7 & 0x7F), (uint8_t)(v & 0x7F)}; }
// Plain 32-bit size as v2.3 frames carry it. It parts from SyncSafe, which keeps 7 bits a byte,
// from 128 upwards: 257 is 00 00 01 01 here and 00 00 02 01 there.
Bytes BigEndian(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }
// Lays out id, size, two zero flag bytes and data; version 2 has a 3-byte id, a 3-byte size and no
// flags. A claimed size replaces the true one in the header to make a broken frame. It is 64 bits
// wide so that 0xFFFFFFFF stays distinct from the default -1.
Bytes Frame(int version, const char* id, const Bytes& data, int64_t claimed = -1) {
  uint32_t size = claimed >= 0 ? (uint32_t)claimed : (uint32_t)data.size();
  Bytes f(id, id + (version == 2 ? 3 : 4));
  Bytes s = version == 2   ? Bytes{(uint8_t)(size >> 16), (uint8_t)(size >> 8), (uint8_t)size}
            : version == 4 ? SyncSafe(size)
                           : BigEndian(size);
  f.insert(f.end(), s.begin(), s.end());
  if (version != 2) f.insert(f.end(), {0, 0});
  f.insert(f.end(), data.begin(), data.end());
  return f;
}
// The encoding byte comes first. Encodings 1 and 2 are UTF-16, so their terminator is two zero
// bytes and one zero byte does for the rest; with terminate off, the text ends where its frame
// ends.
Bytes Text(uint8_t encoding, const std::string& bytes, bool terminate = true) {
  Bytes b{encoding};
  b.insert(b.end(), bytes.begin(), bytes.end());
  if (terminate) b.insert(b.end(), encoding == 1 || encoding == 2 ? 2 : 1, 0);
  return b;
}
// The header size is syncsafe whatever the version, unlike the frame sizes. It counts frames and
// padding but not the 10 header bytes: a 20-byte frame with the default padding gives 36.
Bytes Tag(int version, const std::vector<Bytes>& frames, int padding = 16) {
  Bytes body;
  for (const Bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
  body.insert(body.end(), (size_t)padding, 0);
  Bytes tag = {'I', 'D', '3', (uint8_t)version, 0, 0};
  Bytes size = SyncSafe((uint32_t)body.size());
  tag.insert(tag.end(), size.begin(), size.end());
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}
// ID3v1 is a fixed 128-byte block: title at 3, artist at 33, year at 93. Longer texts are cut to
// their field, and one that fills it has no terminating zero. Album, comment and track stay zero.
Bytes V1(const std::string& title, const std::string& artist = "", const std::string& year = "") {
  Bytes b(128, 0);
  memcpy(b.data(), "TAG", 3);
  memcpy(b.data() + 3, title.data(), std::min<size_t>(30, title.size()));
  memcpy(b.data() + 33, artist.data(), std::min<size_t>(30, artist.size()));
  memcpy(b.data() + 93, year.data(), std::min<size_t>(4, year.size()));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Filler in place of audio. It contains neither "ID3" nor "TAG", so when it ends a file no ID3v1
// tag is found there and the results come from the ID3v2 tag alone.
const Bytes kAudio(600, 0x55);

}  // namespace

// Checks how the two tag kinds merge: a text in ID3v2 wins, and ID3v1 fills what ID3v2 lacks. In
// b.mp3 the title and track come from ID3v2, while artist, album and year come from the older tag.
TEST(SoundTag, ToolWrittenTagsAndBothTagsTogether) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 22050 -c 1 a.wav synth 0.2 sine 440 && lame --quiet -b 32 a.wav a.mp3"));
  // Copies are taken before any tag is written, so a.mp3 stays untagged for the failure check at
  // the end.
  ASSERT_TRUE(folder.Run("cp a.mp3 b.mp3 && cp a.mp3 c.mp3"));
  // id3v2: only ID3v1 first, then ID3v2 with a title and a genre.
  ASSERT_TRUE(folder.Run("id3v2 -1 -t OldTitle -a OldArtist -A OldAlbum -y 1999 -c OldComment b.mp3"));
  ASSERT_TRUE(folder.Run("id3v2 -2 -t NewTitle -T 7 b.mp3"));
  Tags both = Read(folder / "b.mp3");
  EXPECT_EQ(both.result, 0);
  EXPECT_STREQ(both.title, "NewTitle");
  EXPECT_STREQ(both.artist, "OldArtist");
  EXPECT_STREQ(both.album, "OldAlbum");
  EXPECT_STREQ(both.year, "1999");
  EXPECT_STREQ(both.track, "7");
  EXPECT_STREQ(both.genre, "-");  // ID3v1 genres are not read
  // eyeD3 writes ID3v2.4 with UTF-8 or Latin-1 texts.
  ASSERT_TRUE(folder.Run("eyeD3 --quiet --to-v2.4 -t Titel -a Artiste -A Album c.mp3"));
  Tags v24 = Read(folder / "c.mp3");
  EXPECT_EQ(v24.result, 0);
  EXPECT_STREQ(v24.title, "Titel");
  EXPECT_STREQ(v24.artist, "Artiste");
  EXPECT_STREQ(v24.album, "Album");
  // Without tags; a missing file.
  EXPECT_EQ(Read(folder / "a.mp3").result, -1);
  EXPECT_EQ(Read(folder / "none.mp3").result, -1);
}

// An ID3v1 block counts when at least one byte stands before it: a file of exactly 128 bytes is
// refused and one of 129 is read. The 30-character title fills its field, so its length must come
// from the field and not from a terminator.
TEST(SoundTag, Id3v1Boundaries) {
  SoundFolder folder;
  struct Case {
    const char* name;
    Bytes file;
    int result;
    const char* title;
  } cases[] = {
      {"128 bytes", V1("Exact"), -1, "-"},
      {"129 bytes", Cat({{0}, V1("Longer")}), 0, "Longer"},
      {"30-byte title", Cat({kAudio, V1("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")}), 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("t.mp3", c.file);
    Tags t = Read(folder / "t.mp3");
    EXPECT_EQ(t.result, c.result);
    EXPECT_STREQ(t.title, c.title);
  }
  // The year goes out with the year buffer's size.
  folder.Write("y.mp3", Cat({kAudio, V1("T", "A", "2024")}));
  // Three bytes hold two characters and the terminator, so "2024" comes out as "20". The other
  // outputs are null with size 0, which the reader must accept and still return 0.
  char year[3] = "xx";
  EXPECT_EQ(ReadMp3Tags((folder / "y.mp3").c_str(), nullptr, 0, nullptr, 0, nullptr, 0, year, 3, nullptr, 0, nullptr,
                        0, nullptr, 0, nullptr),
            0);
  EXPECT_STREQ(year, "20");
}

// Each case is a complete tag and a check on the result. The first two carry the same size bytes,
// 00 00 02 01, which mean 2 x 128 + 1 = 257 in v2.4 and 2 x 256 + 1 = 513 in v2.3. For comments, a
// "jpn" one wins in either order, and otherwise the last one stays.
TEST(SoundTag, Id3v2FramesEncodingsAndSizes) {
  SoundFolder folder;
  std::string a256(256, 'a'), b512(512, 'b');
  struct Case {
    const char* name;
    Bytes tag;
    std::function<void(const Tags&)> check;
  } cases[] = {
      {"v2.4 size 00 00 02 01 is 257", Tag(4, {Frame(4, "TIT2", Text(0, a256, false))}),
       [](const Tags& t) { EXPECT_EQ(std::string(t.title), std::string(63, 'a')); }},
      {"v2.3 size 00 00 02 01 is 513",
       Tag(3, {Frame(3, "TIT2", Text(0, b512, false)), Frame(3, "TPE1", Text(0, "After"))}),
       [](const Tags& t) {
         EXPECT_EQ(std::string(t.title), std::string(63, 'b'));
         // The artist is found when the walk steps over all 513 bytes of the title frame; a step
         // of 257 would land among the b's. The title itself is cut to 63 characters by its
         // 64-byte buffer.
         EXPECT_STREQ(t.artist, "After");
       }},
      {"genre text as it stands", Tag(3, {Frame(3, "TCON", Text(0, "(17)"))}),
       [](const Tags& t) { EXPECT_STREQ(t.genre, "(17)"); }},
      {"UTF-16 FF FE little-endian", Tag(3, {Frame(3, "TIT2", Text(1, std::string("\xFF\xFE" "A\0B\0", 6)))}),
       [](const Tags& t) { EXPECT_STREQ(t.title, "AB"); }},
      {"UTF-16 FE FF big-endian", Tag(3, {Frame(3, "TIT2", Text(1, std::string("\xFE\xFF\0C\0D", 6)))}),
       [](const Tags& t) { EXPECT_STREQ(t.title, "CD"); }},
      {"UTF-16BE and UTF-8", Tag(4, {Frame(4, "TIT2", Text(2, std::string("\0E\0F", 4))), Frame(4, "TALB", Text(3, "G"))}),
       [](const Tags& t) {
         // Encoding 2 has no byte order mark and is big-endian by definition, so 00 45 00 46 is
         // "EF".
         EXPECT_STREQ(t.title, "EF");
         EXPECT_STREQ(t.album, "G");
       }},
      {"unknown encoding gives no text", Tag(3, {Frame(3, "TIT2", Text(7, "X"))}),
       [](const Tags& t) { EXPECT_STREQ(t.title, "-"); }},
      {"jpn comment first", Tag(3, {Frame(3, "COMM", Text(0, "jpnJ")), Frame(3, "COMM", Text(0, "engE"))}),
       [](const Tags& t) { EXPECT_STREQ(t.comment, "J"); }},
      {"jpn comment second", Tag(3, {Frame(3, "COMM", Text(0, "engE")), Frame(3, "COMM", Text(0, "jpnJ"))}),
       [](const Tags& t) { EXPECT_STREQ(t.comment, "J"); }},
      {"later comment replaces", Tag(3, {Frame(3, "COMM", Text(0, "engE")), Frame(3, "COMM", Text(0, "deuD"))}),
       [](const Tags& t) { EXPECT_STREQ(t.comment, "D"); }},
      {"v2.2 frames", Tag(2, {Frame(2, "TT2", Text(0, "Two")), Frame(2, "TP1", Text(0, "Artist2")), Frame(2, "COM", Text(0, "jpnC"))}),
       [](const Tags& t) {
         EXPECT_STREQ(t.title, "Two");
         EXPECT_STREQ(t.artist, "Artist2");
         // The comment text starts after the encoding byte and the three-letter language code,
         // which leaves "C" from "jpnC".
         EXPECT_STREQ(t.comment, "C");
       }},
      // Broken frames: nothing is read past a frame or the tag.
      {"COMM shorter than 4 bytes", Tag(3, {Frame(3, "COMM", {0, 'j'}), Frame(3, "TIT2", Text(0, "Ok"))}),
       [](const Tags& t) {
         // Two bytes cannot hold the encoding and the language, so the comment is skipped, yet the
         // walk goes on to the title behind it.
         EXPECT_STREQ(t.comment, "-");
         EXPECT_STREQ(t.title, "Ok");
       }},
      {"v2.3 frame of 0xFFFFFFFF ends the walk",
       Tag(3, {Frame(3, "TIT2", Text(0, "First")), Frame(3, "TPE1", Text(0, "x"), 0xFFFFFFFF)}),
       [](const Tags& t) {
         // What was read before the oversized frame is kept. Its size added to a 32-bit offset
         // would wrap round, so the bound has to be checked without that sum.
         EXPECT_STREQ(t.title, "First");
         EXPECT_STREQ(t.artist, "-");
       }},
      {"unterminated text stays inside its frame",
       Tag(3, {Frame(3, "TIT2", Text(1, std::string("\xFF\xFE" "A\0B", 5), false))}, 0),
       [](const Tags& t) { EXPECT_STREQ(t.title, "A"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler gives the reader valid file bytes behind the tag, so here a read past the tag
    // would show up as wrong text.
    folder.Write("t.mp3", Cat({c.tag, kAudio}));
    Tags t = Read(folder / "t.mp3");
    EXPECT_EQ(t.result, 0);
    c.check(t);
    // Exactly as long as the tag: the sanitizer sees any read past it.
    folder.Write("u.mp3", c.tag);
    Read(folder / "u.mp3");
  }
}

// Comments are numbered from 0 in the order they were written: TITLE is 0 and LOOPSTART is 1. An
// index equal to the count fails, as does a missing file.
TEST(SoundTag, OggCommentsOfFiles) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("sox -n -r 8000 -c 1 -b 16 a.wav synth 0.1 sine 440 && oggenc -Q -o a.ogg a.wav"));
  ASSERT_TRUE(folder.Run("vorbiscomment -w -t TITLE=Song -t LOOPSTART=100 a.ogg"));
  std::string path = folder / "a.ogg";
  EXPECT_EQ(GetOggCommentNumOfFile(path.c_str()), 2);
  char name[32], value[32];
  ASSERT_EQ(GetOggCommentOfFile(path.c_str(), 1, name, sizeof name, value, sizeof value), 0);
  EXPECT_STREQ(name, "LOOPSTART");
  EXPECT_STREQ(value, "100");
  // This variant takes the path with its length.
  ASSERT_EQ(GetOggCommentOfFileN(path.c_str(), path.size(), 0, name, sizeof name, value, sizeof value), 0);
  EXPECT_STREQ(value, "Song");
  EXPECT_EQ(GetOggCommentOfFile(path.c_str(), 2, name, sizeof name, value, sizeof value), -1);
  EXPECT_EQ(GetOggCommentNumOfFile((folder / "missing.ogg").c_str()), -1);
  EXPECT_EQ(GetOggCommentOfFile((folder / "missing.ogg").c_str(), 0, name, sizeof name, value, sizeof value), -1);
}

namespace graphload {

// The fixture adds nothing; it gives these tests their own suite name on top of the graph set-up
// that picture handles need.
class SoundTagPictureTest : public GraphLoadFixture {};

TEST_F(SoundTagPictureTest, ApicAndPicBecomeGraphsOfTheImagePixels) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("convert -size 6x4 gradient:red-blue -depth 8 PNG24:p.png"));
  // The raw dump has three bytes a pixel and no header, so 6 x 4 pixels are 72 bytes and serve as
  // the reference for the decoded graph.
  ASSERT_TRUE(folder.Run("convert p.png -depth 8 rgb:p.rgb"));
  Bytes png = folder.Read("p.png"), rgb = folder.Read("p.rgb");
  ASSERT_EQ(rgb.size(), 6u * 4 * 3);
  // Encoding, MIME type, picture type, description, data.
  Bytes apic = Cat({{0}, Bytes{'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0}, {3}, Bytes{'d', 0}, png});
  // The v2.2 picture frame names its format with three fixed letters where APIC has a
  // zero-terminated MIME type, so the data starts at a different offset.
  Bytes pic = Cat({{0}, Bytes{'P', 'N', 'G'}, {3}, Bytes{'e', 0}, png});
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {{"APIC", Cat({Tag(3, {Frame(3, "APIC", apic)}), kAudio})},
               {"PIC", Cat({Tag(2, {Frame(2, "PIC", pic)}), kAudio})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("t.mp3", c.file);
    Tags t = Read(folder / "t.mp3", true);
    ASSERT_EQ(t.result, 0);
    ASSERT_GE(t.picture, 0);
    EXPECT_EQ(GraphSize(t.picture), std::make_pair(6, 4));
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 6; x++) {
        // Rows follow each other without gaps: pixel (2, 1) is number 8 and starts at byte 24. PNG
        // is lossless, so the colours must match exactly.
        const uint8_t* p = &rgb[(size_t)(y * 6 + x) * 3];
        EXPECT_EQ(GraphRgb(t.picture, x, y), (uint32_t)p[0] << 16 | p[1] << 8 | p[2]) << x << "," << y;
      }
    // The caller owns the graph made for the picture and deletes it before the next read.
    DeleteGraphHandle(t.picture);
    // No picture output: no graph.
    Tags none = Read(folder / "t.mp3", false);
    EXPECT_EQ(none.result, 0);
  }
  // A MIME type without its terminator: no picture, nothing read past the frame.
  Bytes broken = Cat({{0}, Bytes{'i', 'm', 'a', 'g', 'e'}});
  // With no padding, the unterminated MIME type runs up to the last byte of the file, so a search
  // for its zero has to stop at the frame's end.
  folder.Write("b.mp3", Tag(3, {Frame(3, "APIC", broken)}, 0));
  Tags t = Read(folder / "b.mp3", true);
  EXPECT_EQ(t.result, 0);
  // The value is -1 and not the preset -2: the reader did set the output, and a broken picture
  // does not make the whole read fail.
  EXPECT_EQ(t.picture, -1);
}

}  // namespace graphload
