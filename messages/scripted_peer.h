// A scripted daemon for message tests: listens on an abstract socket name,
// answers every request frame through a function of the test and keeps the
// request bodies it saw.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/frame.h"

namespace zep::testing {

class ScriptedPeer {
 public:
  // One scripted reply: status goes into the reply header, and the body follows it.
  struct Answer {
    uint32_t status = 0;
    std::string body;
    bool hang_up = false;  // close without answering
  };
  using Handler = std::function<Answer(const std::string& request)>;

  // Binds an abstract Unix socket: the zeroed address leaves sun_path[0] as 0, and the name
  // follows it. The length counts only the name's bytes, with no terminator. ok_ holds only if
  // socket, bind and listen all succeed, and only then does the serving thread start.
  ScriptedPeer(const std::string& name, Handler handler) : handler_(std::move(handler)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ok_ =
        fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 64) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  // The serve loop wakes every 20 ms to check stop_, so the join waits at most one poll period
  // plus any connection in progress. The socket is closed only after the thread has finished with
  // it.
  ~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool ok() const { return ok_; }
  // Returns a copy taken under the lock, since the serving thread appends requests concurrently.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Forgets the requests seen so far (a test that serves many rounds).
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
  }

 private:
  // Loops over short reads; end of stream or an error before n bytes arrive gives false.
  static bool ReadAll(int fd, void* data, size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
      ssize_t got = read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  // MSG_NOSIGNAL keeps a client that hung up from raising SIGPIPE; a failed send ends the write
  // silently.
  static void WriteAll(int fd, const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
      if (put <= 0) return;
      p += put;
      n -= static_cast<size_t>(put);
    }
  }
  // Handles one request per connection: header, body, record, answer, close. A body over 1<<24
  // bytes or a short read closes the connection unanswered and unrecorded. The body is recorded
  // before the handler runs, so requests() shows it even when the answer is a hang-up.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      uint8_t header[frame::kHeaderSize];
      if (ReadAll(c, header, sizeof header)) {
        const frame::RequestHeader h = frame::DecodeRequestHeader(header);
        std::string body(h.length, '\0');
        if (h.length <= (1u << 24) && ReadAll(c, body.data(), body.size())) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(body);
          }
          Answer a = handler_(body);
          if (!a.hang_up) {
            uint8_t out[frame::kHeaderSize];
            frame::EncodeReplyHeader(out, static_cast<uint32_t>(a.body.size()), a.status);
            WriteAll(c, out, sizeof out);
            WriteAll(c, a.body.data(), a.body.size());
          }
        }
      }
      close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace zep::testing
