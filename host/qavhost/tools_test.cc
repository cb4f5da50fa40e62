// The file tools' name patterns and line search, case by case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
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
      {"*b*c", "a*b*c", true},  // a star of the pattern against a "*" of the name
      {"x*y", "x*zy", true},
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

// A file holding `content`, read from its start.
int TempFile(const std::string& content) {
  char path[] = "/tmp/qavscanXXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  lseek(fd, 0, SEEK_SET);
  unlink(path);
  return fd;
}

// The matching lines of `content` (number: text).
std::vector<std::string> Lines(const std::string& text, bool caseSensitive,
                               const std::string& content, ScanResult* result = nullptr) {
  const int fd = TempFile(content);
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

TEST(TextScanner, RepetitiveTextAndLongLines) {
  using V = std::vector<std::string>;
  const std::string as(200000, 'a');
  struct Case {
    std::string text;
    bool caseSensitive;
    std::string content;
    V lines;
  };
  const Case cases[] = {
      // Where a searcher that starts over at every position does its worst.
      {std::string(1000, 'a') + "b", true, as + "b\n" + as + "\n",
       V{"1:" + std::string(as + "b").substr(0, TextScanner::kMaxLine)}},
      {"aab", true, "aaab\naabaab\nabab\n", V{"1:aaab", "2:aabaab"}},
      {"abab", true, "abaabab\nababab\nabaab\n", V{"1:abaabab", "2:ababab"}},
      {"AaB", false, "aaab\nAAb\nxAAB", V{"1:aaab", "2:AAb", "3:xAAB"}},
      {"é", false, "É\né\n", V{"2:é"}},  // either case is ASCII's only
      {"b\nc", true, "ab\ncd\n", V{}},   // no line holds a line feed
      {"x", true, "a\r\nx\r\n\n\nx", V{"2:x\r", "5:x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(c.text, c.caseSensitive, c.content), c.lines) << c.text.substr(0, 20);
  }
  // A line longer than what is handed over is searched whole; the lines
  // after it keep their numbers.
  const std::string huge = std::string(TextScanner::kMaxLine + 5000, 'y') + "needle";
  EXPECT_EQ(Lines("needle", true, "x\n" + huge + "\nneedle 3\n"),
            (V{"2:" + huge.substr(0, TextScanner::kMaxLine), "3:needle 3"}));
}

// Against the plain definition on random texts of a small alphabet, where
// partial matches overlap all the time.
TEST(TextScanner, AgreesWithAPlainLineSearch) {
  std::mt19937 random(7);
  auto pick = [&](size_t n, const char* alphabet) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += alphabet[random() % std::strlen(alphabet)];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    const bool caseSensitive = round % 2 == 0;
    const std::string text = pick(1 + random() % 6, "abAB");
    const std::string content = pick(random() % (3 * TextScanner::kBlock), "aabbAB\n");
    std::vector<std::string> expected;
    size_t start = 0;
    for (unsigned long long line = 1; start <= content.size(); ++line) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      std::string l = content.substr(start, end - start), t = text;
      if (!caseSensitive) {
        for (std::string* x : {&l, &t})
          for (char& ch : *x)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      if (l.find(t) != std::string::npos)
        expected.push_back(std::to_string(line) + ":" + content.substr(start, end - start));
      start = end + 1;
    }
    ASSERT_EQ(Lines(text, caseSensitive, content), expected) << text << " round " << round;
  }
}

TEST(TextScanner, StopsWithinAFileWhenTheCallerSaysSo) {
  const int fd = TempFile(std::string(10 * TextScanner::kBlock, 'z'));
  TextScanner scanner("q", true);
  int asked = 0;
  const ScanResult r = scanner.Scan(
      fd, [](unsigned long long, std::string_view) { return true; }, [&] { return ++asked < 2; });
  EXPECT_EQ(r, ScanResult::kStopped);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(2 * TextScanner::kBlock));  // no more read
  close(fd);
}

}  // namespace
