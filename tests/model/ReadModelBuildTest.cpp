// The ReadModel's builders: the frame tree and its depth-first list, element
// defaults and names, textures with their path resolution and bump test,
// mesh face buffers, whole-file reading, frame matrices and release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KvChar.h"
#include "ReadModelTestSupport.h"

namespace {

using readmodeltest::ReadModelTest;

// Walks the Next chain from FirstFrame and returns the names in list order, checking on the way
// that Index equals the position, that Prev mirrors Next, and that FrameCount equals the number of
// frames reached. The checks are EXPECTs, so the names still come back for the caller's own
// comparison when one of them fails.
std::vector<std::string> FrameNames(ReadModel* model) {
  std::vector<std::string> names;
  int expected = 0;
  for (ReadModelFrame* f = model->FirstFrame; f != nullptr; f = f->Next) {
    EXPECT_EQ(f->Index, expected++);
    if (f->Next != nullptr) {
      EXPECT_EQ(f->Next->Prev, f);
    }
    names.push_back(f->Name);
  }
  EXPECT_EQ(model->FrameCount, expected);
  return names;
}

// D is created last but belongs to A, so it is inserted ahead of C. C's Index has to move from 2
// to 3 for the position check in FrameNames to hold.
TEST_F(ReadModelTest, FramesStayInDepthFirstOrder) {
  ReadModelFrame* a = ReadModel_NewFrame(model(), "A", nullptr);
  ReadModelFrame* b = ReadModel_NewFrame(model(), "B", a);
  ReadModelFrame* c = ReadModel_NewFrame(model(), "C", nullptr);
  ReadModelFrame* d = ReadModel_NewFrame(model(), "D", a);
  EXPECT_EQ(FrameNames(model()), (std::vector<std::string>{"A", "B", "D", "C"}));
  // LastFrame follows list order, not creation order: D went into the middle, so C stays last.
  EXPECT_EQ(model()->LastFrame, c);
  EXPECT_EQ(a->FirstChild, b);
  EXPECT_EQ(a->LastChild, d);
  EXPECT_EQ(b->NextSibling, d);
  EXPECT_EQ(d->PrevSibling, b);
  EXPECT_EQ(d->Parent, a);
  EXPECT_EQ(c->Parent, nullptr);
}

// R's last child is C1, but the insertion point for C2 is found by going down the last children,
// C1 to G to GG. Placing it right after C1 would split C1 from its own descendants.
TEST_F(ReadModelTest, NewChildGoesAfterTheDeepestLastDescendant) {
  ReadModelFrame* root = ReadModel_NewFrame(model(), "R", nullptr);
  ReadModelFrame* child = ReadModel_NewFrame(model(), "C1", root);
  ReadModelFrame* grand = ReadModel_NewFrame(model(), "G", child);
  ReadModel_NewFrame(model(), "GG", grand);
  ReadModel_NewFrame(model(), "Other", nullptr);
  ReadModel_NewFrame(model(), "C2", root);
  EXPECT_EQ(FrameNames(model()), (std::vector<std::string>{"R", "C1", "G", "GG", "C2", "Other"}));
}

TEST_F(ReadModelTest, ElementDefaults) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  Matrix4F identity;
  Mat_MakeIdentity(&identity);
  // A bytewise comparison is stricter than comparing floats: a negative zero in the default matrix
  // would fail here.
  EXPECT_EQ(0, std::memcmp(&frame->LocalMatrix, &identity, sizeof(identity)));
  EXPECT_EQ(frame->Scale.x, 1.0f);
  EXPECT_EQ(frame->Quaternion.w, 1.0f);
  EXPECT_EQ(frame->Visible, 1);
  // The float is compared by its bits, so the default has to match exactly, with no rounding from
  // a decimal literal.
  uint32_t bits;
  std::memcpy(&bits, &frame->SmoothingAngle, 4);
  EXPECT_EQ(bits, 0x3FC2A975u);

