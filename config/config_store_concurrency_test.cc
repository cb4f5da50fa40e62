// Appends and rewrites of one file from many threads lose nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "tests/support/test_root.h"

namespace {

// Four threads interleave appends with rewrites of the same file. Each thread appends its 60 KEEP
// entries and deletes its own 60 pre-written GONE lines. Afterwards the file must hold exactly the
// 240 KEEP lines, so an append lost across a rename, a surviving GONE line or a duplicated line
// all fail.
TEST(ConfigConcurrency, AppendsAndRewritesOfOneFileLoseNothing) {
  zep::testing::ScopedRoot root;
  const std::string path = root.path() + "/zepserv.conf";
  constexpr int kThreads = 4;
  constexpr int kEntries = 60;
  std::string initial;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEntries; ++i) {
      // Deletes match keys over the key's own length. Deleting GONE_0_1 with value x therefore
      // also takes GONE_0_10 to GONE_0_19, and the later deletes of those find nothing and still
      // return 0, as an absent entry does.
      initial += "GONE_" + std::to_string(t) + "_" + std::to_string(i) + " x\n";
    }
  }
  ASSERT_TRUE(zep::testing::WriteFile(path, initial));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value so each thread keeps its own index; the path is shared by reference
    // and only read.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEntries; ++i) {
        std::string key = "KEEP_" + std::to_string(t) + "_" + std::to_string(i);
        std::string value = "v" + std::to_string(i);
        EXPECT_EQ(WriteConfigFileValue(path.c_str(), key.c_str(), value.c_str()), 0);
        std::string gone = "GONE_" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(DeleteConfigFileValue(path.c_str(), gone.c_str(), "x"), 0);
        // Values are at most "v59", four bytes with the terminator, so 16 bytes always fit and a
        // 90 result cannot occur.
        char read_back[16];
        int size = sizeof read_back;
        // The read comes straight after this thread's own append while other threads rename
        // rewritten copies over the file, so the entry must survive every rewrite that began after
        // it.
        EXPECT_EQ(ReadConfigFileValue(path.c_str(), key.c_str(), read_back, &size, nullptr), 0);
        EXPECT_EQ(value, read_back);
      }
    });
  }
  for (auto& t : threads)
    t.join();

  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEntries; ++i) {
      expected.insert("KEEP_" + std::to_string(t) + "_" + std::to_string(i) + " v" +
                      std::to_string(i));
    }
  }
  std::istringstream lines(zep::testing::ReadFile(path));
  // A multiset keeps repeated lines. Comparing its distinct lines with the expected set catches
  // missing or stray lines, and the size check catches duplicates that the set comparison folds
  // away.
  std::multiset<std::string> found;
  for (std::string line; std::getline(lines, line);)
    found.insert(line);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
  EXPECT_EQ(found.size(), expected.size());
}

}  // namespace
