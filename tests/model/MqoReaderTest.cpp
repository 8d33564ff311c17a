// The Metasequoia reader on files written by the tests' own writer:
// recognition and the zip entry, the tokenizer, materials, objects with depth,
// placement, colours and mirroring, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <cstring>
#include <string>
#include <vector>

#include "KvModelLoader2.h"
#include "KvModelTestHooks.h"
#include "MqoTestWriter.h"
#include "ReadModelTestSupport.h"

namespace {

using mqotest::Material;
using mqotest::Object;

class MqoReader : public readmodeltest::ReadModelTest {
 protected:
  // 0, -1 or -2 as the reader says; the model holds what was read.
  int Read(const std::string& bytes) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    image_ = bytes;
    ModelLoadSource source{};
    source.FileImage = image_.data();
    source.FileSize = static_cast<int32_t>(image_.size());
    source.FilePath = u"/models/test.mqo";
    source.ModelName = u"test";
    return ModelLoader_ReadMqoModel(&source, model());
  }
  ReadModelMaterial* MaterialNamed(const char* name) {
    for (ReadModelMaterial* m = model()->FirstMaterial; m != nullptr; m = m->Next)
      if (std::string(m->Name) == name) return m;
    return nullptr;
  }
  static Object Triangle(const std::string& face = "3 V(0 1 2)") {
    Object o;
    o.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    o.faces = {face};
    return o;
  }
  std::string image_;
};

TEST_F(MqoReader, Recognition) {
  std::string crlf = mqotest::Text({}, {Triangle()}, "\r\n", "1.0");
  std::string lf = mqotest::Text({}, {Triangle()}, "\n", "1.1");
  std::string otherVersion = mqotest::Text({}, {Triangle()}, "\r\n", "9.9");
  EXPECT_EQ(Read(crlf), 0);
  EXPECT_EQ(model()->FrameCount, 1);
  EXPECT_EQ(Read(lf), 0);
  EXPECT_EQ(model()->FrameCount, 1);
  EXPECT_EQ(Read(otherVersion), 0);
  std::string doubleCr = "Metasequoia Document\r\r\nFormat Text Ver 1.0\r\n";
  EXPECT_EQ(Read(doubleCr), -2);
  EXPECT_EQ(Read("xof 0303txt 0032"), -2);
  EXPECT_FALSE(Logged("MQO Load Error"));
}

TEST_F(MqoReader, ZipEntries) {
  std::string text = mqotest::Text({}, {Triangle()}, "\r\n");
  std::string other = mqotest::Text({}, {}, "\r\n");
  // An upper-case .MQO entry is skipped; the first .mqo entry is read.
  EXPECT_EQ(Read(mqotest::Zip({{"a.MQO", other}, {"b.txt", "x"}, {"c.mqo", text}, {"d.mqo", other}})), 0);
  EXPECT_EQ(model()->FrameCount, 1);
  EXPECT_EQ(model()->NarrowEncoding, KV_ENCODING_UTF8);
  mqotest::ZipEntry stored{"s.mqo", text, true};
  EXPECT_EQ(Read(mqotest::Zip({stored})), 0);
  EXPECT_EQ(model()->FrameCount, 1);
  EXPECT_EQ(Read(mqotest::Zip({{"a.txt", "x"}})), -2);
  EXPECT_FALSE(Logged("MQO Load Error"));

  // Lying sizes and a damaged stream are refused with a message.
  std::string zip = mqotest::Zip({{"c.mqo", text}});
  std::string lying = zip;
  lying[18] = static_cast<char>(0xFF), lying[19] = static_cast<char>(0xFF);  // compressed size past the image
  EXPECT_EQ(Read(lying), -1);
  std::string bigger = zip;
  bigger[22] = static_cast<char>(bigger[22] + 1);  // one byte more than the stream gives
  EXPECT_EQ(Read(bigger), -1);
  std::string damaged = zip;
  damaged[30 + 5 + 2] ^= 0x55;
  damaged[30 + 5 + 3] ^= 0x55;
  EXPECT_EQ(Read(damaged), -1);
  std::string method = zip;
  method[8] = 12;
  EXPECT_EQ(Read(method), -1);
  EXPECT_TRUE(Logged("MQO Load Error : "));
}