  ReadModelMaterial* material = ReadModel_NewMaterial(model(), "M");
  EXPECT_EQ(material->Diffuse.a, 1.0f);
  EXPECT_EQ(material->Ambient.r, 0.0f);
  EXPECT_EQ(material->DiffuseGradTextureIndex, -1);
  EXPECT_EQ(material->SpecularGradTextureIndex, -1);
  EXPECT_EQ(material->DiffuseGradBlendType, 2);
  EXPECT_EQ(material->SpecularGradBlendType, 1);
  EXPECT_EQ(material->SphereMapBlendType, 2);
  EXPECT_EQ(material->DrawBlendMode, 1);
  EXPECT_EQ(material->DrawBlendParam, 255);
  EXPECT_EQ(ReadModel_GetMaterial(model(), 0), material);
  // One past the last material gives null, so callers can probe an index without checking the
  // count first.
  EXPECT_EQ(ReadModel_GetMaterial(model(), 1), nullptr);

  // Each builder takes its owner and links the new element to it: the set counts the animation,
  // the animation points back at the set and counts the key set.
  ReadModelAnimSet* set = ReadModel_NewAnimSet(model(), "S");
  ReadModelAnim* anim = ReadModel_NewAnim(model(), set);
  ReadModelAnimKeySet* keys = ReadModel_NewAnimKeySet(model(), anim);
  EXPECT_EQ(keys->TimeType, 1);
  EXPECT_EQ(set->AnimCount, 1);
  EXPECT_EQ(anim->AnimSet, set);
  EXPECT_EQ(anim->KeySetCount, 1);

  ReadModelShape* shape = ReadModel_NewShape(model(), "Sh", frame);
  EXPECT_EQ(frame->FirstShape, shape);
  EXPECT_EQ(frame->ShapeCount, 1);
  ReadModelPhysicsBody* body = ReadModel_NewPhysicsBody(model(), "B", frame);
  EXPECT_EQ(body->Frame, frame);
  ReadModel_NewSkinWeight(model());
  EXPECT_EQ(model()->SkinWeightCount, 1);
}

// Either builder fills both name forms, so each of the two names adds to both byte totals. The
// rounding goes down to a multiple of four: 7 becomes 4, which is "abc" with its terminator, and
// 11 becomes 8, which is three 2-byte units with theirs.
TEST_F(ReadModelTest, NamesAreStoredInBothFormsAndCounted) {
  ReadModelMaterial* narrow = ReadModel_NewMaterial(model(), "abc");
  EXPECT_STREQ(narrow->Name, "abc");
  EXPECT_EQ(std::u16string(narrow->NameW), u"abc");
  ReadModelMaterial* wide = ReadModel_NewMaterialW(model(), u"xy");
  EXPECT_STREQ(wide->Name, "xy");
  // "abc": 3 + 4 = 7 -> 4; "xy": 2 + 4 = 6 -> 4.
  EXPECT_EQ(model()->NarrowStringBytes, 4 + 4);
  // u"abc": 6 + 5 = 11 -> 8; u"xy": 4 + 5 = 9 -> 8.
  EXPECT_EQ(model()->WideStringBytes, 8 + 8);

  // Names handed in as Shift-JIS are converted for the wide form.
  model()->NarrowEncoding = KV_ENCODING_SHIFTJIS;
  // Four characters of two bytes each. The second bytes 0x5A, 0x5E and 0x5B are also ASCII codes,
  // so widening byte by byte would give eight wrong units instead of four.
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "\x83\x5A\x83\x93\x83\x5E\x81\x5B", nullptr);  // センター
  EXPECT_EQ(std::u16string(frame->NameW), u"センター");
}

// At two bytes a character, 400 characters need 800 bytes, while 512 bytes hold at most 255 of
// them plus a terminator. The name is therefore cut, and the cut must not fall between the two
// bytes of a character.
TEST_F(ReadModelTest, LongNamesEndAtAWholeCharacter) {
  std::u16string name(400, u'ア');
  model()->NarrowEncoding = KV_ENCODING_SHIFTJIS;
  ReadModelFrame* frame = ReadModel_NewFrameW(model(), name.c_str(), nullptr);
  ASSERT_NE(frame, nullptr);
  // The narrow form went through a 512-byte buffer: it holds whole characters only.
  EXPECT_LT(std::strlen(frame->Name), 512u);
  // The stored name is decoded with GetNarrowEncoding(), not with the model's NarrowEncoding,
  // which describes the names handed in. The zeroed array keeps the text terminated for the string
  // built from it.
  char16_t back[600] = {};
  ASSERT_GT(Text_Convert(frame->Name, -1, GetNarrowEncoding(), back, sizeof(back), KV_ENCODING_UTF16LE), 0);
  std::u16string text(back);
  EXPECT_GT(text.size(), 100u);
  // The input repeats one character, so a half character left at the cut would show up as a
  // different last unit or a failed conversion.
  EXPECT_EQ(text, std::u16string(text.size(), u'ア'));
}

