// kvshaderpack: the build's shader-pack generator.
//
//   kvshaderpack pack <out.cpp> <out.h> <manifest>...
//     Turns each manifest's slots into GLSL program blobs, packs them in the
//     manifest's form, LZ-packs the result and writes it Base64-encoded into
//     a writable char array of the generated source (the library's own LZ
//     and Base64 encoders, so its decoders read exactly what they expect).
//   kvshaderpack blob <vertex|pixel|geometry> <in.glsl> <out.blob>
//     Turns one GLSL file into one blob.
//
// Manifest (one statement a line, '#' starts a comment):
//   pack <Name> <sizetable|archive>
//   group <name> <vertex|pixel|geometry> <template file> [<dimension>:<radix>[=<n>of<r>]]... [<NAME>=<value>]...
//   empty <count>
//   file <entry> <vertex|pixel|geometry> <template file> [<NAME>=<value>]...
// Groups fill slots in order; within a group the dimensions are mixed-radix
// digits, the first the most significant (slot = ((d0 r1 + d1) r2 + d2)...).
// Each slot's text is the template with "#define <DIMENSION> <digit>" lines
// (names upper-cased) after its #version line; its name is
// "<group>.<dim><digit>..." (the archive form's entry adds .vso, .pso or
// .gso). A dimension "<dim>:<radix>=<n>of<r>" numbers the non-increasing
// sequences of n values below r (first value outermost, each inner one from 0
// up to the one before it; radix must be their count) and also defines
// <DIM>_0..<DIM>_<n-1> as the digit's sequence; NAME=value words define
// NAME in every slot of the group. Blob tables come from the declarations the slot's preprocessed text
// keeps: "in" variables of a vertex shader (inputs, semantic = name without
// its trailing digits, index = those digits), uniform blocks "<ST>_b<n>"
// (constant buffers), sampler uniforms "<ST>_t<n>" (textures) and "out"
// variables of a pixel shader named "SV_Target<n>" (outputs).
// A file statement makes one slot named <entry> (the archive form adds the
// stage's extension) from the template with "#define <NAME> <value>" lines.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KvArchive_Codec.h"
#include "KvMemory.h"
#include "KvaTestWriter.h"

// The LZ packer's work area: the tool has the C heap, not the library's
// tracked allocator.
void* TrackedAlloc(uint64_t size, const char*, int) { return std::malloc(static_cast<size_t>(size)); }
int TrackedFree(void* block) {
  std::free(block);
  return 0;
}

namespace {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  // Unchanged output keeps its time stamp, so the library is not rebuilt.
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::ostringstream s;
    s << old.rdbuf();
    if (s.str() == data) return;
  }
  std::ofstream out(path, std::ios::binary);
  out << data;
  if (!out) throw Failure("cannot write " + path);
}

// ---- a small C preprocessor subset: #if, #ifdef, #ifndef, #elif, #else,
// #endif over integer expressions; #define NAME value lines are recorded.

class Expression {
 public:
  Expression(const std::string& text, const std::map<std::string, long>& defines) : s_(text), defines_(defines) {}
  long Evaluate() {
    long v = Or();
    Skip();
    if (at_ != s_.size()) throw Failure("cannot evaluate #if " + s_);
    return v;
  }

