// The load core: user readers and their order, the load-time conversions,
// size queries, the alpha-image path, the platform reader's absence, and the
// bitmap mode.
#include "ImageLoadTestSupport.h"

namespace {

// Log shared by the four stub readers. Each one adds its letter and then, through the comma
// operator, returns -1, so the load goes on to the next reader and the letters end up in the order
// the core tried them.
std::vector<char> g_calls;
int ReaderA(StreamInterface*, BASEIMAGE*) { return g_calls.push_back('A'), -1; }
int ReaderB(StreamInterface*, BASEIMAGE*) { return g_calls.push_back('B'), -1; }
int ReaderC(StreamInterface*, BASEIMAGE*) { return g_calls.push_back('C'), -1; }
int ReaderD(StreamInterface*, BASEIMAGE*) { return g_calls.push_back('D'), -1; }

// Accepts files that start with "KV": a 1 x 1 ARGB8 image of the next four bytes.
int KvReader(StreamInterface* s, BASEIMAGE* image) {
  // Four payload bytes follow the two-byte mark, so a short read and a wrong mark both give up
  // here, before an image has been allocated that would need freeing.
  uint8_t b[6];
  if (s->ops.Read(b, 1, 6, s->data) != 6 || b[0] != 'K' || b[1] != 'V') return -1;
  if (NewBaseImageARGB8(1, 1, image) != 0) return -1;
  // The bytes go into the pixel exactly as they stand in the file, so {1, 2, 3, 4} reads back as
  // 0x04030201 on a little-endian machine.
  std::memcpy(image->pixels, b + 2, 4);
  return 0;
}

// A bottom-up 24-bit BMP of two pixels in one row.
Bytes TwoPixelBmp(uint32_t left, uint32_t right) {
  // 54 bytes hold the 14-byte file header and the 40-byte info header. Fields not set below stay
  // zero.
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLE32(b, 10, 54);
  PutLE32(b, 14, 40);
  PutLE32(b, 18, 2);
  PutLE32(b, 22, 1);
  PutLE16(b, 26, 1);
  PutLE16(b, 28, 24);
  // Colours are passed as 0xRRGGBB and stored low byte first, so 0x102030 becomes 30 20 10 in the
  // file.
  for (uint32_t v : {left, right}) b.insert(b.end(), {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16)});
  // BMP rows are padded to a multiple of four bytes: two pixels take 6 bytes, so two more are
  // needed, which makes the file 62 bytes long.
  b.insert(b.end(), {0, 0});
  return b;
}

// Puts the reader table and the load settings back after each test. Both outlive a single test, so
// a reader or setting left behind would change the loads of the tests that follow.
class LoadCore : public ::testing::Test {
 protected:
  void TearDown() override {
    // Runs over all the named readers whatever the test registered. Unregistering one that is not
    // in the table just returns -1, which is ignored here.
    for (UserImageReader r : {ReaderA, ReaderB, ReaderC, ReaderD, KvReader}) UnregisterImageReader(r);
    SetPremultiplyOnLoad(0);
    SetConvertCompressedOnLoad(0);
    ImageLoadGlobals.useTransColor = 0;
    ImageLoadGlobals.transColor = 0;
    g_calls.clear();
  }
};

