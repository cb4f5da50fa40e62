// Tests of the diagnostic log: levels, marks, dumps, keywords, modes, bound.
#include "log/logger.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A private folder without a "." in its path, so that the log name (the path
// up to its first ".") is predictable.
class LogTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory. Deinit first drops any instance left by an earlier test,
  // because a second Logger_init on a live instance changes nothing. Init at NOTHING means only
  // unconditional lines reach the file until a test raises the level.
  void SetUp() override {
    char tmpl[] = "/tmp/zeplogXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/plugin.log";
    Logger_deinit();
    logger_ = Logger_init(path_.c_str(), NOTHING);
  }
  void TearDown() override {
    Logger_deinit();
    std::filesystem::remove_all(dir_);
  }

  // A file that does not exist reads as an empty string.
  std::string Contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Contents() const { return Contents(path_); }

  std::string dir_;
  std::string path_;
  Logger* logger_ = nullptr;
};

// Matches the date-and-time part of a line's stamp.
const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

// The path holds no ".", so the log name is the path cut before ".log". The file is created
// readable and writable by its owner only.
TEST_F(LogTest, InitSetsUpTheInstanceAndOpensTheFile) {
  ASSERT_EQ(logger_, Logger_getInstance());
  EXPECT_EQ(logger_, &_my_local_instance);
  EXPECT_EQ(logger_->initialized, 255);
  EXPECT_EQ(logger_->options, 2);
  EXPECT_EQ(logger_->maxFileSize, 16777216u);
  EXPECT_EQ(logger_->fileOpen, 1);
  EXPECT_NE(logger_->stream, nullptr);
  EXPECT_STREQ(logger_->fileName, path_.c_str());
  EXPECT_EQ(std::string(logger_->logName), dir_ + "/plugin");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// An unprivileged host whose request thread works with the superuser's
// file-system identity starts the file: it still belongs to the host's user,
// who can open it again afterwards.
TEST_F(LogTest, NewFileBelongsToTheHostsUser) {
  // Switching the effective and file-system identity needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another identity";
  constexpr uid_t kNobody = 65534;
  const std::string started = dir_ + "/started.log";
  // Mode 0711 lets the unprivileged user pass through the directory to reopen the file later.
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);  // the host's user reaches the file
  // The parent deinitialises before forking, so the child's Logger_init starts a fresh instance
  // instead of returning the live one.
  Logger_deinit();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child runs with effective user nobody but file-system user 0 while it creates the file.
  // Exit codes 10, 11 and 12 show which step failed.
  if (child == 0) {
    // Saved user 0 lets the file-system identity go back to the superuser.
    if (setegid(kNobody) != 0 || seteuid(kNobody) != 0) _exit(10);
    setfsuid(0);
    setfsgid(0);
    if (Logger_init(started.c_str(), NOTHING)->fileOpen != 1) _exit(11);
    Logger_deinit();
    // With the file-system identity back at nobody, opening for append succeeds only if the file
    // belongs to nobody.
    setfsuid(kNobody);
    setfsgid(kNobody);
    int fd = open(started.c_str(), O_WRONLY | O_APPEND);
    _exit(fd >= 0 ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st {};
  ASSERT_EQ(stat(started.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Restores a live logger on the fixture's path, as the other tests have.
  logger_ = Logger_init(path_.c_str(), NOTHING);
}

TEST_F(LogTest, SecondInitChangesNothing) {
  logger_->setLevel(INFO);
  logger_->info("before");
  FILE* stream = logger_->stream;
  // A second init with another path and level returns the same instance and keeps its stream,
  // level and name, so lines written before and after it land in one file.
  EXPECT_EQ(Logger_init("/nonexistent/other.log", DEBUG), logger_);
  EXPECT_EQ(logger_->stream, stream);
  EXPECT_EQ(logger_->level, INFO);
  EXPECT_STREQ(logger_->fileName, path_.c_str());
  logger_->info("after");
  EXPECT_NE(Contents().find("before"), std::string::npos);
  EXPECT_NE(Contents().find("after"), std::string::npos);
}

// After deinit the stream and name are null, and writes are dropped without a crash.
// openFile(nullptr) then returns 12, as there is no name to reopen. A later init takes its new
// level.
TEST_F(LogTest, DeinitThenInitStartsAfresh) {
  logger_->setLevel(DEBUG);
  Logger_deinit();
  EXPECT_EQ(logger_->initialized, 0);
  EXPECT_EQ(logger_->stream, nullptr);
  EXPECT_EQ(logger_->fileName, nullptr);
  logger_->error("dropped, no file");  // must not crash
  EXPECT_EQ(logger_->openFile(nullptr), 12);
  Logger_init(path_.c_str(), WARN);
  EXPECT_EQ(logger_->level, WARN);
  EXPECT_EQ(logger_->fileOpen, 1);
}

// Every leveled operation at every level: written exactly when the current
// level reaches the message's level, with the message's mark.
TEST_F(LogTest, LeveledLinesFollowTheLevelAndCarryTheirMark) {
  // Each entry holds an operation's level, its mark, the prefix its module variant adds, and a
  // call.
  struct Op {
    int level;
    std::string mark;
    std::string module;
    std::function<void(Logger*)> write;
  };
  const std::vector<Op> ops = {
      {4, "D", "", [](Logger* l) { l->debug("msg %d", 7); }},
      {4, "D", "mod: ", [](Logger* l) { l->moduleDebug("mod", "msg %d", 7); }},
      {3, "i", "", [](Logger* l) { l->info("msg %d", 7); }},
      {3, "i", "mod: ", [](Logger* l) { l->moduleInfo("mod", "msg %d", 7); }},
      {2, "W", "", [](Logger* l) { l->warning("msg %d", 7); }},
      {2, "W", "mod: ", [](Logger* l) { l->moduleWarning("mod", "msg %d", 7); }},
      {1, "!", "", [](Logger* l) { l->error("msg %d", 7); }},
      {1, "!", "mod: ", [](Logger* l) { l->moduleError("mod", "msg %d", 7); }},
  };
  // Seven levels times eight operations give 56 cases, each run on an emptied file. For example,
  // at level 3 a warning (level 2) writes "[W stamp] msg 7", while a debug line (level 4) leaves
  // the file empty.
  for (int level = NOTHING; level <= EVERYTHING; ++level) {
    for (const Op& op : ops) {
      SCOPED_TRACE("level " + std::to_string(level) + " op level " + std::to_string(op.level) +
                   " mark " + op.mark + " " + op.module);
      logger_->control(8);
      logger_->setLevel(level);
      op.write(logger_);
      std::string got = Contents();
      if (level >= op.level) {
        std::regex line("\\[" + std::string(op.mark == "!" ? "!" : op.mark) + " " + kStamp +
                        "\\] " + op.module + "msg 7\n");
        EXPECT_TRUE(std::regex_match(got, line)) << got;
      } else {
        EXPECT_EQ(got, "");
      }
    }
  }
}

// The text comes in as an argument, not as the format, so its % signs and markup are written
// literally.
TEST_F(LogTest, FreeTextIsWrittenAsGiven) {
  logger_->setLevel(ERROR);
  logger_->error("%s", "100% <xml> %s %n");
  EXPECT_NE(Contents().find("] 100% <xml> %s %n\n"), std::string::npos);
}

// A 10000-character line comes out unbroken.
TEST_F(LogTest, LongLinesAreWrittenWhole) {
  logger_->setLevel(ERROR);
  std::string big(10000, 'x');
  logger_->error("<%s>", big.c_str());
  EXPECT_NE(Contents().find("<" + big + ">\n"), std::string::npos);
}

TEST_F(LogTest, LevelChanges) {
  struct Case {
    int from;
    void (*change)(Logger*);
    int to;
  };
  // raiseLevel stops at 6 and lowerLevel stops at 0, but a level already beyond those limits (9 or
  // -3) is left as it is. setLevel accepts any value, such as 42.
  const Case cases[] = {
      {5, [](Logger* l) { l->raiseLevel(); }, 6},  {6, [](Logger* l) { l->raiseLevel(); }, 6},
      {9, [](Logger* l) { l->raiseLevel(); }, 9},  {1, [](Logger* l) { l->lowerLevel(); }, 0},
      {0, [](Logger* l) { l->lowerLevel(); }, 0},  {-3, [](Logger* l) { l->lowerLevel(); }, -3},
      {2, [](Logger* l) { l->setLevel(42); }, 42},
  };
  for (const Case& c : cases) {
    logger_->setLevel(c.from);
    c.change(logger_);
    EXPECT_EQ(logger_->level, c.to) << "from " << c.from;
  }
}

TEST_F(LogTest, LevelNames) {
  const std::pair<int, const char*> cases[] = {
      {0, "NOTHING"}, {1, "ERROR"},      {2, "WARN"},    {3, "INFO"},     {4, "DEBUG"},
      {5, "DUMP"},    {6, "EVERYTHING"}, {7, "unknown"}, {-1, "unknown"},
  };
  for (const auto& [level, name] : cases) {
    logger_->setLevel(level);
    EXPECT_STREQ(ConvertLogLevelToString(), name);
  }
}

// Below DUMP the three dump calls write nothing. At DUMP each writes a "[*" line. A null buffer or
// a zero length writes nothing at all.
TEST_F(LogTest, DumpsNeedLevelFive) {
  unsigned char bytes[3] = {0x00, 0xab, 0x7f};
  // The array holds 9 characters plus its terminator, so sizeof minus 1 is 9. That count includes
  // the embedded NUL, which ldump shows as \x00.
  char text[] = "<a>\0b</a>";
  logger_->setLevel(DEBUG);
  logger_->dump("x=%d", 1);
  logger_->ldump(text, sizeof text - 1);
  logger_->bdump(bytes, sizeof bytes);
  EXPECT_EQ(Contents(), "");

  logger_->setLevel(DUMP);
  logger_->dump("x=%d", 1);
  logger_->ldump(text, sizeof text - 1);
  logger_->bdump(bytes, sizeof bytes);
  logger_->bdump(nullptr, 4);
  logger_->bdump(bytes, 0);
  // bdump's stamped line has an empty message, so "<bdump" starts on the next line.
  std::regex whole("\\[\\* " + kStamp + "\\] <dump>\nx=1\n</dump>\n" +  //
                   "\\[\\* " + kStamp + "\\] <ldump len=\"9\">\n<a>\\x00b</a>\n</ldump>\n" +
                   "\\[\\* " + kStamp +
                   "\\] \n<bdump len=\"3\">\n\\[00000000\\]  00 ab 7f \n</bdump>\n");
  std::string got = Contents();
  EXPECT_TRUE(std::regex_match(got, whole)) << got;
}

// Each output line of bdump holds 16 bytes, prefixed by the offset in zero-padded decimal: 16
// appears as 00000016. Exactly 16 bytes still open a second, empty line.
TEST_F(LogTest, ByteDumpBreaksLinesEverySixteenBytes) {
  logger_->setLevel(EVERYTHING);
  std::vector<unsigned char> bytes(16);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i);
  logger_->bdump(bytes.data(), 16);
  std::string got = Contents();
  EXPECT_NE(got.find("\n<bdump len=\"16\">\n[00000000]  00 01 02 03 04 05 06 07 08 09 0a 0b 0c "
                     "0d 0e 0f \n[00000016]  \n</bdump>\n"),
            std::string::npos)
      << got;

  // Emptying the file isolates the second dump. Its 17th byte, 0xff, is the only byte on the
  // second line.
  logger_->control(8);
  bytes.resize(17, 0xff);
  logger_->bdump(bytes.data(), 17);
  got = Contents();
  EXPECT_NE(got.find("0e 0f \n[00000016]  ff \n</bdump>\n"), std::string::npos) << got;
}

// At level NOTHING, writeAlways and syslogAndFile still write "[-" lines, and Logger_errormessage
// writes an "[L" line. That text is taken literally, so its %s stays as it is.
TEST_F(LogTest, UnconditionalLinesIgnoreTheLevel) {
  logger_->setLevel(NOTHING);
  logger_->writeAlways("always %d", 1);
  logger_->syslogAndFile("both %s", "x");
  Logger_errormessage("finished text %s");
  std::regex whole("\\[- " + kStamp + "\\] always 1\n" + "\\[- " + kStamp + "\\] both x\n" +
                   "\\[L " + kStamp + "\\] finished text %s\n");
  std::string got = Contents();
  EXPECT_TRUE(std::regex_match(got, whole)) << got;
}

// Of 5000 characters, only the first 2047 reach the file.
TEST_F(LogTest, SyslogAndFileCutsAt2047Characters) {
  std::string big(5000, 'y');
  logger_->syslogAndFile("%s", big.c_str());
  std::string got = Contents();
  EXPECT_NE(got.find("] " + std::string(2047, 'y') + "\n"), std::string::npos);
  EXPECT_EQ(got.find(std::string(2048, 'y')), std::string::npos);
}

// ProcessLogLevel compares the whole text; the silent variant accepts any
// leading part of a keyword.
TEST_F(LogTest, LevelKeywords) {
  struct Case {
    const char* text;
    int loud_rc;
    int loud_level;
    int quiet_rc;
    int quiet_level;
  };
  // 99 matches no level, so it shows when a keyword leaves the level untouched.
  constexpr int kKeep = 99;  // the level set beforehand
  // Case examples: "W" is refused with 22 by the loud variant but sets level 2 in the quiet one.
  // Leading spaces are accepted and trailing ones are not. An empty or blank text returns 1.
  // Keywords for the limit, timestamps, default and mode return 0 without touching the level.
  // Their "=value" and shortened forms are refused loudly but accepted quietly.
  const Case cases[] = {
      {"warning", 0, 2, 0, 2},
      {"   WARNING", 0, 2, 0, 2},
      {"LeVeLwArNiNg", 0, 2, 0, 2},
      {"W", 22, kKeep, 0, 2},
      {"E", 22, kKeep, 0, 1},
      {"D", 22, kKeep, 0, 4},
      {"DE", 22, kKeep, 0, 4},
      {"L", 22, kKeep, 0, 0},
      {"nothing", 0, 0, 0, 0},
      {"LEVELERROR", 0, 1, 0, 1},
      {"info", 0, 3, 0, 3},
      {"LEVELINFO", 0, 3, 0, 3},
      {"debug", 0, 4, 0, 4},
      {"dump", 0, 5, 0, 5},
      {"LEVELDUMP", 0, 5, 0, 5},
      {"all", 0, 6, 0, 6},
      {"A", 22, kKeep, 0, 6},
      {"everything", 0, 6, 0, 6},
      {"LEVELEVERYTHING", 0, 6, 0, 6},
      {"WARNINGS", 22, kKeep, 22, kKeep},
      {"WARNING ", 22, kKeep, 22, kKeep},
      {"", 1, kKeep, 1, kKeep},
      {" \t\n", 1, kKeep, 1, kKeep},
      {"LIMIT", 0, kKeep, 0, kKeep},
      {"LIMIT=4096", 22, kKeep, 0, kKeep},
      {"limit 99999999999999999999999", 22, kKeep, 0, kKeep},
      {"LOG_MAXIMUM_FILE_SIZE", 0, kKeep, 0, kKeep},
      {"LOG_MAXIMUM_FILE_SIZE=4096", 22, kKeep, 0, kKeep},
      {"TIMESTAMP", 0, kKeep, 0, kKeep},
      {"TIMESTAMP=NO", 22, kKeep, 0, kKeep},
      {"LOG_TIMESTAMPS", 0, kKeep, 0, kKeep},
      {"DEFAULT", 0, kKeep, 0, kKeep},
      {"DEF", 22, kKeep, 0, kKeep},
      {"MODE=TRUNCATE", 0, kKeep, 0, kKeep},
      {"mode=backup", 0, kKeep, 0, kKeep},
      {"MODE=T", 22, kKeep, 0, kKeep},
      {"MODE=B", 22, kKeep, 0, kKeep},
      {"MODE=", 22, kKeep, 22, kKeep},
      {"MODE=X", 22, kKeep, 22, kKeep},
      {"something else", 22, kKeep, 22, kKeep},
      {"\xff\xfe\x80", 22, kKeep, 22, kKeep},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    logger_->setLevel(kKeep);
    EXPECT_EQ(ProcessLogLevel(text.data()), c.loud_rc) << "'" << c.text << "'";
    EXPECT_EQ(logger_->level, c.loud_level) << "'" << c.text << "'";
    logger_->setLevel(kKeep);
    EXPECT_EQ(ProcessLogLevelWOLogging(text.data()), c.quiet_rc) << "'" << c.text << "'";
    EXPECT_EQ(logger_->level, c.quiet_level) << "'" << c.text << "'";
  }
  // Both variants return 22 for null.
  EXPECT_EQ(ProcessLogLevel(nullptr), 22);
  EXPECT_EQ(ProcessLogLevelWOLogging(nullptr), 22);
}

// The quiet variant leaves the file empty, while the loud one writes exactly one "[L" line. "all"
// is reported as "everything".
TEST_F(LogTest, OnlyTheLoudVariantWritesItsMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"nothing", "ProcessLogLevel changed to \"nothing\""},
      {"error", "ProcessLogLevel changed to \"error\""},
      {"warning", "ProcessLogLevel changed to \"warning\""},
      {"info", "ProcessLogLevel changed to \"info\""},
      {"debug", "ProcessLogLevel changed to \"debug\""},
      {"dump", "ProcessLogLevel changed to \"dump\""},
      {"all", "ProcessLogLevel changed to \"everything\""},
      {"default", "ProcessLogLevel switch to default mode"},
      {"MODE=TRUNCATE", "ProcessLogLevel process mode change to truncate mode"},
      {"MODE=BACKUP", "ProcessLogLevel process mode change to backup mode"},
  };
  for (const auto& [keyword, message] : cases) {
    std::string text = keyword;
    // Emptying the file first means each round sees only its own line.
    logger_->control(8);
    ASSERT_EQ(ProcessLogLevelWOLogging(text.data()), 0);
    EXPECT_EQ(Contents(), "") << keyword;
    ASSERT_EQ(ProcessLogLevel(text.data()), 0);
    std::regex line("\\[L " + kStamp + "\\] " + message + "\n");
    std::string got = Contents();
    EXPECT_TRUE(std::regex_match(got, line)) << keyword << ": " << got;
  }
}

// RESET empties the file, adds one to resetCount and zeroes fileSize, so the next line starts at
// offset 0. The quiet variant resets and counts too.
TEST_F(LogTest, ResetEmptiesTheFileInFileModeOnly) {
  logger_->setLevel(ERROR);
  logger_->error("one");
  logger_->error("two");
  char reset[] = "RESET";
  ASSERT_EQ(ProcessLogLevel(reset), 0);
  EXPECT_EQ(Contents(), "");
  EXPECT_EQ(logger_->resetCount, 1);
  EXPECT_EQ(logger_->fileSize, 0u);
  logger_->error("three");
  EXPECT_EQ(Contents().find("one"), std::string::npos);
  EXPECT_NE(Contents().find("three"), std::string::npos);
  EXPECT_EQ(Contents().rfind("[!", 0), 0u);  // starts again at the beginning
  ASSERT_EQ(ProcessLogLevelWOLogging(reset), 0);
  EXPECT_EQ(logger_->resetCount, 2);

  // In system-log mode no file is open, so control(8) does nothing and the count stays at 2.
  logger_->control(3);
  logger_->control(8);
  EXPECT_EQ(logger_->resetCount, 2);
}

// The "syslog" keyword sets mode 3 and closes the file, so leveled lines and dumps bypass it.
// control(0) returns to mode 0 and reopens the file for appending, which keeps the earlier line.
TEST_F(LogTest, SystemLogModeClosesTheFileAndDefaultReopensIt) {
  logger_->setLevel(DEBUG);
  logger_->debug("in file");
  char syslog_word[] = "syslog";
  ASSERT_EQ(ProcessLogLevelWOLogging(syslog_word), 0);
  EXPECT_EQ(logger_->mode, 3);
  EXPECT_EQ(logger_->syslogActive, 1);
  EXPECT_EQ(logger_->fileOpen, 0);
  EXPECT_EQ(logger_->stream, nullptr);
  logger_->debug("to the system log");
  logger_->ldump(const_cast<char*>("xml"), 3);
  logger_->error("also to the system log");
  EXPECT_EQ(Contents().find("system log"), std::string::npos);

  ASSERT_EQ(logger_->control(0), 0);
  EXPECT_EQ(logger_->mode, 0);
  EXPECT_EQ(logger_->syslogActive, 0);
  EXPECT_EQ(logger_->fileOpen, 1);
  logger_->debug("back in file");
  std::string got = Contents();
  EXPECT_NE(got.find("in file"), std::string::npos);
  EXPECT_NE(got.find("back in file"), std::string::npos);
}

TEST_F(LogTest, ControlCodes) {
  struct Case {
    int code;
    int mode;
    int options;
  };
  // The cases run in order on one logger, so each row's expected state includes what earlier rows
  // set. Code 5 sets options to 3 and code 4 sets it back to 2. Code 9 sets mode 9 and code 0
  // clears it. -1 changes nothing, and every code keeps the file open.
  const Case cases[] = {{1, 0, 2}, {2, 0, 2}, {5, 0, 3}, {4, 0, 2}, {6, 0, 2},
                        {7, 0, 2}, {9, 9, 2}, {0, 0, 2}, {-1, 0, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(logger_->control(c.code), 0);
    EXPECT_EQ(logger_->mode, c.mode) << c.code;
    EXPECT_EQ(logger_->options, c.options) << c.code;
    EXPECT_EQ(logger_->fileOpen, 1) << c.code;
  }
}

TEST_F(LogTest, FileOperations) {
  logger_->setLevel(ERROR);
  logger_->error("abc");
  // The stream size equals the bytes on disk. After closeFile it is 0, and lines are dropped.
  EXPECT_EQ(logger_->getStreamSize(), static_cast<long long>(Contents().size()));
  EXPECT_EQ(logger_->flushStream(), 0);
  EXPECT_EQ(logger_->spare(), 0);

  logger_->closeFile();
  EXPECT_EQ(logger_->fileOpen, 0);
  EXPECT_EQ(logger_->getStreamSize(), 0);
  logger_->error("dropped");
  EXPECT_EQ(Contents().find("dropped"), std::string::npos);

  // Reopening finds the existing length.
  size_t length = Contents().size();
  // Reopening appends, and fileSize takes the existing length, so the bound counts from there.
  ASSERT_EQ(logger_->openFile(nullptr), 0);
  EXPECT_EQ(logger_->fileSize, length);

  std::string other = dir_ + "/second.file.log";
  ASSERT_EQ(logger_->openFile(other.data()), 0);
  EXPECT_STREQ(logger_->fileName, other.c_str());
  // The log name stops at the first ".", so a name with two dots gives dir_/second.
  EXPECT_EQ(std::string(logger_->logName), dir_ + "/second");
  logger_->error("to second");
  EXPECT_NE(Contents(other).find("to second"), std::string::npos);

  std::string missing = dir_ + "/no/such/folder.log";
  // A folder that does not exist returns 2 and leaves the current file open.
  EXPECT_EQ(logger_->openFile(missing.data()), 2);
  EXPECT_STREQ(logger_->fileName, other.c_str());  // the open file stays
  EXPECT_EQ(logger_->fileOpen, 1);
}

TEST_F(LogTest, NamesLongerThanTheBuffersAreRefused) {
  // 270 characters, the log name (up to the first ".") short.
  std::string fits = dir_ + "/a." + std::string(kLogFileNameSize - 4 - dir_.size(), 'n');
  ASSERT_EQ(fits.size(), static_cast<size_t>(kLogFileNameSize - 1));
  std::string too_long = fits + "n";
  std::string long_log_name = dir_ + "/" + std::string(kLogNameSize - dir_.size(), 'm') + ".x";
  ASSERT_LT(long_log_name.size(), static_cast<size_t>(kLogFileNameSize));

  EXPECT_EQ(logger_->openFile(too_long.data()), 22);
  EXPECT_EQ(logger_->openFile(long_log_name.data()), 22);
  EXPECT_STREQ(logger_->fileName, path_.c_str());
  EXPECT_EQ(logger_->fileOpen, 1);
  ASSERT_EQ(logger_->openFile(fits.data()), 0);
  EXPECT_STREQ(logger_->fileName, fits.c_str());
  EXPECT_EQ(std::string(logger_->logName), dir_ + "/a");

  Logger_deinit();
  // An init with a name that is too long opens no file and leaves fileName empty.
  Logger_init(too_long.c_str(), NOTHING);
  EXPECT_EQ(logger_->fileOpen, 0);
  EXPECT_STREQ(logger_->fileName, "");
}

TEST_F(LogTest, TheFileIsMovedAsideAtItsBound) {
  zep::SetLogFileLimit(4096);
  EXPECT_EQ(logger_->maxFileSize, 4096u);
  logger_->setLevel(ERROR);
  const std::string backup = path_ + ".1";
  std::vector<std::string> written;
  // Each line is about 73 bytes: 24 for the mark and stamp, 48 of text, and a newline. 150 lines,
  // about 11000 bytes, force at least two moves aside, and after every write the file stays within
  // 4096.
  for (int i = 0; i < 150; ++i) {
    written.push_back("line " + std::to_string(i) + " " + std::string(40, 'z'));
    logger_->error("%s", written.back().c_str());
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    ASSERT_LE(st.st_size, 4096);
  }
  // The new file is the owner's only, like the first.
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string old = Contents(backup);
  std::string now = Contents();
  EXPECT_LE(old.size(), 4096u);
  // The file is moved aside just before a line of under 80 bytes would pass the bound, so the
  // backup ends between 4016 and 4096 bytes.
  EXPECT_GT(old.size(), 4096u - 80);
  // The newest lines are all in the file and its backup, in order.
  std::string both = old + now;
  size_t at = both.find(written.back());
  ASSERT_NE(at, std::string::npos);
  size_t lines = std::count(both.begin(), both.end(), '\n');
  // The file and its backup together hold exactly the last `lines` lines written, each one whole.
  for (size_t i = written.size() - lines; i < written.size(); ++i) {
    EXPECT_NE(both.find("] " + written[i] + "\n"), std::string::npos) << i;
  }
  EXPECT_EQ(logger_->fileOpen, 1);

  // Values below 4096 are raised, 0 lifts the bound.
  zep::SetLogFileLimit(10);
  EXPECT_EQ(logger_->maxFileSize, 4096u);
  zep::SetLogFileLimit(0);
  for (int i = 0; i < 200; ++i)
    logger_->error("%s", written[0].c_str());
  EXPECT_GT(Contents().size(), 4096u);
}

// A 6000-byte line still moves the earlier file, holding "small", aside to ".1", and is then
// written whole into the fresh file even though it alone exceeds the bound.
TEST_F(LogTest, ALineLargerThanTheBoundStillGetsWritten) {
  zep::SetLogFileLimit(4096);
  logger_->setLevel(ERROR);
  logger_->error("small");
  logger_->error("%s", std::string(6000, 'q').c_str());
  EXPECT_NE(Contents().find(std::string(6000, 'q')), std::string::npos);
  EXPECT_NE(Contents(path_ + ".1").find("small"), std::string::npos);
}

// Without timestamps, a line carries only its mark, as in "[W] ". Turning timestamps back on
// restores them for the next line.
TEST_F(LogTest, TimestampsCanBeLeftOut) {
  logger_->setLevel(WARN);
  zep::SetLogTimestamps(false);
  logger_->warning("plain");
  Logger_errormessage("text");
  EXPECT_EQ(Contents(), "[W] plain\n[L] text\n");
  zep::SetLogTimestamps(true);
  logger_->warning("stamped");
  EXPECT_TRUE(std::regex_search(Contents(), std::regex("\\[W " + kStamp + "\\] stamped\n")));
}

// The inert instance ignores every call, including setLevel. openFile, control and spare return
// -1, while size and flush return 0.
TEST(DummyLogger, IsInertAndSafe) {
  Logger& d = _dummy_logger_instance;
  EXPECT_EQ(d.level, 0);
  EXPECT_EQ(d.stream, nullptr);
  d.debug("x %s", "y");
  d.moduleError("m", "x");
  d.setLevel(6);
  EXPECT_EQ(d.level, 0);
  d.raiseLevel();
  d.ldump(nullptr, 10);
  d.bdump(nullptr, 10);
  d.closeFile();
  d.deinit();
  EXPECT_EQ(d.openFile(nullptr), -1);
  EXPECT_EQ(d.control(0), -1);
  EXPECT_EQ(d.spare(), -1);
  EXPECT_EQ(d.getStreamSize(), 0);
  EXPECT_EQ(d.flushStream(), 0);
}

// A null pointer makes Log() return the inert instance, and a live pointer gives the live one. The
// saved pointer is put back afterwards.
TEST(DummyLogger, LogGivesTheInertInstanceBeforeStartUp) {
  Logger* saved = zep_log_pointer;
  zep_log_pointer = nullptr;
  EXPECT_EQ(&zep::Log(), &_dummy_logger_instance);
  zep::Log().error("goes nowhere");
  zep_log_pointer = Logger_getInstance();
  EXPECT_EQ(&zep::Log(), &_my_local_instance);
  zep_log_pointer = saved;
}

// Pins the exported default path, so any change to it shows up here.
TEST(DefaultLogPath, IsTheFixedOne) {
  EXPECT_STREQ(logfilename, "/var/opt/halvix/log/libqav2zep.log");
}

}  // namespace
