// The DirectX .x reader on files written by the tests' own writer: the three
// forms of one content, the parse, the template values, the building of the
// ReadModel, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KvModelLoader0.h"
#include "ReadModelTestSupport.h"
#include "XTestWriter.h"

namespace {

using xtest::Key;
using xtest::Make;
using xtest::Obj;
using xtest::Ref;

// The tokens of a binary file with 32-bit floats, from its header on.
xtest::Tokens BinaryFile() {
  xtest::Tokens k;
  k.wide = false;
  // The header is 16 bytes long. Tests append tokens behind it, so it has to be in place before
  // the first token call.
  k.out = "xof 0303bin 0032";
  return k;
}

// Sixteen values row by row. In Translation the offset fills indices 12 to 14, the start of row 3,
// so Translation(1, 2, 3) is read back as m[3][0] to m[3][2].
std::vector<double> Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
std::vector<double> Translation(double x, double y, double z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// Two ways into the reader share this fixture. Read runs the whole model reader and leaves its
// result in model(); Parse stops at the flat object list in list_. Both drop their own earlier
// result first, so one test can go through many files, but pointers taken from the model or the
// list do not outlive the next call of the same kind.
class XReader : public readmodeltest::ReadModelTest {
 protected:
  void TearDown() override {
    // The object list belongs to this class and not to the base fixture, so it is released here,
    // before the base tears down. A test that never parsed releases an empty list.
    XFile_ReleaseObjects(&list_);
    readmodeltest::ReadModelTest::TearDown();
  }
  // The reader's result; the model holds what was built.
  int Read(const std::string& bytes) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    // The source below holds a bare pointer to the bytes, and many callers pass a temporary
    // string. The copy keeps the image alive in the fixture until the next Read or Parse.
    image_ = bytes;
    ModelLoadSource source{};
    source.FileImage = image_.c_str();
    // The size is passed explicitly because a binary image can hold zero bytes, where a C string
    // would end.
    source.FileSize = static_cast<int32_t>(image_.size());
    source.FilePath = u"/models/test.x";
    source.ModelName = u"test";
    return ModelLoader_ReadXModel(&source, model());
  }
  // The parse alone into the fixture's object list.
  int Parse(const std::string& bytes) {
    XFile_ReleaseObjects(&list_);
    image_ = bytes;
    // The root that the top-level objects of the file hang from. It is made before the parse and
    // so stands first in the list: Find(XFILE_KIND_FRAME, 0) is this root, the file's own frames
    // start at 1, and a frame count of 1 means the file gave none.
    XFile_NewObject(XFILE_KIND_FRAME, "XTopFrame", nullptr, &list_);
    return XFile_Parse(image_.c_str(), static_cast<int64_t>(image_.size()), &list_);
  }
  XFileObject* Find(int kind, int nth = 0) {
    for (XFileObject* o = list_.First; o != nullptr; o = o->Next)
      if (o->Kind == kind && nth-- == 0) return o;
    return nullptr;
  }
  int CountKind(int kind) {
    int n = 0;
    for (XFileObject* o = list_.First; o != nullptr; o = o->Next) n += o->Kind == kind;
    return n;
  }
  ReadModelFrame* FrameNamed(const std::string& name) {
    // Walks the model's flat frame list, so a frame is found at any depth. With equal names the
    // first one wins.
    for (ReadModelFrame* f = model()->FirstFrame; f != nullptr; f = f->Next)
      if (name == f->Name) return f;
    return nullptr;
  }
  // Every element of the model as text, numbers to five digits.
  std::string Dump() {
    // The text serves to compare models built from different forms of one content, so what is left
    // out here, such as the UV indices of the faces, is not compared by it.
    std::string out;
    char b[64];
    auto num = [&](double v) {
      // Five digits hide the rounding differences between text, 32-bit and 64-bit values.
      // Magnitudes below 1e-7 are printed as 0, which also keeps "-0" and "0" from differing.
      std::snprintf(b, sizeof(b), "%.5g ", std::fabs(v) < 1e-7 ? 0.0 : v);
      out += b;
    };
    ReadModel* m = model();
    for (ReadModelFrame* f = m->FirstFrame; f != nullptr; f = f->Next) {
      out += std::string("frame ") + f->Name + " parent " + (f->Parent ? f->Parent->Name : "-") + " ";
      for (auto& row : f->LocalMatrix.m)
        for (float v : row) num(v);
      out += "\n";
    }
    for (ReadModelMaterial* t = m->FirstMaterial; t != nullptr; t = t->Next) {
      out += std::string("material ") + t->Name + " ";
      for (ColorF c : {t->Ambient, t->Diffuse, t->Specular, t->Emissive}) num(c.r), num(c.g), num(c.b), num(c.a);
      num(t->Power), num(t->DrawBlendParam), num(t->DiffuseTextureCount);
      // The first texture is looked at only when the count says there is one.
      if (t->DiffuseTextureCount > 0) out += t->DiffuseTextures[0]->Name;
      out += "\n";
    }
    out += "textures " + std::to_string(m->TextureCount) + "\n";
    for (ReadModelMesh* mesh = m->FirstMesh; mesh != nullptr; mesh = mesh->Next) {
      out += std::string("mesh on ") + mesh->Frame->Name + " materials " + std::to_string(mesh->MaterialCount) + " ";
      for (uint32_t i = 0; i < mesh->MaterialCount; ++i) out += std::string(mesh->Materials[i]->Name) + " ";
      for (uint32_t i = 0; i < mesh->PositionCount; ++i) num(mesh->Positions[i].x), num(mesh->Positions[i].y), num(mesh->Positions[i].z);
      out += "| normals ";
      for (uint32_t i = 0; i < mesh->NormalCount; ++i) num(mesh->Normals[i].x), num(mesh->Normals[i].y), num(mesh->Normals[i].z);
      out += "| uv ";
      for (uint32_t i = 0; i < mesh->UVCount[0]; ++i) num(mesh->UVs[0][i][0]), num(mesh->UVs[0][i][1]);
      out += "| colours ";
      for (uint32_t i = 0; i < mesh->ColorCount; ++i) num(mesh->Colors[i].r), num(mesh->Colors[i].g), num(mesh->Colors[i].b), num(mesh->Colors[i].a);
      out += "| faces ";
      // One corner is written as position/normal/colour index after the face's material, so "m1:"
      // followed by "4/1/1" is a corner of material 1 at position 4 with normal 1 and colour 1.
      for (uint32_t f = 0; f < mesh->FaceCount; ++f) {
        const ReadModelFace& face = mesh->Faces[f];
        out += "m" + std::to_string(face.MaterialIndex) + ":";
        for (uint32_t c = 0; c < face.CornerCount; ++c)
          out += std::to_string(face.PositionIndices[c]) + "/" + std::to_string(face.NormalIndices[c]) + "/" +
                 std::to_string(face.ColorIndices[c]) + " ";
      }
      out += "| weights ";
      for (uint32_t w = 0; w < mesh->SkinWeightCount; ++w) {
        const ReadModelSkinWeight* s = mesh->SkinWeights[w];
        out += std::to_string(s->FrameIndex) + ":";
        for (int e = 0; e < s->Count; ++e) out += std::to_string(s->Entries[e].PositionIndex) + " ", num(s->Entries[e].Weight);
        for (auto& row : s->BindMatrix.m)
          for (float v : row) num(v);
      }
      out += "\n";
    }
    for (ReadModelAnimSet* set = m->FirstAnimSet; set != nullptr; set = set->Next) {
      out += std::string("set ") + set->Name + " ";
      num(set->TotalTime);
      for (ReadModelAnim* a = set->FirstAnim; a != nullptr; a = a->NextInSet) {
        out += "anim " + std::to_string(a->FrameIndex) + " ";
        num(a->MaxTime);
        for (ReadModelAnimKeySet* k = a->FirstKeySet; k != nullptr; k = k->NextInAnim) {
          out += "keys " + std::to_string(k->KeyType) + "/" + std::to_string(k->DataType) + " ";
          // Floats in one key: 4 for key type 0, 3 for type 1 and 12 for the matrix keys. Keys is
          // an untyped block, so a wrong number here would print shifted values or read past its
          // end.
          int floats = k->KeyType == 0 ? 4 : k->KeyType == 1 ? 3 : 12;
          for (int i = 0; i < k->KeyCount; ++i) {
            num(k->Times[i]);
            for (int v = 0; v < floats; ++v) num(static_cast<float*>(k->Keys)[i * floats + v]);
          }
        }
      }
      out += "\n";
    }
    return out;
  }

  // A content that uses every template the reader knows.
  static std::vector<Obj> Content() {
    Obj normals = Make("MeshNormals");
    // Two normals, (0, 0, 1) and (0, 1, 0). The index lists have 3 and 4 entries to match the
    // corner counts of the mesh's two faces below.
    normals.floats = {0, 0, 1, 0, 1, 0};
    normals.faces = {{0, 0, 0}, {1, 1, 1, 1}};
    Obj uv = Make("MeshTextureCoords");
    uv.floats = {0, 0, 1, 0, 1, 1, 0, 1, 0.5, 0.25};
    Obj materials = Make("MeshMaterialList", "", {xtest::Material("Red", 1, 0, 0, 1, "skin.png"), Ref("Green")});
    // The first number is the material count, the rest one material index per face: face 0 takes
    // "Red", defined inside the list, and face 1 takes "Green", which is reached by reference.
    materials.ints = {2, 0, 1};
    Obj colors = Make("MeshVertexColors");
    // Colours for vertices 1 and 4 of the five. Vertices 0, 2 and 3 get none, which makes the
    // reader add its white entry behind these two, at index 2.
    colors.colors = {{1, {0.5, 0.25, 0.125, 1}}, {4, {1, 0.5, 0, 0.75}}};
    Obj header = Make("XSkinMeshHeader");
    header.ints = {2, 4, 2};
    Obj weights = Make("SkinWeights");
    weights.str = "Arm";
    // Vertex indices, paired by position with the weights on the next line: vertex 2 has 1, vertex
    // 3 has 0.5 and vertex 4 has 0.25.
    weights.ints = {2, 3, 4};
    weights.weights = {1, 0.5, 0.25};
    weights.floats = Translation(0, -1, 0);
    // The copy keeps the bind matrix and replaces the bone name, the indices and the weights. It
    // comes after the Arm entry in the mesh, so it becomes SkinWeights[1].
    Obj rootWeights = weights;
    rootWeights.str = "Root";
    rootWeights.ints = {0, 1};
    rootWeights.weights = {1, 1};
    // Five positions, a triangle and a quad. The quad has a corner at vertex 4, so the second
    // vertex colour and the last weight are in use.
    Obj mesh = xtest::Mesh("Body", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 2, -0.5}, {{0, 1, 2}, {0, 2, 3, 4}},
                           {normals, uv, materials, colors, header, weights, rootWeights});
    Obj arm = Make("Frame", "Arm", {xtest::Matrix(Translation(0, 1, 0))});
    Obj root = Make("Frame", "Root", {xtest::Matrix(Translation(1, 2, 3)), arm, mesh});
    // The last keys lie at 30, 20, 40 and 10, in four different key sets. The set's total time
    // therefore has to be the largest of them, 40, and not that of the first or last key set.
    Obj anim = Make("Animation", "", {Ref("Arm"),
                                      xtest::AnimKey(0, {{0, {1, 0, 0, 0}}, {30, {0.5, 0.5, 0.5, 0.5}}}),
                                      xtest::AnimKey(1, {{0, {1, 1, 1}}, {20, {2, 2, 2}}}),
                                      xtest::AnimKey(2, {{0, {0, 1, 0}}, {40, {0, 3, 0}}}),
                                      xtest::AnimKey(4, {{10, Translation(5, 6, 7)}})});
    Obj set = Make("AnimationSet", "Walk", {anim});
    // "Green" stands after the mesh that refers to it, so the reference can be resolved only once
    // the later objects are known.
    return {root, xtest::Material("Green", 0, 1, 0, 0.5), set};
  }

