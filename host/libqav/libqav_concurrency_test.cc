// Concurrency of the host: requests dispatched from many threads while the
// registration table changes, and many parallel HTTP requests to qavhost.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "qav.h"
#include "qav_testing.h"

namespace {

// Reads "n" from the request. When it is missing, the call fails, or the text is not a number,
// there are zero rows. Every row below 1000000 is the same 22 bytes, which the test's length check
// relies on.
int RowsMethod(QAV_REQUEST r, const char*, unsigned int, unsigned int) {
  char n[16];
  unsigned int length = sizeof n;
  int rows = HttpFindNameAndValue(r, "n", n, &length) == 0 ? std::atoi(n) : 0;
  HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML));
  for (int i = 0; i < rows; ++i)
    HttpSendDataSprintf(r, "<tr><td>%06d</td></tr>\n", i);
  HttpEndDataResponse(r);
  return 200;
}
// Only registered and removed by the churn thread; the test never dispatches to it.
int OtherMethod(QAV_REQUEST, const char*, unsigned int, unsigned int) {
  return 404;
}

TEST(HostConcurrency, DispatchWhileRegistrationsChange) {
  unsigned long err = 0;
  ASSERT_NE(RegisterServiceMethodEx("Rows", "rows", 4, nullptr, 0, 0, RowsMethod, nullptr, &err),
            0);
  std::atomic<bool> stop{false};
  // Registers and removes another keyword in a loop until the workers finish. This mutates the
  // registration table while "rows" is being dispatched.
  std::thread churn([&] {
    while (!stop) {
      unsigned long e = 0;
      RegisterServiceMethodEx("Other", "other", 5, nullptr, 0, 0, OtherMethod, nullptr, &e);
      DeRegisterServiceMethod("Other", "other", 5, OtherMethod, 0, &e);
    }
  });
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        qav::testing::Request req;
        req.path = "/rows";
        req.query = "n=" + std::to_string(500 + t);
        auto res = qav::testing::Dispatch(req);
        // Adding 1000000 and dropping the first digit gives the zero-padded six-digit index of the
        // last row. For t=0, "1000499" becomes "000499". Every row has the same length, so the
        // body must be exactly rows × that length.
        std::string last =
            "<tr><td>" + std::to_string(1000000 + 499 + t).substr(1) + "</td></tr>\n";
        if (res.status != 200 || !res.ended ||
            res.body.size() != static_cast<size_t>(500 + t) * last.size() ||
            res.body.compare(res.body.size() - last.size(), last.size(), last) != 0) {
          ++bad;
        }
      }
    });
  }
  for (auto& w : workers)
    w.join();
  // Stop is set only after every worker has joined, so the churn runs through the whole dispatch
  // phase.
  stop = true;
  churn.join();
  EXPECT_EQ(bad.load(), 0);
  DeRegisterServiceMethod("Rows", "rows", 4, RowsMethod, 0, &err);
}

TEST(HostConcurrency, ParallelRequestsOverHttp) {
  qav::testclient::HostProcess host;
  ASSERT_TRUE(host.Start({"threads=4"}));
  std::string cookie;
  {
    auto c = host.Client();
    cookie = host.Login(*c, "alice", "alice-pw");
  }
  ASSERT_FALSE(cookie.empty());
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      auto c = host.Client();
      for (int i = 0; i < 20; ++i) {
        qav::testclient::HttpResponse r;
        // The parity of i + t alternates between the large page and the echo page. Each client
        // therefore mixes both kinds, and both are in flight at once.
        std::string target = (i + t) % 2 ? "/big?n=3000" : "/echo?v=" + std::to_string(t);
        if (!c->Send("GET", target, {"Cookie: " + cookie}, "", &r) || r.status != 200 ||
            r.body.find("</html>") == std::string::npos) {
          ++bad;
        }
      }
    });
  }
  for (auto& c : clients)
    c.join();
  EXPECT_EQ(bad.load(), 0);
  // A zero exit status is expected. On failure, the host's stderr is shown.
  int status = host.Stop();
  EXPECT_EQ(status, 0) << host.Read("stderr");
}

}  // namespace
