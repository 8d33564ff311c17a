// Korvan: export of a model as a DirectX .x text file (format 0303, 32-bit
// floats): the materials with the instance's colours and textures, the frame
// hierarchy with rest transforms, every frame's meshes with normals, the
// first texture coordinates, the material list and skin weights, and the
// animation sets resampled as 4x4 matrix keys. The text streams into the file
// line by line.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelSave.h"

namespace {

// Writes the model in one pass from top to bottom, with each part referring to earlier parts by
// name. MV1_SaveModelToXFileW opens the file, builds one XNames table and hands it to
// WriteMaterials, WriteFrames and WriteAnimations in that order, so a {name} reference matches the
// block it points to. WriteFrames walks the hierarchy and calls WriteMeshBlock for frames with
// meshes, which merges a frame's meshes into one vertex list. WriteAnimations attaches each
// animation set to the live model and reads back the evaluated matrices. Model matrices have three
// rows and four columns and are written transposed, with the translation in the last row.
constexpr int kNameBytes = 512;
constexpr int kPathBytes = 1024;

// The first byte of a double-byte Shift-JIS character. The gap from 0xA0 to 0xDF is left out
// because half-width katakana there are single bytes.
bool IsLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Bytes a name keeps as they are: letters, digits, '_' and '-' (what a .x
// name is made of) and the bytes of Shift-JIS text above ASCII.
bool IsNameByte(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c >= 0x80;
}

// A name as a .x reader reads it back: Shift-JIS, cut at a whole character
// to fit the name buffer, with every byte that the text grammar would read
// otherwise (spaces, colons, braces, semicolons, commas, quotes, comment
// marks ...) made an underscore; so is a double-byte character whose second
// byte is a brace.
std::string ConvertName(const WCHAR* name) {
  char converted[kPathBytes];
  converted[0] = 0;
  // A null name or a failed conversion gives an empty string, which callers treat as "unnamed".
  if (name != nullptr && Text_Convert(name, -1, KV_ENCODING_UTF16LE, converted, sizeof(converted), KV_ENCODING_SHIFTJIS) < 0)
    converted[0] = 0;
  converted[sizeof(converted) - 1] = 0;
  std::string out;
  for (int i = 0; converted[i] != 0;) {
    const uint8_t c = static_cast<uint8_t>(converted[i]);
    // A lead byte directly before the terminator counts as one byte, so the scan cannot step over
    // the end of the text.
    const int bytes = IsLead(c) && converted[i + 1] != 0 ? 2 : 1;
    // Leaves room for a terminator within kNameBytes. With 510 bytes collected, a double-byte
    // character would make 512, over the limit of 511, so the name ends there instead of holding
    // half a character.
    if (static_cast<int>(out.size()) + bytes > kNameBytes - 1) break;
    if (bytes == 2) {
      // The second byte of a Shift-JIS character may have the same value as an ASCII brace, and a
      // reader that goes byte by byte would take it for the end of a block. The whole character
      // becomes a single underscore.
      const char trail = converted[i + 1];
      if (trail == '{' || trail == '}') out += '_';
      else out.append(converted + i, 2);
    } else {
      out += IsNameByte(c) ? static_cast<char>(c) : '_';
    }
    i += bytes;
  }
  return out;
}

// The byte length of the longest run of whole characters of `name` that fits
// in `limit` bytes.
size_t WholeCharacters(const std::string& name, size_t limit) {
  // The walk has to start at the front, since a byte in the middle of Shift-JIS text does not show
  // whether it begins a character. For three double-byte characters and a limit of 5 the result is
  // 4.
  size_t at = 0;
  while (at < name.size()) {
    const size_t bytes = IsLead(static_cast<uint8_t>(name[at])) && at + 1 < name.size() ? 2 : 1;
    if (at + bytes > limit) break;
    at += bytes;
  }
  return at;
}

// Makes the names of one kind distinct, in order: a name met before gets the
// first free "_2", "_3" ... (the name cut to make room when it must), so that
// a reference by name finds the one it means. Empty names stay as they are.
void MakeDistinct(std::vector<std::string>& names) {
  std::unordered_set<std::string> used;
  for (std::string& name : names) {
    // The insert both tests and records the name, so the first holder of a name keeps it
    // unchanged.
    if (name.empty() || used.insert(name).second) continue;
    const std::string first = name;
    // Names are settled in order, so a made-up name can displace a later real one: "a", "a", "a_2"
    // become "a", "a_2", "a_2_2". The search ends because each n gives a different candidate and
    // the set is finite.
    for (int n = 2;; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      // The suffix is kept whole and the base gives way: for "_2" at most 509 bytes of the name
      // remain, 511 in total.
      std::string candidate = first.substr(0, WholeCharacters(first, kNameBytes - 1 - suffix.size())) + suffix;
      if (used.insert(candidate).second) {
        name = std::move(candidate);
        break;
      }
    }
  }
}

// `out` must hold kPathBytes bytes. Unlike ConvertName this replaces no characters, because the
// path is written inside quotes and must still name the file. A null path or a failed conversion
// gives an empty string.
void ConvertPath(const WCHAR* path, char* out) {
  out[0] = 0;
  if (path != nullptr && Text_Convert(path, -1, KV_ENCODING_UTF16LE, out, kPathBytes, KV_ENCODING_SHIFTJIS) < 0) out[0] = 0;
  out[kPathBytes - 1] = 0;
}

// Prints the matrix transposed: each line is one column of `m`, completed with 0, and the last
// line is the translation completed with 1. A pure move by (5, 0, 0) gives 1,0,0,0 then 0,1,0,0
// then 0,0,1,0 then 5,0,0,1. Both formats must take exactly four floats; `lastFormat` also carries
// the punctuation that closes the matrix.
void WriteMatrixRows(HANDLE file, int depth, const Matrix34T& m, const char* firstFormat, const char* lastFormat) {
  for (int k = 0; k < 3; ++k) {
    MV1_WriteIndentTabs(file, depth);
    OutFile_Printf(file, firstFormat, m.m[0][k], m.m[1][k], m.m[2][k], 0.0f);
  }
  MV1_WriteIndentTabs(file, depth);
  OutFile_Printf(file, lastFormat, m.m[0][3], m.m[1][3], m.m[2][3], 1.0f);
}

// Position records lie PositionStride bytes apart, so plain indexing by the struct's size could
// land inside another record. The index is not checked here.
const ModelBasePosition* PositionOf(const ModelBaseFrame* frame, int index) {
  return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame->Positions) +
                                                     static_cast<size_t>(index) * frame->PositionStride);
}
// The stride belongs to the mesh, so an index is only meaningful with the mesh it came from.
const ModelBaseMeshVertex* VertexOf(const ModelBaseMesh* mesh, int index) {
  return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                       static_cast<size_t>(index) * mesh->VertexStride);
}

