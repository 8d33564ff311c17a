// Music in MIDI modes 1 and 2 against recording fakes of DirectMusic's
// loader, performance and DirectMusic object, registered as COM classes of
// the test: the set-up's calls and failure messages, the segment's load,
// play, stop and release, the per-frame step that follows the segment's
// playing state, the position from the performance's clock and the master
// volume law.
#include <dmusici.h>

#include <string>
#include <vector>

#include "KvMusic.h"
#include "SoundTestSupport.h"
#include "ole32/Ole32.h"

namespace soundtest {
namespace {

// What the fakes were asked, in order, and how they answer.
struct DmFakeScript {
  // Tests compare this list whole, so the text and order of each entry are part of the
  // expectation. IsPlaying and SetGlobalParam leave no entry, so polling the state or setting the
  // volume does not disturb an expected list.
  std::vector<std::string> Calls;
  bool NoDirectMusic8 = false;
  bool RefuseInitAudio = false;
  // GetGlobalParam hands this out. It is not 0, so a test can tell a level that was read from a
  // field left at zero.
  LONG MasterVolume = -700;
  // Starts at 1, which the volume law cannot give (its results run from -10,000 to MasterVolume),
  // so a volume that was not set fails the comparison.
  LONG LastVolume = 1;
  REFERENCE_TIME Now = 0;
  // S_FALSE means not playing and S_OK playing. Both are success codes, so a caller has to compare
  // the value and not use SUCCEEDED.
  HRESULT PlayingAnswer = S_FALSE;
  DWORD InitPath = 0, InitChannels = 0, InitFlags = 0;
  DMUS_AUDIOPARAMS InitParams{};
  DMUS_OBJECTDESC Desc{};
  DWORD Repeats = 0;
  DWORD PlayFlags = 0;
  // Raised and lowered by the segment's constructor and destructor. Replacing the script while a
  // segment lives would make the count go negative when that segment dies.
  int LiveSegments = 0;
};
// Global because the library creates the fakes through plain creator functions that take no
// context; this is the only way a test and its fakes reach each other.
DmFakeScript g_dmFake;

// Overrides a pure virtual method a test does not expect; without an override for each one the
// fake would stay abstract. Such a call is not recorded, and the caller sees it as E_NOTIMPL.
#define KV_DM_FAKE_UNUSED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Reference counting and interface lookup for the fakes. An object starts with one reference,
// owned by whoever called new, and deletes itself when the last is released, so it must live on
// the heap.
template <class Interface>
class DmFakeCounted : public Interface {
 public:
  // Release deletes through this base, so the destructor must be virtual: otherwise
  // DmFakeSegment's would not run and LiveSegments would not fall.
  virtual ~DmFakeCounted() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because refs_ no longer exists once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Gives out this object for IUnknown or for the fake's own interface. A success adds a reference
  // that the caller must release; a refusal leaves the caller's pointer null.
  HRESULT Answer(REFIID iid, void** object, const GUID& own) {
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, own)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }

 private:
  ULONG refs_ = 1;
};

class DmFakeDirectMusic final : public DmFakeCounted<IDirectMusic8> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // Only the request for the version 8 interface is refused. Creating the object by IDirectMusic
    // or IUnknown still works, so the set-up gets as far as its separate DirectMusic8 failure.
    if (IsEqualIID(iid, IID_IDirectMusic8) && g_dmFake.NoDirectMusic8) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // IDirectMusic8 derives from IDirectMusic, so the same pointer serves both. Passing
    // IID_IUnknown gets the older id through Answer's check, which knows only IUnknown and the
    // fake's own id.
    if (IsEqualIID(iid, IID_IDirectMusic)) return Answer(IID_IUnknown, object, IID_IDirectMusic8);
    return Answer(iid, object, IID_IDirectMusic8);
  }
  HRESULT STDMETHODCALLTYPE EnumPort(DWORD index, LPDMUS_PORTCAPS caps) override {
    g_dmFake.Calls.push_back("EnumPort " + std::to_string(index));
    // Two ports exist, 0 for output and 1 for input. S_FALSE ends the enumeration, so a caller
    // that stops there asks for indices 0, 1 and 2.
    if (index >= 2) return S_FALSE;
    caps->dwClass = index == 0 ? DMUS_PC_OUTPUTCLASS : DMUS_PC_INPUTCLASS;
    const char16_t* name = index == 0 ? u"Synth A" : u"Keys B";
    for (int i = 0; name[i] != 0; ++i) caps->wszDescription[i] = name[i];
    return S_OK;
  }
  KV_DM_FAKE_UNUSED(CreateMusicBuffer, void*, IDirectMusicBuffer**, IUnknown*)
  KV_DM_FAKE_UNUSED(CreatePort, REFGUID, void*, IDirectMusicPort**, IUnknown*)
  KV_DM_FAKE_UNUSED(EnumMasterClock, DWORD, void*)
  KV_DM_FAKE_UNUSED(GetMasterClock, GUID*, IReferenceClock**)
  KV_DM_FAKE_UNUSED(SetMasterClock, REFGUID)
  KV_DM_FAKE_UNUSED(Activate, BOOL)
  KV_DM_FAKE_UNUSED(GetDefaultPort, GUID*)
  KV_DM_FAKE_UNUSED(SetDirectSound, IDirectSound*, HWND)
  KV_DM_FAKE_UNUSED(SetExternalMasterClock, IReferenceClock*)
};