TEST_F(MqoReader, Tokens) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"abc0 def8 ghi9 x_y:z", {"abc", "0", "def", "8", "ghi9", "x_y:z"}},
      {"  -1.5e3)( {}", {"-1.5e3", ")", "(", "{", "}"}},
      {"\"a b\\\" c\" 7", {"\"a b\\\"", "c"}},  // the last quote is never closed
  };
  for (const Case& c : cases) {
    MqoText text{0, KV_ENCODING_SHIFTJIS, c.text, static_cast<int64_t>(std::strlen(c.text)), c.text};
    std::vector<std::string> tokens;
    char buffer[1024];
    int result;
    while ((result = MqoText_ReadToken(&text, buffer, sizeof(buffer))) == 0) tokens.push_back(buffer);
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
  // A byte no token starts: -1, the cursor stays.
  const char* hash = "# x";
  MqoText text{0, KV_ENCODING_SHIFTJIS, hash, 3, hash};
  char buffer[1024];
  EXPECT_EQ(MqoText_ReadToken(&text, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(text.Position, hash);
  EXPECT_EQ(MqoText_SkipChunk(&text), -1);
  // A long word keeps its first 1023 bytes and its terminator.
  std::string longWord(3000, 'a');
  MqoText word{0, KV_ENCODING_SHIFTJIS, longWord.c_str(), 3000, longWord.c_str()};
  EXPECT_EQ(MqoText_ReadToken(&word, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(std::strlen(buffer), 1023u);
}

TEST_F(MqoReader, MaterialTable) {
  std::vector<Material> materials = {
      {"col(0.5 0.5 0.5 0.25) dif(0.8)", "a"},
      {"dif(0.8)", "b"},
      {"power(5) col(0.5 0.25 1 1) emi(0.5) amb(0.5) spc(0.25)", "c"},
      {"dbls(1) aplane(\"al.png\") tex(\"co.png\")", "d"},
  };
  ASSERT_EQ(Read(mqotest::Text(materials, {Triangle("3 V(0 1 2) M(3)")})), 0);
  ReadModelMaterial* a = MaterialNamed("a");
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->Diffuse.r, 0.4f);
  EXPECT_FLOAT_EQ(a->Diffuse.b, 0.4f);
  EXPECT_FLOAT_EQ(a->Diffuse.a, 0.25f);
  ReadModelMaterial* b = MaterialNamed("b");
  EXPECT_FLOAT_EQ(b->Diffuse.g, 0.8f);
  EXPECT_FLOAT_EQ(b->Diffuse.a, 1.0f);
  ReadModelMaterial* c = MaterialNamed("c");
  EXPECT_FLOAT_EQ(c->Power, 20.0f);
  EXPECT_FLOAT_EQ(c->Emissive.g, 0.125f);
  EXPECT_FLOAT_EQ(c->Emissive.b, 0.5f);
  EXPECT_FLOAT_EQ(c->Ambient.g, 0.5f);
  EXPECT_FLOAT_EQ(c->Specular.b, 0.25f);
  // aplane first: a texture without a colour file carrying the alpha file;
  // the later tex replaces the layer with a texture of its own.
  ReadModelMaterial* d = MaterialNamed("d");
  EXPECT_EQ(d->DoubleSided, 1);
  ASSERT_EQ(d->DiffuseTextureCount, 1);
  EXPECT_STREQ(d->DiffuseTextures[0]->Name, "co.png");
  ASSERT_EQ(model()->TextureCount, 2);
  EXPECT_EQ(model()->FirstTexture->ColorFilePathW, nullptr);
  EXPECT_STREQ(model()->FirstTexture->AlphaFilePath, "al.png");
  EXPECT_STREQ(model()->LastMaterial->Name, "NoMaterial");
}

TEST_F(MqoReader, UnusedMaterialsLoseTheirTextures) {
  std::vector<Material> materials = {{"tex(\"a.png\")", "used"}, {"tex(\"b.png\")", "unused"}};
  ASSERT_EQ(Read(mqotest::Text(materials, {Triangle("3 V(0 1 2) M(0)")})), 0);
  EXPECT_EQ(MaterialNamed("used")->DiffuseTextureCount, 1);
  EXPECT_EQ(MaterialNamed("unused")->DiffuseTextureCount, 0);
}

TEST_F(MqoReader, MaterialErrors) {
  EXPECT_EQ(Read(mqotest::Text({{"dif 0.8"}}, {Triangle()})), -1);
  EXPECT_TRUE(Logged("MQO Load Error : No.0 の Material の dif の後に ( がありませんでした"));
  EXPECT_EQ(Read(mqotest::Text({{"dif(0.8"}}, {Triangle()})), -1);
  EXPECT_TRUE(Logged("の数値の後に ) がありませんでした"));
}

TEST_F(MqoReader, NoMaterialChunkAndLfHeaders) {
  ASSERT_EQ(Read(mqotest::Text({}, {Triangle()}, "\n", "1.1", false)), 0);
  ASSERT_EQ(model()->MaterialCount, 1);
  EXPECT_EQ(model()->FirstMesh->Materials[0], model()->FirstMaterial);
  // An LF file whose material chunk follows the header lines at once.
  ASSERT_EQ(Read(mqotest::Text({{"dif(0.5)", "first"}}, {Triangle("3 V(0 1 2) M(0)")}, "\n", "1.1", false)), 0);
  ASSERT_EQ(model()->MaterialCount, 2);
  EXPECT_STREQ(model()->FirstMaterial->Name, "first");
  // A CodePage line naming UTF-8.
  std::string utf8 = "Metasequoia Document\nFormat Text Ver 1.1\nCodePage utf8\n\nMaterial 1 {\n\t\"\xe6\x9d\x90\" dif(1)\n}\nEof\n";
  ASSERT_EQ(Read(utf8), 0);
  EXPECT_EQ(std::u16string(model()->FirstMaterial->NameW), u"材");
}

TEST_F(MqoReader, ObjectsTable) {
  Object a = Triangle(), b = Triangle(), c = Triangle(), d = Triangle();
  a.name = "a";
  b.name = "b", b.depth = 1;
  c.name = "c", c.depth = 2;
  d.name = "d", d.depth = 1;
  a.attributes = "\tvisible 15\n\tshading 0\n\tfacet 59.5\n";
  b.attributes = "\tvisible 0\n\tshading 1\n\tfacet 59.5\n";
  c.attributes = "\tfacet 30\n\trotation 90 0 0\n";
  ASSERT_EQ(Read(mqotest::Text({}, {a, b, c, d})), 0);
  ReadModelFrame* f = model()->FirstFrame;  // a, b, c, d in depth-first order
  ASSERT_EQ(model()->FrameCount, 4);
  ReadModelFrame *fa = f, *fb = f->Next, *fc = fb->Next, *fd = fc->Next;
  EXPECT_EQ(fb->Parent, fa);
  EXPECT_EQ(fc->Parent, fb);
  EXPECT_EQ(fd->Parent, fa);
  EXPECT_EQ(fa->Visible, 1);
  EXPECT_EQ(fb->Visible, 0);
  EXPECT_EQ(fa->SmoothingAngle, 0.0f);
  EXPECT_FLOAT_EQ(fb->SmoothingAngle, 59.5f * 3.1415927f / 180);
  EXPECT_FLOAT_EQ(fc->SmoothingAngle, 30 * 3.1415927f / 180);
  // Rotation 90, 0, 0: -pi/2 about y in the frame's local matrix.
  Matrix4F expected = Mat_RotY(-3.1415927f / 2);
  EXPECT_TRUE(Matrix_RotationNearlyEqual(&fc->LocalMatrix, &expected, 1e-6f));
  EXPECT_EQ(fc->Rotate.y, 0.0f);
}

TEST_F(MqoReader, VerticesFacesMaterialsAndColours) {
  Object o;
  o.vertices = {1, 2, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  o.faces = {"3 V(0 1 2) M(5) COL(4294967295 4294967295 4294967295)", "2 V(1 2)", "3 V(1 2 3) M(2)",
             "3 V(1 2 3) COL(4294967295 255 65280)", "3 V(1 3 2) M(5) UV(0.5 0.25 1 1 0 0)"};
  std::vector<Material> materials(6);
  for (int i = 0; i < 6; ++i) materials[i].name = "m" + std::to_string(i);
  materials[5].line = "col(0.5 0.5 0.5 1) dif(1)";
  ASSERT_EQ(Read(mqotest::Text(materials, {o})), 0);
  ReadModelMesh* mesh = model()->FirstMesh;
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->Positions[0].z, -3.0f);
  EXPECT_EQ(mesh->Positions[0].y, 2.0f);
  ASSERT_EQ(mesh->FaceCount, 4u);  // the line is dropped
  ASSERT_EQ(mesh->MaterialCount, 3u);
  EXPECT_STREQ(mesh->Materials[0]->Name, "m5");
  // The dropped line took "NoMaterial" before it was dropped.
  EXPECT_STREQ(mesh->Materials[1]->Name, "NoMaterial");
  EXPECT_STREQ(mesh->Materials[2]->Name, "m2");
  EXPECT_EQ(mesh->Faces[0].MaterialIndex, 0);
  EXPECT_EQ(mesh->Faces[1].MaterialIndex, 2);
  EXPECT_EQ(mesh->Faces[2].MaterialIndex, 1);
  const ColorF& withM = mesh->Colors[mesh->Faces[0].ColorIndices[0]];
  EXPECT_FLOAT_EQ(withM.r, 0.5f);
  EXPECT_FLOAT_EQ(withM.a, 1.0f);
  const ColorF& white = mesh->Colors[mesh->Faces[2].ColorIndices[0]];
  EXPECT_FLOAT_EQ(white.r, 1.0f);
  EXPECT_FLOAT_EQ(white.a, 1.0f);
  const ColorF& red = mesh->Colors[mesh->Faces[2].ColorIndices[1]];
  EXPECT_FLOAT_EQ(red.r, 1.0f);
  EXPECT_FLOAT_EQ(red.g, 0.0f);
  EXPECT_FLOAT_EQ(red.a, 0.0f);
  const float* uv = mesh->UVs[0][mesh->Faces[3].UVIndices[0][1]];
  EXPECT_FLOAT_EQ(uv[0], 1.0f);
  EXPECT_FLOAT_EQ(mesh->UVs[0][mesh->Faces[3].UVIndices[0][0]][1], 0.25f);
}

TEST_F(MqoReader, TransparentSingleMaterialRemovesTheMesh) {
  ASSERT_EQ(Read(mqotest::Text({{"col(1 1 1 0) dif(1)"}}, {Triangle("3 V(0 1 2) M(0)")})), 0);
  EXPECT_EQ(model()->FrameCount, 1);
  EXPECT_EQ(model()->MeshCount, 0);
}

TEST_F(MqoReader, MirrorAcrossX) {
  Object o;
  o.attributes = "\tmirror 1\n\tmirror_axis 1\n";
  o.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 0};
  o.faces = {"3 V(0 1 2)", "4 V(0 1 2 3)", "5 V(0 1 4 2 3)"};
  ASSERT_EQ(Read(mqotest::Text({}, {o})), 0);
  ReadModelMesh* mesh = model()->FirstMesh;
  ASSERT_EQ(mesh->PositionCount, 10u);
  ASSERT_EQ(mesh->FaceCount, 6u);
  EXPECT_EQ(mesh->Positions[5 + 1].x, -1.0f);
  EXPECT_EQ(mesh->Positions[5 + 0].x, 0.0f);
  auto corners = [&](int f) {
    std::vector<int> out;
    for (uint32_t c = 0; c < mesh->Faces[f].CornerCount; ++c) out.push_back(mesh->Faces[f].PositionIndices[c]);
    return out;
  };
  // Vertices on x = 0 (0 and 3) are shared; the others move to the copy.
  EXPECT_EQ(corners(3), (std::vector<int>{0, 7, 6}));
  EXPECT_EQ(corners(4), (std::vector<int>{3, 7, 6, 0}));
  EXPECT_EQ(corners(5), (std::vector<int>{3, 7, 9, 6, 0}));  // reversed too: a mirror image
}

TEST_F(MqoReader, MirrorOnThreeAxesMakesEightBlocks) {
  Object o;
  o.attributes = "\tmirror 1\n\tmirror_axis 7\n";
  o.vertices = {1, 1, 1, 2, 1, 1, 1, 2, 1};
  o.faces = {"3 V(0 1 2)"};
  ASSERT_EQ(Read(mqotest::Text({}, {o})), 0);
  ReadModelMesh* mesh = model()->FirstMesh;
  ASSERT_EQ(mesh->PositionCount, 24u);
  ASSERT_EQ(mesh->FaceCount, 8u);
  // Block 3 is mirrored on x and y: the source order, both coordinates negated.
  EXPECT_EQ(mesh->Positions[9].x, -1.0f);
  EXPECT_EQ(mesh->Positions[9].y, -1.0f);
  EXPECT_EQ(mesh->Faces[3].PositionIndices[1], 10);
}

TEST_F(MqoReader, FaceStorageFollowsTheCornersTheFileHolds) {
  // 2,000 faces on a grid of 2,500 vertices, mirrored across x: triangles,
  // a line (dropped), and four faces of 1,200 corners. Room for 1,200
  // corners in every face would be over 200 MB. The model keeps per corner
  // eleven 4-byte indices, a texture coordinate and a colour (76 bytes, two
  // of them for the mirror) for the two bytes "0 " the file may spend on
  // it, and a face record per face: a few tens of times the file, not
  // thousands.
  const int kVertices = 2500, kFaces = 2000, kLarge = 1200;
  Object o;
  o.attributes = "\tmirror 1\n\tmirror_axis 1\n";
  for (int v = 0; v < kVertices; ++v) o.vertices.insert(o.vertices.end(), {v % 50 * 1.0f, v / 50 * 1.0f, 0});
  std::vector<std::vector<int>> corners;
  for (int f = 0; f < kFaces; ++f) {
    std::vector<int> face;
    if (f % 500 == 250) {
      for (int c = 0; c < kLarge; ++c) face.push_back((f + c) % kVertices);
    } else if (f == 100) {
      face = {1, 2};
    } else {
      face = {f % kVertices, (f + 1) % kVertices, (f + 50) % kVertices};
    }
    std::string line = std::to_string(face.size()) + " V(";
    for (size_t c = 0; c < face.size(); ++c) line += (c > 0 ? " " : "") + std::to_string(face[c]);
    o.faces.push_back(line + ")");
    if (face.size() >= 3) corners.push_back(face);
  }
  const std::string file = mqotest::Text({}, {o});
  ReadModel_Release(model());
  ReadModel_Init(model());
  const int64_t before = GetLiveBlockBytes();
  ASSERT_EQ(Read(file), 0) << LogText();
  EXPECT_LE(GetLiveBlockBytes() - before, 32 * static_cast<int64_t>(file.size()) + (1 << 20));
  const ReadModelMesh* mesh = model()->FirstMesh;
  ASSERT_NE(mesh, nullptr);
  const uint32_t kept = static_cast<uint32_t>(corners.size());
  ASSERT_EQ(mesh->FaceCount, 2 * kept);
  for (uint32_t f : {0u, 99u, 100u, 249u, 250u, 1749u, kept - 1}) {
    const ReadModelFace& face = mesh->Faces[f];
    const ReadModelFace& copy = mesh->Faces[kept + f];
    const std::vector<int>& want = corners[f];
    const uint32_t n = static_cast<uint32_t>(want.size());
    ASSERT_EQ(face.CornerCount, n) << f;
    ASSERT_EQ(copy.CornerCount, n) << f;
    for (uint32_t c = 0; c < n; ++c) {
      ASSERT_EQ(face.PositionIndices[c], want[c]) << f << " " << c;
      // The copy runs the other way (a triangle keeps its first corner);
      // vertices on x = 0 are shared.
      const int from = want[n == 3 ? (c == 0 ? 0 : 3 - c) : n - 1 - c];
      ASSERT_EQ(copy.PositionIndices[c], from % 50 == 0 ? from : from + kVertices) << f << " " << c;
    }
  }
}

// A text cut inside a chunk or inside its two header lines is refused: it
// loaded as the objects before the cut (an empty model when the cut fell in
// the Scene chunk).
TEST_F(MqoReader, CutTextsAreRefused) {
  const std::string good = mqotest::Text({{"dif(1)"}}, {Triangle()});
  ASSERT_EQ(Read(good), 0) << LogText();
  const size_t scene = good.find("Scene {");
  ASSERT_NE(scene, std::string::npos);
  for (size_t cut : {size_t{30}, scene + 9}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Read(good.substr(0, cut)), -1);
    EXPECT_TRUE(Logged("MQO Load Error : 予期せぬ EOF です"));
  }
  // Cut between chunks, the text is whole as far as it goes.
  EXPECT_EQ(Read(good.substr(0, good.find("Object"))), 0) << LogText();
}

TEST_F(MqoReader, DamagedFiles) {
  Object o = Triangle("3 V(0 1 2) M(0) UV(0 0 1 0 0 1) COL(1 2 3)");
  std::string good = mqotest::Text({{"col(1 1 1 1) dif(1) tex(\"t.png\")"}}, {o});
  ASSERT_EQ(Read(good), 0);
  // Every cut of the file: a result, never a crash.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    int result = Read(good.substr(0, cut));
    ASSERT_TRUE(result == 0 || result == -1 || result == -2) << cut;
  }
  struct Case {
    const char* face;
    const char* message;
  } cases[] = {{"3 V(0 1 3)", "頂点インデックスが不正です"},
               {"3 V(0 1 2) M(2)", "マテリアル番号が不正です"},
               {"-3 V(0 1 2)", "頂点数が不正です"},
               {"3 V(0 1 2", "V の ) がありません"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Read(mqotest::Text({{"dif(1)"}}, {Triangle(c.face)})), -1) << c.face;
    EXPECT_TRUE(Logged(c.message)) << c.face;
  }
  // A vertex count the text cannot hold is refused before anything is allocated.
  Object huge = Triangle();
  huge.attributes = "\tvertex 100000000 {\n\t}\n";
  EXPECT_EQ(Read(mqotest::Text({}, {huge})), -1);
  EXPECT_TRUE(Logged("vertex の数の取得に失敗しました"));
  // A shorter vertex list after the faces, with mirroring: read without
  // touching memory outside the lists (the conversion refuses the numbers).
  Object late = Triangle();
  late.attributes = "\tmirror 1\n\tmirror_axis 1\n";
  std::string text = mqotest::Text({}, {late});
  size_t end = text.find("\t}\r\n}\r\n", text.find("face"));
  ASSERT_NE(end, std::string::npos);
  text.insert(end + 4, "\tvertex 1 {\r\n\t\t0 0 0\r\n\t}\r\n");
  EXPECT_EQ(Read(text), 0);
  EXPECT_EQ(model()->FirstMesh->PositionCount, 2u);
}

