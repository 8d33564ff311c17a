// Korvan: the "Sound" handle record. The sound-handle area owns it; the sound
// system's kind initialiser (InitSoundRecord) sets the defaults of the fields
// below, and the sound-handle area completes the record around them.
#pragma once

#include "KvSound.h"

struct SoundHandleData {
  HandleHeader Header;
  int32_t PlayBufferCount;
  SoundBuffer Buffers[10];
  WaveFormat Format;
  int32_t ReverbPreset;
  uint8_t ReverbParams[52];
  int32_t ChannelGains[8];  // hundredths of a decibel
  int32_t Pan;
  int32_t Frequency;
  Vector3F Position3D;
  float Radius3D;
  Vector3F Velocity3D;
  int32_t PitchFlag;
  float PitchFactor;
  uint8_t NextGainFlags[8];
};
