// Mouse and touch: buttons and wheels pushed into SDL reach the window
// procedure, the click and event logs and the wheel accumulators; the event
// log's inserted entries; the touch rings fed by WM_TOUCH and by frames
// handed in directly.
#include "InputLibraryFixture.h"

#include <cmath>

namespace {

using inputtest::InputLibraryTest;

class MouseTest : public InputLibraryTest {
 protected:
  // One entry as GetMouseEventLog returns it. Kind is 0 for a press and 1 for a release; the
  // comparison lets whole logs be checked at once, order included.
  struct Event {
    int Button, X, Y, Kind;
    bool operator==(const Event& o) const { return Button == o.Button && X == o.X && Y == o.Y && Kind == o.Kind; }
  };

  // Removes entries, oldest first, until the query reports an empty log. The query may itself add
  // an entry for a button that is held but was never logged, so draining is not a purely passive
  // read.
  std::vector<Event> DrainEventLog() {
    std::vector<Event> out;
    Event e{};
    while (GetMouseEventLog(&e.Button, &e.X, &e.Y, &e.Kind, 1) == 0) out.push_back(e);
    return out;
  }

  // Resets the fields directly instead of reading the log out. Clearing eventLogged also makes the
  // library forget that a held button has had its press logged, which the next test relies on.
  void ClearEventLog() {
    InputState.eventCount = 0;
    for (int& logged : InputState.eventLogged) logged = 0;
  }
};

// Buttons are bits: 1 left, 2 right, 4 middle. The middle button goes down and up within one step,
// so the button state never shows it, but both logs do.
TEST_F(MouseTest, ButtonsFromTheWindowReachTheLogsAndTheButtonState) {
  Start();
  EXPECT_EQ(IsDirectInputMouseInUse(), 0) << "the Win32 state serves the mouse by default";
  PushButton(SDL_BUTTON_LEFT, true, 30, 40);
  PushButton(SDL_BUTTON_RIGHT, true, 50, 60);
  NextMillisecond();
  EXPECT_EQ(GetMouseButtons(), 1 | 2);
  PushButton(SDL_BUTTON_RIGHT, false, 51, 61);
  PushButton(SDL_BUTTON_MIDDLE, true, 5, 6);
  PushButton(SDL_BUTTON_MIDDLE, false, 7, 8);
  NextMillisecond();
  EXPECT_EQ(GetMouseButtons(), 1);

  int button = 0, x = 0, y = 0;
  // The last argument 0 leaves the entry in place, so the next call, with 1, removes this same
  // left click.
  ASSERT_EQ(GetMouseClickLog(&button, &x, &y, 0), 0);
  EXPECT_EQ(button, 1);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
  ASSERT_EQ(GetMouseClickLog(nullptr, nullptr, nullptr, 1), 0) << "peeked, then removed";
  ASSERT_EQ(GetMouseClickLog(&button, &x, &y, 1), 0);
  EXPECT_EQ(button, 2);
  ASSERT_EQ(GetMouseClickLog(&button, &x, &y, 1), 0);
  EXPECT_EQ(button, 4);
  // Only presses enter the click log: three were made, so a fourth removal finds nothing, although
  // two releases came in as well.
  EXPECT_EQ(GetMouseClickLog(&button, &x, &y, 1), -1);

  // The event log keeps presses and releases in the order they arrived, each with its own
  // position.
  std::vector<Event> expected = {{1, 30, 40, 0}, {2, 50, 60, 0}, {2, 51, 61, 1}, {4, 5, 6, 0}, {4, 7, 8, 1}};
  EXPECT_EQ(DrainEventLog(), expected);
  PushButton(SDL_BUTTON_LEFT, false, 31, 41);
  NextMillisecond();
  expected = {{1, 31, 41, 1}};
  EXPECT_EQ(DrainEventLog(), expected);
  EXPECT_EQ(GetMouseButtons(), 0);
}

TEST_F(MouseTest, AButtonHeldWithoutAnyLoggedMessageIsLoggedAtTheCursor) {
  Start();
  PushButton(SDL_BUTTON_LEFT, true, 30, 40);
  NextMillisecond();
  // The button is still down but its press is no longer on record, so the next read of the log has
  // to supply one.
  ClearEventLog();
  int cx = 0, cy = 0;
  // The supplied entry carries the cursor's position at the time of the read, so the expected
  // values are taken from there and not from the 30, 40 of the press.
  ASSERT_EQ(GetMousePosition(&cx, &cy), 0);
  std::vector<Event> expected = {{1, cx, cy, 0}};
  EXPECT_EQ(DrainEventLog(), expected);
  EXPECT_TRUE(DrainEventLog().empty()) << "logged once";
  PushButton(SDL_BUTTON_LEFT, false, 30, 40);
  NextMillisecond();
  ASSERT_EQ(DrainEventLog().size(), 1u);
}

// The last argument of Input_LogMouseEvent marks an inserted entry. A second press without a
// release between gets one put in front of it at -100, -100, so three calls leave four entries.
TEST_F(MouseTest, PressAfterPressInsertsAReleaseAndTheRealReleaseStillCounts) {
  Start();
  ASSERT_EQ(Input_LogMouseEvent(1, 10, 10, 0, 0), 0);
  ASSERT_EQ(Input_LogMouseEvent(1, 20, 20, 0, 0), 0);
  ASSERT_EQ(Input_LogMouseEvent(1, 30, 30, 1, 0), 0);
  ASSERT_EQ(InputState.eventCount, 4);
  EXPECT_EQ(InputState.eventLog[1].extra, 1) << "the inserted release";
  // Read without letting the buttons held now add anything (none are held).
  std::vector<Event> expected = {{1, 10, 10, 0}, {1, -100, -100, 1}, {1, 20, 20, 0}, {1, 30, 30, 1}};
  EXPECT_EQ(DrainEventLog(), expected) << "the real release after the second press is not lost";

  // A real event that the newest inserted entry already stands for is not
  // logged twice.
  ASSERT_EQ(Input_LogMouseEvent(2, 1, 1, 0, 0), 0);
  ASSERT_EQ(Input_LogMouseEvent(2, 2, 2, 1, 1), 0);  // inserted release
  // The inserted release already stands for this one, so the count stays at 2, while the last
  // event recorded for the button takes the real position.
  ASSERT_EQ(Input_LogMouseEvent(2, 3, 3, 1, 0), 0);  // its real counterpart
  EXPECT_EQ(InputState.eventCount, 2);
  EXPECT_EQ(InputState.eventLast[1].x, 3) << "it becomes the slot's last event";
  ClearEventLog();

  // Kinds alternate between press and release, so no release has to be inserted and each call
  // offers just one entry to the log.
  for (int i = 0; i < 70; ++i) Input_LogMouseEvent(4, i, i, i % 2, 0);
  EXPECT_EQ(InputState.eventCount, KV_MOUSE_LOG_SIZE) << "a full log drops new entries";
  ClearEventLog();
  for (int i = 0; i < 70; ++i) Input_LogMouseClick(1, i, i);
  EXPECT_EQ(InputState.clickCount, KV_MOUSE_LOG_SIZE);
  int x = -1;
  // The first click, at 0, is still there: a full log refuses new entries and does not overwrite
  // old ones.
  ASSERT_EQ(GetMouseClickLog(nullptr, &x, nullptr, 1), 0);
  EXPECT_EQ(x, 0) << "the oldest first";
}

TEST_F(MouseTest, WheelAccumulatorsGiveNotchesAndKeepTheRemainder) {
  Start();
  // A notch is 120 units and the division cuts toward zero, so 250 gives 2 and leaves 10, and -250
  // gives -2 and leaves -10.
  struct Case {
    int Sum, Notches, Left;
  } cases[] = {{250, 2, 10}, {-250, -2, -10}, {119, 0, 119}, {-120, -1, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    WindowSystemState.wheelVertical = c.Sum;
    // With 0 the sum stays as it was; with 1 only the whole notches are taken out.
    EXPECT_EQ(GetMouseWheel(0), c.Notches) << c.Sum;
    EXPECT_EQ(WindowSystemState.wheelVertical, c.Sum);
    EXPECT_EQ(GetMouseWheel(1), c.Notches);
    EXPECT_EQ(WindowSystemState.wheelVertical, c.Left);
    WindowSystemState.wheelHorizontal = c.Sum;
    EXPECT_EQ(GetMouseHWheel(1), c.Notches);
    EXPECT_EQ(WindowSystemState.wheelHorizontal, c.Left);
  }
  WindowSystemState.wheelVertical = 250;
  // The float version returns the fraction too, 250 / 120, so it leaves no remainder behind when
  // it clears.
  EXPECT_NEAR(GetMouseWheelF(1), 2.0833f, 1e-4);
  EXPECT_EQ(WindowSystemState.wheelVertical, 0);
  WindowSystemState.wheelHorizontal = -60;
  EXPECT_EQ(GetMouseHWheelF(1), -0.5f);

  // Real wheel notches, in units of 120; a turn the other way starts afresh.
  WindowSystemState.wheelVertical = 0;
  PushWheel(1);
  PushWheel(2);
  NextMillisecond();
  // Read without clearing, so that the three notches are still stored when the wheel turns back.
  // The result below is then -1 and not 3 - 1 = 2.
  EXPECT_EQ(GetMouseWheel(0), 3);
  PushWheel(-1);
  NextMillisecond();
  EXPECT_EQ(GetMouseWheel(1), -1);
  EXPECT_EQ(GetDirectInputWheel(1), 0) << "no DirectInput mouse in use";
}

TEST_F(MouseTest, DirectInputMouseWhenAsked) {
  SetUseDirectInput(1);
  Start();
  ASSERT_EQ(IsDirectInputMouseInUse(), 1);
  // This read has to come before the button is pushed, since it only acquires the device and
  // reports nothing held.
  EXPECT_EQ(GetMouseButtons(), 0) << "the first read acquires the device";
  PushButton(SDL_BUTTON_LEFT, true, 10, 10);
  PushWheel(2);
  NextMillisecond();
  EXPECT_EQ(GetMouseButtons(), 1);
  EXPECT_EQ(GetMouseWheel(1), 2);
  PushButton(SDL_BUTTON_LEFT, false, 10, 10);
  NextMillisecond();
  EXPECT_EQ(GetMouseButtons(), 0);
}

// Builds a frame whose positions follow from the ids, so a check can tell the points apart: id 3
// lies at 30, 60. Pass no more ids than a frame has points.
TouchFrame Frame(std::initializer_list<int> ids) {
  TouchFrame frame{};
  for (int id : ids) {
    TouchPoint& p = frame.points[frame.pointCount++];
    p.id = id;
    p.x = id * 10;
    p.y = id * 20;
  }
  return frame;
}

std::vector<int> Ids(const TouchPoint* points, int n) {
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) ids.push_back(points[i].id);
  return ids;
}

class TouchTest : public InputLibraryTest {};

// Each frame is compared with the one before it: new ids go to the down log, missing ones to the
// up log. {1, 2} followed by {2, 3} gives downs 1, 2, 3 and a single up, 1.
TEST_F(TouchTest, FramesFeedTheDownAndUpLogs) {
  Start();
  TouchFrame first = Frame({1, 2}), second = Frame({2, 3});
  ASSERT_EQ(Input_AddTouchFrame(&first), 0);
  ASSERT_EQ(Input_AddTouchFrame(&second), 0);
  EXPECT_EQ(Input_AddTouchFrame(nullptr), -1);
  // The point queries look at the newest frame only, so index 1 is id 3 and index 2 is already out
  // of range.
  EXPECT_EQ(GetTouchPointCount(), 2);
  int x = 0, y = 0, id = 0, device = -1, extra = -1;
  ASSERT_EQ(GetTouchPoint(1, &x, &y, &id, &device, &extra), 0);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 60);
  EXPECT_EQ(device, 0);
  EXPECT_EQ(extra, 0);
  EXPECT_EQ(GetTouchPoint(2, &x, &y, &id, &device, &extra), -1);
  EXPECT_EQ(GetTouchPoint(-1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);

  TouchPoint points[8];
  EXPECT_EQ(ReadTouchDownLog(points, 0, 0), 0) << "max 0 changes nothing";
  EXPECT_EQ(GetTouchDownLogCount(), 3);
  // Here 1 means peek and 0 removes, the reverse of the last argument of the mouse logs.
  ASSERT_EQ(ReadTouchDownLog(points, 8, 1), 3);
  EXPECT_EQ(Ids(points, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(GetTouchDownLogCount(), 3) << "peeked";
  // A buffer smaller than the log takes the oldest entries, 1 and 2, and leaves 3 for the single
  // read further down.
  ASSERT_EQ(ReadTouchDownLog(points, 2, 0), 2);
  EXPECT_EQ(GetTouchDownLogCount(), 1);
  ASSERT_EQ(ReadTouchUpLog(points, 8, 0), 1);
  EXPECT_EQ(points[0].id, 1);
  TouchPoint one{};
  // A nonzero id beforehand shows that the empty log overwrites the caller's point and does not
  // leave it untouched.
  one.id = 99;
  EXPECT_EQ(ReadTouchUpLogOne(&one, 0), &one);
  EXPECT_EQ(one.id, 0) << "an empty log gives zeros";
  EXPECT_EQ(ReadTouchDownLogOne(&one, 0), &one);
  EXPECT_EQ(one.id, 3);

  // Emptied by the caller: every point of the next frame counts as down again.
  ASSERT_EQ(ClearTouchFrameLog(), 0);
  // The same frame came last before the log was emptied, so without the clearing neither point
  // would count as new.
  ASSERT_EQ(Input_AddTouchFrame(&second), 0);
  EXPECT_EQ(GetTouchDownLogCount(), 2);
  EXPECT_EQ(GetTouchUpLogCount(), 0);
  ClearTouchDownLog();
  ClearTouchUpLog();
  EXPECT_EQ(GetTouchDownLogCount(), 0);
}

// Every frame holds one new id, so each contact is lifted by the next frame. That makes 121 downs,
// of which the ring keeps 120, and exactly 120 ups, as the last contact is never lifted.
TEST_F(TouchTest, RingsKeepTheNewest120) {
  Start();
  for (int i = 0; i < 121; ++i) {
    TouchFrame frame = Frame({i});
    frame.time = i;
    ASSERT_EQ(Input_AddTouchFrame(&frame), 0);
  }
  EXPECT_EQ(GetTouchFrameLogCount(), 120);
  TouchFrame frame{};
  EXPECT_EQ(ReadTouchFrameLogOne(&frame, 1), &frame);
  EXPECT_EQ(frame.time, 1) << "the first frame was overwritten";
  // Larger than the ring, so the return value shows how many frames there really were; they come
  // oldest first, with times 1 to 120.
  std::vector<TouchFrame> all(130);
  ASSERT_EQ(ReadTouchFrameLog(all.data(), 130, 0), 120);
  EXPECT_EQ(all[119].time, 120);
  EXPECT_EQ(GetTouchFrameLogCount(), 0);
  EXPECT_EQ(GetTouchDownLogCount(), 120);
  EXPECT_EQ(GetTouchUpLogCount(), 120);

  TouchFrame crowded{};
  // The count is cut to what the frame can hold; taken as it is, it would lead past the end of the
  // points array.
  crowded.pointCount = 1000;  // more than a frame holds
  ASSERT_EQ(Input_AddTouchFrame(&crowded), 0);
  EXPECT_EQ(GetTouchPointCount(), KV_TOUCH_POINTS);
}

TEST_F(TouchTest, FingersOnTheWindowBecomeTouchFrames) {
  Start();
  // SDL gives finger positions as fractions of the window, and the window id ties the event to the
  // fixture's window.
  auto finger = [&](Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    e.tfinger.windowID = SDL_GetWindowID(sdl_);
    SDL_PushEvent(&e);
  };
  finger(SDL_FINGERDOWN, 1, 0.25f, 0.5f);
  finger(SDL_FINGERDOWN, 2, 0.5f, 0.25f);
  finger(SDL_FINGERUP, 1, 0.25f, 0.5f);
  NextMillisecond();
  // Each finger event makes a frame of its own, even though all three arrive in one step.
  EXPECT_EQ(GetTouchFrameLogCount(), 3);
  ASSERT_EQ(GetTouchPointCount(), 1) << "the lifted contact is gone";
  int x = 0, y = 0, id = 0;
  ASSERT_EQ(GetTouchPoint(0, &x, &y, &id, nullptr, nullptr), 0);
  EXPECT_EQ(id, 2);
  // Fractions become pixels of a 640 by 480 window: 0.5 * 640 is 320 and 0.25 * 480 is 120.
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 120);
  TouchPoint points[4];
  ASSERT_EQ(ReadTouchDownLog(points, 4, 0), 2);
  EXPECT_EQ(points[0].x, 160);
  EXPECT_EQ(points[0].y, 240);
  ASSERT_EQ(ReadTouchUpLog(points, 4, 0), 1);
  EXPECT_EQ(points[0].id, 1);
}

}  // namespace
