// Korvan platform: DirectMusic, as far as the library uses it: the
// DirectMusic object with its port list (IDirectMusic8), the loader that
// makes segments from MIDI files in memory (IDirectMusicLoader8), segments
// (IDirectMusicSegment8) and the performance that plays them
// (IDirectMusicPerformance8). Methods the library never calls keep their
// slots so that the interfaces have their full shape; they take opaque
// pointers for the objects the platform does not provide.
#pragma once

#include <dsound.h>
#include <unknwn.h>
#include <windows.h>

// One millisecond is 10000 units and one second 10000000.
typedef LONGLONG REFERENCE_TIME;  // 100-nanosecond units
// How long a tick lasts depends on the tempo. At 120 quarter notes a minute a second has 2 * 768 =
// 1536 ticks; use the performance's conversion methods rather than a fixed factor.
typedef long MUSIC_TIME;          // music ticks (768 a quarter note)

// These types stay incomplete here. Pointers to them can be passed on, but code that uses just
// this header can't call their methods.
struct IDirectMusicSegmentState;
struct IDirectMusicAudioPath;
struct IDirectMusicGraph;
struct IDirectMusicTrack;
struct IDirectMusicPort;
struct IDirectMusicBuffer;
struct IReferenceClock;
struct IStream;

// Object description fields (DMUS_OBJECTDESC::dwValidData).
#define DMUS_OBJ_OBJECT (1u << 0)
// dwValidData has to name each field that the caller filled in; the loader goes by these bits. A
// MIDI file in memory is described by DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY = 0x402.
#define DMUS_OBJ_CLASS (1u << 1)
#define DMUS_OBJ_NAME (1u << 2)
#define DMUS_OBJ_CATEGORY (1u << 3)
#define DMUS_OBJ_FILENAME (1u << 4)
// Goes together with DMUS_OBJ_FILENAME and says that wszFileName is a full path, not one relative
// to the search directory.
#define DMUS_OBJ_FULLPATH (1u << 5)
#define DMUS_OBJ_URL (1u << 6)
#define DMUS_OBJ_VERSION (1u << 7)
#define DMUS_OBJ_DATE (1u << 8)
#define DMUS_OBJ_LOADED (1u << 9)
// Covers pbMemData and llMemLength together, so set both.
#define DMUS_OBJ_MEMORY (1u << 10)
#define DMUS_OBJ_STREAM (1u << 11)

// Standard audio paths (InitAudio, CreateStandardAudioPath).
#define DMUS_APATH_SHARED_STEREOPLUSREVERB 1u
// These are separate choices, not bits, and must not be combined: 1 | 6 would give 7, the mono
// path.
#define DMUS_APATH_DYNAMIC_3D 6u
#define DMUS_APATH_DYNAMIC_MONO 7u
#define DMUS_APATH_DYNAMIC_STEREO 8u

// Audio features and the fields of DMUS_AUDIOPARAMS.
#define DMUS_AUDIOF_3D 0x1u
#define DMUS_AUDIOF_ENVIRON 0x2u
#define DMUS_AUDIOF_EAX 0x4u
#define DMUS_AUDIOF_DMOS 0x8u
#define DMUS_AUDIOF_STREAMING 0x10u
#define DMUS_AUDIOF_BUFFERS 0x20u
// The six feature bits together: 0x1 + 0x2 + 0x4 + 0x8 + 0x10 + 0x20 = 0x3F.
#define DMUS_AUDIOF_ALL 0x3Fu
// A set apart from the DMUS_AUDIOF bits: these go into dwValidData and say which fields count,
// while the features themselves go into dwFeatures. Both begin at 0x1, so a mix-up compiles
// without complaint.
#define DMUS_AUDIOPARAMS_FEATURES 0x1u
#define DMUS_AUDIOPARAMS_VOICES 0x2u
#define DMUS_AUDIOPARAMS_SAMPLERATE 0x4u
#define DMUS_AUDIOPARAMS_DEFAULTSYNTH 0x10000u