// The names the file gives the model's materials (an unnamed one is
// "Material_" and its three-digit index) and frames, each kind distinct.
struct XNames {
  // Entry i names element i of the model's own array; the lookups below rely on this, so entries
  // may be changed but not removed or reordered.
  std::vector<std::string> Materials, Frames;

  // Finds the index by pointer subtraction, so `frame` must be null or point into base->Frames.
  // Null or an index outside the table gives an empty name. The returned reference is valid only
  // as long as this object.
  const std::string& FrameName(const ModelBaseHandleData* base, const ModelBaseFrame* frame) const {
    static const std::string none;
    const ptrdiff_t index = frame != nullptr ? frame - base->Frames : -1;
    return index >= 0 && index < static_cast<ptrdiff_t>(Frames.size()) ? Frames[static_cast<size_t>(index)] : none;
  }
  // Works as FrameName does, for pointers into base->Materials.
  const std::string& MaterialName(const ModelBaseHandleData* base, const ModelBaseMaterial* material) const {
    static const std::string none;
    const ptrdiff_t index = material != nullptr ? material - base->Materials : -1;
    return index >= 0 && index < static_cast<ptrdiff_t>(Materials.size()) ? Materials[static_cast<size_t>(index)] : none;
  }
};

XNames MakeNames(const ModelBaseHandleData* base) {
  XNames names;
  for (int i = 0; i < base->MaterialCount; ++i) {
    std::string name = ConvertName(base->Materials[i].NameW);
    if (name.empty()) {
      char unnamed[32];
      // Three digits are a minimum: index 7 gives "Material_007" and index 1000 gives
      // "Material_1000".
      std::snprintf(unnamed, sizeof unnamed, "Material_%03d", i);
      name = unnamed;
    }
    names.Materials.push_back(std::move(name));
  }
  for (int i = 0; i < base->FrameCount; ++i) names.Frames.push_back(ConvertName(base->Frames[i].NameW));
  // Has to follow conversion and the default names, because both can create duplicates: "a b" and
  // "a:b" both convert to "a_b", and a material may really be called "Material_003". The two kinds
  // are handled apart, so a material and a frame can still share a name.
  MakeDistinct(names.Materials);
  MakeDistinct(names.Frames);
  return names;
}