// Writes by the string's length, so zero bytes inside it reach the file, and in binary mode, so no
// line ends are altered. The stream closes on return, which means the data is on disk before a
// test reads it back.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST_F(ReadModelTest, TextureReuseAndPathResolution) {
  WriteFile("a.png", "x");
  WriteFile("b.png", "x");
  // The arguments after the two paths are the bump flag, the bump pixel length, whether an
  // existing texture may be reused, the two flags for Reverse and Bmp32ZeroAlphaIsOpaque, and
  // whether the file must exist.
  ReadModelTexture* first = ReadModel_NewTexture(model(), "t", "a.png", nullptr, 0, 0.0f, 1, 0, 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first->ColorFilePathW), u"a.png");
  EXPECT_EQ(first->AlphaFilePathW, nullptr);
  EXPECT_EQ(first->FilterMode, 2);
  EXPECT_EQ(first->AddressModeU, 1);
  EXPECT_EQ(first->ScaleV, 1.0f);
  // Reuse: the same files give the same texture, its flags unchanged.
  EXPECT_EQ(ReadModel_NewTexture(model(), "t2", "a.png", nullptr, 0, 0.0f, 1, 1, 1, 0), first);
  EXPECT_EQ(first->Reverse, 0);
  // Another alpha file is another texture.
  ReadModelTexture* withAlpha = ReadModel_NewTexture(model(), "t3", "a.png", "b.png", 0, 0.0f, 1, 0, 0, 0);
  EXPECT_NE(withAlpha, first);
  // Without reuse a second texture is made.
  ReadModelTexture* second = ReadModel_NewTexture(model(), "t4", "a.png", nullptr, 0, 0.0f, 0, 1, 1, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Reverse, 1);
  EXPECT_EQ(second->Bmp32ZeroAlphaIsOpaque, 1);
  // Four calls succeeded so far but only three made a texture; the reusing call for "t2" added
  // none.
  EXPECT_EQ(model()->TextureCount, 3);

  // A file that exists only here under its bare name resolves to that name.
  ReadModelTexture* bare = ReadModel_NewTexture(model(), "t5", "elsewhere/dir/b.png", nullptr, 0, 0.0f, 0, 0, 0, 1);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(std::u16string(bare->ColorFilePathW), u"b.png");

  // A missing file: null when it must exist, else its relative path.
  EXPECT_EQ(ReadModel_NewTexture(model(), "t6", "missing/c.png", nullptr, 0, 0.0f, 0, 0, 0, 1), nullptr);
  ReadModelTexture* kept = ReadModel_NewTexture(model(), "t7", "missing/c.png", nullptr, 0, 0.0f, 0, 0, 0, 0);
  ASSERT_NE(kept, nullptr);
  // (the relative path comes back in the file layer's separator)
  EXPECT_EQ(std::u16string(kept->ColorFilePathW), u"missing\\c.png");
  EXPECT_STREQ(kept->ColorFilePath, "missing\\c.png");
}