// Segment play flags.
#define DMUS_SEGF_REFTIME (1u << 6)
// Plays the segment alongside the primary one. Without this flag the new segment becomes the
// primary segment and takes the place of the one playing.
#define DMUS_SEGF_SECONDARY (1u << 7)
// A value for SetRepeats that loops until the segment is stopped.
#define DMUS_SEG_REPEAT_INFINITE 0xFFFFFFFFu
// Passed as the index argument, for example in SetParam, to address all matching tracks of the
// groups instead of one.
#define DMUS_SEG_ALLTRACKS 0x80000000u

// Port classes (DMUS_PORTCAPS::dwClass).
#define DMUS_PC_INPUTCLASS 0u
#define DMUS_PC_OUTPUTCLASS 1u

// Master volume range of the performance (hundredths of a decibel).
#define DMUS_VOLUME_MAX 2000
// The range runs from -200 dB to +20 dB, and 0 leaves the level unchanged. About -600 halves the
// amplitude. The parentheses keep the minus sign with the number inside larger expressions.
#define DMUS_VOLUME_MIN (-20000)

struct DMUS_VERSION {
  // The more significant half: compare it first, and dwVersionLS if the two are equal.
  DWORD dwVersionMS;
  DWORD dwVersionLS;
};

// The limits count WCHARs including the terminating zero, so a name has at most 63 characters and
// takes 128 bytes.
#define DMUS_MAX_NAME 64
#define DMUS_MAX_CATEGORY 64
#define DMUS_MAX_FILENAME 260
#define DMUS_MAX_DESCRIPTION 128

struct DMUS_OBJECTDESC {
  // Set to sizeof(DMUS_OBJECTDESC) before use. With 8-byte pointers that is 856: 56 bytes up to
  // the names, 776 for the three strings and 24 for the length and the two pointers.
  DWORD dwSize;
  DWORD dwValidData;
  GUID guidObject;
  // The kind of object wanted, such as CLSID_DirectMusicSegment, whereas guidObject identifies one
  // particular object.
  GUID guidClass;
  FILETIME ftDate;
  DMUS_VERSION vVersion;
  WCHAR wszName[DMUS_MAX_NAME];
  WCHAR wszCategory[DMUS_MAX_CATEGORY];
  WCHAR wszFileName[DMUS_MAX_FILENAME];
  // Length of the data at pbMemData in bytes.
  LONGLONG llMemLength;
  BYTE* pbMemData;
  IStream* pStream;
};
typedef DMUS_OBJECTDESC* LPDMUS_OBJECTDESC;

struct DMUS_PORTCAPS {
  // Set by the caller before EnumPort: 52 bytes of fields and 256 of description make 308.
  DWORD dwSize;
  DWORD dwFlags;
  // Identifies the port to CreatePort; the index used with EnumPort is just a position in the
  // list.
  GUID guidPort;
  // Check for DMUS_PC_OUTPUTCLASS before choosing a port for playback, since the list can also
  // hold input ports.
  DWORD dwClass;
  DWORD dwType;
  DWORD dwMemorySize;
  // A channel group is 16 MIDI channels, so 2 groups give 32 channels.
  DWORD dwMaxChannelGroups;
  DWORD dwMaxVoices;
  DWORD dwMaxAudioChannels;
  DWORD dwEffectFlags;
  WCHAR wszDescription[DMUS_MAX_DESCRIPTION];
};
typedef DMUS_PORTCAPS* LPDMUS_PORTCAPS;

struct DMUS_AUDIOPARAMS {
  // The size is 40 bytes, six 4-byte fields and a GUID.
  DWORD dwSize;
  BOOL fInitNow;
  // DMUS_AUDIOPARAMS bits for the fields below that hold a request. A field whose bit is missing
  // is left to the default, whatever value it has.
  DWORD dwValidData;
  DWORD dwFeatures;
  DWORD dwVoices;
  DWORD dwSampleRate;
  // Counts when DMUS_AUDIOPARAMS_DEFAULTSYNTH is set in dwValidData.
  GUID clsidDefaultSynth;
};

