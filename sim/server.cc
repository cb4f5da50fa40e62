// The frame server.
#include "sim/server.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "ipc/socket_io.h"
#include "sim/faults.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

constexpr uint32_t kInvalid = 22;
constexpr uint32_t kNoMemory = 12;

const char* const kSocketNames[kSocketCount] = {names::kZepservSocket, names::kZep2rukSocket};

// Reads up to n bytes; returns how many arrived before end of stream, error
// or time-out.
size_t ReadFull(int fd, void* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, static_cast<char*>(buf) + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

bool WriteAll(int fd, const void* a, size_t an, const void* b, size_t bn) {
  // Header and body go out through one SendAll call as two pieces. A zero-length body piece is
  // passed along as well.
  iovec pieces[2] = {{const_cast<void*>(a), an}, {const_cast<void*>(b), bn}};
  return zep::ipc::SendAll(fd, pieces, 2);
}

void SetTimeouts(int fd, int ms) {
  // Splits milliseconds into seconds and microseconds: 10000 gives {10, 0} and 1500 gives {1,
  // 500000}. Both directions get the limit, so no single read or write on a client blocks longer
  // than that.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

const char* SocketLabel(Socket socket) {
  return socket == Socket::kZepserv ? "zepserv" : "zep2ruk";
}

Server::Server(State& state, Faults& faults, ServerLimits limits)
    : state_(state), faults_(faults), limits_(limits) {}

Server::~Server() {
  // Only descriptors still open are closed here. Run closes them itself and leaves -1, so nothing
  // is closed twice.
  for (int& fd : listeners_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool Server::Listen(std::string* error) {
  for (int i = 0; i < kSocketCount; ++i) {
    const std::string name = names::Rooted(kSocketNames[i]);
    sockaddr_un addr{};
    // A zero length means the rooted name does not fit the abstract address.
    socklen_t len = frame::MakeAbstractAddress(name, &addr);
    if (len == 0) {
      *error = "socket name too long: " + name;
      return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Any of socket, bind or listen failing ends Listen. The descriptor of the failing socket is
    // closed, while sockets bound in earlier rounds stay in listeners_ for the destructor.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 512) != 0) {
      *error = "cannot listen on @" + name + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return false;
    }
    listeners_[i] = fd;
    Logf(Level::kInfo, "listening on @%s", name.c_str());
  }
  return true;
}

void Server::Run(int stop_fd) {
  {
    // Threads are started under the mutex because Work also appends to workers_ and changes idle_.
    // idle_ is set first, so the new thread counts as waiting in accept.
    std::lock_guard lock(mutex_);
    for (int i = 0; i < kSocketCount; ++i) {
      idle_[i] = 1;
      workers_.emplace_back(&Server::Work, this, i);
    }
  }
  for (;;) {
    pollfd stop{stop_fd, POLLIN, 0};
    // Waits for stop_fd with no time-out. Only EINTR loops again; readability or any other error
    // goes on to the shutdown.
    if (poll(&stop, 1, -1) > 0 || errno != EINTR) break;
  }

  Logf(Level::kInfo, "stopping");
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock before clients are shut. A thread that accepts after this
    // point sees it and closes the new connection. Shutting each open client makes its blocked
    // read or write return, and notify_all wakes any Pause.
    stopping_ = true;
    for (int fd : open_)
      shutdown(fd, SHUT_RDWR);
    stopped_.notify_all();
    workers.swap(workers_);  // no thread is started once stopping
  }
  // Shutting a listening socket ends the accept calls waiting on it.
  for (int fd : listeners_)
    shutdown(fd, SHUT_RDWR);
  // Joined outside the lock, since each exiting worker takes the mutex on its way out.
  for (std::thread& t : workers)
    t.join();
  // After the joins no thread uses the listeners any more, so they can be closed and marked -1.
  for (int& fd : listeners_) {
    close(fd);
    fd = -1;
  }
  Logf(Level::kInfo, "stopped after %llu request(s)",
       static_cast<unsigned long long>(requests_.load()));
}

void Server::Work(int i) {
  const Socket socket = static_cast<Socket>(i);
  for (;;) {
    // Every thread of a socket blocks here on the same listening descriptor.
    const int fd = accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors concern one connection attempt only, so the thread goes straight back to
      // accepting.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      {
        std::lock_guard lock(mutex_);
        // After Run shuts the listener, accept fails and the thread leaves here.
        if (stopping_) return;
      }
      Logf(Level::kError, "accept failed: %s", std::strerror(errno));
      if (!Pause(50)) return;  // out of descriptors, say: do not spin
      continue;
    }
    {
      // The connection is recorded in open_ and the thread moves from idle to busy before serving,
      // so Run can break it off during a stop.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        close(fd);
        return;
      }
      open_.insert(fd);
      --idle_[i];
      ++busy_[i];
      // Keep one thread waiting for the next connection while others serve.
      if (idle_[i] == 0 && busy_[i] < limits_.max_clients) {
        ++idle_[i];
        workers_.emplace_back(&Server::Work, this, i);
      }
    }
    Serve(fd, socket);
    // Close and erase happen together under the lock, so Run never shuts a descriptor number after
    // it has been closed and perhaps reused.
    std::lock_guard lock(mutex_);
    close(fd);
    open_.erase(fd);
    --busy_[i];
    ++idle_[i];
  }
}