// Chunks the reader does not know are skipped as balanced blocks, whatever
// white space or nesting they hold, and the objects after them are read.
TEST_F(MqoReader, UnknownChunksAreSkippedWhole) {
  const char* chunks[] = {
      "TrialNoise {\r\n}\r\n",                   // empty, on two lines
      "TrialNoise {}\r\n",                       // empty, on one line
      "TrialNoise { }\r\n",                      // a space inside
      "Outer {\r\n\tInner {\r\n\t}\r\n}\r\n",    // an empty block inside
      "Text {\r\n\tname \"} {\"\r\n}\r\n",       // braces inside a string
      "BackImage {\r\n\tpers \"\" 0 0 1 1\r\n}\r\n",
  };
  for (const char* chunk : chunks) {
    SCOPED_TRACE(chunk);
    std::string text = mqotest::Text({{"dif(1)"}}, {Triangle("3 V(0 1 2) M(0)")});
    text.insert(text.find("Scene"), chunk);
    ASSERT_EQ(Read(text), 0) << LogText();
    ASSERT_EQ(model()->FrameCount, 1);
    ASSERT_NE(model()->FirstMesh, nullptr);
    EXPECT_EQ(model()->FirstMesh->FaceCount, 1u);
    EXPECT_STREQ(model()->FirstMesh->Materials[0]->Name, "mat");
  }
}

