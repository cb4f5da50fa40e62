// Rebuilds and lookups of the volume table at once, as the host's request
// threads run them (meant for the TSan build as well): no lookup misses a
// volume that never left the daemon, and no copy is torn.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"
#include "volumes/volume_table.h"

namespace {

TEST(VolumeTableConcurrency, RebuildsAndLookupsAtOnce) {
  zep::testing::ScopedRoot root;
  zep::testing::ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(
      sim.Start(zep::testing::ZepsimOptions("", {"--generate-volumes", "24"}, "warn"), &error))
      << error;
  ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  ASSERT_EQ(BuildVolumeTable(), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> misses{0}, torn{0}, lookups{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i)
        BuildVolumeTable();
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        const int n = (i * 7 + t) % 24;
        const std::string name = "VOL" + std::to_string(n);
        auto copy = zep::vol::VolumeByName(name);
        if (!copy) {
          ++misses;
        } else if (copy->number != n ||
                   copy->mountPoint != root.path() + "/srv/zepsim/vol" + std::to_string(n)) {
          ++torn;
        }
        auto file = zep::vol::VolumeFilenameForPath(root.path() + "/srv/zepsim/vol" +
                                                    std::to_string(n) + "/a/b");
        if (!file || *file != "/" + name + "/a/b") ++misses;
        ++lookups;
      }
    });
  }
  for (int t = 0; t < 2; ++t)
    threads[t].join();
  stop = true;
  for (size_t t = 2; t < threads.size(); ++t)
    threads[t].join();
  EXPECT_GT(lookups.load(), 0);
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  CloseIPCServLib();
}

}  // namespace
