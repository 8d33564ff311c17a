// Korvan platform: winmm's waveOut interface (the wave mapper, prepared
// headers, callback functions).
#pragma once

#include <windows.h>

#include "mmreg.h"

// Holds the records and codes for two winmm services: queued waveform output and the
// command-driven MCI. For waveOut, a header describes one block of audio; it is prepared, written,
// played and marked done, then unprepared before its memory is freed. Header and data must stay in
// place while queued. For MCI, a command number, a set of flags and a parameter block go together,
// and the flags say which block fields count.
struct WAVEHDR {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  WAVEHDR* lpNext;
  DWORD_PTR reserved;
};
// Holds for 64-bit pointers: 8 + 4 + 4 + 8 + 4 + 4 + 8 + 8 = 48 bytes.
static_assert(sizeof(WAVEHDR) == 48);
typedef WAVEHDR* LPWAVEHDR;

#define WAVE_MAPPER ((UINT)-1)
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_FUNCTION 0x00030000u
// Masks the callback kind out of the open flags, leaving other option bits aside.
#define CALLBACK_TYPEMASK 0x00070000u
#define WOM_OPEN 0x3BBu
#define WOM_CLOSE 0x3BCu
#define WOM_DONE 0x3BDu
// State bits combine: a prepared header has 0x02, a queued one 0x12, and a finished one 0x03.
#define WHDR_DONE 0x01u
#define WHDR_PREPARED 0x02u
#define WHDR_BEGINLOOP 0x04u
#define WHDR_ENDLOOP 0x08u
#define WHDR_INQUEUE 0x10u
#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_NOTSUPPORTED 8u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u

// The callback of CALLBACK_FUNCTION: device, message, instance, first and second parameter.
typedef void (CALLBACK* LPWAVECALLBACK)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// MCI: commands, flags, parameter blocks and errors of mciSendCommandW.
#define MM_MCINOTIFY 0x3B9u
#define MCI_OPEN 0x0803u
#define MCI_CLOSE 0x0804u
#define MCI_PLAY 0x0806u
#define MCI_STOP 0x0808u
#define MCI_SET 0x080Du
#define MCI_STATUS 0x0814u
#define MCI_NOTIFY 0x00000001u
#define MCI_WAIT 0x00000002u
#define MCI_FROM 0x00000004u
#define MCI_TO 0x00000008u
#define MCI_OPEN_ELEMENT 0x00000200u
#define MCI_OPEN_ALIAS 0x00000400u
#define MCI_OPEN_TYPE 0x00002000u
#define MCI_STATUS_ITEM 0x00000100u
#define MCI_STATUS_POSITION 0x00000002u
#define MCI_SEQ_STATUS_PORT 0x00004003u
#define MCI_SET_TIME_FORMAT 0x00000400u
#define MCI_FORMAT_MILLISECONDS 0u
#define MIDI_MAPPER_PORT 0xFFFFu
#define MCI_NOTIFY_SUCCESSFUL 0x0001u
#define MCI_NOTIFY_SUPERSEDED 0x0002u
#define MCI_NOTIFY_ABORTED 0x0004u
#define MCI_NOTIFY_FAILURE 0x0008u
// MCI errors are offsets from 256, which keeps them apart from the MMSYSERR and WAVERR codes
// above; a missing file is 256 + 19 = 275.
#define MCIERR_BASE 256u
#define MCIERR_INVALID_DEVICE_ID (MCIERR_BASE + 1)
#define MCIERR_UNRECOGNIZED_COMMAND (MCIERR_BASE + 5)
#define MCIERR_HARDWARE (MCIERR_BASE + 6)
#define MCIERR_INVALID_DEVICE_NAME (MCIERR_BASE + 7)
#define MCIERR_OUT_OF_MEMORY (MCIERR_BASE + 8)
#define MCIERR_DEVICE_OPEN (MCIERR_BASE + 9)
#define MCIERR_MISSING_PARAMETER (MCIERR_BASE + 17)
#define MCIERR_UNSUPPORTED_FUNCTION (MCIERR_BASE + 18)
#define MCIERR_FILE_NOT_FOUND (MCIERR_BASE + 19)
#define MCIERR_OUTOFRANGE (MCIERR_BASE + 26)
#define MCIERR_BAD_TIME_FORMAT (MCIERR_BASE + 37)
#define MCIERR_INVALID_FILE (MCIERR_BASE + 40)
#define MCIERR_NULL_PARAMETER_BLOCK (MCIERR_BASE + 41)

// Each MCI block begins with this same field, so the notification window can be read without
// knowing the command. It counts only with MCI_NOTIFY.
struct MCI_GENERIC_PARMS {
  DWORD_PTR dwCallback;
};
struct MCI_OPEN_PARMSW {
  DWORD_PTR dwCallback;
  // Filled in by a successful MCI_OPEN and then used to address later commands.
  MCIDEVICEID wDeviceID;
  LPCWSTR lpstrDeviceType;
  LPCWSTR lpstrElementName;
  LPCWSTR lpstrAlias;
};
struct MCI_PLAY_PARMS {
  DWORD_PTR dwCallback;
  // Read only when MCI_FROM is set, as dwTo is with MCI_TO; both use the device's current time
  // format.
  DWORD dwFrom;
  DWORD dwTo;
};
struct MCI_STATUS_PARMS {
  DWORD_PTR dwCallback;
  // Receives the answer to the item requested in dwItem.
  DWORD_PTR dwReturn;
  DWORD dwItem;
  DWORD dwTrack;
};
struct MCI_SET_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTimeFormat;
  DWORD dwAudio;
};