TEST_F(LoadCore, RegistrationRefusesDuplicatesAndAFullTable) {
  // Null, a reader that is already in the table and the removal of an unknown reader are all
  // answered with -1.
  EXPECT_EQ(RegisterImageReader(nullptr), -1);
  EXPECT_EQ(RegisterImageReader(ReaderA), 0);
  EXPECT_EQ(RegisterImageReader(ReaderA), -1);
  EXPECT_EQ(UnregisterImageReader(ReaderB), -1);
  // Fill the remaining nine slots with distinct readers, then one more is refused.
  static UserImageReader more[] = {
      [](StreamInterface*, BASEIMAGE*) { return -1; }, [](StreamInterface*, BASEIMAGE*) { return -2; },
      [](StreamInterface*, BASEIMAGE*) { return -3; }, [](StreamInterface*, BASEIMAGE*) { return -4; },
      [](StreamInterface*, BASEIMAGE*) { return -5; }, [](StreamInterface*, BASEIMAGE*) { return -6; },
      [](StreamInterface*, BASEIMAGE*) { return -7; }, [](StreamInterface*, BASEIMAGE*) { return -8; },
      [](StreamInterface*, BASEIMAGE*) { return -9; }, [](StreamInterface*, BASEIMAGE*) { return -10; }};
  // ReaderA already holds one slot, so nine more make ten. The lambdas return different values,
  // which keeps their code distinct; two readers sharing one address would be refused as
  // duplicates.
  for (int i = 0; i < 9; i++) EXPECT_EQ(RegisterImageReader(more[i]), 0) << i;
  // This reader was never registered, so the refusal comes from the full table and not from the
  // duplicate check.
  EXPECT_EQ(RegisterImageReader(more[9]), -1);
  // TearDown does not know these lambdas, so they have to leave the table here.
  for (int i = 0; i < 9; i++) EXPECT_EQ(UnregisterImageReader(more[i]), 0);
}

TEST_F(LoadCore, UserReadersRunInSlotOrderBeforeTheBuiltIns) {
  RegisterImageReader(ReaderA);
  RegisterImageReader(ReaderB);
  RegisterImageReader(ReaderC);
  // Leaves a gap in front of B and C without moving them up. If the table closed the gap, D would
  // go to the end and the log would read BCD.
  UnregisterImageReader(ReaderA);
  RegisterImageReader(ReaderD);  // takes A's slot
  const Bytes bmp = TwoPixelBmp(0x102030, 0x405060);
  OwnedImage image;
  // The three stubs all decline, so success here means that a built-in reader took the BMP after
  // them.
  ASSERT_EQ(ReadImageMem(bmp.data(), (int64_t)bmp.size(), image.get(), 0), 0);
  // Has to be checked before the second load, which runs the same stubs again and adds to the log.
  EXPECT_EQ(std::string(g_calls.begin(), g_calls.end()), "DBC");
  RegisterImageReader(KvReader);
  const Bytes kv = {'K', 'V', 1, 2, 3, 4};
  OwnedImage custom;
  ASSERT_EQ(ReadImageMem(kv.data(), 6, custom.get(), 0), 0);
  EXPECT_EQ(GetRaw(custom.get(), 0, 0), 0x04030201u);
}

TEST_F(LoadCore, NullMemoryImageFailsWithoutReaders) {
  RegisterImageReader(ReaderA);
  OwnedImage image;
  // A size of 10 without data is refused before the reader chain starts, which the empty log
  // confirms.
  EXPECT_EQ(ReadImageMem(nullptr, 10, image.get(), 0), -1);
  EXPECT_TRUE(g_calls.empty());
  const Bytes junk(64, 0x11);
  // Here the data exists but has no known format, so the load fails only after the readers have
  // declined it.
  EXPECT_EQ(ReadImageMem(junk.data(), (int64_t)junk.size(), image.get(), 0), -1);
}

TEST_F(LoadCore, TransparentColourKeysAnOpaqueImage) {
  const Bytes bmp = TwoPixelBmp(0xFF00FF, 0x123456);
  // Premultiplying is switched on together with the key so that the two loads below can show which
  // of them takes effect.
  SetPremultiplyOnLoad(1);
  ImageLoadGlobals.useTransColor = 1;
  ImageLoadGlobals.transColor = 0xFF00FF;
  OwnedImage keyed;
  ASSERT_EQ(ReadImageMem(bmp.data(), (int64_t)bmp.size(), keyed.get(), 0), 0);
  // The BMP has 24 bits per pixel and no alpha, so keying has to change the format to make room
  // for it.
  EXPECT_TRUE(BaseImage_IsARGB8Layout(&keyed->colorFormat));
  // A pixel of the key colour becomes 0 as a whole, colour included, while the other one keeps its
  // colour and gets alpha 255.
  EXPECT_EQ(GetRaw(keyed.get(), 0, 0), 0u);
  EXPECT_EQ(GetRaw(keyed.get(), 1, 0), 0xFF123456u);
  // The no-colour-key flag premultiplies instead, which leaves an opaque image as it is.
  OwnedImage plain;
  // The 1 just before the image out switches the colour key off for this load, although the global
  // setting is still on. The pixel 0xFF00FF therefore survives in its 3-byte format.
  ASSERT_EQ(ReadImageOrDibW(nullptr, bmp.data(), (int64_t)bmp.size(), 1, 0, 0, 1, plain.get(), nullptr, nullptr), 0);
  EXPECT_EQ(plain->colorFormat.bytesPerPixel, 3);
  EXPECT_EQ(GetRaw(plain.get(), 0, 0), 0xFF00FFu);
}

