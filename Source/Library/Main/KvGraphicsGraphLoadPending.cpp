// Korvan: the drawing front end's entry that the graph loads call, until that
// area lands: it draws nothing and fails, as the real entry does for a graph
// it cannot draw. Remove it when the drawing front end provides it.
#include "KvGraphicsGraphLoadInternal.h"

int DrawGraphAt(int, int, int, int) { return -1; }
