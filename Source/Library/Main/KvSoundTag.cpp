// Korvan: MP3 tags (ID3v1 at the end of the file, ID3v2 at its start) and
// the comments of Ogg Vorbis files. Every frame of an ID3v2 tag is bounded
// by the tag's end and the file's: a frame that claims more ends the walk.
#include "KvSoundTag.h"

#include <cstring>

#include "KvChar.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsGraphLoad.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoundConvert.h"

namespace {

// Reads the text fields and the picture of an MP3 file's tags, and the comments of an Ogg file,
// into buffers supplied by the caller. ReadMp3TagsFromStream takes the ID3v1 block first and then
// walks the ID3v2 frames, so ID3v2 text replaces ID3v1 text in the same buffers. The path
// functions turn the name into wide characters, open the file as a stream, run the reader and
// close the file again. These values index both the caller's field arrays and the frame id tables,
// so the three orders must agree; kFieldCount stands for the picture.
enum Field { kTitle, kArtist, kAlbum, kYear, kComment, kTrack, kGenre, kFieldCount };

// Reads in items of one byte, so the count returned is a byte count and a short read is seen as a
// failure. A request for nothing succeeds without touching the stream.
bool ReadExact(StreamInterface* stream, void* buffer, uint64_t bytes) {
  return bytes == 0 || stream->ops.Read(buffer, 1, bytes, stream->data) == bytes;
}

// A caller skips a field by passing a null buffer or a size of zero or less.
bool Wanted(const Mp3TagFields* fields, int field) {
  return fields->Text[field] != nullptr && fields->Bytes[field] > 0;
}

// One ID3v1 field: at most its width, cut at its first zero byte, from code page 932.
void PutId3v1Field(const Mp3TagFields* fields, int field, const uint8_t* source, int width) {
  if (!Wanted(fields, field)) return;
  // Room for the widest field, 30 bytes, and a terminator. A field that fills its width has no
  // zero byte of its own in the file, so one is added here.
  char text[31];
  memcpy(text, source, (size_t)width);
  text[width] = 0;
  Text_Convert(text, -1, KV_ENCODING_SHIFTJIS, fields->Text[field], (uint64_t)fields->Bytes[field],
               GetNarrowEncoding());
}

struct FrameIds {
  const char* Id[kFieldCount + 1];  // the seven fields, then the picture
};
// Version 2 tags use three-letter ids; every other version is matched against the four-letter set.
// The entries follow the order of Field.
const FrameIds kVersion2Ids = {{"TT2", "TP1", "TAL", "TYE", "COM", "TRK", "TCO", "PIC"}};
const FrameIds kVersion3Ids = {{"TIT2", "TPE1", "TALB", "TYER", "COMM", "TRCK", "TCON", "APIC"}};

// The picture bytes from offset to the frame's end become a graph.
void TakePicture(const uint8_t* frame, int64_t frameBytes, int64_t offset, int* picture) {
  // An offset at or beyond the frame's end means no picture bytes are left. ReadId3Text can return
  // such an offset when a description has no terminator, so this test is what keeps the
  // subtraction positive.
  if (picture == nullptr || offset < 0 || offset >= frameBytes || frameBytes - offset > 0x7FFFFFFF) return;
  int graph = CreateGraphFromMemoryFile(frame + offset, (int)(frameBytes - offset), nullptr, 0, 1, 0);
  if (graph != -1 && *picture != -1) DeleteGraphHandle(*picture);  // a later picture replaces the earlier
  // Data that does not become a graph leaves an earlier picture in place. The handle left here
  // passes to the caller.
  if (graph != -1 || *picture == -1) *picture = graph;
}

}  // namespace

