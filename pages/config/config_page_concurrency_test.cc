// Parameter list pages rendered at once: every rendering shows the whole,
// sorted list exactly once, and the exported list stays sound under
// concurrent callers (run under TSan with the concurrency label).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "pages/config/config_page.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

// Collects the names from the change-form links in page order; each name runs from just after the
// "?" up to the closing quote, so it is the percent-encoded form the page wrote.
std::vector<std::string> Names(const std::string& body) {
  std::vector<std::string> out;
  const std::string link = "href=\"zepdcfg/serverparm?";
  for (size_t at = body.find(link); at != std::string::npos; at = body.find(link, at + 1)) {
    const size_t begin = at + link.size();
    out.push_back(body.substr(begin, body.find('"', begin) - begin));
  }
  return out;
}

TEST(ConfigPageConcurrency, RenderingsAtOnceEachShowTheWholeSortedList) {
  zep::testing::ScopedRoot root;
  zep::testing::ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(sim.Start(
      zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath(), {}, "warn"), &error))
      << error;
  ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);

  // Each rendering has its own slot, t * kRounds + i, so the threads write disjoint elements of
  // seen without a lock; for example, thread 2 in round 1 writes slot 7.
  constexpr int kThreads = 6;
  constexpr int kRounds = 3;
  std::vector<std::vector<std::string>> seen(kThreads * kRounds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        qav::testing::Request r;
        r.path = "/zepdcfg";
        seen[t * kRounds + i] = Names(qav::testing::Call(zepcfgMethod, r).body);
      }
    });
  }
  // Meanwhile the exported list is used from other threads.
  for (int t = 0; t < 2; ++t) {
    // These threads add, scan, sort and free the exported list while the pages render, so a
    // rendering that used the exported list would show extra or missing rows.
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        llist_add("name", "value");
        llist_scan();
        if (i % 10 == 0) llist_bubble_sort();
        if (i % 50 == 0) llist_free();
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  // Entries added after the last free in the loop (i = 150) remain, so the list is emptied here.
  llist_free();
  CloseIPCServLib();
  for (const std::vector<std::string>& names : seen) {
    // Every rendering must show the demo seed's 38 rows; because the list is sorted, adjacent_find
    // catches any name shown twice.
    EXPECT_EQ(names.size(), 38u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end());
  }
}

}  // namespace