  // Zeroed so that the first Parse, and TearDown in tests without one, release an empty list.
  XFileObjectList list_{};
  std::string image_;
};

// The text form sets the expected dump and both binary forms must reproduce it. Equal dumps alone
// would not show that the values are right, so the second half checks the last model built against
// the numbers in Content().
TEST_F(XReader, TextAndBothBinaryFormsBuildTheSameModel) {
  std::vector<Obj> content = Content();
  ASSERT_EQ(Read(xtest::Text(content)), 0) << LogText();
  std::string text = Dump();
  ASSERT_EQ(Read(xtest::Binary(content, false)), 0) << LogText();
  EXPECT_EQ(Dump(), text);
  ASSERT_EQ(Read(xtest::Binary(content, true)), 0) << LogText();
  EXPECT_EQ(Dump(), text);
  // What the content says, read back from the model.
  ReadModelFrame* root = FrameNamed("Root");
  ReadModelFrame* arm = FrameNamed("Arm");
  ReadModelFrame* body = FrameNamed("Body");
  // Stops the test before the lines below follow a null frame.
  ASSERT_TRUE(root && arm && body);
  EXPECT_EQ(arm->Parent, root);
  EXPECT_EQ(body->Parent, root);
  EXPECT_FLOAT_EQ(root->LocalMatrix.m[3][2], 3);
  ReadModelMesh* mesh = model()->FirstMesh;
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->Frame, body);
  EXPECT_EQ(mesh->FaceCount, 2u);
  EXPECT_EQ(mesh->Faces[1].CornerCount, 4u);
  EXPECT_EQ(mesh->Faces[1].MaterialIndex, 1);
  EXPECT_EQ(std::string(mesh->Materials[1]->Name), "Green");
  // File colour values, and the white entry for vertices without one.
  EXPECT_FLOAT_EQ(mesh->Colors[0].g, 0.25f);
  // Face 0 is vertices 0, 1, 2. Corner 1 is vertex 1, which has file entry 0; corner 0 is vertex 0
  // without a colour and gets the white entry 2. In face 1, corner 3 is vertex 4 with file entry
  // 1.
  EXPECT_EQ(mesh->Faces[0].ColorIndices[1], 0);
  EXPECT_EQ(mesh->Faces[0].ColorIndices[0], 2);
  EXPECT_EQ(mesh->Faces[1].ColorIndices[3], 1);
  EXPECT_EQ(mesh->SkinWeights[0]->FrameIndex, arm->Index);
  EXPECT_EQ(mesh->SkinWeights[1]->FrameIndex, root->Index);
  ReadModelAnimSet* set = model()->FirstAnimSet;
  ASSERT_NE(set, nullptr);
  EXPECT_FLOAT_EQ(set->TotalTime, 40);
  ASSERT_EQ(set->AnimCount, 1);
  EXPECT_EQ(set->FirstAnim->FrameIndex, arm->Index);
  // A key costs 4 bytes of time plus 4 per float: 20 for a rotation, 16 for a vector of three and
  // 52 for a matrix of twelve. The sum is 40 + 32 + 32 + 52 = 156.
  EXPECT_EQ(model()->AnimKeyDataSize, 2 * 20 + 2 * 16 + 2 * 16 + 52);
}

