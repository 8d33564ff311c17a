// Test-side writer of DirectX .x files from the file layout alone: one tree
// of data objects written as text, or as binary tokens with 32- or 64-bit
// floats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace xtest {

// Tests build a tree of Obj nodes with Make, Ref and the small builders, then hand the top objects
// to Text or Binary. Both put a header first and walk the tree depth first, choosing an object's
// layout by its template name and writing its own data before its children. Counts in the output
// come from vector sizes, while fixed-size data is indexed directly, so the caller must fill those
// vectors completely.
struct Key {
  uint32_t time;
  std::vector<double> values;
};

struct IndexedColor {
  uint32_t index;
  double rgba[4];
};

// One data object. Which fields are written depends on the template; a
// child with an empty template is a reference to the child's name.
struct Obj {
  // A template without a branch in the writers, such as Frame or Animation, gets only its name,
  // braces and children.
  std::string tmpl, name;
  std::vector<double> floats;                // Material (11), FrameTransformMatrix (16), Mesh/MeshNormals
                                             // vectors, MeshTextureCoords pairs, SkinWeights matrix (16)
  std::vector<std::vector<uint32_t>> faces;  // Mesh, MeshNormals
  // For MeshMaterialList, {8, 0, 1, 2, 3, 4, 7} means eight materials and six face entries.
  std::vector<uint32_t> ints;                // MeshMaterialList (count, then indices), XSkinMeshHeader,
                                             // SkinWeights vertices, AnimationOption
  std::vector<double> weights;               // SkinWeights
  std::string str;                           // TextureFilename, SkinWeights node
  std::vector<IndexedColor> colors;          // MeshVertexColors
  bool singleSemicolonColors = false;        // MeshVertexColors entries end ";," instead of ";;,"
  uint32_t keyType = 0;                      // AnimationKey
  std::vector<Key> keys;
  std::vector<Obj> children;
  // Goes right after the opening brace line, before the template's own data, and must bring its
  // own line breaks.
  std::string raw;                           // text written as it stands (text form only)
};

// The empty template is what marks a reference; whether an object of that name exists is not
// checked.
inline Obj Ref(const std::string& name) {
  Obj o;
  o.name = name;
  return o;
}

// Nine significant digits are enough for a 32-bit float to survive the trip through text. Whole
// numbers come out without a decimal point, so 1 is "1".
inline std::string Num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.9g", v);
  return buffer;
}

// ------------------------------------------------------------------ text

inline std::string JoinNumbers(const std::vector<double>& v, size_t from, size_t count, const char* sep) {
  // Puts the separator between numbers only, so callers add the closing marks. The range from +
  // count must lie within v.
  std::string out;
  for (size_t i = 0; i < count; ++i) out += Num(v[from + i]) + (i + 1 < count ? sep : "");
  return out;
}