void WriteMaterials(HANDLE file, const ModelHandleData* model, const XNames& names) {
  const ModelBaseHandleData* base = model->BaseData;
  for (int i = 0; i < base->MaterialCount; ++i) {
    // The instance's materials are read with the base's index and count, so the two arrays must
    // run in parallel.
    const ModelMaterial& m = model->Materials[i];
    OutFile_Printf(file, "Material %s {\n", names.Materials[static_cast<size_t>(i)].c_str());
    // The fourth component is the blend parameter scaled from 0..255, not the diffuse colour's own
    // alpha; 128 is written as 0.501961.
    OutFile_Printf(file, "\t%f;%f;%f;%f;;\n", m.DiffuseColor.r, m.DiffuseColor.g, m.DiffuseColor.b,
                   static_cast<float>(m.DrawBlendParameter) / 255.0f);
    OutFile_Printf(file, "\t%f;\n", m.SpecularPower);
    OutFile_Printf(file, "\t%f;%f;%f;;\n", m.SpecularColor.r, m.SpecularColor.g, m.SpecularColor.b);
    OutFile_Printf(file, "\t%f;%f;%f;;\n", m.EmissiveColor.r, m.EmissiveColor.g, m.EmissiveColor.b);
    // Only the first diffuse layer is exported. Without layers, or with a texture index out of
    // range, the material gets no TextureFilename block.
    const int texture = m.DiffuseLayerCount > 0 ? m.DiffuseLayers[0].Texture : -1;
    if (texture >= 0 && texture < base->TextureCount) {
      char path[kPathBytes];
      ConvertPath(model->Textures[texture].ColorFilePathW, path);
      OutFile_Printf(file, "\tTextureFilename {\n\t\t\"%s\";\n\t}\n", path);
    }
    OutFile_Printf(file, "}\n");
  }
}

// A list of entries, each on its own line at the depth, joined by ",\n" and
// closed by ";\n".
void EndEntry(HANDLE file, bool last) { OutFile_Printf(file, last ? ";\n" : ",\n"); }

// Shifts each mesh's indices by the vertex counts of the meshes before it, to match the merged
// vertex list. If the first mesh has 4 vertices, face 0,1,2 of the second is written as 4,5,6.
// WriteMeshBlock uses the same output for positions and normals, which works because both lists
// have one entry per mesh vertex in the same order.
void WriteFaces(HANDLE file, const ModelBaseFrame* frame, int depth) {
  int offset = 0, written = 0, total = 0;
  // The total is needed up front to recognise the last face, which ends with a different mark; the
  // last mesh may have no faces, so testing for the last mesh would not do.
  for (int m = 0; m < frame->MeshCount; ++m) total += frame->Meshes[m].FaceCount;
  for (int m = 0; m < frame->MeshCount; ++m) {
    const ModelBaseMesh& mesh = frame->Meshes[m];
    for (int f = 0; f < mesh.FaceCount; ++f) {
      MV1_WriteIndentTabs(file, depth);
      OutFile_Printf(file, "3;%d,%d,%d;", static_cast<int>(mesh.Faces[f].VertexIndex[0]) + offset,
                     static_cast<int>(mesh.Faces[f].VertexIndex[1]) + offset,
                     static_cast<int>(mesh.Faces[f].VertexIndex[2]) + offset);
      EndEntry(file, ++written == total);
    }
    offset += mesh.VertexCount;
  }
}

