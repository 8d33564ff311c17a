// Windows thread, event, semaphore and wait behaviour that the library relies on.
#include "kernel32/Kernel32.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace kernel32;

// Runs small thread functions and watches them through handles, exit codes and a shared Probe. A
// test creates the Probe on its own stack and passes its address to the thread, so it must wait
// for the thread to end before it returns. Thread functions raise Runs after the step under test,
// which makes the counter show whether they got past a suspend or a wait. The later tests cover
// events, semaphores, refused handles and critical sections. The tests wait on threads with a
// limit of 5 seconds, so a thread that hangs becomes a failed check.
struct Probe {
  std::atomic<int> Runs{0};
  std::atomic<int> Parked{0};
  // Must hold the event before a thread with WaitForRelease is created, as the thread reads it
  // without any lock.
  HANDLE Release = nullptr;
};

DWORD WINAPI CountRun(LPVOID parameter) {
  static_cast<Probe*>(parameter)->Runs.fetch_add(1);
  // A value other than 0, so that a code that was really passed on differs from a default.
  return 7;
}

// Parks itself first, as the library's threads do, then counts.
DWORD WINAPI ParkThenCount(LPVOID parameter) {
  auto* probe = static_cast<Probe*>(parameter);
  probe->Parked.store(1);
  // Returns only once another thread has resumed this one, so the count below proves the resume.
  SuspendThread(GetCurrentThread());
  probe->Runs.fetch_add(1);
  return 0;
}

DWORD WINAPI WaitForRelease(LPVOID parameter) {
  auto* probe = static_cast<Probe*>(parameter);
  // Has no time limit: the test must set the event, or this thread does not end.
  WaitForSingleObject(probe->Release, INFINITE);
  probe->Runs.fetch_add(1);
  return 3;
}

DWORD WINAPI ExitEarly(LPVOID) {
  // The 42 differs from the 0 below, so the exit code shows which of the two ended the thread.
  ExitThread(42);
  return 0;  // never reached
}

// A thread that meets an SDL error (SDL keeps its text for the thread), then
// returns or, given a non-null parameter, ends with ExitThread.
DWORD WINAPI MeetSdlError(LPVOID parameter) {
  SDL_SetError("a device of this thread would not open");
  if (parameter != nullptr) ExitThread(5);
  return 5;
}

// Gives a thread time to do what it should not do yet. It is used before checks that something has
// not happened, so a slow machine cannot make them fail; things that must happen are awaited
// through a handle or a join.
void SettleBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

TEST(Kernel32Thread, CreatedSuspendedDoesNotRunUntilResumed) {
  Probe probe;
  HANDLE thread = CreateThread(nullptr, 0, CountRun, &probe, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  SettleBriefly();
  EXPECT_EQ(probe.Runs.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // ResumeThread returns the suspend count from before the call: 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.Runs.load(), 1);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Kernel32Thread, SelfSuspendedThreadWaitsForResume) {
  Probe probe;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ParkThenCount, &probe, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());

  // Resume until the thread was really parked: a resume that finds it running
  // returns 0 and must not count towards a later suspend.
  DWORD previous;
  // A failed resume returns the largest DWORD, which also ends the loop and is then caught by the
  // check for 1.
  do {
    previous = ResumeThread(thread);
    if (previous == 0) std::this_thread::yield();
  } while (previous == 0);
  EXPECT_EQ(previous, 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.Runs.load(), 1);
  CloseHandle(thread);
}

TEST(Kernel32Thread, ResumeBeforeParkingDoesNotCount) {
  Probe probe;
  probe.Release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Running (blocked in a wait, not suspended): resume reports 0 three times.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ResumeThread(thread), 0u);
  // The thread may not have reached its wait yet. That does no harm, as the manual-reset event
  // stays set.
  SetEvent(probe.Release);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(probe.Release);
}

// Runs a thread to its end; its exit code, or ~0 where it did not start or
// end within 5 s.
DWORD RunToEnd(LPTHREAD_START_ROUTINE start, LPVOID parameter) {
  HANDLE thread = CreateThread(nullptr, 0, start, parameter, 0, nullptr);
  if (thread == nullptr) return ~0u;
  DWORD code = ~0u;
  // Puts ~0 back in case the failed query changed the code. None of the thread functions used here
  // ends with that value.
  if (WaitForSingleObject(thread, 5000) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &code)) code = ~0u;
  CloseHandle(thread);
  return code;
}

TEST(Kernel32Thread, ExitThreadSetsTheExitCode) { EXPECT_EQ(RunToEnd(ExitEarly, nullptr), 42u); }

