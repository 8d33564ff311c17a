// Test-side writers of Metasequoia files, from the file layout alone: an MQO
// text builder and a zip archive writer over zlib (raw deflate or stored).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mqotest {

struct Material {
  std::string line;  // the attributes after the quoted name
  std::string name = "mat";
};

struct Object {
  std::string name = "obj";
  int depth = 0;
  std::string attributes;          // lines before the vertices
  std::vector<float> vertices;     // x, y, z triples
  std::vector<std::string> faces;  // each "3 V(0 1 2) M(0)" etc.
};

inline std::string Number(float v) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.6f", v);
  return buffer;
}

// An MQO text; newline is "\r\n" or "\n".
inline std::string Text(const std::vector<Material>& materials, const std::vector<Object>& objects,
                        const std::string& newline = "\r\n", const std::string& version = "1.0",
                        bool withScene = true) {
  std::string nl = newline;
  std::string out = "Metasequoia Document" + nl + "Format Text Ver " + version + nl + nl;
  if (withScene) out += "Scene {" + nl + "\tpos 0.0000 0.0000 1500.0000" + nl + "}" + nl;
  if (!materials.empty()) {
    out += "Material " + std::to_string(materials.size()) + " {" + nl;
    for (const Material& m : materials) out += "\t\"" + m.name + "\" " + m.line + nl;
    out += "}" + nl;
  }
  for (const Object& o : objects) {
    out += "Object \"" + o.name + "\" {" + nl + "\tdepth " + std::to_string(o.depth) + nl + o.attributes;
    out += "\tvertex " + std::to_string(o.vertices.size() / 3) + " {" + nl;
    for (size_t i = 0; i + 2 < o.vertices.size(); i += 3)
      out += "\t\t" + Number(o.vertices[i]) + " " + Number(o.vertices[i + 1]) + " " + Number(o.vertices[i + 2]) + nl;
    out += "\t}" + nl + "\tface " + std::to_string(o.faces.size()) + " {" + nl;
    for (const std::string& f : o.faces) out += "\t\t" + f + nl;
    out += "\t}" + nl + "}" + nl;
  }
  out += "Eof" + nl;
  return out;
}

struct ZipEntry {
  std::string name;
  std::string data;
  bool stored = false;
};

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

inline std::string Deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Local headers and data of every entry, then a central directory.
inline std::string Zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    std::string packed = e.stored ? e.data : Deflate(e.data);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, e.stored ? 0 : 8);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(packed.size()));
    Put32(out, static_cast<uint32_t>(e.data.size()));
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name + packed;
    Put32(central, 0x02014B50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, e.stored ? 0 : 8);
    Put32(central, 0);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(packed.size()));
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put32(central, 0);  // extra and comment lengths
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += e.name;
  }
  uint32_t centralAt = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054B50);
  Put32(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralAt);
  Put16(out, 0);
  return out;
}

// 35 bytes that announce a 1 GiB model: a lone local header for "a.mqo",
// deflated, with packed size 0 and unpacked size 0x40000000, and no data.
inline std::string AnnouncingZipEntry() {
  std::string out;
  Put32(out, 0x04034B50);
  Put16(out, 20);
  Put16(out, 0);
  Put16(out, 8);
  Put32(out, 0);  // time and date
  Put32(out, 0);  // crc
  Put32(out, 0);
  Put32(out, 0x40000000);
  Put16(out, 5);
  Put16(out, 0);
  return out + "a.mqo";
}

}  // namespace mqotest
