// Korvan platform layer: mfreadwrite.dll, the Media Foundation source reader
// (MfreadwriteReader.cpp). Readers are made only while Media Foundation is
// started (MF_E_SHUTDOWN otherwise); a source that libavformat does not
// recognise gives MF_E_UNSUPPORTED_BYTESTREAM_TYPE.
#pragma once

#include <windows.h>
#include <mfreadwrite.h>

namespace mfreadwrite {
HRESULT WINAPI MFCreateSourceReaderFromByteStream(IMFByteStream* stream, IMFAttributes* attributes,
                                                  IMFSourceReader** reader);
HRESULT WINAPI MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader);
}  // namespace mfreadwrite
