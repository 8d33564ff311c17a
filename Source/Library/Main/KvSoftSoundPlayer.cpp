// Korvan: soft sound players: frames queued at run time wait in a ring
// buffer and the feed moves them into a looping one-second play buffer a
// short lead ahead of its play position, writing silence (and noting where
// the data ended) when the queue is empty. The "SoftSound" kind's lock
// guards every player field, the queue and the play buffer's write access.
#include <cstring>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoftSound.h"

namespace {

// Callers queue whole frames through the Feed functions, which end in Player_Queue;
// ServiceSoftSoundPlayer later moves them to the play buffer, driven by the periodic walk, by a
// start or by a query. Setup must link a player before that walk can reach it, and the service
// does nothing until RunSoftSoundPlayer has set Playing. QueuedFrames, WritePosition and the end
// marks change together under the lock. Control functions call the service with the lock already
// held, so it must allow nested entry by one thread.
struct PlayerLock {
  PlayerLock() { EnterLock(&HandleManagers[KV_HANDLEKIND_SOFTSOUND].Lock, __FILE__, __LINE__); }
  ~PlayerLock() { LeaveLock(&HandleManagers[KV_HANDLEKIND_SOFTSOUND].Lock); }
  PlayerLock(const PlayerLock&) = delete;
  PlayerLock& operator=(const PlayerLock&) = delete;
};

// 127 for 8-bit players; real silence (zero bytes) for every other width.
int SilenceByte(const SoftSoundData* p) { return p->Format.FormatTag == 1 && p->Format.BitsPerSample == 8 ? 127 : 0; }

// Rounds up to whole frames: 10 bytes at align 4 give 12. A zero align would divide by zero.
int RoundUpToAlign(int64_t bytes, int align) { return static_cast<int>((bytes + align - 1) / align * align); }

// A player of a running sound system, its pending load finished.
SoftSoundData* Player_Lookup(int handle) {
  // Null also for a plain soft sound, so each caller turns a wrong handle into -1.
  if (!SoundSystem.Initialised) return nullptr;
  SoftSoundData* p = SoftSound_Lookup(handle, 1);
  return p != nullptr && p->IsPlayer ? p : nullptr;
}

// Callers check first that frames * BlockAlign fits an int. The count grows only after a
// successful put, so QueuedFrames keeps matching the bytes in Queue.
int Player_Queue(SoftSoundData* p, const void* bytes, int frames) {
  PlayerLock lock;
  if (RingBuffer_Put(&p->Queue, bytes, frames * p->Format.BlockAlign) != 0) return -1;
  p->QueuedFrames += frames;
  return 0;
}

// The walk of the player list; fn may not unlink players.
template <class Fn>
void ForEachPlayer(Fn fn) {
  // The list ends in a tail node whose Next is null, which the test skips. Next is read after fn
  // returns, hence the ban on unlinking.
  for (HandleListNode* node = SoundSystem.PlayerHead.Next; node != nullptr && node->Next != nullptr; node = node->Next)
    fn(static_cast<SoftSoundData*>(node->Data));
}

}  // namespace

// ---------------------------------------------------------------- set-up and release

int SoftSoundPlayer_Setup(SoftSoundData* p) {
  RingBuffer_Setup(&p->Queue);
  p->QueuedFrames = 0;
  const int align = p->Format.BlockAlign;
  // One second of sound in whole frames, so a frame never straddles the loop point.
  p->BufferBytes = RoundUpToAlign(p->Format.AvgBytesPerSec, align);
  if (SoundBuffer_Create(&p->PlayBuffer, p->BufferBytes, &p->Format, nullptr, 0) != 0) {
    LogWriteUtf16(u"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました\n");
    return -1;
  }
  // The buffer starts silent, so a feed that falls behind never plays stale bytes.
  void *part1 = nullptr, *part2 = nullptr;
  int length1 = 0, length2 = 0;
  if (SoundBuffer_MapRegion(&p->PlayBuffer, 0, p->BufferBytes, &part1, &length1, &part2, &length2) == 0) {
    if (part1 != nullptr) std::memset(part1, SilenceByte(p), static_cast<size_t>(length1));
    if (part2 != nullptr) std::memset(part2, SilenceByte(p), static_cast<size_t>(length2));
    SoundBuffer_UnmapRegion(&p->PlayBuffer, part1, length1, part2, length2);
  }
  p->WritePosition = 0;
  p->EndPosition = -1;
  p->LastPlayPosition = 0;
  p->EndPassed = 0;
  p->Playing = 0;
  // The lead is 1/32 second: 44,100 Hz 16-bit stereo has 176,400 bytes a second, giving 5,512
  // bytes or 1,378 frames.
  p->LeadBytes = RoundUpToAlign(static_cast<int64_t>(p->Format.AvgBytesPerSec) * 8 / 256, align);
  // Linked last, so the walk never meets a player whose buffer or positions are not set yet.
  PlayerLock lock;
  InsertHandleNode(&SoundSystem.PlayerHead, &p->PlayerNode, p->Header.Handle, p);
  return 0;
}