class DmFakeSegment final : public DmFakeCounted<IDirectMusicSegment8> {
 public:
  DmFakeSegment() { ++g_dmFake.LiveSegments; }
  ~DmFakeSegment() override { --g_dmFake.LiveSegments; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, IID_IDirectMusicSegment8);
  }
  HRESULT STDMETHODCALLTYPE SetRepeats(DWORD repeats) override {
    g_dmFake.Calls.push_back("SetRepeats");
    g_dmFake.Repeats = repeats;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetParam(REFGUID type, DWORD group, DWORD, MUSIC_TIME, void*) override {
    // The MIDI file parameter has to be set for all track groups (all bits of the group mask).
    // Anything else is recorded as "other" and so fails the expected list.
    g_dmFake.Calls.push_back(IsEqualGUID(type, GUID_StandardMIDIFile) && group == 0xFFFFFFFFu ? "SetParam smf all"
                                                                                           : "SetParam other");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Download(IUnknown* target) override {
    // A null target gets a text of its own, so a download without a performance or audio path
    // cannot pass for a proper one. Unload does the same.
    g_dmFake.Calls.push_back(target != nullptr ? "Download" : "Download null");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unload(IUnknown* target) override {
    g_dmFake.Calls.push_back(target != nullptr ? "Unload" : "Unload null");
    return S_OK;
  }
  KV_DM_FAKE_UNUSED(GetLength, MUSIC_TIME*)
  KV_DM_FAKE_UNUSED(SetLength, MUSIC_TIME)
  KV_DM_FAKE_UNUSED(GetRepeats, DWORD*)
  KV_DM_FAKE_UNUSED(GetDefaultResolution, DWORD*)
  KV_DM_FAKE_UNUSED(SetDefaultResolution, DWORD)
  KV_DM_FAKE_UNUSED(GetTrack, REFGUID, DWORD, DWORD, IDirectMusicTrack**)
  KV_DM_FAKE_UNUSED(GetTrackGroup, IDirectMusicTrack*, DWORD*)
  KV_DM_FAKE_UNUSED(InsertTrack, IDirectMusicTrack*, DWORD)
  KV_DM_FAKE_UNUSED(RemoveTrack, IDirectMusicTrack*)
  KV_DM_FAKE_UNUSED(InitPlay, IDirectMusicSegmentState**, IUnknown*, DWORD)
  KV_DM_FAKE_UNUSED(GetGraph, IDirectMusicGraph**)
  KV_DM_FAKE_UNUSED(SetGraph, IDirectMusicGraph*)
  KV_DM_FAKE_UNUSED(AddNotificationType, REFGUID)
  KV_DM_FAKE_UNUSED(RemoveNotificationType, REFGUID)
  KV_DM_FAKE_UNUSED(GetParam, REFGUID, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*)
  KV_DM_FAKE_UNUSED(Clone, MUSIC_TIME, MUSIC_TIME, IDirectMusicSegment**)
  KV_DM_FAKE_UNUSED(SetStartPoint, MUSIC_TIME)
  KV_DM_FAKE_UNUSED(GetStartPoint, MUSIC_TIME*)
  KV_DM_FAKE_UNUSED(SetLoopPoints, MUSIC_TIME, MUSIC_TIME)
  KV_DM_FAKE_UNUSED(GetLoopPoints, MUSIC_TIME*, MUSIC_TIME*)
  KV_DM_FAKE_UNUSED(SetPChannelsUsed, DWORD, DWORD*)
  KV_DM_FAKE_UNUSED(SetTrackConfig, REFGUID, DWORD, DWORD, DWORD, DWORD)
  KV_DM_FAKE_UNUSED(GetAudioPathConfig, IUnknown**)
  KV_DM_FAKE_UNUSED(Compose, MUSIC_TIME, IDirectMusicSegment*, IDirectMusicSegment*, IDirectMusicSegment**)
};

class DmFakeLoader final : public DmFakeCounted<IDirectMusicLoader8> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, IID_IDirectMusicLoader8);
  }
  // Segments of data that starts as a MIDI file.
  HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC desc, REFIID iid, LPVOID* object) override {
    g_dmFake.Calls.push_back("GetObject");
    // Copied by value, so a test can read the fields after the call. pbMemData still points at the
    // caller's bytes and is valid only as long as they are.
    g_dmFake.Desc = *desc;
    *object = nullptr;
    // The length is tested first so that memcmp does not read beyond data shorter than four bytes.
    // A WAV file, which starts with "RIFF", is refused here.
    if (desc->llMemLength < 4 || std::memcmp(desc->pbMemData, "MThd", 4) != 0) return E_FAIL;
    DmFakeSegment* segment = new DmFakeSegment();
    const HRESULT hr = segment->QueryInterface(iid, object);
    // Drops the creator's reference. After a successful QueryInterface the count goes from 2 to 1,
    // held by the caller; after a refused one it reaches 0 and the segment is deleted.
    segment->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ClearCache(REFGUID cls) override {
    g_dmFake.Calls.push_back(IsEqualGUID(cls, CLSID_DirectMusicSegment) ? "ClearCache segment" : "ClearCache other");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown*) override {
    // The fake loader keeps no reference to the segments it made, so there is nothing to release:
    // LiveSegments falls only when the library releases its own references.
    g_dmFake.Calls.push_back("ReleaseObjectByUnknown");
    return S_OK;
  }
  KV_DM_FAKE_UNUSED(SetObject, LPDMUS_OBJECTDESC)
  KV_DM_FAKE_UNUSED(SetSearchDirectory, REFGUID, const WCHAR*, BOOL)
  KV_DM_FAKE_UNUSED(ScanDirectory, REFGUID, const WCHAR*, const WCHAR*)
  KV_DM_FAKE_UNUSED(CacheObject, IUnknown*)
  KV_DM_FAKE_UNUSED(ReleaseObject, IUnknown*)
  KV_DM_FAKE_UNUSED(EnableCache, REFGUID, BOOL)
  KV_DM_FAKE_UNUSED(EnumObject, REFGUID, DWORD, LPDMUS_OBJECTDESC)
  void STDMETHODCALLTYPE CollectGarbage() override {}
  KV_DM_FAKE_UNUSED(LoadObjectFromFile, REFGUID, REFIID, const WCHAR*, void**)
};

