// Support for programs that link the fake Core in (the Live2D fuzz target and
// benchmark): registers it with the loader as the Core library, binds it, and
// makes one model of a description.
#pragma once

#include <vector>

#include "FakeMocWriter.h"
#include "KvLive2DCubism4.h"
#include "KvLog.h"
#include "KvUseCLibLive2DCubism4Json.h"
#include "KvUseCLibLive2DCubism4Model.h"
#include "loader/LoaderTestHooks.h"

extern "C" int FakeCore_EntryTable(const char** names, void (**entries)(), int capacity);

namespace live2dtest {

struct LinkedFakeCore {
  PlatformExport exports[64];
  PlatformModule module{"live2dcubismcore", exports, 0};
  D_CubismMoc* moc = nullptr;
  D_CubismModel* model = nullptr;

  // Logging off, the framework's statics and id registry, the fake bound,
  // and a model of the description (null when anything fails).
  explicit LinkedFakeCore(const char* description) {
    LogSetOutput(0);
    StartJsonStatics();
    Live2DSystemState.idRegistry = CreateIdRegistry();
    const char* names[64];
    void (*entries[64])();
    int count = FakeCore_EntryTable(names, entries, 64);
    for (int i = 0; i < count; ++i) exports[i] = PlatformExport{names[i], reinterpret_cast<FARPROC>(entries[i])};
    module.ExportCount = static_cast<size_t>(count);
    Loader_RegisterTestModule(&module);
    if (BindCubismCore() != 0) return;
    std::vector<uint8_t> bytes = FakeMocWriter::Write(description);
    moc = D_CubismMoc::ReviveMoc(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (moc != nullptr) model = moc->InstantiateModel();
  }
};

}  // namespace live2dtest
