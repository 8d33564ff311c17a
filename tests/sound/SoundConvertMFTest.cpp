// The sound converter's Media Foundation decoder over the mfplat and
// mfreadwrite stand-ins: FLAC, AAC, extensible and 64-bit float WAVE against
// sox's and ffmpeg's decodes of the same files, seeking, refusals, and the
// byte stream's slots and read thread.
#include <mfreadwrite.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "SoundConvertTestSupport.h"
#include "SoundTestSupport.h"
#include "Windows/KvSoundConvertMF.h"

using namespace kvconvtest;

namespace {

class MFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinApiTable();
    ASSERT_EQ(SoundConvert_StartPlatform(), 0);
  }
  void TearDown() override { SoundConvert_EndPlatform(); }
};

int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace

TEST_F(MFTest, FilesDecodeAsTheIndependentToolsDo) {
  struct Case {
    const char* name;
    const char* make;   // a.wav exists; makes f.<ext>
    const char* file;
    const char* reference;  // writes ref.raw
    int tolerance;
    bool paddedReference = false;
  } cases[] = {
      {"FLAC", "flac -s -o f.flac a.wav", "f.flac", "sox f.flac -t raw -e signed -b 16 ref.raw", 0},
      {"AAC", "ffmpeg -v error -i a.wav -c:a aac -b:a 128k f.m4a", "f.m4a",
       "ffmpeg -v error -i f.m4a -f s16le -acodec pcm_s16le ref.raw", 0, true},
      {"24-bit extensible", "sox a.wav -b 24 f.wav", "f.wav",
       "sox -D f.wav -t raw -e signed -b 16 ref.raw", 1},
      {"64-bit float", "sox a.wav -e floating-point -b 64 f.wav", "f.wav",
       "sox -D f.wav -t raw -e signed -b 16 ref.raw", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundFolder folder;
    ASSERT_TRUE(folder.Run("sox -R -n -r 44100 -c 2 -b 16 a.wav synth 1.5 sine 300-3000 pinknoise vol 0.4"));
    ASSERT_TRUE(folder.Run(c.make));
    ASSERT_TRUE(folder.Run(c.reference));
    Bytes file = folder.Read(c.file);
    if (std::string(c.name) == "24-bit extensible") ASSERT_EQ(file[20] | file[21] << 8, 0xFFFE);
    Conversion conversion(file);
    ASSERT_EQ(conversion.Result(), 0);
    EXPECT_EQ(conversion.State()->DecoderKind, KV_SOUNDDECODER_MEDIAFOUNDATION);
    WaveFormat format;
    Bytes pcm;
    ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
    EXPECT_EQ(format.FormatTag, 1);
    EXPECT_EQ(format.Channels, 2);
    EXPECT_EQ(format.SamplesPerSec, 44100u);
    EXPECT_EQ(format.BitsPerSample, 16);
    Bytes reference = folder.Read("ref.raw");
    if (c.paddedReference) {
      // ffmpeg hands out the encoder's padding after the end; the length
      // is the container's 1.5 s.
      EXPECT_EQ(pcm.size(), 66150u * 4);
      ASSERT_LE(pcm.size(), reference.size());
    } else {
      EXPECT_EQ(pcm.size(), reference.size());
    }
    EXPECT_LE(MaxDifference(AsInt16(pcm), AsInt16(reference)), c.tolerance);

    // From the middle: the same samples (lossless and PCM sources; an AAC
    // stream restarts its decoder there and is not sample-exact).
    if (c.paddedReference) continue;
    const int64_t at = 30000;
    ASSERT_EQ(SoundConvert_SeekSample(conversion.State(), at), 0);
    Bytes piece(8000);
    ASSERT_EQ(SoundConvert_Run(conversion.State(), piece.data(), piece.size()), piece.size());
    std::vector<int16_t> tail(AsInt16(Bytes(reference.begin() + at * 4, reference.begin() + at * 4 + 8000)));
    EXPECT_LE(MaxDifference(AsInt16(piece), tail), c.tolerance);
  }
}

TEST_F(MFTest, NonAudioAndBrokenFilesAreRefused) {
  SoundFolder folder;
  ASSERT_TRUE(folder.Run("convert -size 8x8 xc:red p.png"));
  EXPECT_EQ(Conversion(folder.Read("p.png")).Result(), -1);
  Bytes noise(5000);
  for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)(i * 7919 >> 3);
  EXPECT_EQ(Conversion(noise).Result(), -1);
  // A FLAC file cut short decodes what it holds.
  ASSERT_TRUE(folder.Run("sox -n -r 8000 -c 1 -b 16 a.wav synth 1 sine 440 && flac -s -o f.flac a.wav"));
  Bytes flac = folder.Read("f.flac");
  Conversion cut(Bytes(flac.begin(), flac.begin() + (long)flac.size() / 2));
  if (cut.Result() == 0) {
    WaveFormat format;
    Bytes pcm;
    EXPECT_TRUE(cut.DecodeAll(&format, &pcm));
    EXPECT_LE((int64_t)pcm.size(), SoundConvert_DecodedSize(cut.State()));
  }
  // A float WAVE whose header announces 2,097,160,000 samples a second: the
  // decoder's type arithmetic must not overflow (the sanitizer pass checks),
  // and what is set up decodes no more than it announces.
  Bytes wave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0,
                3, 0, 1, 0, 0x40, 0x1F, 0x00, 0x7D, 0, 0, 0, 0, 4, 0, 32, 0, 0, 0,
                'd', 'a', 't', 'a', 0, 2, 0, 0};
  for (int i = 0; i < 512 / 4; i++) {
    float v = 0.25f * (float)(i % 7) - 0.5f;
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    wave.insert(wave.end(), b, b + 4);
  }
  const uint32_t riff = (uint32_t)wave.size() - 8;
  for (int i = 0; i < 4; i++) wave[4 + i] = (uint8_t)(riff >> (8 * i));
  Conversion huge(wave);
  if (huge.Result() == 0) {
    WaveFormat format;
    Bytes pcm;
    if (huge.DecodeAll(&format, &pcm)) EXPECT_LE((int64_t)pcm.size(), SoundConvert_DecodedSize(huge.State()));
  }
}

