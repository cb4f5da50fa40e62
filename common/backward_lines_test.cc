#include "common/backward_lines.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// An anonymous file holding `text`.
class TextFile {
 public:
  explicit TextFile(const std::string& text) : fd_(memfd_create("lines", MFD_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ~TextFile() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The lines a reader hands out, a cut one marked with a trailing "~".
std::vector<std::string> Read(int fd, off_t size, size_t block, size_t limit) {
  zep::BackwardLineReader reader(fd, size, block, limit);
  std::vector<std::string> out;
  while (auto line = reader.Next())
    out.push_back(std::string(line->text) + (line->cut ? "~" : ""));
  return out;
}

TEST(BackwardLines, LastFirstAtEveryBlockSize) {
  constexpr size_t kLimit = 4;
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case kCases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"b", "a"}},
      {"a\n\nb\n", {"b", "", "a"}},
      {"\na", {"a", ""}},
      {"abcd\nwxyz", {"wxyz", "abcd"}},  // the limit itself is whole
      {"abcde\nxy\n", {"xy", "abcd~"}},
      {"x\nabcdefghij", {"abcd~", "x"}},
      {"abcdefghijk\n\nz", {"z", "", "abcd~"}},
      {"ab\nabcdefghijklmnopq\nyz\n", {"yz", "abcd~", "ab"}},
  };
  for (const Case& c : kCases) {
    TextFile file(c.text);
    for (size_t block = 1; block <= c.text.size() + 1; ++block)
      EXPECT_EQ(Read(file.fd(), static_cast<off_t>(c.text.size()), block, kLimit), c.lines)
          << "text \"" << c.text << "\", block " << block;
  }
}

TEST(BackwardLines, AnUnreadableFileEndsTheLines) {
  // A file cut short since its size was taken, and no file at all.
  TextFile file("a\nb\n");
  EXPECT_EQ(Read(file.fd(), 14, 8, 64), std::vector<std::string>{});
  EXPECT_EQ(Read(-1, 4, 8, 64), std::vector<std::string>{});
}

}  // namespace