inline void WriteText(const Obj& o, std::string& out, int depth) {
  std::string tab(depth, ' ');
  if (o.tmpl.empty()) {
    out += tab + "{ " + o.name + " }\n";
    return;
  }
  out += tab + o.tmpl + (o.name.empty() ? "" : " " + o.name) + " {\n";
  std::string in = tab + " ";
  const std::string& t = o.tmpl;
  if (!o.raw.empty()) out += o.raw;
  if (t == "Mesh" || t == "MeshNormals") {
    size_t n = o.floats.size() / 3;
    out += in + std::to_string(n) + ";\n";
    // The first semicolon ends the vector's last number, the next mark separates or ends the
    // array: (0,0,1) is "0;0;1;," in the middle and "0;0;1;;" at the end.
    for (size_t i = 0; i < n; ++i) out += in + JoinNumbers(o.floats, 3 * i, 3, ";") + ";" + (i + 1 < n ? ",\n" : ";\n");
    out += in + std::to_string(o.faces.size()) + ";\n";
    for (size_t f = 0; f < o.faces.size(); ++f) {
      // Each face carries its own corner count, so triangles and quads can mix: a last quad reads
      // "4;0,1,2,3;;".
      out += in + std::to_string(o.faces[f].size()) + ";";
      for (size_t i = 0; i < o.faces[f].size(); ++i)
        out += std::to_string(o.faces[f][i]) + (i + 1 < o.faces[f].size() ? "," : "");
      out += f + 1 < o.faces.size() ? ";,\n" : ";;\n";
    }
  } else if (t == "MeshTextureCoords") {
    size_t n = o.floats.size() / 2;
    out += in + std::to_string(n) + ";\n";
    for (size_t i = 0; i < n; ++i) out += in + JoinNumbers(o.floats, 2 * i, 2, ";") + ";" + (i + 1 < n ? ",\n" : ";\n");
  } else if (t == "MeshMaterialList") {
    // The leading material count is not a face entry, hence the minus one; ints must hold at least
    // that count.
    out += in + std::to_string(o.ints[0]) + ";\n" + in + std::to_string(o.ints.size() - 1) + ";\n";
    for (size_t i = 1; i < o.ints.size(); ++i) out += in + std::to_string(o.ints[i]) + (i + 1 < o.ints.size() ? ",\n" : ";;\n");
    // With no face entries the loop above writes nothing, so the empty array still needs its
    // closing semicolon.
    if (o.ints.size() == 1) out += in + ";\n";
  } else if (t == "Material") {
    // The eleven floats split as 4 + 1 + 3 + 3, starting at 0, 4, 5 and 8.
    out += in + JoinNumbers(o.floats, 0, 4, ";") + ";;\n" + in + Num(o.floats[4]) + ";\n";
    out += in + JoinNumbers(o.floats, 5, 3, ";") + ";;\n" + in + JoinNumbers(o.floats, 8, 3, ";") + ";;\n";
  } else if (t == "TextureFilename") {
    out += in + "\"" + o.str + "\";\n";
  } else if (t == "MeshVertexColors") {
    out += in + std::to_string(o.colors.size()) + ";\n";
    for (size_t i = 0; i < o.colors.size(); ++i) {
      const IndexedColor& c = o.colors[i];
      out += in + std::to_string(c.index) + ";" + Num(c.rgba[0]) + ";" + Num(c.rgba[1]) + ";" + Num(c.rgba[2]) + ";" +
             Num(c.rgba[3]) + (o.singleSemicolonColors ? ";" : ";;") + (i + 1 < o.colors.size() ? ",\n" : ";\n");
    }
  } else if (t == "FrameTransformMatrix") {
    out += in + JoinNumbers(o.floats, 0, 16, ",") + ";;\n";
  } else if (t == "XSkinMeshHeader" || t == "AnimationOption") {
    for (uint32_t v : o.ints) out += in + std::to_string(v) + ";\n";
  } else if (t == "SkinWeights") {
    // One count serves both the vertex indices and the weights, so the two vectors must be equally
    // long and in the same order.
    out += in + "\"" + o.str + "\";\n" + in + std::to_string(o.ints.size()) + ";\n";
    for (size_t i = 0; i < o.ints.size(); ++i) out += in + std::to_string(o.ints[i]) + (i + 1 < o.ints.size() ? ",\n" : ";\n");
    for (size_t i = 0; i < o.weights.size(); ++i) out += in + Num(o.weights[i]) + (i + 1 < o.weights.size() ? ",\n" : ";\n");
    out += in + JoinNumbers(o.floats, 0, 16, ",") + ";;\n";
  } else if (t == "AnimationKey") {
    out += in + std::to_string(o.keyType) + ";\n" + in + std::to_string(o.keys.size()) + ";\n";
    for (size_t i = 0; i < o.keys.size(); ++i) {
      const Key& k = o.keys[i];
      // A key at time 10 with values 0,0,0,1 becomes "10;4;0,0,0,1;;,", and the last key ends in
      // ";;;" to close the key array too.
      out += in + std::to_string(k.time) + ";" + std::to_string(k.values.size()) + ";" +
             JoinNumbers(k.values, 0, k.values.size(), ",") + (i + 1 < o.keys.size() ? ";;,\n" : ";;;\n");
    }
  }
  for (const Obj& c : o.children) WriteText(c, out, depth + 1);
  out += tab + "}\n";
}

// The preamble lands between the header line and the first object, and must end its own last line.
inline std::string Text(const std::vector<Obj>& top, const std::string& preamble = "") {
  std::string out = "xof 0303txt 0032\n" + preamble;
  for (const Obj& o : top) WriteText(o, out, 0);
  return out;
}

// ---------------------------------------------------------------- binary