// The bump flag is requested for every file and survives unless a pixel with unequal channels is
// found. An image that can't be decoded offers no such pixel, so it keeps the flag.
TEST_F(ReadModelTest, BumpFlagKeptForGreyImagesClearedByColour) {
  const char* convert = "/usr/bin/convert-im6.q16";
  // The images are made by an external tool at a fixed path; where it is absent the test is
  // reported as skipped, not failed.
  if (!std::filesystem::exists(convert)) GTEST_SKIP() << "ImageMagick missing";
  // The grey image is forced to 24-bit RGB, so it can be recognised as grey only by its pixel
  // values, not by its format.
  std::string grey = std::string(convert) + " -size 4x4 gradient:black-white -type TrueColor PNG24:grey.png";
  std::string mono = std::string(convert) + " -size 4x4 gradient:black-white -type Grayscale PNG8:mono.png";
  // Only the pixel at (3,2) is coloured, the twelfth of sixteen in row order. A check that looked
  // at just the first pixels would miss it.
  std::string colour = std::string(convert) +
                       " -size 4x4 xc:gray50 -fill 'rgb(128,100,128)' -draw 'point 3,2' PNG24:colour.png";
  ASSERT_EQ(std::system(grey.c_str()), 0);
  ASSERT_EQ(std::system(mono.c_str()), 0);
  ASSERT_EQ(std::system(colour.c_str()), 0);
  struct Case {
    const char* file;
    int expected;
  } cases[] = {{"grey.png", 1}, {"mono.png", 1}, {"colour.png", 0}, {"unreadable.png", 1}};
  WriteFile("unreadable.png", "not an image");
  for (const Case& c : cases) {
    ReadModelTexture* texture = ReadModel_NewTexture(model(), c.file, c.file, nullptr, 1, 0.5f, 0, 0, 0, 0);
    ASSERT_NE(texture, nullptr) << c.file;
    EXPECT_EQ(texture->BumpMap, c.expected) << c.file;
    // The pixel length is stored even for colour.png, where the flag itself is cleared.
    EXPECT_EQ(texture->BumpNextPixelLength, 0.5f);
  }
}

TEST_F(ReadModelTest, FaceBufferGrowsKeepingFaces) {
  ReadModelMesh* mesh = ReadModel_NewMesh(model(), nullptr);
  ASSERT_EQ(ReadModel_PrepareMeshFaces(model(), mesh, 2, 3), 0);
  for (int f = 0; f < 2; ++f) {
    mesh->Faces[f].CornerCount = 3;
    mesh->Faces[f].MaterialIndex = f + 5;
    mesh->Faces[f].Normal = Vector3F{1.0f * f, 2, 3};
    for (int c = 0; c < 3; ++c) {
      mesh->Faces[f].PositionIndices[c] = 10 * f + c;
      // Set 7 is the last of the eight UV sets, so a copy that stops short while the buffer grows
      // is noticed here.
      mesh->Faces[f].UVIndices[7][c] = 100 * f + c;
    }
  }
  ReadModelFace* before = mesh->Faces;
  // Same or smaller numbers keep everything.
  EXPECT_EQ(ReadModel_PrepareMeshFaces(model(), mesh, 1, 3), 0);
  // An unchanged pointer shows that nothing was reallocated, and the count stays at 2 although
  // only one face was asked for: this call grows the buffer but doesn't shrink it.
  EXPECT_EQ(mesh->Faces, before);
  EXPECT_EQ(mesh->FaceCount, 2u);
  // More faces and corners: the old faces are carried over.
  ASSERT_EQ(ReadModel_PrepareMeshFaces(model(), mesh, 5, 6), 0);
  EXPECT_EQ(mesh->FaceCount, 5u);
  EXPECT_EQ(mesh->MaxFaceCorners, 6u);
  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(mesh->Faces[f].CornerCount, 3u);
    EXPECT_EQ(mesh->Faces[f].MaterialIndex, f + 5);
    EXPECT_EQ(mesh->Faces[f].Normal.x, 1.0f * f);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(mesh->Faces[f].PositionIndices[c], 10 * f + c);
      EXPECT_EQ(mesh->Faces[f].UVIndices[7][c], 100 * f + c);
    }
  }
  // Every face's arrays are its own: writing the last corner of the last
  // array of one face leaves the next face alone.
  mesh->Faces[3].UVIndices[7][5] = 77;
  // The test never wrote to face 4, so the zero also shows that faces added by growing start out
  // cleared.
  EXPECT_EQ(mesh->Faces[4].PositionIndices[0], 0);
}

