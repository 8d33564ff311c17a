// Korvan: the entry of the graph records that the graphics system's end
// calls, until the graph records land (then this file goes): without graph
// records of their own no graph is internal, so every graph is deleted, and
// no graph has a software image.
#include "KvGraphicsInternal.h"

int Graph_IsInternalRecord(HandleHeader*) { return 0; }
MEMIMG* Graph_SoftwareImageOf(HandleHeader*) { return nullptr; }