// Copes with a player whose set-up failed halfway: the play buffer is touched only if Valid, and
// the node is unlinked only if it was linked.
void SoftSoundPlayer_Release(SoftSoundData* p) {
  PlayerLock lock;
  RingBuffer_Release(&p->Queue);
  p->QueuedFrames = 0;
  if (p->PlayBuffer.Valid) {
    if (p->PlayBuffer.Playing) SoundBuffer_Halt(&p->PlayBuffer, 1);
    SoundBuffer_Release(&p->PlayBuffer);
  }
  if (p->PlayerNode.Prev != nullptr) UnlinkHandleNode(&p->PlayerNode);
}

// ---------------------------------------------------------------- queueing

int FeedPlayerFromSoftSound(int player, int softSound, int64_t first, int count) {
  SoftSoundData* p = Player_Lookup(player);
  if (p == nullptr) return -1;
  SoftSoundData* s = SoftSound_LookupPlain(softSound, 1);
  p = Player_Lookup(player);  // finishing the sound's load may have run other jobs
  if (p == nullptr || s == nullptr) return -1;
  if (s->Format.Channels != p->Format.Channels || s->Format.BitsPerSample != p->Format.BitsPerSample ||
      s->Format.SamplesPerSec != p->Format.SamplesPerSec)
    return -1;
  // Subtracting avoids overflow in first + count. With 1,000 frames and a count of 100, first may
  // be 0 to 900; a count above FrameCount makes the limit negative and refuses every first.
  if (count <= 0 || first < 0 || first > s->FrameCount - count) return -1;
  // The queue takes its size as an int, so the product is formed in 64 bits and refused above that
  // range.
  if (static_cast<int64_t>(count) * p->Format.BlockAlign > 0x7FFFFFFF) return -1;
  return Player_Queue(p, s->Samples + first * s->Format.BlockAlign, count);
}

// Zero frames are accepted, even with null data.
int FeedPlayerFromMemory(int player, const void* data, int frames) {
  SoftSoundData* p = Player_Lookup(player);
  if (p == nullptr || frames < 0 || (data == nullptr && frames > 0)) return -1;
  if (static_cast<int64_t>(frames) * p->Format.BlockAlign > 0x7FFFFFFF) return -1;
  return Player_Queue(p, data, frames);
}

int FeedPlayerOneFrame(int player, int left, int right) {
  SoftSoundData* p = Player_Lookup(player);
  if (p == nullptr || p->Format.FormatTag != 1) return -1;
  const int bits = p->Format.BitsPerSample;
  if (bits != 8 && bits != 16) return -1;
  // Large enough for any 16-bit BlockAlign, since Player_Queue reads a whole frame. Channels after
  // the second stay zero.
  uint8_t frame[65535] = {};
  // A mono player takes left and ignores right.
  const int values = p->Format.Channels >= 2 ? 2 : 1;
  const int v[2] = {left, right};
  for (int c = 0; c < values; ++c) {
    if (bits == 8) {
      // 8-bit samples are unsigned: -5 becomes 0 and 300 becomes 255. The 16-bit branch clamps
      // likewise, 40,000 becoming 32,767.
      frame[c] = static_cast<uint8_t>(v[c] < 0 ? 0 : (v[c] > 255 ? 255 : v[c]));
    } else {
      int16_t s = static_cast<int16_t>(v[c] < -32768 ? -32768 : (v[c] > 32767 ? 32767 : v[c]));
      std::memcpy(frame + c * 2, &s, 2);
    }
  }
  return Player_Queue(p, frame, 1);
}

// ---------------------------------------------------------------- the feed

