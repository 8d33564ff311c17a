// Korvan: files and streams. A StreamInterface is an open stream as a loader
// sees it (six operations and a data value); memory streams read a caller's
// block in place. Write-only files sit on the platform's file functions.
#pragma once

#include <windows.h>

#include <cstdint>

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

// The six operations of one stream implementation; every call passes the
// stream's data value. Seek origins: 0 from the start, 1 from the current
// position, 2 from the end.
struct StreamOperations {
  int64_t (*Tell)(uint64_t data);
  int (*Seek)(uint64_t data, int64_t offset, int origin);
  uint64_t (*Read)(void* destination, uint64_t elementSize, uint64_t elementCount, uint64_t data);
  int (*Eof)(uint64_t data);
  int (*IdleCheck)(uint64_t data);  // 1 when no read of the stream is still running
  int (*Close)(uint64_t data);
};

// An open stream: the operations, then the value that names the stream to them.
struct StreamInterface {
  StreamOperations ops;
  uint64_t data;
};

// The data of a memory stream: the caller's block is never freed or changed.
struct MemoryStreamData {
  const void* block;
  int64_t size;
  int64_t position;  // 0 to size
  int endFlag;       // 1 after a read found no byte left
};

// The fixed operation set of memory streams.
const StreamOperations* GetMemoryStreamOps();

// A new stream over the block at position 0; null when out of memory.
MemoryStreamData* MemoryStream_Open(const void* block, int64_t size);
int64_t MemoryStream_Tell(uint64_t stream);
// Clamps the target into 0..size and clears the end flag; always 0.
int MemoryStream_Seek(uint64_t stream, int64_t offset, int origin);
// Elements read; with less than one element left, copies the rest and counts 1.
uint64_t MemoryStream_Read(void* destination, uint64_t elementSize, uint64_t count, uint64_t stream);
int MemoryStream_Eof(uint64_t stream);
int MemoryStream_IsIdle(uint64_t stream);
// Frees the record (never the block); 0.
int MemoryStream_Close(uint64_t stream);

// ---------------------------------------------------------------------------
// Write-only files (Windows/KvFileWin.cpp)
// ---------------------------------------------------------------------------

// Deletes the file when it exists and creates it new for writing; null when it
// cannot be created.
HANDLE OutFile_Open(const WCHAR* path);
int OutFile_Close(HANDLE file);
// Writes the block (in pieces of at most 0xFFFFFFFF bytes); stores the bytes
// written when asked. 0.
int OutFile_Write(HANDLE file, const void* data, uint64_t size, uint64_t* written);