// An object as Metasequoia 4 writes it: a uid line, a vertexattr block with
// blocks inside it after the vertices, and faces that end with UID(n). Each
// object keeps its vertices and faces and the object after it is read too.
TEST_F(MqoReader, MetasequoiaFourObjectBlocks) {
  const std::string object4 =
      "Object \"first\" {\r\n\tuid 1\r\n\tdepth 0\r\n\tfolding 0\r\n\tscale 1 1 1\r\n\trotation 0 0 0\r\n"
      "\ttranslation 0 0 0\r\n\tvisible 15\r\n\tlocking 0\r\n\tshading 1\r\n\tfacet 59.5\r\n"
      "\tnormal_weight 1\r\n\tcolor 0.898 0.498 0.698\r\n\tcolor_type 0\r\n"
      "\tvertex 4 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t\t1 1 0\r\n\t}\r\n"
      "\tvertexattr {\r\n\t\tuid {\r\n\t\t\t1\r\n\t\t\t2\r\n\t\t\t3\r\n\t\t\t4\r\n\t\t}\r\n"
      "\t\tweit {\r\n\t\t\t1 0.5\r\n\t\t}\r\n\t\tcolor {\r\n\t\t\t0 4294967295\r\n\t\t}\r\n\t}\r\n"
      "\tface 2 {\r\n\t\t3 V(0 1 2) M(0) UV(0 0 1 0 0 1) UID(1)\r\n"
      "\t\t3 V(1 3 2) UID(2) M(0)\r\n\t}\r\n}\r\n";
  // The object after it is its child (uid ahead of depth 1).
  Object child = Triangle();
  child.name = "child";
  child.depth = 1;
  std::string text = mqotest::Text({{"dif(1)"}}, {child}, "\r\n", "1.1");
  text.insert(text.find("Object"), object4);
  const size_t childDepth = text.find("\tdepth 1");
  ASSERT_NE(childDepth, std::string::npos);
  text.insert(childDepth, "\tuid 2\r\n");
  ASSERT_EQ(Read(text), 0) << LogText();
  ASSERT_EQ(model()->FrameCount, 2);
  EXPECT_STREQ(model()->FirstFrame->Name, "first");
  EXPECT_EQ(model()->FirstFrame->Next->Parent, model()->FirstFrame);
  ReadModelMesh* first = model()->FirstMesh;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->PositionCount, 4u);
  ASSERT_EQ(first->FaceCount, 2u);
  EXPECT_EQ(first->Faces[1].PositionIndices[1], 3);
  // Both faces took material 0, the second after its UID group.
  ASSERT_EQ(first->MaterialCount, 1u);
  EXPECT_STREQ(first->Materials[0]->Name, "mat");
  EXPECT_FLOAT_EQ(first->UVs[0][first->Faces[0].UVIndices[0][1]][0], 1.0f);
  ASSERT_NE(first->Next, nullptr);
  EXPECT_EQ(first->Next->FaceCount, 1u);
  EXPECT_FALSE(Logged("MQO Load Error"));
}

}  // namespace