TEST_F(LoadCore, ReverseFlagMirrorsLeftToRight) {
  const Bytes bmp = TwoPixelBmp(0x010203, 0x040506);
  OwnedImage image;
  // The last argument is the reverse flag: the row 010203, 040506 comes out as 040506, 010203.
  ASSERT_EQ(ReadImageMem(bmp.data(), (int64_t)bmp.size(), image.get(), 1), 0);
  EXPECT_EQ(GetRaw(image.get(), 0, 0), 0x040506u);
  EXPECT_EQ(GetRaw(image.get(), 1, 0), 0x010203u);
}

// Builds a 4 x 4 DDS file with a single block of zeros: 4 + 124 + 16 = 144 bytes, or 164 with the
// extra 20-byte header that is added when dxgi is not 0.
Bytes BlockDds(const char* fourCc, uint32_t dxgi = 0) {
  Bytes b = {'D', 'D', 'S', ' '};
  Bytes h(124, 0);
  // Offsets into h count from behind the four-byte file mark, which is kept in b.
  PutLE32(h, 0, 124);
  PutLE32(h, 4, 0x1007);
  PutLE32(h, 8, 4);
  PutLE32(h, 12, 4);
  PutLE32(h, 76, 4);
  std::memcpy(&h[80], fourCc, 4);
  b.insert(b.end(), h.begin(), h.end());
  if (dxgi) {
    Bytes ext(20, 0);
    PutLE32(ext, 0, dxgi);
    b.insert(b.end(), ext.begin(), ext.end());
  }
  // One 16-byte block covers the whole 4 x 4 image, for DXT5 and BC7 alike.
  b.insert(b.end(), 16, 0);
  return b;
}

TEST_F(LoadCore, CompressedImagesDecodeOnRequestAndBc7DecodeFailuresFail) {
  const Bytes dxt5 = BlockDds("DXT5"), bc7 = BlockDds("DX10", 98);
  SetConvertCompressedOnLoad(1);
  OwnedImage plain, kept;
  ASSERT_EQ(ReadImageMem(dxt5.data(), (int64_t)dxt5.size(), plain.get(), 0), 0);
  // Kind 0 is the plain, uncompressed layout, so the DXT5 blocks have been decoded during the
  // load.
  EXPECT_EQ(plain->colorFormat.formatKind, 0);
  ASSERT_EQ(ReadImageMem(bc7.data(), (int64_t)bc7.size(), kept.get(), 0), 0);
  EXPECT_EQ(kept->colorFormat.formatKind, 6);  // BC7 stays compressed on this setting
  // Where a plain image is needed, a BC7 image that cannot be decoded fails the load.
  OwnedImage mirrored, premultiplied;
  // Mirroring works on pixels and not on blocks, so the BC7 image that loaded a moment ago with
  // flag 0 now fails.
  EXPECT_EQ(ReadImageMem(bc7.data(), (int64_t)bc7.size(), mirrored.get(), 1), -1);
  SetPremultiplyOnLoad(1);
  EXPECT_EQ(ReadImageMem(bc7.data(), (int64_t)bc7.size(), premultiplied.get(), 0), -1);
  EXPECT_EQ(premultiplied->pixels, nullptr);
}

