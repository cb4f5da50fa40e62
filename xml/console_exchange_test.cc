// Tests of the console exchange against a scripted daemon on a private socket.
#include "xml/console_exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "tests/support/test_root.h"
#include "xml/xml_reader.h"
#include "xml/xml_writer.h"

namespace {

using namespace zep::xml;  // NOLINT: tag constants

// Answers one request with a fixed status and body, and keeps what it got.
class ScriptedDaemon {
 public:
  ScriptedDaemon(uint32_t status, std::string body,
                 const char* fixed_name = zep::names::kZepservSocket)
      : status_(status), body_(std::move(body)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr;
    // Binds the abstract address built from the rooted name, so each test root gets its own
    // socket; Serve then runs on a thread for one connection.
    socklen_t len = zep::frame::MakeAbstractAddress(zep::names::Rooted(fixed_name), &addr);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedDaemon() {
    // Joins before closing the listener, so Serve never accepts on a closed descriptor.
    Wait();
    close(listener_);
  }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  uint32_t code() {
    // The accessors join first, so code_ and request_, which the thread writes, are read only
    // after it has finished.
    Wait();
    return code_;
  }
  const std::string& request() {
    Wait();
    return request_;
  }

 private:
  static bool ReadAll(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    // Loops over short reads; end of file or an error before n bytes have arrived returns false.
    while (n > 0) {
      ssize_t r = read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void Serve() {
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    uint8_t header[zep::frame::kHeaderSize];
    if (ReadAll(fd, header, sizeof header)) {
      // The header gives the request's code and body length; the reply is a header carrying the
      // body's size and the fixed status, followed by the body.
      auto h = zep::frame::DecodeRequestHeader(header);
      code_ = h.code;
      request_.resize(h.length);
      ReadAll(fd, request_.data(), h.length);
      uint8_t reply[zep::frame::kHeaderSize];
      zep::frame::EncodeReplyHeader(reply, static_cast<uint32_t>(body_.size()), status_);
      std::string out(reinterpret_cast<char*>(reply), sizeof reply);
      out += body_;
      EXPECT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    }
    close(fd);
  }

  uint32_t status_;
  std::string body_;
  int listener_ = -1;
  std::thread thread_;
  uint32_t code_ = 0;
  std::string request_;
};

// A logger that records its dumps and error lines.
std::vector<std::string> g_dumps;
std::vector<std::string> g_errors;
void RecordDump(void* buffer, unsigned length) {
  g_dumps.emplace_back(static_cast<char*>(buffer), length);
}
void RecordError(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // Lines longer than 255 characters are cut off by vsnprintf.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_errors.emplace_back(line);
}

class ConsoleExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dumps.clear();
    g_errors.clear();
    // The logger has only ldump and error; dump stays null.
    logger_.ldump = RecordDump;
    logger_.error = RecordError;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override {
    // Disables the common log so a later test does not write to this fixture's logger.
    EnableCommonClientLog(nullptr);
    CloseIPCServLib();
  }
  zep::testing::ScopedRoot root_;
  Logger logger_{};
};

TEST_F(ConsoleExchange, SendsDumpsChecksAndScans) {
  const std::string reply =
      "<zepConsoleReply><result value=\"0\"/><serverConnInfo><x>5</x></serverConnInfo>"
      "</zepConsoleReply>";
  ScriptedDaemon daemon(0, reply);
  EnableCommonClientLog(&logger_);
  RequestBuilder request = RequestBuilder::WithoutPid(kTagServerConnInfo);
  int32_t x = 0;
  // Default options with a null logger fall back to the common log, so both the request and the
  // reply are dumped: two entries.
  int rc = ExchangeConsoleRequest(request, {}, [&](char* body, uint32_t length) {
             return GetIntValue("x", body, length, &x);
           }).rc;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(x, 5);
  // The default option code reaches the daemon unchanged.
  EXPECT_EQ(daemon.code(), 0xDEADBEEFu);
  EXPECT_EQ(daemon.request(), request.str());
  ASSERT_EQ(g_dumps.size(), 2u);
  EXPECT_EQ(g_dumps[0], request.str());
  EXPECT_EQ(g_dumps[1], reply);
}

TEST_F(ConsoleExchange, ResultsComeFromTheFirstFailingStep) {
  struct Case {
    uint32_t status;
    const char* body;
    bool check;
    int scanner_result;
    int result;
    bool scanned;
    const char* error_text;
  } cases[] = {
      {0, "<r><result value=\"13\"><description>busy</description></result></r>", true, 0, 13,
       false, "13 busy"},
      {0, "<r><result value=\"13\"/></r>", false, 0, 0, true, ""},
      {0, "<r/>", true, 22, 22, true, ""},
      {0, "", true, 0, 0, true, ""},
      {5, "<r/>", true, 0, 5, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    g_errors.clear();
    ScriptedDaemon daemon(c.status, c.body);
    char error_text[XML_ERROR_TEXT_SIZE] = "stale";
    ExchangeOptions options;
    options.logger = &logger_;
    options.check_result = c.check;
    options.error_text = error_text;
    bool scanned = false;
    int rc = ExchangeConsoleRequest(RequestBuilder::WithPid(kTagListConnections), options,
                                    [&](char*, uint32_t) {
                                      scanned = true;
                                      return c.scanner_result;
                                    })
                 .rc;
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(scanned, c.scanned);
    EXPECT_STREQ(error_text, c.error_text);
    if (c.status != 0) {
      ASSERT_EQ(g_errors.size(), 1u);
      EXPECT_EQ(g_errors[0], "IPCServRequest rc=5");
    }
  }
}

TEST_F(ConsoleExchange, OtherSocketsAndCodesWithoutTheCommonLog) {
  ScriptedDaemon daemon(0, "<zep2ruk_reply/>", zep::names::kZep2rukSocket);
  EnableCommonClientLog(&logger_);
  const std::string name = zep::names::Rooted(zep::names::kZep2rukSocket);
  ExchangeOptions options;
  options.socket_name = name.c_str();
  options.code = zep::frame::kCodeRukControl;
  // No logger, and dump_to_common_log off, so nothing is dumped even with the common log enabled.
  options.dump_to_common_log = false;
  EXPECT_EQ(
      ExchangeConsoleRequest(RequestBuilder::WithPid("filter", "zep2ruk_request"), options).rc, 0);
  EXPECT_EQ(daemon.code(), zep::frame::kCodeRukControl);
  EXPECT_TRUE(g_dumps.empty());
}

TEST_F(ConsoleExchange, TellsAFailedTransportFromTheDaemonsStatus) {
  {
    ScriptedDaemon daemon(5, "<r/>");
    const ExchangeResult answered =
        ExchangeConsoleRequest(RequestBuilder::WithPid(kTagListConnections), {});
    EXPECT_EQ(answered.rc, 5);
    // A status of 5 arrived in a reply header, so it is an answer, not a transport failure.
    EXPECT_FALSE(answered.transport_failed);
  }
  // Nobody listens now.
  const ExchangeResult unreached =
      ExchangeConsoleRequest(RequestBuilder::WithPid(kTagListConnections), {});
  EXPECT_NE(unreached.rc, 0);
  EXPECT_TRUE(unreached.transport_failed);
}

TEST_F(ConsoleExchange, MissingRequestIsOutOfMemory) {
  EXPECT_EQ(ExchangeOwnedConsoleRequest(nullptr, 0, {}).rc, 12);
}

}  // namespace
