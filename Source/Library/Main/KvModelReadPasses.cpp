// Korvan: the geometry and key passes that the conversion runs before it
// plans a model's triangle lists. Triangulation, vertex merging, normals,
// tangents, seam triangles and the key rework are not built yet: each entry
// leaves the model as it is. The conversion checks every corner afterwards,
// so a mesh that needed one of them (a face without normals, say) fails there
// with a message instead of converting wrongly.
#include "KvModelReadModel.h"

bool ReadModel_TriangulateMesh(ReadModel*, ReadModelMesh*) { return true; }
bool ReadModel_OptimizeVertices(ReadModel*, ReadModelMesh*) { return true; }
bool ReadModel_MakeNormals(ReadModel*, ReadModelMesh*) { return true; }
bool ReadModel_MakeTangents(ReadModel*, ReadModelMesh*) { return true; }
bool ReadModel_AddDegenerateFaces(ReadModel*, ReadModelMesh*) { return true; }
bool ReadModel_ConvertAnimKeys(ReadModel*) { return true; }
bool ModelBase_OptimizeSkinBones(ModelBaseHandleData*) { return true; }