// What SDL kept for a thread is given back as it ends, however it ends: the
// leak checker of the sanitizer pass reports it otherwise.
TEST(Kernel32Thread, WhatSdlKeptForTheThreadGoesWithIt) {
  // Only its address matters, as a parameter that is not null.
  int ending = 0;
  EXPECT_EQ(RunToEnd(MeetSdlError, nullptr), 5u);  // returns
  EXPECT_EQ(RunToEnd(MeetSdlError, &ending), 5u);  // ExitThread
}

TEST(Kernel32Thread, PriorityIsKeptAndBadValuesRefused) {
  Probe probe;
  // Kept suspended so that the thread cannot end while its priority is set and read.
  HANDLE thread = CreateThread(nullptr, 0, CountRun, &probe, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_FALSE(SetThreadPriority(thread, 7));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
  ResumeThread(thread);
  WaitForSingleObject(thread, 5000);
  CloseHandle(thread);
}

TEST(Kernel32Wait, ReturnsTheSignalledObjectAndTimesOut) {
  HANDLE events[3];
  // Auto-reset and not signalled: the second and third arguments are both FALSE.
  for (HANDLE& e : events) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The first call only polls, while the second really blocks for 20 ms; both must report the
  // timeout.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 20), WAIT_TIMEOUT);

  // Signals while the main thread is normally already waiting. Should it come first, the event
  // stays set until a wait takes it, so the signal is not lost.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetEvent(events[2]);
  });
  // The result carries the index of the signalled object, here 2.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 5000), WAIT_OBJECT_0 + 2);
  // The lambda uses the events by reference, so it must have finished before they are closed.
  setter.join();
  // Auto-reset: the wait consumed the signal.
  EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_TIMEOUT);

  // Wait-all needs every object at once.
  SetEvent(events[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0) << "a failed wait-all consumes nothing";
  SetEvent(events[0]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(Kernel32Wait, ManualResetEventStaysSignalled) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetEvent(event);
  // Three waits in a row succeed because a wait does not clear a manual-reset event.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Kernel32Wait, ManualResetReleasesEveryWaiter) {
  Probe probe;
  probe.Release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE threads[4];
  for (HANDLE& t : threads) t = CreateThread(nullptr, 0, WaitForRelease, &probe, 0, nullptr);
  SettleBriefly();
  EXPECT_EQ(probe.Runs.load(), 0);
  // One call has to free all four threads; an auto-reset event would let through just one. A
  // thread that gets to its wait late passes as well.
  SetEvent(probe.Release);
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.Runs.load(), 4);
  for (HANDLE t : threads) CloseHandle(t);
  CloseHandle(probe.Release);
}

TEST(Kernel32Wait, SemaphoreCountsAndRefusesOverflow) {
  // Starts at 1 with a maximum of 2. The first wait takes it to 0 and the release of 2 brings it
  // to 2, with 0 as the previous count. One more is refused and leaves it at 2, so exactly two
  // further waits succeed.
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr)) << "above the maximum";
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
  // An initial count above the maximum gives no semaphore.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
}

TEST(Kernel32Handles, WrongHandlesAreRefused) {
  int notAnObject = 0;
  // The address of a local variable is not null but belongs to no kernel32 object, so it must be
  // recognised as foreign.
  HANDLE bogus = &notAnObject;
  EXPECT_FALSE(CloseHandle(bogus));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(bogus));
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(ResumeThread(bogus), static_cast<DWORD>(-1));

  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_FALSE(CloseHandle(event)) << "a second close is refused";
  EXPECT_EQ(WaitForMultipleObjects(0, &event, FALSE, 0), WAIT_FAILED);
}

TEST(Kernel32Sync, CriticalSectionIsRecursiveAndExcludes) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // re-entry from the owner does not block
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  SettleBriefly();
  EXPECT_FALSE(entered.load());
  // The section was entered twice, so the first leave still keeps the other thread out; only the
  // second lets it in.
  LeaveCriticalSection(&section);
  SettleBriefly();
  // An EXPECT, not an ASSERT: returning here would destroy a std::thread that was not joined,
  // which ends the program.
  EXPECT_FALSE(entered.load()) << "still held once";
  LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered.load());
  DeleteCriticalSection(&section);
}

TEST(Kernel32Sync, SleepZeroYields) {
  // Has only to return; no minimum time applies to 0.
  Sleep(0);
  // The steady clock is not moved by changes to the system time, so the difference is the time
  // that really passed.
  auto start = std::chrono::steady_clock::now();
  Sleep(5);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

}  // namespace
