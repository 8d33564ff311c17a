// Fuzz target: the movie renderer filter given arbitrary media types and
// samples. Input: byte 0 picks the subtype (and the format and major types
// beyond the accepted ones), bytes 1-2 the format block's length, then the
// format block itself, then the sample data (taken twice: whole, and cut).
#include <cstdint>
#include <cstring>
#include <vector>

#include "Windows/KvMovieRender.h"

namespace {

// One instance serves several deliveries: the fuzzer body sets the two fields, and the renderer
// reads them back through GetPointer and the two length calls. The other methods give fixed
// answers.
class Sample final : public IMediaSample {
 public:
  const uint8_t* data = nullptr;
  LONG length = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is constant because the object lives on the stack, so Release must not delete it and
  // AddRef cannot prolong its life.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The interface wants a writable pointer, hence the cast. The bytes belong to a vector that must
  // outlive each delivery.
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
    *buffer = const_cast<BYTE*>(data);
    return S_OK;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return length; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return length; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return E_NOTIMPL; }
  // S_FALSE with a null type means that the sample brings no format change of its own.
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

const GUID* const kSubtypes[] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_NV12,
                                 &MEDIASUBTYPE_YUY2,  &MEDIASUBTYPE_UYVY,  &MEDIASUBTYPE_YVYU, &MEDIASUBTYPE_NV11,
                                 &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB8, &MEDIASUBTYPE_IYUV};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The three selector bytes must be present, and the upper limit keeps the later casts to ULONG
  // and LONG in range.
  if (size < 3 || size > (1u << 22)) return 0;
  const uint8_t pick = data[0];
  // Low byte first: 0x58 then 0x02 gives 600.
  size_t blockLength = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  data += 3, size -= 3;
  // A length beyond the input takes all that is left, and the sample data is then empty.
  if (blockLength > size) blockLength = size;
  std::vector<uint8_t> block(data, data + blockLength);  // the filter may keep no pointer into it
  AM_MEDIA_TYPE type{};
  type.majortype = (pick & 0x80) ? MEDIATYPE_Audio : MEDIATYPE_Video;
  type.formattype = (pick & 0x40) ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
  // The modulo keeps the index inside the table. For 0xCE, the top bits choose audio and
  // VideoInfo2, and 0x0E is 14, which wraps to 2, YV12.
  type.subtype = *kSubtypes[(pick & 0x3F) % (sizeof kSubtypes / sizeof kSubtypes[0])];
  type.cbFormat = static_cast<ULONG>(block.size());
  type.pbFormat = block.empty() ? nullptr : block.data();
  D_CMovieRender* renderer = CreateMovieRenderer(nullptr, nullptr);
  if (renderer == nullptr) return 0;
  // A refused type skips straight to Release, so only accepted formats receive samples.
  if (renderer->CheckMediaType(&type) == S_OK) {
    renderer->SetMediaType(&type);
    renderer->Run(0);
    std::vector<uint8_t> samples(data + blockLength, data + size);
    Sample sample;
    sample.data = samples.data();
    sample.length = static_cast<LONG>(samples.size());
    renderer->DoRenderSample(&sample);
    // Only the reported length shrinks, rounding down (5 becomes 2); the pointer still leads to
    // the whole buffer.
    sample.length /= 2;
    renderer->DoRenderSample(&sample);
    renderer->SetMediaType(&type);  // a format change makes the buffers at once
    renderer->DoRenderSample(&sample);
  }
  // The sample and its bytes are already gone here, while the format block lives until the
  // function returns.
  renderer->Release();
  return 0;
}
