// The Live2D framework's model settings and user data over texts written by
// the tests.
#include <string>

#include "KvUseCLibLive2DCubism4Settings.h"
#include "KvUseCLibLive2DCubism4UserData.h"
#include "Live2DTestSupport.h"

using live2dtest::Bytes;
using live2dtest::FrameworkTest;
using live2dtest::Size;

namespace {

// Feeds short JSON texts to the model settings and user data classes and checks the answers: first
// a settings text with its parts filled in, then texts with parts absent or no usable root, then
// user data entries. Both fixtures take the JSON statics and the id registry from FrameworkTest,
// which sets them up before a test body runs. Ids are compared as pointers, so both sides must
// come from that one registry. Objects built on the framework's heap are deleted inside the test,
// because TearDown compares the live block count with the one taken at the start.
class SettingsTest : public FrameworkTest {
 protected:
  // The caller owns the result and gives it back with DeleteFrameworkObject. When called with a
  // literal, `text` is a temporary that is gone after the call, so later questions are asked
  // without the source bytes.
  D_CubismModelSettingJson* Make(const std::string& text) {
    return NewFrameworkObject<D_CubismModelSettingJson>(Bytes(text), Size(text));
  }
  const D_CubismId* Id(const char* name) { return Registry()->InternId(name); }
};

// Besides the ordinary parts this holds odd ones on purpose: a bare 7 among the groups, a second
// "EyeBlink" group without a target, a "width" given as a string, and a fade-in of 0 next to a
// motion with no fade-out. The second expression's name is the UTF-8 bytes E6 80 92, which is
// U+6012.
const char kFullModel[] =
    "{\"Version\":3,\"FileReferences\":{\"Moc\":\"haru.moc3\",\"Textures\":[\"tex/0.png\",\"tex/1.png\"],"
    "\"Physics\":\"haru.physics3.json\",\"Pose\":\"haru.pose3.json\",\"UserData\":\"haru.userdata3.json\","
    "\"Expressions\":[{\"Name\":\"smile\",\"File\":\"e/smile.exp3.json\"},{\"Name\":\"\xE6\x80\x92\",\"File\":"
    "\"e/angry.exp3.json\"}],"
    "\"Motions\":{\"Idle\":[{\"File\":\"m/idle0.motion3.json\",\"Sound\":\"s/idle.wav\",\"FadeInTime\":0.5,"
    "\"FadeOutTime\":0.25},{\"File\":\"m/idle1.motion3.json\",\"FadeInTime\":0}],"
    "\"TapBody\":[{\"File\":\"m/tap.motion3.json\"}]}},"
    "\"Groups\":[{\"Target\":\"Parameter\",\"Name\":\"LipSync\",\"Ids\":[\"ParamMouthOpenY\"]},"
    "7,{\"Target\":\"Parameter\",\"Name\":\"EyeBlink\",\"Ids\":[\"ParamEyeLOpen\",\"ParamEyeROpen\"]},"
    "{\"Name\":\"EyeBlink\",\"Ids\":[\"Second\"]}],"
    "\"HitAreas\":[{\"Id\":\"HitAreaHead\",\"Name\":\"Head\"},{\"Id\":\"HitAreaBody\",\"Name\":\"Body\"}],"
    "\"Layout\":{\"center_x\":0,\"width\":\"2\",\"y\":1.5}}";

TEST_F(SettingsTest, EveryQuestionOfAFullModel) {
  D_CubismModelSettingJson* s = Make(kFullModel);
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("haru.moc3", s->MocPathUtf8());
  EXPECT_STREQ("haru.moc3", s->MocPathNarrow());
  // A u16string on one side makes this compare characters; two char16_t pointers would compare
  // addresses.
  EXPECT_EQ(std::u16string(u"haru.moc3"), s->MocPathWide());
  EXPECT_EQ(2, s->NumTextures());
  // The answer is the whole "Textures" array printed as text, one tab-indented element to a line
  // between brackets, and not a directory path.
  EXPECT_STREQ("[\n\ttex/0.png\n\ttex/1.png\n]\n", s->TextureFolderUtf8());
  EXPECT_STREQ("[\n\ttex/0.png\n\ttex/1.png\n]\n", s->TextureFolderNarrow());
  EXPECT_EQ(std::u16string(u"[\n\ttex/0.png\n\ttex/1.png\n]\n"), s->TextureFolderWide());
  EXPECT_STREQ("tex/1.png", s->TexturePathUtf8(1));
  EXPECT_STREQ("tex/0.png", s->TexturePathNarrow(0));
  EXPECT_EQ(std::u16string(u"tex/1.png"), s->TexturePathWide(1));
  EXPECT_EQ(2, s->NumHitAreas());
  EXPECT_EQ(Id("HitAreaBody"), s->HitAreaDrawableId(1));
  EXPECT_STREQ("Head", s->HitAreaLabelUtf8(0));
  EXPECT_STREQ("Body", s->HitAreaLabelNarrow(1));
  EXPECT_EQ(std::u16string(u"Head"), s->HitAreaLabelWide(0));
  EXPECT_STREQ("haru.physics3.json", s->PhysicsPathUtf8());
  EXPECT_STREQ("haru.physics3.json", s->PhysicsPathNarrow());
  EXPECT_EQ(std::u16string(u"haru.physics3.json"), s->PhysicsPathWide());
  EXPECT_STREQ("haru.pose3.json", s->PosePathUtf8());
  EXPECT_STREQ("haru.pose3.json", s->PosePathNarrow());
  EXPECT_EQ(std::u16string(u"haru.pose3.json"), s->PosePathWide());
  EXPECT_EQ(2, s->NumExpressions());
  EXPECT_STREQ("smile", s->ExpressionLabelUtf8(0));
  EXPECT_STREQ("smile", s->ExpressionLabelNarrow(0));
  // The three UTF-8 bytes of the name become a single UTF-16 unit.
  EXPECT_EQ(std::u16string(u"\u6012"), s->ExpressionLabelWide(1));
  EXPECT_STREQ("e/angry.exp3.json", s->ExpressionPathUtf8(1));
  EXPECT_STREQ("e/smile.exp3.json", s->ExpressionPathNarrow(0));
  EXPECT_EQ(std::u16string(u"e/angry.exp3.json"), s->ExpressionPathWide(1));
  EXPECT_EQ(2, s->NumMotionGroups());
  EXPECT_STREQ("Idle", s->MotionGroupLabelUtf8(0));
  EXPECT_STREQ("TapBody", s->MotionGroupLabelNarrow(1));
  EXPECT_EQ(std::u16string(u"TapBody"), s->MotionGroupLabelWide(1));
  EXPECT_EQ(nullptr, s->MotionGroupLabelUtf8(2));  // past the keys
  EXPECT_EQ(nullptr, s->MotionGroupLabelWide(-1));
  EXPECT_EQ(2, s->NumMotionsInGroup("Idle"));
  EXPECT_EQ(0, s->NumMotionsInGroup("Nothing"));
  EXPECT_STREQ("m/idle1.motion3.json", s->MotionPathUtf8("Idle", 1));
  EXPECT_STREQ("m/tap.motion3.json", s->MotionPathNarrow("TapBody", 0));
  EXPECT_EQ(std::u16string(u"m/idle0.motion3.json"), s->MotionPathWide("Idle", 0));
  EXPECT_STREQ("s/idle.wav", s->MotionSoundPathUtf8("Idle", 0));
  EXPECT_STREQ("s/idle.wav", s->MotionSoundPathNarrow("Idle", 0));
  EXPECT_EQ(std::u16string(u"s/idle.wav"), s->MotionSoundPathWide("Idle", 0));
  EXPECT_EQ(0.5f, s->MotionFadeInSeconds("Idle", 0));
  // A fade time of 0 in the file is reported as 0, while a missing one gives -1, as the fade-out
  // of the same motion shows below. Callers can tell "no fade" from "not stated" by that
  // difference.
  EXPECT_EQ(0.0f, s->MotionFadeInSeconds("Idle", 1));
  EXPECT_EQ(0.25f, s->MotionFadeOutSeconds("Idle", 0));
  EXPECT_EQ(-1.0f, s->MotionFadeOutSeconds("Idle", 1));
  EXPECT_STREQ("haru.userdata3.json", s->UserDataPathUtf8());
  EXPECT_STREQ("haru.userdata3.json", s->UserDataPathNarrow());
  EXPECT_EQ(std::u16string(u"haru.userdata3.json"), s->UserDataPathWide());
  D_csmMap<D_csmString, float> layout;
  // Two entries are put in beforehand to show that CollectLayout merges: "kept" is not in the file
  // and stays 4, "y" is in the file and goes from 9 to 1.5.
  layout[D_csmString("kept")] = 4.0f;
  layout[D_csmString("y")] = 9.0f;
  EXPECT_TRUE(s->CollectLayout(layout));
  // Two old keys plus the new "center_x" and "width" make four. The count is checked before the
  // reads because operator[] adds a missing key with value 0, which would hide an absent
  // "center_x".
  ASSERT_EQ(4, layout.count());
  EXPECT_EQ(4.0f, layout[D_csmString("kept")]);
  EXPECT_EQ(1.5f, layout[D_csmString("y")]);
  EXPECT_EQ(0.0f, layout[D_csmString("center_x")]);
  EXPECT_EQ(0.0f, layout[D_csmString("width")]);  // a string reads as 0
  // Overwriting "y" does not move it: the order is kept, y, center_x, width, so the first new key
  // is at index 2.
  EXPECT_STREQ("center_x", layout.EntryAt(2).key.Utf8Text());
  EXPECT_EQ(2, s->NumEyeBlinkIds());  // the first "EyeBlink" group; the number 7 is skipped
  EXPECT_EQ(Id("ParamEyeROpen"), s->EyeBlinkIdAt(1));
  EXPECT_EQ(1, s->NumLipSyncIds());
  EXPECT_EQ(Id("ParamMouthOpenY"), s->LipSyncIdAt(0));

  EXPECT_TRUE(s->HasEyeBlinkGroup());
  EXPECT_TRUE(s->HasLipSyncGroup());
  EXPECT_TRUE(s->HasMotionGroup("TapBody"));
  // Group names are matched with their case.
  EXPECT_FALSE(s->HasMotionGroup("tapbody"));
  // Presence is asked here, not the value: the second idle motion states a fade-in of 0 and still
  // counts as having one.
  EXPECT_TRUE(s->HasMotionFadeIn("Idle", 1));
  EXPECT_FALSE(s->HasMotionFadeOut("Idle", 1));
  EXPECT_TRUE(s->HasMotionSound("Idle", 0));
  EXPECT_FALSE(s->HasMotionSound("Idle", 1));
  EXPECT_TRUE(s->HasUserDataPath());
  DeleteFrameworkObject(s);
}

// Files without the optional parts, and bytes that leave no root at all.
TEST_F(SettingsTest, AbsentAnswers) {
  // In turn: a model whose eye blink ids are a string instead of a list, a cut-off object, no
  // bytes, an array as root, three zero bytes, and wrong types for two sections. The zero bytes
  // need the constructor with a length, since a plain literal would end at the first of them.
  const std::string texts[] = {
      "{\"FileReferences\":{\"Moc\":\"a.moc3\"},\"Groups\":[{\"Name\":\"EyeBlink\",\"Ids\":\"notalist\"}]}",
      "{", "", "[1,2]", std::string("\0\0\0", 3), "{\"FileReferences\":7,\"Layout\":[1]}"};
  for (const std::string& text : texts) {
    D_CubismModelSettingJson* s = Make(text);
    // Text that cannot be parsed still yields an object; the failure shows only in its answers.
    ASSERT_NE(nullptr, s);
    // The first text does name a moc, so it is left out of the checks for an empty path.
    if (text.find("a.moc3") == std::string::npos) {
      EXPECT_STREQ("", s->MocPathUtf8()) << text;
      EXPECT_EQ(std::u16string(), s->MocPathWide());
      EXPECT_NE(nullptr, s->MocPathWide());
    }
    EXPECT_STREQ("", s->PhysicsPathUtf8()) << text;
    EXPECT_STREQ("", s->PosePathNarrow());
    EXPECT_EQ(std::u16string(), s->PhysicsPathWide());
    if (text.find("FileReferences\":7") != std::string::npos || text == "[1,2]") {
      // An error value on the way to "UserData" is not caught: it counts as present.
      EXPECT_TRUE(s->HasUserDataPath());
      EXPECT_STRNE("", s->UserDataPathUtf8());
    } else {
      EXPECT_STREQ("", s->UserDataPathUtf8()) << text;
      EXPECT_FALSE(s->HasUserDataPath());
    }
    EXPECT_EQ(0, s->NumTextures());
    EXPECT_EQ(0, s->NumHitAreas());
    EXPECT_EQ(0, s->NumExpressions());
    EXPECT_EQ(0, s->NumMotionGroups());
    // A missing group label is null, unlike the missing paths, which are empty texts. Callers have
    // to test the two differently.
    EXPECT_EQ(nullptr, s->MotionGroupLabelUtf8(0));
    EXPECT_EQ(0, s->NumMotionsInGroup("Idle"));
    EXPECT_STREQ("", s->MotionPathUtf8("Idle", 0));
    EXPECT_STREQ("", s->MotionSoundPathUtf8("Idle", 0));
    EXPECT_EQ(-1.0f, s->MotionFadeInSeconds("Idle", 0));
    EXPECT_EQ(-1.0f, s->MotionFadeOutSeconds("Idle", 0));
    D_csmMap<D_csmString, float> layout;
    EXPECT_FALSE(s->CollectLayout(layout));
    // When there is no layout object to read, the map is left without entries and the result is
    // false.
    EXPECT_EQ(0, layout.count());
    // Holds for the first text too: its "EyeBlink" group exists, but "Ids" is not a list and so
    // counts as no ids.
    EXPECT_EQ(0, s->NumEyeBlinkIds());
    EXPECT_EQ(0, s->NumLipSyncIds());
    EXPECT_EQ(nullptr, s->LipSyncIdAt(0));
    EXPECT_FALSE(s->HasLipSyncGroup());
    DeleteFrameworkObject(s);
  }
}

// Adds nothing to FrameworkTest; it gives these tests a suite name of their own.
class UserDataTest : public FrameworkTest {};

TEST_F(UserDataTest, MeshEntriesByInternedId) {
  struct Case {
    std::string text;
    // Entries expected in the full list, whatever their target.
    int all;
    std::string meshValues;  // values of the mesh entries, joined with '|'
  };
  // The declared count and the entries present both limit the result: 0 declared with one present
  // gives 0, and 1000000000 declared with one present gives 1. The third case shows that "artmesh"
  // is not taken for a mesh and that two entries with the id "a" are both kept.
  const Case cases[] = {
      {"{\"Meta\":{\"UserDataCount\":0},\"UserData\":[{\"Target\":\"ArtMesh\",\"Id\":\"a\",\"Value\":\"x\"}]}", 0, ""},
      {"{\"Meta\":{\"UserDataCount\":3},\"UserData\":[{\"Target\":\"ArtMesh\",\"Id\":\"a\",\"Value\":\"one\"},"
       "{\"Target\":\"Part\",\"Id\":\"b\",\"Value\":\"two\"},{\"Target\":\"ArtMesh\",\"Id\":\"c\",\"Value\":\"\"}]}",
       3, "one|"},
      {"{\"Meta\":{\"UserDataCount\":2},\"UserData\":[{\"Target\":\"artmesh\",\"Id\":\"a\",\"Value\":\"v\"},"
       "{\"Target\":\"ArtMesh\",\"Id\":\"a\",\"Value\":\"w\"}]}",
       2, "w"},
      {"{\"Meta\":{\"UserDataCount\":1000000000},\"UserData\":[{\"Target\":\"ArtMesh\",\"Id\":\"a\",\"Value\":\"v\"}]}",
       1, "v"},
      {"{\"Meta\":{\"UserDataCount\":-4}}", 0, ""},
      {"garbage", 0, ""},
  };
  for (const Case& c : cases) {
    D_CubismModelUserData* data = D_CubismModelUserData::FromUserDataJson(Bytes(c.text), Size(c.text));
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(c.all, data->AllUserData().count()) << c.text;
    std::string values;
    for (int i = 0; i < data->ArtMeshUserData().count(); ++i) {
      const auto* node = data->ArtMeshUserData()[i];
      EXPECT_EQ(Registry()->LookUpId("ArtMesh"), node->targetType);
      // The separator goes before every value but the first, so "one" followed by an empty value
      // gives "one|". An empty mesh value therefore still shows in the result.
      values += (i ? "|" : "") + std::string(node->value.Utf8Text());
    }
    EXPECT_EQ(c.meshValues, values) << c.text;
    if (c.all > 0) {
      // Each case that keeps entries starts with the id "a", so the first entry also proves the
      // file order.
      EXPECT_EQ(Registry()->LookUpId("a"), data->AllUserData()[0]->targetId);
    }
    DeleteFrameworkObject(data);
  }
  std::string meta = "{\"Meta\":{\"UserDataCount\":1,\"TotalUserDataSize\":17}}";
  D_CubismModelUserDataJson reader(Bytes(meta), Size(meta));
  // The reader reports the numbers written under "Meta" as they are: it answers 1 although this
  // text has no entries. It lives on the stack and is gone before TearDown counts blocks.
  EXPECT_EQ(17, reader.TotalUserDataSize());
  EXPECT_EQ(1, reader.UserDataCount());
}

}  // namespace