TEST_F(LoadCore, SizeQueriesDecodeNoPixels) {
  const Bytes bmp = TwoPixelBmp(1, 2);
  int width = 0, height = 0;
  ASSERT_EQ(GetImageSizeFromMem(bmp.data(), (int64_t)bmp.size(), &width, &height), 0);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  // Either size may be left out by passing null, and the call still reports whether the image was
  // recognised.
  EXPECT_EQ(GetImageSizeFromMem(bmp.data(), (int64_t)bmp.size(), nullptr, nullptr), 0);
  const Bytes junk(16, 0);
  EXPECT_EQ(GetImageSizeFromMem(junk.data(), 16, &width, &height), -1);
}

TEST_F(LoadCore, AlphaImageFromMemoryAndItsFailure) {
  const Bytes color = TwoPixelBmp(1, 2), alpha = TwoPixelBmp(0xFFFFFF, 0);
  OwnedImage c, a;
  // Returns 0 when both images load. The 1 after each size says that the source is memory and not
  // a path.
  EXPECT_EQ(ReadImageWithAlphaFileW(nullptr, color.data(), (int64_t)color.size(), 1, alpha.data(),
                                    (int64_t)alpha.size(), 1, c.get(), a.get(), 0, 0),
            0);
  EXPECT_NE(a->pixels, nullptr);
  OwnedImage c2, a2;
  // Three bytes are too few for a BMP header, so the alpha image fails. The result is then 1 and
  // not -1, and the colour image is still handed out.
  EXPECT_EQ(ReadImageWithAlphaFileW(nullptr, color.data(), (int64_t)color.size(), 1, color.data(), 3, 1, c2.get(),
                                    a2.get(), 0, 0),
            1);
  EXPECT_NE(c2->pixels, nullptr);
  OwnedImage c3;
  // No alpha source at all gives the same 1, and the alpha out may be null.
  EXPECT_EQ(ReadImageWithAlphaFileW(nullptr, color.data(), (int64_t)color.size(), 1, nullptr, 0, 1, c3.get(),
                                    nullptr, 0, 0),
            1);
}

TEST_F(LoadCore, ReadImageFromStreamUsesTheCallersStream) {
  const Bytes bmp = TwoPixelBmp(1, 2);
  MemoryStreamData* memory = MemoryStream_Open(bmp.data(), (int64_t)bmp.size());
  // A stream is a copy of the function table plus the handle those functions receive, here the
  // memory stream's address as an integer.
  StreamInterface stream = {*GetMemoryStreamOps(), (uint64_t)(uintptr_t)memory};
  OwnedImage image;
  EXPECT_EQ(ReadImageFromStream(&stream, image.get()), 0);
  EXPECT_EQ(image->width, 2);
  // The stream belongs to the caller: the load leaves it open, and it is closed here once the
  // image has been read.
  MemoryStream_Close(stream.data);
}

