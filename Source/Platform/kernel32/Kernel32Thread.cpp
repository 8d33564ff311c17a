// Korvan platform layer: kernel32 threads, events, semaphores, waits and
// critical sections.
//
// Every waitable object lives under one lock and one condition variable: a
// state change wakes all waiters, each of which re-checks its own objects.
// Threads carry a Windows-style suspend count. A thread can always suspend
// itself; another thread's count can only be raised while that thread is
// parked (created suspended, or suspended by itself), since POSIX cannot stop
// a running thread from outside.
#include "kernel32/Kernel32.h"

#include <SDL.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace kernel32 {
namespace {

enum class ObjectKind { Event, Semaphore, Thread };

struct KernelObject {
  ObjectKind Kind;
  int References = 1;  // guarded by g_lock
  bool HandleOpen = true;  // each object has one handle; closing it twice is refused
  // Event
  bool ManualReset = false;
  bool Signalled = false;
  // Semaphore
  LONG Count = 0;
  LONG Maximum = 0;
  // Thread
  LPTHREAD_START_ROUTINE Start = nullptr;
  LPVOID Parameter = nullptr;
  DWORD ThreadId = 0;
  pid_t LinuxTid = 0;
  DWORD SuspendCount = 0;
  bool Parked = false;   // waiting in a suspend
  bool Ended = false;
  DWORD ExitCode = STILL_ACTIVE;
  int Priority = THREAD_PRIORITY_NORMAL;
};

std::mutex g_lock;
// Never destroyed: parked threads still wait on it when the process calls
// exit() (a script's os.exit, say), and destroying a condition variable that
// has waiters blocks for good.
std::condition_variable& g_changed = *new std::condition_variable;
std::atomic<DWORD> g_nextThreadId{1000};

std::unordered_set<KernelObject*>& Object_Live() {
  static auto* live = new std::unordered_set<KernelObject*>();  // outlives every thread
  return *live;
}

const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

thread_local KernelObject* t_self = nullptr;
thread_local DWORD t_threadId = 0;

// Adopts a thread we did not create (the main thread, say) on its first use,
// and lets go of it when that thread ends.
struct ForeignThread {
  KernelObject* Object = nullptr;
  ~ForeignThread() {
    if (Object == nullptr) return;
    std::lock_guard<std::mutex> guard(g_lock);
    Object->Ended = true;
    Object->ExitCode = 0;
    if (--Object->References == 0) {
      Object_Live().erase(Object);
      delete Object;
    }
    g_changed.notify_all();
  }
};
thread_local ForeignThread t_foreign;

DWORD Thread_CurrentId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}

// The calling thread's object; g_lock must be held.
KernelObject* Thread_SelfLocked() {
  if (t_self == nullptr) {
    auto* object = new KernelObject{ObjectKind::Thread};
    object->ThreadId = Thread_CurrentId();
    object->LinuxTid = static_cast<pid_t>(syscall(SYS_gettid));
    object->HandleOpen = false;  // reached only through the pseudo handle
    Object_Live().insert(object);
    t_self = object;
    t_foreign.Object = object;
  }
  return t_self;
}

// Resolves a handle to a live object, or null; g_lock must be held.
KernelObject* Object_FromHandleLocked(HANDLE handle) {
  if (handle == kCurrentThreadPseudo) return Thread_SelfLocked();
  auto* object = static_cast<KernelObject*>(handle);
  return Object_Live().count(object) && object->HandleOpen ? object : nullptr;
}

void Object_ReleaseLocked(KernelObject* object) {
  if (--object->References == 0) {
    Object_Live().erase(object);
    delete object;
  }
}

HANDLE Object_Register(KernelObject* object) {
  std::lock_guard<std::mutex> guard(g_lock);
  Object_Live().insert(object);
  return object;
}

bool Object_IsSignalled(const KernelObject* object) {
  switch (object->Kind) {
    case ObjectKind::Event: return object->Signalled;
    case ObjectKind::Semaphore: return object->Count > 0;
    case ObjectKind::Thread: return object->Ended;
  }
  return false;
}

void Object_Consume(KernelObject* object) {
  if (object->Kind == ObjectKind::Event && !object->ManualReset) object->Signalled = false;
  if (object->Kind == ObjectKind::Semaphore) --object->Count;
}

int Thread_NiceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -15;
    default: return 0;
  }
}