TEST_F(XReader, Header) {
  // The signature is compared with case, so "xoF" is not an .x file.
  EXPECT_EQ(Parse("xoF 0303txt 0032 Frame {}"), -1);
  EXPECT_EQ(Parse("xof"), -1);
  // These checks of an untouched log have to come before the cases below, which do write to it.
  EXPECT_EQ(LogText().find("XFile"), std::string::npos);
  EXPECT_FALSE(Logged("対応している"));
  for (const char* format : {"tzip", "bzip"}) {
    EXPECT_EQ(Parse(std::string("xof 0303") + format + "0032"), -1);
    EXPECT_TRUE(Logged("対応している xファイル形式はテキスト形式と非圧縮バイナリ形式のみです"));
  }
  // The signature and version are present but the data ends after 10 of the 16 header bytes, which
  // is reported, unlike a wrong signature.
  EXPECT_EQ(Parse("xof 0303tx"), -1);
  EXPECT_TRUE(Logged("Load XFile : ヘッダーの途中でデータが終わりました"));
  // The model reader declines a foreign image without a message.
  EXPECT_EQ(Read("Metasequoia Document"), -1);
}

TEST_F(XReader, ObjectNamesAndSkippedTemplates) {
  // Each text has exactly one mesh to be found. The variations are the space before the brace, an
  // absent name, a lower-case template name, blocks to be skipped and both comment styles.
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {{"Mesh name{ 0;; 0;; }", "name"},
               {"Mesh name { 0;; 0;; }", "name"},
               {"Mesh{ 0;; 0;; }", ""},
               {"Mesh { 0;; 0;; }", ""},
               {"mesh Low { 0;; 0;; }", "Low"},
               {"template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD n; }\nHeader { 1; 0; 1; }\n"
                "AnimTicksPerSecond { 4800; }\nAnimationOptions { Frame Inside {} }\nMesh after { 0;; 0;; }",
                "after"},
               {"// Frame commented {\n# Frame hashed {\nMesh c { 0;; 0;; }", "c"}};
  for (const Case& c : cases) {
    ASSERT_EQ(Parse(std::string("xof 0303txt 0032\n") + c.text), 0) << c.text << LogText();
    EXPECT_EQ(CountKind(XFILE_KIND_MESH), 1) << c.text;
    // Frames written inside a skipped block or a comment must not become objects, so the count
    // stays at 1 even for the text with "Frame Inside {}".
    EXPECT_EQ(CountKind(XFILE_KIND_FRAME), 1) << c.text;  // the root only
    ASSERT_NE(Find(XFILE_KIND_MESH), nullptr);
    EXPECT_STREQ(Find(XFILE_KIND_MESH)->Name, c.name) << c.text;
    EXPECT_EQ(Find(XFILE_KIND_MESH)->Parent, list_.First);
  }
  // A Shift-JIS name whose second byte is a brace stays whole.
  std::string sjis = "\x83{\x83}";  // two characters with '{' and '}' as second bytes
  // 0x83 leads a two-byte character, so the brace after it is part of the name. A scan byte by
  // byte would end the name at the first brace and open a block there.
  ASSERT_EQ(Parse("xof 0303txt 0032\nFrame " + sjis + " {}\n"), 0) << LogText();
  EXPECT_EQ(std::string(Find(XFILE_KIND_FRAME, 1)->Name), sjis);
  // A brace inside a "#" comment counts when an unlisted template is skipped.
  ASSERT_EQ(Parse("xof 0303txt 0032\nUnknown { # {\n } }\nFrame F {}\n"), 0) << LogText();
  // The braces are counted 1, 2 (the one behind "#"), 1, 0, so the second closing brace ends the
  // block and F is read: the root and F make 2. Were the commented brace ignored, the second
  // closing brace would have no partner.
  EXPECT_EQ(CountKind(XFILE_KIND_FRAME), 2);
}