// {636B9F10-0C7D-11D1-95B2-0020AFDC7421}
inline constexpr GUID CLSID_DirectMusic = {0x636B9F10, 0x0C7D, 0x11D1, {0x95, 0xB2, 0x00, 0x20, 0xAF, 0xDC, 0x74, 0x21}};
// {D2AC2892-B39B-11D1-8704-00600893B1BD}
inline constexpr GUID CLSID_DirectMusicLoader = {0xD2AC2892, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// {D2AC2881-B39B-11D1-8704-00600893B1BD}
inline constexpr GUID CLSID_DirectMusicPerformance = {0xD2AC2881, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// {D2AC2882-B39B-11D1-8704-00600893B1BD}
inline constexpr GUID CLSID_DirectMusicSegment = {0xD2AC2882, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// {6536115A-7B2D-11D2-BA18-0000F875AC12}
inline constexpr GUID IID_IDirectMusic = {0x6536115A, 0x7B2D, 0x11D2, {0xBA, 0x18, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12}};
// {2D3629F7-813D-4939-8508-F05C6B75FD97}
inline constexpr GUID IID_IDirectMusic8 = {0x2D3629F7, 0x813D, 0x4939, {0x85, 0x08, 0xF0, 0x5C, 0x6B, 0x75, 0xFD, 0x97}};
// {19E7C08C-0A44-4E6A-A116-595A7CD5DE8C}
inline constexpr GUID IID_IDirectMusicLoader8 = {0x19E7C08C, 0x0A44, 0x4E6A, {0xA1, 0x16, 0x59, 0x5A, 0x7C, 0xD5, 0xDE, 0x8C}};
// {679C4137-C62E-4147-B2B4-9D569ACB254C}
inline constexpr GUID IID_IDirectMusicPerformance8 = {0x679C4137, 0xC62E, 0x4147, {0xB2, 0xB4, 0x9D, 0x56, 0x9A, 0xCB, 0x25, 0x4C}};
// {C6784488-41A3-418F-AA15-B35093BA42D4}
inline constexpr GUID IID_IDirectMusicSegment8 = {0xC6784488, 0x41A3, 0x418F, {0xAA, 0x15, 0xB3, 0x50, 0x93, 0xBA, 0x42, 0xD4}};
// {D2AC2893-B39B-11D1-8704-00600893B1BD}
inline constexpr GUID GUID_DirectMusicAllTypes = {0xD2AC2893, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// {06621075-E92E-11D1-A8C5-00C04FA3726E}
inline constexpr GUID GUID_StandardMIDIFile = {0x06621075, 0xE92E, 0x11D1, {0xA8, 0xC5, 0x00, 0xC0, 0x4F, 0xA3, 0x72, 0x6E}};
// {D2AC28B1-B39B-11D1-8704-00600893B1BD}
inline constexpr GUID GUID_PerfMasterVolume = {0xD2AC28B1, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};

// The three IUnknown methods come first, so EnumPort is slot 3. The order of the declarations is
// what callers and implementation agree on and must stay as it is.
struct IDirectMusic : public IUnknown {
  // Call it with 0, 1, 2 and so on. The end of the list is reported as S_FALSE, which SUCCEEDED
  // accepts, so a loop has to test for S_OK or it won't stop.
  virtual HRESULT STDMETHODCALLTYPE EnumPort(DWORD index, LPDMUS_PORTCAPS caps) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateMusicBuffer(void* desc, IDirectMusicBuffer** buffer, IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePort(REFGUID port, void* params, IDirectMusicPort** created, IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMasterClock(DWORD index, void* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMasterClock(GUID* clock, IReferenceClock** reference) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMasterClock(REFGUID clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE Activate(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultPort(GUID* port) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound* sound, HWND window) = 0;
};

// The new method follows the nine of the base and lands in slot 12. A pointer to this interface
// can therefore be used wherever an IDirectMusic is expected.
struct IDirectMusic8 : public IDirectMusic {
  virtual HRESULT STDMETHODCALLTYPE SetExternalMasterClock(IReferenceClock* clock) = 0;
};

struct IDirectMusicLoader : public IUnknown {
  // The Windows headers define GetObject as a macro for the GDI function, which renames this
  // method wherever they are in effect. Declaration and callers must see the same macro state; the
  // slot doesn't change.
  virtual HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC desc, REFIID iid, LPVOID* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetObject(LPDMUS_OBJECTDESC desc) = 0;
  // The directory applies to one class of object, or to all with GUID_DirectMusicAllTypes. It is
  // where names without a full path are looked up.
  virtual HRESULT STDMETHODCALLTYPE SetSearchDirectory(REFGUID cls, const WCHAR* path, BOOL clear) = 0;
  virtual HRESULT STDMETHODCALLTYPE ScanDirectory(REFGUID cls, const WCHAR* extension, const WCHAR* cacheFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE CacheObject(IUnknown* object) = 0;
  // Drops the loader's own cached reference. References held by the caller are separate and still
  // need their Release.
  virtual HRESULT STDMETHODCALLTYPE ReleaseObject(IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearCache(REFGUID cls) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableCache(REFGUID cls, BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumObject(REFGUID cls, DWORD index, LPDMUS_OBJECTDESC desc) = 0;
};

// Adds to the end of the loader's table, from slot 12 on, and leaves the earlier slots in place.
struct IDirectMusicLoader8 : public IDirectMusicLoader {
  // Returns nothing, so there is no result to check. It frees cached objects that are no longer in
  // use but keep each other alive through circular references.
  virtual void STDMETHODCALLTYPE CollectGarbage() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown* object) = 0;
  // Combines filling a description and calling GetObject. It reads from a path, so data in memory
  // has to go through GetObject with a DMUS_OBJECTDESC.
  virtual HRESULT STDMETHODCALLTYPE LoadObjectFromFile(REFGUID cls, REFIID iid, const WCHAR* path, void** object) = 0;
};

// Times in this interface are in music ticks, counted from the beginning of the segment, so they
// keep their meaning when the tempo changes.
struct IDirectMusicSegment : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLength(MUSIC_TIME* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLength(MUSIC_TIME length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRepeats(DWORD* repeats) = 0;
  // Counts the repeats after the first pass: 0 plays the segment once and 2 plays it three times.
  virtual HRESULT STDMETHODCALLTYPE SetRepeats(DWORD repeats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultResolution(DWORD* resolution) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultResolution(DWORD resolution) = 0;
  // group is a bit mask, while index counts from 0 among the tracks that match both type and
  // group.
  virtual HRESULT STDMETHODCALLTYPE GetTrack(REFGUID type, DWORD group, DWORD index, IDirectMusicTrack** track) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTrackGroup(IDirectMusicTrack* track, DWORD* group) = 0;
  virtual HRESULT STDMETHODCALLTYPE InsertTrack(IDirectMusicTrack* track, DWORD group) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveTrack(IDirectMusicTrack* track) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitPlay(IDirectMusicSegmentState** state, IUnknown* performance, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGraph(IDirectMusicGraph** graph) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGraph(IDirectMusicGraph* graph) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddNotificationType(REFGUID type) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveNotificationType(REFGUID type) = 0;
  // next receives how long the returned value stays in force, so a caller can step from change to
  // change.
  virtual HRESULT STDMETHODCALLTYPE GetParam(REFGUID type, DWORD group, DWORD index, MUSIC_TIME time, MUSIC_TIME* next,
                                             void* param) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParam(REFGUID type, DWORD group, DWORD index, MUSIC_TIME time, void* param) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(MUSIC_TIME start, MUSIC_TIME end, IDirectMusicSegment** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStartPoint(MUSIC_TIME start) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStartPoint(MUSIC_TIME* start) = 0;
  // The part between the points is what SetRepeats repeats. With points 768 and 3072 the first
  // quarter note is an intro and the three after it loop.
  virtual HRESULT STDMETHODCALLTYPE SetLoopPoints(MUSIC_TIME start, MUSIC_TIME end) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLoopPoints(MUSIC_TIME* start, MUSIC_TIME* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPChannelsUsed(DWORD count, DWORD* channels) = 0;
};

// The base has 23 methods after the three of IUnknown, so SetTrackConfig is slot 26.
struct IDirectMusicSegment8 : public IDirectMusicSegment {
  // Changes a track's flags in one call: those in off are cleared and those in on are set.
  virtual HRESULT STDMETHODCALLTYPE SetTrackConfig(REFGUID track, DWORD group, DWORD index, DWORD on, DWORD off) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAudioPathConfig(IUnknown** config) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compose(MUSIC_TIME time, IDirectMusicSegment* from, IDirectMusicSegment* to,
                                            IDirectMusicSegment** composed) = 0;
  // Sends the instruments of the segment to the synthesizer and has to come before playback, or
  // notes may be silent. The argument is an IUnknown because either a performance or an audio path
  // can be given.
  virtual HRESULT STDMETHODCALLTYPE Download(IUnknown* audioPath) = 0;
  // The counterpart of Download, to be called with the same target once the segment is no longer
  // playing.
  virtual HRESULT STDMETHODCALLTYPE Unload(IUnknown* audioPath) = 0;
};

struct IDirectMusicPerformance : public IUnknown {
  // The older way to set up, which creates no audio path. Use either this or InitAudio on a
  // performance, not both.
  virtual HRESULT STDMETHODCALLTYPE Init(IDirectMusic** music, IDirectSound* sound, HWND window) = 0;
  // start is wide enough for both units: music ticks by default, REFERENCE_TIME with
  // DMUS_SEGF_REFTIME. Zero starts as soon as possible. state may be null if the caller doesn't
  // need to track this playback.
  virtual HRESULT STDMETHODCALLTYPE PlaySegment(IDirectMusicSegment* segment, DWORD flags, LONGLONG start,
                                                IDirectMusicSegmentState** state) = 0;
  // Null for both segment and state stops everything that is playing. Given just a segment, it
  // stops all playing instances of it.
  virtual HRESULT STDMETHODCALLTYPE Stop(IDirectMusicSegment* segment, IDirectMusicSegmentState* state, MUSIC_TIME at,
                                         DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSegmentState(IDirectMusicSegmentState** state, MUSIC_TIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrepareTime(DWORD ms) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrepareTime(DWORD* ms) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBumperLength(DWORD ms) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBumperLength(DWORD* ms) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendPMsg(void* message) = 0;
  // Conversion follows the performance's tempo map, so a result for a future time can go stale
  // when the tempo changes.
  virtual HRESULT STDMETHODCALLTYPE MusicToReferenceTime(MUSIC_TIME time, REFERENCE_TIME* reference) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReferenceToMusicTime(REFERENCE_TIME reference, MUSIC_TIME* time) = 0;
  // The answer is S_OK or S_FALSE, and both pass SUCCEEDED; compare with S_OK.
  virtual HRESULT STDMETHODCALLTYPE IsPlaying(IDirectMusicSegment* segment, IDirectMusicSegmentState* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* now, MUSIC_TIME* music) = 0;
  // A message from here ends either in SendPMsg, which takes it over, or in FreePMsg. Don't touch
  // it after a successful send.
  virtual HRESULT STDMETHODCALLTYPE AllocPMsg(ULONG size, void** message) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreePMsg(void* message) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGraph(IDirectMusicGraph** graph) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGraph(IDirectMusicGraph* graph) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotificationHandle(HANDLE event, REFERENCE_TIME minimum) = 0;
  // One signal of the event can stand for several messages, so call this until it no longer
  // returns S_OK and free each message with FreePMsg.
  virtual HRESULT STDMETHODCALLTYPE GetNotificationPMsg(void** message) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddNotificationType(REFGUID type) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveNotificationType(REFGUID type) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddPort(IDirectMusicPort* port) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemovePort(IDirectMusicPort* port) = 0;
  // A block is 16 performance channels: block 2 covers channels 32 to 47.
  virtual HRESULT STDMETHODCALLTYPE AssignPChannelBlock(DWORD block, IDirectMusicPort* port, DWORD group) = 0;
  virtual HRESULT STDMETHODCALLTYPE AssignPChannel(DWORD channel, IDirectMusicPort* port, DWORD group, DWORD midi) = 0;
  virtual HRESULT STDMETHODCALLTYPE PChannelInfo(DWORD channel, IDirectMusicPort** port, DWORD* group, DWORD* midi) = 0;
  virtual HRESULT STDMETHODCALLTYPE DownloadInstrument(void* instrument, DWORD channel, void** downloaded, void* ranges,
                                                       DWORD rangeCount, IDirectMusicPort** port, DWORD* group,
                                                       DWORD* midi) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invalidate(MUSIC_TIME time, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParam(REFGUID type, DWORD group, DWORD index, MUSIC_TIME time, MUSIC_TIME* next,
                                             void* param) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParam(REFGUID type, DWORD group, DWORD index, MUSIC_TIME time, void* param) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGlobalParam(REFGUID type, void* param, DWORD size) = 0;
  // param is untyped, so size has to match what the GUID stands for. GUID_PerfMasterVolume takes a
  // long, 4 bytes, between DMUS_VOLUME_MIN and DMUS_VOLUME_MAX.
  virtual HRESULT STDMETHODCALLTYPE SetGlobalParam(REFGUID type, void* param, DWORD size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLatencyTime(REFERENCE_TIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetQueueTime(REFERENCE_TIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdjustTime(REFERENCE_TIME amount) = 0;
  // Must be called before the last Release of the performance, since it stops playback and lets go
  // of ports and other objects it holds.
  virtual HRESULT STDMETHODCALLTYPE CloseDown() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResolvedTime(REFERENCE_TIME time, REFERENCE_TIME* resolved, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE MIDIToMusic(BYTE value, void* chord, BYTE mode, BYTE subChord, WORD* music) = 0;
  virtual HRESULT STDMETHODCALLTYPE MusicToMIDI(WORD value, void* chord, BYTE mode, BYTE subChord, BYTE* midi) = 0;
  virtual HRESULT STDMETHODCALLTYPE TimeToRhythm(MUSIC_TIME time, void* signature, WORD* measure, BYTE* beat,
                                                 BYTE* grid, short* offset) = 0;
  virtual HRESULT STDMETHODCALLTYPE RhythmToTime(WORD measure, BYTE beat, BYTE grid, short offset, void* signature,
                                                 MUSIC_TIME* time) = 0;
};

// The base fills slots 3 to 43 with its 41 methods, so InitAudio is slot 44.
struct IDirectMusicPerformance8 : public IDirectMusicPerformance {
  // music and sound point to pointers and work both ways: an existing object can be handed in, or
  // a null pointer behind them receives the one that was created. defaultPathType is a DMUS_APATH
  // value, or 0 for no default path.
  virtual HRESULT STDMETHODCALLTYPE InitAudio(IDirectMusic** music, IDirectSound** sound, HWND window,
                                              DWORD defaultPathType, DWORD channelCount, DWORD flags,
                                              DMUS_AUDIOPARAMS* params) = 0;
  // source and audioPath are plain IUnknown pointers, so the compiler can't catch a wrong object.
  // A null audioPath means the default path.
  virtual HRESULT STDMETHODCALLTYPE PlaySegmentEx(IUnknown* source, WCHAR* segmentName, IUnknown* transition,
                                                  DWORD flags, LONGLONG start, IDirectMusicSegmentState** state,
                                                  IUnknown* from, IUnknown* audioPath) = 0;
  // Takes a segment, a segment state or an audio path. Unlike in Stop, the time is a LONGLONG, so
  // it can also hold a REFERENCE_TIME.
  virtual HRESULT STDMETHODCALLTYPE StopEx(IUnknown* object, LONGLONG at, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClonePMsg(void* message, void** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAudioPath(IUnknown* config, BOOL activate, IDirectMusicAudioPath** path) = 0;
  // activate decides whether the path is usable at once; otherwise it has to be activated before
  // it can carry sound.
  virtual HRESULT STDMETHODCALLTYPE CreateStandardAudioPath(DWORD type, DWORD channelCount, BOOL activate,
                                                            IDirectMusicAudioPath** path) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultAudioPath(IDirectMusicAudioPath* path) = 0;
  // Hands out a reference that the caller has to release.
  virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioPath(IDirectMusicAudioPath** path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParamEx(REFGUID type, DWORD track, DWORD group, DWORD index, MUSIC_TIME time,
                                               MUSIC_TIME* next, void* param) = 0;
  // Walks the path by channel, stage and buffer to one object and returns the interface named by
  // iid. The caller owns that reference.
  virtual HRESULT STDMETHODCALLTYPE GetObjectInPath(DWORD channel, DWORD stage, DWORD buffer, REFGUID object,
                                                    DWORD index, REFGUID iid, void** found) = 0;
};
