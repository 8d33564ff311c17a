// Korvan: the Theora movie decoder on libtheora's legacy decode interface and
// libogg. The open indexes the whole stream; a decode thread keeps a stock
// of decoded frames; outputs (the XRGB image, the Y and UV graphs) are made
// lazily on the main thread from the slot of the wanted frame.
#include <ogg/ogg.h>
#include <theora/theora.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvGraphics.h"
#include "KvGraphicsGraph.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvMovie.h"
#include "KvMovieTheora.h"
#include "KvSystem.h"

namespace {

// Ogg pages are read through caller-supplied stream operations, and the Theora packets in them are
// decoded into a small ring of frame slots by a background thread. Opening reads the headers, then
// walks the whole stream once to map time frames to data packets and note key frames. After that
// the thread alone drives the Ogg and codec state, while callers set a wanted data frame and
// request flags under the lock. UpdateOutputs waits for the slot of that frame and converts it. A
// seek first parks the thread, then posts its target; closing waits for the thread to end before
// freeing.
constexpr const char* kSource = "KvUseCLibOggTheora.cpp";
constexpr int kReadBlock = 4096;
// Counted in entries, not bytes: the room added to an index table when it is full.
constexpr int kTableGrowth = 1000;

}  // namespace

// The memory is zeroed, not constructed, so the fields start at 0 or null unless the open sets
// them. Once the decode thread runs, it uses sync, stream, packet and codec without the lock;
// other threads must keep to the fields guarded by it.
struct TheoraDecoder {
  DebugCriticalSection lock;
  // After the start only the decode thread writes this; other threads read it to learn that a
  // request has taken effect.
  int32_t threadState;
  // 1 parks the thread between two steps, when it is using neither the codec nor the stock.
  int32_t holdRequest;
  int32_t endRequest;
  int32_t seekRequest;
  int32_t running;
  int32_t seekTarget;
  int32_t endOfStream;
  uint32_t idleSinceMs;
  ThreadRecord thread;
  int32_t threadStarted;
  StreamOperations streamOps;
  uint64_t streamData;
  ogg_sync_state sync;
  ogg_page page;
  ogg_stream_state stream;
  ogg_packet packet;
  int32_t streamReady;  // 1 once stream holds the Theora stream's state
  theora_info info;
  theora_comment comment;
  theora_state codec;
  int32_t codecReady;
  int32_t serialNumber;
  // An entry holds a page's file offset, the first data frame completed on it and the number of
  // frames completed there.
  TheoraPageEntry* pages;
  int32_t pageCount, pageCapacity;
  // Index of the data packet to show for each time frame. Several time frames may share one
  // packet.
  int32_t* timeToData;
  int32_t timeCapacity;
  uint8_t* keyFlags;
  int64_t keyCapacity;
  int64_t dataFrameCount;
  int32_t timeFrameCount;
  int32_t currentFrame;
  // The data frame the outputs are to show; the stock is kept around it.
  int32_t wantedDataFrame;
  // Number of the data frame last taken from the stream, used by the decode thread alone once it
  // runs.
  int32_t decodePosition;
  int32_t headerCount;
  double frameDuration;  // seconds
  TheoraFrameSlot* stock;
  int32_t stockSize;
  BASEIMAGE image;
  int32_t imageReady;
  int32_t surfacePresent, surfaceLost, surfaceFourcc, surfaceReady;
  int32_t yuvGraphsOff;
  int32_t yGraph, uvGraph;
  int32_t graphsReady;
  void* surfaceObject;
  void** surfaceSlot;
  int32_t keyFrameSkipping;
};