// `d` is the depth of the "Mesh" line. Positions, normals, texture coordinates and skin weights
// are tied together only by vertex number, so each section must go through meshes and vertices in
// the same order. `weights` is scratch space owned by the caller and reused to avoid fresh
// allocations.
void WriteMeshBlock(HANDLE file, const ModelBaseFrame* frame, int d, const XNames& names,
                    std::vector<std::pair<int, float>>& weights) {
  const ModelBaseHandleData* base = frame->Container;
  int vertices = 0, faces = 0;
  for (int m = 0; m < frame->MeshCount; ++m) vertices += frame->Meshes[m].VertexCount, faces += frame->Meshes[m].FaceCount;
  // Every vertex of every mesh, with what the callback prints for it.
  auto eachVertex = [&](auto print) {
    // Counts across the meshes, so only the final vertex of the whole frame closes the list.
    int written = 0;
    for (int m = 0; m < frame->MeshCount; ++m) {
      const ModelBaseMesh& mesh = frame->Meshes[m];
      for (int v = 0; v < mesh.VertexCount; ++v) {
        print(mesh, *VertexOf(&mesh, v));
        EndEntry(file, ++written == vertices);
      }
    }
  };
  MV1_WriteIndentTabs(file, d);
  OutFile_Printf(file, "Mesh {\n");
  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "%d;\n", vertices);
  eachVertex([&](const ModelBaseMesh&, const ModelBaseMeshVertex& v) {
    // Positions are written per vertex, so one shared by several vertices appears several times.
    const Vector3F& p = PositionOf(frame, v.PositionIndex)->Position;
    MV1_WriteIndentTabs(file, d + 1);
    OutFile_Printf(file, "%f;%f;%f;", p.x, p.y, p.z);
  });
  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "%d;\n", faces);
  WriteFaces(file, frame, d + 1);

  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "MeshNormals {\n");
  MV1_WriteIndentTabs(file, d + 2);
  OutFile_Printf(file, "%d;\n", vertices);
  eachVertex([&](const ModelBaseMesh&, const ModelBaseMeshVertex& v) {
    const Vector3F& n = frame->Normals[v.NormalIndex].Normal;
    MV1_WriteIndentTabs(file, d + 2);
    OutFile_Printf(file, "%f;%f;%f;", n.x, n.y, n.z);
  });
  MV1_WriteIndentTabs(file, d + 2);
  OutFile_Printf(file, "%d;\n", faces);
  WriteFaces(file, frame, d + 2);
  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "}\n");

  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "MeshTextureCoords {\n");
  MV1_WriteIndentTabs(file, d + 2);
  OutFile_Printf(file, "%d;\n", vertices);
  eachVertex([&](const ModelBaseMesh& mesh, const ModelBaseMeshVertex& v) {
    // A mesh without usable coordinates still writes 0,0 per vertex, because the number of entries
    // must equal the vertex count given above.
    const bool hasUV = mesh.UVSetCount > 0 && mesh.UVUnitCount >= 2;
    MV1_WriteIndentTabs(file, d + 2);
    OutFile_Printf(file, "%f;%f;", hasUV ? v.UVs[0] : 0.0f, hasUV ? v.UVs[1] : 0.0f);
  });
  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "}\n");

  // The list holds each material the frame's meshes use once, in the model's
  // order (meshes that share a material, such as the part of a mesh a morph
  // moves, share its entry): readers take the entries for distinct
  // materials, and some take them by their place among the file's materials.
  std::vector<const ModelBaseMaterial*> used;
  for (int m = 0; m < frame->MeshCount; ++m) used.push_back(frame->Meshes[m].Material);
  // The pointers lie in one material array, so sorting them gives the model's order and also
  // brings equal ones together, as std::unique requires.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<int> entryOfMesh;
  // Turns each mesh's material into its place in the short list. Meshes using materials 5, 2, 5
  // leave the list 2, 5 and get the entries 1, 0, 1.
  for (int m = 0; m < frame->MeshCount; ++m)
    entryOfMesh.push_back(
        static_cast<int>(std::lower_bound(used.begin(), used.end(), frame->Meshes[m].Material) - used.begin()));
  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "MeshMaterialList {\n");
  MV1_WriteIndentTabs(file, d + 2);
  OutFile_Printf(file, "%d;\n", static_cast<int>(used.size()));
  MV1_WriteIndentTabs(file, d + 2);
  OutFile_Printf(file, "%d;\n", faces);
  int written = 0;
  // One entry per face, in the order WriteFaces uses, since faces and entries are matched by
  // position.
  for (int m = 0; m < frame->MeshCount; ++m)
    for (int f = 0; f < frame->Meshes[m].FaceCount; ++f) {
      MV1_WriteIndentTabs(file, d + 2);
      OutFile_Printf(file, "%d", entryOfMesh[static_cast<size_t>(m)]);
      EndEntry(file, ++written == faces);
    }
  for (const ModelBaseMaterial* material : used) {
    MV1_WriteIndentTabs(file, d + 2);
    OutFile_Printf(file, "{%s}\n", names.MaterialName(base, material).c_str());
  }
  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "}\n");

  if (frame->UseSkinBoneCount > 0) {
    MV1_WriteIndentTabs(file, d + 1);
    OutFile_Printf(file, "XSkinMeshHeader {\n");
    // The largest number of bones on a vertex, the bound for a triangle whose three corners share
    // none, and the number of SkinWeights blocks that follow. A blend count of 4 gives 4 and 12.
    for (int value : {frame->MaxBoneBlendCount, 3 * frame->MaxBoneBlendCount, frame->UseSkinBoneCount}) {
      MV1_WriteIndentTabs(file, d + 2);
      OutFile_Printf(file, "%d;\n", value);
    }
    MV1_WriteIndentTabs(file, d + 1);
    OutFile_Printf(file, "}\n");
    // k is the bone's place in this frame's list, and the weights in the position records refer to
    // that place, not to a frame index. Each bone scans the frame's vertices again.
    for (int k = 0; k < frame->UseSkinBoneCount; ++k) {
      const ModelBaseSkinBone* bone = frame->UseSkinBones[k];
      const bool named = bone->BoneFrame >= 0 && bone->BoneFrame < base->FrameCount;
      MV1_WriteIndentTabs(file, d + 1);
      OutFile_Printf(file, "SkinWeights {\n");
      MV1_WriteIndentTabs(file, d + 2);
      OutFile_Printf(file, "\"%s\";\n", named ? names.FrameName(base, &base->Frames[bone->BoneFrame]).c_str() : "");
      weights.clear();
      // Runs on over the meshes and advances for unweighted vertices too, so it equals the
      // vertex's number in the merged list.
      int number = 0;
      for (int m = 0; m < frame->MeshCount; ++m) {
        const ModelBaseMesh& mesh = frame->Meshes[m];
        for (int v = 0; v < mesh.VertexCount; ++v, ++number) {
          const ModelBasePosition* p = PositionOf(frame, VertexOf(&mesh, v)->PositionIndex);
          // A bone of -1 ends a position's weights early. Zero weights are left out.
          for (int w = 0; w < frame->MaxBoneBlendCount && p->Weights[w].Bone != -1; ++w)
            if (p->Weights[w].Bone == k && p->Weights[w].Weight != 0.0f) weights.emplace_back(number, p->Weights[w].Weight);
        }
      }
      MV1_WriteIndentTabs(file, d + 2);
      // The count comes before the entries, which is why the pairs are collected first. Vertex
      // numbers and weights then go out as two parallel lists; a bone without weights writes 0 and
      // two bare semicolons.
      OutFile_Printf(file, "%d;\n", static_cast<int>(weights.size()));
      for (size_t i = 0; i < weights.size(); ++i) {
        MV1_WriteIndentTabs(file, d + 2);
        OutFile_Printf(file, i + 1 < weights.size() ? "%d,\n" : "%d", weights[i].first);
      }
      OutFile_Printf(file, ";\n");
      for (size_t i = 0; i < weights.size(); ++i) {
        MV1_WriteIndentTabs(file, d + 2);
        OutFile_Printf(file, i + 1 < weights.size() ? "%f,\n" : "%f", weights[i].second);
      }
      OutFile_Printf(file, ";\n");
      WriteMatrixRows(file, d + 2, bone->ModelLocalMatrix, "%f,%f,%f,%f,\n", "%f,%f,%f,%f;;\n");
      MV1_WriteIndentTabs(file, d + 1);
      OutFile_Printf(file, "}\n");
    }
  }
  MV1_WriteIndentTabs(file, d);
  OutFile_Printf(file, "}\n");
}

