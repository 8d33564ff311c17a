// The seed corpora of the fuzz targets, written into <folder>/<target>/: valid
// LZ streams, Huffman blocks, text blobs and kva archives in several layouts,
// so that fuzzing starts from inputs that reach deep into each decoder.
#include "KvArchive_Codec.h"
#include "KvaTestWriter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// These writers are defined in the sources named beside them. Each takes the folder of its own
// target, except WriteXSeeds, which takes the root because it fills two folders.
void WriteImageSeeds(const fs::path& folder);  // ImageSeeds.cpp
void WriteSoundSeeds(const fs::path& folder);  // SoundSeeds.cpp
void WriteMovieSeeds(const fs::path& folder);  // MovieSeeds.cpp
void WriteMovieRenderSeeds(const fs::path& folder);  // MovieSeeds.cpp
void WriteMp3Seeds(const fs::path& folder);    // SoundSeeds.cpp
void WriteMp3TagSeeds(const fs::path& folder); // SoundSeeds.cpp
void WriteMv1Seeds(const fs::path& folder);    // Mv1Seeds.cpp
void WriteMqoSeeds(const fs::path& folder);    // MqoSeeds.cpp
void WritePmxSeeds(const fs::path& folder);    // PmxSeeds.cpp
void WriteVmdSeeds(const fs::path& folder);    // VmdSeeds.cpp
void WritePmdSeeds(const fs::path& folder);    // PmdSeeds.cpp
void WriteXSeeds(const fs::path& root);        // XSeeds.cpp: xtext and xbin

// Creates the folder when needed and replaces a file of the same name, so a second run overwrites
// its seeds. The binary mode keeps the bytes as they are.
static void Write(const fs::path& folder, const std::string& name, const void* data, size_t size) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary);
  out.write((const char*)data, (std::streamsize)size);
}

// The order matters: WriteFuzzSeeds picks samples 2, 3 and 4 by index for the archive files, and
// the index also becomes the seed's name. New samples belong at the end. The generator has a fixed
// seed, so each run gives the same bytes.
static std::vector<Bytes> Samples() {
  std::mt19937 rng(1);
  std::vector<Bytes> s;
  s.push_back({});
  s.push_back({'a'});
  s.push_back(Bytes(300, 'z'));
  // The repeated line is 49 bytes long, so 41 copies are joined and the sample is 2009 bytes: long
  // matches at a regular distance.
  std::string text;
  while (text.size() < 2000) text += "function THINK_HOOK(dt) DrawImage(img, x, y) end\n";
  s.push_back(Bytes(text.begin(), text.end()));
  // Values 0 to 5 only: a small alphabet gives short chance matches and uneven symbol counts,
  // unlike the sample of all 256 byte values below.
  Bytes noisy(1500);
  for (auto& b : noisy) b = (uint8_t)(rng() % 6);
  s.push_back(noisy);
  Bytes all;
  for (int v = 0; v < 256; v++) all.push_back((uint8_t)v);
  s.push_back(all);
  return s;
}

