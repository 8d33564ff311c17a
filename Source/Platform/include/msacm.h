// Korvan platform: the Audio Compression Manager's stream interface (format
// suggestion, conversion streams, stream headers) and the MPEG Layer-3 wave
// format record. Programs reach the functions by name from msacm32.dll.
#pragma once

#include <windows.h>

#include "mmreg.h"
#include "mmsystem.h"

struct HACMDRIVER__;
typedef HACMDRIVER__* HACMDRIVER;
struct HACMSTREAM__;
typedef HACMSTREAM__* HACMSTREAM;
struct HACMOBJ__;
typedef HACMOBJ__* HACMOBJ;
typedef HACMSTREAM* LPHACMSTREAM;

#define WAVE_FORMAT_ADPCM 0x0002u
#define WAVE_FORMAT_ALAW 0x0006u
#define WAVE_FORMAT_MULAW 0x0007u
#define WAVE_FORMAT_IMA_ADPCM 0x0011u
#define WAVE_FORMAT_MPEGLAYER3 0x0055u

#define ACMERR_BASE 512u
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_BUSY (ACMERR_BASE + 1)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)

#define ACM_METRIC_MAX_SIZE_FORMAT 50u

#define ACM_FORMATSUGGESTF_WFORMATTAG 0x00010000u
#define ACM_FORMATSUGGESTF_NCHANNELS 0x00020000u
#define ACM_FORMATSUGGESTF_NSAMPLESPERSEC 0x00040000u
#define ACM_FORMATSUGGESTF_WBITSPERSAMPLE 0x00080000u
#define ACM_FORMATSUGGESTF_TYPEMASK 0x00FF0000u

#define ACM_STREAMOPENF_QUERY 0x00000001u
#define ACM_STREAMOPENF_ASYNC 0x00000002u
#define ACM_STREAMOPENF_NONREALTIME 0x00000004u

#define ACM_STREAMSIZEF_SOURCE 0x00000000u
#define ACM_STREAMSIZEF_DESTINATION 0x00000001u

#define ACM_STREAMCONVERTF_BLOCKALIGN 0x00000004u
#define ACM_STREAMCONVERTF_START 0x00000010u
#define ACM_STREAMCONVERTF_END 0x00000020u

#define ACMSTREAMHEADER_STATUSF_DONE 0x00010000u
#define ACMSTREAMHEADER_STATUSF_PREPARED 0x00020000u
#define ACMSTREAMHEADER_STATUSF_INQUEUE 0x00100000u

// One conversion request: the source bytes offered and used, the destination
// room and the bytes written. The driver-reserved words keep the 64-bit size.
struct ACMSTREAMHEADER {
  DWORD cbStruct;
  DWORD fdwStatus;
  DWORD_PTR dwUser;
  LPBYTE pbSrc;
  DWORD cbSrcLength;
  DWORD cbSrcLengthUsed;
  DWORD_PTR dwSrcUser;
  LPBYTE pbDst;
  DWORD cbDstLength;
  DWORD cbDstLengthUsed;
  DWORD_PTR dwDstUser;
  DWORD dwReservedDriver[15];
};
static_assert(sizeof(ACMSTREAMHEADER) == 128 && offsetof(ACMSTREAMHEADER, pbDst) == 40);
typedef ACMSTREAMHEADER* LPACMSTREAMHEADER;

struct WAVEFILTER;

#pragma pack(push, 1)
// WAVEFORMATEX with the 12 extra bytes of an MPEG Layer-3 stream.
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wID;
  DWORD fdwFlags;
  WORD nBlockSize;
  WORD nFramesPerBlock;
  WORD nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);
#define MPEGLAYER3_WFX_EXTRA_BYTES 12u
#define MPEGLAYER3_ID_MPEG 1u
#define MPEGLAYER3_FLAG_PADDING_ISO 0x00000000u
#define MPEGLAYER3_FLAG_PADDING_ON 0x00000001u
#define MPEGLAYER3_FLAG_PADDING_OFF 0x00000002u

// The functions as msacm32.dll exports them.
typedef MMRESULT(WINAPI* ACMMETRICSPROC)(HACMOBJ object, UINT metric, LPVOID value);
typedef MMRESULT(WINAPI* ACMFORMATSUGGESTPROC)(HACMDRIVER driver, LPWAVEFORMATEX source, LPWAVEFORMATEX destination,
                                               DWORD destinationBytes, DWORD flags);
typedef MMRESULT(WINAPI* ACMSTREAMOPENPROC)(LPHACMSTREAM stream, HACMDRIVER driver, LPWAVEFORMATEX source,
                                            LPWAVEFORMATEX destination, WAVEFILTER* filter, DWORD_PTR callback,
                                            DWORD_PTR instance, DWORD flags);
typedef MMRESULT(WINAPI* ACMSTREAMCLOSEPROC)(HACMSTREAM stream, DWORD flags);
typedef MMRESULT(WINAPI* ACMSTREAMSIZEPROC)(HACMSTREAM stream, DWORD input, LPDWORD output, DWORD flags);
typedef MMRESULT(WINAPI* ACMSTREAMHEADERPROC)(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
