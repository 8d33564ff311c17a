// End-to-end runs of korvan that draw and play: images and text at their
// place in an X screen capture, sounds in the file SDL's disk audio writes,
// and the demo game running for a few seconds.
#include <gtest/gtest.h>

#include <string>

#include "HostRunSupport.h"
#include "KvScreenDump.h"

using kvtest::GameFolder;
using kvtest::KorvanRun;

namespace {

class HostMedia : public kvtest::HostDisplayTest {
 protected:
};

TEST_F(HostMedia, DrawImageAndDrawStringLandAtTheirPlace) {
  GameFolder game;
  game.MakeDir("img");
  ASSERT_TRUE(kvtest::MakeImage("-size 16x8 xc:'#3060c0' '" + (game / "img/box.png") + "'"));
  // x 10.5 has no integral value: the text starts at x 0.
  game.Write("src/main.lua",
             "UseIt('img/box.png')\n"
             "local frames = 0\n"
             "function THINK_HOOK()\n"
             "  DrawImage(100, 60, 'box.png')\n"
             "  DrawString(10.5, 200, 'HIH', 255, 255, 255)\n"
             "  frames = frames + 1\n"
             "  if frames == 5 then print('ready') end\n"
             "end\n");
  KorvanRun run;
  ASSERT_TRUE(run.Start(game));
  ASSERT_TRUE(run.WaitForStdout("ready")) << run.Describe(game);
  int ox = 0, oy = 0;
  ASSERT_TRUE(kvtest::KorvanWindowOrigin(&ox, &oy));
  kvtest::ScreenDump dump;
  ASSERT_TRUE(dump.Take());
  for (int y : {0, 7})
    for (int x : {0, 15}) EXPECT_EQ(dump.Rgb(ox + 100 + x, oy + 60 + y), 0x3060C0u) << x << "," << y;
  for (auto [x, y] : {std::pair{99, 60}, {116, 60}, {100, 59}, {100, 68}})
    EXPECT_EQ(dump.Rgb(ox + x, oy + y), 0u) << x << "," << y;
  // The text's first white pixels lie left of x 10.
  int leftmostWhite = 1280;
  for (int y = 200; y < 240; ++y)
    for (int x = 0; x < 200; ++x)
      if (dump.Rgb(ox + x, oy + y) == 0xFFFFFFu && x < leftmostWhite) leftmostWhite = x;
  EXPECT_LT(leftmostWhite, 10);
  EXPECT_EQ(run.Terminate(), 0);
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostMedia, PlayNormalHoldsTheFrameLoopUntilTheSoundEnds) {
  GameFolder game;
  game.MakeDir("snd");
  ASSERT_EQ(kvtest::RunCommand("sox -q -n -r 44100 -c 1 -b 16 '" + (game / "snd/tone.wav") +
                               "' synth 0.2 sine 440 vol 0.5"),
            0);
  ASSERT_EQ(kvtest::RunCommand("sox -q -n -r 44100 -c 1 -b 16 '" + (game / "snd/long.wav") +
                               "' synth 2 sine 330 vol 0.5"),
            0);
  // Frame 5 plays a 2 s tone in the background, frame 10 plays a 0.2 s tone
  // and waits: the frame after each prints its number and its frame time.
  game.Write("src/main.lua",
             "UseIt('snd/tone.wav', 'snd/long.wav')\n"
             "local frames = 0\n"
             "function THINK_HOOK(dt)\n"
             "  frames = frames + 1\n"
             "  if frames == 6 or frames == 11 then print(frames, dt) end\n"
             "  if frames == 5 then PlaySoundHandle('long.wav', PLAY_BACKGROUND) end\n"
             "  if frames == 10 then PlaySoundHandle('tone.wav', PLAY_NORMAL) end\n"
             "end\n");
  KorvanRun run;
  ASSERT_TRUE(run.Start(game));
  ASSERT_TRUE(run.WaitFor([&] { return run.Stdout.find("\n11\t") != std::string::npos && run.Stdout.back() == '\n'; }))
      << run.Stdout << run.Stderr;
  EXPECT_EQ(run.Terminate(), 0);
  double background = 0, normal = 0;
  size_t at6 = run.Stdout.find("\n6\t"), at11 = run.Stdout.find("\n11\t");
  ASSERT_NE(at6, std::string::npos);
  background = std::stod(run.Stdout.substr(at6 + 3));
  normal = std::stod(run.Stdout.substr(at11 + 4));
  // A background play does not wait out its 2 s tone (the margin is for a
  // loaded machine, which may stretch a frame a good deal); a normal play
  // waits out its 0.2 s.
  EXPECT_LT(background, 1.0);
  EXPECT_GE(normal, 0.18);  // the end is seen once the last samples went to the device, up to a period early
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostMedia, PlayLoopKeepsSoundingInTheDiskAudio) {
  GameFolder game;
  ASSERT_EQ(kvtest::RunCommand("sox -q -n -r 44100 -c 1 -b 16 '" + (game / "loop.wav") +
                               "' synth 0.1 square 300 vol 0.5"),
            0);
  game.Write("src/main.lua",
             "UseIt('loop.wav', 'missing.ogg')\n"
             "PlaySoundHandle('loop.wav', PLAY_LOOP)\n"
             "PlaySoundHandle('missing.ogg', PLAY_LOOP)\n"  // recorded with -1: plays nothing
             "PlaySoundHandle('never.wav', PLAY_NORMAL)\n"  // never registered: nothing, no wait
             "print('ready')\n");
  KorvanRun run;
  ASSERT_TRUE(run.Start(game));
  ASSERT_TRUE(run.WaitForStdout("ready")) << run.Describe(game);
  // A block is 0.011 s of the device's output (float stereo at 48 kHz) to
  // 0.023 s (16-bit stereo at 44.1 kHz), a pass of the 0.1 s sound 10 blocks
  // at the most: 160 blocks with sound are 16 passes at the least. The test
  // waits until the mixer has produced them, however slowly a loaded machine
  // runs.
  constexpr int kLoopedBlocks = 160;
  int audible = 0;
  ASSERT_TRUE(run.WaitFor([&] {
    kvtest::AudibleShare(kvtest::ReadFile(game.AudioFile()), &audible);
    return audible >= kLoopedBlocks;
  })) << audible << " blocks with sound";
  EXPECT_EQ(run.Terminate(), 0);
  // The passes follow each other without a pause: a break at every start
  // would make a break every 10 blocks with sound at the least. A loaded
  // machine may leave the device without samples now and then, which plays
  // as silence: those few breaks are the machine's, not the loop's.
  int breaks = 0;
  kvtest::AudibleShare(kvtest::ReadFile(game.AudioFile()), &audible, &breaks);
  EXPECT_GE(audible, kLoopedBlocks);
  EXPECT_LT(breaks, audible / 10 / 2) << audible << " blocks with sound";
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostMedia, DemoGameRunsForAFewSeconds) {
  GameFolder game;
  ASSERT_EQ(kvtest::RunCommand("cp -r '" KV_DEMO_DIR "/src' '" + game.Path() + "/' && '" KV_DEMO_DIR
                               "/make-assets' '" + game.Path() + "'"),
            0);
  KorvanRun run;
  ASSERT_TRUE(run.Start(game));
  const std::string preamble = game.Path() + std::string(4 * (game.Path().size() + 5), ' ');
  ASSERT_TRUE(run.WaitFor([&] { return run.Stdout.size() >= preamble.size(); })) << run.Stderr;
  int ox = 0, oy = 0;
  ASSERT_TRUE(run.WaitFor([&] { return kvtest::KorvanWindowOrigin(&ox, &oy); })) << "no window";

  // The game's frames show on the screen and its music plays: the test
  // looks until they do (a loaded machine may take seconds to its first
  // frames), then the game runs on for a while.
  kvtest::ScreenDump dump;
  int scorePixels = 0;
  uint32_t ship = 0;
  run.WaitFor([&] {
    if (!dump.Take()) return false;
    ship = dump.Rgb(ox + 616 + 24, oy + 560 + 31);
    scorePixels = 0;
    for (int y = 12; y < 44; ++y)
      for (int x = 16; x < 300; ++x) scorePixels += dump.Rgb(ox + x, oy + y) == 0xFFDC50u;
    return ship == 0x40C0FFu && scorePixels > 10;
  });
  // The ship (untouched keys: at its start) and the score line's colour.
  EXPECT_EQ(ship, 0x40C0FFu);
  EXPECT_GT(scorePixels, 10);
  int audible = 0;
  run.WaitFor([&] {
    kvtest::AudibleShare(kvtest::ReadFile(game.AudioFile()), &audible);
    return audible > 20;
  });
  run.WaitFor([] { return false; }, 1000);
  EXPECT_EQ(run.Terminate(), 0);
  std::string expected = game.Path();
  for (int i = 0; i < 4; ++i) expected += game.Path() + "/src\n";
  EXPECT_EQ(run.Stdout, expected);
  EXPECT_EQ(run.Stderr, "");
  kvtest::AudibleShare(kvtest::ReadFile(game.AudioFile()), &audible);
  EXPECT_GT(audible, 20) << "the music is heard";
}

}  // namespace