TEST_F(XReader, References) {
  // A frame reference inside an Animation, with back-links on every object of the name.
  std::string text = "xof 0303txt 0032\nFrame Arm {}\nAnimationSet { Animation A { {Arm} { Arm } } }\nMesh Arm { 0;; 0;; }\n";
  ASSERT_EQ(Parse(text), 0) << LogText();
  XFileObject* anim = Find(XFILE_KIND_ANIMATION);
  // "{Arm}" and "{ Arm }" are the same reference with different spacing; both are kept, as two
  // entries.
  ASSERT_EQ(anim->ReferenceCount, 2u);
  EXPECT_STREQ(anim->References[0].Name, "Arm");
  // A name is matched against objects of different kinds: the frame before the animation and the
  // mesh after it are both targets, in file order.
  ASSERT_EQ(anim->References[0].TargetCount, 2u);
  EXPECT_EQ(anim->References[0].Targets[0], Find(XFILE_KIND_FRAME, 1));
  EXPECT_EQ(anim->References[0].Targets[1], Find(XFILE_KIND_MESH));
  XFileObject* arm = Find(XFILE_KIND_FRAME, 1);
  ASSERT_EQ(arm->ReferenceCount, 2u);  // one back-link per reference entry
  // A back-link is stored in the same array as a reference and can be told apart by its empty
  // name.
  EXPECT_STREQ(arm->References[0].Name, "");
  ASSERT_EQ(arm->References[0].TargetCount, 1u);
  EXPECT_EQ(arm->References[0].Targets[0], anim);
  // Names match with equal case only; an empty reference adds nothing.
  ASSERT_EQ(Parse("xof 0303txt 0032\nFrame arm {}\nFrame F { {ARM} {} {arm} }\n"), 0);
  XFileObject* f = Find(XFILE_KIND_FRAME, 2);
  // The entry for ARM stays in the list although it finds nothing, and "{}" leaves no entry, so
  // arm is at index 1.
  ASSERT_EQ(f->ReferenceCount, 2u);
  EXPECT_EQ(f->References[0].TargetCount, 0u);
  EXPECT_EQ(f->References[1].TargetCount, 1u);
  // A reference after a nested object's close belongs to the outer object.
  ASSERT_EQ(Parse("xof 0303txt 0032\nFrame Out { Frame In { } {Out} }\n"), 0);
  // List order is the root, Out, In, so index 2 is In and index 1 is Out, whose reference targets
  // Out itself.
  EXPECT_EQ(Find(XFILE_KIND_FRAME, 2)->ReferenceCount, 0u);
  EXPECT_EQ(Find(XFILE_KIND_FRAME, 1)->References[0].TargetCount, 1u);
  // Binary: a reference without a name token adds nothing.
  xtest::Tokens k = BinaryFile();
  k.Name("Frame");
  k.Name("B");
  k.Open();
  // An inner block holding token 5 and 16 bytes but no name. The block after it refers to B by
  // name and must end up as References[0], which shows that this one took no slot.
  k.Open();
  k.U16(5);
  k.out += std::string(16, '\x01');
  k.Close();
  k.Open();
  k.Name("B");
  k.Close();
  k.Close();
  ASSERT_EQ(Parse(k.out), 0) << LogText();
  EXPECT_EQ(Find(XFILE_KIND_FRAME, 1)->References[0].TargetCount, 1u);
  EXPECT_STREQ(Find(XFILE_KIND_FRAME, 1)->References[0].Name, "B");
}

TEST_F(XReader, NestingAndEnds) {
  // Builds frames nested to the given depth, one inside the other and unnamed, with matching
  // closing braces.
  auto nested = [](int levels) {
    std::string text = "xof 0303txt 0032\n";
    for (int i = 0; i < levels; ++i) text += "Frame {\n";
    for (int i = 0; i < levels; ++i) text += "}\n";
    return text;
  };
  // 63 nested frames are accepted and 64 are refused with a message that gives 64 as the limit;
  // the root made by Parse already stands above the file's frames.
  EXPECT_EQ(Parse(nested(63)), 0) << LogText();
  EXPECT_EQ(Parse(nested(64)), -1);
  EXPECT_TRUE(Logged("階層構造の限界数 64 を超えました"));
  // The two spaces in a row are the place of the object's name, which is empty here.
  EXPECT_TRUE(Logged("Load XFile : オブジェクト  ( Frame ) のネストが深すぎます"));
  EXPECT_EQ(Parse("xof 0303txt 0032\nFrame A { Frame B {\n}\n"), -1);
  EXPECT_TRUE(Logged("予期しない EOF です"));
  // The surplus brace makes the whole parse fail, even though both frames around it are well
  // formed.
  EXPECT_EQ(Parse("xof 0303txt 0032\nFrame A { }\n}\nFrame B {}"), -1);
  EXPECT_TRUE(Logged("Load XFile : 対応する { のない } がありました"));
  // A template or an unlisted object the data ends inside is a cut file (it
  // loaded as the objects before it); one that ends with the data is whole.
  for (const char* cut : {"template Frame { <3D82AB46-62DA-11cf-AB39-0020AF71E433> [...]",
                          "Frame F {}\nHeader { 1; 0;"}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Parse(std::string("xof 0303txt 0032\n") + cut), -1);
    EXPECT_TRUE(Logged("予期しない EOF です"));
  }
  // The counterpart of the second cut: the closing brace is the last byte of the data and no
  // newline or further object has to follow.
  EXPECT_EQ(Parse("xof 0303txt 0032\nFrame F {}\nHeader { 1; 0; 1; }"), 0) << LogText();
  // The same rule for binary tokens: an unlisted object with its closing brace is skipped, and
  // without it the data counts as cut.
  for (bool closed : {false, true}) {
    xtest::Tokens k = BinaryFile();
    k.Name("Unknown");
    k.Open();
    k.Ints({1});
    if (closed) k.Close();
    EXPECT_EQ(Parse(k.out), closed ? 0 : -1) << closed;
  }
  // A binary string of 300 bytes is read as its first 255.
  Obj t = Make("TextureFilename");
  t.str = std::string(300, 'a');
  ASSERT_EQ(Parse(xtest::Binary({Make("Material", "M", {t})}, false)), -1);  // the Material has no values
  Obj m = xtest::Material("M", 1, 1, 1, 1, std::string(300, 'a'));
  ASSERT_EQ(Parse(xtest::Binary({m}, false)), 0) << LogText();
  EXPECT_EQ(std::strlen(Find(XFILE_KIND_TEXTUREFILENAME)->TextureFilename.FileName), 255u);
}