TEST_F(ReadModelTest, SizedFaceBuffersHoldEachFacesOwnCorners) {
  // A 200-sided cap among triangles: the storage is that of the corners, not
  // of 200 corners in every face.
  std::vector<uint32_t> counts(300, 3);
  // The large face is followed by an empty one and then a quad, so an offset worked out from the
  // wrong face's count would make neighbouring arrays overlap.
  counts[7] = 200;
  counts[8] = 0;
  counts[9] = 4;
  // The sum is 297 * 3 + 200 + 0 + 4 = 1095 corners. With eleven 4-byte arrays that is 48,180
  // bytes of indices, against 2,640,000 if each of the 300 faces had room for 200.
  uint64_t corners = 0;
  for (uint32_t n : counts) corners += n;
  ReadModelMesh* mesh = ReadModel_NewMesh(model(), nullptr);
  // Taken after the mesh itself is made, so the difference covers the face storage alone.
  const int64_t before = GetLiveBlockBytes();
  ASSERT_EQ(ReadModel_PrepareMeshFacesSized(model(), mesh, 300, counts.data()), 0);
  const int64_t bytes = GetLiveBlockBytes() - before;
  EXPECT_LE(bytes, static_cast<int64_t>(300 * sizeof(ReadModelFace) + corners * 11 * sizeof(int32_t) + 256));
  EXPECT_EQ(mesh->FaceCount, 300u);
  EXPECT_EQ(mesh->MaxFaceCorners, 200u);
  // Every entry of every array is a place of its own: all the values written
  // read back.
  auto value = [](uint32_t f, int array, uint32_t c) { return static_cast<int32_t>((f * 11 + array) * 1000 + c); };
  // Lists a face's eleven index arrays in a fixed order: positions, normals, colours, then the
  // eight UV sets. The place in this list is the array number that goes into value(), so writing
  // and reading must both use it.
  auto arrays = [](ReadModelFace& face) {
    std::vector<int32_t*> a = {face.PositionIndices, face.NormalIndices, face.ColorIndices};
    for (int set = 0; set < 8; ++set) a.push_back(face.UVIndices[set]);
    return a;
  };
  // All faces are written before any is read back, since an overlap shows only once a later write
  // has landed on an earlier face. The values are unique because corners stay below 1000 and
  // arrays below 11: face 7, array 3, corner 199 gives (77 + 3) * 1000 + 199 = 80199.
  for (uint32_t f = 0; f < 300; ++f) {
    ReadModelFace& face = mesh->Faces[f];
    // CornerCapacity is set by the prepare call and is the room in each array; CornerCount is
    // filled in by the caller.
    ASSERT_EQ(face.CornerCapacity, counts[f]);
    face.CornerCount = counts[f];
    std::vector<int32_t*> a = arrays(face);
    for (int array = 0; array < 11; ++array)
      for (uint32_t c = 0; c < counts[f]; ++c) a[array][c] = value(f, array, c);
  }
  for (uint32_t f = 0; f < 300; ++f) {
    std::vector<int32_t*> a = arrays(mesh->Faces[f]);
    for (int array = 0; array < 11; ++array)
      for (uint32_t c = 0; c < counts[f]; ++c) ASSERT_EQ(a[array][c], value(f, array, c)) << f << " " << array;
  }
  // A uniform buffer asked for afterwards gives the smaller faces their room
  // too (the largest face alone having it is not enough) and keeps what the
  // faces held.
  counts[7] = 5;
  // Unlike the uniform call, the sized one can lower the maximum: with face 7 down to 5 corners,
  // MaxFaceCorners drops from 200 to 5.
  ASSERT_EQ(ReadModel_PrepareMeshFacesSized(model(), mesh, 10, counts.data()), 0);
  EXPECT_EQ(mesh->MaxFaceCorners, 5u);
  ASSERT_EQ(ReadModel_PrepareMeshFaces(model(), mesh, 10, 5), 0);
  for (uint32_t f = 0; f < 10; ++f) {
    ASSERT_EQ(mesh->Faces[f].CornerCapacity, 5u);
    // Neither prepare call changes CornerCount, so face 7 still reports the 200 written earlier
    // while its arrays have five entries. The loop below is bounded by counts[f] for that reason.
    EXPECT_EQ(mesh->Faces[f].CornerCount, f == 7 ? 200u : counts[f]);
    std::vector<int32_t*> a = arrays(mesh->Faces[f]);
    for (int array = 0; array < 11; ++array)
      for (uint32_t c = 0; c < counts[f]; ++c) EXPECT_EQ(a[array][c], value(f, array, c)) << f << " " << array;
  }
}

