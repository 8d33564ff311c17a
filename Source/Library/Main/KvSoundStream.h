// Korvan: streamed sounds as the application builds them: an empty "Sound"
// handle, up to three sources added from a stream, a file or a file image
// (each with its loop count: -1 endless, n played n + 1 times), the set-up
// that makes the first fill, and a refill on demand. 0 or -1 unless noted.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvFile.h"

int CreateEmptySound(int reuse);  // the new handle, or -1
// dataKind: 0 decoded at adding, 2 file image held in memory, 3 read from the
// file while playing. bufferSource: a streamed handle whose ring this one
// borrows, or -1. closeFlag: 1 when the caller may close its stream now.
int AddStreamSourceFromStream(StreamInterface* stream, int loopCount, int handle, int dataKind, int* closeFlag,
                              int bufferSource);
int AddStreamSourceFromFile(const char* path, int loopCount, int handle, int dataKind, int bufferSource);
int AddStreamSourceFromFileN(const char* path, size_t length, int loopCount, int handle, int dataKind,
                             int bufferSource);
int AddStreamSourceFromFileW(const WCHAR* path, int loopCount, int handle, int dataKind, int bufferSource);
// The image is copied (data kind 3 is held as 2): the caller may free it.
int AddStreamSourceFromMemory(const void* image, uint64_t size, int loopCount, int handle, int dataKind,
                              int bufferSource);
int SetUpStreamSound(int handle);
int RefillStreamSoundNow(int handle);
// Refills every playing stream sound (the sound step); 0.
int RefillStreamSounds();