class DmFakePerformance final : public DmFakeCounted<IDirectMusicPerformance8> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, object, IID_IDirectMusicPerformance8);
  }
  // The DirectSound device comes from the platform, as the real performance's does.
  HRESULT STDMETHODCALLTYPE InitAudio(IDirectMusic** music, IDirectSound** sound, HWND, DWORD path, DWORD channels,
                                      DWORD flags, DMUS_AUDIOPARAMS* params) override {
    // The suffixes tell how the pointers came in: "no-music" when no IDirectMusic address is
    // given, "make-sound" when the DirectSound address is given but holds null, which asks the
    // performance to create the device.
    g_dmFake.Calls.push_back(std::string("InitAudio") + (music == nullptr ? " no-music" : "") +
                           (sound != nullptr && *sound == nullptr ? " make-sound" : ""));
    g_dmFake.InitPath = path;
    g_dmFake.InitChannels = channels;
    g_dmFake.InitFlags = flags;
    if (params != nullptr) g_dmFake.InitParams = *params;
    // The refusal comes after the arguments are recorded, so they can be examined for a failed
    // call too.
    if (g_dmFake.RefuseInitAudio || sound == nullptr) return E_FAIL;
    const HRESULT hr =
        ole32::Ole32_CreateRegistered(CLSID_DirectSound, nullptr, IID_IDirectSound, reinterpret_cast<void**>(sound));
    // A DirectSound object made from its class must be initialised before use; null chooses the
    // default device.
    return SUCCEEDED(hr) ? (*sound)->Initialize(nullptr) : hr;
  }
  HRESULT STDMETHODCALLTYPE PlaySegmentEx(IUnknown* source, WCHAR*, IUnknown*, DWORD flags, LONGLONG start,
                                          IDirectMusicSegmentState**, IUnknown*, IUnknown*) override {
    // A start time other than 0 or a missing source is marked "odd", which breaks the expected
    // list.
    g_dmFake.Calls.push_back(source != nullptr && start == 0 ? "PlaySegmentEx" : "PlaySegmentEx odd");
    g_dmFake.PlayFlags = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StopEx(IUnknown* object, LONGLONG, DWORD) override {
    g_dmFake.Calls.push_back(object != nullptr ? "StopEx segment" : "StopEx all");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsPlaying(IDirectMusicSegment*, IDirectMusicSegmentState*) override {
    return g_dmFake.PlayingAnswer;
  }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* now, MUSIC_TIME*) override {
    g_dmFake.Calls.push_back("GetTime");
    // Reference time counts units of 100 ns, so 10,000 of them make a millisecond.
    if (now != nullptr) *now = g_dmFake.Now;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetGlobalParam(REFGUID type, void* param, DWORD size) override {
    g_dmFake.Calls.push_back("GetGlobalParam");
    // The master volume is a 32-bit long, so any other size is refused before four bytes are
    // copied. SetGlobalParam keeps the same rule for the opposite direction.
    if (!IsEqualGUID(type, GUID_PerfMasterVolume) || size != 4) return E_INVALIDARG;
    std::memcpy(param, &g_dmFake.MasterVolume, 4);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGlobalParam(REFGUID type, void* param, DWORD size) override {
    if (!IsEqualGUID(type, GUID_PerfMasterVolume) || size != 4) return E_INVALIDARG;
    std::memcpy(&g_dmFake.LastVolume, param, 4);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CloseDown() override {
    g_dmFake.Calls.push_back("CloseDown");
    return S_OK;
  }
  KV_DM_FAKE_UNUSED(Init, IDirectMusic**, IDirectSound*, HWND)
  KV_DM_FAKE_UNUSED(PlaySegment, IDirectMusicSegment*, DWORD, LONGLONG, IDirectMusicSegmentState**)
  KV_DM_FAKE_UNUSED(Stop, IDirectMusicSegment*, IDirectMusicSegmentState*, MUSIC_TIME, DWORD)
  KV_DM_FAKE_UNUSED(GetSegmentState, IDirectMusicSegmentState**, MUSIC_TIME)
  KV_DM_FAKE_UNUSED(SetPrepareTime, DWORD)
  KV_DM_FAKE_UNUSED(GetPrepareTime, DWORD*)
  KV_DM_FAKE_UNUSED(SetBumperLength, DWORD)
  KV_DM_FAKE_UNUSED(GetBumperLength, DWORD*)
  KV_DM_FAKE_UNUSED(SendPMsg, void*)
  KV_DM_FAKE_UNUSED(MusicToReferenceTime, MUSIC_TIME, REFERENCE_TIME*)
  KV_DM_FAKE_UNUSED(ReferenceToMusicTime, REFERENCE_TIME, MUSIC_TIME*)
  KV_DM_FAKE_UNUSED(AllocPMsg, ULONG, void**)
  KV_DM_FAKE_UNUSED(FreePMsg, void*)
  KV_DM_FAKE_UNUSED(GetGraph, IDirectMusicGraph**)
  KV_DM_FAKE_UNUSED(SetGraph, IDirectMusicGraph*)
  KV_DM_FAKE_UNUSED(SetNotificationHandle, HANDLE, REFERENCE_TIME)
  KV_DM_FAKE_UNUSED(GetNotificationPMsg, void**)
  KV_DM_FAKE_UNUSED(AddNotificationType, REFGUID)
  KV_DM_FAKE_UNUSED(RemoveNotificationType, REFGUID)
  KV_DM_FAKE_UNUSED(AddPort, IDirectMusicPort*)
  KV_DM_FAKE_UNUSED(RemovePort, IDirectMusicPort*)
  KV_DM_FAKE_UNUSED(AssignPChannelBlock, DWORD, IDirectMusicPort*, DWORD)
  KV_DM_FAKE_UNUSED(AssignPChannel, DWORD, IDirectMusicPort*, DWORD, DWORD)
  KV_DM_FAKE_UNUSED(PChannelInfo, DWORD, IDirectMusicPort**, DWORD*, DWORD*)
  KV_DM_FAKE_UNUSED(DownloadInstrument, void*, DWORD, void**, void*, DWORD, IDirectMusicPort**, DWORD*, DWORD*)
  KV_DM_FAKE_UNUSED(Invalidate, MUSIC_TIME, DWORD)
  KV_DM_FAKE_UNUSED(GetParam, REFGUID, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*)
  KV_DM_FAKE_UNUSED(SetParam, REFGUID, DWORD, DWORD, MUSIC_TIME, void*)
  KV_DM_FAKE_UNUSED(GetLatencyTime, REFERENCE_TIME*)
  KV_DM_FAKE_UNUSED(GetQueueTime, REFERENCE_TIME*)
  KV_DM_FAKE_UNUSED(AdjustTime, REFERENCE_TIME)
  KV_DM_FAKE_UNUSED(GetResolvedTime, REFERENCE_TIME, REFERENCE_TIME*, DWORD)
  KV_DM_FAKE_UNUSED(MIDIToMusic, BYTE, void*, BYTE, BYTE, WORD*)
  KV_DM_FAKE_UNUSED(MusicToMIDI, WORD, void*, BYTE, BYTE, BYTE*)
  KV_DM_FAKE_UNUSED(TimeToRhythm, MUSIC_TIME, void*, WORD*, BYTE*, BYTE*, short*)
  KV_DM_FAKE_UNUSED(RhythmToTime, WORD, BYTE, BYTE, short, void*, MUSIC_TIME*)
  KV_DM_FAKE_UNUSED(ClonePMsg, void*, void**)
  KV_DM_FAKE_UNUSED(CreateAudioPath, IUnknown*, BOOL, IDirectMusicAudioPath**)
  KV_DM_FAKE_UNUSED(CreateStandardAudioPath, DWORD, DWORD, BOOL, IDirectMusicAudioPath**)
  KV_DM_FAKE_UNUSED(SetDefaultAudioPath, IDirectMusicAudioPath*)
  KV_DM_FAKE_UNUSED(GetDefaultAudioPath, IDirectMusicAudioPath**)
  KV_DM_FAKE_UNUSED(GetParamEx, REFGUID, DWORD, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*)
  KV_DM_FAKE_UNUSED(GetObjectInPath, DWORD, DWORD, DWORD, REFGUID, DWORD, REFGUID, void**)
};

#undef KV_DM_FAKE_UNUSED

// Creator for one fake class. QueryInterface takes the caller's reference and Release drops the
// one from new, so the caller ends up as sole owner, or the fake is deleted when the interface is
// refused.
template <class Fake>
HRESULT DmMakeFake(REFIID iid, void** object) {
  Fake* fake = new Fake();
  const HRESULT hr = fake->QueryInterface(iid, object);
  fake->Release();
  return hr;
}
// Stands in for a class that is not installed, so the set-up's failure paths can be reached one
// class at a time.
HRESULT DmRefuseClass(REFIID, void** object) {
  *object = nullptr;
  return REGDB_E_CLASSNOTREG;
}

class DirectMusicFakeTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    g_dmFake = DmFakeScript{};
  }
  void TearDown() override {
    // The library has to shut down before the segment count is checked, because handles a test
    // left open still own segments until then.
    if (SoundSystem.Initialised) TermSoundSystem();
    ole32::Ole32_ClearTestClasses();
    EXPECT_EQ(g_dmFake.LiveSegments, 0) << "every segment released";
    SoundTest::TearDown();
  }
  // The fakes in place of the three classes; any of them may be refused.
  static void Register(bool music = true, bool loader = true, bool performance = true) {
    ole32::Ole32_RegisterTestClass(CLSID_DirectMusic, music ? DmMakeFake<DmFakeDirectMusic> : DmRefuseClass);
    ole32::Ole32_RegisterTestClass(CLSID_DirectMusicLoader, loader ? DmMakeFake<DmFakeLoader> : DmRefuseClass);
    ole32::Ole32_RegisterTestClass(CLSID_DirectMusicPerformance, performance ? DmMakeFake<DmFakePerformance> : DmRefuseClass);
  }
  // Counts whole entries only: "StopEx" would not match "StopEx segment".
  static int Count(const std::string& call) {
    int n = 0;
    for (const std::string& c : g_dmFake.Calls) n += c == call;
    return n;
  }
  // A format 0 file with one track at 96 ticks a quarter (0x60), holding only the end-of-track
  // event. The length is given because the literal contains zero bytes: 14 bytes of header, 8 of
  // track header and 4 of event make 26.
  static std::string DmMidiImage() { return std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xFF\x2F\0", 26); }
};

TEST_F(DirectMusicFakeTest, SetUpReportsThePortsAndInitialisesThePerformancesAudio) {
  struct Case {
    int Mode;
    DWORD Path;
  } cases[] = {{1, DMUS_APATH_SHARED_STEREOPLUSREVERB}, {2, DMUS_APATH_DYNAMIC_STEREO}};
  for (const Case& c : cases) {
    // Each pass starts the library anew, so calls and parameters from the mode before must not
    // remain in the script.
    g_dmFake = DmFakeScript{};
    Register();
    SoundSystem.MidiMode = c.Mode;
    ASSERT_EQ(InitSoundSystem(), 0) << c.Mode << Log();
    EXPECT_EQ(SoundSystem.MidiMode, c.Mode);
    EXPECT_EQ(SoundPlatform_IsOpen(), 1);
    EXPECT_EQ(g_dmFake.InitPath, c.Path);
    EXPECT_EQ(g_dmFake.InitChannels, 64u);
    EXPECT_EQ(g_dmFake.InitFlags, static_cast<DWORD>(DMUS_AUDIOF_ALL));
    EXPECT_EQ(g_dmFake.InitParams.dwSize, sizeof(DMUS_AUDIOPARAMS));
    EXPECT_TRUE(g_dmFake.InitParams.fInitNow);
    EXPECT_EQ(g_dmFake.InitParams.dwFeatures, static_cast<DWORD>(DMUS_AUDIOF_ALL));
    EXPECT_EQ(g_dmFake.InitParams.dwSampleRate, 44100u);
    // This is the fake's MasterVolume, read by the GetGlobalParam call that ends the expected
    // list.
    EXPECT_EQ(SoundSystem.MusicMasterVolume, -700);
    const std::vector<std::string> expected = {"EnumPort 0", "EnumPort 1", "EnumPort 2", "InitAudio no-music make-sound",
                                               "GetGlobalParam"};
    // Compared before TermSoundSystem, which adds CloseDown to the list.
    EXPECT_EQ(g_dmFake.Calls, expected);
    const std::string log = Log();
    EXPECT_TRUE(Has(log, "DirectSound8 の初期化を行います"));
    EXPECT_TRUE(Has(log, "Output port  Device0:Synth A "));
    EXPECT_TRUE(Has(log, "Input port  Device1:Keys B "));
    ASSERT_EQ(TermSoundSystem(), 0);
    EXPECT_EQ(Count("CloseDown"), 1);
    ole32::Ole32_ClearTestClasses();
    // Zeroes the output state between passes, so the next mode does not start with what this one
    // left there.
    std::memset(&SoundOutput, 0, sizeof SoundOutput);
  }
}

TEST_F(DirectMusicFakeTest, SetUpFailuresEndTheStartUpOrFallBackToModeZero) {
  struct Case {
    bool Music, Loader, Performance, NoMusic8, RefuseInit;
    int Result, ModeAfter;
    const char* Message;
  } cases[] = {
      {true, false, true, false, false, 0, 0, "DirectMusicLoader8 オブジェクトの作成に失敗しました"},
      {true, true, false, false, false, 0, 0, "DirectMusicPerformance オブジェクトの作成に失敗しました"},
      {false, true, true, false, false, -1, 1, "DirectMusic オブジェクトの取得に失敗しました"},
      {true, true, true, true, false, -1, 1, "DirectMusic8 オブジェクトの取得に失敗しました"},
      {true, true, true, false, true, -1, 1, "DirectMusicPerformanceオブジェクトの初期化に失敗しました"},
  };
  // A missing loader or performance lets the start-up succeed in mode 0. A failure to get
  // DirectMusic or DirectMusic8, or to initialise the audio, returns -1, leaves the mode at 1 and
  // leaves the platform closed.
  for (const Case& c : cases) {
    g_dmFake = DmFakeScript{};
    // The switches must be set after the script is replaced, which would clear them.
    g_dmFake.NoDirectMusic8 = c.NoMusic8;
    g_dmFake.RefuseInitAudio = c.RefuseInit;
    Register(c.Music, c.Loader, c.Performance);
    SoundSystem.MidiMode = 1;
    EXPECT_EQ(InitSoundSystem(), c.Result) << c.Message;
    EXPECT_EQ(SoundSystem.MidiMode, c.ModeAfter) << c.Message;
    EXPECT_EQ(SoundPlatform_IsOpen(), c.Result == 0 ? 1 : 0) << c.Message;
    EXPECT_TRUE(Has(Log(), c.Message)) << c.Message;
    if (SoundSystem.Initialised) TermSoundSystem();
    ole32::Ole32_ClearTestClasses();
    std::memset(&SoundOutput, 0, sizeof SoundOutput);
  }
}

TEST_F(DirectMusicFakeTest, SegmentsLoadPlayStopAndGo) {
  Register();
  SoundSystem.MidiMode = 1;
  ASSERT_EQ(InitSoundSystem(), 0);
  // Drops the entries of the start-up, so the list below holds the load alone.
  g_dmFake.Calls.clear();
  const std::string image = DmMidiImage();
  const int handle = LoadMusicFromMemory(image.data(), image.size());
  ASSERT_NE(handle, -1);
  // The MIDI parameter comes before the download, as DirectMusic needs it to choose the
  // instruments for a standard MIDI file.
  std::vector<std::string> expected = {"ClearCache segment", "GetObject", "SetParam smf all", "Download"};
  EXPECT_EQ(g_dmFake.Calls, expected);
  EXPECT_EQ(g_dmFake.Desc.dwValidData, static_cast<DWORD>(DMUS_OBJ_MEMORY | DMUS_OBJ_CLASS));
  EXPECT_TRUE(IsEqualGUID(g_dmFake.Desc.guidClass, CLSID_DirectMusicSegment));
  EXPECT_EQ(g_dmFake.Desc.llMemLength, static_cast<LONGLONG>(image.size()));
  EXPECT_EQ(g_dmFake.LiveSegments, 1);

  // A looping play from performance time 2.5 s; the position counts from there.
  g_dmFake.Calls.clear();
  g_dmFake.Now = 25000000;
  ASSERT_EQ(PlayMusicHandle(handle, 3), 0);
  // GetTime follows the play: its answer, 25,000,000 units, becomes the zero of the position.
  expected = {"SetRepeats", "PlaySegmentEx", "GetTime"};
  EXPECT_EQ(g_dmFake.Calls, expected);
  EXPECT_EQ(g_dmFake.Repeats, DMUS_SEG_REPEAT_INFINITE);
  EXPECT_EQ(g_dmFake.PlayFlags & DMUS_SEGF_REFTIME, static_cast<DWORD>(DMUS_SEGF_REFTIME));
  // The clock moves on by 12,340,000 units of 100 ns; divided by 10,000 that is the 1234 ms
  // expected below.
  g_dmFake.Now = 25000000 + 1234 * 10000;
  EXPECT_EQ(QueryMusicHandlePosition(handle), 1234);

  // The segment ends only after it was once seen playing.
  struct Step {
    HRESULT Answer;
    int Playing;
  } steps[] = {{S_FALSE, 1}, {S_OK, 1}, {S_OK, 1}, {S_FALSE, 0}};
  // The first S_FALSE comes before any S_OK, so the handle still counts as playing. After two S_OK
  // answers, the same S_FALSE ends it.
  for (const Step& s : steps) {
    g_dmFake.PlayingAnswer = s.Answer;
    ProcessMusicHandles();
    EXPECT_EQ(IsMusicHandlePlaying(handle), s.Playing);
  }
  // With the play over there is no position, and -1 says so.
  EXPECT_EQ(QueryMusicHandlePosition(handle), -1);

  // A play once (the play before is stopped first), then a stop.
  g_dmFake.Calls.clear();
  ASSERT_EQ(PlayMusicHandle(handle, 1), 0);
  expected = {"StopEx segment", "SetRepeats", "PlaySegmentEx", "GetTime"};
  EXPECT_EQ(g_dmFake.Calls, expected);
  EXPECT_EQ(g_dmFake.Repeats, 0u);
  // The fake still answers S_FALSE from the last step above, yet the new play counts as playing,
  // since it has not yet been seen to start.
  EXPECT_EQ(IsMusicHandlePlaying(handle), 1);
  g_dmFake.Calls.clear();
  EXPECT_EQ(StopMusicHandle(handle), 0);
  // Only this entry is counted, so the stop may make other calls as well.
  EXPECT_EQ(Count("StopEx segment"), 1);
  EXPECT_EQ(IsMusicHandlePlaying(handle), 0);

  // Deleting the handle unloads the segment and lets the loader and the record go.
  g_dmFake.Calls.clear();
  ASSERT_EQ(DeleteHandle(handle, 0, 0), 0);
  // The segment's instruments are unloaded before the loader is told to let it go.
  expected = {"Unload", "ReleaseObjectByUnknown"};
  EXPECT_EQ(g_dmFake.Calls, expected);
  EXPECT_EQ(g_dmFake.LiveSegments, 0);
}

TEST_F(DirectMusicFakeTest, MasterVolumeFollowsTheMusicVolume) {
  Register();
  SoundSystem.MidiMode = 1;
  ASSERT_EQ(InitSoundSystem(), 0);
  const std::string image = DmMidiImage();
  ASSERT_EQ(PlayMusicFromMemory(image.data(), image.size(), 1), 0);
  const long master = g_dmFake.MasterVolume;
  // With the start-up level at -700 the span is 9300. Volume 128 gives -10,000 + 4650 = -5350, and
  // 1 gives -10,000 + 36 = -9964. The scale divides by 256, so 255 would give -737; it is
  // therefore a case of its own that restores exactly -700.
  for (int volume : {0, 1, 128, 200, 254, 255}) {
    ASSERT_EQ(SetMusicVolume(volume), 0);
    // Hundredths of a decibel between -10,000 and the start-up level, truncated toward zero.
    const long expected = volume == 255 ? master : -10000 + static_cast<long>((master + 10000) * volume / 256);
    EXPECT_EQ(g_dmFake.LastVolume, expected) << volume;
  }
  // Setting the volume by the one-shot's handle reaches the same master volume of the performance
  // as SetMusicVolume does.
  EXPECT_EQ(SetMusicHandleVolume(0, Music_OneShotHandle()), 0);
  EXPECT_EQ(g_dmFake.LastVolume, -10000);
  EXPECT_EQ(StopMusic(), 0);
  // Stopping the one-shot also deletes its handle.
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MUSIC), 0);
}