namespace {

void Lock(TheoraDecoder* d, int line) { EnterLock(&d->lock, kSource, line); }
void Unlock(TheoraDecoder* d) { LeaveLock(&d->lock); }
// A macro, so that __LINE__ is the line of the caller and not of Lock.
#define KV_THEORA_LOCK(d) Lock((d), __LINE__)

void Yield() { SleepMs(0); }

// 4096 more bytes of the stream into the sync state; the bytes read.
int ReadBlock(TheoraDecoder* d) {
  char* buffer = ogg_sync_buffer(&d->sync, kReadBlock);
  // 0 stands for a missing buffer as well as for the end of the data; the callers treat both as
  // the end.
  if (buffer == nullptr) return 0;
  const uint64_t got = d->streamOps.Read(buffer, 1, kReadBlock, d->streamData);
  ogg_sync_wrote(&d->sync, static_cast<long>(got));
  return static_cast<int>(got);
}

// The next page, reading as needed; false at the end of the data.
bool NextPage(TheoraDecoder* d) {
  for (;;) {
    // A positive result is a whole page, 0 asks for more bytes, and a negative one means that
    // bytes were skipped to regain the page boundary.
    const int r = ogg_sync_pageout(&d->sync, &d->page);
    if (r > 0) return true;
    if (r < 0) continue;  // bytes skipped to the next page
    if (ReadBlock(d) == 0) return false;
  }
}

// Restarts reading at a file offset with fresh sync and stream states.
void Restart(TheoraDecoder* d, int64_t offset) {
  // Bytes and packets left from the old position must go first, or they would be joined to the
  // data at the new offset. The codec keeps its state, so decoding has to go on from a key frame.
  ogg_sync_reset(&d->sync);
  ogg_stream_reset(&d->stream);
  d->streamOps.Seek(d->streamData, offset, 0);
}

// ---------------------------------------------------------------- headers

int ReadHeaders(TheoraDecoder* d) {
  // The first pages of all logical streams come before other pages in Ogg. Each is tried in a
  // stream state of its own, and the first one whose packet is a Theora header is kept.
  bool more = NextPage(d);
  while (more && ogg_page_bos(&d->page)) {
    ogg_stream_state trial;
    ogg_stream_init(&trial, ogg_page_serialno(&d->page));
    ogg_stream_pagein(&trial, &d->page);
    ogg_packet first;
    if (ogg_stream_packetout(&trial, &first) == 1 && d->headerCount == 0 &&
        theora_decode_header(&d->info, &d->comment, &first) == 0) {
      d->serialNumber = ogg_page_serialno(&d->page);
      // The copy takes over the buffers trial points to, so trial is cleared only in the other
      // branch.
      std::memcpy(&d->stream, &trial, sizeof trial);
      d->streamReady = 1;
      d->headerCount = 1;
    } else {
      ogg_stream_clear(&trial);
    }
    more = NextPage(d);
  }
  if (!d->streamReady) return 0;
  // The loop stopped on a page that no stream has received yet; without this its packets would be
  // lost. A page of another stream is refused by its serial number.
  if (more) ogg_stream_pagein(&d->stream, &d->page);
  // Theora has three header packets, of which the first was read above. They may share pages or
  // span several, so a page is added only when no packet is complete.
  while (d->headerCount < 3) {
    const int r = ogg_stream_packetout(&d->stream, &d->packet);
    if (r < 0) return 0;
    if (r == 1) {
      if (theora_decode_header(&d->info, &d->comment, &d->packet) != 0) return 0;
      ++d->headerCount;
      continue;
    }
    if (!NextPage(d)) return 0;
    ogg_stream_pagein(&d->stream, &d->page);
  }
  // At least one more page has to follow the headers, otherwise the stream is refused.
  if (!NextPage(d)) return 0;
  ogg_stream_pagein(&d->stream, &d->page);
  return 1;
}

// ---------------------------------------------------------------- index

template <typename T>
bool Grow(T** table, int64_t* capacity, int64_t needed) {
  // needed is an index, not a count: with a capacity of 1000, index 999 fits and 1000 makes the
  // table grow to 2000. One step of growth is enough because the callers fill their tables without
  // gaps.
  if (needed < *capacity) return true;
  const int64_t next = *capacity + kTableGrowth;
  auto* bigger = static_cast<T*>(TrackedAlloc(static_cast<uint64_t>(next) * sizeof(T), kSource, __LINE__));
  // The old table and its capacity stay valid on failure, so the caller's cleanup still frees it.
  if (bigger == nullptr) return false;
  if (*table != nullptr) {
    std::memcpy(bigger, *table, static_cast<size_t>(*capacity) * sizeof(T));
    TrackedFree(*table);
  }
  *table = bigger;
  *capacity = next;
  return true;
}

template <typename T>
bool Grow32(T** table, int32_t* capacity, int64_t needed) {
  // Lends Grow a 64-bit capacity and copies the result back, for the tables that keep theirs in 32
  // bits.
  int64_t c = *capacity;
  const bool ok = Grow(table, &c, needed);
  *capacity = static_cast<int32_t>(c);
  return ok;
}

// Reads the stream from the start and records every data packet. False when
// a table cannot grow or the stream is too long for 32-bit offsets.
bool IndexStream(TheoraDecoder* d) {
  // Offsets are counted from 0, so the stream must have been restarted at its beginning before
  // this call.
  int64_t offset = 0;
  bool pageSinceEntry = false;
  int previousTime = -1;
  for (;;) {
    // Unlike pageout this returns lengths: minus the bytes skipped, or the size of the page.
    // Adding both to offset keeps it at the file position of the next unread page.
    const long r = ogg_sync_pageseek(&d->sync, &d->page);
    if (r < 0) {
      offset += -r;
      continue;
    }
    if (r == 0) {
      if (ReadBlock(d) == 0) break;
      continue;
    }
    const int64_t pageOffset = offset;
    offset += r;
    if (pageOffset > 0x7FFFFFFF) return false;
    // Cleared by the first data packet that comes out, so a page has at most one entry. A packet
    // spread over several pages is counted on the page where it ends.
    pageSinceEntry = true;
    const int64_t lastPage = pageOffset;
    if (ogg_stream_pagein(&d->stream, &d->page) != 0) continue;  // another stream's page
    ogg_packet p;
    for (int got; (got = ogg_stream_packetout(&d->stream, &p)) != 0;) {
      if (got < 0) continue;
      const int key = th_packet_iskeyframe(&p);
      if (key < 0) continue;  // a header packet
      // A packet with a granule position shows the time frame that position
      // names, whatever the packets before it said (a repeated or earlier
      // position leaves its packet without a time frame of its own, a gap
      // maps the missing time frames to it); one without follows the
      // previous packet.
      int t;
      if (p.granulepos >= 0) {
        // The granule time marks the end of the frame; its start names it.
        // The quotient is a whole number of frames: rounded, not truncated,
        // so that it does not fall one short.
        const double frames = std::floor(theora_granule_time(&d->codec, p.granulepos) / d->frameDuration + 0.5);
        if (!(frames <= 0x3FFFFFFF)) return false;  // beyond any table, or not a number
        t = frames < 0 ? -1 : static_cast<int>(frames) - 1;
      } else {
        t = previousTime + 1;
      }
      // Keeps the frame numbers well inside 32 bits for the tables and for the sums made from them
      // later.
      if (t > 0x3FFFFFFF || d->dataFrameCount >= 0x3FFFFFFF) return false;
      previousTime = t;
      if (pageSinceEntry) {
        if (!Grow32(&d->pages, &d->pageCapacity, d->pageCount)) return false;
        d->pages[d->pageCount++] = TheoraPageEntry{static_cast<int32_t>(lastPage),
                                                   static_cast<int32_t>(d->dataFrameCount), 0};
        pageSinceEntry = false;
      }
      if (!Grow(&d->keyFlags, &d->keyCapacity, d->dataFrameCount)) return false;
      d->keyFlags[d->dataFrameCount] = key == 1 ? 1 : 0;
      // Fills the table up to t. With 3 time frames known and t = 5, entries 3, 4 and 5 all get
      // this packet; with t = 2 nothing is added. The stored packet numbers therefore do not fall
      // from one entry to the next.
      while (t >= d->timeFrameCount) {
        if (!Grow32(&d->timeToData, &d->timeCapacity, d->timeFrameCount)) return false;
        d->timeToData[d->timeFrameCount++] = static_cast<int32_t>(d->dataFrameCount);
      }
      ++d->dataFrameCount;
      ++d->pages[d->pageCount - 1].count;
    }
  }
  return true;
}

// ---------------------------------------------------------------- feeding

// The next packet of the Theora stream; false at the end of the data.
bool NextPacket(TheoraDecoder* d) {
  for (;;) {
    const int r = ogg_stream_packetout(&d->stream, &d->packet);
    if (r > 0) return true;
    // A gap in the stream: the packets after it are still usable.
    if (r < 0) continue;
    for (;;) {
      const int pr = ogg_sync_pageout(&d->sync, &d->page);
      if (pr > 0) break;
      if (pr < 0) continue;
      // Pages already buffered are handed out before this test, so reaching the end of the file
      // does not drop them.
      if (d->streamOps.Eof(d->streamData)) return false;
      if (ReadBlock(d) == 0) return false;
    }
    // A page of another stream is refused here, and the outer loop then fetches the next one.
    ogg_stream_pagein(&d->stream, &d->page);
  }
}

// Feeds the n data packets from data frame first on (the next packets of
// the stream); decodePosition follows the last one handed over. -1 at the
// end of the data, else 1 when the last packet was a key frame. Packets
// before the second-to-last key frame among them are not decoded: the last
// key frame before the target always is.
int FeedPackets(TheoraDecoder* d, int64_t first, int n) {
  // -1 switches skipping off. For frames 0 to 99 with key frames 0, 30, 60 and 90 the limit
  // becomes 60, so 0 to 59 are read but not decoded. With fewer than two key frames in the range
  // everything is decoded.
  int64_t skipBelow = -1;
  if (d->keyFrameSkipping) {
    int64_t last = -1, secondLast = -1;
    for (int64_t f = first; f < first + n && f < d->dataFrameCount; ++f) {
      if (f >= 0 && d->keyFlags[f]) {
        secondLast = last;
        last = f;
      }
    }
    skipBelow = secondLast;
  }
  int lastKey = 0;
  int64_t frame = first;
  for (int i = 0; i < n;) {
    // Skipped packets are still taken from the stream, since frame numbers are known only by
    // counting packets.
    if (!NextPacket(d)) return -1;
    const int key = th_packet_iskeyframe(&d->packet);
    const bool hand = !(skipBelow >= 0 && frame < skipBelow);
    if (hand) theora_decode_packetin(&d->codec, &d->packet);
    // Header packets turn up again after a rewind. Counting them would shift the frame numbers
    // against the index.
    if (key < 0) continue;  // a header packet: not counted
    if (hand && d->packet.granulepos >= 0) {
      ogg_int64_t position = d->packet.granulepos;
      // Tells the codec its place in the stream, which it cannot work out by itself after packets
      // were skipped or the stream was rewound.
      theora_control(&d->codec, TH_DECCTL_SET_GRANPOS, &position, sizeof position);
    }
    lastKey = key == 1 ? 1 : 0;
    d->decodePosition = static_cast<int32_t>(frame);
    ++frame;
    ++i;
  }
  return lastKey;
}

// Reading again from the very start (the first entry's offset is 0).
void Rewind(TheoraDecoder* d) {
  // The header pages are read again from here; FeedPackets passes over them without counting.
  Restart(d, d->pages[0].offset);
  d->decodePosition = 0;
}

// ---------------------------------------------------------------- slots

void FreeSlotBuffers(TheoraFrameSlot* s) {
  TrackedFree(s->yPlane);
  TrackedFree(s->uvPlane);
  s->yPlane = s->uvPlane = nullptr;
}

// Copies the codec's picture into a slot: false when a buffer cannot be had.
bool FillSlot(TheoraDecoder* d, TheoraFrameSlot* s) {
  yuv_buffer yuv;
  // The planes belong to the codec and change with the next decoded packet, so the picture is
  // copied.
  if (theora_decode_YUVout(&d->codec, &yuv) != 0) return false;
  // The codec's strides may be negative, but a slot's pitches are positive. The chroma pitch is
  // doubled because U and V share one plane.
  const int yPitch = std::abs(yuv.y_stride), uvPitch = 2 * std::abs(yuv.uv_stride);
  if (s->yWidth != yuv.y_width || s->yHeight != yuv.y_height || s->yPitch != yPitch || s->uvWidth != yuv.uv_width ||
      s->uvHeight != yuv.uv_height || s->uvPitch != uvPitch) {
    // Buffers are reused from frame to frame and given up only when a size or pitch changes; the
    // null pointers then lead to new allocations below.
    FreeSlotBuffers(s);
  }
  s->yWidth = yuv.y_width, s->yHeight = yuv.y_height, s->yPitch = yPitch;
  s->uvWidth = yuv.uv_width, s->uvHeight = yuv.uv_height, s->uvPitch = uvPitch;
  if (s->yPlane == nullptr)
    s->yPlane = static_cast<uint8_t*>(TrackedAlloc(static_cast<uint64_t>(yPitch) * s->yHeight, kSource, __LINE__));
  if (s->uvPlane == nullptr)
    s->uvPlane = static_cast<uint8_t*>(TrackedAlloc(static_cast<uint64_t>(uvPitch) * s->uvHeight, kSource, __LINE__));
  if (s->yPlane == nullptr || s->uvPlane == nullptr) return false;
  // Rows top-down whatever the sign of the codec's strides.
  for (int y = 0; y < s->yHeight; ++y)
    std::memcpy(s->yPlane + static_cast<int64_t>(y) * yPitch, yuv.y + static_cast<int64_t>(y) * yuv.y_stride,
                static_cast<size_t>(s->yWidth));
  for (int y = 0; y < s->uvHeight; ++y) {
    const uint8_t* u = yuv.u + static_cast<int64_t>(y) * yuv.uv_stride;
    const uint8_t* v = yuv.v + static_cast<int64_t>(y) * yuv.uv_stride;
    uint8_t* out = s->uvPlane + static_cast<int64_t>(y) * uvPitch;
    for (int x = 0; x < s->uvWidth; ++x) {
      // Each chroma sample becomes a byte pair, U at the even and V at the odd position, as the
      // image and graph conversions read them.
      out[2 * x] = u[x];
      out[2 * x + 1] = v[x];
    }
  }
  return true;
}

// Call it with the lock held. Slots not marked used are passed over, so one still being filled
// cannot be found.
TheoraFrameSlot* SlotHolding(TheoraDecoder* d, int dataFrame) {
  for (int i = 0; i < d->stockSize; ++i)
    if (d->stock[i].used && d->stock[i].dataFrame == dataFrame) return &d->stock[i];
  return nullptr;
}

// ---------------------------------------------------------------- thread

// One step of the decode thread: 2 when the thread is to end.
int ThreadStep(TheoraDecoder* d) {
  // Requests are handled in a fixed order: end, hold, seek, then ordinary decoding. An end request
  // therefore gets through even while the thread is held. The lock is dropped around slow work and
  // sleeps.
  KV_THEORA_LOCK(d);
  if (d->endRequest == 1) {
    d->threadState = kTheoraEnded;
    Unlock(d);
    return 2;
  }
  if (d->holdRequest == 1) {
    // SeekFrame waits for this state: from here on the thread is not inside the codec, and a new
    // target can be posted.
    d->threadState = kTheoraHeld;
    Unlock(d);
    SleepMs(1);
    return 0;
  }
  if (d->seekRequest == 1) {
    d->threadState = kTheoraSeeking;
    // Copied under the lock, because the feeding below runs without it.
    const int target = d->seekTarget;
    Unlock(d);
    Rewind(d);
    // Frames 0 to target make target + 1 packets: a seek to 120 takes 121 from the start, most of
    // them undecoded where key frames allow it.
    const int fed = FeedPackets(d, 0, target + 1);
    KV_THEORA_LOCK(d);
    // Frames from before the seek no longer fit the new position. seekRequest is cleared in the
    // same locked section, so a waiting reader cannot find them.
    for (int i = 0; i < d->stockSize; ++i) d->stock[i].used = 0;
    d->decodePosition = target;
    d->seekRequest = 0;
    d->endOfStream = fed < 0 ? 1 : 0;
    Unlock(d);
    return 0;
  }
  if (d->running == 0) {
    const bool idle = d->threadState == kTheoraIdle;
    Unlock(d);
    if (idle) SleepMs(1); else Yield();
    return 0;
  }
  const int64_t W = d->wantedDataFrame, N = d->stockSize, T = d->dataFrameCount;
  const int64_t D = d->decodePosition;
  if (d->endOfStream != 1) {
    // Keeps the wanted frame W and up to N after it, going round at T for a loop. With T = 100, N
    // = 5 and W = 97, W + N - T is 2: frames 0 to 2 stay as the start of the next round, 3 to 96
    // are released. With W = 50 everything below 50 goes.
    for (int i = 0; i < d->stockSize; ++i) {
      TheoraFrameSlot& s = d->stock[i];
      if (!s.used) continue;
      const int64_t f = s.dataFrame;
      if (f < W) {
        // Past frames are of no use unless the window reaches over the end of the movie.
        if (W + N < T || f > W + N - T) s.used = 0;
      } else if (f > D && f > W + N) {
        s.used = 0;
      }
    }
  }
  TheoraFrameSlot* freeSlot = nullptr;
  for (int i = 0; i < d->stockSize && freeSlot == nullptr; ++i)
    if (!d->stock[i].used) freeSlot = &d->stock[i];
  if (freeSlot == nullptr || d->endOfStream == 1) {
    // The stock is full but lacks the wanted frame, for example after a long step, so it is
    // emptied and the next step can decode toward it.
    if (freeSlot == nullptr && SlotHolding(d, static_cast<int>(W)) == nullptr) {
      for (int i = 0; i < d->stockSize; ++i) d->stock[i].used = 0;
    } else if (d->threadState != kTheoraIdle) {
      d->threadState = kTheoraIdle;
      // Noted only when the thread becomes idle, so it keeps the start of the idle time.
      d->idleSinceMs = static_cast<uint32_t>(ClockMs());
    }
    const bool idle = d->threadState == kTheoraIdle;
    Unlock(d);
    if (idle) SleepMs(1); else Yield();
    return 0;
  }
  d->threadState = kTheoraDecoding;
  const bool holdsD = SlotHolding(d, static_cast<int>(D)) != nullptr;
  const bool holdsW = SlotHolding(d, static_cast<int>(W)) != nullptr;
  // After a seek the codec already holds the picture of D = W and no slot has it yet. Feeding on
  // would lose that frame, so it is stored first.
  if (!(!holdsD && W <= D)) {
    // A wanted frame ahead of the codec is reached in one go: with D = 10 and W = 14 the packets
    // 11 to 14 are fed and only frame 14 is stored. Otherwise the stock grows frame by frame.
    const int64_t step = (!holdsW && W > D) ? W - D : 1;
    Unlock(d);
    int fed;
    if (D + step < T) {
      fed = FeedPackets(d, D + 1, static_cast<int>(step));
    } else {
      // Past the last data frame: on from the beginning, ready for a loop.
      Rewind(d);
      // With T = 100, D = 99 and a step of 1 this feeds one packet, frame 0.
      fed = FeedPackets(d, 0, static_cast<int>(D + step - T + 1));
    }
    KV_THEORA_LOCK(d);
    if (fed < 0) {
      d->endOfStream = 1;
      Unlock(d);
      SleepMs(1);
      return 0;
    }
  }
  Unlock(d);
  // The slot is filled without the lock. That works because it is not marked used yet, and this
  // thread is the only one that marks slots.
  const bool filled = FillSlot(d, freeSlot);
  KV_THEORA_LOCK(d);
  if (!filled) {
    // No memory for the frame: decoding ends here as at the end of the stream.
    d->endOfStream = 1;
  } else {
    freeSlot->used = 1;
    freeSlot->dataFrame = d->decodePosition;
  }
  const bool idle = d->threadState == kTheoraIdle;
  Unlock(d);
  if (idle) SleepMs(1); else Yield();
  return 0;
}

void DecodeThreadMain(ThreadRecord*, void* start) {
  auto* d = static_cast<TheoraDecoder*>(start);
  while (ThreadStep(d) != 2) {
  }
}

int StartDecodeThread(TheoraDecoder* d) {
  // The thread starts parked and stays so until the first SeekFrame has posted a target.
  d->holdRequest = 1;
  d->threadState = kTheoraIdle;
  d->idleSinceMs = static_cast<uint32_t>(ClockMs());
  if (StartThread(&d->thread, DecodeThreadMain, d) != 0) {
    LogWriteUtf16(u"Theora ムービーデコード用スレッドの作成に失敗しました\n");
    return -1;
  }
  d->threadStarted = 1;
  while (WakeThread(&d->thread) != 1) SleepMs(0);
  return 0;
}

// ---------------------------------------------------------------- colour

struct StudioTables {
  // The factors are those of the float conversion in ConvertToImage times 16384: 1.164 becomes
  // 19070 and 1.596 becomes 26148. Luma counts from 16 and chroma from 128.
  int32_t y[256], rv[256], gu[256], gv[256], bu[256];
  uint8_t clamp[1280];
  StudioTables() {
    for (int i = 0; i < 256; ++i) {
      y[i] = 19070 * (i - 16);
      rv[i] = 26148 * (i - 128);
      gu[i] = -6406 * (i - 128);
      gv[i] = -13320 * (i - 128);
      bu[i] = 33062 * (i - 128);
    }
    // Entry i stands for the value i - 512: 500 gives 0, 600 gives 88 and 800 gives 255.
    for (int i = 0; i < 1280; ++i) clamp[i] = static_cast<uint8_t>(i < 512 ? 0 : i - 512 > 255 ? 255 : i - 512);
  }
};

const StudioTables& Tables() {
  static const StudioTables tables;
  return tables;
}

inline uint8_t Clamped(const StudioTables& t, int32_t sum) {
  // The shift takes out the factor 16384. Luma 235 with neutral chroma gives 19070 * 219 >> 14 =
  // 254, read at index 766.
  int index = (sum >> 14) + 512;
  if (index < 0) index = 0;
  if (index > 1279) index = 1279;
  return t.clamp[index];
}

inline uint8_t ClampFloat(float value) {
  // Written as a negation so that a value that is not a number also gives 0.
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

// The slot's frame into the image, its picture region at the top-left.
void ConvertToImage(TheoraDecoder* d, const TheoraFrameSlot* s) {
  BASEIMAGE& img = d->image;
  const int ox = static_cast<int>(d->info.offset_x), oy = static_cast<int>(d->info.offset_y);
  // The image has the encoded size, so with an offset fewer than its full columns or rows may be
  // left in the frame; the rest of the image is not written.
  const int width = std::min(img.width, s->yWidth - ox), height = std::min(img.height, s->yHeight - oy);
  if (width <= 0 || height <= 0) return;
  // Chroma of half size both ways takes the integer tables; other layouts take the nearest sample
  // by proportion and float arithmetic.
  const bool half = s->uvWidth * 2 == s->yWidth && s->uvHeight * 2 == s->yHeight;
  const StudioTables& t = Tables();
  for (int y = 0; y < height; ++y) {
    const int sy = y + oy;
    const uint8_t* yRow = s->yPlane + static_cast<int64_t>(sy) * s->yPitch;
    uint8_t* out = static_cast<uint8_t*>(img.pixels) + static_cast<int64_t>(y) * img.pitch;
    const int cy = half ? sy / 2 : static_cast<int>(static_cast<int64_t>(sy) * s->uvHeight / s->yHeight);
    const uint8_t* uvRow = s->uvPlane + static_cast<int64_t>(cy) * s->uvPitch;
    for (int x = 0; x < width; ++x) {
      const int sx = x + ox;
      const int cx = half ? sx / 2 : static_cast<int>(static_cast<int64_t>(sx) * s->uvWidth / s->yWidth);
      const int u = uvRow[2 * cx], v = uvRow[2 * cx + 1], luma = yRow[sx];
      uint8_t* p = out + 4 * x;
      if (half) {
        const int32_t l = t.y[luma];
        // Byte order is blue, green, red, then a fixed 255.
        p[0] = Clamped(t, l + t.bu[u]);
        p[1] = Clamped(t, l + t.gu[u] + t.gv[v]);
        p[2] = Clamped(t, l + t.rv[v]);
      } else {
        const float l = 1.164f * static_cast<float>(luma - 16);
        const float cu = static_cast<float>(u - 128), cv = static_cast<float>(v - 128);
        p[0] = ClampFloat(l + 2.018f * cu);
        p[1] = ClampFloat(l - 0.391f * cu - 0.813f * cv);
        p[2] = ClampFloat(l + 1.596f * cv);
      }
      p[3] = 255;
    }
  }
}

// The picture region of the slot's frame into the decoder's Y and UV graphs,
// which the movie graph draws through the YUV-to-RGB graph filter. The
// region is the one the image conversion takes: the picture's size at its
// offset in the coded frame.
int MovieYuvGraphs_Fill(TheoraDecoder* d, const TheoraFrameSlot* s, int async) {
  const int ox = static_cast<int>(d->info.offset_x), oy = static_cast<int>(d->info.offset_y);
  // Unlike the image, the graphs take the picture size, frame_width by frame_height.
  const int width = std::min(static_cast<int>(d->info.frame_width), s->yWidth - ox);
  const int height = std::min(static_cast<int>(d->info.frame_height), s->yHeight - oy);
  if (width <= 0 || height <= 0) return -1;
  const uint8_t* y = s->yPlane + static_cast<int64_t>(oy) * s->yPitch + ox;
  // Chroma samples covering 2 or 1 pixels across and down.
  const int shiftX = s->uvWidth * 2 == s->yWidth ? 1 : s->uvWidth == s->yWidth ? 0 : -1;
  const int shiftY = s->uvHeight * 2 == s->yHeight ? 1 : s->uvHeight == s->yHeight ? 0 : -1;
  // The planes can be uploaded in place only if the region starts on a chroma sample. With a shift
  // of 1 an offset of 8 passes, while 5 becomes 4 and takes the slower way.
  if (shiftX >= 0 && shiftY >= 0 && (ox >> shiftX << shiftX) == ox && (oy >> shiftY << shiftY) == oy) {
    const uint8_t* uv = s->uvPlane + static_cast<int64_t>(oy >> shiftY) * s->uvPitch + 2 * (ox >> shiftX);
    // Chroma sizes are rounded up so that an odd edge keeps its sample: a width of 101 with a
    // shift of 1 gives 51.
    return MovieYuvGraphs_Upload(&d->yGraph, &d->uvGraph, y, width, height, s->yPitch, uv,
                                 (width + (1 << shiftX) - 1) >> shiftX, (height + (1 << shiftY) - 1) >> shiftY,
                                 s->uvPitch, async);
  }
  // The region starts between chroma samples: each of its pixels gets the
  // sample over it in a chroma plane of the region's own size.
  const int pitch = 2 * width;
  auto* uv = static_cast<uint8_t*>(TrackedAlloc(static_cast<uint64_t>(pitch) * height, kSource, __LINE__));
  if (uv == nullptr) return -1;
  for (int row = 0; row < height; ++row) {
    const int sy = row + oy;
    const int cy = shiftY >= 0 ? sy >> shiftY : static_cast<int>(static_cast<int64_t>(sy) * s->uvHeight / s->yHeight);
    const uint8_t* in = s->uvPlane + static_cast<int64_t>(cy) * s->uvPitch;
    uint8_t* out = uv + static_cast<int64_t>(row) * pitch;
    for (int x = 0; x < width; ++x) {
      const int sx = x + ox;
      const int cx = shiftX >= 0 ? sx >> shiftX : static_cast<int>(static_cast<int64_t>(sx) * s->uvWidth / s->yWidth);
      out[2 * x] = in[2 * cx];
      out[2 * x + 1] = in[2 * cx + 1];
    }
  }
  const int result =
      MovieYuvGraphs_Upload(&d->yGraph, &d->uvGraph, y, width, height, s->yPitch, uv, width, height, pitch, async);
  TrackedFree(uv);
  return result;
}

// Also cleans up after an open that failed halfway: the ready flags, null pointers and -1 handles
// tell what exists. The decode thread must have ended or not been started.
void FreeEverything(TheoraDecoder* d) {
  if (d->stock != nullptr) {
    for (int i = 0; i < d->stockSize; ++i) FreeSlotBuffers(&d->stock[i]);
    TrackedFree(d->stock);
  }
  MovieYuvSurface_Release(d);
  TrackedFree(d->pages);
  TrackedFree(d->keyFlags);
  TrackedFree(d->timeToData);
  if (d->image.pixels != nullptr) DiscardBaseImage(&d->image);
  if (d->yGraph != -1) DeleteHandle(d->yGraph, 0, 0);
  if (d->uvGraph != -1) DeleteHandle(d->uvGraph, 0, 0);
  d->yGraph = d->uvGraph = -1;
  // The stream state is set up only when a Theora header is found, hence the flag.
  if (d->streamReady) ogg_stream_clear(&d->stream);
  // The codec was initialised with the address of info, so it is cleared before info.
  if (d->codecReady) theora_clear(&d->codec);
  theora_comment_clear(&d->comment);
  theora_info_clear(&d->info);
  ogg_sync_clear(&d->sync);
  DeleteLock(&d->lock);
  TrackedFree(d);
}

}  // namespace

// ---------------------------------------------------------------- public

TheoraDecoder* TheoraDecoder_Open(const StreamOperations* ops, uint64_t streamData, int stockSize, int yuvGraphsOff,
                                  int async) {
  char magic[4] = {};
  if (ops == nullptr || ops->Read(magic, 1, 4, streamData) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
  // The four bytes of the test are read again as part of the first page.
  ops->Seek(streamData, 0, 0);
  auto* d = static_cast<TheoraDecoder*>(TrackedAlloc(sizeof(TheoraDecoder), kSource, __LINE__));
  if (d == nullptr) {
    LogWriteUtf16(u"Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
    return nullptr;
  }
  std::memset(d, 0, sizeof *d);
  // Set before the first possible failure, because FreeEverything writes through this pointer.
  d->surfaceSlot = &d->surfaceObject;
  InitLock(&d->lock);
  // -1 differs from every data frame, so the SeekFrame to 0 below is not taken for a seek to the
  // present frame.
  d->currentFrame = d->wantedDataFrame = -1;
  d->yuvGraphsOff = yuvGraphsOff;
  d->yGraph = d->uvGraph = -1;
  d->keyFrameSkipping = 1;
  ogg_sync_init(&d->sync);
  theora_info_init(&d->info);
  theora_comment_init(&d->comment);
  d->streamOps = *ops;
  d->streamData = streamData;
  // The rate is divided by below and the sizes become an image, so zeros are refused here.
  if (ReadHeaders(d) != 1 || d->info.fps_numerator == 0 || d->info.fps_denominator == 0 || d->info.width == 0 ||
      d->info.height == 0) {
    FreeEverything(d);
    return nullptr;
  }
  KV_THEORA_LOCK(d);
  if (theora_decode_init(&d->codec, &d->info) != 0) {
    Unlock(d);
    FreeEverything(d);
    return nullptr;
  }
  d->codecReady = 1;
  d->frameDuration = 1.0 / (static_cast<double>(d->info.fps_numerator) / d->info.fps_denominator);
  // Reading the headers used up pages from the front, while the index has to count offsets from 0.
  Restart(d, 0);
  struct TableFailure {
    bool ok;
    const char16_t* message;
  };
  // Asking for index 0 with a capacity of 0 allocates the first 1000 entries of each table, which
  // gives every table its own message on failure.
  const TableFailure tables[] = {
      {Grow32(&d->pages, &d->pageCapacity, 0), u"Theora ページ情報格納用メモリの確保に失敗しました\n"},
      {Grow(&d->keyFlags, &d->keyCapacity, 0), u"Theora キーフレーム情報格納用メモリの確保に失敗しました\n"},
      {Grow32(&d->timeToData, &d->timeCapacity, 0),
       u"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n"},
  };
  for (const TableFailure& t : tables) {
    if (!t.ok) {
      LogWriteUtf16(t.message);
      Unlock(d);
      FreeEverything(d);
      return nullptr;
    }
  }
  // A stream without a data packet, or one the index cannot hold, is refused.
  if (!IndexStream(d) || d->dataFrameCount == 0 || d->timeFrameCount == 0 || d->pageCount == 0) {
    Unlock(d);
    FreeEverything(d);
    return nullptr;
  }
  // The first entry points at the first page with a data frame. It is moved to the start of the
  // file, and Rewind relies on that.
  d->pages[0].offset = 0;
  Unlock(d);
  TheoraDecoder_RenewSurface(d, async);
  KV_THEORA_LOCK(d);
  if (NewBaseImageXRGB8(static_cast<int>(d->info.width), static_cast<int>(d->info.height), &d->image) != 0) {
    // Keeps FreeEverything from discarding an image that was not made.
    d->image.pixels = nullptr;
    LogWriteUtf16(u"Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
    Unlock(d);
    FreeEverything(d);
    return nullptr;
  }
  d->stockSize = stockSize < 1 ? 1 : stockSize;
  d->stock = static_cast<TheoraFrameSlot*>(
      TrackedAlloc(static_cast<uint64_t>(d->stockSize) * sizeof(TheoraFrameSlot), kSource, __LINE__));
  if (d->stock == nullptr) {
    LogWriteUtf16(u"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    Unlock(d);
    FreeEverything(d);
    return nullptr;
  }
  // Marks the slots unused and their planes as not allocated.
  std::memset(d->stock, 0, static_cast<size_t>(d->stockSize) * sizeof(TheoraFrameSlot));
  if (StartDecodeThread(d) != 0) {
    Unlock(d);
    TheoraDecoder_Close(d);
    return nullptr;
  }
  Unlock(d);
  // Must be called without the lock: it waits for the thread to report that it is held, and the
  // thread needs the lock for that.
  TheoraDecoder_SeekFrame(d, 0);
  KV_THEORA_LOCK(d);
  d->running = 1;
  Unlock(d);
  // Waits for the first frame, so that the outputs are there when the open returns.
  TheoraDecoder_UpdateOutputs(d, 1, 1, 1, async);
  return d;
}

void TheoraDecoder_Close(TheoraDecoder* d) {
  if (d == nullptr) return;
  if (d->threadStarted) {
    KV_THEORA_LOCK(d);
    d->endRequest = 1;
    // The lock is released between looks so that the thread can take it and see the request.
    while (d->threadState != kTheoraEnded) {
      Unlock(d);
      SleepMs(1);
      KV_THEORA_LOCK(d);
    }
    Unlock(d);
    CloseThread(&d->thread);
  }
  FreeEverything(d);
}

int TheoraDecoder_StreamInfo(TheoraDecoder* d, TheoraMovieInfo* info) {
  info->framesPerSecond = static_cast<double>(d->info.fps_numerator) / d->info.fps_denominator;
  // Counts time frames, which may differ from the number of packets; the size below is the
  // picture's, not the encoded one.
  info->frameCount = d->timeFrameCount;
  info->width = static_cast<int32_t>(d->info.frame_width);
  info->height = static_cast<int32_t>(d->info.frame_height);
  return 0;
}

int TheoraDecoder_FrameNumber(TheoraDecoder* d) { return d->currentFrame; }

int TheoraDecoder_StepFrames(TheoraDecoder* d, int count) {
  if (count <= 0) return 0;
  KV_THEORA_LOCK(d);
  // Stepping past the end goes round: frame 95 of 100 plus 10 is 5. The sum is made in 64 bits.
  d->currentFrame = static_cast<int32_t>((static_cast<int64_t>(d->currentFrame) + count) % d->timeFrameCount);
  // No seek is posted here; the thread sees the new wanted frame in its next step and decodes on
  // toward it.
  d->wantedDataFrame = d->timeToData[d->currentFrame];
  d->imageReady = d->surfaceReady = d->graphsReady = 0;
  Unlock(d);
  return 0;
}

int TheoraDecoder_SeekFrame(TheoraDecoder* d, int frame) {
  KV_THEORA_LOCK(d);
  if (frame < 0) frame = 0;
  if (frame >= d->timeFrameCount) frame = d->timeFrameCount - 1;
  const int data = d->timeToData[frame];
  // The wanted packet stays the same, so the stock and finished outputs still fit.
  if (data == d->wantedDataFrame) {
    Unlock(d);
    return 0;
  }
  d->imageReady = d->surfaceReady = d->graphsReady = 0;
  d->holdRequest = 1;
  // A request posted while the thread is still decoding would mix with its work, so it has to be
  // parked first. A seek under way is finished before it parks.
  while (d->threadState != kTheoraHeld) {
    Unlock(d);
    Yield();
    KV_THEORA_LOCK(d);
  }
  d->wantedDataFrame = data;
  d->currentFrame = frame;
  d->seekTarget = data;
  // The seek is posted before the hold is lifted, both under one lock, so the thread cannot decode
  // a step in between.
  d->seekRequest = 1;
  d->holdRequest = 0;
  Unlock(d);
  return 0;
}

int TheoraDecoder_SeekTime(TheoraDecoder* d, int64_t microseconds) {
  const double fps = static_cast<double>(d->info.fps_numerator) / d->info.fps_denominator;
  const double frame = static_cast<double>(microseconds) / (1000000.0 / fps);
  // At 30 frames a second 1510000 microseconds are 45.3 frames, so frame 45. The cap keeps the
  // cast in range, and SeekFrame then limits the number to the last frame.
  return TheoraDecoder_SeekFrame(d, frame >= 2147483647.0 ? 2147483647 : static_cast<int>(frame));
}

int TheoraDecoder_UpdateOutputs(TheoraDecoder* d, int wantImage, int wantGraphs, int wantSurface, int async) {
  // Without a surface this output counts as up to date.
  const bool surfaceStale = wantSurface && !(d->surfaceReady == 1 || d->surfacePresent == 0);
  const bool graphsStale = wantGraphs && !(d->graphsReady == 1 || d->yuvGraphsOff == 1);
  const bool imageStale = wantImage && d->imageReady != 1;
  if (!surfaceStale && !graphsStale && !imageStale) return 0;
  TheoraFrameSlot* slot = nullptr;
  for (;;) {
    KV_THEORA_LOCK(d);
    // Until the seek is done the stock may still hold frames from before it, so the search has to
    // wait.
    if (d->threadState == kTheoraSeeking || d->seekRequest == 1) {
      Unlock(d);
      SleepMs(1);
      continue;
    }
    if (d->threadState == kTheoraEnded) {
      Unlock(d);
      return 0;
    }
    slot = SlotHolding(d, d->wantedDataFrame);
    if (slot == nullptr) {
      const bool ended = d->endOfStream == 1;
      Unlock(d);
      // Nothing more will be decoded, so waiting would not end; the outputs stay as they are.
      if (ended) return 0;
      Yield();
      continue;
    }
    // The slot is read without the lock. The thread does not release the slot of the wanted frame,
    // so it stays as long as that frame is not changed meanwhile.
    Unlock(d);
    break;
  }
  // The flag is set only after a successful upload, so a failed one is tried again at the next
  // call.
  if (graphsStale && GetUsableShaderModel() >= 200 && MovieYuvGraphs_Fill(d, slot, async) == 0)
    d->graphsReady = 1;
  if (imageStale) {
    ConvertToImage(d, slot);
    d->imageReady = 1;
  }
  return 1;
}

BASEIMAGE* TheoraDecoder_FrameImage(TheoraDecoder* d) {
  if (d->imageReady == 0) TheoraDecoder_UpdateOutputs(d, 1, 0, 0, 0);
  // The image belongs to the decoder and is overwritten when a later frame is converted.
  return &d->image;
}

int TheoraDecoder_YGraph(TheoraDecoder* d) { return d->yGraph; }
int TheoraDecoder_UvGraph(TheoraDecoder* d) { return d->uvGraph; }
void* TheoraDecoder_YuvImage(TheoraDecoder* d) { return MovieYuvSurface_GetImage(d); }

int TheoraDecoder_IsIdle(TheoraDecoder* d) {
  KV_THEORA_LOCK(d);
  const int idle = d->threadState == kTheoraIdle ? 1 : 0;
  Unlock(d);
  return idle;
}

int TheoraDecoder_MarkSurfaceLost(TheoraDecoder* d) {
  d->surfaceLost = 1;
  return 0;
}

int TheoraDecoder_InitializeLayer() { return 0; }

int64_t TheoraDecoder_DataFrameCount(TheoraDecoder* d) { return d->dataFrameCount; }
int TheoraDecoder_DataFrameOf(TheoraDecoder* d, int timeFrame) {
  // Time frames outside the movie give -1; the key frame query below answers 0 for numbers out of
  // range.
  return timeFrame < 0 || timeFrame >= d->timeFrameCount ? -1 : d->timeToData[timeFrame];
}
int TheoraDecoder_IsKeyFrame(TheoraDecoder* d, int dataFrame) {
  return dataFrame < 0 || dataFrame >= d->dataFrameCount ? 0 : d->keyFlags[dataFrame];
}
void TheoraDecoder_EncodedSize(TheoraDecoder* d, int* width, int* height) {
  *width = static_cast<int>(d->info.width);
  *height = static_cast<int>(d->info.height);
}
void TheoraDecoder_SetKeyFrameSkipping(TheoraDecoder* d, int on) {
  KV_THEORA_LOCK(d);
  // Takes effect at the next FeedPackets, which looks at the flag once when it starts.
  d->keyFrameSkipping = on;
  Unlock(d);
}

// ---------------------------------------------------------------- surfaces

int MovieYuvSurface_Reset(TheoraDecoder* d) {
  d->surfaceFourcc = 0;
  // With this at 0 UpdateOutputs does not treat the surface as stale.
  d->surfacePresent = 0;
  return 0;
}

// No operation places a surface object in the slot: none comes back.
void* MovieYuvSurface_GetImage(TheoraDecoder* d) { return *d->surfaceSlot; }

int MovieYuvSurface_Release(TheoraDecoder* d) {
  d->surfaceLost = 0;
  *d->surfaceSlot = nullptr;
  return 0;
}

namespace {
int RenewSurfaceRequest(MainThreadRequest* request) {
  // Passes 0 for async, so the work is done here instead of being queued again.
  return TheoraDecoder_RenewSurface(reinterpret_cast<TheoraDecoder*>(request->Params[0]), 0);
}
}  // namespace

int TheoraDecoder_RenewSurface(TheoraDecoder* d, int async) {
  if (async) {
    MainThreadRequest request{};
    request.Function = RenewSurfaceRequest;
    // The request carries integers, so the pointer travels as one; the decoder must still exist
    // when the request runs.
    request.Params[0] = reinterpret_cast<uint64_t>(d);
    return CallOnMainThread(&request);
  }
  MovieYuvSurface_Release(d);
  return MovieYuvSurface_Reset(d);
}
