// End-to-end runs of korvan on game folders made by the tests, under Xvfb:
// standard output, standard error and the exit code of the program for the
// script folder's cases, the per-frame hook's cases and a failed start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>


#include "HostRunSupport.h"
#include "KvScreenDump.h"
#include "KvSecondXServer.h"

using kvtest::GameFolder;
using kvtest::KorvanRun;

namespace {

class HostRun : public kvtest::HostDisplayTest {
 protected:
  // What korvan prints before the scripts' own output when "src" has
  // `scripts` entries: the current directory without a line break, then the
  // folder's path and a line break per entry.
  static std::string Preamble(const GameFolder& game, int scripts) {
    std::string text = game.Path();
    for (int i = 0; i < scripts; ++i) text += game.Path() + "/src\n";
    return text;
  }
};

TEST_F(HostRun, EmptyScriptFolderRunsBlankFramesUntilClosed) {
  GameFolder game;
  game.MakeDir("src");
  KorvanRun run;
  RunUntilStdout(run, game, game.Path());
  EXPECT_EQ(run.Stdout, game.Path());
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostRun, TwoScriptsRunOnceEachBeforeTheFirstFrame) {
  GameFolder game;
  // Either order of listing gives the same output: the hook reads A only
  // when it is called, after both chunks ran.
  game.Write("src/a.lua", "A = (A or 0) + 1\n");
  game.Write("src/b.lua",
             "local frames = 0\n"
             "function THINK_HOOK(dt)\n"
             "  frames = frames + 1\n"
             "  if frames == 2 then print('ready', A, math.type(dt), dt > 0) end\n"
             "end\n");
  KorvanRun run;
  RunUntilStdout(run, game, "ready");
  EXPECT_EQ(run.Stdout, Preamble(game, 2) + "ready\t1\tfloat\ttrue\n");
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostRun, LoadAndRunErrorsGoToStandardErrorAndTheOthersStillRun) {
  GameFolder game;
  game.Write("src/notes.txt", "this is not lua\n");
  game.Write("src/raises.lua", "error('chunk failed', 0)\n");
  game.MakeDir("src/folder");
  game.Write("src/ok.lua", "function THINK_HOOK() if not done then done = true print('ready') end end\n");
  KorvanRun run;
  RunUntilStdout(run, game, "ready");
  EXPECT_EQ(run.Stdout, Preamble(game, 4) + "ready\n");
  // One line per failing entry, in the folder's order: compare as a set.
  const std::string src = game.Path() + "/src/";
  for (const std::string& line : {src + "notes.txt:1: syntax error near 'is'\n", std::string("chunk failed\n"),
                                  "cannot read " + src + "folder: Is a directory\n"}) {
    EXPECT_NE(run.Stderr.find(line), std::string::npos) << line << " in:\n" << run.Stderr;
  }
  EXPECT_EQ(std::count(run.Stderr.begin(), run.Stderr.end(), '\n'), 3) << run.Stderr;
}

TEST_F(HostRun, ThinkHookAsNumberIsSkippedSilently) {
  GameFolder game;
  // The hook replaces itself with a number: later frames pop it and print
  // nothing (nothing tells when they ran, so the test lets a few pass).
  game.Write("src/main.lua", "function THINK_HOOK() THINK_HOOK = 42 print('switched') end\n");
  KorvanRun run;
  ASSERT_TRUE(run.Start(game));
  ASSERT_TRUE(run.WaitForStdout("switched")) << run.Describe(game);
  run.WaitFor([] { return false; }, 300);
  EXPECT_EQ(run.Terminate(), 0);
  EXPECT_EQ(run.Stdout, Preamble(game, 1) + "switched\n");
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostRun, RaisingThinkHookIsReportedEveryFrameAndCalledAgain) {
  GameFolder game;
  game.Write("src/main.lua",
             "local frames = 0\n"
             "function THINK_HOOK(dt)\n"
             "  frames = frames + 1\n"
             "  if frames <= 2 then error('boom ' .. frames) end\n"
             "  if frames == 3 then print('third') end\n"
             "end\n");
  KorvanRun run;
  RunUntilStdout(run, game, "third");
  const std::string where = game.Path() + "/src/main.lua:4: ";
  EXPECT_EQ(run.Stdout, Preamble(game, 1) + "Error calling Think: " + where + "boom 1\n" +
                            "Error calling Think: " + where + "boom 2\nthird\n");
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostRun, ErrorValuesWithoutTextForm) {
  GameFolder game;
  // A chunk raising a table; the hook raises a boolean, then nil, then a
  // table whose __tostring gives its text, then a number.
  game.Write("src/main.lua",
             "local frames = 0\n"
             "function THINK_HOOK()\n"
             "  frames = frames + 1\n"
             "  if frames == 1 then error(true) end\n"
             "  if frames == 2 then error(nil) end\n"
             "  if frames == 3 then error(setmetatable({}, {__tostring = function() return 'custom' end})) end\n"
             "  if frames == 4 then error(12.5) end\n"
             "  if frames == 5 then print('ready') end\n"
             "end\n");
  game.Write("src/table.lua", "error({})\n");
  KorvanRun run;
  RunUntilStdout(run, game, "ready");
  EXPECT_EQ(run.Stdout, Preamble(game, 2) +
                            "Error calling Think: (error object is a boolean value)\n"
                            "Error calling Think: (error object is a nil value)\n"
                            "Error calling Think: custom\n"
                            "Error calling Think: 12.5\n"
                            "ready\n");
  EXPECT_EQ(run.Stderr, "(error object is a table value)\n");
}

TEST_F(HostRun, OsExitEndsTheProgramWithItsCode) {
  // exit() runs while the library's threads are parked: it must not wait
  // for them.
  GameFolder game;
  game.Write("src/main.lua", "function THINK_HOOK() io.write('bye') os.exit(3) end\n");
  // The library is not shut down on this path: what it still holds is the
  // system's to reclaim, so a leak checker of a sanitizer build looks away.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string saved = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  KorvanRun run;
  const bool started = run.Start(game);
  if (asan != nullptr) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(run.WaitExit(), 3);
  EXPECT_EQ(run.Stdout, Preamble(game, 1) + "bye");
  EXPECT_EQ(run.Stderr, "");
}

// What korvan says, alone on standard error, when another runs on its display.
const char kRefusedSecondInstance[] =
    "korvan: not started: another instance runs on this display (a window of class \"K123987V\" is open); "
    "AllowDoubleStart(1) before LibraryStartup() allows a second one\n";

TEST_F(HostRun, SecondInstanceFailsToStartAndSaysWhyInOneLine) {
  GameFolder first;
  first.Write("src/main.lua", "function THINK_HOOK() if not done then done = true print('ready') end end\n");
  KorvanRun running;
  ASSERT_TRUE(running.Start(first));
  ASSERT_TRUE(running.WaitForStdout("ready")) << running.Describe(first);

  GameFolder second;
  second.Write("src/main.lua", "print('must not run')\n");
  KorvanRun refused;
  ASSERT_TRUE(refused.Start(second));
  EXPECT_EQ(refused.WaitExit(), 255);  // -1 from main
  EXPECT_EQ(refused.Stdout, "");
  EXPECT_EQ(refused.Stderr, kRefusedSecondInstance);

  EXPECT_EQ(running.Terminate(), 0);
}

TEST_F(HostRun, RefusedInstanceInTheSameFolderKeepsTheRunningGamesLog) {
  GameFolder game;
  game.Write("src/main.lua", "function THINK_HOOK() if not done then done = true print('ready') end end\n");
  KorvanRun running;
  ASSERT_TRUE(running.Start(game));
  ASSERT_TRUE(running.WaitForStdout("ready")) << running.Describe(game);
  const std::string before = kvtest::ReadFile(game / "Log.txt");
  ASSERT_FALSE(before.empty());

  KorvanRun refused;
  ASSERT_TRUE(refused.Start(game));
  EXPECT_EQ(refused.WaitExit(), 255);
  const std::string after = kvtest::ReadFile(game / "Log.txt");
  EXPECT_EQ(after.substr(0, before.size()), before) << "the running game's log lost its start";

  EXPECT_EQ(running.Terminate(), 0);
}

// Without an X server korvan says so in one line and ends at once (the
// start-up failure's exit code), rather than running its scripts with no
// window. Only a driver without a display asked for by name runs so.
TEST_F(HostRun, NoDisplaySaysSoAndEnds) {
  struct Case {
    const char* what;
    std::string display;  // empty: DISPLAY unset
  };
  for (const Case& c : {Case{"DISPLAY unset", ""}, Case{"DISPLAY naming no server", ":987"}}) {
    SCOPED_TRACE(c.what);
    GameFolder game;
    game.Write("src/main.lua", "print('ran')\n");
    KorvanRun run;
    std::vector<std::string> unset = {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"};
    if (c.display.empty()) unset.push_back("DISPLAY");
    ASSERT_TRUE(run.Start(game, c.display, unset));
    EXPECT_EQ(run.WaitExit(), 255) << run.Describe(game);
    EXPECT_EQ(run.Stdout.find("ran"), std::string::npos);
    EXPECT_EQ(std::count(run.Stderr.begin(), run.Stderr.end(), '\n'), 1) << run.Stderr;
    EXPECT_NE(run.Stderr.find("DISPLAY must name"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("SDL_VIDEODRIVER=offscreen"), std::string::npos) << run.Stderr;
  }
}

TEST_F(HostRun, AnArgumentIsRefusedWithAWord) {
  GameFolder game;
  game.Write("src/main.lua", "print('ran')\n");
  const std::string command = "cd '" + game.Path() + "' && " + KV_KORVAN + " . > out.txt 2> err.txt";
  EXPECT_EQ(kvtest::RunCommand(command), 2);
  EXPECT_EQ(kvtest::ReadFile(game / "out.txt"), "");
  EXPECT_NE(kvtest::ReadFile(game / "err.txt").find("takes no arguments"), std::string::npos);
}

// Its own suite: CTest runs it beside the other runs, on X servers of its own.
class HostRunTwoDisplays : public kvtest::HostDisplayTest {};

TEST_F(HostRunTwoDisplays, GamesRunSideBySideAndASecondOnOneDisplayIsRefused) {
  kvtest::SecondXServer secondServer;
  ASSERT_FALSE(secondServer.Display().empty()) << "Xvfb did not start";
  const std::string ready = "function THINK_HOOK() if not done then done = true print('ready') end end\n";
  GameFolder first, second, third;
  first.Write("src/main.lua", ready);
  second.Write("src/main.lua", ready);
  third.Write("src/main.lua", "print('must not run')\n");
  KorvanRun onFirst, onSecond;
  ASSERT_TRUE(onFirst.Start(first));
  ASSERT_TRUE(onFirst.WaitForStdout("ready")) << onFirst.Describe(first);
  ASSERT_TRUE(onSecond.Start(second, secondServer.Display()));
  ASSERT_TRUE(onSecond.WaitForStdout("ready")) << onSecond.Describe(second);
  EXPECT_EQ(onSecond.Stderr, "");

  KorvanRun refused;
  ASSERT_TRUE(refused.Start(third));
  EXPECT_EQ(refused.WaitExit(), 255);
  EXPECT_EQ(refused.Stdout, "");
  EXPECT_EQ(refused.Stderr, kRefusedSecondInstance);
  EXPECT_NE(kvtest::ReadFile(third / "Log.txt").find("二重起動されています、ソフトを終了します"), std::string::npos)
      << kvtest::ReadFile(third / "Log.txt");

  EXPECT_EQ(onSecond.Terminate(), 0);
  EXPECT_EQ(onFirst.Terminate(), 0);
}

TEST_F(HostRun, ScriptFolderThatIsAFileShowsTheFallbackUntilAKeyIsPressed) {
  GameFolder game;
  game.Write("src", "not a folder\n");
  game.MakeDir("resources/image");
  ASSERT_TRUE(kvtest::MakeImage("-size 16x16 xc:'#c03030' '" + (game / "resources/image/Placeholder.png") + "'"));
  KorvanRun run;
  ASSERT_TRUE(run.Start(game));
  ASSERT_TRUE(run.WaitForStdout(game.Path())) << run.Stderr;
  // The placeholder at (50, 50); the two white lines from (50, 350) and
  // (50, 400). The front screen shows them once drawn: look until then.
  int ox = 0, oy = 0;
  ASSERT_TRUE(kvtest::KorvanWindowOrigin(&ox, &oy));
  kvtest::ScreenDump dump;
  auto whiteInRows = [&](int top) {
    int count = 0, leftmost = 1280;
    for (int y = top; y < top + 40; ++y)
      for (int x = 0; x < 700; ++x)
        if (dump.Rgb(ox + x, oy + y) == 0xFFFFFFu) count++, leftmost = std::min(leftmost, x);
    return std::pair{count, leftmost};
  };
  ASSERT_TRUE(run.WaitFor([&] {
    return dump.Take() && dump.Rgb(ox + 50, oy + 50) == 0xC03030u && whiteInRows(400).first > 0;
  }));
  EXPECT_EQ(dump.Rgb(ox + 65, oy + 65), 0xC03030u);
  EXPECT_NE(dump.Rgb(ox + 66, oy + 50), 0xC03030u);
  EXPECT_NE(dump.Rgb(ox + 49, oy + 50), 0xC03030u);
  for (int top : {350, 400}) {
    auto [count, leftmost] = whiteInRows(top);
    EXPECT_GT(count, 50) << top;
    EXPECT_GE(leftmost, 50) << top;
    EXPECT_LT(leftmost, 60) << top;
  }
  // The wait first lets every held key go, then takes the next press: press
  // Space in the focused window until the program ends.
  for (int i = 0; i < 20 && !run.Exited(); ++i) {
    kvtest::PressKeyInKorvanWindow("space");
    run.WaitFor([&] { return run.Exited(); }, 500);
  }
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.Stdout, game.Path());
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostRun, ClosingTheWindowEndsTheFallbackWait) {
  GameFolder game;
  KorvanRun run;  // no "src" at all
  RunUntilStdout(run, game, game.Path());
  EXPECT_EQ(run.Stdout, game.Path());
  EXPECT_EQ(run.Stderr, "");
}

TEST_F(HostRun, KeyCheckReadsTheHeldKey) {
  GameFolder game;
  // Integer, numeric text, codes outside the keyboard's 0-255, and a float
  // with an integral value above 32 bits, narrowed to 32 bits like every
  // integer argument (key 57 again): printed when it changes.
  game.Write("src/main.lua",
             "local last\n"
             "function THINK_HOOK()\n"
             "  local s = table.concat({tostring(KeyCheck(KEY_SPACE)), tostring(KeyCheck('57')),\n"
             "    tostring(KeyCheck(300)), tostring(KeyCheck(-1)), tostring(KeyCheck(57 + 2^32)),\n"
             "    tostring(KeyCheck(KEY_ESC))}, ' ')\n"
             "  if s ~= last then print(s) last = s end\n"
             "end\n");
  KorvanRun run;
  ASSERT_TRUE(run.Start(game));
  const std::string up = "false false false false false false\n", held = "true true false false true false\n";
  ASSERT_TRUE(run.WaitForStdout(up)) << run.Describe(game);
  ASSERT_EQ(kvtest::RunCommand(kvtest::KorvanWindowCommand("keydown space")), 0);
  EXPECT_TRUE(run.WaitForStdout(held)) << run.Stdout;
  ASSERT_EQ(kvtest::RunCommand(kvtest::KorvanWindowCommand("keyup space")), 0);
  EXPECT_TRUE(run.WaitFor([&] { return run.Stdout.size() >= Preamble(game, 1).size() + 2 * up.size() + held.size(); }));
  EXPECT_EQ(run.Terminate(), 0);
  EXPECT_EQ(run.Stdout, Preamble(game, 1) + up + held + up);
  EXPECT_EQ(run.Stderr, "");
}

// The constants, in the order of publication, with the values scripts see
// (DirectInput scan codes and the library's play types).
struct NamedValue {
  const char* name;
  int value;
};
constexpr NamedValue kConstants[] = {
    {"DOWN", 208}, {"UP", 200}, {"LEFT", 203}, {"RIGHT", 205}, {"KEY_ZERO", 11}, {"KEY_ONE", 2}, {"KEY_TWO", 3},
    {"KEY_THREE", 4}, {"KEY_FOUR", 5}, {"KEY_FIVE", 6}, {"KEY_SIX", 7}, {"KEY_SEVEN", 8}, {"KEY_EIGHT", 9},
    {"KEY_NINE", 10}, {"KEY_Q", 16}, {"KEY_W", 17}, {"KEY_E", 18}, {"KEY_R", 19}, {"KEY_T", 20}, {"KEY_Y", 21},
    {"KEY_U", 22}, {"KEY_I", 23}, {"KEY_O", 24}, {"KEY_P", 25}, {"KEY_A", 30}, {"KEY_S", 31}, {"KEY_D", 32},
    {"KEY_F", 33}, {"KEY_G", 34}, {"KEY_H", 35}, {"KEY_J", 36}, {"KEY_K", 37}, {"KEY_L", 38}, {"KEY_Z", 44},
    {"KEY_X", 45}, {"KEY_C", 46}, {"KEY_V", 47}, {"KEY_B", 48}, {"KEY_N", 49}, {"KEY_M", 50}, {"KEY_SPACE", 57},
    {"KEY_F1", 59}, {"KEY_F2", 60}, {"KEY_F3", 61}, {"KEY_F4", 62}, {"KEY_F5", 63}, {"KEY_F6", 64},
    {"KEY_F7", 65}, {"KEY_F8", 66}, {"KEY_F9", 67}, {"KEY_F10", 68}, {"KEY_F11", 87}, {"KEY_F12", 88},
    {"KEY_TAB", 15}, {"KEY_ESC", 1}, {"KEY_LSHIFT", 42}, {"KEY_COLON", 146}, {"KEY_COMMA", 51},
    {"KEY_ENTER", 28}, {"KEY_CAPSLOCK", 58}, {"KEY_DECIMAL", 83}, {"KEY_DELETE", 211}, {"KEY_HOME", 199},
    {"KEY_END", 207}, {"KEY_MINUS", 12}, {"KEY_RSHIFT", 54}, {"KEY_LCTRL", 29}, {"KEY_RCTRL", 157},
    {"KEY_DIVIDE", 181}, {"KEY_SLASH", 53}, {"KEY_BACKSLASH", 43}, {"KEY_MULTIPLY", 55}, {"KEY_LBRACKET", 26},
    {"KEY_RBRACKET", 27}, {"KEY_YEN", 125}, {"KEY_BACKSPACE", 14}, {"KEY_CONVERT", 121}, {"KEY_NOCONVERT", 123},
    {"KEY_KANA", 112}, {"KEY_KANJI", 148}, {"KEY_INSERT", 210}, {"KEY_LALT", 56}, {"KEY_RALT", 184},
    {"KEY_LWIN", 219}, {"KEY_RWIN", 220}, {"KEY_PAUSE", 197}, {"KEY_PERIOD", 52}, {"KEY_PGDN", 209},
    {"KEY_PGUP", 201}, {"KEY_PREVTRACK", 144}, {"KEY_SEMICOLON", 39}, {"KEY_PRINTSCREEN", 183},
    {"KEY_SCROLL", 70}, {"PLAY_BACKGROUND", 1}, {"PLAY_LOOP", 3}, {"PLAY_NORMAL", 0},
};
static_assert(std::size(kConstants) == 96);

TEST_F(HostRun, ScriptsSeeTheConstantsTheFunctionsAndTheStandardLibraries) {
  GameFolder game;
  std::string script = "local names = {";
  std::string expected;
  for (const NamedValue& c : kConstants) {
    script += std::string("'") + c.name + "',";
    expected += std::string(c.name) + "=" + std::to_string(c.value) + " integer\n";
  }
  script +=
      "}\n"
      "for _, name in ipairs(names) do print(name .. '=' .. tostring(_G[name]) .. ' ' .. math.type(_G[name])) end\n"
      "for _, f in ipairs({'DrawString', 'KeyCheck', 'UseIt', 'Escape', 'DrawImage', 'PlaySoundHandle'}) do\n"
      "  print(f, type(_G[f]))\n"
      "end\n"
      "print(math.pow(2, 10), utf8.char(72), coroutine ~= nil, package ~= nil, io ~= nil, os ~= nil,"
      " debug ~= nil, string.rep('a', 2), table.concat({1, 2}))\n"
      "function THINK_HOOK() if not done then done = true print('ready') end end\n";
  game.Write("src/main.lua", script);
  for (const char* f : {"DrawString", "KeyCheck", "UseIt", "Escape", "DrawImage", "PlaySoundHandle"}) {
    expected += std::string(f) + "\tfunction\n";
  }
  expected += "1024.0\tH\ttrue\ttrue\ttrue\ttrue\ttrue\taa\t12\nready\n";
  KorvanRun run;
  RunUntilStdout(run, game, "ready");
  EXPECT_EQ(run.Stdout, Preamble(game, 1) + expected);
  EXPECT_EQ(run.Stderr, "");
}

}  // namespace
