// Korvan: the inflate of zipped entries for the model loaders: one raw-deflate
// zlib call over the whole entry.
#include <zlib.h>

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