bool Server::Pause(uint64_t ms) {
  std::unique_lock lock(mutex_);
  // The predicate returns true on stopping_, so the result is false when the server stops and true
  // after a full wait.
  return !stopped_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void Server::Serve(int fd, Socket socket) {
  // Every read and write of this connection is bound by the I/O time-out, including the reply.
  SetTimeouts(fd, limits_.io_timeout_ms);
  const auto started = std::chrono::steady_clock::now();
  const char* where = SocketLabel(socket);

  uint8_t head[frame::kHeaderSize];
  const size_t got = ReadFull(fd, head, sizeof head);
  // A client that connects and sends nothing is not counted as a request.
  if (got == 0) {
    Logf(Level::kDebug, "%s: connection closed without a request", where);
    return;
  }
  // Numbers are handed out once the first header bytes arrive, so short and bad-magic requests
  // also get a number in the log.
  const uint64_t number = ++requests_;
  if (got < sizeof head) {
    Logf(Level::kWarn, "#%llu %s: request header cut short (%zu of 12 bytes)",
         static_cast<unsigned long long>(number), where, got);
    return;
  }
  const frame::RequestHeader request = frame::DecodeRequestHeader(head);
  if (request.magic != frame::kMagic) {
    Logf(Level::kWarn, "#%llu %s: wrong magic 0x%08X, closed without a reply",
         static_cast<unsigned long long>(number), where, request.magic);
    return;
  }

  Exchange ex;
  ex.socket = socket;
  ex.code = request.code;
  std::string body;
  // An oversized body is left unread. The request still gets a reply with status kInvalid and an
  // empty body, shaped by faults like any other.
  if (request.length > limits_.max_request_body) {
    Logf(Level::kWarn, "#%llu %s 0x%08X: request body of %u bytes refused (limit %u)",
         static_cast<unsigned long long>(number), where, request.code, request.length,
         limits_.max_request_body);
    ex.status = kInvalid;
  } else {
    body.resize(request.length);
    const size_t have = ReadFull(fd, body.data(), body.size());
    // A short body gets no reply at all; the connection is simply closed.
    if (have < body.size()) {
      Logf(Level::kWarn, "#%llu %s 0x%08X: request body ended after %zu of %u bytes",
           static_cast<unsigned long long>(number), where, request.code, have, request.length);
      return;
    }
    ex.body = body;
    LogDump("request", body);
    FrameHandler handler = TheRegistry().FindFrameHandler(socket, request.code);
    if (handler == nullptr) {
      Logf(Level::kWarn, "#%llu %s: no request 0x%08X here",
           static_cast<unsigned long long>(number), where, request.code);
      ex.status = kInvalid;
    } else {
      // The handler fills ex.reply, ex.status and may set ex.op, ex.result and ex.note. An
      // out-of-memory failure is turned into kNoMemory without a log line, and any other exception
      // is logged as kInvalid. In both cases a partly built reply is dropped.
      try {
        handler(state_, ex);
      } catch (const std::bad_alloc&) {
        ex.reply.clear();
        ex.status = kNoMemory;
      } catch (const std::exception& e) {
        Logf(Level::kError, "#%llu %s 0x%08X: %s", static_cast<unsigned long long>(number), where,
             request.code, e.what());
        ex.reply.clear();
        ex.status = kInvalid;
      }
    }
  }

  // The fault plan is chosen from the code and from ex.op as the handler left it, and it applies
  // to refused and unknown requests too. A delay that the server's stop cuts short sends nothing.
  const FaultPlan plan = faults_.Plan(request.code, ex.op);
  ApplyFaultsToReply(plan, ex);
  if (plan.delay_ms > 0 && !Pause(plan.delay_ms)) return;

  const char* op = ex.op.empty() ? "-" : ex.op.c_str();
  std::string fault_note = plan.any() ? " [fault: " + plan.rules + "]" : std::string();
  if (plan.die) {
    // As if killed: no reply, no clean stop, every connection broken off.
    Logf(Level::kWarn, "#%llu %s 0x%08X %s: %u bytes -> zepsim killed now%s",
         static_cast<unsigned long long>(number), where, request.code, op, request.length,
         fault_note.c_str());
    // Kills its own process outright, so no destructor or stop sequence runs.
    kill(getpid(), SIGKILL);
  }
  if (plan.close) {
    Logf(Level::kInfo, "#%llu %s 0x%08X %s: %u bytes -> closed without a reply%s",
         static_cast<unsigned long long>(number), where, request.code, op, request.length,
         fault_note.c_str());
    return;
  }
  LogDump("reply", ex.reply);
  uint8_t reply_head[frame::kHeaderSize];
  size_t send_body = ex.reply.size();
  uint32_t announced = static_cast<uint32_t>(ex.reply.size());
  // The header announces the full length but only half the body is sent. A 100-byte reply
  // announces 100 and sends 50, while an empty reply announces 16 and sends none.
  if (plan.cut) {
    if (announced == 0) announced = 16;
    send_body = ex.reply.size() / 2;
  }
  frame::EncodeReplyHeader(reply_head, announced, ex.status);
  // Overwrites the first four bytes of the header with the bitwise complement of kMagic.
  if (plan.bad_magic) EncodeFixed32(reply_head, ~frame::kMagic);
  // The summary goes out before the reply, so whoever has the reply finds it
  // in the log.
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const std::string why = ex.note.empty() ? std::string() : " (" + ex.note + ")";
  Logf(Level::kInfo,
       "#%llu %s 0x%08X %s: %u bytes -> status %u, result %d%s, %u bytes%s, %.2f ms%s",
       static_cast<unsigned long long>(number), where, request.code, op, request.length, ex.status,
       ex.result, why.c_str(), announced, plan.cut ? " (cut short)" : "", ms, fault_note.c_str());
  // A failed send is only logged. Work closes the connection once Serve returns.
  if (!WriteAll(fd, reply_head, sizeof reply_head, ex.reply.data(), send_body))
    Logf(Level::kWarn, "#%llu: the reply could not be sent: %s",
         static_cast<unsigned long long>(number), std::strerror(errno));
}

}  // namespace zep::sim