TEST_F(XReader, TemplateValues) {
  // ";;," and ";," colour entries give the same file values.
  Obj colors = Make("MeshVertexColors");
  colors.colors = {{0, {0.5, 0.25, 1, 0.75}}, {1, {0.125, 0, 1, 1}}};
  Obj single = colors;
  // Changes just the separators the writer puts behind a colour entry; the values stay those of
  // the first variant.
  single.singleSemicolonColors = true;
  for (const Obj& c : {colors, single}) {
    ASSERT_EQ(Parse(xtest::Text({c})), 0) << LogText();
    XFileVertexColorsData& v = Find(XFILE_KIND_MESHVERTEXCOLORS)->VertexColors;
    ASSERT_EQ(v.Count, 2u);
    EXPECT_FLOAT_EQ(v.Colors[0].Color.g, 0.25f);
    EXPECT_FLOAT_EQ(v.Colors[0].Color.a, 0.75f);
    EXPECT_EQ(v.Colors[1].Index, 1u);
    EXPECT_FLOAT_EQ(v.Colors[1].Color.r, 0.125f);
  }
  // 64-bit AnimationKey and FrameTransformMatrix; four rows of four = sixteen.
  Obj key = xtest::AnimKey(2, {{5, {0.1, 0.2, 0.3}}});
  ASSERT_EQ(Parse(xtest::Binary({key, xtest::Matrix(Translation(0.1, 2, 3))}, true)), 0) << LogText();
  // Values are compared exactly: narrowing the file's double 0.2 has to give the same float as the
  // literal 0.2f.
  EXPECT_EQ(Find(XFILE_KIND_ANIMATIONKEY)->AnimationKey.Keys[0].Keys.Values[1], 0.2f);
  EXPECT_EQ(Find(XFILE_KIND_FRAMETRANSFORMMATRIX)->Transform.Values[12], 0.1f);
  xtest::Tokens rows;
  rows.wide = false;
  rows.out = "xof 0303bin 0032";
  rows.Name("FrameTransformMatrix");
  rows.Open();
  // Writes the matrix as four float lists of four values, so the reader has to go on collecting
  // across lists until it has sixteen. The last row is 4, 5, 6, 1.
  for (int r = 0; r < 4; ++r) rows.Floats({Translation(4, 5, 6)[r * 4], Translation(4, 5, 6)[r * 4 + 1],
                                           Translation(4, 5, 6)[r * 4 + 2], Translation(4, 5, 6)[r * 4 + 3]});
  rows.Close();
  ASSERT_EQ(Parse(rows.out), 0) << LogText();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Find(XFILE_KIND_FRAMETRANSFORMMATRIX)->Transform.Values[i], Translation(4, 5, 6)[i]);
  // A 40-index face in both forms.
  std::vector<uint32_t> big;
  std::vector<double> vertices;
  // Face 0 uses vertices 0 to 39 once each. The triangle behind it shows that reading goes on at
  // the right place after a long index list.
  for (uint32_t i = 0; i < 40; ++i) big.push_back(i), vertices.insert(vertices.end(), {double(i), 0, 0});
  Obj mesh = xtest::Mesh("M", vertices, {big, {0, 1, 2}});
  for (const std::string& file : {xtest::Text({mesh}), xtest::Binary({mesh}, false)}) {
    ASSERT_EQ(Parse(file), 0) << LogText();
    XFileMeshData& m = Find(XFILE_KIND_MESH)->Mesh;
    ASSERT_EQ(m.FaceCount, 2u);
    ASSERT_EQ(m.Faces[0].IndexCount, 40u);
    EXPECT_EQ(m.Faces[0].Indices[39], 39u);
    EXPECT_EQ(m.Faces[1].Indices[2], 2u);
  }
  // Material lists of count 0, and with the largest index equal to the count.
  for (std::vector<uint32_t> ints : {std::vector<uint32_t>{0}, std::vector<uint32_t>{1, 0, 1}}) {
    Obj list = Make("MeshMaterialList");
    // {0} means no materials at all; {1, 0, 1} means one material and the face indices 0 and 1.
    // Valid indices are below the count, so index 1 with one material is refused.
    list.ints = ints;
    for (const std::string& file : {xtest::Text({list}), xtest::Binary({list}, false)}) {
      EXPECT_EQ(Parse(file), -1);
      EXPECT_TRUE(Logged("Load XFile : nMaterials より大きいマテリアルインデックスがありました"));
    }
  }
  // A binary Material of 12 values.
  Obj twelve = xtest::Material("M", 1, 1, 1, 1);
  // The helper's material carries 11 values, so one more makes 12; a longer list is refused and
  // not cut to size.
  twelve.floats.push_back(0);
  EXPECT_EQ(Parse(xtest::Binary({twelve}, false)), -1);
  EXPECT_TRUE(Logged("Load XFile : Material Not 11"));
  // The failure is reported twice, first by what is wrong and then by the name and template of the
  // object it was found in.
  EXPECT_TRUE(Logged("Load XFile : オブジェクト M ( Material ) 解析中にエラーが発生しました"));
  // Texture coordinates without commas between the pairs.
  ASSERT_EQ(Parse("xof 0303txt 0032\nMeshTextureCoords { 3; 0.5;0.25; 1;0.75; 0.125;1;; }\n"), 0) << LogText();
  XFileTextureCoordsData& uv = Find(XFILE_KIND_MESHTEXTURECOORDS)->TextureCoords;
  ASSERT_EQ(uv.Count, 3u);
  // The pairs are (0.5, 0.25), (1, 0.75) and (0.125, 1). A reader that lost its place at a missing
  // comma would shift these values.
  EXPECT_FLOAT_EQ(uv.Coords[1][1], 0.75f);
  EXPECT_FLOAT_EQ(uv.Coords[2][0], 0.125f);
}

