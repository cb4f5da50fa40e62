// Thousands separators, human-readable sizes, block conversions and the strict
// unsigned number parsers.
#include "common/genericCode/generic_code.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/format.h"

namespace zep {
namespace {

// All bits set: the value the block conversions saturate to, and the top of the range that is
// checked before multiplying or adding.
constexpr unsigned long long kAllOnes = ~0ULL;

// The argument type the one conversion of a caller's format expects.
enum class ArgKind { kNone, kInt, kUnsigned, kLong, kUnsignedLong, kLongLong, kUnsignedLongLong };

// Finds the single integer conversion of `format` and the type it reads; a
// format with no conversion, more than one, a "*" width or a conversion that
// is not an integer one yields kNone (then no argument may be passed).
ArgKind ClassifyFormat(const char* format) {
  ArgKind kind = ArgKind::kNone;
  int conversions = 0;
  // Each '%' starts a conversion spec; flags, width digits, precision and length letters are
  // skipped in that order, so p ends on the conversion letter.
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    // "%%" is a literal percent sign and counts as no conversion.
    if (*p == '%') continue;
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr)
      ++p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
      ++p;
    if (*p == '.') {
      ++p;
      while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    }
    int longs = 0;
    bool wide64 = false;
    // Counts the 'l's to tell long from long long; 'L', 'q' and 'j' always mean a 64-bit argument,
    // and 'z' or 't' count as a single 'l'.
    while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) {
      if (*p == 'l') ++longs;
      if (*p == 'L' || *p == 'q' || *p == 'j') wide64 = true;
      if (*p == 'z' || *p == 't') longs = longs == 0 ? 1 : longs;
      ++p;
    }
    // A format that ends inside a spec, such as "abc%", has no conversion letter.
    if (*p == '\0') return ArgKind::kNone;
    const bool is_signed = *p == 'd' || *p == 'i';
    const bool is_unsigned = std::strchr("ouxX", *p) != nullptr;
    // Any other letter, such as 's' or a '*' width, rejects the whole format, and so does a second
    // integer conversion, since only one argument is ever passed.
    if ((!is_signed && !is_unsigned) || ++conversions > 1) return ArgKind::kNone;
    if (wide64 || longs >= 2) {
      kind = is_signed ? ArgKind::kLongLong : ArgKind::kUnsignedLongLong;
    } else if (longs == 1) {
      kind = is_signed ? ArgKind::kLong : ArgKind::kUnsignedLong;
    } else {
      kind = is_signed ? ArgKind::kInt : ArgKind::kUnsigned;
    }
  }
  return kind;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// Formats `value` with a caller's format, passing it as the type the format
// expects, so that "%d" shows the low 32 bits and "%lld" all 64.
std::string FormatNumber(const char* format, uint64_t value) {
  // Each case passes the argument with the exact type its conversion reads, because a mismatched
  // type through varargs is undefined behaviour.
  switch (ClassifyFormat(format)) {
    case ArgKind::kInt:
      // Going through uint32_t keeps only the low 32 bits, so 0xFFFFFFFF prints as -1.
      return zep::StringPrintf(format, static_cast<int>(static_cast<uint32_t>(value)));
    case ArgKind::kUnsigned:
      return zep::StringPrintf(format, static_cast<unsigned>(value));
    case ArgKind::kLong:
      return zep::StringPrintf(format, static_cast<long>(value));
    case ArgKind::kUnsignedLong:
      return zep::StringPrintf(format, static_cast<unsigned long>(value));
    case ArgKind::kLongLong:
      return zep::StringPrintf(format, static_cast<long long>(value));
    case ArgKind::kUnsignedLongLong:
      return zep::StringPrintf(format, static_cast<unsigned long long>(value));
    case ArgKind::kNone:
      break;
  }
  // With no usable conversion the text is empty, so the caller writes an empty string.
  return {};
}
#pragma GCC diagnostic pop

// Groups every run of digits of `text` in threes from the right.
std::string InsertSeparators(const std::string& text) {
  // The text is built back to front so that a comma can go in after every three digits counted
  // from the right.
  std::string reversed;
  reversed.reserve(text.size() + text.size() / 3);
  int run = 0;
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (run == 3) {
        reversed.push_back(',');
        run = 0;
      }
      ++run;
    } else {
      // A non-digit ends the run, so each run is grouped on its own: "1234.5678" becomes
      // "1,234.5,678".
      run = 0;
    }
    reversed.push_back(c);
  }
  return {reversed.rbegin(), reversed.rend()};
}

