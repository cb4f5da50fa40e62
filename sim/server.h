// The frame server: listens on the daemon socket and the storage-binding
// socket, serves every connection on a thread of its own (one request, one
// reply), and stops cleanly when told to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "sim/service.h"

namespace zep::sim {

struct State;
class Faults;

struct ServerLimits {
  uint32_t max_request_body = 16u << 20;  // larger requests are refused unread
  int io_timeout_ms = 10000;              // for every read and write on a client
  unsigned max_clients = 1024;            // served at once; more wait in the backlog
};

class Server {
 public:
  Server(State& state, Faults& faults, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the rooted socket names; false with a reason when one is taken.
  bool Listen(std::string* error);
  // Serves until `stop_fd` becomes readable, then stops accepting, breaks off
  // the connections still open and waits for their threads.
  void Run(int stop_fd);

 private:
  void Serve(int fd, Socket socket);
  // Waits `ms` unless the server stops first; false when it stopped.
  bool Pause(uint64_t ms);

  State& state_;
  Faults& faults_;
  ServerLimits limits_;
  int listeners_[kSocketCount] = {-1, -1};
  std::atomic<uint64_t> requests_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> open_;  // client sockets being served
  bool stopping_ = false;
};

}  // namespace zep::sim