TEST_F(ReadModelTest, WholeFileReading) {
  WriteFile("empty.bin", "");
  // The explicit length is needed: without it the string would end at the embedded zero and hold
  // three bytes instead of seven.
  WriteFile("data.bin", std::string("abc\0def", 7));
  void* buffer = nullptr;
  // Starts at a nonzero value so that the 0 expected for the empty file proves the loader wrote
  // it.
  uint64_t size = 99;
  ASSERT_EQ(ReadModel_LoadWholeFileW(u"empty.bin", &buffer, &size), 0);
  EXPECT_EQ(size, 0u);
  // The caller owns the returned buffer and hands it to TrackedFree, for an empty file as well.
  TrackedFree(buffer);
  ASSERT_EQ(ReadModel_LoadWholeFileW(u"no/such/dir/data.bin", &buffer, &size), 0);  // bare name
  ASSERT_EQ(size, 7u);
  EXPECT_EQ(std::memcmp(buffer, "abc\0def", 7), 0);
  TrackedFree(buffer);
  EXPECT_EQ(ReadModel_LoadWholeFileW(u"missing.bin", &buffer, &size), -1);
  // The narrow form takes a Shift-JIS path.
  WriteFile("\xe3\x83\x86.bin", "z");  // テ.bin in UTF-8 on disk
  // The same character takes two bytes here and three in the name on disk, so the file is found
  // only if the path is converted.
  ASSERT_EQ(ReadModel_LoadWholeFile("\x83\x65.bin", &buffer, &size), 0);
  EXPECT_EQ(size, 1u);
  TrackedFree(buffer);
}

// Multiplies from left to right, starting with the identity. Translation sits in row 3, so vectors
// are rows and the leftmost factor is applied first. Each step goes into a separate matrix, so
// result isn't overwritten while it is still being read.
Matrix4F Product(std::initializer_list<Matrix4F> factors) {
  Matrix4F result;
  Mat_MakeIdentity(&result);
  for (const Matrix4F& m : factors) {
    Matrix4F next;
    Mat_MakeProduct(&next, &result, &m);
    result = next;
  }
  return result;
}

// The tolerance allows for rounding, since the same factors may be multiplied in another grouping.
// The message names the row and column that differ.
void ExpectNear(const Matrix4F& a, const Matrix4F& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5) << r << "," << c;
}

TEST_F(ReadModelTest, FrameMatrixComposition) {
  // The angles and scales all differ from axis to axis, so swapped axes or factors give a visibly
  // different matrix.
  Vector3F rotate{0.3f, -0.7f, 1.1f}, scale{2, 3, 4}, translate{5, 6, 7}, pre{0.2f, 0.1f, -0.4f},
      post{-0.5f, 0.25f, 0.6f};
  Matrix4F s, t, rx, ry, rz;
  Mat_MakeScaling(&s, 2, 3, 4);
  Mat_MakeTranslation(&t, 5, 6, 7);
  Mat_MakeRotationX(&rx, rotate.x);
  Mat_MakeRotationY(&ry, rotate.y);
  Mat_MakeRotationZ(&rz, rotate.z);
  Matrix4F out;
  // Null for the pre-rotation, post-rotation or extra rotation leaves that factor out. The last
  // argument picks the axis order, and 0 is X-Y-Z.
  ReadModel_BuildFrameMatrix(nullptr, &rotate, nullptr, &scale, &translate, nullptr, &out, 0);
  ExpectNear(out, Product({s, rx, ry, rz, t}));
  ReadModel_BuildFrameMatrix(nullptr, &rotate, nullptr, &scale, &translate, nullptr, &out, 6);
  // Order 6 leaves the rotation out altogether, even though a rotation vector is passed.
  ExpectNear(out, Product({s, t}));
  // Order 3 (Y-X-Z) with pre- and post-rotation: the post-rotation's inverse
  // is its negated angles in reverse order.
  Matrix4F px, py, pz, qx, qy, qz;
  Mat_MakeRotationX(&px, pre.x);
  Mat_MakeRotationY(&py, pre.y);
  Mat_MakeRotationZ(&pz, pre.z);
  Mat_MakeRotationX(&qx, -post.x);
  Mat_MakeRotationY(&qy, -post.y);
  Mat_MakeRotationZ(&qz, -post.z);
  // The pre-rotation follows the same Y-X-Z order as the main one. Inverting the post-rotation's
  // Y-X-Z gives Z-X-Y with negated angles, which is why qz comes first in the expected product.
  ReadModel_BuildFrameMatrix(&pre, &rotate, &post, &scale, &translate, nullptr, &out, 3);
  ExpectNear(out, Product({s, py, px, pz, ry, rx, rz, qz, qx, qy, t}));
  // The extra rotation goes x, y, z after everything but the translation.
  Vector3F extra{0.1f, 0.2f, 0.3f};
  Matrix4F ex, ey, ez;
  Mat_MakeRotationX(&ex, 0.1f);
  Mat_MakeRotationY(&ey, 0.2f);
  Mat_MakeRotationZ(&ez, 0.3f);
  ReadModel_BuildFrameMatrix(nullptr, &rotate, nullptr, &scale, &translate, &extra, &out, 5);
  // Order 5 turns the main rotation into Z-Y-X, while the extra rotation keeps its x, y, z order
  // whatever order is chosen.
  ExpectNear(out, Product({s, rz, ry, rx, ex, ey, ez, t}));
}