// The plain conversions pages use for counts, written without formatting:
// the value as that conversion reads it, with its separators. False for
// any other format.
bool WritePlainWithSeparators(char* out, const char* format, uint64_t value) {
  struct Plain {
    const char* format;
    bool is_signed;
    bool wide;
  };
  static constexpr Plain kPlain[] = {
      {"%d", true, false},  {"%i", true, false},  {"%u", false, false},  {"%ld", true, true},
      {"%lu", false, true}, {"%lld", true, true}, {"%llu", false, true}, {"%Ld", true, true},
      {"%Lu", false, true}, {"%li", true, true},  {"%lli", true, true},
  };
  for (const Plain& plain : kPlain) {
    if (std::strcmp(format, plain.format) != 0) continue;
    // Conversions without 'l' or 'L' read 32 bits, so the value is cut to its low half before the
    // sign test.
    if (!plain.wide) value = static_cast<uint32_t>(value);
    // The sign is read at the conversion's width: 0xFFFFFFFF is -1 for "%d" but 4294967295 for
    // "%lld".
    const bool negative = plain.is_signed && (plain.wide ? static_cast<int64_t>(value) < 0
                                                         : static_cast<int32_t>(value) < 0);
    uint64_t magnitude = value;
    // The magnitude comes from two's-complement negation; for the most negative 64-bit value, 0 -
    // 2^63 wraps to 2^63, which is still the right unsigned magnitude.
    if (negative)
      magnitude = plain.wide ? 0 - value : static_cast<uint32_t>(0u - static_cast<uint32_t>(value));
    // At most 20 digits, 6 commas and a sign (27 characters) are filled in from the end of this
    // buffer.
    char digits[32];
    char* p = digits + sizeof digits;
    int run = 0;
    // The loop is a do-while so that zero still writes the single digit "0".
    do {
      if (run == 3) {
        *--p = ',';
        run = 0;
      }
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
      ++run;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    // n leaves out the terminator, so out must hold n + 1 bytes.
    const size_t n = static_cast<size_t>(digits + sizeof digits - p);
    std::memcpy(out, p, n);
    out[n] = '\0';
    return true;
  }
  return false;
}

void WriteWithSeparators(char* out, const char* format, uint64_t value) {
  if (out == nullptr) return;
  if (format == nullptr) {
    out[0] = '\0';
    return;
  }
  // Plain conversions skip printf; every other format is printed through FormatNumber and then
  // gets its separators.
  if (WritePlainWithSeparators(out, format, value)) return;
  const std::string text = InsertSeparators(FormatNumber(format, value));
  // The copy includes the terminator, so out must hold the grouped text plus one byte.
  std::memcpy(out, text.c_str(), text.size() + 1);
}

struct Unit {
  const char* name;
  unsigned shift;
};
// Largest first, so that the first unit not above the byte count is taken.
constexpr Unit kUnits[] = {{"EB", 60}, {"PB", 50}, {"TB", 40}, {"GB", 30}, {"MB", 20}, {"KB", 10}};

// Hundredths of an exabyte: 2^60 / 100, rounded down.
constexpr unsigned long long kExabyteHundredth = 11529215046068469ULL;

// Writes a parser message bounded by the caller's size.
void SetMessage(unsigned size, int* length, char* message, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// When size is 0 nothing is written, not even the length, which lets callers pass null message
// pointers together with size 0.
void SetMessage(unsigned size, int* length, char* message, const char* format, ...) {
  if (size == 0) return;
  va_list args;
  va_start(args, format);
  // vsnprintf returns the uncut length, so a cut message reports size - 1: "No data for number" in
  // 8 bytes gives "No data" and 7.
  int n = std::vsnprintf(message, size, format, args);
  va_end(args);
  // If formatting fails, the message is left empty with length 0.
  if (n < 0) {
    message[0] = '\0';
    n = 0;
  }
  *length = static_cast<unsigned>(n) >= size ? static_cast<int>(size - 1) : n;
}

// The value is cast to unsigned char because isspace is undefined for negative char values.
bool IsBlank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace
}  // namespace zep

using zep::kAllOnes;

void CreateStringWithCommas(unsigned long value, char* out, const char* format) {
  zep::WriteWithSeparators(out, format, value);
}

void CreateLargeNumberStringWithCommas(unsigned long low, unsigned long high, char* out,
                                       const char* format) {
  // Each half is masked to 32 bits because unsigned long may be 64 bits wide; high 1 and low 2
  // give 4294967298.
  const uint64_t value = (static_cast<uint64_t>(high & 0xFFFFFFFFu) << 32) | (low & 0xFFFFFFFFu);
  zep::WriteWithSeparators(out, format, value);
}

int convert_blocks_to_human_readable_string(char* out, unsigned long long blocks,
                                            unsigned long long blockSize, int wide) {
  if (out == nullptr) return 0;
  const unsigned long long bytes = blocks * blockSize;  // wraps, as documented
  // Counts below 1024 bytes print as a bare number with no unit.
  if (bytes < 1024) return std::sprintf(out, "%llu", bytes);
  for (const zep::Unit& unit : zep::kUnits) {
    const unsigned long long size = 1ULL << unit.shift;
    // Units are tried largest first, and the first one not above the byte count is used.
    if (bytes < size) continue;
    const unsigned long long whole = bytes / size;
    const unsigned long long rest = bytes % size;
    // For shifts up to 50, rest * 100 stays below 2^57. For the exabyte, rest can come close to
    // 2^60 and times 100 would wrap. Example: 1536 bytes give whole 1, rest 512 and 51200 / 1024 =
    // 50, so "1.50KB".
    unsigned long long hundredths =
        unit.shift == 60 ? rest / zep::kExabyteHundredth : (rest * 100) / size;
    // The rounded-down divisor of the largest unit reads 100 for the last
    // few bytes below the next whole exabyte; it still is .99.
    if (hundredths > 99) hundredths = 99;
    // "%*s" right-aligns the unit name in this width, so the two-letter name gets a leading blank
    // only in the wide form.
    const int width = wide != 0 ? 3 : 2;
    // Hundredths are truncated, so 1034 bytes (10 of 1024 left over) print as "1KB" with no
    // fraction.
    if (hundredths == 0) return std::sprintf(out, "%llu%*s", whole, width, unit.name);
    return std::sprintf(out, "%llu.%02llu%*s", whole, hundredths, width, unit.name);
  }
  return 0;  // not reached: every count of 1024 or more has a unit
}

int convert_blocks_to_string(unsigned long long blocks, unsigned long long blockSize, char* out) {
  return convert_blocks_to_human_readable_string(out, blocks, blockSize, 1);
}

unsigned long long cvtBlockCntDiffSize(unsigned long long count, unsigned int fromBits,
                                       unsigned int toBits) {
  if (fromBits == toBits) return count;
  // Larger source blocks become more of the smaller ones, which is a left shift: 10 blocks of 2^12
  // bytes become 80 blocks of 2^9.
  if (fromBits > toBits) {
    const unsigned shift = fromBits - toBits;
    // Shifting by 64 or more is undefined in C++, so any non-zero count saturates instead.
    if (shift >= 64) return count == 0 ? 0 : kAllOnes;
    return count << shift;
  }
  const unsigned shift = toBits - fromBits;
  // A target block at least 2^64 times larger holds any non-zero count in a single block.
  if (shift >= 64) return count == 0 ? 0 : 1;
  // Rounds up without the overflow of (count + 2^d - 1) for the largest counts.
  const unsigned long long mask = (1ULL << shift) - 1;
  // Example: 9 blocks of 512 bytes into 4096-byte blocks give 9 >> 3 = 1, plus 1 for the remainder
  // of 1, for a total of 2.
  return (count >> shift) + ((count & mask) != 0 ? 1 : 0);
}

unsigned long long cvtBytesToBlocks(unsigned long long bytes, unsigned int blkSizeBits) {
  assert(blkSizeBits < 64);
  // A shift of 0 is the identity, since bytes already count 1-byte blocks.
  if (blkSizeBits == 0) return bytes;
  // Reached only when assert is compiled out; it keeps the shift below from being undefined.
  if (blkSizeBits >= 64) return bytes == 0 ? 0 : 1;
  const unsigned long long mask = (1ULL << blkSizeBits) - 1;
  return (bytes >> blkSizeBits) + ((bytes & mask) != 0 ? 1 : 0);
}

int cvtBlkCntDiffSizeUsingMultiply(unsigned long long* out, unsigned long long newBlockSize,
                                   unsigned long long count, unsigned long long oldBlockSize) {
  // Returns 22 before writing anything when out is null or either size is 0.
  if (out == nullptr || newBlockSize == 0 || oldBlockSize == 0) return 22;
  if (oldBlockSize > newBlockSize) {
    const unsigned long long ratio = oldBlockSize / newBlockSize;
    // Dividing and then multiplying back catches sizes that are not exact multiples: 3000 / 512 =
    // 5, and 5 x 512 is not 3000.
    if (newBlockSize * ratio != oldBlockSize) return 22;
    *out = count < kAllOnes / ratio ? count * ratio : kAllOnes;
  } else if (oldBlockSize < newBlockSize) {
    const unsigned long long ratio = newBlockSize / oldBlockSize;
    if (oldBlockSize * ratio != newBlockSize) return 22;
    // Above this count, count + ratio - 1 would wrap, so the result is taken from kAllOnes / ratio
    // instead.
    if (count > kAllOnes - (ratio - 1)) {
      *out = kAllOnes / ratio;
    } else {
      *out = (count + ratio - 1) / ratio;
    }
  } else {
    *out = count;
  }
  return 0;
}

int Gen_ReadU64ValFromStr(const char* text, unsigned long long* value, int* status,
                          unsigned int messageSize, int* messageLength, char* message) {
  // The argument checks come first and return 22 without touching status, value or message; the
  // message pointers are required only when messageSize is non-zero.
  if (status == nullptr) return 22;
  if (messageSize != 0 && (messageLength == nullptr || message == nullptr)) return 22;
  if (text == nullptr || value == nullptr) return 22;
  *status = 0;
  // The message is cleared up front, so a success leaves an empty message and length 0.
  if (messageSize != 0) {
    *messageLength = 0;
    message[0] = '\0';
  }
  // Leading blanks are skipped here rather than by strtoull, so an all-blank text can be reported
  // as having no data.
  const char* start = text;
  while (zep::IsBlank(*start))
    ++start;
  if (*start == '\0') {
    *status = 61;
    zep::SetMessage(messageSize, messageLength, message, "No data for number");
    return 0;
  }

  unsigned long long number = 0;
  char* stop = nullptr;
  // errno must be cleared beforehand, because the strto functions set it only on error.
  errno = 0;
  // strtoull would accept a minus sign and wrap the value, so negatives go through strtoll; only a
  // zero such as "-0" passes, and a sign with no digits falls through to the no-digits check
  // below.
  if (*start == '-') {
    const long long negative = std::strtoll(start, &stop, 0);
    if (negative != 0 || errno != 0) {
      *status = 22;
      zep::SetMessage(messageSize, messageLength, message, "Negative number (%s) not allowed",
                      start);
      return 0;
    }
  } else {
    // Base 0 accepts decimal, "0x" hexadecimal and leading-zero octal.
    number = std::strtoull(start, &stop, 0);
    if (errno != 0) {
      *status = errno == ERANGE ? 34 : errno;
      zep::SetMessage(messageSize, messageLength, message, "Number (%s) out of bounds", start);
      return 0;
    }
  }
  // No digits were consumed at all, as with "abc", which stops at its start.
  if (stop == start) {
    *status = 22;
    zep::SetMessage(messageSize, messageLength, message, "Not a valid number (%s)", stop);
    return 0;
  }
  const char* after = stop;
  // Trailing blanks are allowed, but anything after them is a second token, as in " 12 34".
  if (zep::IsBlank(*after)) {
    while (zep::IsBlank(*after))
      ++after;
    if (*after != '\0') {
      *status = 22;
      zep::SetMessage(messageSize, messageLength, message,
                      "Multiple details found (%s), but expecting only single number", start);
      return 0;
    }
  } else if (*after != '\0') {
    *status = 22;
    // Characters glued to the number make it invalid, as in "12abc", or "0x", where strtoull stops
    // after the 0.
    zep::SetMessage(messageSize, messageLength, message, "Not proper number (%s)", start);
    return 0;
  }
  *value = number;
  // Every parse outcome returns 0; only the status tells whether value was written.
  return 0;
}

int Gen_ReadU32ValFromStr(const char* text, unsigned int* value, int* status,
                          unsigned int messageSize, int* messageLength, char* message) {
  if (value == nullptr) return 22;
  unsigned long long wide = 0;
  const int rc = Gen_ReadU64ValFromStr(text, &wide, status, messageSize, messageLength, message);
  // A null status makes the callee return 22, and the short-circuit keeps status from being read
  // in that case.
  if (rc != 0 || *status != 0) return rc;
  // Any bit above the low 32 means the number does not fit: 4294967296 gives status 34, and value
  // keeps its old content.
  if ((wide >> 32) != 0) {
    *status = 34;
    zep::SetMessage(messageSize, messageLength, message, "Number (%llu)out of bounds", wide);
    return 0;
  }
  *value = static_cast<unsigned int>(wide);
  return 0;
}