// Walks the hierarchy depth first with its own stack instead of recursion. A sibling takes over
// its predecessor's stack entry, so the stack's size is the nesting depth. For a root A with
// children B and C the output is A opened, B opened and closed, C opened and closed, A closed,
// with sizes 1, 2, 2, 1.
void WriteFrames(HANDLE file, const ModelBaseHandleData* base, bool meshes, const XNames& names,
                 std::vector<std::pair<int, float>>& weights) {
  struct Level {
    const ModelBaseFrame* frame;
    // 0 until the frame's header, matrix and mesh are written; 1 once its children have been
    // started and only the closing brace remains.
    int state;
  };
  std::vector<Level> stack;
  if (base->FirstTopFrame != nullptr) stack.push_back({base->FirstTopFrame, 0});
  while (!stack.empty()) {
    Level& level = stack.back();
    const int d = static_cast<int>(stack.size());
    const ModelBaseFrame* frame = level.frame;
    if (level.state == 0) {
      MV1_WriteIndentTabs(file, d - 1);
      OutFile_Printf(file, "Frame %s {\n", names.FrameName(base, frame).c_str());
      MV1_WriteIndentTabs(file, d);
      OutFile_Printf(file, "FrameTransformMatrix {\n");
      WriteMatrixRows(file, d, frame->InitialLocalMatrix, "\t%f,%f,%f,%f,\n", "\t%f,%f,%f,%f;;\n");
      MV1_WriteIndentTabs(file, d);
      OutFile_Printf(file, "}\n");
      if (meshes && frame->MeshCount > 0) WriteMeshBlock(file, frame, d, names, weights);
      // Must be set before the push below, which may move the stack's storage and leave `level`
      // dangling.
      level.state = 1;
      if (frame->FirstChild != nullptr) stack.push_back({frame->FirstChild, 0});
      continue;
    }
    MV1_WriteIndentTabs(file, d - 1);
    OutFile_Printf(file, "}\n");
    if (frame->Next != nullptr) level = Level{frame->Next, 0};
    else stack.pop_back();
  }
}

