// Korvan: the load-time physics of the motion baking is not built yet. With
// these entries a motion baked with physics comes out as one baked without:
// no world is set up, no step moves a body, and every body reports that its
// bone drives it (so no bone takes physics matrix keys). Remove this file
// when the load-time physics lands.
#include "KvModelLoaderPmx.h"

int PmxBakePhysics_Setup(PmxBakePhysics*, int) { return 0; }
void PmxBakePhysics_Step(PmxBakePhysics*, int, int, int, int, int) {}
int PmxBakePhysics_IsBodyBoneDriven(PmxBakePhysics*, int) { return 1; }
void PmxBakePhysics_Release(PmxBakePhysics*) {}

int PmdBakePhysics_Setup(PmdBakePhysics*, int) { return 0; }
void PmdBakePhysics_Step(PmdBakePhysics*, int, int, int, int, int) {}
int PmdBakePhysics_IsBodyBoneDriven(PmdBakePhysics*, int) { return 1; }
void PmdBakePhysics_Release(PmdBakePhysics*) {}