 private:
  void Skip() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
  }
  bool Take(const char* token) {
    Skip();
    size_t n = std::strlen(token);
    if (s_.compare(at_, n, token) != 0) return false;
    at_ += n;
    return true;
  }
  long Or() {
    long v = And();
    while (Take("||")) v = (And() != 0) || v != 0;
    return v;
  }
  long And() {
    long v = Compare();
    while (Take("&&")) v = (Compare() != 0) && v != 0;
    return v;
  }
  long Compare() {
    long v = Sum();
    for (;;) {
      if (Take("==")) v = v == Sum();
      else if (Take("!=")) v = v != Sum();
      else if (Take("<=")) v = v <= Sum();
      else if (Take(">=")) v = v >= Sum();
      else if (Take("<")) v = v < Sum();
      else if (Take(">")) v = v > Sum();
      else return v;
    }
  }
  long Sum() {
    long v = Product();
    for (;;) {
      if (Take("+")) v += Product();
      else if (Take("-")) v -= Product();
      else return v;
    }
  }
  long Product() {
    long v = Unary();
    for (;;) {
      if (Take("*")) {
        v *= Unary();
      } else if (Take("/")) {
        long d = Unary();
        if (d == 0) throw Failure("division by zero in #if " + s_);
        v /= d;
      } else if (Take("%")) {
        long d = Unary();
        if (d == 0) throw Failure("division by zero in #if " + s_);
        v %= d;
      } else {
        return v;
      }
    }
  }
  long Unary() {
    if (Take("!")) return !Unary();
    if (Take("-")) return -Unary();
    if (Take("(")) {
      long v = Or();
      if (!Take(")")) throw Failure("missing ) in #if " + s_);
      return v;
    }
    Skip();
    if (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) {
      size_t used = 0;
      long v = std::stol(s_.substr(at_), &used, 0);
      at_ += used;
      while (at_ < s_.size() && (s_[at_] == 'u' || s_[at_] == 'U' || s_[at_] == 'l' || s_[at_] == 'L')) ++at_;
      return v;
    }
    std::string name = Name();
    if (name.empty()) throw Failure("cannot evaluate #if " + s_);
    if (name == "defined") {
      bool paren = Take("(");
      std::string what = Name();
      if (paren && !Take(")")) throw Failure("missing ) in #if " + s_);
      return defines_.count(what) != 0;
    }
    auto found = defines_.find(name);
    return found != defines_.end() ? found->second : 0;
  }
  std::string Name() {
    Skip();
    size_t start = at_;
    while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_')) ++at_;
    return s_.substr(start, at_ - start);
  }
  std::string s_;
  const std::map<std::string, long>& defines_;
  size_t at_ = 0;
};

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The lines of `text` the preprocessor keeps (directives dropped).
std::vector<std::string> ActiveLines(const std::string& text) {
  std::map<std::string, long> defines;
  struct Level {
    bool parentActive, taken, active;
  };
  std::vector<Level> stack;
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  auto active = [&] { return stack.empty() || stack.back().active; };
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] != '#') {
      if (active()) out.push_back(line);
      continue;
    }
    std::string rest = Trim(t.substr(1));
    size_t space = rest.find_first_of(" \t(");
    std::string directive = rest.substr(0, space);
    std::string argument = space == std::string::npos ? std::string() : Trim(rest.substr(space));
    if (directive == "if" || directive == "ifdef" || directive == "ifndef") {
      bool parent = active();
      bool value = false;
      if (parent) {
        if (directive == "if") value = Expression(argument, defines).Evaluate() != 0;
        if (directive == "ifdef") value = defines.count(argument) != 0;
        if (directive == "ifndef") value = defines.count(argument) == 0;
      }
      stack.push_back({parent, value, parent && value});
    } else if (directive == "elif") {
      if (stack.empty()) throw Failure("#elif without #if");
      Level& l = stack.back();
      bool value = l.parentActive && !l.taken && Expression(argument, defines).Evaluate() != 0;
      l.active = value;
      l.taken = l.taken || value;
    } else if (directive == "else") {
      if (stack.empty()) throw Failure("#else without #if");
      Level& l = stack.back();
      l.active = l.parentActive && !l.taken;
      l.taken = true;
    } else if (directive == "endif") {
      if (stack.empty()) throw Failure("#endif without #if");
      stack.pop_back();
    } else if (directive == "define" && active()) {
      std::istringstream d(argument);
      std::string name, value;
      d >> name >> value;
      if (name.find('(') == std::string::npos) {
        try {
          defines[name] = value.empty() ? 1 : std::stol(value, nullptr, 0);
        } catch (const std::exception&) {
          defines[name] = 0;
        }
      }
    } else if (directive == "undef" && active()) {
      defines.erase(argument);
    }
  }
  if (!stack.empty()) throw Failure("#if without #endif");
  return out;
}

// ---- blobs

enum Stage : uint8_t { kVertex = 0, kPixel = 1, kGeometry = 2 };
const char* const kStageNames[] = {"vertex", "pixel", "geometry"};
const char* const kStagePrefixes[] = {"VS", "PS", "GS"};
const char* const kStageExtensions[] = {".vso", ".pso", ".gso"};

Stage StageOf(const std::string& name) {
  for (int i = 0; i < 3; ++i) {
    if (name == kStageNames[i]) return static_cast<Stage>(i);
  }
  throw Failure("unknown stage " + name);
}

struct Entry {
  uint8_t Kind, Slot;
  std::string Name, Semantic;
};

