// Tests of the date, path, folder and upper-casing utilities.
#include "common/utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/test_root.h"

namespace {

// Year since 1980 in bits 9 and up, month in bits 5 to 8, day in bits 0 to 4: 44 gives 2024.
constexpr unsigned short kDate = (44 << 9) | (3 << 5) | 15;    // 2024-03-15
// Hour in bits 11 and up, minute in bits 5 to 10, and seconds halved in bits 0 to 4, so 10 stands
// for 20 seconds.
constexpr unsigned short kTime = (14 << 11) | (30 << 5) | 10;  // 14:30:20

TEST(Dates, DosWordsBecomeCalendarTime) {
  struct tm broken;
  const time_t t = ConvertQuorvexDataAndTimeToLinux(kDate, kTime, &broken);
  EXPECT_NE(t, static_cast<time_t>(-1));
  // tm_year counts from 1900 and tm_mon from 0, so 2024 is 124 and March is 2.
  EXPECT_EQ(broken.tm_year, 124);
  EXPECT_EQ(broken.tm_mon, 2);
  EXPECT_EQ(broken.tm_mday, 15);
  EXPECT_EQ(broken.tm_hour, 14);
  EXPECT_EQ(broken.tm_min, 30);
  EXPECT_EQ(broken.tm_sec, 20);
  EXPECT_EQ(broken.tm_wday, 5);  // normalised by mktime: a Friday

  char text[26];
  // The date word goes in the upper 16 bits and the time word in the lower 16. The call returns
  // the buffer it was given.
  EXPECT_EQ(QuorvexDataAndTimeToTimeBuffer((static_cast<unsigned long>(kDate) << 16) | kTime, text),
            text);
  EXPECT_STREQ(text, "Fri Mar 15 14:30:20 2024\n");
  // Day 0 of month 0 is normalised rather than shown as garbage.
  QuorvexDataAndTimeToTimeBuffer(0, text);
  // An all-zero word means year 1980, month 0 and day 0. mktime moves this back to the last day of
  // November 1979 instead of failing.
  EXPECT_STREQ(text, "Fri Nov 30 00:00:00 1979\n");
}

TEST(Paths, ParentPath) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {
      {"dir/file", "dir"}, {"dir/", "dir"},   {"/VOL1", ""}, {"name", ""},
      {"/a/b/c", "/a/b"},  {"/a/b/", "/a/b"}, {"", ""},      {"//x", "/"},
  };
  // out starts as "junk" so that a case with an empty parent shows that the buffer was really
  // overwritten.
  for (const Case& c : cases) {
    std::string path = c.path;
    char out[64] = "junk";
    MakeParentPath(path.data(), out);
    EXPECT_STREQ(out, c.parent) << c.path;
  }
  // In place (out == path) works as well.
  char same[] = "a/b/c";
  // Passing the same buffer as path and output must work, because the parent is always a prefix of
  // the path.
  MakeParentPath(same, same);
  EXPECT_STREQ(same, "a/b");
}

TEST(Paths, VerifyAndCreateFolders) {
  zep::testing::ScopedRoot root;
  const std::string base = root.path();
  std::string deep = base + "/one/two/three";
  EXPECT_EQ(VerifyLinuxPath(deep.data()), ENOENT);
  ASSERT_EQ(CreateLinuxPath(deep.data()), 0);
  EXPECT_EQ(VerifyLinuxPath(deep.data()), 0);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(CreateLinuxPath(deep.data()), 0);  // existing folders are fine

  // Not canonical: trailing slash, "..", a symbolic link.
  std::string trailing = deep + "/";
  // A trailing "/", a ".." and a symbolic link each give 40, even though the folder they name
  // exists.
  EXPECT_EQ(VerifyLinuxPath(trailing.data()), 40);
  std::string dotdot = base + "/one/two/../two";
  EXPECT_EQ(VerifyLinuxPath(dotdot.data()), 40);
  std::string link = base + "/link";
  ASSERT_EQ(symlink(deep.c_str(), link.c_str()), 0);
  EXPECT_EQ(VerifyLinuxPath(link.data()), 40);

  // A file in the way.
  ASSERT_TRUE(zep::testing::WriteFile(base + "/file", "x"));
  std::string through = base + "/file/sub";
  // A file in the middle of the path gives ENOTDIR, and a file at the end gives EEXIST. Both come
  // back as -1 with errno set.
  EXPECT_EQ(pkg_dir_build(through.c_str(), 0755), -1);
  EXPECT_EQ(errno, ENOTDIR);
  std::string at = base + "/file";
  EXPECT_EQ(pkg_dir_build(at.c_str(), 0755), -1);
  EXPECT_EQ(errno, EEXIST);
  // CreateLinuxPath returns the error number itself, not -1.
  EXPECT_EQ(CreateLinuxPath(through.data()), ENOTDIR);

  std::string single = base + "/single";
  EXPECT_EQ(MakeLinuxFolder(single.data()), 0);
  // MakeLinuxFolder passes on mkdir's -1 when the folder already exists.
  EXPECT_EQ(MakeLinuxFolder(single.data()), -1);
  EXPECT_EQ(pkg_dir_build("", 0), -1);
}

TEST(Text, UpperCaseInPlace) {
  char text[] = "vol1/Dir-x_9";
  _strupr(text);
  EXPECT_STREQ(text, "VOL1/DIR-X_9");
  // A null text must be accepted without a crash.
  _strupr(nullptr);
}

}  // namespace
