// Test support: a Live2D model folder written by the test. model3.json names
// the fake moc, two textures (PNGs made by ImageMagick; a third name may be
// added that has no file), the group "Idle" with files for motions 0 and 2
// but not 1, "Tap", two expressions, physics, pose, user data, the
// "EyeBlink" and "LipSync" groups, a hit area and a layout.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "FakeMocWriter.h"

namespace live2dtest {

// Canvas 200 x 200 pixels at 200 pixels a unit (1 x 1 units); the layout
// (width 2, centred) maps model x and y 0..1 onto -1..1. The drawable "Box"
// spans model 0.25..0.75 on both axes; ParamA moves it by (0.1, 0) a unit.
constexpr char kFolderModel[] = R"({
  "canvas": {"width": 200, "height": 200, "originX": 100, "originY": 100, "pixelsPerUnit": 200},
  "parameters": [{"id": "ParamAngleX", "min": -30, "max": 30, "default": 0},
                 {"id": "ParamAngleY", "min": -30, "max": 30, "default": 0},
                 {"id": "ParamAngleZ", "min": -30, "max": 30, "default": 0},
                 {"id": "ParamBodyAngleX", "min": -10, "max": 10, "default": 0},
                 {"id": "ParamBreath", "min": 0, "max": 1, "default": 0},
                 {"id": "ParamEyeLOpen", "min": 0, "max": 1, "default": 1},
                 {"id": "ParamEyeROpen", "min": 0, "max": 1, "default": 1},
                 {"id": "ParamMouthOpenY", "min": 0, "max": 1, "default": 0.3},
                 {"id": "ParamA", "min": -10, "max": 10, "default": 0},
                 {"id": "ParamHeld", "min": -10, "max": 10, "default": 0},
                 {"id": "ParamPhys", "min": -10, "max": 10, "default": 0}],
  "parts": [{"id": "PartA"}, {"id": "PartB"}],
  "drawables": [{"id": "Box", "parent": "PartA", "flags": 4, "texture": 0,
                 "vertices": [0.25, 0.25, 0.75, 0.25, 0.75, 0.75, 0.25, 0.75], "uvs": [0, 0, 1, 0, 1, 1, 0, 1],
                 "indices": [0, 1, 2, 0, 2, 3],
                 "offsets": [{"parameter": "ParamA", "values": [0.1, 0, 0.1, 0, 0.1, 0, 0.1, 0]}]},
                {"id": "Other", "parent": "PartB", "texture": 1, "vertices": [0, 0, 0.1, 0, 0, 0.1],
                 "indices": [0, 1, 2]},
                {"id": "Empty", "texture": 1}]
})";

// Builds a motion with a single curve that holds one value for its whole length. The segment list
// starts with the point (0, value), then kind 0, a linear piece, to (duration, value).
// MotionFile("ParamA", 2.0f, 1.0f) therefore gives the points (0, 2) and (1, 2). Both motion-level
// fades are 0, so a fade appears only where model3.json sets one.
inline std::string MotionFile(const char* parameter, float value, float duration) {
  // std::to_string writes six decimals, so 1.0f becomes 1.000000, which is valid JSON.
  const std::string v = std::to_string(value), d = std::to_string(duration);
  return R"({"Version": 3, "Meta": {"Duration": )" + d + R"(, "Fps": 30, "Loop": true, "CurveCount": 1,
    "TotalSegmentCount": 1, "TotalPointCount": 2, "FadeInTime": 0, "FadeOutTime": 0},
    "Curves": [{"Target": "Parameter", "Id": ")" + std::string(parameter) + R"(", "Segments": [0, )" + v + ", 0, " +
         d + ", " + v + "]}]}";
}

// Builds the text of model3.json. File names in it are relative to the folder that
// WriteModelFolder fills, and must match the names used there. The files idle1.motion3.json,
// idle2.wav and, when asked for, nothing.png are named here but not written.
inline std::string ModelJson(bool missingTexture) {
  return std::string(R"({"Version": 3, "FileReferences": {
    "Moc": "model.moc3",
    "Textures": ["tex0.png", "tex1.png")") +
         (missingTexture ? R"(, "nothing.png")" : "") + R"(],
    "Physics": "model.physics3.json",
    "Pose": "model.pose3.json",
    "UserData": "model.userdata3.json",
    "Expressions": [{"Name": "Smile", "File": "smile.exp3.json"}, {"Name": "Angry", "File": "angry.exp3.json"}],
    "Motions": {
      "Idle": [{"File": "idle0.motion3.json", "FadeInTime": 0.5},
               {"File": "idle1.motion3.json"},
               {"File": "idle2.motion3.json", "Sound": "idle2.wav"}],
      "Tap": [{"File": "tap0.motion3.json", "FadeOutTime": 0.75}]}},
  "Groups": [{"Target": "Parameter", "Name": "EyeBlink", "Ids": ["ParamEyeLOpen", "ParamEyeROpen"]},
             {"Target": "Parameter", "Name": "LipSync", "Ids": ["ParamMouthOpenY"]}],
  "HitAreas": [{"Id": "Box", "Name": "Body"}, {"Id": "Empty", "Name": "Nothing"}],
  "Layout": {"width": 2, "center_x": 0, "center_y": 0}})";
}