namespace {

// Half a box written as MQOZ with x mirroring becomes, through the reader and
// the conversion, the same triangles (corner positions in order, with their
// materials) as the whole box written as a plain MQO.
class MqoBox : public MqoReader {
 protected:
  void SetUp() override {
    ModelTest_StartWithoutDevice();
    MqoReader::SetUp();
  }
  using Triangle = std::vector<float>;  // nine coordinates, rotated to start at the smallest corner, then the material
  std::multiset<Triangle> Convert(const std::string& bytes) {
    EXPECT_EQ(Read(bytes), 0);
    ModelLoadSettings settings = Settings();
    WCHAR folder[3076 / 2];
    std::multiset<Triangle> out;
    if (ReadModel_PlanConversion(&settings, model(), nullptr, folder) != 0) return out;
    int handle = ReadModel_BuildModelBase(&settings, model(), nullptr, nullptr, 0);
    EXPECT_GE(handle, 0);
    if (handle < 0) return out;
    ModelBaseHandleData* base = MV1_LookupModelBase(handle);
    for (int m = 0; m < base->MeshCount; ++m) {
      const ModelBaseMesh& mesh = base->Meshes[m];
      const ModelBaseFrame& frame = *mesh.Container;
      for (int t = 0; t < mesh.FaceFill; ++t) {
        std::vector<std::array<float, 3>> corners;
        for (int c = 0; c < 3; ++c) {
          auto* v = reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh.Vertices) +
                                                                 static_cast<size_t>(mesh.Faces[t].VertexIndex[c]) * mesh.VertexStride);
          auto* p = reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame.Positions) +
                                                               static_cast<size_t>(v->PositionIndex) * frame.PositionStride);
          corners.push_back({p->Position.x, p->Position.y, p->Position.z});
        }
        std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
        Triangle key;
        for (auto& c : corners) key.insert(key.end(), c.begin(), c.end());
        key.push_back(static_cast<float>(mesh.Material - base->Materials));
        out.insert(key);
      }
    }
    MV1_DiscardModelBase(handle);
    return out;
  }
};

