// Text conversion speed: 64 MiB of Japanese text, Shift-JIS to UTF-16LE to
// UTF-8, through the library's direct converters and through glibc's iconv
// on the same data. Both report MB/s of Shift-JIS input.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "KvChar.h"

namespace {

// 64u << 20 is 67,108,864 bytes. JapaneseText fills exactly this many, and SetRate divides by 1e6,
// so one iteration counts as about 67.1 MB.
constexpr size_t kTextBytes = 64u << 20;

// Kana, kanji, punctuation, full-width forms, ASCII and line breaks in
// proportions like running Japanese prose, as Shift-JIS.
const std::vector<uint8_t>& JapaneseText() {
  // Built on the first call and then shared by all three benchmarks. The fixed seed below makes
  // the text the same in every run.
  static std::vector<uint8_t> text = [] {
    std::vector<std::vector<uint32_t>> pools(5);
    for (uint32_t u = 0x3041; u <= 0x3093; ++u) pools[0].push_back(u);  // hiragana
    for (uint32_t u = 0x30A1; u <= 0x30F6; ++u) pools[1].push_back(u);  // katakana
    for (uint32_t u = 0x4E00; u <= 0x9FA0; ++u) pools[2].push_back(u);  // kanji
    for (uint32_t u : {0x3001u, 0x3002u, 0x300Cu, 0x300Du, 0x30FCu, 0xFF01u, 0xFF1Fu, 0xFF08u, 0xFF09u}) pools[3].push_back(u);
    for (uint32_t u = 0x20; u < 0x7F; ++u) pools[4].push_back(u);  // ASCII
    std::vector<std::vector<uint32_t>> codes(pools.size());
    // A zero result means the character has no Shift-JIS code, as happens for part of the kanji
    // range, and it is dropped. codes keeps the order of pools, which the weights rely on.
    for (size_t p = 0; p < pools.size(); ++p)
      for (uint32_t u : pools[p])
        if (uint32_t sjis = Text_ConvertChar(u, KV_ENCODING_UTF16LE, KV_ENCODING_SHIFTJIS)) codes[p].push_back(sjis);
    // One weight per pool, in pool order. They must add up to 100, or the pick loop below could
    // run past the last pool.
    const int weights[] = {42, 14, 30, 9, 5};  // percent
    std::mt19937 random(1);
    std::vector<uint8_t> out;
    out.reserve(kTextBytes);
    int line = 0;
    // Each pass starts with at least three bytes free and writes at most two, so a two-byte
    // character is never cut at the end. The last one or two bytes are filled with full stops.
    while (out.size() + 2 < kTextBytes) {
      if (++line % 60 == 0) {
        out.push_back('\r');
        out.push_back('\n');
        continue;
      }
      // Subtracting weights turns the percentage into a pool: a pick of 60 becomes 18 after
      // hiragana and 4 after katakana, which is below 30, so a kanji is drawn.
      int pick = static_cast<int>(random() % 100), pool = 0;
      while (pick >= weights[pool]) pick -= weights[pool++];
      uint32_t code = codes[pool][random() % codes[pool].size()];
      // Two-byte codes go out lead byte first: 0x82A0 becomes 0x82, 0xA0.
      if (code > 0xFF) out.push_back(static_cast<uint8_t>(code >> 8));
      out.push_back(static_cast<uint8_t>(code));
    }
    while (out.size() < kTextBytes) out.push_back('.');
    return out;
  }();
  return text;
}

// Must be called after the timing loop, when the iteration count is final. The counter takes the
// megabytes of one iteration; the library scales them by the iterations and divides by the time.
void SetRate(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(kTextBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_KorvanShiftJisToUtf16ToUtf8(benchmark::State& state) {
  const std::vector<uint8_t>& sjis = JapaneseText();
  // Each Shift-JIS byte gives at most one 16-bit unit, plus a terminator. In UTF-8 a two-byte
  // character takes at most three bytes, hence the factor 3/2; this holds because the only
  // single-byte characters in the text are ASCII.
  std::vector<uint8_t> utf16(sjis.size() * 2 + 2), utf8(sjis.size() * 3 / 2 + 16);
  for (auto _ : state) {
    int64_t wideBytes = Text_Convert(sjis.data(), static_cast<int64_t>(sjis.size()), KV_ENCODING_SHIFTJIS, utf16.data(),
                                     utf16.size(), KV_ENCODING_UTF16LE);
    // The returned byte count includes the terminating unit, so wideBytes / 2 - 1 is the length in
    // units without it: 8 bytes stand for 3 units of text.
    int64_t utf8Bytes = Text_Convert(utf16.data(), wideBytes / 2 - 1, KV_ENCODING_UTF16LE, utf8.data(), utf8.size(),
                                     KV_ENCODING_UTF8);
    benchmark::DoNotOptimize(utf8Bytes);
  }
  SetRate(state);
}

// Converts the whole buffer in one call and returns the bytes written, or 0 on failure. iconv
// moves the pointers and lowers the counts it is given, so it works on local copies.
size_t IconvAll(iconv_t cd, const uint8_t* in, size_t inBytes, uint8_t* out, size_t outBytes) {
  char* source = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
  char* dest = reinterpret_cast<char*>(out);
  size_t left = outBytes;
  // Puts the descriptor back into its initial state, because the same one is reused for every
  // iteration.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &source, &inBytes, &dest, &left) == static_cast<size_t>(-1)) return 0;
  return outBytes - left;
}

void BM_IconvShiftJisToUtf16ToUtf8(benchmark::State& state) {
  const std::vector<uint8_t>& sjis = JapaneseText();
  std::vector<uint8_t> utf16(sjis.size() * 2 + 2), utf8(sjis.size() * 3 / 2 + 16);
  // Naming the byte order keeps iconv from writing a byte order mark, which would make its output
  // differ from the library's.
  iconv_t toWide = iconv_open("UTF-16LE", "CP932"), toUtf8 = iconv_open("UTF-8", "UTF-16LE");
  if (toWide == reinterpret_cast<iconv_t>(-1) || toUtf8 == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no CP932");
    return;
  }
  for (auto _ : state) {
    size_t wideBytes = IconvAll(toWide, sjis.data(), sjis.size(), utf16.data(), utf16.size());
    size_t utf8Bytes = IconvAll(toUtf8, utf16.data(), wideBytes, utf8.data(), utf8.size());
    benchmark::DoNotOptimize(utf8Bytes);
  }
  iconv_close(toWide);
  iconv_close(toUtf8);
  SetRate(state);
}

// Both pipelines must produce the same UTF-8 for the comparison to mean
// anything; checked once, before timing.
void BM_CheckSameOutput(benchmark::State& state) {
  const std::vector<uint8_t>& sjis = JapaneseText();
  std::vector<uint8_t> utf16(sjis.size() * 2 + 2), ours(sjis.size() * 3 / 2 + 16), theirs(ours.size());
  int64_t wideBytes = Text_Convert(sjis.data(), static_cast<int64_t>(sjis.size()), KV_ENCODING_SHIFTJIS, utf16.data(),
                                   utf16.size(), KV_ENCODING_UTF16LE);
  int64_t ourBytes = Text_Convert(utf16.data(), wideBytes / 2 - 1, KV_ENCODING_UTF16LE, ours.data(), ours.size(),
                                  KV_ENCODING_UTF8) - 1;
  iconv_t toWide = iconv_open("UTF-16LE", "CP932"), toUtf8 = iconv_open("UTF-8", "UTF-16LE");
  // Overwrites utf16, so the library's second step must already have read it.
  size_t theirWide = IconvAll(toWide, sjis.data(), sjis.size(), utf16.data(), utf16.size());
  size_t theirBytes = IconvAll(toUtf8, utf16.data(), theirWide, theirs.data(), theirs.size());
  iconv_close(toWide);
  iconv_close(toUtf8);
  // The lengths are compared first, so memcmp only runs when both buffers hold theirBytes of
  // output.
  bool same = ourBytes == static_cast<int64_t>(theirBytes) && std::memcmp(ours.data(), theirs.data(), theirBytes) == 0;
  if (!same) state.SkipWithError("the two pipelines disagree on the text");
  for (auto _ : state) benchmark::DoNotOptimize(same);
}

}  // namespace

// Benchmarks run in the order they are registered, so this one stays first. A mismatch marks only
// this entry as failed; the two timed ones still run.
BENCHMARK(BM_CheckSameOutput)->Iterations(1);
BENCHMARK(BM_KorvanShiftJisToUtf16ToUtf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IconvShiftJisToUtf16ToUtf8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
