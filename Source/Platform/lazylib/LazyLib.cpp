/*
 * Opens each library at most once and looks functions up in it by name. Symbol takes the table
 * entry for the library, fills in its handle under the lock if it is still null, then searches
 * outside the lock. Handles are never closed, so the pointers returned stay valid.
 */
#include "lazylib/LazyLib.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace lazylib {
namespace {

// The Library value is the index into the table, so its rows must keep the order of that enum.
struct Entry {
  const char* soname;
  void* handle;
};

// The sonames come from the libraries the project was configured against.
Entry entries[] = {
    {KV_SONAME_AVFORMAT, nullptr},  {KV_SONAME_AVCODEC, nullptr},
    {KV_SONAME_AVUTIL, nullptr},    {KV_SONAME_SWRESAMPLE, nullptr},
    {KV_SONAME_SWSCALE, nullptr},   {KV_SONAME_FLUIDSYNTH, nullptr},
};
std::mutex entriesLock;

[[noreturn]] void LazyLib_Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what,
               detail != nullptr ? detail : "unknown error");
  std::abort();
}

}  // namespace

void* Symbol(Library library, const char* name) {
  Entry& entry = entries[static_cast<int>(library)];
  void* handle;
  {
    std::lock_guard<std::mutex> hold(entriesLock);
    if (entry.handle == nullptr) {
      entry.handle = dlopen(entry.soname, RTLD_NOW | RTLD_LOCAL);
      if (entry.handle == nullptr) LazyLib_Fail(entry.soname, dlerror());
    }
    handle = entry.handle;
  }
  // Clears any earlier error, so that the message below belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) LazyLib_Fail(name, dlerror());
  return symbol;
}

}  // namespace lazylib
