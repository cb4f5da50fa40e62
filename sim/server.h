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
#include <thread>
#include <vector>

#include "sim/service.h"

namespace zep::sim {

struct State;
class Faults;

struct ServerLimits {
  uint32_t max_request_body = 16u << 20;  // larger requests are refused unread
  int io_timeout_ms = 10000;              // for every read and write on a client
  unsigned max_clients = 256;             // served at once; more wait their turn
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
  // the connections still open and waits for the serving threads.
  void Run(int stop_fd);

 private:
  // A serving thread of one socket: accepts (the kernel wakes one waiting
  // thread per connection) and serves, until the socket is shut.
  void Work(int socket);
  void Serve(int fd, Socket socket);
  // Waits `ms` unless the server stops first; false when it stopped.
  bool Pause(uint64_t ms);

  State& state_;
  Faults& faults_;
  ServerLimits limits_;
  int listeners_[kSocketCount] = {-1, -1};
  std::atomic<uint64_t> requests_{0};

  std::mutex mutex_;  // guards what follows
  std::condition_variable stopped_;
  std::vector<std::thread> workers_;  // grown on demand, max_clients per socket
  unsigned idle_[kSocketCount] = {};  // threads waiting in accept, per socket
  unsigned busy_[kSocketCount] = {};  // threads serving, per socket
  std::set<int> open_;                // client sockets accepted and not yet closed
  bool stopping_ = false;
};

}  // namespace zep::sim
