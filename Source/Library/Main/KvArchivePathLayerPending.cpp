// Korvan: placeholders for the archive path layer's settings until that layer
// is built. No layer exists to keep a setting, so each refuses it with -1 and
// the public setters report the refusal. Remove this file when the layer lands.
#include "KvFileInternal.h"

int ArchiveLayer_SetExtension(const WCHAR*) { return -1; }
int ArchiveLayer_SetKeyString(const char*) { return -1; }
int ArchiveLayer_SetPlainFileFirst(int) { return -1; }
