// Tests of the configuration-file store.
#include "config/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/fixed_names.h"
#include "tests/support/test_root.h"

namespace {

using zep::testing::ReadFile;
using zep::testing::WriteFile;

class ConfigTest : public ::testing::Test {
 protected:
  // A fixed mask of 022 makes the expected modes hold in any environment, for example 0777 for
  // make_path becoming 0755.
  void SetUp() override { umask(022); }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  // Permission bits only, read with lstat so a symbolic link is not followed; 0 when the path does
  // not exist.
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  zep::testing::ScopedRoot root_;
};

// One ReadConfigFileValue call: the key, the capacity handed in through *size, the default (or
// null) and the expected result.
struct ReadCase {
  const char* key;
  int capacity;
  const char* default_value;
  int rc;
  const char* value;  // expected value, or the size needed (as text) for 90
};

TEST_F(ConfigTest, ReadsTheFirstValueOfAKey) {
  const std::string path = Path("plugin.conf");
  // The file holds comments after leading blanks with "#" and ";", a key without value, a tab
  // between words, keys differing only in case, a quoted word, a value exactly eight bytes long,
  // an empty line and a last line with no line end.
  ASSERT_TRUE(WriteFile(path,
                        "# LOG_LEVEL COMMENTED\n"
                        "   ; LOG_LEVEL ALSO\n"
                        "LOG_LEVEL\n"
                        "  LOG_LEVEL \t DEBUG extra words\n"
                        "LOG_LEVEL ERROR\n"
                        "log_level INFO\n"
                        "NAME \"two words\"\n"
                        "EIGHT 12345678\n"
                        "\n"
                        "LAST value-without-line-end"));
  // The bare LOG_LEVEL line has no value and is passed over. Case matters, so log_level finds
  // INFO. Quotes are not interpreted, so NAME yields "\"two". EIGHT needs 9 bytes, so capacity 8
  // or 0 gives 90. The default WARNING needs 8 bytes and is refused at capacity 4. LOG does not
  // match LOG_LEVEL, and "#" never matches because comment lines give no keys.
  const ReadCase cases[] = {
      {"LOG_LEVEL", 64, "WARNING", 0, "DEBUG"},
      {"log_level", 64, nullptr, 0, "INFO"},
      {"NAME", 64, nullptr, 0, "\"two"},
      {"EIGHT", 8, nullptr, 90, "9"},
      {"EIGHT", 9, nullptr, 0, "12345678"},
      {"EIGHT", 0, nullptr, 90, "9"},
      {"LAST", 64, nullptr, 0, "value-without-line-end"},
      {"ABSENT", 64, "WARNING", 0, "WARNING"},
      {"ABSENT", 64, nullptr, 61, ""},
      {"ABSENT", 4, "WARNING", 90, "8"},  // a default is bounded like a value
      {"LOG", 64, nullptr, 61, ""},
      {"#", 64, nullptr, 61, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.key);
    // The buffer starts empty so a 90 result can be checked to have written nothing.
    char value[64] = "";
    int size = c.capacity;
    EXPECT_EQ(ReadConfigFileValue(path.c_str(), c.key, value, &size, c.default_value), c.rc);
    if (c.rc == 90) {
      EXPECT_EQ(std::to_string(size), c.value);
      EXPECT_STREQ(value, "");
    } else if (c.rc == 0) {
      EXPECT_STREQ(value, c.value);
    }
  }
  char value[8];
  int size = 8;
  // A null key or a null value buffer is refused with 22 even when a default is given.
  EXPECT_EQ(ReadConfigFileValue(path.c_str(), nullptr, value, &size, "x"), 22);
  EXPECT_EQ(ReadConfigFileValue(path.c_str(), "EIGHT", nullptr, &size, "x"), 22);
}

// A missing file is created empty and the default answers. Without a default, the same empty file
// gives 61.
TEST_F(ConfigTest, ReadingAMissingFileCreatesItEmpty) {
  const std::string path = Path("new.conf");
  char value[16];
  int size = sizeof value;
  EXPECT_EQ(ReadConfigFileValue(path.c_str(), "LOG_LEVEL", value, &size, "WARNING"), 0);
  EXPECT_STREQ(value, "WARNING");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(ReadConfigFileValue(path.c_str(), "LOG_LEVEL", value, &size, nullptr), 61);
  const std::string unreachable = Path("no/such/folder.conf");
  // When the folder itself is missing, nothing can be created and the open failure gives 2.
  EXPECT_EQ(ReadConfigFileValue(unreachable.c_str(), "LOG_LEVEL", value, &size, "x"), 2);
}

// Lines are read in pieces of 511 characters: a longer line counts as
// several lines, and reading never goes past the caller's buffer.
TEST_F(ConfigTest, LongLinesAreReadInPieces) {
  const std::string path = Path("long.conf");
  const std::string long_value(600, 'v');
  // The first piece is "KEY " plus 507 v's, 511 characters, and the other 93 v's form a line of
  // their own. The 511 "#" characters fill a whole piece as a comment, so "TAIL piece" starts the
  // next piece and is read as a line.
  ASSERT_TRUE(WriteFile(path, "KEY " + long_value + "\n" + std::string(511, '#') + "TAIL piece\n"));
  char value[1024];
  int size = sizeof value;
  ASSERT_EQ(ReadConfigFileValue(path.c_str(), "KEY", value, &size, nullptr), 0);
  EXPECT_EQ(std::string(value), std::string(507, 'v'));
  size = 100;
  // 507 characters need 508 bytes, so a capacity of 100 gives 90 and size 508.
  EXPECT_EQ(ReadConfigFileValue(path.c_str(), "KEY", value, &size, nullptr), 90);
  EXPECT_EQ(size, 508);
  size = sizeof value;
  EXPECT_EQ(ReadConfigFileValue(path.c_str(), "TAIL", value, &size, nullptr), 0);
  EXPECT_STREQ(value, "piece");
}

// A tab counts as a blank, so "tab\tword" is quoted like "two words". Every appended entry ends
// with a line break, and the file gets mode 0644.
TEST_F(ConfigTest, AppendsEntries) {
  const std::string path = Path("zepserv.conf");
  char plain[] = "plain";
  char blank[] = "two words";
  char tab[] = "tab\tword";
  EXPECT_EQ(WriteConfigFileValue(path.c_str(), "KEY", "value"), 0);
  EXPECT_EQ(WriteConfigFileValue2(path.c_str(), "A", "B", plain), 0);
  EXPECT_EQ(WriteConfigFileValue2(path.c_str(), "A", "B", blank), 0);
  EXPECT_EQ(WriteConfigFileValue3(path.c_str(), "VOLUME", "VOL1", blank, "RW"), 0);
  EXPECT_EQ(WriteConfigFileValue4(path.c_str(), "W1", "W2", tab, "W4", "W5"), 0);
  EXPECT_EQ(ReadFile(path),
            "KEY value\n"
            "A B plain\n"
            "A B \"two words\"\n"
            "VOLUME VOL1 \"two words\" RW\n"
            "W1 W2 \"tab\tword\" W4 W5\n");
  EXPECT_EQ(Mode(path), 0644u);
}

// A plain value is cut to 511 characters. A value with a blank is quoted first, and the cut
// includes the opening quote: 1 + 300 + 1 + 209 = 511, so no closing quote remains.
TEST_F(ConfigTest, LongValuesAreCutToTheirBuffer) {
  const std::string path = Path("cut.conf");
  std::string plain(600, 'p');
  std::string spaced = std::string(300, 's') + " " + std::string(300, 's');
  ASSERT_EQ(WriteConfigFileValue2(path.c_str(), "A", "B", plain.data()), 0);
  ASSERT_EQ(WriteConfigFileValue2(path.c_str(), "A", "B", spaced.data()), 0);
  EXPECT_EQ(ReadFile(path), "A B " + std::string(511, 'p') + "\n" + "A B \"" +
                                std::string(300, 's') + " " + std::string(209, 's') + "\n");
}

// The file's last line has no line end, so the append first supplies one rather than joining
// "SECOND two" onto "FIRST one".
TEST_F(ConfigTest, AnAppendNeverJoinsTheLastLine) {
  const std::string path = Path("joined.conf");
  ASSERT_TRUE(WriteFile(path, "FIRST one"));
  ASSERT_EQ(WriteConfigFileValue(path.c_str(), "SECOND", "two"), 0);
  EXPECT_EQ(ReadFile(path), "FIRST one\nSECOND two\n");
}

// No word can end a line early or add one: a VOLUME line smuggled in a
// value is refused and nothing is written.
TEST_F(ConfigTest, WordsWithLineBreaksAreRefused) {
  const std::string path = Path("zepserv.conf");
  ASSERT_TRUE(WriteFile(path, "KEEP me\n"));
  // Both \n and \r count as line breaks: either one in any word gives 22.
  char bad[] = "x\nVOLUME EVIL /";
  char cr[] = "x\rVOLUME EVIL /";
  char good[] = "good";
  EXPECT_EQ(WriteConfigFileValue(path.c_str(), "KEY", bad), 22);
  EXPECT_EQ(WriteConfigFileValue(path.c_str(), "KEY\nVOLUME", "v"), 22);
  EXPECT_EQ(WriteConfigFileValue2(path.c_str(), "A", "B", cr), 22);
  EXPECT_EQ(WriteConfigFileValue3(path.c_str(), "A", "B", good, "C\n"), 22);
  EXPECT_EQ(WriteConfigFileValue4(path.c_str(), "A", "B\n", good, "C", "D"), 22);
  EXPECT_EQ(WriteConfigFileValue4(path.c_str(), "A", "B", good, "C", "D\r\n"), 22);
  // Missing words.
  EXPECT_EQ(WriteConfigFileValue(path.c_str(), "KEY", nullptr), 22);
  EXPECT_EQ(WriteConfigFileValue2(path.c_str(), nullptr, "B", good), 22);
  EXPECT_EQ(WriteConfigFileValue3(path.c_str(), "A", "B", good, nullptr), 22);
  EXPECT_EQ(WriteConfigFileValue4(path.c_str(), "A", "B", good, "C", nullptr), 22);
  // The file is byte for byte as before, so no refused call appended even part of an entry.
  EXPECT_EQ(ReadFile(path), "KEEP me\n");
  // Validation passes here, and an unopenable path gives 2.
  EXPECT_EQ(WriteConfigFileValue(Path("no/folder.conf").c_str(), "K", "v"), 2);
}

TEST_F(ConfigTest, DeletesMatchingLines) {
  // The last line has no line end, so it checks that a kept line is copied as it stands.
  const std::string base =
      "# LOG_LEVEL comment stays\n"
      "LOG_LEVEL DEBUG\n"
      "  log_level   debug  \n"
      "LOG_LEVEL DEBUGGING\n"
      "LOG_LEVEL_EXTRA x\n"
      "OTHER LOG_LEVEL\n"
      "\n"
      "LOG_LEVEL\n"
      "LOG_LEVEL ERROR";
  struct Case {
    const char* key;
    const char* value;
    const char* left;
  };
  // LOG_LEVEL alone removes every line whose first word starts with it in any case, including
  // LOG_LEVEL_EXTRA, the bare LOG_LEVEL and the indented line. OTHER LOG_LEVEL stays, and so do
  // comments and blank lines. With DEBUG, only the lines whose next word is exactly debug in any
  // case go, so DEBUGGING stays. LOG matches as LOG_LEVEL does. An absent key changes nothing and
  // still returns 0.
  const Case cases[] = {
      {"LOG_LEVEL", nullptr,
       "# LOG_LEVEL comment stays\n"
       "OTHER LOG_LEVEL\n"
       "\n"},
      {"log_level", "DEBUG",
       "# LOG_LEVEL comment stays\n"
       "LOG_LEVEL DEBUGGING\n"
       "LOG_LEVEL_EXTRA x\n"
       "OTHER LOG_LEVEL\n"
       "\n"
       "LOG_LEVEL\n"
       "LOG_LEVEL ERROR"},
      {"LOG_LEVEL", "ERROR",
       "# LOG_LEVEL comment stays\n"
       "LOG_LEVEL DEBUG\n"
       "  log_level   debug  \n"
       "LOG_LEVEL DEBUGGING\n"
       "LOG_LEVEL_EXTRA x\n"
       "OTHER LOG_LEVEL\n"
       "\n"
       "LOG_LEVEL\n"},
      {"LOG", nullptr,
       "# LOG_LEVEL comment stays\n"
       "OTHER LOG_LEVEL\n"
       "\n"},
      {"ABSENT", nullptr, nullptr},
  };
  const std::string path = Path("zepserv.conf");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + (c.value ? c.value : "(any)"));
    ASSERT_TRUE(WriteFile(path, base));
    // Restricting the mode before each rewrite shows that the rewrite itself leaves the file at
    // 0644.
    chmod(path.c_str(), 0600);
    ASSERT_EQ(DeleteConfigFileValue(path.c_str(), c.key, c.value), 0);
    EXPECT_EQ(ReadFile(path), c.left ? c.left : base);
    EXPECT_EQ(Mode(path), 0644u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
  // A null or empty key is refused before any rewrite, so the file keeps its content.
  EXPECT_EQ(DeleteConfigFileValue(path.c_str(), nullptr, nullptr), 22);
  EXPECT_EQ(DeleteConfigFileValue(path.c_str(), "", nullptr), 22);
  EXPECT_EQ(ReadFile(path), base);
}

TEST_F(ConfigTest, ARewriteKeepsEveryOtherByte) {
  const std::string path = Path("bytes.conf");
  // An embedded NUL, bytes above 0x7F and a 1500-character line spanning several pieces must all
  // be copied unchanged.
  std::string kept = std::string("BIN a") + '\0' + "b\xff\xfe\n" + std::string(1500, 'L') + "\n";
  ASSERT_TRUE(WriteFile(path, kept + "GONE x\n"));
  ASSERT_EQ(DeleteConfigFileValue(path.c_str(), "GONE", nullptr), 0);
  EXPECT_EQ(ReadFile(path), kept);
}

// A line longer than a piece goes or stays whole.
TEST_F(ConfigTest, ARewriteKeepsOrDropsLongLinesWhole) {
  const std::string path = Path("long.conf");
  // "VOLUME BIG /" plus 600 characters plus " RW" spans two pieces, and the whole line is dropped,
  // not just its first piece.
  const std::string long_volume = "VOLUME BIG /" + std::string(600, 'p') + " RW\n";
  // "# " plus 509 c's fills exactly one 511-character piece, so "VOLUME inside the comment" starts
  // the second piece. The line still stays whole, because it is judged by its first piece.
  const std::string long_comment = "# " + std::string(509, 'c') + "VOLUME inside the comment\n";
  ASSERT_TRUE(WriteFile(path, long_volume + long_comment + "OTHER y\n"));
  ASSERT_EQ(DeleteConfigFileValue(path.c_str(), "VOLUME", nullptr), 0);
  EXPECT_EQ(ReadFile(path), long_comment + "OTHER y\n");
}

TEST_F(ConfigTest, ALeftOverTemporaryFileIsReplacedNotPrepended) {
  const std::string path = Path("zepserv.conf");
  ASSERT_TRUE(WriteFile(path, "A 1\nB 2\n"));
  // A leftover temporary file must be truncated, not appended to, or its stale VOLUME line would
  // reach the renamed file.
  ASSERT_TRUE(WriteFile(path + ".tmp", "VOLUME STALE /stale\n"));
  ASSERT_EQ(DeleteConfigFileValue(path.c_str(), "B", nullptr), 0);
  EXPECT_EQ(ReadFile(path), "A 1\n");
}

TEST_F(ConfigTest, AFailedRewriteSaysSoAndChangesNothing) {
  const std::string path = Path("zepserv.conf");
  ASSERT_TRUE(WriteFile(path, "A 1\nB 2\n"));
  // The temporary name is taken by a folder.
  std::filesystem::create_directory(path + ".tmp");
  EXPECT_EQ(DeleteConfigFileValue(path.c_str(), "B", nullptr), 2);
  EXPECT_EQ(ReadFile(path), "A 1\nB 2\n");
  std::filesystem::remove(path + ".tmp");

  // The file cannot be opened: the temporary file goes again.
  const std::string folder = Path("a-folder");
  std::filesystem::create_directory(folder);
  // When the file itself cannot be opened as a file, the call gives 2, and the temporary file it
  // may have created is removed.
  EXPECT_EQ(DeleteConfigFileValue(folder.c_str(), "B", nullptr), 2);
  EXPECT_FALSE(std::filesystem::exists(folder + ".tmp"));

  // A temporary name past 4095 characters.
  std::string very_long = "/" + std::string(4093, 'x');
  EXPECT_EQ(DeleteConfigFileValue(very_long.c_str(), "B", nullptr), 22);
}

TEST_F(ConfigTest, ServerNameLines) {
  // The server-name functions find the daemon file themselves, here under the test root.
  const std::string path = root_.File(zep::names::kZepservConfigFile);
  // "ZEP FILE SERVER" has only three words and is no name line. The indented mixed-case line is
  // the first match, and its name is the fifth word; the extra word is ignored.
  ASSERT_TRUE(WriteFile(path,
                        "# ZEP FILE SERVER NAME commented\n"
                        "ZEP FILE SERVER\n"
                        "VOLUME SYS /srv/sys\n"
                        "  zep  file server   NAME  MyServer extra\n"
                        "ZEP FILE SERVER NAME Second\n"));
  char value[16];
  int size = sizeof value;
  ASSERT_EQ(ReadConfigFileServerNameValue(0, value, &size), 0);
  EXPECT_STREQ(value, "MyServer");
  size = 8;
  // "MyServer" needs 9 bytes, so capacity 8 gives 90 and size 9.
  EXPECT_EQ(ReadConfigFileServerNameValue(0, value, &size), 90);
  EXPECT_EQ(size, 9);

  ASSERT_EQ(DeleteConfigFileServerNameValue(), 0);
  // Both name lines go, while the comment and the three-word line stay.
  EXPECT_EQ(ReadFile(path),
            "# ZEP FILE SERVER NAME commented\n"
            "ZEP FILE SERVER\n"
            "VOLUME SYS /srv/sys\n");
  size = sizeof value;
  EXPECT_EQ(ReadConfigFileServerNameValue(0, value, &size), 61);

  // Four words: the name is empty.
  ASSERT_TRUE(WriteFile(path, "ZEP FILE SERVER NAME\n"));
  size = sizeof value;
  ASSERT_EQ(ReadConfigFileServerNameValue(0, value, &size), 0);
  EXPECT_STREQ(value, "");
}

TEST_F(ConfigTest, ConfigFileExists) {
  const std::string path = Path("there.conf");
  ASSERT_TRUE(WriteFile(path, ""));
  // Starting at 7 shows that *exists is written on success and on failure alike.
  unsigned exists = 7;
  EXPECT_EQ(ConfigFileExists(path.c_str(), &exists), 0);
  EXPECT_EQ(exists, 1u);
  EXPECT_EQ(ConfigFileExists(Path("missing.conf").c_str(), &exists), 2);
  EXPECT_EQ(exists, 0u);
  // Unlike ReadConfigFileValue, the check never creates a missing file.
  EXPECT_FALSE(std::filesystem::exists(Path("missing.conf")));
  exists = 7;
  // A folder cannot be opened for reading and writing, so it counts as not existing.
  EXPECT_EQ(ConfigFileExists(root_.path().c_str(), &exists), 2);
  EXPECT_EQ(exists, 0u);
}

TEST_F(ConfigTest, PermissionsOfTheDaemonFiles) {
  const std::string daemon = root_.File(zep::names::kZepservConfigFile);
  const std::string bindings = root_.File(zep::names::kZep2rukConfigFile);
  ASSERT_TRUE(WriteFile(daemon, "X 1\n"));
  chmod(daemon.c_str(), 0600);
  // The bindings file is missing: it is not created, and the daemon file is still set to 0644.
  InitChangeConfFilePermission();  // the second file is missing: no harm
  EXPECT_EQ(Mode(daemon), 0644u);
  EXPECT_FALSE(std::filesystem::exists(bindings));

  ASSERT_TRUE(WriteFile(bindings, "Y 1\n"));
  chmod(bindings.c_str(), 0600);
  chmod(daemon.c_str(), 0600);
  InitChangeConfFilePermission();
  EXPECT_EQ(Mode(daemon), 0644u);
  EXPECT_EQ(Mode(bindings), 0644u);

  EXPECT_EQ(changeConfFilePermission(Path("missing").c_str()), -1);
  // Both a missing file and a null name give -1.
  EXPECT_EQ(changeConfFilePermission(nullptr), -1);
}

TEST_F(ConfigTest, MakePath) {
  const std::string deep = Path("a/b/c");
  ASSERT_EQ(make_path(deep.c_str(), 0), 0);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(Mode(deep), 0755u);  // 0777 under the mask 022
  // Existing folders are no error, and neither are a trailing slash, doubled slashes or the root
  // alone.
  EXPECT_EQ(make_path(deep.c_str(), 0), 0);
  EXPECT_EQ(make_path((deep + "/").c_str(), 0), 0);
  EXPECT_EQ(make_path((Path("a//b/d//")).c_str(), 0), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/d")));
  EXPECT_EQ(make_path("/", 0), 0);

  ASSERT_EQ(MakeLinuxPath(Path("m/n").c_str()), 0);
  // 0744 is untouched by the 022 mask, and every folder created on the way gets it, not just the
  // last.
  EXPECT_EQ(Mode(Path("m")), 0744u);
  EXPECT_EQ(Mode(Path("m/n")), 0744u);

  ASSERT_TRUE(WriteFile(Path("a/file"), "x"));
  errno = 0;
  // An inner component that is a file gives -1 with ENOTDIR. A last component that is a file gives
  // -1 with EEXIST.
  EXPECT_EQ(make_path(Path("a/file/inner").c_str(), 0), -1);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(make_path(Path("a/file").c_str(), 0), -1);
  EXPECT_EQ(errno, EEXIST);
  // MakeLinuxPath returns the error number itself, and a null path gives EINVAL.
  EXPECT_EQ(MakeLinuxPath(Path("a/file/inner").c_str()), ENOTDIR);
  EXPECT_EQ(MakeLinuxPath(nullptr), EINVAL);
}

TEST_F(ConfigTest, LogRotateControlFile) {
  const std::string folder = Path("logrotate.d");
  const std::string file = folder + "/plugin";
  const std::string link = Path("link-to-plugin");
  ASSERT_EQ(SetupLogRotateControlFile(folder.c_str(), file.c_str(), link.c_str(), "rotate 4\n"), 0);
  EXPECT_EQ(ReadFile(file), "rotate 4\n");
  EXPECT_EQ(Mode(file), 0644u);
  // The link holds the file's path exactly as it was passed.
  EXPECT_EQ(std::filesystem::read_symlink(link), file);

  // Both exist: nothing is rewritten, even a link that leads nowhere.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(Path("nowhere"), link);
  ASSERT_EQ(SetupLogRotateControlFile(folder.c_str(), file.c_str(), link.c_str(), "other"), 0);
  EXPECT_EQ(ReadFile(file), "rotate 4\n");
  EXPECT_EQ(std::filesystem::read_symlink(link), Path("nowhere"));

  // The file's folder is missing, so creating the file fails and its error number, ENOENT, is
  // returned.
  EXPECT_EQ(
      SetupLogRotateControlFile(folder.c_str(), Path("no/such/file").c_str(), link.c_str(), "x"),
      ENOENT);
}

TEST(PathCheck, SameOrInside) {
  const struct {
    const char* a;
    const char* b;
    int rc;
  } cases[] = {
      {"/a/b", "/a", 1},   {"/a", "/a/b", 1},  {"/a/b", "/a/bc", 0}, {"/a", "/a/", 1},
      {"/a", "/a", 1},     {"/", "/x", 0},     {"/x", "/y", 0},      {"", "", 1},
      {"/a/b", "/a/c", 0}, {"/ab", "/a/b", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_check(c.a, c.b), c.rc) << c.a << " " << c.b;
  EXPECT_EQ(path_check(nullptr, "/a"), 0);
}

}  // namespace