// "NAME12" -> ("NAME", 12); false without trailing digits.
bool SplitIndex(const std::string& name, std::string* base, int* index) {
  size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  if (end == name.size() || end == 0 || name.size() - end > 3) return false;
  *base = name.substr(0, end);
  *index = std::stoi(name.substr(end));
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
    } else {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (c == '{' || c == ';' || c == '[' || c == ')') words.push_back(std::string(1, c));
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::vector<Entry> EntriesOf(Stage stage, const std::string& text) {
  std::vector<Entry> entries;
  std::string prefix = kStagePrefixes[stage];
  for (const std::string& raw : ActiveLines(text)) {
    std::string line = raw.substr(0, raw.find("//"));
    std::vector<std::string> w = Words(line);
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] == "uniform" && i + 1 < w.size()) {
        // A block "uniform VS_b3 {", or a sampler "uniform sampler2D PS_t0;".
        std::string base;
        int index = 0;
        if (i + 2 < w.size() && w[i + 2] == "{" && SplitIndex(w[i + 1], &base, &index) && base == prefix + "_b") {
          entries.push_back({0, static_cast<uint8_t>(index), w[i + 1], ""});
        } else if (i + 2 < w.size() && w[i + 1].rfind("sampler", 0) == 0 && SplitIndex(w[i + 2], &base, &index) &&
                   base == prefix + "_t") {
          entries.push_back({1, static_cast<uint8_t>(index), w[i + 2], ""});
        }
      } else if ((w[i] == "in" || w[i] == "out") && i + 2 < w.size() && (i == 0 || w[i - 1] == "flat" ||
                 w[i - 1] == "smooth" || w[i - 1] == "noperspective" || w[i - 1] == ")")) {
        const std::string& name = w[i + 2];
        std::string base;
        int index = 0;
        if (w[i] == "in" && stage == kVertex && SplitIndex(name, &base, &index)) {
          entries.push_back({2, static_cast<uint8_t>(index), name, base});
        } else if (w[i] == "out" && stage == kPixel && SplitIndex(name, &base, &index) && base == "SV_Target") {
          entries.push_back({3, static_cast<uint8_t>(index), name, base});
        }
      }
    }
  }
  return entries;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header, entries, their strings, then the text (layout of the blob reader).
std::vector<uint8_t> MakeBlob(Stage stage, const std::string& text) {
  std::vector<Entry> entries = EntriesOf(stage, text);
  std::vector<uint8_t> b(28 + entries.size() * 6);
  std::memcpy(b.data(), "KVGL", 4);
  Put16(b, 4, 1);
  b[6] = stage;
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t at = 28 + i * 6;
    b[at] = entries[i].Kind, b[at + 1] = entries[i].Slot;
    if (b.size() > 0xFFFF) throw Failure("blob tables too large");
    Put16(b, at + 2, static_cast<uint32_t>(b.size()));
    b.insert(b.end(), entries[i].Name.begin(), entries[i].Name.end());
    b.push_back(0);
    if (!entries[i].Semantic.empty()) {
      if (b.size() > 0xFFFF) throw Failure("blob tables too large");
      Put16(b, at + 4, static_cast<uint32_t>(b.size()));
      b.insert(b.end(), entries[i].Semantic.begin(), entries[i].Semantic.end());
      b.push_back(0);
    }
  }
  if (text.empty()) throw Failure("empty shader text");
  Put32(b, 12, static_cast<uint32_t>(b.size()));
  Put32(b, 16, static_cast<uint32_t>(text.size()));
  Put32(b, 20, static_cast<uint32_t>(entries.size()));
  Put32(b, 24, 28);
  b.insert(b.end(), text.begin(), text.end());
  Put32(b, 8, static_cast<uint32_t>(b.size()));
  return b;
}

// The template with the slot's #defines after its #version line.
std::string WithDefines(const std::string& source, const std::string& defines) {
  size_t version = source.find("#version");
  if (version == std::string::npos) return defines + source;
  size_t end = source.find('\n', version);
  if (end == std::string::npos) return source + "\n" + defines;
  return source.substr(0, end + 1) + defines + source.substr(end + 1);
}

// ---- manifests

struct Slot {
  std::string Name;  // empty for an empty slot
  Stage StageOf = kVertex;
  std::vector<uint8_t> Blob;
};

