// Fuzz target: GLSL program blobs as the Direct3D 11 stand-in reads them. A
// blob that reads gives back a text and entries inside the input.
#include <cstdlib>

#include "d3d11/D3D11Blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d3d11::ProgramBlob program;
  if (d3d11::D3D11_ReadProgramBlob(data, size, &program) != d3d11::kBlobRead) return 0;
  if (program.Stage > d3d11::kGeometryStage || program.Text.empty() || program.Text.size() > size) abort();
  size_t strings = 0;
  for (const d3d11::ProgramEntry& e : program.Entries) {
    if (e.Kind > d3d11::kOutputEntry) abort();
    strings += e.Name.size() + e.Semantic.size();
  }
  if (program.Entries.size() * 6 > size) abort();
  (void)strings;
  return 0;
}