TEST_F(XReader, BuildingTable) {
  std::vector<double> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // A lone top-level mesh: a frame named after it, or "Mesh".
  ASSERT_EQ(Read(xtest::Text({xtest::Mesh("Lone", tri, {{0, 1, 2}})})), 0) << LogText();
  ASSERT_EQ(model()->FrameCount, 1);
  EXPECT_STREQ(model()->FirstFrame->Name, "Lone");
  EXPECT_EQ(model()->FirstMesh->Frame, model()->FirstFrame);
  ASSERT_EQ(Read(xtest::Text({xtest::Mesh("", tri, {{0, 1, 2}})})), 0);
  EXPECT_STREQ(model()->FirstFrame->Name, "Mesh");
  // Named and unnamed meshes in a frame; one "Normal" material per mesh without a list.
  ASSERT_EQ(Read(xtest::Text({Make("Frame", "F", {xtest::Mesh("", tri, {{0, 1, 2}}), xtest::Mesh("Named", tri, {{0, 1, 2}})})})), 0);
  ASSERT_EQ(model()->MeshCount, 2);
  // An unnamed mesh sits directly on the frame around it, while a named one gets a frame of its
  // own name below that frame.
  EXPECT_STREQ(model()->FirstMesh->Frame->Name, "F");
  EXPECT_STREQ(model()->LastMesh->Frame->Name, "Named");
  EXPECT_EQ(model()->LastMesh->Frame->Parent, FrameNamed("F"));
  ASSERT_EQ(model()->MaterialCount, 2);
  EXPECT_STREQ(model()->FirstMaterial->Name, "Normal");
  // Both materials are called "Normal" but they are separate objects, one for each mesh.
  EXPECT_NE(model()->FirstMesh->Materials[0], model()->LastMesh->Materials[0]);
  // A top-level mesh referenced by a frame is built twice under its own frame below that frame.
  ASSERT_EQ(Read(xtest::Text({xtest::Mesh("Shared", tri, {{0, 1, 2}}), Make("Frame", "F", {Ref("Shared")})})), 0);
  ASSERT_EQ(model()->MeshCount, 2);
  EXPECT_EQ(model()->FirstMesh->Frame, model()->LastMesh->Frame);
  EXPECT_STREQ(model()->FirstMesh->Frame->Name, "Shared");
  EXPECT_EQ(model()->FirstMesh->Frame->Parent, FrameNamed("F"));
  // A material list whose face index count differs puts every face on material 0;
  // a shared texture file is one texture; alpha 0.5 gives 127.
  Obj list = Make("MeshMaterialList", "", {xtest::Material("A", 1, 1, 1, 0.5, "t.png"), xtest::Material("B", 1, 1, 1, 1, "t.png")});
  // Two materials but one face index, for a mesh of two faces. The list does not fit, so index 1
  // is not used for either face.
  list.ints = {2, 1};
  ASSERT_EQ(Read(xtest::Text({xtest::Mesh("M", tri, {{0, 1, 2}, {2, 1, 0}}, {list})})), 0) << LogText();
  EXPECT_EQ(model()->FirstMesh->Faces[1].MaterialIndex, 0);
  EXPECT_EQ(model()->TextureCount, 1);
  // 0.5 * 255 is 127.5, and the fraction is cut off.
  EXPECT_EQ(model()->FirstMaterial->DrawBlendParam, 127);
  // A material with alpha 1 keeps the value a new material starts with. It is taken from a
  // throwaway model, so the test does not depend on what that value is.
  ReadModel probe;
  ReadModel_Init(&probe);
  int defaultParam = ReadModel_NewMaterial(&probe, "d")->DrawBlendParam;
  ReadModel_Release(&probe);
  EXPECT_EQ(model()->LastMaterial->DrawBlendParam, defaultParam);
  // Key types: rotation (1, 0, 0, 0) becomes (0, 0, 0, 1); type 4 gives 12-float keys;
  // an animation naming no frame is left out with its time.
  Obj anims = Make("AnimationSet", "S",
                   {Make("Animation", "", {Ref("F"), xtest::AnimKey(0, {{7, {1, 0, 0, 0}}}), xtest::AnimKey(4, {{9, Translation(1, 2, 3)}})}),
                    Make("Animation", "", {Ref("Nowhere"), xtest::AnimKey(2, {{500, {0, 0, 0}}})})});
  ASSERT_EQ(Read(xtest::Text({Make("Frame", "F"), anims})), 0) << LogText();
  ReadModelAnimSet* set = model()->FirstAnimSet;
  ASSERT_EQ(set->AnimCount, 1);
  // The remaining animation ends at 7 and 9. The key at 500 belongs to the animation without a
  // frame and must not lengthen the set.
  EXPECT_FLOAT_EQ(set->TotalTime, 9);
  ReadModelAnimKeySet* rot = set->FirstAnim->FirstKeySet;
  const float* q = static_cast<const float*>(rot->Keys);
  EXPECT_EQ(rot->KeyType, 0);
  // The file puts w first and the model puts it last, so the leading 1 of the key has to arrive at
  // index 3.
  EXPECT_EQ(std::vector<float>(q, q + 4), (std::vector<float>{0, 0, 0, 1}));
  ReadModelAnimKeySet* mat = rot->NextInAnim;
  EXPECT_EQ(mat->KeyType, 2);
  EXPECT_EQ(mat->DataType, 15);
  // A matrix key keeps three columns of each of its four rows, so an element lies at 3 * row +
  // column: 9 is the x offset and 11 the z offset.
  EXPECT_FLOAT_EQ(static_cast<const float*>(mat->Keys)[9], 1);   // row 3, column 0
  EXPECT_FLOAT_EQ(static_cast<const float*>(mat->Keys)[11], 3);  // row 3, column 2
  EXPECT_FLOAT_EQ(mat->Times[0], 9);
  // An AnimationKey without keys has last-key time 0.
  ASSERT_EQ(Read(xtest::Text({Make("Frame", "F"), Make("AnimationSet", "S", {Make("Animation", "", {Ref("F"), xtest::AnimKey(0, {})})})})), 0);
  EXPECT_FLOAT_EQ(model()->FirstAnimSet->TotalTime, 0);
  // A later vertex colour wins.
  Obj colors = Make("MeshVertexColors");
  colors.colors = {{1, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}};
  ASSERT_EQ(Read(xtest::Text({xtest::Mesh("M", tri, {{0, 1, 2}}, {colors})})), 0);
  // Both entries name vertex 1, which is corner 1 of the triangle. It points to the second entry,
  // index 1, and so is green.
  EXPECT_EQ(model()->FirstMesh->Faces[0].ColorIndices[1], 1);
}