// Mirror 1 (halves apart) and 2 (halves joined, as Metasequoia writes a
// connected mirror) both give the mirrored half; 2 was read as no mirror.
TEST_F(MqoBox, MirroredHalfEqualsTheWholeBox) {
  for (const char* mode : {"1", "2"}) {
    SCOPED_TRACE(std::string("mirror ") + mode);
    // The right half: x from 0 to 1; quads counter-clockwise from outside.
    std::vector<float> half = {0, -1, -1, 1, -1, -1, 1, 1, -1, 0, 1, -1, 0, -1, 1, 1, -1, 1, 1, 1, 1, 0, 1, 1};
    std::vector<std::vector<int>> quads = {{1, 2, 6, 5}, {3, 7, 6, 2}, {0, 1, 5, 4}, {4, 5, 6, 7}, {0, 3, 2, 1}};
    std::vector<int> materials = {0, 1, 1, 0, 1};
    mqotest::Object right;
    right.name = "box";
    right.attributes = std::string("\tmirror ") + mode + "\n\tmirror_axis 1\n";
    right.vertices = half;
    mqotest::Object whole;
    whole.name = "box";
    whole.vertices = half;
    for (size_t i = 0; i < half.size(); i += 3)
      whole.vertices.insert(whole.vertices.end(), {-half[i], half[i + 1], half[i + 2]});
    auto face = [](const std::vector<int>& q, int material) {
      return "4 V(" + std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]) + " " +
             std::to_string(q[3]) + ") M(" + std::to_string(material) + ")";
    };
    for (size_t i = 0; i < quads.size(); ++i) {
      right.faces.push_back(face(quads[i], materials[i]));
      whole.faces.push_back(face(quads[i], materials[i]));
    }
    // The mirror image of every quad: corners reversed, x negated (copies 8 on).
    for (size_t i = 0; i < quads.size(); ++i) {
      std::vector<int> q;
      for (int k = 3; k >= 0; --k) q.push_back(half[3 * quads[i][k]] == 0 ? quads[i][k] : quads[i][k] + 8);
      whole.faces.push_back(face(q, materials[i]));
    }
    std::vector<Material> mats = {{"dif(0.8)", "red"}, {"dif(0.5)", "grey"}};
    std::multiset<Triangle> mirrored = Convert(mqotest::Zip({{"box.mqo", mqotest::Text(mats, {right})}}));
    std::multiset<Triangle> plain = Convert(mqotest::Text(mats, {whole}));
    EXPECT_EQ(mirrored.size(), 20u);
    EXPECT_EQ(mirrored, plain);
  }
}

}  // namespace
