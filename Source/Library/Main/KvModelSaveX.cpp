// Korvan: export of a model as a DirectX .x text file (format 0303, 32-bit
// floats): the materials with the instance's colours and textures, the frame
// hierarchy with rest transforms, every frame's meshes with normals, the
// first texture coordinates, the material list and skin weights, and the
// animation sets resampled as 4x4 matrix keys. The text streams into the file
// line by line.
#include <algorithm>
#include <cstring>
#include <vector>

#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelSave.h"

namespace {

constexpr int kNameBytes = 512;
constexpr int kPathBytes = 1024;

bool IsLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A name in Shift-JIS with spaces and colons made underscores, cut at a
// whole character when it does not fit.
void ConvertName(const WCHAR* name, char* out) {
  char converted[kPathBytes];
  converted[0] = 0;
  if (name != nullptr && Text_Convert(name, -1, KV_ENCODING_UTF16LE, converted, sizeof(converted), KV_ENCODING_SHIFTJIS) < 0)
    converted[0] = 0;
  converted[sizeof(converted) - 1] = 0;
  int used = 0;
  for (int i = 0; converted[i] != 0;) {
    const int bytes = IsLead(static_cast<uint8_t>(converted[i])) && converted[i + 1] != 0 ? 2 : 1;
    if (used + bytes > kNameBytes - 1) break;
    for (int b = 0; b < bytes; ++b) {
      char c = converted[i + b];
      out[used++] = bytes == 1 && (c == ' ' || c == ':') ? '_' : c;
    }
    i += bytes;
  }
  out[used] = 0;
}

void ConvertPath(const WCHAR* path, char* out) {
  out[0] = 0;
  if (path != nullptr && Text_Convert(path, -1, KV_ENCODING_UTF16LE, out, kPathBytes, KV_ENCODING_SHIFTJIS) < 0) out[0] = 0;
  out[kPathBytes - 1] = 0;
}

void WriteMatrixRows(HANDLE file, int depth, const Matrix34T& m, const char* firstFormat, const char* lastFormat) {
  for (int k = 0; k < 3; ++k) {
    MV1_WriteIndentTabs(file, depth);
    OutFile_Printf(file, firstFormat, m.m[0][k], m.m[1][k], m.m[2][k], 0.0f);
  }
  MV1_WriteIndentTabs(file, depth);
  OutFile_Printf(file, lastFormat, m.m[0][3], m.m[1][3], m.m[2][3], 1.0f);
}

const ModelBasePosition* PositionOf(const ModelBaseFrame* frame, int index) {
  return reinterpret_cast<const ModelBasePosition*>(reinterpret_cast<const uint8_t*>(frame->Positions) +
                                                     static_cast<size_t>(index) * frame->PositionStride);
}
const ModelBaseMeshVertex* VertexOf(const ModelBaseMesh* mesh, int index) {
  return reinterpret_cast<const ModelBaseMeshVertex*>(reinterpret_cast<const uint8_t*>(mesh->Vertices) +
                                                       static_cast<size_t>(index) * mesh->VertexStride);
}

void WriteMaterialName(HANDLE file, const ModelBaseHandleData* base, const ModelBaseMaterial* material, const char* format,
                       const char* unnamedFormat) {
  char name[kNameBytes];
  ConvertName(material->NameW, name);
  if (name[0] != 0) OutFile_Printf(file, format, name);
  else OutFile_Printf(file, unnamedFormat, static_cast<int>(material - base->Materials));
}

void WriteMaterials(HANDLE file, const ModelHandleData* model) {
  const ModelBaseHandleData* base = model->BaseData;
  for (int i = 0; i < base->MaterialCount; ++i) {
    const ModelMaterial& m = model->Materials[i];
    WriteMaterialName(file, base, &base->Materials[i], "Material %s {\n", "Material Material_%03d {\n");
    OutFile_Printf(file, "\t%f;%f;%f;%f;;\n", m.DiffuseColor.r, m.DiffuseColor.g, m.DiffuseColor.b,
                   static_cast<float>(m.DrawBlendParameter) / 255.0f);
    OutFile_Printf(file, "\t%f;\n", m.SpecularPower);
    OutFile_Printf(file, "\t%f;%f;%f;;\n", m.SpecularColor.r, m.SpecularColor.g, m.SpecularColor.b);
    OutFile_Printf(file, "\t%f;%f;%f;;\n", m.EmissiveColor.r, m.EmissiveColor.g, m.EmissiveColor.b);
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

void WriteFaces(HANDLE file, const ModelBaseFrame* frame, int depth) {
  int offset = 0, written = 0, total = 0;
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

void WriteMeshBlock(HANDLE file, const ModelBaseFrame* frame, int d, std::vector<std::pair<int, float>>& weights) {
  const ModelBaseHandleData* base = frame->Container;
  int vertices = 0, faces = 0;
  for (int m = 0; m < frame->MeshCount; ++m) vertices += frame->Meshes[m].VertexCount, faces += frame->Meshes[m].FaceCount;
  // Every vertex of every mesh, with what the callback prints for it.
  auto eachVertex = [&](auto print) {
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
    const bool hasUV = mesh.UVSetCount > 0 && mesh.UVUnitCount >= 2;
    MV1_WriteIndentTabs(file, d + 2);
    OutFile_Printf(file, "%f;%f;", hasUV ? v.UVs[0] : 0.0f, hasUV ? v.UVs[1] : 0.0f);
  });
  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "}\n");

  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "MeshMaterialList {\n");
  MV1_WriteIndentTabs(file, d + 2);
  OutFile_Printf(file, "%d;\n", frame->MeshCount);
  MV1_WriteIndentTabs(file, d + 2);
  OutFile_Printf(file, "%d;\n", faces);
  int written = 0;
  for (int m = 0; m < frame->MeshCount; ++m)
    for (int f = 0; f < frame->Meshes[m].FaceCount; ++f) {
      MV1_WriteIndentTabs(file, d + 2);
      OutFile_Printf(file, "%d", m);
      EndEntry(file, ++written == faces);
    }
  for (int m = 0; m < frame->MeshCount; ++m) {
    MV1_WriteIndentTabs(file, d + 2);
    WriteMaterialName(file, base, frame->Meshes[m].Material, "{%s}\n", "{Material_%03d}\n");
  }
  MV1_WriteIndentTabs(file, d + 1);
  OutFile_Printf(file, "}\n");

  if (frame->UseSkinBoneCount > 0) {
    MV1_WriteIndentTabs(file, d + 1);
    OutFile_Printf(file, "XSkinMeshHeader {\n");
    for (int value : {frame->MaxBoneBlendCount, 3 * frame->MaxBoneBlendCount, frame->UseSkinBoneCount}) {
      MV1_WriteIndentTabs(file, d + 2);
      OutFile_Printf(file, "%d;\n", value);
    }
    MV1_WriteIndentTabs(file, d + 1);
    OutFile_Printf(file, "}\n");
    for (int k = 0; k < frame->UseSkinBoneCount; ++k) {
      const ModelBaseSkinBone* bone = frame->UseSkinBones[k];
      char name[kNameBytes];
      ConvertName(bone->BoneFrame >= 0 && bone->BoneFrame < base->FrameCount ? base->Frames[bone->BoneFrame].NameW : nullptr,
                  name);
      MV1_WriteIndentTabs(file, d + 1);
      OutFile_Printf(file, "SkinWeights {\n");
      MV1_WriteIndentTabs(file, d + 2);
      OutFile_Printf(file, "\"%s\";\n", name);
      weights.clear();
      int number = 0;
      for (int m = 0; m < frame->MeshCount; ++m) {
        const ModelBaseMesh& mesh = frame->Meshes[m];
        for (int v = 0; v < mesh.VertexCount; ++v, ++number) {
          const ModelBasePosition* p = PositionOf(frame, VertexOf(&mesh, v)->PositionIndex);
          for (int w = 0; w < frame->MaxBoneBlendCount && p->Weights[w].Bone != -1; ++w)
            if (p->Weights[w].Bone == k && p->Weights[w].Weight != 0.0f) weights.emplace_back(number, p->Weights[w].Weight);
        }
      }
      MV1_WriteIndentTabs(file, d + 2);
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

void WriteFrames(HANDLE file, const ModelBaseHandleData* base, bool meshes,
                 std::vector<std::pair<int, float>>& weights) {
  struct Level {
    const ModelBaseFrame* frame;
    int state;
  };
  std::vector<Level> stack;
  if (base->FirstTopFrame != nullptr) stack.push_back({base->FirstTopFrame, 0});
  while (!stack.empty()) {
    Level& level = stack.back();
    const int d = static_cast<int>(stack.size());
    const ModelBaseFrame* frame = level.frame;
    if (level.state == 0) {
      char name[kNameBytes];
      ConvertName(frame->NameW, name);
      MV1_WriteIndentTabs(file, d - 1);
      OutFile_Printf(file, "Frame %s {\n", name);
      MV1_WriteIndentTabs(file, d);
      OutFile_Printf(file, "FrameTransformMatrix {\n");
      WriteMatrixRows(file, d, frame->InitialLocalMatrix, "\t%f,%f,%f,%f,\n", "\t%f,%f,%f,%f;;\n");
      MV1_WriteIndentTabs(file, d);
      OutFile_Printf(file, "}\n");
      if (meshes && frame->MeshCount > 0) WriteMeshBlock(file, frame, d, weights);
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
int WriteAnimations(HANDLE file, int modelHandle, ModelHandleData* model, int source, int nameCheck) {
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
          const int t = static_cast<int>(keys.TimeType == 1 ? keys.KeyTimes[i] : static_cast<float>(i) * keys.UnitTime + keys.StartTime);
          auto at = std::lower_bound(times.begin(), times.end(), t);
          if (at == times.end() || *at != t) times.insert(at, t);
        }
      }
    char name[kNameBytes];
    ConvertName(set.NameW, name);
    OutFile_Printf(file, "AnimationSet %s {\n", name);
    const int slot = MV1_AttachAnimation(modelHandle, s, source >= 0 ? source : modelHandle, nameCheck);
    if (slot < 0) return -1;
    ModelAnimInstance* instance = model->AttachSlots[slot].Instance;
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
        MV1_DetachAnimation(modelHandle, slot);
        return -2;
      }
    }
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
      const ModelBaseFrame* target =
          source < 0 ? set.FrameAnims[a].Frame : &model->BaseData->Frames[boundFrame[a]];
      ConvertName(target != nullptr ? target->NameW : nullptr, name);
      OutFile_Printf(file, "\tAnimation {\n\t\t{%s}\n", name);
      OutFile_Printf(file, "\t\tAnimationKey {\n\t\t\t4;\n\t\t\t%d;\n", static_cast<int>(times.size()));
      for (size_t t = 0; t < times.size(); ++t) {
        const Matrix34T& m = samples[t * set.FrameAnimCount + a];
        OutFile_Printf(file,
                       "\t\t\t%d;16;\n\t\t\t%f,%f,%f,%f,\n\t\t\t%f,%f,%f,%f,\n\t\t\t%f,%f,%f,%f,\n\t\t\t%f,%f,%f,%f;;",
                       times[t], m.m[0][0], m.m[1][0], m.m[2][0], 0.0f, m.m[0][1], m.m[1][1], m.m[2][1], 0.0f, m.m[0][2],
                       m.m[1][2], m.m[2][2], 0.0f, m.m[0][3], m.m[1][3], m.m[2][3], 1.0f);
        EndEntry(file, t + 1 == times.size());
      }
      OutFile_Printf(file, "\t\t}\n\t}\n");
    }
    OutFile_Printf(file, "}\n");
    MV1_DetachAnimation(modelHandle, slot);
  }
  return 0;
}

}  // namespace

