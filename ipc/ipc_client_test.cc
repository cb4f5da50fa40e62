// Tests of the daemon IPC client against scripted peers on private sockets.
#include "ipc/ipc_client.h"

#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/wait.h>

#include "common/fixed_names.h"
#include "ipc/ipc_test_peer.h"
#include "tests/support/test_root.h"

namespace zep::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a private root and the rooted daemon socket name. TearDown closes the library and
// restores the default receive timeout, so neither leaks into the next test.
class IpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override { name_ = names::Rooted(names::kZepservSocket); }
  void TearDown() override {
    CloseIPCServLib();
    SetIpcReceiveTimeoutMs(0);
  }
  ScopedRoot root_;
  std::string name_;
};

// Headers are 12 bytes with the same first four bytes in both kinds. A request then carries code
// and length, and a reply carries length and status, each low byte first: 0xDEADBEEF goes out as
// EF BE AD DE, and status 22 as 16 00 00 00.
TEST(IpcFrameTest, HeadersAreThreeLittleEndianWords) {
  EXPECT_EQ(RequestHeaderBytes(0xDEADBEEF, 5),
            std::string("\x98\xBA\xDC\xFE\xEF\xBE\xAD\xDE\x05\x00\x00\x00", 12));
  EXPECT_EQ(ReplyHeaderBytes(0x01020304, 22),
            std::string("\x98\xBA\xDC\xFE\x04\x03\x02\x01\x16\x00\x00\x00", 12));
  sockaddr_un addr;
  // The address length is 2 bytes of sun_family, plus the leading NUL that makes it abstract, plus
  // 13 name bytes, which gives 16. No trailing NUL is counted.
  ASSERT_EQ(frame::MakeAbstractAddress("/tmp/.zepserv", &addr), 2u + 1u + 13u);
  EXPECT_EQ(addr.sun_path[0], '\0');
  EXPECT_EQ(std::string(addr.sun_path + 1, 13), "/tmp/.zepserv");
  // 108 bytes plus the leading NUL cannot fit in sun_path, so the length is 0.
  EXPECT_EQ(frame::MakeAbstractAddress(std::string(108, 'x'), &addr), 0u);
}

// What the client puts on the wire, byte for byte, for each request form.
TEST_F(IpcClientTest, SendsExactFrames) {
  // The peer callback runs on the peer's thread, so the captured request is handed over under a
  // mutex.
  std::mutex m;
  std::string seen;
  ScriptedPeer peer(name_, [&](int fd) {
    std::string got = ReadRequestBytes(fd);
    {
      std::lock_guard l(m);
      seen = got;
    }
    WriteBytes(fd, ReplyHeaderBytes(0, 0));
  });
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(OpenIPCServLib(name_.c_str()), 0);
  auto last = [&] {
    std::lock_guard l(m);
    return seen;
  };
  size_t len = 99;
  // len and reply start as junk, so the checks below prove the call overwrites both.
  char* reply = reinterpret_cast<char*>(1);

  ASSERT_EQ(IPCServRequest(0xDEADBEEF, 3, "abc", &len, &reply), 0);
  EXPECT_EQ(last(), RequestHeaderBytes(0xDEADBEEF, 3) + "abc");
  EXPECT_EQ(len, 0u);  // length 0, status 0: success with no body
  EXPECT_EQ(reply, nullptr);

  // A zero-length request with null data sends only the header.
  ASSERT_EQ(IPCServRequest(0x7777DDDD, 0, nullptr, &len, &reply), 0);
  EXPECT_EQ(last(), RequestHeaderBytes(0x7777DDDD, 0));

  // A fragmented request sends one header whose length is the sum of both pieces, 4 + 5 = 9, and
  // an empty piece contributes no bytes.
  ASSERT_EQ(IPCServFragRequest(0x22223333, 4, "head", 0, nullptr, &len, &reply), 0);
  EXPECT_EQ(last(), RequestHeaderBytes(0x22223333, 4) + "head");
  ASSERT_EQ(IPCServFragRequest(0x22223333, 4, "head", 5, "tail!", &len, &reply), 0);
  EXPECT_EQ(last(), RequestHeaderBytes(0x22223333, 9) + "headtail!");
  ASSERT_EQ(IPCServFragRequest(0x22223333, 0, nullptr, 2, "xy", &len, &reply), 0);
  EXPECT_EQ(last(), RequestHeaderBytes(0x22223333, 2) + "xy");

  std::string other = names::Rooted(names::kZep2rukSocket);
  // This peer echoes the whole request back as the reply body, so the reply is the 12-byte header
  // plus "hi", 14 bytes.
  ScriptedPeer second(other, [&](int fd) {
    std::string got = ReadRequestBytes(fd);
    WriteBytes(fd, ReplyHeaderBytes(static_cast<uint32_t>(got.size()), 0) + got);
  });
  // IPCServRequestEx connects to the name it is given, not to the one opened above.
  ASSERT_EQ(IPCServRequestEx(other.c_str(), 0xFADE2BAD, 2, "hi", &len, &reply), 0);
  ASSERT_EQ(len, 14u);  // echoed header and body
  EXPECT_EQ(std::string(reply, len), RequestHeaderBytes(0xFADE2BAD, 2) + "hi");
  std::free(reply);
}

