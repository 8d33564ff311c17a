// Korvan: graphs from the resource module's images (see
// KvGraphicsResourceGraph.h). Bitmap resources become graphs through the DIB
// creation, named resources through the memory-file creation; both make
// texture graphs, unmirrored, without an alpha image.
#include "KvGraphicsResourceGraph.h"

#include <climits>

#include "KvGraphicsGraphLoad.h"
#include "KvMemory.h"
#include "KvWindowResource.h"

namespace {

// Named resources in their three text forms, found into (data, size).
struct NamedResource {
  // Data and Size mean something only while Found is true; a lookup that fails leaves Found false,
  // and the creators test it before touching either.
  const void* Data = nullptr;
  int Size = 0;
  bool Found = false;
};

NamedResource FindNarrow(const char* name, const char* type) {
  NamedResource resource;
  // The finder returns 0 on success, so the comparison turns its status into the flag.
  resource.Found = FindModuleResourceA(name, type, &resource.Data, &resource.Size) == 0;
  return resource;
}

// Takes names by length instead of by terminator, with 64-bit lengths that the finder accepts only
// as int.
NamedResource FindCounted(const char* name, int64_t nameLength, const char* type, int64_t typeLength) {
  NamedResource resource;
  // Without this test the casts below could cut a length down to a wrong small one: 4294967297
  // would become 1. The record goes back with Found still false, so the caller ends with -1.
  if (nameLength > INT_MAX || typeLength > INT_MAX) return resource;
  resource.Found = FindModuleResourceN(name, static_cast<int>(nameLength), type, static_cast<int>(typeLength),
                                       &resource.Data, &resource.Size) == 0;
  return resource;
}

NamedResource FindWide(const WCHAR* name, const WCHAR* type) {
  NamedResource resource;
  resource.Found = FindModuleResource(name, type, &resource.Data, &resource.Size) == 0;
  return resource;
}

// Turns a lookup into a graph handle, or -1 when the lookup failed. Data is only lent to the
// creation call and is not freed here, unlike the blocks of a bitmap resource.
int GraphFromNamed(const NamedResource& resource) {
  if (!resource.Found) return -1;
  // The null pointer and its 0 size stand before the 1, 0 flags here, but after them in the
  // divided calls, so the argument lists cannot be copied from one to the other.
  return CreateGraphFromMemoryFile(resource.Data, resource.Size, nullptr, 0, 1, 0);
}

// A failed lookup returns before the creation call, so nothing is written to handles in that case.
int DividedFromNamed(const NamedResource& resource, int total, int columns, int rows, int width, int height,
                     int* handles) {
  if (!resource.Found) return -1;
  return CreateDividedGraphFromMemoryFile(resource.Data, resource.Size, total, columns, rows, width, height,
                                          handles, 1, 0, nullptr, 0);
}

// Same path as DividedFromNamed, but the cell size stays float up to the F creation call; going
// through the int form would drop the fraction, 32.5 becoming 32.
int DividedFromNamedF(const NamedResource& resource, int total, int columns, int rows, float width, float height,
                      int* handles) {
  if (!resource.Found) return -1;
  return CreateDividedGraphFromMemoryFileF(resource.Data, resource.Size, total, columns, rows, width, height,
                                           handles, 1, 0, nullptr, 0);
}

// Reads the bitmap resource, hands its blocks to `create` and frees them
// again; -1 when the resource cannot be read.
template <typename Create>
int WithBitmapResource(int id, Create create) {
  BITMAPINFO* info = nullptr;
  void* bits = nullptr;
  // On failure create is never called and nothing is freed here.
  if (ReadBitmapResource(id, &info, &bits) != 0) return -1;
  // The result is held in a local because both blocks must outlive the call and still be freed,
  // whether create succeeded or not. The pointers are dead once this function returns, so create
  // must not keep them.
  int result = create(info, bits);
  KV_FREE(bits);
  KV_FREE(info);
  return result;
}

}  // namespace

// The bitmap travels as two blocks, header and pixels, which is why this goes through the DIB
// creation and not the memory-file one.
int LoadGraphFromResource(int id) {
  return WithBitmapResource(id, [](const BITMAPINFO* info, const void* bits) {
    return CreateGraphFromDib(info, bits, nullptr, nullptr, 1, 0);
  });
}

int LoadGraphFromNamedResource(const char* name, const char* type) { return GraphFromNamed(FindNarrow(name, type)); }

// A length above INT_MAX gives -1, just like a resource that is not found.
int LoadGraphFromNamedResourceN(const char* name, int64_t nameLength, const char* type, int64_t typeLength) {
  return GraphFromNamed(FindCounted(name, nameLength, type, typeLength));
}

int LoadGraphFromNamedResourceW(const WCHAR* name, const WCHAR* type) { return GraphFromNamed(FindWide(name, type)); }

int LoadDividedGraphFromResource(int id, int total, int columns, int rows, int width, int height, int* handles) {
  // Capturing by reference works because WithBitmapResource runs the lambda before it returns,
  // while the parameters still exist.
  return WithBitmapResource(id, [&](const BITMAPINFO* info, const void* bits) {
    return CreateDividedGraphFromDib(info, bits, total, columns, rows, width, height, handles, 1, 0, nullptr,
                                     nullptr);
  });
}

// Differs from the int form only in the creation call, which takes width and height as float.
int LoadDividedGraphFromResourceF(int id, int total, int columns, int rows, float width, float height,
                                  int* handles) {
  return WithBitmapResource(id, [&](const BITMAPINFO* info, const void* bits) {
    return CreateDividedGraphFromDibF(info, bits, total, columns, rows, width, height, handles, 1, 0, nullptr,
                                      nullptr);
  });
}

int LoadDividedGraphFromNamedResource(const char* name, const char* type, int total, int columns, int rows,
                                      int width, int height, int* handles) {
  return DividedFromNamed(FindNarrow(name, type), total, columns, rows, width, height, handles);
}

// The lookup record is a temporary that lives until the whole return expression is done, so
// passing it by reference is enough.
int LoadDividedGraphFromNamedResourceN(const char* name, int64_t nameLength, const char* type, int64_t typeLength,
                                       int total, int columns, int rows, int width, int height, int* handles) {
  return DividedFromNamed(FindCounted(name, nameLength, type, typeLength), total, columns, rows, width, height,
                          handles);
}

int LoadDividedGraphFromNamedResourceW(const WCHAR* name, const WCHAR* type, int total, int columns, int rows,
                                       int width, int height, int* handles) {
  return DividedFromNamed(FindWide(name, type), total, columns, rows, width, height, handles);
}

int LoadDividedGraphFromNamedResourceF(const char* name, const char* type, int total, int columns, int rows,
                                       float width, float height, int* handles) {
  return DividedFromNamedF(FindNarrow(name, type), total, columns, rows, width, height, handles);
}

// Combines the counted lookup, with its length limit, and the float cell size.
int LoadDividedGraphFromNamedResourceFN(const char* name, int64_t nameLength, const char* type,
                                        int64_t typeLength, int total, int columns, int rows, float width,
                                        float height, int* handles) {
  return DividedFromNamedF(FindCounted(name, nameLength, type, typeLength), total, columns, rows, width, height,
                           handles);
}

int LoadDividedGraphFromNamedResourceFW(const WCHAR* name, const WCHAR* type, int total, int columns, int rows,
                                        float width, float height, int* handles) {
  return DividedFromNamedF(FindWide(name, type), total, columns, rows, width, height, handles);
}