int ServiceSoftSoundPlayer(SoftSoundData* p) {
  // Tops the play buffer up to two leads past the play position P, and only once P has come within
  // one lead of the write position W. All positions are byte offsets into the looping buffer.
  if (!SoundSystem.Initialised) return -1;
  if (!p->Playing) return 0;
  PlayerLock lock;
  int P = 0;
  if (SoundBuffer_ReadCursor(&p->PlayBuffer, &P, nullptr) != 0) return -1;
  const int E = p->EndPosition, L = p->LastPlayPosition;
  if (E != -1 && !p->EndPassed) {
    // Has the play position crossed E since the last look? The second half covers a wrap: L =
    // 170,000, P = 2,000 and E = 175,000 counts as passed.
    if ((P > L && L <= E && E <= P) || (P < L && (E >= L || E <= P))) {
      p->EndPassed = 1;
    } else {
      p->LastPlayPosition = P;
    }
  }
  const int W = p->WritePosition, D = p->LeadBytes, S = p->BufferBytes, align = p->Format.BlockAlign;
  // Both are divisors below.
  if (S <= 0 || align <= 0) return -1;
  int e = W - D;
  if (e < 0) e += S;
  // The stretch runs from e, one lead before W, to W. When it wraps past the buffer's end, e is
  // greater than W and P may lie in either piece.
  const bool inStretch = e <= W ? (e <= P && P <= W) : (P >= e || P <= W);
  if (!inStretch) return 0;
  // P - e is how far P has entered the stretch, made non-negative across the wrap. With W = P = 0,
  // D = 5,512 and S = 176,400, e is 170,888, so n = (5,512 + 5,512) / 4 = 2,756 frames and W ends
  // at 2D.
  const int n = (D + ((P - e) % S + S) % S) / align;
  const int q = p->QueuedFrames;
  const int data = q >= n ? n : q;
  // Silence goes in only when the queue is empty. With 500 frames queued and n = 2,756, just the
  // 500 are written and W moves by those, so frames queued before the next call follow without a
  // gap.
  const int silence = q == 0 ? n : 0;
  const int t = (data + silence) * align;
  void *part1 = nullptr, *part2 = nullptr;
  int length1 = 0, length2 = 0;
  // Mapping comes before the queue and the end marks change, so a failure here loses no queued
  // frames.
  if (!p->PlayBuffer.Valid || SoundBuffer_MapRegion(&p->PlayBuffer, W, t, &part1, &length1, &part2, &length2) != 0)
    return -1;
  // Only the first silent write marks the end; later ones must not move it.
  if (silence > 0 && p->EndPosition == -1) {
    p->EndPosition = W;
    p->LastPlayPosition = P;
    p->EndPassed = 0;
  }
  // New data after a passed end clears the mark, so the next empty queue can set a new one.
  if (p->EndPassed && data > 0) {
    p->EndPassed = 0;
    p->EndPosition = -1;
    p->LastPlayPosition = 0;
  }
  p->QueuedFrames -= data;
  const int dataBytes = data * align;
  const int first = dataBytes < length1 ? dataBytes : length1;
  // Part 1 must be filled first: the region may wrap, and part 2 continues it at the buffer's
  // start.
  if (first > 0) RingBuffer_Take(&p->Queue, part1, first, 0);
  if (dataBytes > first) RingBuffer_Take(&p->Queue, part2, dataBytes - first, 0);
  if (silence > 0) {
    const int fill = SilenceByte(p);
    if (length1 > first) std::memset(static_cast<uint8_t*>(part1) + first, fill, static_cast<size_t>(length1 - first));
    if (part2 != nullptr && length2 > 0) std::memset(part2, fill, static_cast<size_t>(length2));
  }
  SoundBuffer_UnmapRegion(&p->PlayBuffer, part1, length1, part2, length2);
  int w = W + t;
  // One subtraction is enough, as t is at most two leads.
  if (w >= S) w -= S;
  p->WritePosition = w;
  return 0;
}

int FeedSoftSoundPlayers() {
  if (!SoundPlatform_IsOpen() || !SoundSystem.Initialised) return -1;
  // One player's failure does not stop the others from being fed.
  ForEachPlayer([](SoftSoundData* p) {
    if (p->Playing) ServiceSoftSoundPlayer(p);
  });
  return 0;
}

// ---------------------------------------------------------------- control

int RunSoftSoundPlayer(int player) {
  SoftSoundData* p = Player_Lookup(player);
  if (p == nullptr) return -1;
  PlayerLock lock;
  if (p->Playing) return 0;
  // Set before the service call, which otherwise returns at once; the buffer thus gets its first
  // frames before it starts.
  p->Playing = 1;
  ServiceSoftSoundPlayer(p);
  if (SoundBuffer_Start(&p->PlayBuffer, 1) != 0) {
    p->Playing = 0;
    return -1;
  }
  return 0;
}

