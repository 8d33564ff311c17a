// Korvan platform layer: msacm32.dll, the Audio Compression Manager's stream
// conversions to 16-bit PCM. MPEG audio (tag 0x55) decodes through libmpg123
// frame by frame; MS ADPCM, IMA ADPCM, A-law and mu-law (tags 2, 0x11, 6, 7)
// through libavcodec in whole blocks. Every stream is an independent decoder.
#pragma once

#include <windows.h>
#include <msacm.h>

namespace msacm32 {
// ACM_METRIC_MAX_SIZE_FORMAT only: the largest source format record (50 bytes).
MMRESULT WINAPI acmMetrics(HACMOBJ object, UINT metric, LPVOID value);
// 16-bit PCM with the source's channels and rate; the requested tag, channels,
// rate or bits (by the flags) must agree with that.
MMRESULT WINAPI acmFormatSuggest(HACMDRIVER driver, LPWAVEFORMATEX source, LPWAVEFORMATEX destination,
                                 DWORD destinationBytes, DWORD flags);
MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM stream, HACMDRIVER driver, LPWAVEFORMATEX source,
                              LPWAVEFORMATEX destination, WAVEFILTER* filter, DWORD_PTR callback, DWORD_PTR instance,
                              DWORD flags);
MMRESULT WINAPI acmStreamClose(HACMSTREAM stream, DWORD flags);
// Output bytes for source bytes (ACM_STREAMSIZEF_SOURCE) or the source bytes
// that fill an output size (ACM_STREAMSIZEF_DESTINATION); estimates that
// never fall short.
MMRESULT WINAPI acmStreamSize(HACMSTREAM stream, DWORD input, LPDWORD output, DWORD flags);
MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
// Converts whole frames or blocks only: input is used as far as its output
// fits in the destination, and nothing is held back for the next call.
MMRESULT WINAPI acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags);
}  // namespace msacm32