// How each reply of a peer comes out of each request function.
TEST_F(IpcClientTest, RepliesAndBrokenReplies) {
  // rc and body describe IPCServRequest, which keeps no body when the status is nonzero. kept
  // describes the other two forms, which hand the body over even with a status.
  struct Case {
    const char* what;
    std::string reply;  // bytes the peer sends, then it closes
    int rc;             // IPCServRequest
    const char* body;   // body after IPCServRequest (null: none)
    const char* kept;   // body after IPCServRequestExWRecvTO / IPCServFragRequest
  };
  const std::string ok = ReplyHeaderBytes(5, 0) + "hello";
  // A status is unsigned on the wire and comes back as a signed int, so the word for -632 returns
  // as -632. A missing or short header, or a short body, gives 107, and a wrong first byte gives
  // 53.
  const Case cases[] = {
      {"success with a body", ok, 0, "hello", "hello"},
      {"status with a body", ReplyHeaderBytes(4, 5) + "oops", 5, nullptr, "oops"},
      {"status without a body", ReplyHeaderBytes(0, 5), 5, nullptr, nullptr},
      {"negative status", ReplyHeaderBytes(0, static_cast<uint32_t>(-632)), -632, nullptr, nullptr},
      {"nothing at all", "", 107, nullptr, nullptr},
      {"short header", ok.substr(0, 7), 107, nullptr, nullptr},
      {"wrong magic", "\x99" + ok.substr(1), 53, nullptr, nullptr},
      {"body cut short", ReplyHeaderBytes(10, 0) + "abc", 107, nullptr, nullptr},
      {"header cut after the header", ReplyHeaderBytes(10, 0), 107, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(name_, [&](int fd) {
      ReadRequestBytes(fd);
      WriteBytes(fd, c.reply);
    });
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(OpenIPCServLib(name_.c_str()), 0);
    uint32_t errors_before = ipc_client_errors;
    size_t len = 0;
    char* reply = nullptr;
    EXPECT_EQ(IPCServRequest(1, 1, "x", &len, &reply), c.rc);
    EXPECT_EQ(reply == nullptr ? std::string("(none)") : std::string(reply, len),
              c.body ? std::string(c.body) : std::string("(none)"));
    std::free(reply);
    // ipc_client_errors rises exactly once for each failed IPCServRequest.
    EXPECT_EQ(ipc_client_errors - errors_before, c.rc == 0 ? 0u : 1u);

    for (int form = 0; form < 2; ++form) {
      reply = nullptr;
      int rc = form == 0 ? IPCServRequestExWRecvTO(name_.c_str(), 1, 1, "x", &len, &reply, 5000)
                         : IPCServFragRequest(1, 1, "x", 1, "y", &len, &reply);
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(reply == nullptr ? std::string("(none)") : std::string(reply, len),
                c.kept ? std::string(c.kept) : std::string("(none)"));
      std::free(reply);
    }
    // Every call has brought the active count back to 0, whatever its outcome.
    EXPECT_EQ(ipcClientActiveCounter, 0u);
    CloseIPCServLib();
  }
}

// The peer holds each connection for 1500ms. Each of the two requests must give up after about
// 200ms, so together they finish well under 1400ms.
TEST_F(IpcClientTest, PeerThatNeverAnswersTimesOut) {
  ScriptedPeer peer(name_, [](int fd) {
    ReadRequestBytes(fd);
    std::this_thread::sleep_for(1500ms);
  });
  ASSERT_EQ(OpenIPCServLib(name_.c_str()), 0);
  size_t len;
  char* reply;
  auto start = std::chrono::steady_clock::now();
  // A null name uses the name the library opened.
  EXPECT_EQ(IPCServRequestExWRecvTO(nullptr, 1, 1, "x", &len, &reply, 200), 107);
  SetIpcReceiveTimeoutMs(200);  // the configured default covers the other forms
  EXPECT_EQ(IPCServRequest(1, 1, "x", &len, &reply), 107);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  EXPECT_EQ(reply, nullptr);
}

// 2500ms is split into 2 seconds and 500000 microseconds. A plain Open uses a receive timeout of
// 60 seconds.
TEST_F(IpcClientTest, ReceiveTimeoutIsSetOnTheSocket) {
  ScriptedPeer peer(name_, [](int fd) { ReadRequestBytes(fd); });
  IPCClient client;
  ASSERT_EQ(client.OpenWRecvTO(name_.c_str(), 2500), 0);
  timeval tv{};
  socklen_t tl = sizeof tv;
  ASSERT_EQ(getsockopt(client.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &tv, &tl), 0);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 500000);
  IPCClient plain;
  ASSERT_EQ(plain.Open(name_.c_str()), 0);
  ASSERT_EQ(getsockopt(plain.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &tv, &tl), 0);
  EXPECT_EQ(tv.tv_sec, 60);
}

