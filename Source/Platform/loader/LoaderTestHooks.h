// Korvan platform layer: test hooks of the loader. A test may add a module of
// its own to the registry while it runs (for example a library that exports
// only decorated names) and take it out again.
#pragma once

#include "loader/PlatformModule.h"

// Adds the module after the built-in ones; false when the registry is full.
// A test module is found before a built-in one of the same name.
// The module and its export table must outlive its registration.
bool Loader_RegisterTestModule(const PlatformModule* module);
// Takes a registered test module out again (its handles become invalid).
void Loader_UnregisterTestModule(const PlatformModule* module);