struct Tokens {
  std::string out;
  // Has to be set before Floats is called and must agree with the float size in the header.
  bool wide;
  // Low byte first whatever the host's byte order: 10 is written as 0A 00.
  void U16(uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Name(const std::string& n) {
    U16(1);
    U32(static_cast<uint32_t>(n.size()));
    out += n;
  }
  void String(const std::string& s) {
    U16(2);
    U32(static_cast<uint32_t>(s.size()));
    out += s;
    U16(20);  // the terminator: a semicolon token
  }
  void Open() { U16(10); }
  void Close() { U16(11); }
  // One token and one count cover the whole list; an empty vector still writes a count of zero.
  void Ints(const std::vector<uint32_t>& v) {
    U16(6);
    U32(static_cast<uint32_t>(v.size()));
    for (uint32_t x : v) U32(x);
  }
  void Floats(const std::vector<double>& v) {
    U16(7);
    U32(static_cast<uint32_t>(v.size()));
    for (double x : v) {
      if (wide) {
        uint64_t bits;
        // Copies the bit pattern instead of converting the number; the low half then goes out
        // first.
        std::memcpy(&bits, &x, 8);
        U32(static_cast<uint32_t>(bits));
        U32(static_cast<uint32_t>(bits >> 32));
      } else {
        float f = static_cast<float>(x);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
      }
    }
  }
};

// Binary form needs no separators, since list tokens carry their lengths. The raw text and the
// colour semicolon switch have no effect here.
inline void WriteBinary(const Obj& o, Tokens& k) {
  if (o.tmpl.empty()) {
    k.Open();
    k.Name(o.name);
    k.Close();
    return;
  }
  k.Name(o.tmpl);
  if (!o.name.empty()) k.Name(o.name);
  k.Open();
  const std::string& t = o.tmpl;
  if (t == "Mesh" || t == "MeshNormals") {
    k.Ints({static_cast<uint32_t>(o.floats.size() / 3)});
    k.Floats(o.floats);
    // Face count, corner counts and indices share one list: two quads give {2, 4,0,2,3,1,
    // 4,4,5,7,6}.
    std::vector<uint32_t> faces = {static_cast<uint32_t>(o.faces.size())};
    for (const auto& f : o.faces) {
      faces.push_back(static_cast<uint32_t>(f.size()));
      faces.insert(faces.end(), f.begin(), f.end());
    }
    k.Ints(faces);
  } else if (t == "MeshTextureCoords") {
    k.Ints({static_cast<uint32_t>(o.floats.size() / 2)});
    k.Floats(o.floats);
  } else if (t == "MeshMaterialList") {
    std::vector<uint32_t> v = {o.ints[0], static_cast<uint32_t>(o.ints.size() - 1)};
    v.insert(v.end(), o.ints.begin() + 1, o.ints.end());
    k.Ints(v);
  } else if (t == "Material" || t == "FrameTransformMatrix") {
    k.Floats(o.floats);
  } else if (t == "TextureFilename") {
    k.String(o.str);
  } else if (t == "MeshVertexColors") {
    k.Ints({static_cast<uint32_t>(o.colors.size())});
    for (const IndexedColor& c : o.colors) {
      // Index and colour differ in type, so each entry needs an integer list followed by a float
      // list.
      k.Ints({c.index});
      k.Floats({c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]});
    }
  } else if (t == "XSkinMeshHeader" || t == "AnimationOption") {
    k.Ints(o.ints);
  } else if (t == "SkinWeights") {
    k.String(o.str);
    std::vector<uint32_t> v = {static_cast<uint32_t>(o.ints.size())};
    v.insert(v.end(), o.ints.begin(), o.ints.end());
    k.Ints(v);
    // Weights and the matrix run on in a single float list: four weights make 20 floats.
    std::vector<double> f = o.weights;
    f.insert(f.end(), o.floats.begin(), o.floats.end());
    k.Floats(f);
  } else if (t == "AnimationKey") {
    // Type and key count join the first key's time and value count in one list, for example {0, 3,
    // 0, 4}. Clearing head leaves later keys with just their own pair, such as {10, 4}.
    std::vector<uint32_t> head = {o.keyType, static_cast<uint32_t>(o.keys.size())};
    for (size_t i = 0; i < o.keys.size(); ++i) {
      head.push_back(o.keys[i].time);
      head.push_back(static_cast<uint32_t>(o.keys[i].values.size()));
      k.Ints(head);
      k.Floats(o.keys[i].values);
      head.clear();
    }
    // Without keys the loop never writes head, so type and a zero count go out here.
    if (o.keys.empty()) k.Ints(head);
  }
  for (const Obj& c : o.children) WriteBinary(c, k);
  k.Close();
}

inline std::string Binary(const std::vector<Obj>& top, bool wideFloats) {
  Tokens k;
  k.wide = wideFloats;
  // The last four digits announce the float width in bits. No line break follows, so tokens start
  // at byte 16.
  k.out = wideFloats ? "xof 0303bin 0064" : "xof 0303bin 0032";
  for (const Obj& o : top) WriteBinary(o, k);
  return k.out;
}

// ---------------------------------------------------------------- builders

inline Obj Make(const std::string& tmpl, const std::string& name = "", std::vector<Obj> children = {}) {
  Obj o;
  o.tmpl = tmpl;
  o.name = name;
  o.children = std::move(children);
  return o;
}

inline Obj Matrix(const std::vector<double>& m) {
  Obj o = Make("FrameTransformMatrix");
  o.floats = m;
  return o;
}

inline Obj Material(const std::string& name, double r, double g, double b, double a, const std::string& texture = "") {
  Obj o = Make("Material", name);
  // Only the first four values vary; the rest are fixed, with unequal last three so that swapped
  // channels would show.
  o.floats = {r, g, b, a, 5, 0.5, 0.5, 0.5, 0.25, 0.125, 0};
  if (!texture.empty()) {
    Obj t = Make("TextureFilename");
    t.str = texture;
    o.children.push_back(t);
  }
  return o;
}

inline Obj Mesh(const std::string& name, const std::vector<double>& vertices, const std::vector<std::vector<uint32_t>>& faces,
                std::vector<Obj> children = {}) {
  Obj o = Make("Mesh", name, std::move(children));
  o.floats = vertices;
  o.faces = faces;
  return o;
}

// The tests use type 0 for rotations with four values, w first, and type 2 for positions with
// three.
inline Obj AnimKey(uint32_t type, const std::vector<Key>& keys) {
  Obj o = Make("AnimationKey");
  o.keyType = type;
  o.keys = keys;
  return o;
}

}  // namespace xtest