TEST_F(IpcClientTest, FailsCleanlyWithoutAServerOrALibrary) {
  size_t len;
  char* reply;
  // Not open: 22 and no connection attempted.
  ScriptedPeer peer(name_, [](int) {});
  // Before OpenIPCServLib every form returns 22. The sleep gives a stray connection time to reach
  // the peer before its count is read.
  EXPECT_EQ(IPCServRequest(1, 0, nullptr, &len, &reply), 22);
  EXPECT_EQ(IPCServFragRequest(1, 0, nullptr, 0, nullptr, &len, &reply), 22);
  EXPECT_EQ(IPCServRequestEx(nullptr, 1, 0, nullptr, &len, &reply), 22);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(peer.connections(), 0);

  // Null, empty and 108-byte names are all rejected with 22.
  EXPECT_EQ(OpenIPCServLib(nullptr), 22);
  EXPECT_EQ(OpenIPCServLib(""), 22);
  EXPECT_EQ(OpenIPCServLib(std::string(108, 'x').c_str()), 22);
  std::string nobody = names::Rooted("/tmp/.nobody-listens");
  // A name with no listener passes the connect error through unchanged.
  EXPECT_EQ(IPCServRequestEx(nobody.c_str(), 1, 0, nullptr, &len, &reply), ECONNREFUSED);
  // A nonzero length with null data, and a null replyLength, are both rejected with 22.
  EXPECT_EQ(IPCServRequestEx(name_.c_str(), 1, 4, nullptr, &len, &reply), 22);  // no data
  EXPECT_EQ(IPCServRequestEx(name_.c_str(), 1, 0, nullptr, nullptr, &reply), 22);

  ASSERT_EQ(OpenIPCServLib(name_.c_str()), 0);
  CloseIPCServLib();
  // After CloseIPCServLib the functions behave as if the library had never been opened.
  EXPECT_EQ(IPCServRequest(1, 0, nullptr, &len, &reply), 22);
  EXPECT_EQ(ipcClientActiveCounter, 0u);
}

// A peer that hangs up before reading must not raise SIGPIPE in the host, and
// a body that did not go out is not a success.
TEST_F(IpcClientTest, ClosedPeerDoesNotKillTheProcess) {
  ScriptedPeer peer(name_, [](int) {});  // accepts and closes at once
  ASSERT_EQ(OpenIPCServLib(name_.c_str()), 0);
  // The 4 MiB body is meant to outlast what the socket buffers, so the send meets a peer that has
  // closed. The result must be 107, and the process must not be killed by a signal.
  std::string big(4 << 20, 'z');
  size_t len;
  char* reply;
  EXPECT_EQ(IPCServRequest(1, big.size(), big.data(), &len, &reply), 107);
}

// A peer that refuses a request before reading it (a busy listener) and hangs
// up: its status is the result, not the broken send.
TEST_F(IpcClientTest, EarlyRefusalKeepsItsStatus) {
  // The peer answers with status 16 without reading the request. That status is what the client
  // reports, even though its send of the large body breaks.
  ScriptedPeer peer(name_, [](int fd) { WriteBytes(fd, ReplyHeaderBytes(0, 16)); });
  ASSERT_EQ(OpenIPCServLib(name_.c_str()), 0);
  std::string big(4 << 20, 'z');
  size_t len;
  char* reply;
  EXPECT_EQ(IPCServRequest(1, big.size(), big.data(), &len, &reply), 16);
}

// A socket of the daemon's name held by another user is refused before a byte
// of the request is sent.
TEST_F(IpcClientTest, RefusesAPeerThatIsNotTheSuperuser) {
  // ready tells the parent whether the child is listening ('r') or failed ('e'). report carries
  // back what the child's recv returned.
  int ready[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child drops to a non-zero group and user, so the socket it binds does not belong to the
    // superuser. It exits with 2 if it cannot.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ListenOn(name_);
    char c = fd >= 0 ? 'r' : 'e';
    (void)!write(ready[1], &c, 1);
    int conn = accept(fd, nullptr, nullptr);
    char buf[64];
    // The child's recv times out after 2 seconds, so it cannot block forever.
    ipc::SetTimeouts(conn, 2000, false);
    ssize_t n = recv(conn, buf, sizeof buf, 0);  // 0 once the client hangs up
    (void)!write(report[1], &n, sizeof n);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  size_t len;
  char* reply = nullptr;
  // 13 is kErrPeerNotSuperuser, and no reply body is handed over.
  EXPECT_EQ(IPCServRequestEx(name_.c_str(), 1, 3, "abc", &len, &reply), 13);
  EXPECT_EQ(reply, nullptr);
  ssize_t n = -1;
  ASSERT_EQ(read(report[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
  // A recv result of 0 means the client hung up without sending a single byte.
  EXPECT_EQ(n, 0) << "the client sent bytes to a peer it should have refused";
  int status;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], report[0], report[1]})
    close(fd);
}

}  // namespace
}  // namespace zep::testing
