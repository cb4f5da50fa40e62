// Opening beneath a folder: names, links and ways out, with openat2 and
// with the component walk.
#include "common/open_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class OpenBeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/zob.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "in" / "sub");
    std::ofstream(root_ / "in" / "sub" / "file") << "inside";
    std::ofstream(root_ / "outside") << "outside";
    // "link" and "up" both lead out of root_/in, the starting folder of every test: one to a file
    // beside it, one to the folder above it.
    fs::create_symlink(root_ / "outside", root_ / "in" / "link");
    fs::create_directory_symlink(root_, root_ / "in" / "up");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// Every open goes through the overload that takes a path, which opens root_/in itself and then
// opens the relative path beneath it.
TEST_F(OpenBeneathTest, OpensNamesAndRefusesEveryWayOut) {
  const std::string in = (root_ / "in").string();
  struct Case {
    const char* relative;
    int err;  // 0: opens
    int flags = O_RDONLY;
  };
  // The EXDEV cases ("..", an absolute path, an empty component, a trailing "/", a leading "./")
  // are refused by the name check in OpenBeneath before either openat2 or the walk runs, so they
  // fail the same way on every kernel.
  const Case cases[] = {
      {"sub/file", 0},
      {"", 0},
      {".", 0},
      {"sub", 0},
      {"../outside", EXDEV},
      {"sub/../sub/file", EXDEV},
      {"/etc/passwd", EXDEV},
      {"sub//file", EXDEV},
      {"sub/", EXDEV},
      {"./sub", EXDEV},
      {"link", ELOOP},
      {"up/outside", ELOOP},
      // A link is a link whatever the open asks for, a folder or the entry itself.
      {"up", ELOOP, O_PATH | O_DIRECTORY},
      {"link", ELOOP, O_PATH},
      {"sub", 0, O_PATH | O_DIRECTORY},
      {"missing", ENOENT},
  };
  for (const Case& c : cases) {
    // Cleared so that an errno left over from an earlier case cannot pass for the expected one.
    errno = 0;
    zep::UniqueFd fd = zep::OpenBeneath(in.c_str(), c.relative, c.flags);
    if (c.err == 0) {
      EXPECT_TRUE(fd.ok()) << c.relative << ": " << errno;
    } else {
      EXPECT_FALSE(fd.ok()) << c.relative;
      EXPECT_EQ(errno, c.err) << c.relative;
    }
  }
}

TEST_F(OpenBeneathTest, CreatesWithTheModeAskedAndNeverThroughALink) {
  const std::string in = (root_ / "in").string();
  zep::UniqueFd fd = zep::OpenBeneath(in.c_str(), "sub/new", O_WRONLY | O_CREAT | O_EXCL, 0640);
  ASSERT_TRUE(fd.ok());
  struct stat st {};
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  // The umask can only clear bits from 0640, so the test accepts any mode with no bit outside 0640
  // rather than exactly 0640.
  EXPECT_EQ(st.st_mode & 0777 & ~0640, 0u);
  // Creating through "link" must fail (ELOOP) and leave the linked file untouched, which the read
  // of "outside" below confirms.
  EXPECT_FALSE(zep::OpenBeneath(in.c_str(), "link", O_WRONLY | O_CREAT, 0600).ok());
  std::ifstream outside(root_ / "outside");
  std::string text;
  outside >> text;
  EXPECT_EQ(text, "outside");
}

TEST(OneComponent, AcceptsOnlyPlainNames) {
  EXPECT_TRUE(zep::IsOneComponent("report.txt"));
  EXPECT_TRUE(zep::IsOneComponent("..hidden"));
  EXPECT_TRUE(zep::IsOneComponent(std::string(255, 'a')));
  const std::string_view bads[] = {"", ".", "..", "a/b", std::string_view("a\0b", 3)};
  for (std::string_view bad : bads)
    EXPECT_FALSE(zep::IsOneComponent(bad)) << bad;
  EXPECT_FALSE(zep::IsOneComponent(std::string(256, 'a')));
}

TEST(UniqueFdTest, ClosesOnceAndReleases) {
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  {
    zep::UniqueFd a(pipes[0]);
    zep::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(b.get(), pipes[0]);
  }
  // F_GETFD fails only on a closed descriptor, so this shows that b closed it when the scope ended
  // and that the moved-from a did not close it again.
  EXPECT_EQ(fcntl(pipes[0], F_GETFD), -1);
  zep::UniqueFd c(pipes[1]);
  const int raw = c.release();
  // After release the descriptor stays open, and the test itself must close it.
  EXPECT_NE(fcntl(raw, F_GETFD), -1);
  close(raw);
}

}  // namespace
