// kvshaderpack: the build's shader-pack generator.
//
//   kvshaderpack pack <out.cpp> <out.h> <manifest>...
//     Turns each manifest's slots into GLSL program blobs, packs them in the
//     manifest's form, LZ-packs the result and writes it Base64-encoded into
//     a writable char array of the generated source (the library's own LZ
//     and Base64 encoders, so its decoders read exactly what they expect).
//   kvshaderpack blob <vertex|pixel|geometry> <in.glsl> <out.blob> [d3d9]
//     Turns one GLSL file into one blob (a Direct3D 9 program with d3d9).
// Both compile every program's text with the machine's GL first (Mesa
// through an EGL surfaceless context, as the shader loads compile it) and
// stop with the compiler's messages, as "<file>:<line>:<column>: ...", and
// exit code 1 when any does not compile.
//
// Manifest (one statement a line, '#' starts a comment):
//   pack <Name> <sizetable|archive> [d3d9]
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
// its trailing digits, index = those digits; a name "in_<name>" stands for
// <name>, so that a vertex shader can pass COLOR0 on as its output COLOR0),
// "in" variables of a pixel shader (what the stage before it must write),
// uniform blocks "<ST>_b<n>"
// (constant buffers), sampler uniforms "<ST>_t<n>" (textures) and "out"
// variables of a pixel shader named "SV_Target<n>" (outputs).
// A group name holding "{<dim>}" marks is named by putting each digit in its
// mark instead. A d3d9 pack holds Direct3D 9 programs: register ranges
// "uniform vec4 <ST>_c<n>[count]" (ivec4 _i: int4, bool _b: bool) become
// entries, and the blob is preceded by "KVG9" and a comment token with the
// program's constant table (see MakeBlob9).
// A file statement makes one slot named <entry> (the archive form adds the
// stage's extension) from the template with "#define <NAME> <value>" lines.
// A dimension followed by "!<digit>[,<digit>...]" leaves the slots with one
// of those digits empty.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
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

// The text a program carries: the template's lines without comments,
// indentation and empty lines (the sets hold thousands of variants of a
// template, so the comments would otherwise be much of their bytes). The
// preprocessing is left to the compiler. A text with block comments is kept
// as it is.
std::string CompactText(const std::string& text) {
  if (text.find("/*") != std::string::npos) return text;
  std::string out;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    std::string line = Trim(raw.substr(0, raw.find("//")));
    if (line.empty()) continue;
    out += line;
    out += '\n';
  }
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

// The entry kind of a Direct3D 9 register range declared "uniform <type>
// <name>" (4 float4 "<ST>_c<n>", 5 int4 "<ST>_i<n>", 6 bool "<ST>_b<n>"),
// or 0 for anything else.
uint8_t RegisterKind(const std::string& type, const std::string& name, const std::string& prefix) {
  std::string base;
  int index = 0;
  if (!SplitIndex(name, &base, &index)) return 0;
  if (type == "vec4" && base == prefix + "_c") return 4;
  if (type == "ivec4" && base == prefix + "_i") return 5;
  if (type == "bool" && base == prefix + "_b") return 6;
  return 0;
}

