// Korvan platform layer: DirectMusic ("dmusic.dll", "dmime.dll",
// "dmloader.dll") over the General MIDI synthesiser. The loader makes
// segments of standard MIDI files given in memory; the performance is one
// stream of the audio output core that plays one primary segment at a time
// through FluidSynth, repeats it as the segment asks, scales it by the
// master volume, and counts its time in the frames it rendered (so it is
// deterministic on the manual driver); without a soundfont its audio is set
// up but segments fail to play. Its InitAudio makes the DirectSound
// device the application then plays its own buffers on. The DirectMusic
// object reports one output port, the synthesiser.
#pragma once

#include <dmusici.h>

namespace dmusic {
// The factories of ole32's class registry.
HRESULT Dmusic_CreateDirectMusic(REFIID iid, void** object);
HRESULT Dmusic_CreateLoader(REFIID iid, void** object);
HRESULT Dmusic_CreatePerformance(REFIID iid, void** object);
// The description of the one port.
extern const char16_t kPortDescription[];
}  // namespace dmusic