inline void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes as given, which the moc needs; the stream closes when the function
  // returns.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Writes the folder (the moc made of `model`); false when a texture could not
// be made.
inline bool WriteModelFolder(const std::string& folder, bool missingTexture = false,
                             const std::string& model = kFolderModel) {
  // The single quotes let the path hold spaces. With -p an existing folder is no error, so a test
  // can write the same folder again and replace its files.
  std::string command = "mkdir -p '" + folder + "'";
  // A folder that cannot be made also gives false, before anything is written.
  if (std::system(command.c_str()) != 0) return false;
  std::vector<uint8_t> moc = FakeMocWriter::Write(model);
  // The string is built from the iterator range and so keeps zero bytes inside the moc.
  WriteText(folder + "/model.moc3", std::string(moc.begin(), moc.end()));
  WriteText(folder + "/model3.json", ModelJson(missingTexture));
  // The three motions hold ParamA at 1, 2 and 3, so the value found in the model tells which one
  // is playing. All lie inside the limits of -10..10.
  WriteText(folder + "/idle0.motion3.json", MotionFile("ParamA", 1.0f, 1.0f));
  WriteText(folder + "/idle2.motion3.json", MotionFile("ParamA", 2.0f, 1.0f));
  WriteText(folder + "/tap0.motion3.json", MotionFile("ParamA", 3.0f, 1.0f));
  // The expressions add 5 and -5 to ParamAngleZ, which no motion here writes.
  WriteText(folder + "/smile.exp3.json",
            R"({"Type": "Live2D Expression", "Parameters": [{"Id": "ParamAngleZ", "Value": 5, "Blend": "Add"}]})");
  WriteText(folder + "/angry.exp3.json",
            R"({"Type": "Live2D Expression", "Parameters": [{"Id": "ParamAngleZ", "Value": -5, "Blend": "Add"}]})");
  // Both parts share one pose group, and the fade time of 0 makes a switch between them immediate.
  WriteText(folder + "/model.pose3.json", R"({"FadeInTime": 0, "Groups": [[{"Id": "PartA"}, {"Id": "PartB"}]]})");
  // The size of 5 is the length of "hello".
  WriteText(folder + "/model.userdata3.json", R"({"Version": 3, "Meta": {"UserDataCount": 1, "TotalUserDataSize": 5},
    "UserData": [{"Target": "ArtMesh", "Id": "Box", "Value": "hello"}]})");
  // One setting turns ParamAngleX into ParamPhys through a pendulum of two vertices. The counts in
  // Meta must agree with the arrays below them. ParamPhys is written by no motion or expression
  // here, so a change in it comes from the physics.
  WriteText(folder + "/model.physics3.json", R"({"Version": 3, "Meta": {"PhysicsSettingCount": 1, "TotalInputCount": 1,
    "TotalOutputCount": 1, "VertexCount": 2, "EffectiveForces": {"Gravity": {"X": 0, "Y": -1}, "Wind": {"X": 0, "Y": 0}}},
    "PhysicsSettings": [{"Id": "S1",
      "Input": [{"Source": {"Target": "Parameter", "Id": "ParamAngleX"}, "Weight": 100, "Type": "X", "Reflect": false}],
      "Output": [{"Destination": {"Target": "Parameter", "Id": "ParamPhys"}, "VertexIndex": 1, "Scale": 1,
                  "Weight": 100, "Type": "Angle", "Reflect": false}],
      "Vertices": [{"Position": {"X": 0, "Y": 0}, "Mobility": 1, "Delay": 1, "Acceleration": 1, "Radius": 0},
                   {"Position": {"X": 0, "Y": 10}, "Mobility": 0.95, "Delay": 0.9, "Acceleration": 1.5, "Radius": 10}],
      "Normalization": {"Position": {"Minimum": -10, "Default": 0, "Maximum": 10},
                        "Angle": {"Minimum": -10, "Default": 0, "Maximum": 10}}}]})");
  // PNG32 forces an alpha channel. One texture is reddish and the other bluish, so a drawn pixel
  // shows which of them was used.
  command = "convert -size 8x8 xc:\"rgb(250,40,40)\" PNG32:'" + folder + "/tex0.png' && convert -size 8x8 " +
            "xc:\"rgb(40,40,250)\" PNG32:'" + folder + "/tex1.png'";
  // The && in the command makes the exit status 0 only when both pictures were made. The JSON
  // files and the moc are already on disk by then.
  return std::system(command.c_str()) == 0;
}

}  // namespace live2dtest
