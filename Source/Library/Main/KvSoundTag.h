// Korvan: descriptive information of sound files read without loading the
// sound: the ID3v1 and ID3v2 tags of MP3 files and the comments of Ogg
// Vorbis files. Texts come out in the default narrow encoding, cut to the
// caller's buffer sizes (in bytes); a null buffer or a size of 0 leaves that
// field alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KvFile.h"

// 0 when the file holds an ID3v1 or ID3v2 tag; -1 when it holds neither, does
// not open, or a frame buffer cannot be had. The picture output (may be null)
// is -1 unless a picture frame became a graph.
int ReadMp3TagsW(const WCHAR* path, char* title, int titleBytes, char* artist, int artistBytes, char* album,
                 int albumBytes, char* year, int yearBytes, char* comment, int commentBytes, char* track,
                 int trackBytes, char* genre, int genreBytes, int* picture);
int ReadMp3TagsN(const char* path, size_t pathLength, char* title, int titleBytes, char* artist, int artistBytes,
                 char* album, int albumBytes, char* year, int yearBytes, char* comment, int commentBytes, char* track,
                 int trackBytes, char* genre, int genreBytes, int* picture);
int ReadMp3Tags(const char* path, char* title, int titleBytes, char* artist, int artistBytes, char* album,
                int albumBytes, char* year, int yearBytes, char* comment, int commentBytes, char* track,
                int trackBytes, char* genre, int genreBytes, int* picture);

// The caller's buffers of one tag read.
struct Mp3TagFields {
  char* Text[7];  // title, artist, album, year, comment, track, genre
  int Bytes[7];
};
// The reader over an open stream (the file's start at offset 0).
int ReadMp3TagsFromStream(StreamInterface* stream, const Mp3TagFields* fields, int* picture);

// The 4-byte size of an ID3v2 header or frame: 7 bits per byte for version 4,
// plain big-endian otherwise.
uint32_t ReadId3Size(int version, StreamInterface* stream);
// Converts the text at offset of a frame of frameBytes bytes (its first byte
// the encoding) into out; returns the bytes the text occupies in the frame,
// terminator (and byte-order mark) included.
int64_t ReadId3Text(const uint8_t* frame, int64_t frameBytes, char* out, int outBytes, int64_t offset);

// Comment number index of an Ogg Vorbis file, name and value; 0 or -1.
int GetOggCommentOfFileW(const WCHAR* path, int index, char* name, int nameBytes, char* value, int valueBytes);
int GetOggCommentOfFileN(const char* path, size_t pathLength, int index, char* name, int nameBytes, char* value,
                         int valueBytes);
int GetOggCommentOfFile(const char* path, int index, char* name, int nameBytes, char* value, int valueBytes);
// The number of comments, or -1.
int GetOggCommentNumOfFileW(const WCHAR* path);
int GetOggCommentNumOfFileN(const char* path, size_t pathLength);
int GetOggCommentNumOfFile(const char* path);