// An empty name in only writes everything. A name limits just the groups guarded by want; the
// others are written on every call, whatever target was asked for.
void WriteFuzzSeeds(const fs::path& root, const std::string& only) {
  // The seeds made by outside programs (sox, oggenc, lame, ffmpeg, fontTools)
  // take a while: only those of the target asked for, when one is.
  auto want = [&only](const char* target) { return only.empty() || only == target; };
  std::vector<Bytes> samples = Samples();
  for (size_t i = 0; i < samples.size(); i++) {
    const Bytes& in = samples[i];
    std::string n = "seed" + std::to_string(i);
    Bytes lz = kvatest::Lz(in);
    Write(root / "lz", n, lz.data(), lz.size());
    Bytes h = kvatest::Huffman(in);
    Write(root / "huffman", n, h.data(), h.size());
    // The encoders are called twice: with a null output they return the length, which sizes the
    // string, and the second call fills it. The 128-character form below works the same way.
    std::string b64(EncodeBase64Blob(in.data(), (uint32_t)in.size(), nullptr), ' ');
    EncodeBase64Blob(in.data(), (uint32_t)in.size(), b64.data());
    Write(root / "blob", n + "b64", b64.data(), b64.size());
    std::string t7(EncodeText128Blob(in.data(), (uint32_t)in.size(), nullptr), ' ');
    EncodeText128Blob(in.data(), (uint32_t)in.size(), t7.data());
    Write(root / "blob", n + "t128", t7.data(), t7.size());
  }

  // The two flags after the data appear in all four combinations. The list also has files at the
  // top, in a folder and in a nested folder, and an empty file with both flags set.
  std::vector<kvatest::File> files = {
      {"readme.txt", samples[3], false, false},
      {"src/main.lua", samples[3], true, false},
      {"src/lib/noise.bin", samples[4], false, true},
      {"img/run.bin", samples[2], true, true},
      {"img/empty.dat", {}, true, true},
  };
  // Layout 0 keeps the defaults and each of the others departs from them in one or two options, so
  // the seeds differ by known settings. Each image is written twice because two targets read the
  // same archive format.
  kvatest::Options layouts[6];
  layouts[1].scrambled = false;
  layouts[2].blockUnpacked = true;
  layouts[2].scrambled = false;
  layouts[3].span = 1;
  layouts[4].codePage = 1200;
  layouts[5].key = "";
  for (int i = 0; i < 6; i++) {
    Bytes image = kvatest::BuildKva(files, layouts[i]);
    Write(root / "kva", "seed" + std::to_string(i), image.data(), image.size());
    Write(root / "archive_image", "seed" + std::to_string(i), image.data(), image.size());
  }
  // Archives whose LZ streams (files and table block) come from another producer.
  int other = 0;
  for (kvatest::LzStyle style : {kvatest::LzStyle::CommonEscape, kvatest::LzStyle::LiteralOnly, kvatest::LzStyle::Wide}) {
    // The files are copied for each style, so the shared list keeps its own settings. The style is
    // given both to the files and, through blockLz, to the table block, and the names other0 to
    // other2 keep these seeds apart from the ones above.
    std::vector<kvatest::File> otherFiles = files;
    for (kvatest::File& f : otherFiles) f.lzStyle = style;
    otherFiles.push_back({"tiny.bin", {0x22, 0x1C}, true, false, style, 0x22});
    kvatest::Options o;
    o.blockLz = style;
    Bytes image = kvatest::BuildKva(otherFiles, o);
    std::string n = "other" + std::to_string(other++);
    Write(root / "kva", n, image.data(), image.size());
    Write(root / "archive_image", n, image.data(), image.size());
    Bytes lz = kvatest::OtherLz(samples[3], style);
    Write(root / "lz", n, lz.data(), lz.size());
  }
  WriteImageSeeds(root / "image");
  if (want("sound")) WriteSoundSeeds(root / "sound");
  if (want("movie")) WriteMovieSeeds(root / "movie");
  WriteMovieRenderSeeds(root / "movierender");
  if (want("mp3")) WriteMp3Seeds(root / "mp3");
  if (want("mp3tags")) WriteMp3TagSeeds(root / "mp3tags");
  WriteMv1Seeds(root / "mv1");
  WriteMqoSeeds(root / "mqo");
  WritePmxSeeds(root / "pmx");
  WriteVmdSeeds(root / "vmd");
  WritePmdSeeds(root / "pmd");
  WriteXSeeds(root);
  // Fonts: a TrueType face with a 'kern' table and a face of bitmap strikes,
  // each cut down by fontTools' subsetter to a few glyphs (a few kilobytes,
  // so that the fuzzer runs them quickly), and truncated copies that end
  // inside their tables.
  int fontSeed = 0;
  // The folder must exist before the commands run, since the shell changes into it and Write would
  // create it only later.
  fs::create_directories(root / "font");
  const std::string fontDir = (root / "font").string();
  const char* subsets[] = {
      "fontTools.subset /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --text=AVgTo. --legacy-kern "
      "--layout-features='*' --output-file=outline.tmp",
      "fontTools.subset /usr/share/fonts/opentype/terminus/terminus-normal.otb --text=AVg "
      "--drop-tables=glyf,loca,FFTM,BDF --output-file=bitmap.tmp",
  };
  for (const char* subset : subsets) {
    if (!want("font")) break;
    // The subsetter comes with the system's Python (python3-fonttools).
    const std::string command = "cd '" + fontDir + "' && { python3 -m " + subset + " || /usr/bin/python3 -m " +
                                subset + "; } >/dev/null 2>&1";
    // A failed command is only reported. Its output file then reads as empty below and is skipped,
    // so the other face can still give seeds.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "font seed not made: %s\n", subset);
  }
  for (const char* made : {"outline.tmp", "bitmap.tmp"}) {
    const fs::path path = root / "font" / made;
    Bytes image;
    {
      std::ifstream in(path, std::ios::binary);
      image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // With an error code, remove does not throw when the file was never made.
    std::error_code ignored;
    fs::remove(path, ignored);
    if (image.empty()) continue;
    // Three copies of each face: whole, its first half and its first 300 bytes. The min keeps a
    // face shorter than 300 bytes from being read past its end. The counter runs on across faces,
    // so with both made the outline gets seed0 to seed2 and the bitmap face seed3 to seed5.
    for (size_t keep : {image.size(), image.size() / 2, size_t{300}}) {
      Write(root / "font", "seed" + std::to_string(fontSeed++), image.data(), std::min(keep, image.size()));
    }
  }
  // GLSL program blobs: a vertex blob with a constant buffer and an input, a
  // pixel blob without entries (layout in Source/Platform/d3d11/D3D11Blob.h).
  const std::string vertexText = "#version 330 core\nin vec4 POSITION0;\nvoid main() { gl_Position = POSITION0; }\n";
  const std::string pixelText = "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";
  int blobSeed = 0;
  for (const auto& [stage, text, withEntries] :
       {std::tuple<uint8_t, std::string, bool>{0, vertexText, true}, {1, pixelText, false}}) {
    // The header takes 28 bytes and starts as zeros; its offsets and sizes are filled in once the
    // parts they describe are in place.
    Bytes b(28, 0);
    // Writes the low bytes of v in little-endian order. It holds b by reference and indexes it
    // afresh, so it stays valid when the vector grows and moves.
    auto put = [&b](size_t at, uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
    };
    std::memcpy(b.data(), "KVGL", 4);
    put(4, 1, 2);
    b[6] = stage;
    uint32_t entries = withEntries ? 2 : 0;
    // The six-byte entries are reserved before the names, which are appended behind them. For the
    // vertex blob the entries end at 40, so VS_b0 starts at 40, POSITION0 at 46 and POSITION at
    // 56. An entry without a second name keeps 0 as that offset.
    b.resize(28 + entries * 6);
    if (withEntries) {
      const char* names[][2] = {{"VS_b0", nullptr}, {"POSITION0", "POSITION"}};
      for (uint32_t i = 0; i < entries; ++i) {
        b[28 + i * 6] = i == 0 ? 0 : 2;
        put(28 + i * 6 + 2, (uint32_t)b.size(), 2);
        b.insert(b.end(), names[i][0], names[i][0] + std::strlen(names[i][0]) + 1);
        if (names[i][1] != nullptr) {
          put(28 + i * 6 + 4, (uint32_t)b.size(), 2);
          b.insert(b.end(), names[i][1], names[i][1] + std::strlen(names[i][1]) + 1);
        }
      }
    }
    // The text offset is taken before the text is appended: 65 for the vertex blob, 28 for the
    // pixel blob, which has no entries.
    put(12, (uint32_t)b.size(), 4);
    put(16, (uint32_t)text.size(), 4);
    put(20, entries, 4);
    put(24, 28, 4);
    b.insert(b.end(), text.begin(), text.end());
    // This has to come last, as it records the size of the whole blob: 65 + 78 = 143 bytes for the
    // vertex one.
    put(8, (uint32_t)b.size(), 4);
    Write(root / "glblob", "seed" + std::to_string(blobSeed++), b.data(), b.size());
  }
  // Direct3D 9 shader code with a constant table of two entries, and cut
  // forms of it.
  {
    // A 28-byte table header, two 20-byte constant records, then the names. All offsets count from
    // the start of this table, not of the shader code, so the names start at 68 and 77.
    Bytes table(28 + 2 * 20);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&table[at], &v, 4); };
    put(0, 28), put(12, 2), put(16, 28);
    const char* names[2] = {"g_colour", "g_matrix"};
    for (int i = 0; i < 2; ++i) {
      put(28 + i * 20, (uint32_t)table.size());
      // The register index is 5 for the first constant and 10 for the second; the next line gives
      // each a register count of 1.
      table[28 + i * 20 + 6] = (uint8_t)(5 * (i + 1));
      table[28 + i * 20 + 8] = 1;
      table.insert(table.end(), names[i], names[i] + std::strlen(names[i]) + 1);
    }
    while (table.size() % 4 != 0) table.push_back(0);
    // The pixel shader 3.0 version word, a comment word whose length is still zero, and the CTAB
    // tag.
    Bytes code = {0x00, 0x03, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0, 'C', 'T', 'A', 'B'};
    // The comment length counts the tag and the table but not the comment word itself: (88 + 4) /
    // 4 = 23 words.
    uint32_t words = (uint32_t)(table.size() + 4) / 4;
    code[6] = (uint8_t)(words & 0xFF), code[7] = (uint8_t)(words >> 8);
    code.insert(code.end(), table.begin(), table.end());
    Bytes end = {0xFF, 0xFF, 0, 0};
    code.insert(code.end(), end.begin(), end.end());
    Write(root / "d3d9ctab", "seed0", code.data(), code.size());
    // Half of the 104 bytes ends at 52, inside the first constant record, while the header still
    // announces two.
    Write(root / "d3d9ctab", "seed1", code.data(), code.size() / 2);
  }
  // Protocol-mode streams: the first byte picks the pieces, then bursts.
  {
    // Appends a four-byte little-endian count and then that many bytes, rising from fill and
    // wrapping at 256. Zero and negative counts append the count alone, so -2 gives FE FF FF FF
    // with nothing behind it.
    auto burst = [](Bytes& b, int32_t count, uint8_t fill) {
      for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(((uint32_t)count >> (8 * i)) & 0xFF));
      for (int32_t i = 0; i < count && count > 0; ++i) b.push_back((uint8_t)(fill + i));
    };
    Bytes a{7};
    burst(a, 10, 'a');
    burst(a, 0, 0);
    burst(a, 300, 'b');
    Write(root / "netburst", "bursts", a.data(), a.size());
    Bytes c{0x85};
    burst(c, 40, 'c');
    burst(c, 3, 'd');
    Write(root / "netburst", "clears", c.data(), c.size());
    Bytes n{1};
    burst(n, 2, 'e');
    burst(n, -2, 0);
    Write(root / "netburst", "negative", n.data(), n.size());
  }
  // Live2D JSON: a model3.json, a userdata3.json and a motion3.json-shaped text.
  {
    // Besides the usual members these hold true, false, null, an empty string, an empty array and
    // numbers such as 1e-3 and -.5, the last of which strict JSON does not allow.
    const std::string texts[] = {
        "{\"Version\":3,\"FileReferences\":{\"Moc\":\"m.moc3\",\"Textures\":[\"t/0.png\"],"
        "\"Physics\":\"p.json\",\"Pose\":\"q.json\",\"UserData\":\"u.json\","
        "\"Expressions\":[{\"Name\":\"e\",\"File\":\"e.exp3.json\"}],"
        "\"Motions\":{\"Idle\":[{\"File\":\"i.motion3.json\",\"Sound\":\"s.wav\",\"FadeInTime\":0.5,"
        "\"FadeOutTime\":1}]}},\"Groups\":[{\"Name\":\"EyeBlink\",\"Ids\":[\"A\",\"B\"]},"
        "{\"Name\":\"LipSync\",\"Ids\":[\"C\"]}],\"HitAreas\":[{\"Id\":\"H\",\"Name\":\"Head\"}],"
        "\"Layout\":{\"center_x\":0,\"width\":2}}",
        "{\"Version\":3,\"Meta\":{\"UserDataCount\":2,\"TotalUserDataSize\":9},\"UserData\":["
        "{\"Target\":\"ArtMesh\",\"Id\":\"a\",\"Value\":\"x\\ny\"},{\"Target\":\"Part\",\"Id\":\"b\",\"Value\":\"\"}]}",
        "{\"Version\":3,\"Meta\":{\"Duration\":1.5,\"Fps\":30,\"Loop\":true},\"Curves\":[{\"Target\":"
        "\"Parameter\",\"Id\":\"ParamAngleX\",\"Segments\":[0,0,1,0.5,-30,1,1.5,0,2,1,15,0.25,-.5,1e-3]}],"
        "\"UserData\":[],\"x\":null,\"y\":false}",
    };
    int index = 0;
    for (const std::string& text : texts) Write(root / "live2djson", "seed" + std::to_string(index++), text.data(), text.size());
  }
  // Live2D motion, expression, physics and pose files, joined by zero bytes.
  {
    // The three curves use every segment type: linear (0), Bezier (1), stepped (2) and inverse
    // stepped (3). The first curve starts at time 0 with value 1, runs linearly to 0.5 at time 1,
    // then takes type 3 to time 2, the motion's duration.
    const std::string motion =
        "{\"Meta\":{\"Duration\":2,\"CurveCount\":3,\"UserDataCount\":1,\"FadeInTime\":0.2},\"Curves\":["
        "{\"Target\":\"Model\",\"Id\":\"EyeBlink\",\"Segments\":[0,1,0,1,0.5,3,2,1]},"
        "{\"Target\":\"Parameter\",\"Id\":\"ParamA\",\"FadeInTime\":0.5,\"Segments\":[0,0,1,0.5,9,1,-9,1.5,3,2,2,0]},"
        "{\"Target\":\"PartOpacity\",\"Id\":\"PartA\",\"Segments\":[0,1,0,2,0]}],"
        "\"UserData\":[{\"Time\":0.5,\"Value\":\"e\"}]}";
    const std::string expression =
        "{\"FadeInTime\":0.5,\"Parameters\":[{\"Id\":\"ParamA\",\"Value\":3,\"Blend\":\"Add\"},"
        "{\"Id\":\"ParamB\",\"Value\":0.5,\"Blend\":\"Multiply\"}]}";
    const std::string physics =
        "{\"Meta\":{\"PhysicsSettingCount\":1},\"PhysicsSettings\":[{\"Input\":[{\"Source\":{\"Id\":\"ParamA\"},"
        "\"Weight\":100,\"Type\":\"Angle\",\"Reflect\":true}],\"Output\":[{\"Destination\":{\"Id\":\"ParamB\"},"
        "\"VertexIndex\":1,\"Scale\":1,\"Weight\":100,\"Type\":\"X\"}],\"Vertices\":[{\"Mobility\":1,\"Delay\":1,"
        "\"Acceleration\":1,\"Radius\":0},{\"Mobility\":0.9,\"Delay\":0.8,\"Acceleration\":1.5,\"Radius\":5}],"
        "\"Normalization\":{\"Position\":{\"Minimum\":-5,\"Maximum\":5},\"Angle\":{\"Minimum\":-10,\"Maximum\":10}}}]}";
    const std::string pose = "{\"Groups\":[[{\"Id\":\"PartA\",\"Link\":[\"PartC\"]},{\"Id\":\"PartB\"}]]}";
    // The separators are built as one-character strings because appending the literal "\0" would
    // add nothing. Their order is motion, expression, physics, pose, with no zero after the last.
    std::string joined = motion + std::string(1, '\0') + expression + std::string(1, '\0') + physics +
                         std::string(1, '\0') + pose;
    Write(root / "live2dmotion", "seed0", joined.data(), joined.size());
  }
}