bool Thread_IsPriority(int priority) {
  return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
         (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

// Best effort: raising above normal needs privileges we usually lack.
void Thread_ApplyPriority(pid_t tid, int priority) {
  if (tid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), Thread_NiceFor(priority));
}

// Parks the calling thread while its suspend count is above zero; g_lock held.
void Thread_ParkLocked(std::unique_lock<std::mutex>& lock, KernelObject* self) {
  while (self->SuspendCount > 0) {
    self->Parked = true;
    g_changed.wait(lock);
  }
  self->Parked = false;
}

void Thread_Finish(KernelObject* self, DWORD exitCode) {
  // What SDL kept for the thread (the text of an error it met) is freed by
  // SDL only for the threads it starts itself.
  SDL_TLSCleanup();
  std::lock_guard<std::mutex> guard(g_lock);
  self->ExitCode = exitCode;
  self->Ended = true;
  t_self = nullptr;
  Object_ReleaseLocked(self);
  g_changed.notify_all();
}

void* Thread_Trampoline(void* argument) {
  auto* self = static_cast<KernelObject*>(argument);
  t_self = self;
  t_threadId = self->ThreadId;
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  {
    std::unique_lock<std::mutex> lock(g_lock);
    self->LinuxTid = static_cast<pid_t>(syscall(SYS_gettid));
    Thread_ApplyPriority(self->LinuxTid, self->Priority);
    Thread_ParkLocked(lock, self);
    start = self->Start;
    parameter = self->Parameter;
  }
  DWORD code = start(parameter);
  Thread_Finish(self, code);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- critical sections

// A critical section is a re-entrant futex lock kept in the section's own
// fields: LockCount is the lock word (0 free, 1 held, 2 held and a thread may
// be asleep on it), OwningThread the holder's thread id, RecursionCount its
// depth. The uncontended path is one compare-and-swap each way and no system
// call. A thread that finds the section held sleeps at once, without
// spinning: measured with the tracked allocator's benchmark (its one lock
// taken by every thread), spinning before sleeping, for a few hundred or a few
// thousand pauses, and the earlier trylock loop over a recursive pthread mutex
// all gave less throughput with 2 and 4 threads than sleeping at once. A
// holder that keeps the processor runs on with the shared data in its cache,
// while a spinning waiter only pulls that data away.

namespace {

long SectionFutex(LONG* word, int operation, LONG value) {
  return syscall(SYS_futex, word, operation | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

void SectionAcquireContended(LPCRITICAL_SECTION section) {
  LONG* word = &section->LockCount;
  while (__atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE) != 0) SectionFutex(word, FUTEX_WAIT, 2);
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) { std::memset(section, 0, sizeof *section); }

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION) {}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  const HANDLE self = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(Thread_CurrentId()));
  // Only the holder can find its own id here; everyone else reads another id or none.
  if (__atomic_load_n(&section->OwningThread, __ATOMIC_RELAXED) == self) {
    section->RecursionCount += 1;
    return;
  }
  LONG expected = 0;
  if (!__atomic_compare_exchange_n(&section->LockCount, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
    SectionAcquireContended(section);
  __atomic_store_n(&section->OwningThread, self, __ATOMIC_RELAXED);
  section->RecursionCount = 1;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (--section->RecursionCount != 0) return;
  __atomic_store_n(&section->OwningThread, nullptr, __ATOMIC_RELAXED);
  if (__atomic_exchange_n(&section->LockCount, 0, __ATOMIC_RELEASE) == 2)
    SectionFutex(&section->LockCount, FUTEX_WAKE, 1);
}

// ---------------------------------------------------------------- threads

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new KernelObject{ObjectKind::Thread};
  object->References = 2;  // the handle and the running thread
  object->Start = start;
  object->Parameter = parameter;
  object->ThreadId = g_nextThreadId.fetch_add(1);
  object->SuspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  Object_Register(object);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize >= static_cast<SIZE_T>(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&attributes, stackSize);
  pthread_t thread;
  int failed = pthread_create(&thread, &attributes, Thread_Trampoline, object);
  pthread_attr_destroy(&attributes);
  if (failed) {
    std::lock_guard<std::mutex> guard(g_lock);
    Object_Live().erase(object);
    delete object;
    Kernel32_SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = object->ThreadId;
  return object;
}

void WINAPI ExitThread(DWORD exitCode) {
  KernelObject* self;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    self = t_self;
  }
  if (self != nullptr && self != t_foreign.Object) Thread_Finish(self, exitCode);
  pthread_exit(nullptr);
}

HANDLE WINAPI GetCurrentThread() { return kCurrentThreadPseudo; }

DWORD WINAPI GetCurrentThreadId() { return Thread_CurrentId(); }

DWORD WINAPI SuspendThread(HANDLE thread) {
  std::unique_lock<std::mutex> lock(g_lock);
  KernelObject* target = Object_FromHandleLocked(thread);
  if (target == nullptr || target->Kind != ObjectKind::Thread || target->Ended) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  KernelObject* self = Thread_SelfLocked();
  DWORD previous = target->SuspendCount;
  if (target == self) {
    ++target->SuspendCount;
    ++self->References;  // stay alive while parked even if every handle closes
    Thread_ParkLocked(lock, self);
    Object_ReleaseLocked(self);
    return previous;
  }
  if (!target->Parked && target->SuspendCount == 0) {
    Kernel32_SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  ++target->SuspendCount;
  return previous;
}

DWORD WINAPI ResumeThread(HANDLE thread) {
  std::lock_guard<std::mutex> guard(g_lock);
  KernelObject* target = Object_FromHandleLocked(thread);
  if (target == nullptr || target->Kind != ObjectKind::Thread) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous = target->SuspendCount;
  if (previous > 0) {
    --target->SuspendCount;
    if (target->SuspendCount == 0) g_changed.notify_all();
  }
  return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  std::lock_guard<std::mutex> guard(g_lock);
  KernelObject* target = Object_FromHandleLocked(thread);
  if (target == nullptr || target->Kind != ObjectKind::Thread || exitCode == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = target->Ended ? target->ExitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  std::lock_guard<std::mutex> guard(g_lock);
  KernelObject* target = Object_FromHandleLocked(thread);
  if (target == nullptr || target->Kind != ObjectKind::Thread) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!Thread_IsPriority(priority)) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  target->Priority = priority;
  if (!target->Ended) Thread_ApplyPriority(target->LinuxTid, priority);
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
  std::lock_guard<std::mutex> guard(g_lock);
  KernelObject* target = Object_FromHandleLocked(thread);
  if (target == nullptr || target->Kind != ObjectKind::Thread) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return target->Priority;
}

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) pause();
  }
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

// ---------------------------------------------------------------- events and semaphores

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr && name[0] != 0) {
    // Named objects are shared between processes on Windows; we have none.
    Kernel32_SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto* object = new KernelObject{ObjectKind::Event};
  object->ManualReset = manualReset != FALSE;
  object->Signalled = initialState != FALSE;
  return Object_Register(object);
}

