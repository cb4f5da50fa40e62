// Concurrency of the IPC area: requests in flight while the client library
// closes, and clients in flight while the listener closes.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_listener.h"
#include "tests/support/test_root.h"

namespace zep::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Client threads per test; the listener test runs twice as many.
constexpr int kClientThreads = 6;

// When each request's handler finished, by request number.
std::mutex g_mutex;
// Slots are indexed by request id. A handler with an id outside the vector records no time.
std::vector<Clock::time_point> g_handler_done(100000);
std::atomic<int> g_in_handler{0};
// These flags are set by the handler to show whether it ran after CloseIPCListener returned.
std::atomic<bool> g_handler_after_close{false};
std::atomic<bool> g_closed{false};

// The handler echoes the request after a 5ms delay. It reads the first four bytes as a request id
// and stamps when that id finished.
int SlowEcho(const ucred*, uint32_t, uint32_t length, char* request, uint32_t* replyLength,
             char** reply) {
  ++g_in_handler;
  if (g_closed.load()) g_handler_after_close = true;
  std::this_thread::sleep_for(5ms);
  uint32_t id = 0;
  if (length >= sizeof id) std::memcpy(&id, request, sizeof id);
  *reply = static_cast<char*>(std::malloc(length));
  std::memcpy(*reply, request, length);
  *replyLength = length;
  if (id < g_handler_done.size()) {
    std::lock_guard l(g_mutex);
    g_handler_done[id] = Clock::now();
  }
  --g_in_handler;
  return 0;
}

// Every request that succeeded had finished on the server before
// CloseIPCServLib returned, and every request after it fails with 22.
TEST(IpcConcurrencyTest, RequestsDuringCloseIPCServLib) {
  ScopedRoot root;
  std::string name = names::Rooted(names::kZepservSocket);
  ASSERT_EQ(InitializeIPCListener(name.c_str(), SlowEcho), 0);
  ASSERT_EQ(OpenIPCServLib(name.c_str()), 0);

  // Each request gets a distinct id from one shared counter, starting at 1.
  std::atomic<uint32_t> next_id{1};
  std::atomic<bool> stop{false};
  std::vector<std::vector<uint32_t>> succeeded(kClientThreads);
  std::atomic<int> unexpected{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClientThreads; ++t) {
    clients.emplace_back([&, t] {
      while (!stop.load()) {
        uint32_t id = next_id++;
        size_t len = 0;
        char* reply = nullptr;
        // The id is the body, so a successful reply must be exactly those four bytes.
        int rc = IPCServRequest(0xBADDAD00, sizeof id, &id, &len, &reply);
        if (rc == 0) {
          if (len != sizeof id || std::memcmp(reply, &id, sizeof id) != 0) ++unexpected;
          succeeded[t].push_back(id);
        } else if (rc != 22) {
          ++unexpected;
        }
        std::free(reply);
      }
    });
  }
  std::this_thread::sleep_for(100ms);
  CloseIPCServLib();
  // The timestamp is taken once CloseIPCServLib has returned. Every handler that served a
  // successful request must have finished by then.
  Clock::time_point closed_at = Clock::now();
  // The clients keep running for 20ms so that some requests land after the close.
  std::this_thread::sleep_for(20ms);
  stop = true;
  for (auto& c : clients)
    c.join();
  CloseIPCListener();

  EXPECT_EQ(unexpected.load(), 0);
  size_t total = 0;
  std::lock_guard l(g_mutex);
  for (const auto& ids : succeeded) {
    total += ids.size();
    for (uint32_t id : ids)
      EXPECT_LE(g_handler_done[id], closed_at) << "request " << id;
  }
  // At least one request must succeed, so the timing check is not empty.
  EXPECT_GT(total, 0u);
}

// CloseIPCListener, while clients keep connecting, returns only when no
// connection thread runs, and no handler starts after it.
TEST(IpcConcurrencyTest, ClientsDuringCloseIPCListener) {
  ScopedRoot root;
  std::string name = names::Rooted(names::kPluginSocket);
  // The flags are global and may be left over from another test, so they are reset.
  g_closed = false;
  g_handler_after_close = false;
  ASSERT_EQ(InitializeIPCListener(name.c_str(), SlowEcho), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, busy{0}, gone{0}, other{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClientThreads * 2; ++t) {
    clients.emplace_back([&] {
      while (!stop.load()) {
        uint32_t id = 0;
        size_t len = 0;
        char* reply = nullptr;
        // Each request opens its own connection with a 5-second receive timeout and needs no
        // OpenIPCServLib.
        int rc = IPCServRequestExWRecvTO(name.c_str(), 1, sizeof id, &id, &len, &reply, 5000);
        std::free(reply);
        // 16 is the listener's busy refusal, and ECONNREFUSED or 107 come after the close. Any
        // other result is unexpected.
        if (rc == 0)
          ++ok;
        else if (rc == 16)
          ++busy;
        else if (rc == ECONNREFUSED || rc == 107)
          ++gone;
        else
          ++other;
      }
    });
  }
  std::this_thread::sleep_for(150ms);
  CloseIPCListener();
  g_closed = true;
  // As soon as CloseIPCListener returns, no connection thread may still be counted and no handler
  // may be running.
  EXPECT_EQ(std::atomic_ref<uint32_t>(ipcRequestActiveCounter).load(), 0u);
  EXPECT_EQ(g_in_handler.load(), 0);
  // Clients keep trying for 50ms more, so a handler that starts after the close would be caught.
  std::this_thread::sleep_for(50ms);
  stop = true;
  for (auto& c : clients)
    c.join();
  EXPECT_FALSE(g_handler_after_close.load());
  EXPECT_GT(ok.load(), 0);
  EXPECT_GT(gone.load(), 0);
  EXPECT_EQ(other.load(), 0);
}

}  // namespace
}  // namespace zep::testing
