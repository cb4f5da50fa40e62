// The audit trail read back: a small parser for the writer's records, the
// backward line reader and the page filter.
#include "audit/audit_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <charconv>
#include "common/text.h"
#include <memory>

namespace zep::audit {
namespace {

// A bounded cursor over one line of JSON. It reads what the writer writes:
// objects of strings, integers and (for "values") objects of objects.
class Json {
 public:
  explicit Json(std::string_view text) : s_(text) {}

  // Only spaces and tabs are passed over; a record is one line, so a line break inside it is not
  // expected and is left for the next test to refuse.
  void Blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t'))
      ++i_;
  }
  // On a mismatch the cursor stays just past the blanks, so a caller can try another character (as
  // ParseValues tries '}' and then a name).
  bool Take(char c) {
    Blank();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // ParseRecord uses this to refuse a line with anything but blanks after the closing brace.
  bool AtEnd() {
    Blank();
    return i_ == s_.size();
  }
  // Gives '\0' at the end of the line, which ParseRecord treats as "not a string" and so tries to
  // read an integer, which then fails.
  char Peek() {
    Blank();
    return i_ < s_.size() ? s_[i_] : '\0';
  }

  // `out` is cleared first; on failure it may hold part of the string, which callers never use
  // because they give up on the whole line.
  bool String(std::string* out) {
    if (!Take('"')) return false;
    out->clear();
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      // An unescaped control character means the line was not written by the writer, which escapes
      // them; the whole string fails.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      // A backslash as the line's last character cannot start an escape.
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          // A pair of surrogates is one character; a lone one is replaced.
          if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < s_.size() && s_[i_] == '\\' &&
              s_[i_ + 1] == 'u') {
            i_ += 2;
            uint32_t low = 0;
            if (!Hex4(&low)) return false;
            cp = (low >= 0xDC00 && low <= 0xDFFF) ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)
                                                  : 0xFFFD;
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // std::from_chars takes an optional '-' but no '+' or leading blank (Blank handles those); a
  // number out of range of long long fails the line.
  bool Integer(long long* out) {
    Blank();
    const char* begin = s_.data() + i_;
    const char* end = s_.data() + s_.size();
    auto [p, ec] = std::from_chars(begin, end, *out);
    if (ec != std::errc() || p == begin) return false;
    i_ += static_cast<size_t>(p - begin);
    return true;
  }

 private:
  // Digits are consumed as they are read, so a bad one leaves the cursor inside the escape; every
  // caller then fails the line, so the position no longer matters.
  bool Hex4(uint32_t* out) {
    if (s_.size() - i_ < 4) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    *out = v;
    return true;
  }
  // Inputs never exceed 0x10FFFF: Hex4 yields at most 0xFFFF and the surrogate formula at most
  // 0x10FFFF.
  static void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A view only: the line passed in must outlive the cursor.
  std::string_view s_;
  size_t i_ = 0;
};

// "values": {"name": {"old": "...", "new": "..."}, ...}
bool ParseValues(Json& j, std::vector<Value>* out) {
  // "values": {} yields no values. An entry "{}" yields a value with an empty new text and no old
  // one; unknown keys inside an entry are dropped, and a repeated key keeps its last text.
  if (!j.Take('{')) return false;
  if (j.Take('}')) return true;
  do {
    Value v;
    if (!j.String(&v.name) || !j.Take(':') || !j.Take('{')) return false;
    if (!j.Take('}')) {
      do {
        std::string key, text;
        if (!j.String(&key) || !j.Take(':') || !j.String(&text)) return false;
        if (key == "old") {
          v.before = std::move(text);
        } else if (key == "new") {
          v.after = std::move(text);
        }
      } while (j.Take(','));
      if (!j.Take('}')) return false;
    }
    out->push_back(std::move(v));
  } while (j.Take(','));
  return j.Take('}');
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Fields may come in any order; a repeated text field keeps its last value, while a repeated
// "values" adds its entries again. A line without "time" or "action" is refused, since the page
// sorts and filters on them.
std::optional<StoredRecord> ParseRecord(std::string_view line) {
  Json j(line);
  StoredRecord r;
  bool has_time = false, has_action = false;
  if (!j.Take('{')) return std::nullopt;
  do {
    std::string key;
    if (!j.String(&key) || !j.Take(':')) return std::nullopt;
    struct TextField {
      const char* name;
      std::string StoredRecord::*field;
    };
    // Maps each string key to the StoredRecord member it fills through a pointer to member.
    static constexpr TextField kTexts[] = {
        {"time", &StoredRecord::time},     {"user", &StoredRecord::user},
        {"role", &StoredRecord::role},     {"address", &StoredRecord::address},
        {"action", &StoredRecord::action}, {"target", &StoredRecord::target},
        {"text", &StoredRecord::text},
    };
    const auto text = std::find_if(std::begin(kTexts), std::end(kTexts),
                                   [&](const TextField& f) { return key == f.name; });
    if (text != std::end(kTexts)) {
      if (!j.String(&(r.*(text->field)))) return std::nullopt;
      has_time |= key == "time";
      has_action |= key == "action";
    } else if (key == "values") {
      if (!ParseValues(j, &r.values)) return std::nullopt;
    } else if (key == "result") {
      if (!j.Integer(&r.result)) return std::nullopt;
    } else if (key == "errno") {
      if (!j.Integer(&r.sysErrno)) return std::nullopt;
    } else {
      // A field of a later writer: a string or a number, passed over.
      std::string skipped;
      long long number = 0;
      if (j.Peek() == '"' ? !j.String(&skipped) : !j.Integer(&number)) return std::nullopt;
    }
  } while (j.Take(','));
  if (!j.Take('}') || !j.AtEnd() || !has_time || !has_action) return std::nullopt;
  return r;
}

BackwardLines::BackwardLines(const std::string& path) {
  // A file that cannot be opened (a generation not yet made) leaves lines_ empty, so Next ends at
  // once.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return;
  const off_t end = lseek(fd_, 0, SEEK_END);
  // A failed lseek (-1) counts as an empty file.
  lines_.emplace(fd_, end > 0 ? end : 0, kBlockSize, kLineLimit);
}

BackwardLines::~BackwardLines() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> BackwardLines::Next() {
  if (!lines_) return std::nullopt;
  while (auto line = lines_->Next()) {
    // Empty lines and lines flagged as cut are passed over rather than handed to the parser.
    if (!line->text.empty() && !line->cut) return std::string(line->text);
  }
  return std::nullopt;
}

// Any beginning of the record time's form passes, the empty one too: "12:" fails at its first
// character, which must be a digit.
bool IsTimePrefix(std::string_view time) {
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (time.size() > kForm.size()) return false;
  for (size_t i = 0; i < time.size(); ++i) {
    const char c = time[i];
    if (kForm[i] == 'd' ? (c < '0' || c > '9') : c != kForm[i]) return false;
  }
  return true;
}

// An empty filter field lets every record through on that field.
bool Matches(const StoredRecord& r, const Filter& f) {
  if (!f.user.empty() && r.user != f.user) return false;
  if (!f.action.empty()) {
    // An action ending in '.' is a prefix: "drain." lets "drain.start" and "drain.cancel" through.
    const bool prefix = f.action.back() == '.';
    if (prefix ? !StartsWith(r.action, f.action) : r.action != f.action) return false;
  }
  if (!zep::ContainsNoCase(r.target, f.target)) return false;
  // Times of one form compare as text; a shorter bound covers all that it
  // begins.
  if (!f.from.empty() && std::string_view(r.time).substr(0, f.from.size()) < f.from) return false;
  if (!f.to.empty() && std::string_view(r.time).substr(0, f.to.size()) > f.to) return false;
  return true;
}

namespace {

// The matching records of one trail, newest first, from its current file to
// its oldest generation.
class TrailRecords {
 public:
  // Keeps a reference to `filter`, which must outlive this object; ReadPage's caller holds it for
  // the whole read.
  TrailRecords(std::vector<std::string> files, const Filter& filter)
      : files_(std::move(files)), filter_(filter) {}

  // The next matching record without taking it; null at the end.
  const StoredRecord* Peek() {
    // Files are opened one at a time, in order, only when the previous one is exhausted; lines
    // that fail to parse or to match are passed over. A peeked record is kept, so repeated calls
    // read nothing more.
    while (!peeked_) {
      if (!lines_) {
        if (next_ == files_.size()) return nullptr;
        lines_ = std::make_unique<BackwardLines>(files_[next_++]);
      }
      std::optional<std::string> line = lines_->Next();
      if (!line) {
        lines_.reset();
        continue;
      }
      std::optional<StoredRecord> record = ParseRecord(*line);
      if (record && Matches(*record, filter_)) peeked_ = std::move(record);
    }
    return &*peeked_;
  }
  // Must follow a Peek that returned a record.
  StoredRecord Take() {
    StoredRecord r = std::move(*peeked_);
    peeked_.reset();
    return r;
  }

 private:
  std::vector<std::string> files_;
  const Filter& filter_;
  size_t next_ = 0;
  std::unique_ptr<BackwardLines> lines_;
  std::optional<StoredRecord> peeked_;
};

}  // namespace

// Merges the trails newest first. Example: skip 20, count 10 gives the 21st to 30th matching
// records, with `more` set only when a 31st exists; count 0 returns no records, with `more` set if
// any record matches.
Page ReadPage(std::span<const std::vector<std::string>> trails, const Filter& filter, size_t skip,
              size_t count) {
  std::vector<TrailRecords> streams;
  streams.reserve(trails.size());
  for (const std::vector<std::string>& files : trails)
    streams.emplace_back(files, filter);
  Page page;
  for (;;) {
    // The newest of the trails' next records; times of one form compare as
    // text.
    TrailRecords* newest = nullptr;
    for (TrailRecords& s : streams) {
      const StoredRecord* r = s.Peek();
      // The strict '>' keeps the earlier trail's record first when two times are equal.
      if (r != nullptr && (newest == nullptr || r->time > newest->Peek()->time)) newest = &s;
    }
    if (newest == nullptr) return page;
    if (skip > 0) {
      --skip;
      newest->Take();
      continue;
    }
    if (page.records.size() == count) {
      page.more = true;
      return page;
    }
    page.records.push_back(newest->Take());
  }
}

// Reads the generations kept now: files numbered above Generations(), left from a larger setting,
// are not read.
Page ReadPage(const std::string& path, const Filter& filter, size_t skip, size_t count) {
  std::vector<std::string> files = {path};
  for (unsigned n = 1; n <= Generations(); ++n)
    files.push_back(path + "." + std::to_string(n));
  return ReadPage(std::span<const std::vector<std::string>>(&files, 1), filter, skip, count);
}

Page ReadTrails(const Filter& filter, size_t skip, size_t count) {
  // Administrative first, so on equal times its record comes before the anonymous one.
  const std::vector<std::string> trails[] = {GenerationPaths(Trail::kAdministrative),
                                             GenerationPaths(Trail::kAnonymous)};
  return ReadPage(trails, filter, skip, count);
}

}  // namespace zep::audit
