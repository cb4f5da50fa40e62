// The file tools' name patterns and line search, case by case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/qavhost/text_scan.h"
#include "host/qavhost/wildcard.h"

namespace {

using qavhost::NamePattern;
using qavhost::ScanResult;
using qavhost::TextScanner;

TEST(NamePattern, MatchesTheDaemonsWildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const std::string longName(200, 'a');  // outlives the table that points into it
  const Case cases[] = {
      {"*.*", "README", true},  // the form's default: every name
      {"*", "", true},
      {"*.txt", "a.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"r*p*t", "report", true},
      {"r*p*t", "repo", false},
      {"**a**", "xax", true},
      {"a?c", "a/c", true},  // "?" is any byte; names hold no "/" anyway
      {"*a*a*a*a*a*a*a*a*b", longName.c_str(), false},
  };
  for (const auto& c : cases) {
    NamePattern p;
    ASSERT_TRUE(p.Compile(c.pattern)) << c.pattern;
    EXPECT_EQ(p.Matches(c.name), c.match) << c.pattern << " " << c.name;
  }
  NamePattern p;
  EXPECT_FALSE(p.Compile(""));
  EXPECT_FALSE(p.Compile("a/b"));
  EXPECT_FALSE(p.Compile(std::string("a\0b", 3)));
  EXPECT_FALSE(p.Compile(std::string(NamePattern::kMaxLength + 1, 'a')));
  EXPECT_FALSE(p.Matches("a"));  // a refused pattern matches nothing
}

// The matching lines of `content` (number: text).
std::vector<std::string> Lines(const std::string& text, bool caseSensitive,
                               const std::string& content, ScanResult* result = nullptr) {
  char path[] = "/tmp/qavscanXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  lseek(fd, 0, SEEK_SET);
  unlink(path);
  std::vector<std::string> out;
  TextScanner scanner(text, caseSensitive);
  ScanResult r = scanner.Scan(fd, [&](unsigned long long line, std::string_view s) {
    out.push_back(std::to_string(line) + ":" + std::string(s));
    return true;
  });
  close(fd);
  if (result) *result = r;
  return out;
}

TEST(TextScanner, FindsLinesAcrossBlocksWithTheirNumbers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Lines("hello", true, "a\nhello\nb hello hello\nHELLO"),
            (V{"2:hello", "3:b hello hello"}));
  EXPECT_EQ(Lines("hello", false, "x\nHeLLo there"), (V{"2:HeLLo there"}));
  EXPECT_EQ(Lines("end", true, "no newline at the end"), (V{"1:no newline at the end"}));
  // A match that straddles a block boundary, with many lines before it.
  std::string big;
  for (int i = 0; i < 20000; ++i)
    big += "filler line\n";
  const size_t pad = TextScanner::kBlock - big.size() % TextScanner::kBlock - 3;
  big += std::string(pad, '-') + "needle\n";
  EXPECT_EQ(Lines("needle", true, big), (V{"20001:" + std::string(pad, '-') + "needle"}));
  ScanResult r;
  EXPECT_TRUE(Lines("x", true, std::string("x\0x", 3), &r).empty());
  EXPECT_EQ(r, ScanResult::kBinary);
}

}  // namespace