TEST_F(DirectMusicFakeTest, DataTheLoaderRefusesFailsTheLoadAndPlaysAsASoundFromMemory) {
  Register();
  SoundSystem.MidiMode = 1;
  ASSERT_EQ(InitSoundSystem(), 0);
  // A real sound file is needed: the loader refuses it for lacking "MThd", yet the sound player
  // must be able to decode it.
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 a.wav synth 0.1 sine 440"));
  const std::string wav = ReadFile("a.wav");
  EXPECT_EQ(LoadMusicFromMemory(wav.data(), wav.size()), -1);
  EXPECT_TRUE(Has(Log(), "ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました"));
  // The handle taken for the failed load has been given back.
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_MUSIC), 0);
  // The same bytes that failed as a music handle succeed here, because the one-shot player tries
  // them as a sound next.
  ASSERT_EQ(PlayMusicFromMemory(wav.data(), wav.size(), 1), 0);
  EXPECT_EQ(Music_OneShotIsSound(), 1);
  EXPECT_EQ(IsMusicPlaying(), 1);
  EXPECT_EQ(StopMusic(), 0);
  // The fallback's sound handle goes with the stop, just as a music handle would.
  EXPECT_EQ(GetHandleCount(KV_HANDLEKIND_SOUND), 0);
  // A file the loader refuses is not played as a sound by the file player.
  EXPECT_EQ(PlayMusicFile("a.wav", 1), -1);
}

}  // namespace
}  // namespace soundtest