// Version 4 sizes carry seven bits in each byte, older ones eight. The bytes 00 00 02 01 give 2 *
// 128 + 1 = 257 in version 4 and 2 * 256 + 1 = 513 otherwise. The read moves the stream on by four
// bytes.
uint32_t ReadId3Size(int version, StreamInterface* stream) {
  uint8_t b[4] = {0, 0, 0, 0};
  ReadExact(stream, b, 4);
  if (version == 4) return (uint32_t)(b[0] & 0x7F) << 21 | (b[1] & 0x7F) << 14 | (b[2] & 0x7F) << 7 | (b[3] & 0x7F);
  return (uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// Converts one string of a frame and returns how many bytes it takes up from offset, byte-order
// mark and terminator included, so a caller can find what follows it. The encoding comes from the
// frame's first byte, not from offset. An unknown encoding returns 0 and leaves out untouched.
int64_t ReadId3Text(const uint8_t* frame, int64_t frameBytes, char* out, int outBytes, int64_t offset) {
  if (frameBytes < 1 || offset < 0) return 0;
  int encoding = frame[0];
  TextEncodingId source;
  int unit;
  int64_t start = offset;
  switch (encoding) {
    case 0: source = KV_ENCODING_ASCII, unit = 1; break;
    case 1:
      unit = 2;
      // FE FF selects big-endian; anything else, the usual FF FE included, is read as
      // little-endian.
      source = offset + 1 < frameBytes && frame[offset] == 0xFE && frame[offset + 1] == 0xFF ? KV_ENCODING_UTF16BE
                                                                                              : KV_ENCODING_UTF16LE;
      start = offset + 2;  // past the byte-order mark
      break;
    case 2: source = KV_ENCODING_UTF16BE, unit = 2; break;
    case 3: source = KV_ENCODING_UTF8, unit = 1; break;
    default: return 0;
  }
  // Units up to the terminator, never past the frame.
  int64_t length = 0;
  // Counts whole units only: a lone last byte of a two-byte text is left out. A start beyond the
  // frame gives length 0.
  while (start + (length + 1) * unit <= frameBytes) {
    const uint8_t* p = frame + start + length * unit;
    // A two-byte unit ends the text only when both bytes are zero, as plain Latin letters in
    // UTF-16 have one zero byte each.
    if (p[0] == 0 && (unit == 1 || p[1] == 0)) break;
    length++;
  }
  if (out != nullptr && outBytes > 0) {
    // The text is copied out so that the conversion sees a terminated one.
    uint8_t* text = (uint8_t*)KV_ALLOC((uint64_t)(length + 1) * unit);
    if (text != nullptr) {
      memcpy(text, frame + start, (size_t)(length * unit));
      memset(text + length * unit, 0, (size_t)unit);
      Text_Convert(text, length, source, out, (uint64_t)outBytes, GetNarrowEncoding());
      TrackedFree(text);
    } else {
      // Without memory for the copy the caller gets an empty string, and the length returned below
      // is still right.
      out[0] = 0;
    }
  }
  switch (encoding) {
    // With a byte-order mark, "ab" takes 2 + 4 + 2 = 8 bytes; without one it takes 6 in UTF-16 and
    // 3 in the one-byte encodings. The terminator is counted even if the frame ended before it, so
    // the result can point past the frame.
    case 1: return 2 * length + 4;
    case 2: return 2 * length + 2;
    default: return length + 1;
  }
}

// Returns 0 if either kind of tag was found, and -1 if none was or if memory ran out. Fields with
// no matching entry keep what the caller's buffers held before.
int ReadMp3TagsFromStream(StreamInterface* stream, const Mp3TagFields* fields, int* picture) {
  if (picture) *picture = -1;
  stream->ops.Seek(stream->data, 0, 2);
  int64_t fileSize = stream->ops.Tell(stream->data);
  bool found = false;

  // ID3v1: the last 128 bytes of a longer file.
  if (fileSize > 128) {
    uint8_t tag[128];
    stream->ops.Seek(stream->data, fileSize - 128, 0);
    if (ReadExact(stream, tag, 128) && memcmp(tag, "TAG", 3) == 0) {
      found = true;
      // The fields lie back to back after the three letters: title at 3, artist at 33, album at
      // 63, year at 93, comment at 97. Track and genre are filled from ID3v2 only.
      PutId3v1Field(fields, kTitle, tag + 3, 30);
      PutId3v1Field(fields, kArtist, tag + 33, 30);
      PutId3v1Field(fields, kAlbum, tag + 63, 30);
      PutId3v1Field(fields, kYear, tag + 93, 4);
      PutId3v1Field(fields, kComment, tag + 97, 30);
    }
  }

  // ID3v2 at the start.
  stream->ops.Seek(stream->data, 0, 0);
  uint8_t head[10];
  if (!ReadExact(stream, head, 10) || memcmp(head, "ID3", 3) != 0) return found ? 0 : -1;
  found = true;
  int version = head[3];
  // The size leaves out the ten header bytes and has seven bits per byte, whatever the version: 00
  // 00 02 01 means 257, so the tag ends at 267.
  int64_t tagEnd = 10 + (int64_t)((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 |
                                  (head[9] & 0x7F));
  // A cut-off file may promise more than it holds; the walk must stop at the real end.
  if (tagEnd > fileSize) tagEnd = fileSize;
  int64_t position = 10;
  if (head[5] & 0x40) {
    int64_t extended = ReadId3Size(version, stream);
    // In version 4 the extended header's size includes its own four bytes; in the others they are
    // added here.
    position += version == 4 ? extended : extended + 4;
  }
  const FrameIds& ids = version == 2 ? kVersion2Ids : kVersion3Ids;
  int idBytes = version == 2 ? 3 : 4;
  int headerBytes = version == 2 ? 6 : 10;

  uint8_t* frame = nullptr;
  int64_t frameCapacity = 0;
  bool japaneseComment = false;
  int result = 0;
  // Goes on only while a header and at least two bytes after it fit, the least that an encoding
  // byte and some text need.
  while (position + headerBytes + 1 < tagEnd) {
    stream->ops.Seek(stream->data, position, 0);
    uint8_t header[10];
    if (!ReadExact(stream, header, (uint64_t)headerBytes)) break;
    int64_t frameBytes;
    if (version == 2) {
      frameBytes = (int64_t)header[3] << 16 | header[4] << 8 | header[5];
    } else {
      // The size is read again from the stream at offset 4 so that ReadId3Size can apply the
      // version's rule. The seek after it steps over the two flag bytes to the frame's body.
      stream->ops.Seek(stream->data, position + 4, 0);
      frameBytes = ReadId3Size(version, stream);
      stream->ops.Seek(stream->data, position + headerBytes, 0);
    }
    if (frameBytes > tagEnd - (position + headerBytes)) break;  // does not fit in the tag
    // Moved on before any of the skips below, so each continue lands on the next frame. Zero
    // padding reads as frames of size 0 with no known id and is stepped over one header at a time.
    position += headerBytes + frameBytes;

    int field = -1;
    // The bound is inclusive because the entry at kFieldCount is the picture's id.
    for (int f = 0; f <= kFieldCount; f++)
      if (memcmp(header, ids.Id[f], (size_t)idBytes) == 0) field = f;
    if (field < 0) continue;
    if (field < kFieldCount && field != kComment && !Wanted(fields, field)) continue;
    if (field == kFieldCount && picture == nullptr) continue;

    // One buffer serves all frames and only ever grows. The new pointer is held apart until it is
    // known to be valid, so the old block can still be freed after the loop.
    if (frameBytes + 2 > frameCapacity) {
      uint8_t* grown = (uint8_t*)KV_REALLOC(frame, (uint64_t)frameBytes + 2);
      if (grown == nullptr) {
        result = -1;
        break;
      }
      frame = grown;
      frameCapacity = frameBytes + 2;
    }
    if (!ReadExact(stream, frame, (uint64_t)frameBytes)) break;
    frame[frameBytes] = 0;
    frame[frameBytes + 1] = 0;

    if (field == kComment) {
      // The encoding byte and a three-letter language come first, so a shorter frame cannot be
      // examined.
      if (frameBytes < 4 || !Wanted(fields, kComment)) continue;
      bool japanese = memcmp(frame + 1, "jpn", 3) == 0;
      // A Japanese comment wins over the others: with eng, jpn, eng in the file, the second stays.
      // Among equals the later one replaces the earlier.
      if (japaneseComment && !japanese) continue;
      ReadId3Text(frame, frameBytes, fields->Text[kComment], fields->Bytes[kComment], 4);
      if (japanese) japaneseComment = true;
    } else if (field < kFieldCount) {
      ReadId3Text(frame, frameBytes, fields->Text[field], fields->Bytes[field], 1);
    } else if (version == 2) {
      char scratch[256];
      // Version 2 puts the encoding, a three-letter image format and a picture type before the
      // description, hence offset 5. The text in scratch is dropped; only its length matters. A
      // one-byte description "ab" takes 3 bytes, so the picture starts at 8.
      int64_t description = ReadId3Text(frame, frameBytes, scratch, sizeof scratch, 5);
      TakePicture(frame, frameBytes, 5 + description, picture);
    } else {
      // The MIME type must end inside the frame.
      int64_t mime = 0;
      while (1 + mime < frameBytes && frame[1 + mime] != 0) mime++;
      if (1 + mime >= frameBytes) continue;
      char scratch[256];
      // The MIME type starts at 1, its zero is at 1 + mime and the picture type at 2 + mime. For
      // "image/png" mime is 9, so the description starts at 12, and an empty one-byte description
      // puts the picture at 13.
      int64_t description = ReadId3Text(frame, frameBytes, scratch, sizeof scratch, mime + 3);
      TakePicture(frame, frameBytes, mime + 3 + description, picture);
    }
  }
  TrackedFree(frame);
  return result == 0 && found ? 0 : -1;
}

int ReadMp3TagsW(const WCHAR* path, char* title, int titleBytes, char* artist, int artistBytes, char* album,
                 int albumBytes, char* year, int yearBytes, char* comment, int commentBytes, char* track,
                 int trackBytes, char* genre, int genreBytes, int* picture) {
  uint64_t file = PathStream_Open(path, 0, 1, 0);
  if (file == 0) return -1;
  // The arrays must list the fields in the order of Field, as the reader finds each buffer by that
  // index.
  Mp3TagFields fields = {{title, artist, album, year, comment, track, genre},
                         {titleBytes, artistBytes, albumBytes, yearBytes, commentBytes, trackBytes, genreBytes}};
  StreamInterface stream{*GetFileStreamOps(), file};
  int result = ReadMp3TagsFromStream(&stream, &fields, picture);
  // The file is closed whatever the reader returned; the stream only borrows the handle.
  PathStream_Close(file);
  return result;
}

int ReadMp3TagsN(const char* path, size_t pathLength, char* title, int titleBytes, char* artist, int artistBytes,
                 char* album, int albumBytes, char* year, int yearBytes, char* comment, int commentBytes, char* track,
                 int trackBytes, char* genre, int genreBytes, int* picture) {
  // The wide copy has to outlive the call, since ReadMp3TagsW works on the pointer it lends. A
  // name that cannot be converted gives -1 without opening a file.
  GraphNameAsWide wide(path, (int64_t)pathLength);
  return wide.Ok() ? ReadMp3TagsW(wide.Get(), title, titleBytes, artist, artistBytes, album, albumBytes, year,
                                  yearBytes, comment, commentBytes, track, trackBytes, genre, genreBytes, picture)
                   : -1;
}

int ReadMp3Tags(const char* path, char* title, int titleBytes, char* artist, int artistBytes, char* album,
                int albumBytes, char* year, int yearBytes, char* comment, int commentBytes, char* track,
                int trackBytes, char* genre, int genreBytes, int* picture) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? ReadMp3TagsW(wide.Get(), title, titleBytes, artist, artistBytes, album, albumBytes, year,
                                  yearBytes, comment, commentBytes, track, trackBytes, genre, genreBytes, picture)
                   : -1;
}

// ---------------------------------------------------------------------------
// Ogg Vorbis comments of a file
// ---------------------------------------------------------------------------

int GetOggCommentOfFileW(const WCHAR* path, int index, char* name, int nameBytes, char* value, int valueBytes) {
  // A file that does not open is logged and gives -1; otherwise the reader's own result is passed
  // on after the file is closed.
  uint64_t file = PathStream_Open(path, 0, 1, 0);
  if (file == 0) {
    LogWriteUtf16(u"GetOggComment Sound File Open Error\n");
    return -1;
  }
  StreamInterface stream{*GetFileStreamOps(), file};
  int result = GetOggComment(&stream, index, name, nameBytes, value, valueBytes);
  PathStream_Close(file);
  return result;
}
int GetOggCommentOfFileN(const char* path, size_t pathLength, int index, char* name, int nameBytes, char* value,
                         int valueBytes) {
  GraphNameAsWide wide(path, (int64_t)pathLength);
  return wide.Ok() ? GetOggCommentOfFileW(wide.Get(), index, name, nameBytes, value, valueBytes) : -1;
}
int GetOggCommentOfFile(const char* path, int index, char* name, int nameBytes, char* value, int valueBytes) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? GetOggCommentOfFileW(wide.Get(), index, name, nameBytes, value, valueBytes) : -1;
}

// Opens and closes the file on every call, so asking for the count and then for each comment reads
// it anew each time.
int GetOggCommentNumOfFileW(const WCHAR* path) {
  uint64_t file = PathStream_Open(path, 0, 1, 0);
  if (file == 0) {
    LogWriteUtf16(u"GetOggCommentNum Sound File Open Error\n");
    return -1;
  }
  StreamInterface stream{*GetFileStreamOps(), file};
  int result = GetOggCommentNum(&stream);
  PathStream_Close(file);
  return result;
}
int GetOggCommentNumOfFileN(const char* path, size_t pathLength) {
  GraphNameAsWide wide(path, (int64_t)pathLength);
  return wide.Ok() ? GetOggCommentNumOfFileW(wide.Get()) : -1;
}
int GetOggCommentNumOfFile(const char* path) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? GetOggCommentNumOfFileW(wide.Get()) : -1;
}
