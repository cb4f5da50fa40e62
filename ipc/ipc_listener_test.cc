// Tests of the plug-in's listener: one connection's handling over a socket
// pair, and the listener itself against hostile and numerous clients.
#include "ipc/ipc_listener.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_test_peer.h"
#include "tests/support/test_root.h"

namespace zep::testing {
namespace {

using namespace std::chrono_literals;

// What the handler saw, for the test to read back.
struct Seen {
  std::mutex m;
  int calls = 0;
  uint32_t code = 0, length = 0;
  bool null_body = false;
  std::string body;
  uid_t uid = 1;
};
Seen g_seen;
int g_handler_status = 0;

int RecordingHandler(const ucred* cred, uint32_t code, uint32_t length, char* request,
                     uint32_t* replyLength, char** reply) {
  std::lock_guard l(g_seen.m);
  ++g_seen.calls;
  g_seen.code = code;
  g_seen.length = length;
  g_seen.null_body = request == nullptr;
  g_seen.body.assign(request != nullptr ? request : "", request != nullptr ? length : 0);
  g_seen.uid = cred->uid;
  *reply = strdup("reply!");
  *replyLength = 6;
  return g_handler_status;
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard l(g_seen.m);
    g_seen.calls = 0;
    g_seen.body.clear();
    g_handler_status = 0;
    name_ = names::Rooted(names::kPluginSocket);
  }
  void TearDown() override {
    CloseIPCListener();
    ipc::SetRequestHandlerForTesting(nullptr);
    ipc::SetListenerReceiveTimeoutMs(0);
  }
  int Calls() {
    std::lock_guard l(g_seen.m);
    return g_seen.calls;
  }

  // Writes `bytes` into one end of a socket pair, closes that direction and
  // serves the other end; returns what came back.
  Reply Serve(const std::string& bytes) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    WriteBytes(sv[0], bytes);
    shutdown(sv[0], SHUT_WR);
    ipc::ServeConnection(sv[1]);
    close(sv[1]);
    Reply r = ReadReply(sv[0], 1000);
    close(sv[0]);
    return r;
  }

  ScopedRoot root_;
  std::string name_;
};

// The handling of one connection, for well-formed and broken requests.
TEST_F(ListenerTest, OneConnection) {
  ipc::SetRequestHandlerForTesting(RecordingHandler);
  struct Case {
    const char* what;
    std::string bytes;
    int handler_status;
    uint32_t status;
    std::string body;  // reply body expected
    bool handler_called;
  };
  const std::string header = RequestHeaderBytes(0xBADDAD00, 3);
  const Case cases[] = {
      {"request with a body", header + "abc", 0, 0, "reply!", true},
      {"empty body", RequestHeaderBytes(0x1234, 0), 0, 0, "reply!", true},
      {"handler fails: no body goes back", header + "abc", 22, 22, "", true},
      {"nothing sent", "", 0, 107, "", false},
      {"short header", header.substr(0, 5), 0, 52, "", false},
      {"wrong magic", "\x97" + header.substr(1) + "abc", 0, 53, "", false},
      {"body announced but cut short", RequestHeaderBytes(7, 10) + "abc", 0, 107, "", false},
      {"body announced but never sent", RequestHeaderBytes(7, 10), 0, 107, "", false},
      {"body over the limit", RequestHeaderBytes(7, ipc::kMaxRequestBody + 1) + "abc", 0, 90, "",
       false},
      {"largest body",
       RequestHeaderBytes(7, ipc::kMaxRequestBody) + std::string(ipc::kMaxRequestBody, 'q'), 0, 0,
       "reply!", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int before = Calls();
    g_handler_status = c.handler_status;
    Reply r = Serve(c.bytes);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.magic, frame::kMagic);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(Calls() - before, c.handler_called ? 1 : 0);
  }
  std::lock_guard l(g_seen.m);
  EXPECT_EQ(g_seen.uid, 0u);
}

TEST_F(ListenerTest, HandlerSeesCodeLengthAndBody) {
  ipc::SetRequestHandlerForTesting(RecordingHandler);
  Serve(RequestHeaderBytes(0xBADDAD00, 4) + std::string("a\0bc", 4));
  {
    std::lock_guard l(g_seen.m);
    EXPECT_EQ(g_seen.code, 0xBADDAD00u);
    EXPECT_EQ(g_seen.body, std::string("a\0bc", 4));
  }
  Serve(RequestHeaderBytes(5, 0));
  std::lock_guard l(g_seen.m);
  EXPECT_TRUE(g_seen.null_body);
  EXPECT_EQ(g_seen.length, 0u);
}

