// Korvan platform: Media Foundation's start-up, its object factories and the
// attribute keys and type identifiers of audio media types.
#pragma once

#include "mfobjects.h"

// The SDK version fills the high word and the API version the low word: 0x0002 << 16 | 0x0070 =
// 0x00020070. The shift binds tighter than the OR, so only the outer parentheses of MF_VERSION are
// needed.
#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
#define MF_VERSION (MF_SDK_VERSION << 16 | MF_API_VERSION)
#define MFSTARTUP_NOSOCKET 0x1u
// Another name for the same bit, so testing a flags value can't tell the two apart. MFSTARTUP_FULL
// is zero: it means that the bit is absent and can't be tested with an AND.
#define MFSTARTUP_LITE MFSTARTUP_NOSOCKET
#define MFSTARTUP_FULL 0u

#define MFWaveFormatExConvertFlag_Normal 0u
// Asks the conversion from a media type to a wave format for the extensible form even where the
// plain structure would do, so that the reader has one layout to handle.
#define MFWaveFormatExConvertFlag_ForceExtensible 1u

// Attribute keys of media types.
// {48eba18e-f8c9-4687-bf11-0a74c9f96a8f}
inline constexpr GUID MF_MT_MAJOR_TYPE = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
// {f7e34c9a-42e8-4714-b74b-cb29d72c35e5}
inline constexpr GUID MF_MT_SUBTYPE = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
// {37e48bf5-645e-4c5b-89de-ada9e29b696a}
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = {0x37e48bf5, 0x645e, 0x4c5b, {0x89, 0xde, 0xad, 0xa9, 0xe2, 0x9b, 0x69, 0x6a}};
// {5faeeae7-0290-4c31-9e8a-c534f68d9dba}
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = {0x5faeeae7, 0x0290, 0x4c31, {0x9e, 0x8a, 0xc5, 0x34, 0xf6, 0x8d, 0x9d, 0xba}};
// {322de230-9eeb-43bd-ab7a-ff412251541d}
inline constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT = {0x322de230, 0x9eeb, 0x43bd, {0xab, 0x7a, 0xff, 0x41, 0x22, 0x51, 0x54, 0x1d}};
// {1aab75c8-cfef-451c-ab95-ac034b8e1731}
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = {0x1aab75c8, 0xcfef, 0x451c, {0xab, 0x95, 0xac, 0x03, 0x4b, 0x8e, 0x17, 0x31}};
// {f2deb57f-40fa-4764-aa33-ed4f2d1ff669}
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE = {0xf2deb57f, 0x40fa, 0x4764, {0xaa, 0x33, 0xed, 0x4f, 0x2d, 0x1f, 0xf6, 0x69}};
// Presentation attribute: the duration in 100 ns units.
// {6c990d33-bb8e-477a-8598-0d5d96fcd88a}
inline constexpr GUID MF_PD_DURATION = {0x6c990d33, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};

// Major types and audio subtypes.
// {73647561-0000-0010-8000-00AA00389B71}
inline constexpr GUID MFMediaType_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {73646976-0000-0010-8000-00AA00389B71}
inline constexpr GUID MFMediaType_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {00000001-0000-0010-8000-00AA00389B71}
inline constexpr GUID MFAudioFormat_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {00000003-0000-0010-8000-00AA00389B71}
inline constexpr GUID MFAudioFormat_Float = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The type for calling MFStartup through a pointer, with MF_VERSION and one of the MFSTARTUP_
// values. WINAPI is part of the type, because a mismatched calling convention would corrupt the
// call where conventions differ. Each successful start-up needs a matching MFShutdown.
typedef HRESULT(WINAPI* MFSTARTUPPROC)(ULONG version, DWORD flags);
