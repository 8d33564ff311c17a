// Seeds of the VMD fuzz target: motions from the tests' own writer.
#include <filesystem>
#include <fstream>
#include <string>

#include "VmdTestWriter.h"

namespace fs = std::filesystem;

// Each call truncates and rewrites three files, so a second run gives the same set.
void WriteVmdSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(folder / name, std::ios::binary);
    out << bytes;
  };
  vmdtest::Motion m;
  // The keys of "arm" stand at frame 30 before 10, and "smile" at 4 before 1, so a seed starts
  // with keys out of frame order.
  vmdtest::BoneKey a{"arm", 30};
  vmdtest::BoneKey b{"arm", 10};
  b.curves[0] = vmdtest::Curve{10, 100, 120, 5};
  b.physicsOff = true;
  m.bones = {a, b, vmdtest::BoneKey{"leg", 3}};
  m.faces = {{"smile", 4, 0.5f}, {"smile", 1, 1.0f}};
  vmdtest::CameraKey c0, c1;
  c1.frame = 12;
  c1.viewAngle = 60;
  c1.perspective = 1;
  m.cameras = {c0, c1};
  write("all.vmd", vmdtest::Write(m));
  vmdtest::Motion camera;
  camera.cameras = {c1};
  write("camera.vmd", vmdtest::Write(camera));
  // The copy keeps the bone and face keys; just the camera part differs from all.vmd.
  vmdtest::Motion cut = m;
  cut.cameras.clear();
  cut.cameraCount = false;
  write("no_camera_count.vmd", vmdtest::Write(cut));
}
