// Tests of the separators, size texts, block conversions and number parsers.
#include "common/genericCode/generic_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

TEST(Separators, GroupEveryRunOfDigits) {
  // The -1234 case is stored as an unsigned long and read back through "%d", whose low 32 bits
  // give the negative number.
  struct Case {
    const char* format;
    unsigned long value;
    const char* want;
  } cases[] = {
      {"%d KB", 1234567, "1,234,567 KB"},
      {"%d", static_cast<unsigned long>(-1234), "-1,234"},
      {"%u", 999, "999"},
      {"%u", 1000, "1,000"},
      {"%u", 4294967295u, "4,294,967,295"},
      {"%d.5678", 1234, "1,234.5,678"},  // every run is grouped on its own
      {"x%dy", 0, "x0y"},
  };
  for (const Case& c : cases) {
    // Pre-filled so that a call writing nothing would leave "garbage" and fail the check.
    char out[64] = "garbage";
    CreateStringWithCommas(c.value, out, c.format);
    EXPECT_STREQ(out, c.want) << c.format << " " << c.value;
  }
}

// What the C library prints for a plain conversion, grouped in threes.
std::string Grouped(const char* format, uint64_t value) {
  char text[64];
  const std::string f = format;
  // Passes each format family the argument type it reads, so the C library's own printing serves
  // as the reference.
  if (f == "%d" || f == "%i") {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<uint32_t>(value)));
  } else if (f == "%u") {
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  } else if (f.back() == 'u') {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  } else {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  }
  std::string digits = text, out;
  const bool negative = digits[0] == '-';
  if (negative) digits.erase(0, 1);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits to its right: for 1234567
    // that is before the 2 and before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

TEST(Separators, PlainConversionsOfEveryWidthAndSign) {
  // The values sit on the 32-bit and 64-bit sign and width edges, where truncation and negation
  // give different results.
  const uint64_t values[] = {
      0,          1,          999,         1000,       999999, 1000000,     0x7FFFFFFF,
      0x80000000, 0xFFFFFFFF, 0x100000000, 1ULL << 63, ~0ULL,  ~0ULL - 998, 1234567890123ULL};
  for (const char* format :
       {"%d", "%i", "%u", "%ld", "%lu", "%lld", "%llu", "%Ld", "%Lu", "%li", "%lli"}) {
    for (uint64_t value : values) {
      char out[64];
      // The value is split into 32-bit halves, the way callers pass it.
      CreateLargeNumberStringWithCommas(static_cast<unsigned long>(value & 0xFFFFFFFFu),
                                        static_cast<unsigned long>(value >> 32), out, format);
      EXPECT_EQ(out, Grouped(format, value)) << format << " " << value;
    }
  }
}

TEST(Separators, LargeNumberJoinsHalvesAndHonoursTheFormatWidth) {
  char out[64];
  // High half 1 and low half 2 join into 2^32 + 2.
  CreateLargeNumberStringWithCommas(0x00000002u, 0x00000001u, out, "%llu");
  EXPECT_STREQ(out, "4,294,967,298");
  CreateLargeNumberStringWithCommas(0x00000002u, 0x00000001u, out, "%Ld");
  EXPECT_STREQ(out, "4,294,967,298");
  // A 32-bit conversion shows the low half only.
  CreateLargeNumberStringWithCommas(1234u, 7u, out, "%d");
  EXPECT_STREQ(out, "1,234");
  CreateLargeNumberStringWithCommas(0xFFFFFFFFu, 0xFFFFFFFFu, out, "%llu");
  EXPECT_STREQ(out, "18,446,744,073,709,551,615");
  // A format that is not one integer conversion takes no argument.
  CreateStringWithCommas(5, out, "%s");
  EXPECT_STREQ(out, "");
}

