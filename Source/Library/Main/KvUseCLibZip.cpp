// Korvan: the inflate of zipped entries for the model loaders: one raw-deflate
// zlib call over the whole entry.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "KvBaseFunction.h"
#include "KvBaseImageLoad.h"

uint32_t InflateZipEntry(void* destination, uint32_t destinationSize, const void* source, uint32_t sourceSize) {
  z_stream z;
  FillBytes(&z, 0, sizeof(z));
  z.next_in = (Bytef*)source;
  z.avail_in = sourceSize;
  z.next_out = (Bytef*)destination;
  z.avail_out = destinationSize;
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  const int result = inflate(&z, Z_FINISH);
  const uint32_t written = (uint32_t)z.total_out;
  inflateEnd(&z);
  // Only a stream that reached its end is a whole entry.
  return result == Z_STREAM_END ? written : 0;
}

uint32_t InflateZipEntryGrowing(std::vector<char>* destination, uint32_t limit, const void* source,
                                uint32_t sourceSize) {
  destination->clear();
  z_stream z;
  FillBytes(&z, 0, sizeof(z));
  z.next_in = (Bytef*)source;
  z.avail_in = sourceSize;
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  // The buffer starts near the packed size and doubles as the output fills it,
  // so that what it holds is always backed by bytes already expanded. It may
  // reach one byte past the limit: a stream that writes that byte is too long,
  // and one that ends exactly at the limit finds room to finish.
  const size_t room = (size_t)limit + 1;
  size_t capacity = std::min<size_t>(room, std::max<size_t>(4096, (size_t)sourceSize * 4));
  int result = Z_OK;
  for (;;) {
    const size_t written = z.total_out;
    if (written > limit) break;
    if (written == capacity) capacity = std::min<size_t>(room, capacity * 2);
    destination->resize(capacity);
    z.next_out = (Bytef*)destination->data() + written;
    z.avail_out = (uInt)(capacity - written);
    result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK) break;
    if (z.avail_in == 0 && z.avail_out != 0) break;  // the input ended before the stream did
  }
  const uint32_t written = (uint32_t)z.total_out;
  inflateEnd(&z);
  if (result != Z_STREAM_END || written > limit) {
    destination->clear();
    return 0;
  }
  destination->resize(written);
  return written;
}