struct Pack {
  std::string Name;
  bool Archive = false;
  std::vector<Slot> Slots;
};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Every non-increasing sequence of `length` values in 0..range-1, numbered
// in the order of loops with the first value outermost and each inner value
// running from 0 up to the one outside it.
std::vector<std::vector<int>> NonIncreasing(int length, int range) {
  std::vector<std::vector<int>> out;
  std::vector<int> t(static_cast<size_t>(length), 0);
  std::function<void(int, int)> walk = [&](int at, int limit) {
    if (at == length) {
      out.push_back(t);
      return;
    }
    for (int v = 0; v <= limit; ++v) {
      t[static_cast<size_t>(at)] = v;
      walk(at + 1, v);
    }
  };
  walk(0, range - 1);
  return out;
}

Pack ReadManifest(const std::string& path) {
  Pack pack;
  std::istringstream in(ReadFile(path));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string where = path + ":" + std::to_string(number) + ": ";
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "pack") {
      std::string form;
      words >> pack.Name >> form;
      if (pack.Name.empty() || (form != "sizetable" && form != "archive")) throw Failure(where + "pack <Name> <sizetable|archive>");
      pack.Archive = form == "archive";
    } else if (verb == "empty") {
      int count = 0;
      words >> count;
      if (count <= 0) throw Failure(where + "empty <count>");
      pack.Slots.resize(pack.Slots.size() + static_cast<size_t>(count));
    } else if (verb == "group") {
      std::string name, stage, file, dimension;
      words >> name >> stage >> file;
      if (file.empty()) throw Failure(where + "group <name> <stage> <template> [<dimension>:<radix>]...");
      Stage s = StageOf(stage);
      std::string source = ReadFile(DirectoryOf(path) + "/" + file);
      std::vector<std::pair<std::string, int>> dims;
      std::vector<std::vector<std::vector<int>>> tuples;  // per dimension: the tuple of each digit, or none
      std::string fixed;
      while (words >> dimension) {
        size_t equals = dimension.find('=');
        size_t colon = dimension.find(':');
        if (equals != std::string::npos && (colon == std::string::npos || equals < colon)) {
          if (equals == 0) throw Failure(where + "bad define " + dimension);
          fixed += "#define " + dimension.substr(0, equals) + " " + dimension.substr(equals + 1) + "\n";
          continue;
        }
        int radix = colon == std::string::npos ? 0 : std::atoi(dimension.c_str() + colon + 1);
        if (colon == 0 || radix < 1 || radix > 128) throw Failure(where + "bad dimension " + dimension);
        std::vector<std::vector<int>> list;
        if (equals != std::string::npos) {
          int length = 0, range = 0;
          if (std::sscanf(dimension.c_str() + equals + 1, "%dof%d", &length, &range) != 2 || length < 1 ||
              length > 8 || range < 1 || range > 8)
            throw Failure(where + "bad combination " + dimension);
          list = NonIncreasing(length, range);
          if (static_cast<int>(list.size()) != radix)
            throw Failure(where + dimension + ": " + std::to_string(list.size()) + " combinations");
        }
        dims.push_back({dimension.substr(0, std::min(colon, equals)), radix});
        tuples.push_back(std::move(list));
      }
      size_t count = 1;
      for (const auto& d : dims) count *= static_cast<size_t>(d.second);
      for (size_t slot = 0; slot < count; ++slot) {
        std::vector<int> digits(dims.size());
        size_t rest = slot;
        for (size_t i = dims.size(); i-- > 0;) {
          digits[i] = static_cast<int>(rest % static_cast<size_t>(dims[i].second));
          rest /= static_cast<size_t>(dims[i].second);
        }
        std::string slotName = name, defines = fixed;
        for (size_t i = 0; i < dims.size(); ++i) {
          slotName += "." + dims[i].first + std::to_string(digits[i]);
          std::string upper = dims[i].first;
          for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          defines += "#define " + upper + " " + std::to_string(digits[i]) + "\n";
          if (!tuples[i].empty()) {
            const std::vector<int>& t = tuples[i][static_cast<size_t>(digits[i])];
            for (size_t j = 0; j < t.size(); ++j)
              defines += "#define " + upper + "_" + std::to_string(j) + " " + std::to_string(t[j]) + "\n";
          }
        }
        Slot out;
        out.Name = slotName;
        out.StageOf = s;
        try {
          out.Blob = MakeBlob(s, WithDefines(source, defines));
        } catch (const Failure& f) {
          throw Failure(where + slotName + ": " + f.what());
        }
        pack.Slots.push_back(std::move(out));
      }
    } else if (verb == "file") {
      std::string name, stage, file, define;
      words >> name >> stage >> file;
      if (file.empty()) throw Failure(where + "file <entry> <stage> <template> [<NAME>=<value>]...");
      Stage s = StageOf(stage);
      std::string defines;
      while (words >> define) {
        size_t equals = define.find('=');
        if (equals == std::string::npos || equals == 0) throw Failure(where + "bad define " + define);
        defines += "#define " + define.substr(0, equals) + " " + define.substr(equals + 1) + "\n";
      }
      Slot out;
      out.Name = name;
      out.StageOf = s;
      try {
        out.Blob = MakeBlob(s, WithDefines(ReadFile(DirectoryOf(path) + "/" + file), defines));
      } catch (const Failure& f) {
        throw Failure(where + name + ": " + f.what());
      }
      pack.Slots.push_back(std::move(out));
    } else {
      throw Failure(where + "unknown statement " + verb);
    }
  }
  if (pack.Name.empty()) throw Failure(path + ": no pack statement");
  return pack;
}

