// A window-less game server as a user writes one, run by the network tests
// as a program of its own so that its environment is exactly the one they
// give it (no X display, no video driver named). In its working folder it:
// starts the library window-less (with sound, or without it when the first
// argument is "nosound"), says which video driver the platform took,
// listens, takes a plain socket peer and a connection it dials itself,
// exchanges bytes both ways on each, waits on the clock, reads a file the
// test left there, and shuts down. Each step it passes is one line on
// standard output; the first that fails is named there and ends it with
// exit code 1. With "windowed" it only starts the library with its window,
// and says "refused" when the start-up fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <SDL.h>

#include "KvFile.h"
#include "KvHandle.h"
#include "KvNetwork.h"
#include "KvSound.h"
#include "KvSystem.h"
#include "ws2_32/Ws2_32.h"

namespace {

int Fail(const char* step) {
  std::printf("failed: %s\n", step);
  std::fflush(stdout);
  return 1;
}

void Passed(const char* step) {
  std::printf("%s\n", step);
  std::fflush(stdout);
}

// Runs the library's message pump until the condition holds; false when it
// did not within a generous limit (the limit only catches a hang).
bool PumpUntil(const std::function<bool()>& condition) {
  const int start = ClockMs();
  while (!condition()) {
    if (PumpMessages() != 0) return false;
    if (ClockMs() - start > 60000) return false;
    SleepThread(1);
  }
  return true;
}

uint16_t ListenerPort() {
  auto* listener = reinterpret_cast<NetworkHandleData*>(LookupHandle(NetWorkSystem.listenHandle));
  if (listener == nullptr) return 0;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(ws2_32::Ws2_32_Descriptor(listener->sock), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// The next accepted connection, or -1.
int Accepted() {
  int handle = -1;
  if (!PumpUntil([&] { return (handle = PopAcceptedNetWork()) >= 0; })) return -1;
  return handle;
}

// Waits for count bytes on the connection and takes them.
std::string Receive(int handle, int count) {
  if (!PumpUntil([&] { return GetNetWorkDataLength(handle) >= count; })) return "";
  std::string bytes(static_cast<size_t>(count), '\0');
  if (NetWorkRecv(handle, bytes.data(), count) != 0) return "";
  return bytes;
}

// A burst on the wire: its length as 4 bytes little-endian, then its bytes.
std::string Burst(const std::string& bytes) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
  return out + bytes;
}

bool ReadPlain(int fd, std::string* out, size_t count) {
  out->assign(count, '\0');
  size_t have = 0;
  while (have < count) {
    ssize_t n = ::recv(fd, out->data() + have, count - have, 0);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

// A plain socket peer connects to the listener, sends a burst and reads one.
int PlainPeer(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("plain socket");
  timeval limit{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result = 1;
  std::string reply;
  int handle = -1;
  const std::string sent = Burst("hello");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    result = Fail("plain peer connects");
  } else if ((handle = Accepted()) < 0) {
    result = Fail("plain peer accepted");
  } else if (::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
    result = Fail("plain peer sends");
  } else if (Receive(handle, 5) != "hello") {
    result = Fail("plain peer's bytes received");
  } else if (NetWorkSend(handle, "world!", 6) != 0) {
    result = Fail("reply to plain peer sent");
  } else if (!PumpUntil([&] { return GetNetWorkSendDataLength(handle) == 0; }) || !ReadPlain(fd, &reply, 10) ||
             reply != Burst("world!")) {
    result = Fail("plain peer reads the reply");
  } else {
    result = 0;
  }
  ::close(fd);
  if (handle >= 0) HangUpNetWork(handle);
  return result;
}

// A connection dialled by the library itself to its own listener.
int DialledPeer(uint16_t port) {
  const NetAddress4 loopback{{127, 0, 0, 1}};
  const int dialled = DialNetWorkAsync(loopback, static_cast<int>(port));
  if (dialled < 0) return Fail("dial");
  const int accepted = Accepted();
  if (accepted < 0) return Fail("dialled connection accepted");
  if (!PumpUntil([&] { return GetNetWorkAcceptState(dialled) == 1; })) return Fail("dial connects");
  if (NetWorkSend(dialled, "ping", 4) != 0 || Receive(accepted, 4) != "ping") return Fail("dialler to listener");
  if (NetWorkSend(accepted, "pong!", 5) != 0 || Receive(dialled, 5) != "pong!") return Fail("listener to dialler");
  HangUpNetWork(dialled);
  HangUpNetWork(accepted);
  return 0;
}

int Run(bool sound) {
  SetWindowlessMode(1);
  SetNoSoundMode(sound ? 0 : 1);
  if (LibraryStartup() != 0) return Fail("start-up");
  Passed("started");
  const char* driver = SDL_GetCurrentVideoDriver();
  std::printf("video: %s\n", driver != nullptr ? driver : "none");
  if (sound && SoundPlatform_IsOpen() != 1) return Fail("sound output open");

  if (BeginNetWorkListen(0) != 0) return Fail("listen");
  const uint16_t port = ListenerPort();
  if (port == 0) return Fail("listener's port");
  Passed("listening");
  if (PlainPeer(port) != 0) return 1;
  Passed("plain peer served");
  if (DialledPeer(port) != 0) return 1;
  Passed("dialled peer served");
  if (EndNetWorkListen() != 0) return Fail("end of listening");

  const int before = ClockMs();
  if (before < 0 || WaitMilliseconds(30) != 0) return Fail("wait");
  if (ClockMs() - before < 30) return Fail("clock advances over a wait");
  Passed("clock");

  uint64_t file = PathStream_OpenNarrow("data.txt", 0, 1, 0);
  char text[32] = {};
  const uint64_t read = file != 0 ? PathStream_Read(text, 1, sizeof text - 1, file) : 0;
  if (file != 0) PathStream_Close(file);
  if (read != 12 || std::strcmp(text, "server data\n") != 0) return Fail("file read");
  Passed("file");

  if (LibraryShutdown() != 0) return Fail("shut-down");
  Passed("ended");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "windowed") {
    SetNoSoundMode(1);
    if (LibraryStartup() == 0) return Fail("refusal");
    Passed("refused");
    return 0;
  }
  return Run(mode != "nosound");
}
