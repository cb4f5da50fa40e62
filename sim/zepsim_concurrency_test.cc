// zepsim under many clients at once: slow requests do not hold up others,
// and concurrent reads, clears and broadcasts keep the state consistent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace zep::testing {
namespace {

// Params go on their own lines inside the operation element, and the pid is always 7.
std::string Request(const std::string& op, const std::string& params = "") {
  return "<zepConsoleRequest pid=\"7\"><" + op + ">\n" + params + "\n</" + op +
         "></zepConsoleRequest>";
}

TEST(ZepsimConcurrencyTest, SlowRequestsAreServedSideBySide) {
  ScopedRoot root;
  ZepsimProcess sim;
  std::string error;
  // The fault rule delays every serverConnInfo reply by 400 ms, so side-by-side serving shows up
  // as elapsed time.
  ASSERT_TRUE(sim.Start(
      ZepsimOptions(ZepsimProcess::DemoSeedPath(), {"--fault", "serverConnInfo delay=400"}),
      &error))
      << error;
  constexpr int kClients = 24;
  std::atomic<int> ok{0};
  const auto before = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto r = ConsoleExchange(Request("serverConnInfo"));
      // A client counts only when a body arrived and the frame status is 0. Any failure leaves ok
      // short of kClients.
      if (r && r->have_body && r->status == 0) ++ok;
    });
  }
  for (auto& t : clients)
    t.join();
  EXPECT_EQ(ok.load(), kClients);
  // One after another would take kClients * 400 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(4000));
  // Stop is expected to return 0, the simulator's exit result after a clean shutdown.
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(ZepsimConcurrencyTest, ReadersWritersAndBroadcastsAgree) {
  ScopedRoot root;
  ZepsimProcess sim;
  std::string error;
  // The simulator starts with no seed and 300 generated stations, so clearing 201 through 300
  // leaves exactly 200.
  ASSERT_TRUE(sim.Start(ZepsimOptions("", {"--generate-connections", "300"}, "info"), &error))
      << error;

  std::atomic<int> failures{0};
  auto walk = [&] {
    // Station numbers only ever rise within a walk, whatever is cleared meanwhile.
    unsigned start = 0, last = 0;
    for (;;) {
      std::string params = "<maxItems>16</maxItems>";
      // The first page sends no startIndex.
      if (start != 0) params = "<startIndex>" + std::to_string(start) + "</startIndex>" + params;
      auto r = ConsoleExchange(Request("listConnections", params));
      pugi::xml_document doc;
      if (!r || !r->have_body || !doc.load_buffer(r->body.data(), r->body.size())) {
        ++failures;
        return;
      }
      int n = 0;
      for (pugi::xml_node c :
           doc.child("zepConsoleReply").child("listConnections").children("connectionTag")) {
        unsigned s = c.child("stationNumberTag").text().as_uint();
        // A station below the requested start, or not above the previous one, is a failure. last
        // carries across pages, so the order is also checked at page boundaries.
        if (s < start || (last != 0 && s <= last)) ++failures;
        last = s;
        ++n;
      }
      // A short page ends the walk. A final page of exactly 16 costs one more request, which comes
      // back empty.
      if (n < 16) return;
      start = last + 1;
    }
  };
  std::vector<std::thread> threads;
  // Four readers each walk the whole list ten times while the clears run.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k)
        walk();
    });
  // Clear every station above 200, one request each, from two threads.
  for (int half = 0; half < 2; ++half)
    threads.emplace_back([&, half] {
      // Half 0 clears 201, 203 … 299 and half 1 clears 202, 204 … 300. Each of the 100 stations is
      // cleared exactly once, so every clear must return 0.
      for (int s = 201 + half; s <= 300; s += 2) {
        auto r = ConsoleExchange(Request(
            "clearConnection", "<stationNumberCount>1</stationNumberCount><stationNumberTag>" +
                                   std::to_string(s) + "</stationNumberTag>"));
        if (!r || r->body.find("<result value=\"0\"/>") == std::string::npos) ++failures;
      }
    });
  constexpr int kBroadcasts = 20;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < kBroadcasts; ++k) {
        auto r = ConsoleExchange(
            Request("broadcastMessage",
                    "<stationList><stationNumberTag>1</stationNumberTag><stationNumberTag>2"
                    "</stationNumberTag></stationList><message>hello</message>"));
        // Stations 1 and 2 are never cleared, so every broadcast must report a count of 2.
        if (!r || r->body.find("<count>2</count>") == std::string::npos) ++failures;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures.load(), 0);

  auto r = ConsoleExchange(Request("serverConnInfo"));
  ASSERT_TRUE(r && r->have_body);
  EXPECT_NE(r->body.find("<connectionSlotsInUse>200</connectionSlotsInUse>"), std::string::npos)
      << r->body;
  const std::string sent = ReadFile(sim.messages_path());
  // 2 threads × 20 broadcasts × 2 stations gives 80 lines, one per delivery.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 2 * kBroadcasts * 2);
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace zep::testing
