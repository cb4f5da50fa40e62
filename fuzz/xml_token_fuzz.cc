// Fuzzes the token scans on an exactly-sized copy of the input, checking that
// every position and value they report lies inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xml/xml_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> copy(data, data + size);
  const char* buffer = copy.data();
  const uint32_t length = static_cast<uint32_t>(size);
  char scratch[XML_TOKEN_SCRATCH_SIZE];

  uint32_t pos = 0;
  // A found token leaves pos on the '>' that closes it, inside the input; the walk stops after
  // 1000 finds.
  for (int i = 0; i < 1000 && FindNextToken("a", &pos, length, buffer, scratch); ++i) {
    Check(pos < length && buffer[pos] == '>');
  }
  pos = 0;
  // The value is copied into scratch and must be terminated there; pos must rest on a '<' inside
  // the input, and the loop ends only when the scan returns null.
  while (char* v = FindNextTokenValue("a", &pos, length, buffer, scratch)) {
    Check(std::strlen(v) < XML_TOKEN_SCRATCH_SIZE && pos < length && buffer[pos] == '<');
  }
  pos = 0;
  uint32_t n = 0;
  // This form returns a pointer into the input with its length in n, so the value must lie wholly
  // inside the buffer.
  while (const char* v = FindNextTokenValuePtr("b", &pos, length, buffer, scratch, &n)) {
    Check(v >= buffer && v + n <= buffer + length && pos < length);
  }
  // For each of modes 0 to 3 from position 0: a find must leave pos inside the input and scratch
  // terminated, and a miss must leave scratch empty.
  for (int mode = 0; mode <= 3; ++mode) {
    pos = 0;
    if (FindResultValue("result value=", mode, &pos, length, buffer, scratch)) {
      Check(pos < length && std::strlen(scratch) < XML_TOKEN_SCRATCH_SIZE);
    } else {
      Check(scratch[0] == '\0');
    }
  }
  pos = 0;
  // Only the position is checked after each find between the two tags.
  while (FindNextTokenBetween("a", "b", &pos, length, buffer, scratch))
    Check(pos < length);
  char text[XML_ERROR_TEXT_SIZE];
  CheckForError(length, buffer, text);
  Check(std::strlen(text) < XML_ERROR_TEXT_SIZE);
  return 0;
}
