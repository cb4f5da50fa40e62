// Tests of the form-field readers, on posted texts and on live requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/page_scaffold.h"
#include "qav_testing.h"

namespace {

// A target with guard bytes after its capacity, to see a write past the end.
class Guarded {
 public:
  // Fills the target and 16 more guard bytes with 0x5a, so a reader that writes anywhere from
  // index `capacity` on, its closing NUL included, changes a byte that intact() checks.
  explicit Guarded(size_t capacity) : capacity_(capacity), bytes_(capacity + 16, '\x5a') {}
  char* data() { return bytes_.data(); }
  unsigned int capacity() const { return static_cast<unsigned int>(capacity_); }
  // True only when every byte from `capacity_` to the end still holds the fill; bytes inside the
  // capacity are never checked, since readers may use all of them.
  bool intact() const {
    for (size_t i = capacity_; i < bytes_.size(); ++i) {
      if (bytes_[i] != '\x5a') return false;
    }
    return true;
  }

 private:
  size_t capacity_;
  std::vector<char> bytes_;
};

// With capacity 9 a value gets 8 bytes plus its NUL, so "abcdefgh" is returned whole while
// "abcdefghi" returns 0 and leaves the target empty. A capacity of 8192 is cut to kMaxValue
// (4096), so 5000 bytes are too many and 4095 are the most that fit.
TEST(FormReaders, GetStringDecodesAndBounds) {
  struct Case {
    std::string form;
    unsigned int capacity;
    const char* want;
  };
  const std::string long_value(5000, 'v');
  // A null `want` is resolved at the check into the 4095-byte prefix of `long_value`, which would
  // be too long to write out as a literal here.
  const Case cases[] = {
      {"name=VOL1&path=%2Fsrv%2Fa+b", 64, "VOL1"},
      {"path=x&name=%3Cb%3E", 64, "<b>"},
      {"name=", 64, ""},
      {"other=1", 64, ""},
      {"name=abcdefgh", 9, "abcdefgh"},  // exactly fits
      {"name=abcdefghi", 9, ""},         // does not fit: treated as absent
      {"name=%41%42", 3, "AB"},          // the capacity bounds the decoded value
      {"name=%41%42%43", 3, ""},         // ... and one that does not fit is absent
      {"name=" + long_value, 8192, ""},  // beyond the largest value any reader takes
      {"name=" + long_value.substr(0, 4095), 8192, nullptr},
      {"name=%zz%4", 64, "%zz%4"},               // broken escapes kept
      {"name=\xff\xfe%ff", 64, "\xff\xfe\xff"},  // not UTF-8: passed through as bytes
      {"name=a%00b", 64, "a"},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters name the case, so the long values do not flood a failure
    // message.
    SCOPED_TRACE(c.form.substr(0, 40));
    Guarded target(c.capacity);
    const int length = POST_GET_STRING(c.form.c_str(), "name", target.data(), c.capacity);
    const std::string want = c.want != nullptr ? c.want : long_value.substr(0, 4095);
    EXPECT_EQ(std::string(target.data()), want);
    EXPECT_EQ(length, static_cast<int>(want.size()));
    EXPECT_TRUE(target.intact());
  }
}

// A URL of kFormUrlCapacity characters needs one byte more for its NUL, so POST_GET_URL treats it
// as absent, returns 0 and leaves an empty target.
TEST(FormReaders, UrlAndKeyValueReaders) {
  Guarded url(kFormUrlCapacity);
  EXPECT_EQ(POST_GET_URL("u=%2Fa%2Fb", "u", url.data()), 4);
  EXPECT_STREQ(url.data(), "/a/b");
  const std::string too_long = "u=" + std::string(kFormUrlCapacity, 'x');
  EXPECT_EQ(POST_GET_URL(too_long.c_str(), "u", url.data()), 0);
  EXPECT_STREQ(url.data(), "");
  EXPECT_TRUE(url.intact());

  const std::string post = "TARGET=%2Fsrv%2Fv1&VOLUMENAME=V1&EMPTY=";
  const unsigned int posted = static_cast<unsigned int>(post.size());
  Guarded value(kFormValueCapacity);
  EXPECT_EQ(GetPostBufferKeyValue(post.c_str(), posted, "TARGET", value.data()), 0);
  EXPECT_STREQ(value.data(), "/srv/v1");
  EXPECT_EQ(GetPostBufferKeyValue(post.c_str(), posted, "VOLUMENAME", value.data()), 0);
  EXPECT_STREQ(value.data(), "V1");
  EXPECT_EQ(GetPostBufferKeyValue(post.c_str(), posted, "EMPTY", value.data()), 3);
  EXPECT_EQ(GetPostBufferKeyValue(post.c_str(), posted, "MISSING", value.data()), 3);
  EXPECT_EQ(GetPostBufferKeyValue(post.c_str(), kFormValueCapacity, "TARGET", value.data()), 0);
  // 0xffffffffu takes the kFormValueCapacity branch of GetPostBufferKeyValue, so `capacity + 1` is
  // never computed and cannot wrap to 0.
  EXPECT_EQ(GetPostBufferKeyValue(post.c_str(), 0xffffffffu, "TARGET", value.data()), 0);
  EXPECT_TRUE(value.intact());
  // A null source makes FormValue give nothing, so the reader answers 3, the same as for an empty
  // or missing field.
  EXPECT_EQ(GetPostBufferKeyValue(nullptr, posted, "TARGET", value.data()), 3);
  EXPECT_EQ(GetPostBufferKeyValue(post.c_str(), posted, "TARGET", nullptr), 3);
}

// strtol stops at the first non-digit: "12abc" gives 12 and "abc" gives 0, not the default; only
// an empty or absent field, or one too long for the 64-byte buffer, keeps 99. Values beyond int
// are clamped to INT_MAX or INT_MIN.
TEST(FormReaders, IntCheckboxAndRadioButton) {
  struct IntCase {
    const char* form;
    int want;
  };
  const IntCase ints[] = {
      {"n=42", 42},
      {"n=-7", -7},
      {"n=12abc", 12},
      {"n=abc", 0},
      {"n=", 99},
      {"m=5", 99},
      {"n=99999999999", 2147483647},
      {"n=-99999999999", -2147483647 - 1},
      {"n=1234567890123456789012345678901234567890123456789012345678901234567", 99},  // > 63
  };
  for (const IntCase& c : ints) {
    int value = -1;
    EXPECT_EQ(POST_GET_INT(c.form, "n", &value, 99), 0);
    EXPECT_EQ(value, c.want) << c.form;
  }

  struct BoxCase {
    const char* form;
    int want;
  };
  // The value is compared with "on" ignoring case; any other present value gives 0, while an empty
  // or absent one keeps the default 7.
  const BoxCase boxes[] = {{"c=ON", 1},  {"c=on", 1}, {"c=off", 0},
                           {"c=yes", 0}, {"c=", 7},   {"x=on", 7}};
  for (const BoxCase& c : boxes) {
    int value = -1;
    EXPECT_EQ(POST_CHECKBOX(c.form, "c", "on", &value, 7), 0);
    EXPECT_EQ(value, c.want) << c.form;
  }

  struct RadioCase {
    const char* form;
    int result;
    int want;
  };
  // The reader sets 1 before the lookup; only "off" in any case gives 0, and an unknown, empty or
  // absent value returns 2 with the 1 kept.
  const RadioCase radios[] = {{"r=on", 0, 1},    {"r=ON", 0, 1}, {"r=Off", 0, 0},
                              {"r=maybe", 2, 1}, {"r=", 2, 1},   {"x=off", 2, 1}};
  for (const RadioCase& c : radios) {
    int value = -1;
    EXPECT_EQ(POST_RADIOBUTTON(c.form, "r", &value), c.result) << c.form;
    EXPECT_EQ(value, c.want) << c.form;
  }
  // With no pointer the result goes to a local, and the return value alone tells that "off" was
  // read.
  EXPECT_EQ(POST_RADIOBUTTON("r=off", "r", nullptr), 0);
}

// On a live request the readers take the query of a GET and the body of a POST.
std::string g_read;
// Stores what it read in `g_read`, since the test sees only the page's side effects after Call
// returns.
int ReadingMethod(QAV_REQUEST r, const char*, unsigned, unsigned) {
  char value[64];
  int flag = 0;
  POST_GET_STRING(r, "name", value, sizeof value);
  POST_CHECKBOX(r, "box", "on", &flag, 5);
  g_read = std::string(value) + "/" + std::to_string(flag);
  return 200;
}

// A GET is read from its query; a POST from its body even when it also has a query, and "no" is
// not "on", so the check box reads 0 rather than the default 5.
TEST(FormReaders, ReadFromALiveRequest) {
  qav::testing::Request get;
  get.query = "name=A%20B&box=ON";
  qav::testing::Call(ReadingMethod, get);
  EXPECT_EQ(g_read, "A B/1");

  qav::testing::Request post;
  post.method = "POST";
  post.query = "name=fromquery";
  post.body = "name=fromBody&box=no";
  qav::testing::Call(ReadingMethod, post);
  EXPECT_EQ(g_read, "fromBody/0");
}

}  // namespace