std::vector<uint8_t> PackBytes(const Pack& pack) {
  std::vector<uint8_t> bytes;
  if (pack.Archive) {
    std::vector<kvatest::File> files;
    for (const Slot& s : pack.Slots) {
      if (!s.Name.empty()) files.push_back({s.Name + kStageExtensions[s.StageOf], s.Blob});
    }
    bytes = kvatest::BuildKva(files);
  } else {
    bytes.resize(pack.Slots.size() * 2);
    for (size_t i = 0; i < pack.Slots.size(); ++i) {
      size_t size = pack.Slots[i].Blob.size();
      if (size > 0xFFFF) throw Failure(pack.Name + ": " + pack.Slots[i].Name + " is larger than a size table holds");
      bytes[i * 2] = static_cast<uint8_t>(size), bytes[i * 2 + 1] = static_cast<uint8_t>(size >> 8);
    }
    for (const Slot& s : pack.Slots) bytes.insert(bytes.end(), s.Blob.begin(), s.Blob.end());
  }
  std::vector<uint8_t> packed(Archive_LzPackBound(bytes.size()));
  int64_t size = LzPack(bytes.data(), static_cast<uint32_t>(bytes.size()), packed.data());
  if (size < 0) throw Failure(pack.Name + ": LZ packing failed");
  packed.resize(static_cast<size_t>(size));
  return packed;
}

std::string Generate(const std::vector<Pack>& packs, std::string* header) {
  std::string source =
      "// Generated by kvshaderpack from the shader manifests; not to be edited or committed.\n"
      "#include \"KvShaderPacks.h\"\n\n";
  *header =
      "// Generated by kvshaderpack from the shader manifests; not to be edited or committed.\n"
      "// Each pack is a Base64 blob of an LZ stream, decoded in place (hence writable).\n"
      "#pragma once\n\n";
  for (const Pack& pack : packs) {
    std::vector<uint8_t> packed = PackBytes(pack);
    std::string text(EncodeBase64Blob(packed.data(), static_cast<uint32_t>(packed.size()), nullptr), '\0');
    EncodeBase64Blob(packed.data(), static_cast<uint32_t>(packed.size()), text.data());
    *header += "extern char KvShaderPack_" + pack.Name + "[];\n";
    *header += "constexpr int KvShaderPack_" + pack.Name + "_Slots = " + std::to_string(pack.Slots.size()) + ";\n";
    source += "char KvShaderPack_" + pack.Name + "[] =";
    for (size_t at = 0; at < text.size(); at += 100) source += "\n    \"" + text.substr(at, 100) + "\"";
    source += ";\n\n";
  }
  return source;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kvshaderpack pack <out.cpp> <out.h> <manifest>...\n"
               "       kvshaderpack blob <vertex|pixel|geometry> <in.glsl> <out.blob>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 4 && std::strcmp(argv[1], "pack") == 0) {
      std::vector<Pack> packs;
      for (int i = 4; i < argc; ++i) packs.push_back(ReadManifest(argv[i]));
      std::string header;
      std::string source = Generate(packs, &header);
      WriteFile(argv[3], header);
      WriteFile(argv[2], source);
      return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "blob") == 0) {
      std::vector<uint8_t> blob = MakeBlob(StageOf(argv[2]), ReadFile(argv[3]));
      WriteFile(argv[4], std::string(blob.begin(), blob.end()));
      return 0;
    }
    return Usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvshaderpack: %s\n", e.what());
    return 1;
  }
}