namespace {

// Records the reads the byte stream completes.
class RecordingCallback : public IMFAsyncCallback {
 public:
  explicit RecordingCallback(IMFByteStream* stream) : stream_(stream) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    ULONG read = 0;
    status = stream_->EndRead(result, &read);
    bytes = read;
    done = true;
    return S_OK;
  }
  std::atomic<bool> done{false};
  HRESULT status = E_FAIL;
  ULONG bytes = 0;

 private:
  IMFByteStream* stream_;
};

}  // namespace

TEST_F(MFTest, ByteStreamSlotsAndReadThread) {
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)i;
  MemoryStreamData* memory = MemoryStream_Open(data.data(), (int64_t)data.size());
  StreamInterface stream{*GetMemoryStreamOps(), (uint64_t)memory};
  auto* bytes = new D_SoundConvertMFByteStream(&stream, (int64_t)data.size());

  DWORD capabilities = 0;
  EXPECT_EQ(bytes->GetCapabilities(&capabilities), S_OK);
  EXPECT_EQ(capabilities, 5u);
  EXPECT_EQ(bytes->Write(data.data(), 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(bytes->SetLength(5), E_NOTIMPL);
  EXPECT_EQ(bytes->Flush(), E_NOTIMPL);
  EXPECT_EQ(bytes->Seek((MFBYTESTREAM_SEEK_ORIGIN)2, 0, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(bytes->QueryInterface(IID_IMFByteStream, nullptr), E_INVALIDARG);
  void* object = nullptr;
  EXPECT_EQ(bytes->QueryInterface(IID_IMFSourceReader, &object), E_NOINTERFACE);
  ASSERT_EQ(bytes->QueryInterface(IID_IMFAttributes, &object), S_OK);
  static_cast<IMFAttributes*>(object)->Release();
  QWORD length = 0, position = 99;
  EXPECT_EQ(bytes->GetLength(&length), S_OK);
  EXPECT_EQ(length, 1000u);

  // Synchronous read and seeks.
  uint8_t buffer[300];
  ULONG read = 0;
  ASSERT_EQ(bytes->Read(buffer, 10, &read), S_OK);
  EXPECT_EQ(read, 10u);
  ASSERT_EQ(bytes->Seek(msoCurrent, 90, 0, &position), S_OK);
  EXPECT_EQ(position, 100u);

  // Asynchronous read on the read thread.
  ASSERT_EQ(bytes->StartReadThread(), S_OK);
  RecordingCallback callback(bytes);
  ASSERT_EQ(bytes->BeginRead(buffer, 300, &callback, nullptr), S_OK);
  for (int i = 0; i < 5000 && !callback.done; i++) SleepMs(1);
  ASSERT_TRUE(callback.done);
  EXPECT_EQ(callback.status, S_OK);
  EXPECT_EQ(callback.bytes, 300u);
  EXPECT_EQ(buffer[0], 100);
  EXPECT_EQ(buffer[299], (uint8_t)(399 & 0xFF));
  EXPECT_EQ(bytes->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 400u);
  EXPECT_EQ(bytes->EndRead(nullptr, &read), E_FAIL);  // nothing pending any more
  BOOL end = TRUE;
  EXPECT_EQ(bytes->IsEndOfStream(&end), S_OK);
  EXPECT_FALSE(end);

  // Close ends the read thread.
  EXPECT_TRUE(bytes->ReadThreadRunning());
  EXPECT_EQ(bytes->Close(), S_OK);
  EXPECT_FALSE(bytes->ReadThreadRunning());
  EXPECT_EQ(bytes->Release(), 0u);
  MemoryStream_Close((uint64_t)memory);
}
