// One daemon request through IPCServRequest against the floor: the same
// exchange written with bare socket calls, on a fresh connection each time as
// the client makes it, and on one kept-open connection (ping-pong).
//
// Request body 64 bytes; reply bodies 64 B, 4 KiB and 64 KiB.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "ipc/ipc_client.h"
#include "ipc/socket_io.h"

namespace {

// Times one daemon-style request and reply three ways against the same in-process BareServer:
// through IPCServRequest, with bare socket calls on a new connection per request, and with bare
// calls on one connection held open. The argument is the reply body size, and each run names its
// own socket through Name. kRequestSize is the request body length all three send.
constexpr size_t kRequestSize = 64;

// A bare server: answers every request on a connection with a reply of
// `reply_size` bytes, until the peer closes (one request per connection for
// the client, many for ping-pong).
class BareServer {
 public:
  // reply_ holds the whole reply frame, built once: reply_size bytes of 'r' with the encoded reply
  // header in front, so Run answers each request with a single send.
  BareServer(const std::string& name, size_t reply_size) : reply_(reply_size, 'r') {
    uint8_t h[zep::frame::kHeaderSize];
    zep::frame::EncodeReplyHeader(h, static_cast<uint32_t>(reply_size), 0);
    reply_.insert(0, reinterpret_cast<char*>(h), sizeof h);
    sockaddr_un addr;
    socklen_t len = zep::frame::MakeAbstractAddress(name, &addr);
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 128) != 0)
      std::abort();
    thread_ = std::thread([this] { Run(); });
  }
  ~BareServer() {
    // stop_ is set before shutdown, so when the blocked accept in Run returns the loop sees it and
    // ends; the thread is joined before fd_ is closed, so Run never uses a closed descriptor.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

 private:
  void Run() {
    // One 1 MiB buffer takes every request body; a header declaring more than that ends the
    // connection.
    std::string body(1 << 20, '\0');
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // Serves one connection until a read or send fails, which is how the peer closing shows up:
      // one pass for a fresh connection, many for ping-pong.
      for (;;) {
        uint8_t h[zep::frame::kHeaderSize];
        if (zep::ipc::RecvAll(c, h, sizeof h) != sizeof h) break;
        uint32_t n = zep::frame::DecodeRequestHeader(h).length;
        if (n > body.size() || zep::ipc::RecvAll(c, body.data(), n) != n) break;
        if (!zep::ipc::SendAll(c, reply_.data(), reply_.size())) break;
      }
      close(c);
    }
  }
  std::string reply_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ZEP_ROOT is set once per process, to a path holding the pid, before any name is rooted;
// ("fresh", 4096) then gives kZepservSocket + ".fresh.4096" under that root.
std::string Name(const char* what, int64_t size) {
  static const bool rooted = [] {
    setenv("ZEP_ROOT", ("/zep-ipc-bench." + std::to_string(getpid())).c_str(), 1);
    return true;
  }();
  (void)rooted;
  return zep::names::Rooted(std::string(zep::names::kZepservSocket) + "." + what + "." +
                            std::to_string(size));
}

int Connect(const std::string& name) {
  sockaddr_un addr;
  socklen_t len = zep::frame::MakeAbstractAddress(name, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) std::abort();
  return fd;
}

// One exchange with bare calls: header and body in one send, then the reply.
bool BareExchange(int fd, const std::string& request, std::string& reply) {
  if (!zep::ipc::SendAll(fd, request.data(), request.size())) return false;
  uint8_t h[zep::frame::kHeaderSize];
  if (zep::ipc::RecvAll(fd, h, sizeof h) != sizeof h) return false;
  uint32_t n = zep::frame::DecodeReplyHeader(h).length;
  // reply is resized to the header's length, so one string serves every iteration.
  reply.resize(n);
  return zep::ipc::RecvAll(fd, reply.data(), n) == n;
}

std::string RequestFrame() {
  uint8_t h[zep::frame::kHeaderSize];
  zep::frame::EncodeRequestHeader(h, zep::frame::kCodeXmlConsole, kRequestSize);
  return std::string(reinterpret_cast<char*>(h), sizeof h) + std::string(kRequestSize, 'q');
}

void BM_IPCServRequest(benchmark::State& state) {
  std::string name = Name("client", state.range(0));
  BareServer server(name, static_cast<size_t>(state.range(0)));
  OpenIPCServLib(name.c_str());
  std::string body(kRequestSize, 'q');
  for (auto _ : state) {
    size_t len = 0;
    char* reply = nullptr;
    if (IPCServRequest(zep::frame::kCodeXmlConsole, body.size(), body.data(), &len, &reply) != 0)
      state.SkipWithError("request failed");
    // The buffer IPCServRequest hands back is released with std::free on each pass.
    std::free(reply);
  }
  CloseIPCServLib();
  // Headers are not counted: at 4096 each iteration adds 4096 + 64 = 4160 bytes.
  state.SetBytesProcessed(state.iterations() * (state.range(0) + kRequestSize));
}

void BM_BareFreshConnection(benchmark::State& state) {
  std::string name = Name("fresh", state.range(0));
  BareServer server(name, static_cast<size_t>(state.range(0)));
  std::string request = RequestFrame(), reply;
  for (auto _ : state) {
    // A new connection each pass, so connect and accept are inside the timing.
    int fd = Connect(name);
    if (!BareExchange(fd, request, reply)) state.SkipWithError("exchange failed");
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) + kRequestSize));
}

void BM_BarePingPong(benchmark::State& state) {
  std::string name = Name("pingpong", state.range(0));
  BareServer server(name, static_cast<size_t>(state.range(0)));
  std::string request = RequestFrame(), reply;
  // One connection serves every iteration; the server's per-connection loop answers each request
  // in turn.
  int fd = Connect(name);
  for (auto _ : state)
    if (!BareExchange(fd, request, reply)) state.SkipWithError("exchange failed");
  close(fd);
  state.SetBytesProcessed(state.iterations() * (state.range(0) + kRequestSize));
}

// Real time, because the server's work runs on its own thread, outside this thread's CPU time.
BENCHMARK(BM_IPCServRequest)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_BareFreshConnection)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_BarePingPong)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
