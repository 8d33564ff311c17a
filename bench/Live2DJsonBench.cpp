// Parse plus full tree of a 2 MB motion3.json-shaped text made here: the Live2D
// framework's JSON reader against nlohmann-json and RapidJSON on the same
// bytes; prints both time ratios at the end.
#include <benchmark/benchmark.h>

#include "BenchRatioReporter.h"

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <string>

#include "KvUseCLibLive2DCubism4Json.h"

namespace {

// Curves of bezier segments with many decimal numbers, as motion files hold.
const std::string& MotionText() {
  // Built on the first call and then shared, so the three parsers get the same bytes. Each
  // benchmark fetches it before its loop, which keeps the building out of the timing.
  static const std::string text = [] {
    std::string out = "{\"Version\":3,\"Meta\":{\"Duration\":10.0,\"Fps\":30.0,\"Loop\":true,"
                      "\"CurveCount\":0,\"UserDataCount\":0},\"Curves\":[";
    uint32_t seed = 1;
    char number[32];
    // The size is tested before a curve is added, so the text ends somewhat above 2 MiB and always
    // with a whole curve.
    for (int curve = 0; out.size() < 2u * 1024 * 1024; ++curve) {
      if (curve > 0) out += ",";
      out += "{\"Target\":\"Parameter\",\"Id\":\"ParamCurve" + std::to_string(curve) + "\",\"Segments\":[0,0";
      for (int point = 0; point < 200; ++point) {
        // A linear congruential step in wrapping 32-bit arithmetic with a fixed start, so every
        // run parses the same text.
        seed = seed * 1103515245u + 12345u;
        std::snprintf(number, sizeof number, ",1,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f", point * 0.1, (seed >> 8) % 3000 / 100.0 - 15,
                      point * 0.1 + 0.033, (seed >> 12) % 3000 / 100.0 - 15, point * 0.1 + 0.066,
                      (seed >> 4) % 3000 / 100.0 - 15);
        out += number;
      }
      out += "]}";
    }
    return out + "],\"UserData\":[]}";
  }();
  return text;
}

void Framework(benchmark::State& state) {
  // Called ahead of the loop, so that it precedes the first parse and is not timed.
  StartJsonStatics();
  const std::string& text = MotionText();
  for (auto _ : state) {
    D_CubismJson* document = ParseJsonDocument(reinterpret_cast<const uint8_t*>(text.data()),
                                               static_cast<int>(text.size()));
    if (document == nullptr || document->ErrorText() != nullptr) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document);
    // Freeing the tree is part of the measured time. The two peers pay for it as well, since their
    // documents are destroyed at the end of each loop pass.
    DeleteFrameworkObject(document);
  }
  // Lets the report show bytes per second next to the time per parse.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void Nlohmann(benchmark::State& state) {
  const std::string& text = MotionText();
  for (auto _ : state) {
    // By default parse throws on malformed text, so there is no error test here like the ones in
    // the other two.
    nlohmann::json document = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void RapidJson(benchmark::State& state) {
  const std::string& text = MotionText();
  for (auto _ : state) {
    rapidjson::Document document;
    // Parses from a const buffer, not in place, so the shared text stays unchanged for the next
    // pass.
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(Framework)->Name("MotionJson/framework")->Unit(benchmark::kMillisecond);
BENCHMARK(Nlohmann)->Name("MotionJson/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJson)->Name("MotionJson/rapidjson")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match those registered above. A parser left out by a command-line filter has no
  // time, and the tests for values above 0 then drop its ratio.
  double framework = reporter.Time("MotionJson/framework");
  double nlohmann = reporter.Time("MotionJson/nlohmann");
  double rapid = reporter.Time("MotionJson/rapidjson");
  // Below 1 the framework is the faster one: 12 ms against 10 ms gives 1.20, just at the target.
  if (framework > 0 && nlohmann > 0) std::printf("framework / nlohmann-json time ratio: %.2f (target <= 1.2)\n", framework / nlohmann);
  if (framework > 0 && rapid > 0) std::printf("framework / RapidJSON time ratio: %.2f\n", framework / rapid);
  benchmark::Shutdown();
  return 0;
}
