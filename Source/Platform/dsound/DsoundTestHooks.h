// Korvan platform layer: test hooks of the DirectSound stand-in. Only tests
// include this header.
#pragma once

namespace dsound {

struct DsoundFaults {
  int FailCreate;  // the next n secondary-buffer creations fail (DSERR_CONTROLUNAVAIL)
  int FailLock;    // the next n Lock calls fail (DSERR_INVALIDCALL)
};
DsoundFaults* Dsound_Faults();
void Dsound_ClearFaults();
// Device and buffer objects alive (0 once every user let go).
int Dsound_LiveObjects();

}  // namespace dsound
