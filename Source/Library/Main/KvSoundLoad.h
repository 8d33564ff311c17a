// Korvan: loading sound files and images into "Sound" handles, and the
// settings for sounds created later. Public entries return the new handle
// or -1; texts come in the narrow (default encoding), explicit-length (N)
// and wide (W) forms.
#pragma once

#include <windows.h>

#include <cstdint>

// path: the sound file; bufferCount: play buffers (1-10, more are cut to
// 10); sourceHandle: a streamed sound whose ring buffer a streamed load
// shares, or -1.
int LoadSoundFile(const char* path, int bufferCount, int sourceHandle);
int LoadSoundFileN(const char* path, size_t length, int bufferCount, int sourceHandle);
int LoadSoundFileW(const WCHAR* path, int bufferCount, int sourceHandle);
int LoadSoundFileWithBufferCount(const char* path, int bufferCount);
int LoadSoundFileWithBufferCountN(const char* path, size_t length, int bufferCount);
int LoadSoundFileWithBufferCountW(const WCHAR* path, int bufferCount);
// One streamed sound: file 1 played once, then file 2 looped.
int LoadSoundFilePair(const char* path1, const char* path2);
int LoadSoundFilePairN(const char* path1, size_t length1, const char* path2, size_t length2);
int LoadSoundFilePairW(const WCHAR* path1, const WCHAR* path2);
// A file image in memory; the caller keeps it valid until an asynchronous
// load has finished. A buffer count above 10 fails.
int LoadSoundImage(const void* image, size_t size, int bufferCount, int sourceHandle);
int LoadSoundImageWithBufferCount(const void* image, size_t size, int bufferCount);
int LoadSoundImagePair(const void* image1, size_t size1, const void* image2, size_t size2);
// A resource of the program: name and type are texts or integer ids below 0x10000.
int LoadSoundResource(const char* name, const char* type, int bufferCount);
int LoadSoundResourceN(const char* name, size_t nameLength, const char* type, size_t typeLength, int bufferCount);
int LoadSoundResourceW(const WCHAR* name, const WCHAR* type, int bufferCount);
// Raw PCM with its WAVEFORMATEX block; one play buffer.
int LoadSoundPcm(const void* pcm, size_t size, const void* format, int formatBytes);
int LoadSoundFromSoftSound(int softSound, int bufferCount);

// Settings for sounds created later.
int SetSoundCreatePitchRate(float cents);  // 0 (within 1e-7) is off
int SetSoundCreateTimeStretchRate(float rate);
float GetSoundCreatePitchRate();
float GetSoundCreateTimeStretchRate();
int GetSoundCreateDataKind();
int GetSoundCreateLoopIgnored();
int GetSoundDecoderSkipFlags();
int GetSoundCreateLoopMs(int64_t* start, int64_t* end);
int GetSoundCreateLoopSamples(int64_t* start, int64_t* end);
