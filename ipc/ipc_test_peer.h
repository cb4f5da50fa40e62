// Test helpers for the IPC area: a scripted peer on a private abstract socket,
// and raw frame reads and writes.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "ipc/frame.h"
#include "ipc/socket_io.h"

namespace zep::testing {

inline std::string RequestHeaderBytes(uint32_t code, uint32_t length) {
  uint8_t h[frame::kHeaderSize];
  frame::EncodeRequestHeader(h, code, length);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}
inline std::string ReplyHeaderBytes(uint32_t length, uint32_t status) {
  uint8_t h[frame::kHeaderSize];
  frame::EncodeReplyHeader(h, length, status);
  return std::string(reinterpret_cast<char*>(h), sizeof h);
}

inline bool WriteBytes(int fd, const std::string& bytes) {
  return ipc::SendAll(fd, bytes.data(), bytes.size());
}

// Reads a request (header and the announced body) as raw bytes.
inline std::string ReadRequestBytes(int fd) {
  uint8_t h[frame::kHeaderSize];
  if (ipc::RecvAll(fd, h, sizeof h) != sizeof h) return {};
  std::string body(frame::DecodeRequestHeader(h).length, '\0');
  body.resize(ipc::RecvAll(fd, body.data(), body.size()));
  return std::string(reinterpret_cast<char*>(h), sizeof h) + body;
}

struct Reply {
  bool complete = false;  // a whole header and its body arrived
  uint32_t magic = 0, length = 0, status = 0;
  std::string body;
};

// Reads one reply; waits at most `timeout_ms` for each piece.
inline Reply ReadReply(int fd, int timeout_ms = 5000) {
  ipc::SetTimeouts(fd, static_cast<uint32_t>(timeout_ms), false);
  Reply r;
  uint8_t h[frame::kHeaderSize];
  if (ipc::RecvAll(fd, h, sizeof h) != sizeof h) return r;
  frame::ReplyHeader rh = frame::DecodeReplyHeader(h);
  r.magic = rh.magic;
  r.length = rh.length;
  r.status = rh.status;
  r.body.resize(rh.length);
  r.complete = ipc::RecvAll(fd, r.body.data(), r.body.size()) == rh.length;
  return r;
}

// Connects to an abstract socket; -1 on failure (errno set).
inline int ConnectTo(const std::string& name) {
  sockaddr_un addr;
  socklen_t len = frame::MakeAbstractAddress(name, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

inline int ListenOn(const std::string& name) {
  sockaddr_un addr;
  socklen_t len = frame::MakeAbstractAddress(name, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 128) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Listens on `name` and runs `script` on every accepted connection, one at a
// time, until destroyed. `connections` counts what was accepted.
class ScriptedPeer {
 public:
  ScriptedPeer(std::string name, std::function<void(int fd)> script)
      : name_(std::move(name)), script_(std::move(script)), listen_fd_(ListenOn(name_)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  bool ok() const { return listen_fd_ >= 0; }
  int connections() const { return connections_.load(); }
  const std::string& name() const { return name_; }

 private:
  void Run() {
    while (!stop_ && listen_fd_ >= 0) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      script_(fd);
      close(fd);
    }
  }
  std::string name_;
  std::function<void(int fd)> script_;
  int listen_fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace zep::testing
