// Korvan: resources of an executable module. Which module they come from
// (WindowSystemState.resourceModule, null for the running program), a finder
// that hands out a read-only pointer into the module's resource data, and a
// reader that copies a bitmap resource into blocks the image code takes.
#pragma once

#include <windows.h>

// Stores the module resources are read from; null returns to the program. 0.
int SetResourceModule(HMODULE module);
// The id's low 16 bits as a name or type argument of FindModuleResourceA.
const char* ResourceIdToName(int id);
// Finds, loads and locks a resource; names and types are texts or integer ids
// below 0x10000. 0 with the pointer (valid while the module is loaded, never
// freed by the caller) and the size where the outputs are not null; -1 when
// the resource is missing, empty, or cannot be loaded or locked, outputs
// untouched.
int FindModuleResource(const WCHAR* name, const WCHAR* type, const void** data, int* size);
int FindModuleResourceA(const char* name, const char* type, const void** data, int* size);
// Counted narrow texts (need not be terminated); a null text or an integer id
// passes unchanged.
int FindModuleResourceN(const char* name, int nameLength, const char* type, int typeLength, const void** data,
                        int* size);
// Copies the RT_BITMAP resource `id` into a bitmap information block (header
// and colour table or masks, 40 + 4 x 2^bits bytes up to 8 bits per pixel, 52
// with bit-field masks, 44 otherwise) and a block of its pixel rows, both to
// be freed with TrackedFree. 0, or -1 when the resource is missing,
// malformed or truncated, or a block cannot be allocated.
int ReadBitmapResource(int id, BITMAPINFO** info, void** pixels);