TEST_F(ReadModelTest, RotationNearlyEqual) {
  Matrix4F a, b;
  Mat_MakeRotationZ(&a, 0.5f);
  b = a;
  EXPECT_TRUE(Matrix_RotationNearlyEqual(&a, &b, 1e-6f));
  // The 0.001 change lies between the two tolerances that follow, so the first comparison must
  // fail and the second pass.
  b.m[2][1] += 1e-3f;
  EXPECT_FALSE(Matrix_RotationNearlyEqual(&a, &b, 1e-4f));
  EXPECT_TRUE(Matrix_RotationNearlyEqual(&a, &b, 1e-2f));
  b = a;
  b.m[3][0] = 100.0f;  // the translation row is not compared
  EXPECT_TRUE(Matrix_RotationNearlyEqual(&a, &b, 1e-6f));
  // Comparisons with NaN are false, so a test of the form "difference > tolerance" would let it
  // through. NaN has to count as unequal even at a tolerance as wide as 1.
  b.m[0][0] = NAN;
  EXPECT_FALSE(Matrix_RotationNearlyEqual(&a, &b, 1.0f));
}

// A mesh is linked into two lists, the model's through Next and Prev and its frame's through
// NextInFrame and PrevInFrame. Removing the middle one must close the gap in both and lower both
// counts.
TEST_F(ReadModelTest, RemoveMeshUnlinksIt) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* a = ReadModel_NewMesh(model(), frame);
  ReadModelMesh* b = ReadModel_NewMesh(model(), frame);
  ReadModelMesh* c = ReadModel_NewMesh(model(), frame);
  ReadModel_RemoveMesh(model(), frame, b);
  EXPECT_EQ(model()->MeshCount, 2);
  EXPECT_EQ(frame->MeshCount, 2);
  EXPECT_EQ(a->Next, c);
  EXPECT_EQ(c->Prev, a);
  EXPECT_EQ(a->NextInFrame, c);
  EXPECT_EQ(c->PrevInFrame, a);
  // Removal doesn't renumber: C keeps Index 2 in a model that now holds two meshes, so Index can't
  // be taken as a list position afterwards.
  EXPECT_EQ(c->Index, 2);
}

TEST_F(ReadModelTest, ReleaseAfterAFailedConversionFreesEverythingOnce) {
  ReadModelFrame* frame = ReadModel_NewFrame(model(), "F", nullptr);
  ReadModelMesh* mesh = Mesh(frame, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  Weight(mesh, -1, {0, 1, 2});
  // The release frees both strings, so they must come from the tracked allocator; a literal would
  // not do.
  model()->FilePath = static_cast<WCHAR*>(TrackedAlloc(16, "test", 1));
  model()->FileName = static_cast<WCHAR*>(TrackedAlloc(16, "test", 1));
  ModelLoadSettings settings = Settings();
  // A failed conversion leaves the model with the caller, who still has to release it.
  EXPECT_EQ(ReadModel_ConvertToModelBase(&settings, model(), nullptr, nullptr, 0), -1);
  ReadModel_Release(model());
  // The freed pointers are reset to null, which is what lets the second release below run without
  // freeing anything twice.
  EXPECT_EQ(model()->FilePath, nullptr);
  EXPECT_EQ(model()->AllocChain, nullptr);
  ReadModel_Release(model());  // a second release finds nothing to free
}

}  // namespace
