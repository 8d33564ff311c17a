// Korvan: the platform decoders of the sound converter (Audio Compression
// Manager, MP3, DirectShow, Media Foundation) are not built yet: each entry
// fails, so only RIFF WAVE, Ogg Vorbis and Opus files convert.
#include "KvSoundConvert.h"

int SoundConvert_StartPlatform() { return -1; }
int SoundConvert_EndPlatform() { return -1; }
int SoundConvert_OpenPlatform(SoundConvertState*, int) { return -1; }
int SoundConvert_FillPlatform(SoundConvertState*) { return -1; }
int SoundConvert_SeekPlatform(SoundConvertState*, int64_t) { return -1; }
int64_t SoundConvert_PlatformSize(SoundConvertState*) { return -1; }
int SoundConvert_ReleasePlatform(SoundConvertState*) { return -1; }