TEST_F(ListenerTest, NoHandlerGivesStatus11) {
  Reply r = Serve(RequestHeaderBytes(1, 3) + "abc");
  EXPECT_EQ(r.status, 11u);
  EXPECT_EQ(r.length, 0u);
}

TEST_F(ListenerTest, StartAndStop) {
  EXPECT_EQ(InitializeIPCListener(name_.c_str(), nullptr), 22);
  EXPECT_EQ(InitializeIPCListener(std::string(107, 'x').c_str(), RecordingHandler), 22);
  ASSERT_EQ(InitializeIPCListener(name_.c_str(), RecordingHandler), 0);
  EXPECT_EQ(InitializeIPCListener(name_.c_str(), RecordingHandler), 16);

  // Our own client speaks to it (and accepts it: the listener is the superuser).
  size_t len;
  char* reply;
  ASSERT_EQ(IPCServRequestEx(name_.c_str(), 0xBADDAD00, 2, "hi", &len, &reply), 0);
  EXPECT_EQ(std::string(reply, len), "reply!");
  std::free(reply);
  g_handler_status = 5;
  EXPECT_EQ(IPCServRequestEx(name_.c_str(), 1, 2, "hi", &len, &reply), 5);
  EXPECT_EQ(reply, nullptr);

  CloseIPCListener();
  EXPECT_EQ(ipcRequestActiveCounter, 0u);
  EXPECT_EQ(IPCServRequestEx(name_.c_str(), 1, 2, "hi", &len, &reply), ECONNREFUSED);
  // The name is free again, and a second start works.
  ASSERT_EQ(InitializeIPCListener(name_.c_str(), RecordingHandler), 0);
  g_handler_status = 0;
  ASSERT_EQ(IPCServRequestEx(name_.c_str(), 1, 2, "hi", &len, &reply), 0);
  std::free(reply);
}

// A caller that is not the superuser is refused at once, before its body is
// read: the child announces a body it never sends and still gets status 22.
TEST_F(ListenerTest, RefusesANonSuperuserBeforeItsBody) {
  ASSERT_EQ(InitializeIPCListener(name_.c_str(), RecordingHandler), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint32_t status = 1000;
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      int fd = ConnectTo(name_);
      // The refusal may come before the header is written (the write then fails).
      if (fd >= 0) {
        WriteBytes(fd, RequestHeaderBytes(0xBADDAD00, 50000));
        Reply r = ReadReply(fd, 3000);
        status = r.complete ? r.status : 1001;
      }
    }
    (void)!write(report[1], &status, sizeof status);
    _exit(0);
  }
  uint32_t status = 0;
  ASSERT_EQ(read(report[0], &status, sizeof status), static_cast<ssize_t>(sizeof status));
  EXPECT_EQ(status, 22u);
  EXPECT_EQ(Calls(), 0);
  int ws;
  waitpid(child, &ws, 0);
  close(report[0]);
  close(report[1]);
}

// Unprivileged callers that send half a header and wait hold no slot: each is
// refused with status 22 as soon as it connects, and the superuser's request
// is served while they still hold their connections open.
TEST_F(ListenerTest, UnprivilegedCallersHoldNoSlots) {
  ipc::SetListenerReceiveTimeoutMs(20000);
  ASSERT_EQ(InitializeIPCListener(name_.c_str(), RecordingHandler), 0);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const int kHeld = static_cast<int>(ipc::kMaxConnectionThreads) + 8;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    // How many were refused with 22 without sending more than half a header.
    uint32_t refused = 0;
    std::vector<int> fds;
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      for (int i = 0; i < kHeld; ++i) {
        int fd = ConnectTo(name_);
        if (fd < 0) break;
        WriteBytes(fd, RequestHeaderBytes(0xBADDAD00, 10).substr(0, 6));
        fds.push_back(fd);
      }
      for (int fd : fds) {
        Reply r = ReadReply(fd, 3000);
        if (r.complete && r.status == 22) ++refused;
      }
    }
    (void)!write(ready[1], &refused, sizeof refused);
    char byte;
    (void)!read(done[0], &byte, 1);  // holds every connection until told
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  uint32_t refused = 0;
  ASSERT_EQ(read(ready[0], &refused, sizeof refused), static_cast<ssize_t>(sizeof refused));
  EXPECT_EQ(refused, static_cast<uint32_t>(kHeld));
  EXPECT_EQ(std::atomic_ref<uint32_t>(ipcRequestActiveCounter).load(), 0u);
  size_t len = 0;
  char* reply = nullptr;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(IPCServRequestEx(name_.c_str(), 0xBADDAD00, 2, "hi", &len, &reply), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::free(reply);
  EXPECT_EQ(Calls(), 1);
  close(done[1]);
  int ws;
  waitpid(child, &ws, 0);
  close(ready[0]);
}

