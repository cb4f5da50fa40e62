// Readers of downloaded lists for tests: CSV as RFC 4180 has it, and JSON
// limited to what the list writers send (one array of flat objects whose
// values are strings, numbers or null). A reader that fails says so: a
// malformed download must not parse.
#pragma once

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zep::testing {

// Records of a CSV text (CRLF line ends; quoted cells may hold them).
inline std::optional<std::vector<std::vector<std::string>>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row(1);
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        row.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        row.back() += c;
      }
    } else if (c == '"') {
      if (!row.back().empty()) return std::nullopt;
      quoted = true;
    } else if (c == ',') {
      row.emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.push_back(row);
      row.assign(1, "");
      any = false;
      ++i;
    } else if (c == '\n' || c == '\r') {
      return std::nullopt;  // a bare line end
    } else {
      row.back() += c;
    }
  }
  if (quoted || any) return std::nullopt;  // unfinished, or no CRLF at the end
  return rows;
}

// A JSON value of a list object: its text, and whether it was a string
// ("s"), a number ("n") or null ("null").
struct JsonCell {
  std::string type;
  std::string text;
  bool operator==(const JsonCell&) const = default;
};
using JsonObject = std::map<std::string, JsonCell>;

class JsonListReader {
 public:
  explicit JsonListReader(const std::string& text) : t_(text) {}
  std::optional<std::vector<JsonObject>> Read() {
    std::vector<JsonObject> out;
    if (!Eat('[')) return std::nullopt;
    if (!Eat(']')) {
      do {
        JsonObject o;
        if (!Object(&o)) return std::nullopt;
        out.push_back(std::move(o));
      } while (Eat(','));
      if (!Eat(']')) return std::nullopt;
    }
    Space();
    if (i_ != t_.size()) return std::nullopt;
    return out;
  }

 private:
  void Space() {
    while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_])))
      ++i_;
  }
  bool Eat(char c) {
    Space();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool String(std::string* s) {
    if (!Eat('"')) return false;
    while (i_ < t_.size() && t_[i_] != '"') {
      char c = t_[i_++];
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (i_ >= t_.size()) return false;
        const char e = t_[i_++];
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 'r':
            c = '\r';
            break;
          case 't':
            c = '\t';
            break;
          case '"':
          case '\\':
          case '/':
            c = e;
            break;
          case 'u': {
            if (i_ + 4 > t_.size()) return false;
            const unsigned v = std::stoul(t_.substr(i_, 4), nullptr, 16);
            i_ += 4;
            if (v >= 0x80) return false;  // the writers escape only control characters
            c = static_cast<char>(v);
            break;
          }
          default:
            return false;
        }
      }
      *s += c;
    }
    return Eat('"');
  }
  bool Value(JsonCell* v) {
    Space();
    if (i_ < t_.size() && t_[i_] == '"') {
      v->type = "s";
      return String(&v->text);
    }
    if (t_.compare(i_, 4, "null") == 0) {
      i_ += 4;
      v->type = "null";
      return true;
    }
    v->type = "n";
    while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_])))
      v->text += t_[i_++];
    return !v->text.empty();
  }
  bool Object(JsonObject* o) {
    if (!Eat('{')) return false;
    if (Eat('}')) return true;
    do {
      std::string key;
      JsonCell value;
      if (!String(&key) || !Eat(':') || !Value(&value)) return false;
      (*o)[key] = value;
    } while (Eat(','));
    return Eat('}');
  }
  const std::string& t_;
  size_t i_ = 0;
};

}  // namespace zep::testing