TEST_F(LoadCore, FilesLoadByPathWithTheirAlphaImage) {
  FixtureFolder folder;
  const Bytes color = TwoPixelBmp(0x102030, 0x405060), alpha = TwoPixelBmp(0xFFFFFF, 0);
  // The second name is what the alpha path rule makes of face.bmp, so the load further down can
  // find it without being told.
  for (const auto& [name, bytes] : {std::pair{"face.bmp", color}, std::pair{"face_a.bmp", alpha}}) {
    FILE* f = std::fopen((folder / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const std::string path = folder / "face.bmp";
  OwnedImage byName, wide;
  ASSERT_EQ(ReadImageFile(path.c_str(), byName.get(), 0), 0);
  EXPECT_EQ(GetRaw(byName.get(), 1, 0), 0x405060u);
  // Widening char by char is right for ASCII paths only.
  const std::u16string widePath(path.begin(), path.end());
  ASSERT_EQ(ReadImageFileW(widePath.c_str(), wide.get(), 1), 0);
  EXPECT_EQ(GetRaw(wide.get(), 0, 0), 0x405060u);
  int width = 0, height = 0;
  ASSERT_EQ(GetImageSizeFromFile(path.c_str(), &width, &height), 0);
  EXPECT_EQ(width, 2);
  OwnedImage c, a;
  // No alpha source is passed, so the core derives face_a.bmp from the colour path. The result 0
  // shows that it was found and loaded.
  EXPECT_EQ(ReadImageWithAlphaFile(path.c_str(), nullptr, 0, 0, nullptr, 0, 0, c.get(), a.get(), 0), 0);
  EXPECT_EQ(GetRaw(a.get(), 0, 0), 0xFFFFFFu);
  OwnedImage missing;
  EXPECT_EQ(ReadImageFile((folder / "none.bmp").c_str(), missing.get(), 0), -1);
  EXPECT_EQ(GetImageSizeFromFile((folder / "none.bmp").c_str(), &width, &height), -1);
}

// The bitmap mode hands the image out as a top-down 24-bit BITMAPINFO and
// bits that the caller frees; the image out is not written.
TEST_F(LoadCore, BitmapModeHandsOutADib) {
  OwnedImage image;
  const Bytes bmp = TwoPixelBmp(0x102030, 0x405060);
  BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  ASSERT_EQ(ReadImageOrDibW(nullptr, bmp.data(), (int64_t)bmp.size(), 1, 1, 0, 0, image.get(), &info, &bits), 0);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(info->bmiHeader.biSize, 40u);
  EXPECT_EQ(info->bmiHeader.biWidth, 2);
  // A negative height marks the rows as running top-down.
  EXPECT_EQ(info->bmiHeader.biHeight, -1);
  EXPECT_EQ(info->bmiHeader.biBitCount, 24);
  EXPECT_EQ(info->bmiHeader.biCompression, 0u);
  const uint8_t* b = (const uint8_t*)bits;
  // The bits hold blue, green, red for each pixel: 0x102030 is 30 20 10. Two pixels fill the 6
  // bytes compared here; padding behind them is not looked at.
  EXPECT_EQ(Bytes(b, b + 6), (Bytes{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));
  EXPECT_EQ(image->pixels, nullptr);
  // Bits and info are separate blocks, and both belong to the caller.
  TrackedFree(bits);
  TrackedFree(info);
  // An image no reader takes hands out nothing.
  const Bytes junk(40, 7);
  // Cleared because it still points at the freed block; only then does a null after the failed
  // call mean something.
  info = nullptr;
  EXPECT_EQ(ReadImageOrDibW(nullptr, junk.data(), (int64_t)junk.size(), 1, 1, 0, 0, image.get(), &info, &bits), -1);
  EXPECT_EQ(info, nullptr);
}

TEST(MakeAlphaImagePath, InsertsBeforeTheFileNamesExtension) {
  // The dot is looked for in the file name alone, behind the last slash or backslash, so
  // dir.old/face has no extension and gets its suffix at the end. With several dots the last one
  // counts.
  struct {
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {{u"img/face.png", u"img/face_a.png"},
               {u"face", u"face_a"},
               {u"dir.old/face", u"dir.old/face_a"},
               {u"dir.old\\face.tga", u"dir.old\\face_a.tga"},
               {u"a.b.c", u"a.b_a.c"}};
  for (const auto& c : cases) {
    WCHAR buffer[64];
    // The size is given in bytes and not in characters.
    MakeAlphaImagePath(c.path, buffer, sizeof(buffer));
    EXPECT_EQ(std::u16string(buffer), std::u16string(c.expected));
  }
  WCHAR small[6];
  // 12 bytes are room for six characters: five of the name and the terminator, hence "face_".
  MakeAlphaImagePath(u"face.png", small, sizeof(small));
  EXPECT_EQ(std::u16string(small), u"face_");  // cut to the buffer, still terminated
}

TEST(PlatformReader, NoImagingFactoryMeansEveryImageGoesOn) {
  // Starting succeeds even without a factory. The reader itself then answers -1, and the ordinary
  // load further down still gets its image from a built-in reader.
  EXPECT_EQ(StartWicImageReader(), 0);
  EXPECT_EQ(ImageLoadGlobals.platformReaderLast, 1);
  const Bytes bmp = TwoPixelBmp(1, 2);
  OwnedImage image;
  EXPECT_EQ(DecodeWith(ReadWicImage, bmp, image.get()), -1);
  EXPECT_EQ(ReadImageMem(bmp.data(), (int64_t)bmp.size(), image.get(), 0), 0);
  EXPECT_EQ(EndWicImageReader(), 0);
}

}  // namespace