// The queue, WritePosition and end marks are kept, so a later run goes on with the frames still
// waiting.
int HaltSoftSoundPlayer(int player) {
  SoftSoundData* p = Player_Lookup(player);
  if (p == nullptr) return -1;
  PlayerLock lock;
  if (p->Playing) {
    SoundBuffer_Halt(&p->PlayBuffer, 1);
    p->Playing = 0;
  }
  return 0;
}

int IsSoftSoundPlayerStarted(int player) {
  SoftSoundData* p = SoftSound_Lookup(player, 1);
  if (p == nullptr || !p->IsPlayer) return -1;
  // Reports the requested state, which PauseAllSoftSoundPlayers leaves alone, so a player paused
  // that way still gives 1.
  return p->Playing ? 1 : 0;
}

int RewindSoftSoundPlayer(int player) {
  SoftSoundData* p = Player_Lookup(player);
  if (p == nullptr) return -1;
  PlayerLock lock;
  SoundBuffer_Halt(&p->PlayBuffer, 1);
  // The cursor and WritePosition must return to 0 together, because the service works from the
  // distance between them.
  SoundBuffer_MoveCursor(&p->PlayBuffer, 0);
  RingBuffer_Release(&p->Queue);
  RingBuffer_Setup(&p->Queue);
  p->QueuedFrames = 0;
  p->WritePosition = 0;
  p->EndPosition = -1;  // nothing written: no end to pass yet
  p->LastPlayPosition = 0;
  p->EndPassed = 0;
  p->Playing = 0;
  return 0;
}

// Returns the frames still in Queue; unplayedFrames gets those already written to the play buffer
// but not yet reached, silence included.
int QuerySoftSoundPlayerStock(int player, int* unplayedFrames) {
  SoftSoundData* p = Player_Lookup(player);
  if (p == nullptr) return -1;
  PlayerLock lock;
  if (ServiceSoftSoundPlayer(p) != 0) return -1;
  if (unplayedFrames != nullptr) {
    int P = 0;
    if (SoundBuffer_ReadCursor(&p->PlayBuffer, &P, nullptr) != 0) return -1;
    // Across the wrap, W = 1,000 and P = 176,000 with S = 176,400 leave 1,400 bytes, or 350
    // four-byte frames.
    const int W = p->WritePosition, S = p->BufferBytes, align = p->Format.BlockAlign;
    *unplayedFrames = W > P ? (W - P) / align : (S - P + W) / align;
  }
  return p->QueuedFrames;
}

int IsSoftSoundPlayerDrained(int player) {
  SoftSoundData* p = Player_Lookup(player);
  if (p == nullptr) return -1;
  PlayerLock lock;
  ServiceSoftSoundPlayer(p);
  // An empty queue is not enough, since its last frames may still be ahead of the play position;
  // EndPassed tells when they have been played.
  return p->QueuedFrames == 0 ? p->EndPassed : 0;
}

int PauseAllSoftSoundPlayers(int pause) {
  if (!SoundSystem.Initialised || !SoundPlatform_IsOpen()) return -1;
  PlayerLock lock;
  ForEachPlayer([pause](SoftSoundData* p) {
    SoundBuffer* b = &p->PlayBuffer;
    const bool usable = b->Valid && SoundBuffer_HasOutput(b) == 1;
    if (pause) {
      // A repeated pause must not overwrite WasPlayingAtPause, as the buffer is already halted by
      // then.
      if (!usable || p->PausedByPauseAll) return;
      const int active = SoundBuffer_IsActive(b);
      if (active == -1) {
        p->PausedByPauseAll = 0;
        return;
      }
      p->PausedByPauseAll = 1;
      p->WasPlayingAtPause = active == 1;
      if (active == 1) SoundBuffer_Halt(b, 1);
      return;
    }
    // A player halted or rewound during the pause stays stopped; only its pause mark is cleared.
    if (!p->Playing) {
      p->PausedByPauseAll = 0;
      return;
    }
    if (!usable) return;
    // Restarts only buffers that this pause halted, with their own loop setting.
    if (p->PausedByPauseAll && p->WasPlayingAtPause) SoundBuffer_Start(b, b->Loop);
    p->PausedByPauseAll = 0;
  });
  return 0;
}
