// Seeds of the Metasequoia fuzz target: texts and zip archives from the
// tests' own writer.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MqoTestWriter.h"

namespace fs = std::filesystem;

// Two materials and two objects make one scene that is written as plain text and packed into
// archives, so text and zip readers meet the same content. The stream is binary, which keeps the
// line ends as the writer made them.
void WriteMqoSeeds(const fs::path& folder) {
  fs::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(folder / name, std::ios::binary);
    out << bytes;
  };
  mqotest::Object plain;
  plain.vertices = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // The triangle and the quad use indices 0 to 3 of the four vertices and materials 0 and 1. In
  // nomaterial.mqo the same faces point into an empty material list.
  plain.faces = {"3 V(0 1 2) M(0) UV(0 0 1 0 1 1)", "4 V(0 1 2 3) M(1) COL(4294967295 255 65280 16711680)"};
  mqotest::Object mirrored = plain;
  mirrored.name = "child";
  // Depth 1 makes this a child of the object before it, so it must follow plain in the list.
  mirrored.depth = 1;
  mirrored.attributes = "\tvisible 15\n\tshading 1\n\tfacet 59.5\n\tmirror 1\n\tmirror_axis 3\n\trotation 90 0 0\n";
  std::vector<mqotest::Material> materials = {{"col(1 1 1 1) dif(0.8) amb(0.6) emi(0) spc(0) power(5) tex(\"a.png\")", "a"},
                                              {"col(0.5 0.5 0.5 0.5) dif(1) aplane(\"b.png\") bump(\"c.png\") dbls(1)", "b"}};
  std::string text = mqotest::Text(materials, {plain, mirrored});
  write("crlf.mqo", text);
  write("lf.mqo", mqotest::Text(materials, {plain, mirrored}, "\n", "1.1", false));
  write("nomaterial.mqo", mqotest::Text({}, {plain}));
  write("deflated.mqoz", mqotest::Zip({{"x.MQO", "skip"}, {"model.mqo", text}}));
  write("stored.mqoz", mqotest::Zip({{"model.mqo", text, true}}));
  write("announces_1gib.mqoz", mqotest::AnnouncingZipEntry());
}