TEST(HumanReadableSize, UnitsAndHundredths) {
  // 1035 bytes leave 11 bytes over, and 1100 / 1024 = 1 hundredth, giving "1.01KB"; 1034 leaves 10
  // over, which truncates to no fraction.
  struct Case {
    unsigned long long blocks, block_size;
    const char* narrow;
    const char* wide;
  } cases[] = {
      {3, 512, "1.50KB", "1.50 KB"},
      {1024, 1, "1KB", "1 KB"},
      {1023, 1, "1023", "1023"},
      {1034, 1, "1KB", "1 KB"},
      {1035, 1, "1.01KB", "1.01 KB"},
      {5, 1ULL << 30, "5GB", "5 GB"},
      {(1ULL << 40) + (1ULL << 39), 1, "1.50TB", "1.50 TB"},
      {1, 1ULL << 20, "1MB", "1 MB"},
      {3, 1ULL << 49, "1.50PB", "1.50 PB"},
      {3, 1ULL << 59, "1.50EB", "1.50 EB"},
      {~0ULL, 1, "15.99EB", "15.99 EB"},
      {0, 4096, "0", "0"},
  };
  for (const Case& c : cases) {
    char out[40];
    int n = convert_blocks_to_human_readable_string(out, c.blocks, c.block_size, 0);
    EXPECT_STREQ(out, c.narrow);
    // The return value must be the written length, without the terminator.
    EXPECT_EQ(n, static_cast<int>(std::string(c.narrow).size()));
    // convert_blocks_to_string is the wide form, so its text has a blank before the unit.
    convert_blocks_to_string(c.blocks, c.block_size, out);
    EXPECT_STREQ(out, c.wide);
  }
}

TEST(BlockConversion, ShiftsRoundUpAndSaturate) {
  EXPECT_EQ(cvtBlockCntDiffSize(10, 12, 12), 10u);
  EXPECT_EQ(cvtBlockCntDiffSize(10, 12, 9), 80u);
  EXPECT_EQ(cvtBlockCntDiffSize(9, 9, 12), 2u);
  EXPECT_EQ(cvtBlockCntDiffSize(16, 9, 12), 2u);
  // ~0ULL has non-zero low bits, so it rounds up to (~0ULL >> 3) + 1 without wrapping.
  EXPECT_EQ(cvtBlockCntDiffSize(~0ULL, 9, 12), (~0ULL >> 3) + 1);  // no wrap near the top
  EXPECT_EQ(cvtBytesToBlocks(4097, 0), 4097u);
  // 4097 bytes spill one byte into a second 4096-byte block.
  EXPECT_EQ(cvtBytesToBlocks(4097, 12), 2u);
  EXPECT_EQ(cvtBytesToBlocks(4096, 12), 1u);
  EXPECT_EQ(cvtBytesToBlocks(0, 12), 0u);

  unsigned long long out = 0;
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 512, 10, 4096), 0);
  EXPECT_EQ(out, 80u);
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 4096, 9, 512), 0);
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 512, 7, 512), 0);
  EXPECT_EQ(out, 7u);
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 512, 7, 3000), 22);
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 3000, 7, 512), 22);
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 0, 7, 512), 22);
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 512, 7, 0), 22);
  // ~0ULL / 4 times 8 does not fit, so the result saturates.
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 512, ~0ULL / 4, 4096), 0);
  EXPECT_EQ(out, ~0ULL);  // saturated
  // With ratio 8, a count within 7 of the top takes the no-wrap branch, which gives ~0ULL / 8.
  EXPECT_EQ(cvtBlkCntDiffSizeUsingMultiply(&out, 4096, ~0ULL - 2, 512), 0);
  EXPECT_EQ(out, ~0ULL / 8);
}

struct ParseCase {
  const char* text;
  int status;
  unsigned long long value;  // when status is 0
  const char* message;
};

