// Many writers and a thread that keeps closing, reopening, emptying and
// switching the log: every line that reaches the file is whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/logger.h"

namespace {

// Reads a whole file as bytes. A file that does not exist, such as a ".1" backup that was never
// made, yields an empty string, because the failed ifstream leaves nothing to copy.
std::string Contents(const std::string& path) {
  // Gives the owner read and write access before reading, so the logger's file mode cannot stop
  // the read. On a missing file it fails silently and the read then finds nothing.
  chmod(path.c_str(), 0600);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Checks that a file holds nothing but whole lines of the writers, and
// returns how many there are.
size_t CountWholeLines(const std::string& text) {
  // A whole writer line has a D, ! or W mark (debug, error and moduleWarning, as the writers use
  // them), a timestamp, an optional "mod: " prefix and exactly 200 x's. A line cut short or
  // spliced with another line fails to match.
  static const std::regex kLine(
      R"(\[[D!W] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (mod: )?writer \d+ line \d+ (x{200})\n)");
  size_t lines = 0;
  size_t at = 0;
  // Splits the text at each newline. Text after the last newline counts as an unfinished line: it
  // fails an expectation and ends the scan.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "unfinished line at " << at;
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end + 1 - at);
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    ++lines;
    at = end + 1;
  }
  return lines;
}

// Four writers log 8000 lines while a switcher thread keeps changing the file under them. Only the
// current file and its one ".1" backup survive, and lines written while the file is closed,
// emptied or in system-log mode are lost, so the test checks only that every surviving line is
// whole and that some lines arrived.
TEST(LogConcurrency, LinesNeverInterleaveWhileTheFileIsSwitched) {
  char tmpl[] = "/tmp/zeplogXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/plugin.log";
  Logger* logger = Logger_init(path.c_str(), DEBUG);
  ASSERT_EQ(logger->fileOpen, 1);
  // Each line is about 245 bytes: 24 for the mark and stamp, about 20 for the text, 200 x's and a
  // newline. With a 64 KiB bound, a file holds about 268 lines, so 8000 lines move the file aside
  // to ".1" about 30 times while the switcher races with those moves.
  zep::SetLogFileLimit(64 * 1024);

  constexpr int kWriters = 4;
  constexpr int kLines = 2000;
  const std::string padding(200, 'x');
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) {
        // Rotating through three operations mixes plain and module-prefixed lines with three
        // different marks.
        switch (i % 3) {
          case 0:
            logger->debug("writer %d line %d %s", w, i, padding.c_str());
            break;
          case 1:
            logger->moduleWarning("mod", "writer %d line %d %s", w, i, padding.c_str());
            break;
          default:
            logger->error("writer %d line %d %s", w, i, padding.c_str());
            break;
        }
      }
    });
  }
  // Until the writers finish, each round takes the next of six steps: empty the file, close it,
  // reopen it by its current name, reopen it through control, switch to the system log and back,
  // then query the size and flush. Each step runs while the writers are mid-line.
  std::thread switcher([&] {
    int round = 0;
    while (!done.load()) {
      switch (round++ % 6) {
        case 0:
          logger->control(8);  // empty the file
          break;
        case 1:
          logger->closeFile();
          break;
        case 2:
          // nullptr reopens the file under its current name.
          logger->openFile(nullptr);
          break;
        case 3:
          logger->control(0);  // reopen
          break;
        case 4:
          logger->control(3);  // system log ...
          logger->control(0);  // ... and back
          break;
        default:
          logger->getStreamSize();
          logger->flushStream();
          break;
      }
      std::this_thread::yield();
    }
  });
  for (auto& t : writers)
    t.join();
  // The switcher is stopped only after every writer has joined, so it covers the whole span of
  // writing.
  done = true;
  switcher.join();
  // The switcher may stop with the file closed or in system-log mode. control(0) reopens the file,
  // so it is in a known state before it is read and the logger is deinitialised.
  logger->control(0);

  size_t lines = CountWholeLines(Contents(path)) + CountWholeLines(Contents(path + ".1"));
  EXPECT_GT(lines, 0u);
  Logger_deinit();
  std::filesystem::remove_all(dir);
}

TEST(LogConcurrency, LevelChangesWhileWriting) {
  char tmpl[] = "/tmp/zeplogXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/plugin.log";
  Logger* logger = Logger_init(path.c_str(), WARN);
  std::atomic<bool> done{false};
  // The changer cycles the level through 4 ("debug"), 3 (lowerLevel), 1 ("ERROR") and 2
  // (raiseLevel). A debug line needs level 4, so a line is written only in the brief window
  // between the keyword and lowerLevel.
  std::thread changer([&] {
    char debug[] = "debug";
    char error[] = "ERROR";
    while (!done.load()) {
      ProcessLogLevelWOLogging(debug);
      logger->lowerLevel();
      ProcessLogLevelWOLogging(error);
      logger->raiseLevel();
    }
  });
  const std::string padding(200, 'x');
  for (int i = 0; i < 3000; ++i)
    logger->debug("writer 0 line %d %s", i, padding.c_str());
  done = true;
  changer.join();
  // The returned count is ignored. The per-line expectations inside CountWholeLines do the
  // checking, and the count may well be zero.
  CountWholeLines(Contents(path));
  Logger_deinit();
  std::filesystem::remove_all(dir);
}

}  // namespace