// The animation sets of the source base, sampled at every key time. 0, -1 or -2.
int WriteAnimations(HANDLE file, int modelHandle, ModelHandleData* model, int source, int nameCheck,
                    const XNames& names) {
  const ModelBaseHandleData* sourceBase = source >= 0 ? MV1_LookupModel(source)->BaseData : model->BaseData;
  if (sourceBase->AnimSetCount <= 0) return 0;
  std::vector<int> times;
  std::vector<Matrix34T> samples;
  for (int s = 0; s < sourceBase->AnimSetCount; ++s) {
    const ModelBaseAnimSet& set = sourceBase->AnimSets[s];
    times.clear();
    for (int a = 0; a < set.FrameAnimCount; ++a)
      for (int k = 0; k < set.FrameAnims[a].KeySetCount; ++k) {
        const ModelBaseAnimKeySet& keys = set.FrameAnims[a].KeySets[k];
        for (int i = 0; i < keys.KeyCount; ++i) {
          // Keys either list their times or are evenly spaced: with start 0 and unit 2, key 3
          // falls at 6. The cast drops fractions, so keys at 1.25 and 1.75 share the one sample
          // time 1.
          const int t = static_cast<int>(keys.TimeType == 1 ? keys.KeyTimes[i] : static_cast<float>(i) * keys.UnitTime + keys.StartTime);
          // Inserting at the lower bound keeps the times ascending and free of duplicates across
          // the set's animations.
          auto at = std::lower_bound(times.begin(), times.end(), t);
          if (at == times.end() || *at != t) times.insert(at, t);
        }
      }
    OutFile_Printf(file, "AnimationSet %s {\n", ConvertName(set.NameW).c_str());
    const int slot = MV1_AttachAnimation(modelHandle, s, source >= 0 ? source : modelHandle, nameCheck);
    if (slot < 0) return -1;
    ModelAnimInstance* instance = model->AttachSlots[slot].Instance;
    // One row per time, one column per animation: with 3 animations, time 2 and animation 1 use
    // element 7.
    samples.assign(times.size() * static_cast<size_t>(set.FrameAnimCount), Matrix34T{});
    // The saved model's frame bound to each animation, when a source supplies them.
    std::vector<int> boundFrame(static_cast<size_t>(set.FrameAnimCount), -1);
    for (int a = 0; a < set.FrameAnimCount; ++a) {
      if (source < 0) {
        boundFrame[a] = set.FrameAnims[a].FrameIndex;
        continue;
      }
      boundFrame[a] = MV1_FindAnimBoundFrame(model, slot, a);
      if (boundFrame[a] < 0) {
        // Detached before leaving, so the model does not keep the export's animation.
        MV1_DetachAnimation(modelHandle, slot);
        return -2;
      }
    }
    // One evaluation serves the whole set at a given time, but the file lists keys animation by
    // animation. Hence the samples are gathered by time here and written by animation afterwards.
    for (size_t t = 0; t < times.size(); ++t) {
      MV1_SetAttachedAnimationTime(modelHandle, slot, static_cast<float>(times[t]));
      MV1_EvaluateAttachedAnimations(model);
      for (int a = 0; a < set.FrameAnimCount; ++a) {
        const int f = boundFrame[a];
        const ModelBaseFrame* frame = f >= 0 && f < model->BaseData->FrameCount ? &model->BaseData->Frames[f] : nullptr;
        const Matrix34T* m = MV1_GetAnimStateLocalMatrix(&instance->FrameStates[a], frame);
        samples[t * set.FrameAnimCount + a] = *m;
      }
    }
    for (int a = 0; a < set.FrameAnimCount; ++a) {
      // With a separate source the bound index cannot be negative here, as the loop above has
      // already returned in that case.
      const ModelBaseFrame* target =
          source < 0 ? set.FrameAnims[a].Frame : &model->BaseData->Frames[boundFrame[a]];
      OutFile_Printf(file, "\tAnimation {\n\t\t{%s}\n", names.FrameName(model->BaseData, target).c_str());
      OutFile_Printf(file, "\t\tAnimationKey {\n\t\t\t4;\n\t\t\t%d;\n", static_cast<int>(times.size()));
      for (size_t t = 0; t < times.size(); ++t) {
        const Matrix34T& m = samples[t * set.FrameAnimCount + a];
        // Each key is its time, the number of floats and the matrix in the layout of
        // WriteMatrixRows.
        OutFile_Printf(file,
                       "\t\t\t%d;16;\n\t\t\t%f,%f,%f,%f,\n\t\t\t%f,%f,%f,%f,\n\t\t\t%f,%f,%f,%f,\n\t\t\t%f,%f,%f,%f;;",
                       times[t], m.m[0][0], m.m[1][0], m.m[2][0], 0.0f, m.m[0][1], m.m[1][1], m.m[2][1], 0.0f, m.m[0][2],
                       m.m[1][2], m.m[2][2], 0.0f, m.m[0][3], m.m[1][3], m.m[2][3], 1.0f);
        EndEntry(file, t + 1 == times.size());
      }
      OutFile_Printf(file, "\t\t}\n\t}\n");
    }
    OutFile_Printf(file, "}\n");
    // Each set is detached before the next is attached, so a sample never mixes two exported sets.
    MV1_DetachAnimation(modelHandle, slot);
  }
  return 0;
}

}  // namespace