// A client that announces a body and goes quiet is cut off by the time-out.
TEST_F(ListenerTest, SilentClientTimesOut) {
  ipc::SetListenerReceiveTimeoutMs(200);
  ASSERT_EQ(InitializeIPCListener(name_.c_str(), RecordingHandler), 0);
  int fd = ConnectTo(name_);
  ASSERT_GE(fd, 0);
  WriteBytes(fd, RequestHeaderBytes(1, 10) + "abc");
  auto start = std::chrono::steady_clock::now();
  Reply r = ReadReply(fd, 5000);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.status, 107u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  close(fd);
  EXPECT_EQ(Calls(), 0);
}

// Thousands of connections at once: at most kMaxConnectionThreads are served
// together, the rest are turned away with status 16 at once, and everything
// drains when the clients go.
TEST_F(ListenerTest, FloodOfConnectionsIsBounded) {
  ipc::SetListenerReceiveTimeoutMs(20000);
  ASSERT_EQ(InitializeIPCListener(name_.c_str(), RecordingHandler), 0);
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  const size_t kClients = std::min<size_t>(3000, rl.rlim_cur > 256 ? rl.rlim_cur - 200 : 0);
  ASSERT_GE(kClients, 1000u) << "descriptor limit too low for this test";
  struct Fds : std::vector<int> {
    ~Fds() {
      for (int fd : *this)
        close(fd);
    }
  } fds;
  for (size_t i = 0; i < kClients; ++i) {
    int fd = ConnectTo(name_);
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    // A header that announces a body which never comes: the served ones wait.
    // (A refused one may already be closed: its reply is still there to read.)
    WriteBytes(fd, RequestHeaderBytes(1, 10));
    fds.push_back(fd);
  }
  const size_t kServed = ipc::kMaxConnectionThreads;
  std::vector<bool> refused(fds.size(), false);
  size_t refused_count = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (refused_count < fds.size() - kServed && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> pfds;
    std::vector<size_t> index;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!refused[i]) {
        pfds.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
      }
    if (poll(pfds.data(), pfds.size(), 100) <= 0) continue;
    for (size_t k = 0; k < pfds.size(); ++k) {
      if ((pfds[k].revents & (POLLIN | POLLHUP)) == 0) continue;
      Reply r = ReadReply(fds[index[k]], 1000);
      ASSERT_TRUE(r.complete);
      ASSERT_EQ(r.status, static_cast<uint32_t>(ipc::kStatusBusy));
      refused[index[k]] = true;
      ++refused_count;
    }
  }
  EXPECT_EQ(refused_count, fds.size() - kServed);
  EXPECT_EQ(std::atomic_ref<uint32_t>(ipcRequestActiveCounter).load(), kServed);
  for (int fd : fds)
    close(fd);
  CloseIPCListener();  // returns once the waiting threads have seen their peers go
  EXPECT_EQ(ipcRequestActiveCounter, 0u);
  EXPECT_EQ(Calls(), 0);
}

TEST(IpcRecordsTest, FreeListKeepsAtMost33Records) {
  std::vector<ipc_threaddata*> records;
  for (int i = 0; i < 40; ++i)
    records.push_back(get_ipc_threaddata());
  for (ipc_threaddata* r : records) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->socket, -1);
    r->socket = 7;
  }
  for (ipc_threaddata* r : records)
    free_ipc_threaddata(r);
  EXPECT_EQ(ipc_threaddata_count, 33u);
  uint32_t allocated = ipc_threaddata_calloc_used;
  ipc_threaddata* again = get_ipc_threaddata();
  EXPECT_EQ(ipc_threaddata_calloc_used, allocated);  // reused, not allocated
  EXPECT_EQ(again->socket, -1);                      // and cleared
  EXPECT_EQ(ipc_threaddata_count, 32u);
  free_ipc_threaddata(again);
}

}  // namespace
}  // namespace zep::testing