// An unknown bone name is accepted by the reader and refused later. Read succeeds and marks the
// weight with frame index -1; the full load through ModelLoader_ReadX then fails when the model is
// converted.
TEST_F(XReader, SkinWeightsNamingNoFrameFailTheConversion) {
  std::vector<double> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  Obj weights = Make("SkinWeights");
  weights.str = "Nobody";
  weights.ints = {0};
  weights.weights = {1};
  weights.floats = Identity();
  std::string file = xtest::Text({Make("Frame", "F", {xtest::Mesh("M", tri, {{0, 1, 2}}, {weights})})});
  ASSERT_EQ(Read(file), 0);
  EXPECT_EQ(model()->FirstMesh->SkinWeights[0]->FrameIndex, -1);
  ModelLoadSource source{};
  source.FileImage = file.c_str();
  source.FileSize = static_cast<int32_t>(file.size());
  // The full load takes its settings from the source, which Read, building just the ReadModel,
  // leaves unset.
  source.Settings = Settings();
  EXPECT_EQ(ModelLoader_ReadX(&source, 0), -1);
  EXPECT_TRUE(Logged("Read Model Convert Error"));
}

TEST_F(XReader, IndicesOutsideTheirTablesAreRefused) {
  std::vector<double> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Makes a MeshNormals with a single normal, so 0 is the one valid index in the face lists passed
  // in.
  auto normals = [](std::vector<std::vector<uint32_t>> faces) {
    Obj n = Make("MeshNormals");
    n.floats = {0, 0, 1};
    n.faces = std::move(faces);
    return n;
  };
  Obj colors = Make("MeshVertexColors");
  // The triangle has vertices 0 to 2, so a colour for vertex 3 is the first index outside.
  colors.colors = {{3, {1, 1, 1, 1}}};
  // A rotation key needs four values and this one has three.
  Obj badKey = Make("Animation", "", {Ref("F"), xtest::AnimKey(0, {{0, {1, 0, 0}}})});
  struct Case {
    std::vector<Obj> content;
    const char* message;
  } cases[] = {
      {{xtest::Mesh("M", tri, {{0, 1, 3}})}, "頂点インデックス 3 が頂点の数( 3 )を超えています"},
      {{xtest::Mesh("M", tri, {{0, 1, 2}}, {normals({{0, 0, 1}})})}, "インデックス 1 が法線の数( 1 )を超えています"},
      {{xtest::Mesh("M", tri, {{0, 1, 2}}, {normals({{0, 0}})})}, "法線の面 0 の頂点数( 2 )が面の頂点数( 3 )より少ないです"},
      {{xtest::Mesh("M", tri, {{0, 1, 2}}, {colors})}, "頂点カラー 0 の頂点インデックス 3 が頂点の数( 3 )を超えています"},
      {{Make("Frame", "F"), Make("AnimationSet", "S", {badKey})}, "アニメーションキー 0 の値の数( 3 )が 4 より少ないです"},
  };
  for (const Case& c : cases) {
    // The checks must hold whichever form the indices came from, so each content is read as text
    // and as binary.
    for (const std::string& file : {xtest::Text(c.content), xtest::Binary(c.content, false)}) {
      EXPECT_EQ(Read(file), -1) << c.message;
      EXPECT_TRUE(Logged(c.message)) << c.message;
    }
  }
  // More than 1,024 materials in one mesh.
  Obj list = Make("MeshMaterialList");
  list.ints = {1025};
  // Real materials are added to match the declared count, so the upper limit is the reason for the
  // refusal and not a list that falls short.
  for (int i = 0; i < 1025; ++i) list.children.push_back(xtest::Material("m" + std::to_string(i), 1, 1, 1, 1));
  EXPECT_EQ(Read(xtest::Text({xtest::Mesh("M", tri, {{0, 1, 2}}, {list})})), -1);
  EXPECT_TRUE(Logged("メッシュのマテリアルの数( 1025 )が上限の 1024 を超えています"));
}

// Thousands of triangles on a grid of positions, and a few faces of many
// corners each, every fifth hundred face from the 250th on.
std::vector<Obj> TrianglesAndLargeFaces(uint32_t triangles, uint32_t largeCorners) {
  const uint32_t kVertices = 2500;
  std::vector<double> positions;
  // A 50 by 50 grid in the z = 0 plane. v / 50 divides integers before the multiplication: vertex
  // 125 lies at (25, 2, 0).
  for (uint32_t v = 0; v < kVertices; ++v) positions.insert(positions.end(), {v % 50 * 1.0, v / 50 * 1.0, 0});
  std::vector<std::vector<uint32_t>> faces;
  for (uint32_t f = 0; f < triangles; ++f) {
    // True for 250, 750, 1250 and 1750, hence four large faces for 2,000 as well as for 2,001
    // faces.
    if (f % 500 == 250) {
      std::vector<uint32_t> large(largeCorners);
      // Consecutive vertices, wrapping at 2,500: in face 250, corner 2,399 is vertex 149. As long
      // as largeCorners is at most 2,500, no vertex occurs twice in a face.
      for (uint32_t c = 0; c < largeCorners; ++c) large[c] = (f + c) % kVertices;
      faces.push_back(large);
    } else {
      faces.push_back({f % kVertices, (f + 1) % kVertices, (f + 50) % kVertices});
    }
  }
  return {xtest::Mesh("M", positions, faces)};
}