int MV1_WriteIndentTabs(HANDLE file, int count) {
  // Long runs go out in pieces, without a fixed limit on the depth.
  char tabs[kNameBytes];
  while (count > 0) {
    const int n = count < kNameBytes - 1 ? count : kNameBytes - 1;
    std::memset(tabs, '\t', n);
    tabs[n] = 0;
    OutFile_Printf(file, "%s", tabs);
    count -= n;
  }
  return 0;
}

int MV1_SaveModelToXFileW(int modelHandle, const WCHAR* path, int saveType, int animSource, int nameCheck) {
  ModelHandleData* model = MV1_LookupModel(modelHandle);
  if (model == nullptr || path == nullptr) return -1;
  const int source = animSource >= 0 && MV1_LookupModel(animSource) != nullptr ? animSource : -1;
  HANDLE file = OutFile_Open(path);
  if (file == nullptr) return -1;
  OutFile_Printf(file, "xof 0303txt 0032\n");
  const bool meshes = (saveType & 1) != 0;
  std::vector<std::pair<int, float>> weights;
  if (meshes) {
    WriteMaterials(file, model);
    int triangles = 0;
    for (int f = 0; f < model->BaseData->FrameCount; ++f) triangles += model->BaseData->Frames[f].TriangleCount;
    weights.reserve(3 * static_cast<size_t>(triangles));
  }
  WriteFrames(file, model->BaseData, meshes, weights);
  int result = 0;
  if ((saveType & 2) != 0) result = WriteAnimations(file, modelHandle, model, source, nameCheck);
  OutFile_Close(file);
  return result;
}

int MV1_SaveModelToXFile(int modelHandle, const char* path, int saveType, int animSource, int nameCheck) {
  return MV1_WithWide(path, -1, [&](const WCHAR* w) { return MV1_SaveModelToXFileW(modelHandle, w, saveType, animSource, nameCheck); });
}

int MV1_SaveModelToXFileWithLength(int modelHandle, const char* path, int length, int saveType, int animSource,
                                   int nameCheck) {
  return MV1_WithWide(path, length, [&](const WCHAR* w) { return MV1_SaveModelToXFileW(modelHandle, w, saveType, animSource, nameCheck); });
}