BOOL WINAPI SetEvent(HANDLE event) {
  std::lock_guard<std::mutex> guard(g_lock);
  KernelObject* object = Object_FromHandleLocked(event);
  if (object == nullptr || object->Kind != ObjectKind::Event) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Signalled = true;
  g_changed.notify_all();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
  std::lock_guard<std::mutex> guard(g_lock);
  KernelObject* object = Object_FromHandleLocked(event);
  if (object == nullptr || object->Kind != ObjectKind::Event) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Signalled = false;
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name != nullptr && name[0] != 0) {
    Kernel32_SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto* object = new KernelObject{ObjectKind::Semaphore};
  object->Count = initialCount;
  object->Maximum = maximumCount;
  return Object_Register(object);
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  std::lock_guard<std::mutex> guard(g_lock);
  KernelObject* object = Object_FromHandleLocked(semaphore);
  if (object == nullptr || object->Kind != ObjectKind::Semaphore) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (releaseCount <= 0 || releaseCount > object->Maximum - object->Count) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);  // Windows: ERROR_TOO_MANY_POSTS
    return FALSE;
  }
  if (previousCount != nullptr) *previousCount = object->Count;
  object->Count += releaseCount;
  g_changed.notify_all();
  return TRUE;
}

// ---------------------------------------------------------------- waits and handles

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(g_lock);
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = Object_FromHandleLocked(handles[i]);
    if (objects[i] == nullptr) {
      Kernel32_SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  // Hold the objects while waiting, so that a handle closed meanwhile cannot
  // free what we are looking at.
  for (DWORD i = 0; i < count; ++i) ++objects[i]->References;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (waitAll) {
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = Object_IsSignalled(objects[i]);
      if (all) {
        for (DWORD i = 0; i < count; ++i) Object_Consume(objects[i]);
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      bool found = false;
      for (DWORD i = 0; i < count; ++i) {
        if (Object_IsSignalled(objects[i])) {
          Object_Consume(objects[i]);
          result = WAIT_OBJECT_0 + i;
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (milliseconds == 0) break;
    if (milliseconds == INFINITE) {
      g_changed.wait(lock);
    } else if (g_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look happens on the next pass only if time remains.
      if (std::chrono::steady_clock::now() >= deadline) {
        milliseconds = 0;
      }
    }
  }
  for (DWORD i = 0; i < count; ++i) Object_ReleaseLocked(objects[i]);
  return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// Waitable objects close here; file and find handles (and the refusal of
// anything else) go to the files' hook.
BOOL WINAPI CloseHandle(HANDLE handle) {
  if (handle == kCurrentThreadPseudo) return TRUE;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    KernelObject* object = Object_FromHandleLocked(handle);
    if (object != nullptr) {
      object->HandleOpen = false;
      Object_ReleaseLocked(object);
      return TRUE;
    }
  }
  return Kernel32_CloseFileHandle(handle);
}

}  // namespace kernel32
