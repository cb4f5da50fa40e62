// Readers of form fields: each looks a field up through the host, bounds it,
// and decodes or converts it.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <optional>
#include <string>

#include "common/html.h"
#include "log/logger.h"
#include "plugin/page_scaffold.h"

namespace {

constexpr unsigned int kMaxValue = 4096;  // largest value any reader takes, NUL included
constexpr unsigned int kShortValue = 64;  // numbers, check boxes and radio buttons (63 + NUL)

// The raw (still URL-encoded) value of `name`, NUL-terminated in `raw` of
// `capacity` bytes. False when the field is absent, empty or does not fit.
bool FindRaw(const void* source, const char* name, char* raw, unsigned int capacity) {
  raw[0] = '\0';
  if (source == nullptr || name == nullptr || capacity == 0) return false;
  unsigned int length = capacity;
  if (HttpFindNameAndValue(source, name, raw, &length) != 0) {
    raw[0] = '\0';
    return false;
  }
  // Never trust a length beyond what the buffer holds.
  if (length >= capacity) length = capacity - 1;
  raw[length] = '\0';
  return raw[0] != '\0';
}

// The URL-decoded value of `name` into `target` of `capacity` bytes (at most
// kMaxValue used). Returns the decoded length, 0 when absent, empty or longer
// than the target holds.
unsigned int ReadDecoded(const void* source, const char* name, char* target,
                         unsigned int capacity) {
  if (target == nullptr || capacity == 0) return 0;
  target[0] = '\0';
  if (capacity > kMaxValue) capacity = kMaxValue;
  const std::optional<std::string> value = zep::page::FormValue(source, name, capacity - 1);
  if (!value) return 0;
  std::memcpy(target, value->data(), value->size());
  target[value->size()] = '\0';
  return static_cast<unsigned int>(value->size());
}

}  // namespace

namespace zep::page {

std::optional<std::string> FormValue(const void* source, const char* name, size_t capacity) {
  if (source == nullptr || name == nullptr) return std::nullopt;
  // The limit is on the decoded value; its encoded form may be three times as
  // long (every byte an escape).
  const size_t room = capacity < (UINT_MAX - 1) / 3 ? 3 * capacity + 1 : UINT_MAX;
  std::string raw(room, '\0');
  unsigned int length = static_cast<unsigned int>(room);
  if (HttpFindNameAndValue(source, name, raw.data(), &length) != 0) return std::nullopt;
  raw.resize(std::min<size_t>(length, room - 1));
  std::string value = html::Decode(raw, true);
  // A NUL sent as "%00" ends the value, as it would for any reader of it.
  if (const size_t nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
  if (value.size() > capacity) return std::nullopt;
  return value;
}

}  // namespace zep::page

int POST_GET_STRING(const void* source, const char* name, char* target, unsigned int capacity) {
  return static_cast<int>(ReadDecoded(source, name, target, capacity));
}

int POST_GET_URL(const void* source, const char* name, char* target) {
  return static_cast<int>(ReadDecoded(source, name, target, kFormUrlCapacity));
}

int POST_GET_INT(const void* source, const char* name, int* value, int defaultValue) {
  if (value == nullptr) return 0;
  *value = defaultValue;
  char raw[kShortValue];
  if (!FindRaw(source, name, raw, sizeof raw)) return 0;
  errno = 0;
  long number = std::strtol(raw, nullptr, 10);
  if (number > INT_MAX) number = INT_MAX;
  if (number < INT_MIN) number = INT_MIN;
  *value = static_cast<int>(number);
  return 0;
}

int POST_CHECKBOX(const void* source, const char* name, const char* checkedText, int* value,
                  int defaultValue) {
  zep::Log().debug("[%s] enter kw=%s chkstr=%s", __func__, name != nullptr ? name : "",
                   checkedText != nullptr ? checkedText : "");
  if (value == nullptr) return 0;
  *value = defaultValue;
  char raw[kShortValue];
  if (!FindRaw(source, name, raw, sizeof raw)) return 0;
  *value = checkedText != nullptr && strcasecmp(raw, checkedText) == 0 ? 1 : 0;
  return 0;
}

int POST_RADIOBUTTON(const void* source, const char* name, int* value) {
  zep::Log().debug("[%s] enter button=%s", __func__, name != nullptr ? name : "");
  int ignored = 0;
  int& out = value != nullptr ? *value : ignored;
  out = 1;
  char raw[kShortValue];
  if (!FindRaw(source, name, raw, sizeof raw)) return 2;
  if (strcasecmp(raw, "on") == 0) return 0;
  if (strcasecmp(raw, "off") == 0) {
    out = 0;
    return 0;
  }
  return 2;
}

int GetPostBufferKeyValue(const void* source, unsigned int capacity, const char* name,
                          char* target) {
  if (target == nullptr) return 3;
  // The target holds kFormValueCapacity bytes; a smaller capacity bounds it more.
  const unsigned int bound = capacity < kFormValueCapacity ? capacity + 1 : kFormValueCapacity;
  return ReadDecoded(source, name, target, bound) > 0 ? 0 : 3;
}