// `registers`: a Direct3D 9 program, whose register ranges are entries too
// (their declaration lines are collected in *registerLines).
// `lines`: the text's ActiveLines.
std::vector<Entry> EntriesOf(Stage stage, const std::vector<std::string>& lines, bool registers = false,
                             std::vector<std::string>* registerLines = nullptr) {
  std::vector<Entry> entries;
  std::string prefix = kStagePrefixes[stage];
  for (const std::string& raw : lines) {
    std::string line = raw.substr(0, raw.find("//"));
    std::vector<std::string> w = Words(line);
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] == "uniform" && i + 1 < w.size()) {
        // A block "uniform VS_b3 {", or a sampler "uniform sampler2D PS_t0;".
        std::string base;
        int index = 0;
        if (i + 2 < w.size() && w[i + 2] == "{" && SplitIndex(w[i + 1], &base, &index) && base == prefix + "_b") {
          entries.push_back({0, static_cast<uint8_t>(index), w[i + 1], ""});
        } else if (registers && i + 2 < w.size() && RegisterKind(w[i + 1], w[i + 2], prefix) != 0) {
          // "uniform vec4 VS_c4[2];": float4 registers 4-5 (ivec4 _i: int4,
          // bool _b: bool); the count in the semantic.
          SplitIndex(w[i + 2], &base, &index);
          int count = 1;
          if (i + 4 < w.size() && w[i + 3] == "[") count = std::atoi(w[i + 4].c_str());
          if (count < 1) throw Failure("bad register count of " + w[i + 2]);
          entries.push_back({RegisterKind(w[i + 1], w[i + 2], prefix), static_cast<uint8_t>(index), w[i + 2],
                             std::to_string(count)});
          registerLines->push_back(raw);
        } else if (i + 2 < w.size() && w[i + 1].rfind("sampler", 0) == 0 && SplitIndex(w[i + 2], &base, &index) &&
                   base == prefix + "_t") {
          entries.push_back({1, static_cast<uint8_t>(index), w[i + 2], ""});
        }
      } else if ((w[i] == "in" || w[i] == "out") && i + 2 < w.size() && (i == 0 || w[i - 1] == "flat" ||
                 w[i - 1] == "smooth" || w[i - 1] == "noperspective" || w[i - 1] == "centroid" || w[i - 1] == ")")) {
        // A block "in Name { ... }" is listed by its block name.
        const std::string& name = w[i + 2] == "{" ? w[i + 1] : w[i + 2];
        std::string base;
        int index = 0;
        if (w[i] == "in" && stage == kVertex &&
            SplitIndex(name.rfind("in_", 0) == 0 ? name.substr(3) : name, &base, &index)) {
          entries.push_back({2, static_cast<uint8_t>(index), name, base});
        } else if (w[i] == "in" && stage == kPixel) {
          if (!SplitIndex(name, &base, &index)) base = name, index = 0;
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
std::vector<uint8_t> MakeBlob(Stage stage, const std::string& text, const std::vector<Entry>& entries) {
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
  const std::string body = CompactText(text);
  if (body.empty()) throw Failure("empty shader text");
  Put32(b, 12, static_cast<uint32_t>(b.size()));
  Put32(b, 16, static_cast<uint32_t>(body.size()));
  Put32(b, 20, static_cast<uint32_t>(entries.size()));
  Put32(b, 24, 28);
  b.insert(b.end(), body.begin(), body.end());
  Put32(b, 8, static_cast<uint32_t>(b.size()));
  return b;
}

// ---- Direct3D 9 programs: "KVG9", a comment token (0xFFFE, length in words
// in the high half) holding "CTAB" and a constant table of Direct3D 9's
// layout, then the GLSL blob with its register-range entries. The table
// names every register range and sampler: by the uniform's name, or by the
// name a trailing "// ctab: <name> [= <default values>...]" gives.

void Align4(std::vector<uint8_t>& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

uint32_t AddString(std::vector<uint8_t>& t, const std::string& text) {
  uint32_t at = static_cast<uint32_t>(t.size());
  t.insert(t.end(), text.begin(), text.end());
  t.push_back(0);
  Align4(t);
  return at;
}

std::vector<uint8_t> ConstantTable(Stage stage, const std::vector<Entry>& entries,
                                   const std::vector<std::string>& registerLines) {
  struct Constant {
    std::string name;
    uint16_t set, index, count;
    std::vector<float> defaults;
  };
  std::vector<Constant> constants;
  size_t line = 0;
  for (const Entry& e : entries) {
    if (e.Kind == 1) {
      constants.push_back({e.Name, 3, e.Slot, 1, {}});
    } else if (e.Kind >= 4) {
      Constant c{e.Name, static_cast<uint16_t>(e.Kind == 4 ? 2 : e.Kind == 5 ? 1 : 0), e.Slot,
                 static_cast<uint16_t>(std::atoi(e.Semantic.c_str())), {}};
      const std::string& raw = registerLines.at(line++);
      size_t tag = raw.find("// ctab:");
      if (tag != std::string::npos) {
        std::istringstream words(raw.substr(tag + 8));
        std::string name, equals;
        words >> name >> equals;
        if (name.empty()) throw Failure("ctab without a name: " + raw);
        c.name = name;
        float v = 0;
        if (equals == "=") {
          while (words >> v) c.defaults.push_back(v);
        }
      }
      constants.push_back(c);
    }
  }
  const uint32_t version = stage == kPixel ? 0xFFFF0300u : 0xFFFE0300u;
  std::vector<uint8_t> t(28 + constants.size() * 20, 0);
  Put32(t, 0, 28);
  Put32(t, 8, version);
  Put32(t, 12, static_cast<uint32_t>(constants.size()));
  Put32(t, 16, 28);
  Put32(t, 4, AddString(t, "kvshaderpack"));
  Put32(t, 24, AddString(t, stage == kPixel ? "ps_3_0" : "vs_3_0"));
  for (size_t i = 0; i < constants.size(); ++i) {
    const Constant& c = constants[i];
    size_t at = 28 + i * 20;
    Put32(t, at, AddString(t, c.name));
    Put16(t, at + 4, c.set);
    Put16(t, at + 6, c.index);
    Put16(t, at + 8, c.count);
    // Type: class vector (1) or object (4); type bool 1, int 2, float 3, sampler2D 12.
    uint32_t type = static_cast<uint32_t>(t.size());
    t.resize(t.size() + 16, 0);
    Put16(t, type, c.set == 3 ? 4 : 1);
    Put16(t, type + 2, c.set == 3 ? 12 : c.set == 2 ? 3 : c.set == 1 ? 2 : 1);
    Put16(t, type + 4, 1);
    Put16(t, type + 6, c.set == 3 || c.set == 0 ? 1 : 4);
    Put16(t, type + 8, c.count);
    Put32(t, at + 12, type);
    if (!c.defaults.empty()) {
      uint32_t values = static_cast<uint32_t>(t.size());
      for (float v : c.defaults) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        t.resize(t.size() + 4);
        Put32(t, t.size() - 4, bits);
      }
      Put32(t, at + 16, values);
    }
  }
  return t;
}

std::vector<uint8_t> MakeBlob9(Stage stage, const std::string& text, const std::vector<std::string>& lines) {
  std::vector<std::string> registerLines;
  std::vector<Entry> entries = EntriesOf(stage, lines, true, &registerLines);
  std::vector<uint8_t> table = ConstantTable(stage, entries, registerLines);
  size_t words = 1 + table.size() / 4;
  if (words > 0x7FFF) throw Failure("constant table too large");
  std::vector<uint8_t> b(8, 0);
  std::memcpy(b.data(), "KVG9", 4);
  Put32(b, 4, 0xFFFEu | static_cast<uint32_t>(words) << 16);
  b.insert(b.end(), {'C', 'T', 'A', 'B'});
  b.insert(b.end(), table.begin(), table.end());
  std::vector<uint8_t> inner = MakeBlob(stage, text, entries);
  b.insert(b.end(), inner.begin(), inner.end());
  return b;
}

// A program blob of a text (a Direct3D 9 program with `d3d9`); `lines`: the
// text's ActiveLines.
std::vector<uint8_t> MakeProgram(bool d3d9, Stage stage, const std::string& text,
                                 const std::vector<std::string>& lines) {
  return d3d9 ? MakeBlob9(stage, text, lines) : MakeBlob(stage, text, EntriesOf(stage, lines));
}

// The template with the slot's #defines after its #version line.
std::string WithDefines(const std::string& source, const std::string& defines) {
  size_t version = source.find("#version");
  if (version == std::string::npos) return defines + source;
  size_t end = source.find('\n', version);
  if (end == std::string::npos) return source + "\n" + defines;
  return source.substr(0, end + 1) + defines + source.substr(end + 1);
}

// ---- the GL compiler: each stage's text is compiled as the stand-ins
// compile it when a shader is loaded, by the machine's GL (Mesa) through an
// EGL surfaceless context, so that text the load would refuse never makes a
// blob.

struct CompileJob {
  Stage StageOf;
  std::string Text;
  std::string File;    // the GLSL file the text comes from
  int VersionLine = 0;  // the file's line the slot's #defines follow (0: before the first)
  int AddedLines = 0;   // how many lines they are
  std::string Where;    // what made the text (a manifest line and slot), or empty
};

class GlCompiler {
 public:
  GlCompiler() = default;
  GlCompiler(const GlCompiler&) = delete;
  GlCompiler& operator=(const GlCompiler&) = delete;
  ~GlCompiler() {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
      eglReleaseThread();
    }
  }

  // A GL 3.3 core context current on the calling thread, as the stand-ins
  // make one without a display; false and *why when there is none.
  bool Start(std::string* why) {
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getDisplay == nullptr) return Fail(why, "EGL has no eglGetPlatformDisplayEXT");
    display_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor))
      return Fail(why, "no EGL surfaceless display (Mesa's libegl-mesa0 and libgl1-mesa-dri)");
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    if (eglBindAPI(EGL_OPENGL_API)) context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
      return Fail(why, "no OpenGL 3.3 core context on the EGL surfaceless display");
    createShader_ = Proc<PFNGLCREATESHADERPROC>("glCreateShader");
    shaderSource_ = Proc<PFNGLSHADERSOURCEPROC>("glShaderSource");
    compileShader_ = Proc<PFNGLCOMPILESHADERPROC>("glCompileShader");
    getShaderiv_ = Proc<PFNGLGETSHADERIVPROC>("glGetShaderiv");
    getShaderInfoLog_ = Proc<PFNGLGETSHADERINFOLOGPROC>("glGetShaderInfoLog");
    deleteShader_ = Proc<PFNGLDELETESHADERPROC>("glDeleteShader");
    if (!createShader_ || !shaderSource_ || !compileShader_ || !getShaderiv_ || !getShaderInfoLog_ || !deleteShader_)
      return Fail(why, "the GL context lacks the shader entry points");
    return true;
  }

  // Empty when the text compiles, else the compiler's message, its lines
  // given as "<file>:<line>:<column>: ..." in the job's file.
  std::string Compile(const CompileJob& job) {
    static const GLenum kTypes[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER};
    GLuint name = createShader_(kTypes[job.StageOf]);
    if (name == 0) return job.File + ": the GL made no shader object\n";
    const GLchar* source = job.Text.c_str();
    shaderSource_(name, 1, &source, nullptr);
    compileShader_(name);
    GLint compiled = GL_FALSE, length = 0;
    getShaderiv_(name, GL_COMPILE_STATUS, &compiled);
    std::string log;
    if (compiled != GL_TRUE) {
      getShaderiv_(name, GL_INFO_LOG_LENGTH, &length);
      log.assign(length > 0 ? static_cast<size_t>(length) : 1, '\0');
      getShaderInfoLog_(name, static_cast<GLsizei>(log.size()), nullptr, log.data());
      log = Located(job, log.c_str());
    }
    deleteShader_(name);
    return log;
  }

 private:
  static bool Fail(std::string* why, const char* text) {
    *why = text;
    return false;
  }
  template <typename F>
  static F Proc(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
  }

  // Mesa's "0:<line>(<column>): error: ..." lines as "<file>:<line>:<column>:
  // error: ...", the line counted in the file (without the added #defines),
  // the column counted from 1 as other compilers do (Mesa counts from 0).
  static std::string Located(const CompileJob& job, const std::string& log) {
    static const std::regex kLine(R"(^\d+:(\d+)\((\d+)\): (.*)$)");
    std::istringstream in(log);
    std::string line, out;
    const std::string prefix = job.Where.empty() ? "" : job.Where + ": ";
    while (std::getline(in, line)) {
      if (Trim(line).empty()) continue;
      std::smatch m;
      if (std::regex_match(line, m, kLine)) {
        int at = std::atoi(m[1].str().c_str());
        if (at > job.VersionLine + job.AddedLines) at -= job.AddedLines;
        const int column = std::atoi(m[2].str().c_str()) + 1;
        out += prefix + job.File + ":" + std::to_string(at) + ":" + std::to_string(column) + ": " + m[3].str() + "\n";
      } else {
        out += prefix + job.File + ": " + line + "\n";
      }
    }
    return out.empty() ? prefix + job.File + ": the GL compiler refused the shader\n" : out;
  }

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  PFNGLCREATESHADERPROC createShader_ = nullptr;
  PFNGLSHADERSOURCEPROC shaderSource_ = nullptr;
  PFNGLCOMPILESHADERPROC compileShader_ = nullptr;
  PFNGLGETSHADERIVPROC getShaderiv_ = nullptr;
  PFNGLGETSHADERINFOLOGPROC getShaderInfoLog_ = nullptr;
  PFNGLDELETESHADERPROC deleteShader_ = nullptr;
};