TEST(NumberParser, SixtyFourBit) {
  // The texts cover each status: 61 for empty or blank text, 22 for signs, junk and extra tokens,
  // and 34 for one past the largest 64-bit value.
  const ParseCase cases[] = {
      {"  42  ", 0, 42, ""},
      {"0x10", 0, 16, ""},
      {"010", 0, 8, ""},
      {"-0", 0, 0, ""},
      {"18446744073709551615", 0, ~0ULL, ""},
      {"", 61, 0, "No data for number"},
      {" \t\n", 61, 0, "No data for number"},
      {" -5", 22, 0, "Negative number (-5) not allowed"},
      {"18446744073709551616", 34, 0, "Number (18446744073709551616) out of bounds"},
      {"abc", 22, 0, "Not a valid number (abc)"},
      {" 12 34", 22, 0, "Multiple details found (12 34), but expecting only single number"},
      {"12abc", 22, 0, "Not proper number (12abc)"},
      {"0x", 22, 0, "Not proper number (0x)"},
  };
  for (const ParseCase& c : cases) {
    // The sentinel shows that value is left alone on every failure.
    unsigned long long value = 12345;
    // The -1 sentinels show that status and length are written on every call.
    int status = -1, length = -1;
    char message[128];
    ASSERT_EQ(Gen_ReadU64ValFromStr(c.text, &value, &status, sizeof message, &length, message), 0);
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_STREQ(message, c.message) << c.text;
    // length must equal the expected message's length, which is 0 for the empty message of a
    // success.
    EXPECT_EQ(length, static_cast<int>(std::string(c.message).size()));
    EXPECT_EQ(value, c.status == 0 ? c.value : 12345u) << c.text;
  }
}

TEST(NumberParser, ThirtyTwoBitAndMessageBounds) {
  unsigned int value = 7;
  int status = 0, length = 0;
  char message[128];
  // 2^32 parses as a 64-bit number but fails the 32-bit range check.
  ASSERT_EQ(Gen_ReadU32ValFromStr("4294967296", &value, &status, sizeof message, &length, message),
            0);
  EXPECT_EQ(status, 34);
  EXPECT_STREQ(message, "Number (4294967296)out of bounds");
  EXPECT_EQ(value, 7u);
  ASSERT_EQ(Gen_ReadU32ValFromStr("4294967295", &value, &status, sizeof message, &length, message),
            0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(value, 4294967295u);
  ASSERT_EQ(Gen_ReadU32ValFromStr("x", &value, &status, sizeof message, &length, message), 0);
  EXPECT_EQ(status, 22);

  // A cut message reports size - 1; size 0 writes no message at all.
  char small[8];
  // "No data for number" cut to 8 bytes leaves 7 characters and a length of 7.
  ASSERT_EQ(Gen_ReadU32ValFromStr("", &value, &status, sizeof small, &length, small), 0);
  EXPECT_STREQ(small, "No data");
  EXPECT_EQ(length, 7);
  // With messageSize 0 the null message pointers are accepted, and only status is set.
  EXPECT_EQ(Gen_ReadU32ValFromStr("-1", &value, &status, 0, nullptr, nullptr), 0);
  EXPECT_EQ(status, 22);

  // Missing arguments.
  unsigned long long wide = 0;
  // Each call leaves out one required pointer, or gives a non-zero size with a null message
  // pointer.
  EXPECT_EQ(Gen_ReadU64ValFromStr("1", &wide, nullptr, 0, nullptr, nullptr), 22);
  EXPECT_EQ(Gen_ReadU64ValFromStr("1", &wide, &status, 8, nullptr, small), 22);
  EXPECT_EQ(Gen_ReadU64ValFromStr("1", &wide, &status, 8, &length, nullptr), 22);
  EXPECT_EQ(Gen_ReadU64ValFromStr(nullptr, &wide, &status, 0, nullptr, nullptr), 22);
  EXPECT_EQ(Gen_ReadU64ValFromStr("1", nullptr, &status, 0, nullptr, nullptr), 22);
  EXPECT_EQ(Gen_ReadU32ValFromStr("1", nullptr, &status, 0, nullptr, nullptr), 22);
}

}  // namespace
