// Fuzz target: the MP3 tag reader (ID3v1 and ID3v2 of every version) over a
// memory stream. Any bytes must read or fail cleanly without reading past
// the input or a frame; pictures are left out (no graphics system here).
#include <cstring>

#include "KvMemory.h"
#include "KvSoundTag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryStreamData* memory = MemoryStream_Open(data, (int64_t)size);
  if (memory == nullptr) return 0;
  StreamInterface stream;
  stream.ops = *GetMemoryStreamOps();
  stream.data = (uint64_t)memory;
  char texts[7][40];
  char small[3];
  Mp3TagFields fields;
  for (int i = 0; i < 7; i++) {
    fields.Text[i] = texts[i];
    fields.Bytes[i] = sizeof texts[i];
  }
  fields.Text[3] = small;  // a buffer too short for its field
  fields.Bytes[3] = sizeof small;
  ReadMp3TagsFromStream(&stream, &fields, nullptr);
  MemoryStream_Close((uint64_t)memory);
  return 0;
}