// The texts to compile. Slots of a group whose #defines keep the same lines
// (choose the same branches) compile alike: the first stands for the others.
class CompileSet {
 public:
  // `lines`: the text's ActiveLines; `make` gives the job when it is needed.
  template <typename Make>
  void Add(Stage stage, const std::vector<std::string>& lines, Make&& make) {
    std::string key(1, static_cast<char>('0' + stage));
    for (const std::string& line : lines) key += line + '\n';
    if (seen_.insert(std::move(key)).second) jobs_.push_back(make());
  }

  // Compiles every job, on several threads (a context each); throws with
  // the messages of the jobs that do not compile, in the jobs' order.
  void CompileAll() const {
    if (jobs_.empty()) return;
    // Mesa's notes about the devices it looks at are not the build's business;
    // a software GL needs no drawing threads to compile.
    setenv("EGL_LOG_LEVEL", "fatal", 0);
    setenv("LP_NUM_THREADS", "0", 0);
    const unsigned threads = std::max(1u, std::min({std::thread::hardware_concurrency(), 8u,
                                                    static_cast<unsigned>((jobs_.size() + 31) / 32)}));
    std::vector<std::string> messages(jobs_.size());
    std::vector<std::string> failures(threads);
    std::atomic<size_t> next{0};
    auto work = [&](unsigned worker) {
      GlCompiler compiler;
      if (!compiler.Start(&failures[worker])) return;
      for (size_t i = next++; i < jobs_.size(); i = next++) messages[i] = compiler.Compile(jobs_[i]);
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (std::thread& t : pool) t.join();
    for (const std::string& f : failures) {
      if (!f.empty()) throw Failure("cannot compile GLSL: " + f);
    }
    std::string all;
    int failed = 0;
    for (const std::string& m : messages) {
      if (m.empty()) continue;
      if (++failed <= 10) all += m;
    }
    if (failed > 10) all += "... and " + std::to_string(failed - 10) + " more programs that do not compile\n";
    if (failed > 0) throw Failure("GLSL that does not compile:\n" + all);
  }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<CompileJob> jobs_;
};

// The job of a file's text with `defines` put after its #version line (as
// WithDefines puts them).
CompileJob JobOf(Stage stage, const std::string& file, const std::string& source, const std::string& defines,
                 const std::string& where) {
  CompileJob job{stage, WithDefines(source, defines), file, 0, 0, where};
  const size_t version = source.find("#version");
  if (version != std::string::npos)
    job.VersionLine = 1 + static_cast<int>(std::count(source.begin(), source.begin() + version, '\n'));
  job.AddedLines = static_cast<int>(std::count(defines.begin(), defines.end(), '\n'));
  return job;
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
  bool D3D9 = false;  // Direct3D 9 programs (register ranges, constant table)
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

// The manifest's pack; the text of each of its slots goes into *compile.
Pack ReadManifest(const std::string& path, CompileSet* compile) {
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
      std::string form, target;
      words >> pack.Name >> form >> target;
      if (pack.Name.empty() || (form != "sizetable" && form != "archive") || (!target.empty() && target != "d3d9"))
        throw Failure(where + "pack <Name> <sizetable|archive> [d3d9]");
      pack.Archive = form == "archive";
      pack.D3D9 = target == "d3d9";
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
      const std::string filePath = DirectoryOf(path) + "/" + file;
      std::string source = ReadFile(filePath);
      std::vector<std::pair<std::string, int>> dims;
      std::vector<std::vector<std::vector<int>>> tuples;  // per dimension: the tuple of each digit, or none
      std::vector<std::vector<int>> skipped;               // per dimension: digits whose slots stay empty
      std::string fixed;
      while (words >> dimension) {
        std::vector<int> skip;
        size_t bang = dimension.find('!');
        if (bang != std::string::npos && dimension.find(':') != std::string::npos && bang > dimension.find(':')) {
          std::istringstream list(dimension.substr(bang + 1));
          std::string value;
          while (std::getline(list, value, ',')) {
            if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])))
              throw Failure(where + "bad skipped digit in " + dimension);
            skip.push_back(std::atoi(value.c_str()));
          }
          dimension = dimension.substr(0, bang);
        }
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
        skipped.push_back(std::move(skip));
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
        bool empty = false;
        for (size_t i = 0; i < dims.size(); ++i)
          empty = empty || std::find(skipped[i].begin(), skipped[i].end(), digits[i]) != skipped[i].end();
        if (empty) {
          pack.Slots.emplace_back();
          continue;
        }
        std::string slotName = name, defines = fixed;
        bool pattern = name.find('{') != std::string::npos;
        for (size_t i = 0; i < dims.size(); ++i) {
          if (pattern) {
            std::string mark = "{" + dims[i].first + "}";
            size_t at = slotName.find(mark);
            if (at == std::string::npos) throw Failure(where + name + " has no " + mark);
            slotName.replace(at, mark.size(), std::to_string(digits[i]));
          } else {
            slotName += "." + dims[i].first + std::to_string(digits[i]);
          }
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
          const std::string text = WithDefines(source, defines);
          const std::vector<std::string> lines = ActiveLines(text);
          out.Blob = MakeProgram(pack.D3D9, s, text, lines);
          compile->Add(s, lines, [&] { return JobOf(s, filePath, source, defines, where + slotName); });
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
      const std::string filePath = DirectoryOf(path) + "/" + file;
      try {
        const std::string source = ReadFile(filePath);
        const std::string text = WithDefines(source, defines);
        const std::vector<std::string> lines = ActiveLines(text);
        out.Blob = MakeProgram(pack.D3D9, s, text, lines);
        compile->Add(s, lines, [&] { return JobOf(s, filePath, source, defines, where + name); });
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
               "       kvshaderpack blob <vertex|pixel|geometry> <in.glsl> <out.blob> [d3d9]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 4 && std::strcmp(argv[1], "pack") == 0) {
      std::vector<Pack> packs;
      CompileSet compile;
      for (int i = 4; i < argc; ++i) packs.push_back(ReadManifest(argv[i], &compile));
      compile.CompileAll();
      std::string header;
      std::string source = Generate(packs, &header);
      WriteFile(argv[3], header);
      WriteFile(argv[2], source);
      return 0;
    }
    if ((argc == 5 || (argc == 6 && std::strcmp(argv[5], "d3d9") == 0)) && std::strcmp(argv[1], "blob") == 0) {
      const Stage stage = StageOf(argv[2]);
      const std::string source = ReadFile(argv[3]);
      const std::vector<std::string> lines = ActiveLines(source);
      std::vector<uint8_t> blob = MakeProgram(argc == 6, stage, source, lines);
      CompileSet compile;
      compile.Add(stage, lines, [&] { return JobOf(stage, argv[3], source, "", ""); });
      try {
        compile.CompileAll();
      } catch (const Failure&) {
        std::remove(argv[4]);  // no blob of an earlier text stays behind
        throw;
      }
      WriteFile(argv[4], std::string(blob.begin(), blob.end()));
      return 0;
    }
    return Usage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kvshaderpack: %s\n", e.what());
    return 1;
  }
}