int MV1_WriteIndentTabs(HANDLE file, int count) {
  // Long runs go out in pieces, without a fixed limit on the depth.
  char tabs[kNameBytes];
  while (count > 0) {
    // Leaves one byte for the terminator: a depth of 600 goes out as 511 tabs and then 89. Zero or
    // a negative count writes nothing.
    const int n = count < kNameBytes - 1 ? count : kNameBytes - 1;
    std::memset(tabs, '\t', n);
    tabs[n] = 0;
    OutFile_Printf(file, "%s", tabs);
    count -= n;
  }
  return 0;
}

// Bit 1 of `saveType` adds materials and meshes, bit 2 adds animations, and 3 gives both; the
// frame hierarchy is written in any case. Returns -1 for an unknown model, a null path or a file
// that cannot be opened, otherwise the result of WriteAnimations, or 0 without it.
int MV1_SaveModelToXFileW(int modelHandle, const WCHAR* path, int saveType, int animSource, int nameCheck) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || path == nullptr) return -1;
  // An animation source that is not a valid handle is no error: the model's own animation sets are
  // used.
  const int source = animSource >= 0 && MV1_LookupModel(animSource) != nullptr ? animSource : -1;
  HANDLE file = OutFile_Open(path);
  if (file == nullptr) return -1;
  OutFile_Printf(file, "xof 0303txt 0032\n");
  const bool meshes = (saveType & 1) != 0;
  const XNames names = MakeNames(model->BaseData);
  std::vector<std::pair<int, float>> weights;
  if (meshes) {
    WriteMaterials(file, model, names);
    int triangles = 0;
    for (int f = 0; f < model->BaseData->FrameCount; ++f) triangles += model->BaseData->Frames[f].TriangleCount;
    // Three corners per triangle is only a starting capacity that spares regrowth; the vector
    // still grows if a bone needs more.
    weights.reserve(3 * static_cast<size_t>(triangles));
  }
  WriteFrames(file, model->BaseData, meshes, names, weights);
  int result = 0;
  if ((saveType & 2) != 0) result = WriteAnimations(file, modelHandle, model, source, nameCheck, names);
  // Reached after a failed animation export as well, so the handle is released before the error is
  // returned.
  OutFile_Close(file);
  return result;
}

// This form and the one below differ only in the length given to MV1_WithWide, -1 here and the
// caller's there; the argument checks are in the wide form.
int MV1_SaveModelToXFile(int modelHandle, const char* path, int saveType, int animSource, int nameCheck) {
  return MV1_WithWide(path, -1, [&](const WCHAR* w) { return MV1_SaveModelToXFileW(modelHandle, w, saveType, animSource, nameCheck); });
}

int MV1_SaveModelToXFileWithLength(int modelHandle, const char* path, int length, int saveType, int animSource,
                                   int nameCheck) {
  return MV1_WithWide(path, length, [&](const WCHAR* w) { return MV1_SaveModelToXFileW(modelHandle, w, saveType, animSource, nameCheck); });
}