TEST_F(XReader, FaceStorageFollowsTheCornersTheFileHolds) {
  // What a face list read out of step gives (counts taken from indices):
  // among 2,000 faces, four claim 2,400 corners each. Room for 2,400
  // corners in every face would be 211 MB; the file is about 100 KB. A face
  // costs its record and eleven 4-byte entries a corner: at most 16 times
  // the bytes the file spends on it (16 for a binary triangle).
  const std::vector<Obj> content = TrianglesAndLargeFaces(2000, 2400);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    const std::string file = binary ? xtest::Binary(content, false) : xtest::Text(content);
    // Read would release the previous model itself, but then its memory would be counted in the
    // starting value and hide part of what the new model takes.
    ReadModel_Release(model());
    ReadModel_Init(model());
    const int64_t before = GetLiveBlockBytes();
    ASSERT_EQ(Read(file), 0) << LogText();
    // The extra 1 MiB covers blocks that do not grow with the faces.
    EXPECT_LE(GetLiveBlockBytes() - before, 16 * static_cast<int64_t>(file.size()) + (1 << 20));
    const ReadModelMesh* mesh = model()->FirstMesh;
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->FaceCount, 2000u);
    // The first and last face, the large face 250 with its neighbours on both sides, and another
    // large one. Storage of the wrong size for a large face would show next to it.
    for (uint32_t f : {0u, 249u, 250u, 251u, 1750u, 1999u}) {
      const ReadModelFace& face = mesh->Faces[f];
      const std::vector<uint32_t>& want = content[0].faces[f];
      ASSERT_EQ(face.CornerCount, want.size()) << f;
      for (uint32_t c = 0; c < want.size(); ++c) {
        ASSERT_EQ(face.PositionIndices[c], static_cast<int32_t>(want[c])) << f << " " << c;
        // The mesh has no texture coordinates, and its UV indices then equal the position indices.
        ASSERT_EQ(face.UVIndices[0][c], static_cast<int32_t>(want[c])) << f << " " << c;
      }
    }
  }
  // A valid mesh of that kind converts whole: 1,997 triangles and four
  // 200-sided faces of 198 triangles each.
  const std::string file = xtest::Text(TrianglesAndLargeFaces(2001, 200));
  ModelLoadSource source{};
  source.FileImage = file.c_str();
  source.FileSize = static_cast<int32_t>(file.size());
  source.Settings = Settings();
  const int base = ModelLoader_ReadX(&source, 0);
  ASSERT_GE(base, 0) << LogText();
  // A face of n corners gives n - 2 triangles, so 200 corners give 198 and the total is 1997 + 792
  // = 2789.
  EXPECT_EQ(MV1_LookupModelBase(base)->TriangleCount, 1997 + 4 * 198);
  MV1_DiscardModelBase(base);
}

TEST_F(XReader, DamagedFilesGiveAMessage) {
  std::vector<Obj> content = Content();
  for (bool binary : {false, true}) {
    std::string good = binary ? xtest::Binary(content, false) : xtest::Text(content);
    // The complete file has to load first; otherwise the cuts below could be refused for some
    // other reason than the cut.
    ASSERT_EQ(Read(good), 0);
    // Every cut of the file: a result, never a read outside it.
    // A refused file (one with the signature) adds a message to the log.
    auto logBytes = [&] {
      // The overload with an error code does not throw, so a log that does not exist yet counts as
      // 0 bytes.
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(Path("Log.txt"), error);
      return error ? std::uintmax_t{0} : size;
    };
    for (size_t cut = 0; cut < good.size(); ++cut) {
      std::string part = good.substr(0, cut);
      const auto before = logBytes();
      int result = Read(part);
      // Success is allowed as well, because a cut between two top-level objects leaves a smaller
      // but complete file.
      ASSERT_TRUE(result == 0 || result == -1) << cut;
      // Below four bytes there is no whole signature and the data is declined silently. From there
      // on a refusal must make the log longer; searching for a text would also match a message
      // from an earlier cut.
      if (result == -1 && cut >= 4) ASSERT_GT(logBytes(), before) << cut;
    }
    EXPECT_TRUE(Logged("Load XFile : ") && Logged("予期しない EOF です"));
  }
  // Binary lists shorter than their counts.
  xtest::Tokens k = BinaryFile();
  k.Name("Mesh");
  k.Open();
  // 1,000 vertices need 3,000 floats and the list below holds 3, the two numbers in the message.
  k.Ints({1000});
  k.Floats({0, 0, 0});
  k.Close();
  EXPECT_EQ(Read(k.out), -1);
  EXPECT_TRUE(Logged("Load XFile : Mesh Not 3000 ( 3 )"));
  std::string lying = xtest::Binary({xtest::Mesh("M", {0, 0, 0}, {{0, 0, 0}})}, false);
  // The offset adds up the tokens before the count: 16 bytes of header, 10 for the name token
  // "Mesh", 7 for "M", 2 for the opening brace and 2 for the list token. A change to either name
  // moves it.
  lying[16 + 10 + 7 + 2 + 2] = 100;  // the count of the vertex count list
  EXPECT_EQ(Read(lying), -1);
  // A text count larger than the data.
  EXPECT_EQ(Read("xof 0303txt 0032\nMesh { 100000000; 0;0;0;; 0;; }"), -1);
  // The declared count is held against the size of the data, so a huge number is refused with its
  // own message.
  EXPECT_TRUE(Logged("Load XFile : Mesh の数 100000000 がデータの大きさを超えています"));
}

TEST(XReaderHelpers, VectorsQuaternionsAndText) {
  Vector3F a{1, 0, 0}, b{0, 1, 0}, c;
  XVec_Cross(&c, &a, &b);
  EXPECT_EQ(c.z, 1);
  EXPECT_EQ(XVec_Dot(&a, &b), 0);
  QuaternionF q;
  // The axis has length 2 on purpose: XQuat_FromAxisAngle normalises it in place, which the check
  // of axis.z shows.
  Vector3F axis{0, 0, 2};
  XQuat_FromAxisAngle(&q, 3.14159265f / 2, &axis);
  EXPECT_FLOAT_EQ(axis.z, 1);
  // The rotation takes the conjugate as an argument, so the caller builds it by negating x, y and
  // z.
  QuaternionF conj{-q.x, -q.y, -q.z, q.w};
  Vector3F r;
  XQuat_RotateVector(&r, &q, &a, &conj);
  EXPECT_NEAR(r.x, 0, 1e-6);
  // A quarter turn about z takes (1, 0, 0) to (0, 1, 0). The tolerance is for the rounded value of
  // pi and float arithmetic.
  EXPECT_NEAR(r.y, 1, 1e-6);
  // The first call passes the text and later ones pass null to go on in it, so the array has to
  // stay alive between them. The two semicolons in a row give no empty token, and the end gives
  // null.
  char text[] = "a,b;;c";
  EXPECT_STREQ(XText_NextToken(text, ",;"), "a");
  EXPECT_STREQ(XText_NextToken(nullptr, ",;"), "b");
  EXPECT_STREQ(XText_NextToken(nullptr, ",;"), "c");
  EXPECT_EQ(XText_NextToken(nullptr, ",;"), nullptr);
  const char* block = "x { a { b } } tail";
  // Text before the first brace is passed over, the inner block is counted, and the result points
  // just behind the matching outer brace.
  EXPECT_STREQ(XText_SkipBlock(block), " tail");
  const char* line = "one two  three";
  char word[32];
  // Starting at the end of the line, the word that ends there is passed over and the one before it
  // is copied, across the double space. 32 is the size of the buffer.
  EXPECT_EQ(XText_PreviousWord(line + std::strlen(line), 32, word), 0);
  EXPECT_STREQ(word, "two");
}

}  // namespace
