// Fault rules: parsing, matching and the changes they make to a reply.
#include "sim/faults.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "sim/console.h"
#include "sim/files.h"
#include "sim/service.h"
#include "sim/sim_log.h"

namespace zep::sim {
namespace {

// Mode names as rule text spells them; a needs_arg mode is refused without =ARG, and among the
// others only oversize reads an argument.
struct ModeName {
  const char* name;
  FaultMode mode;
  bool needs_arg;
};
constexpr ModeName kModes[] = {
    {"delay", FaultMode::kDelay, true},        {"close", FaultMode::kClose, false},
    {"cut", FaultMode::kCut, false},           {"badmagic", FaultMode::kBadMagic, false},
    {"status", FaultMode::kStatus, true},      {"result", FaultMode::kResult, true},
    {"oversize", FaultMode::kOversize, false}, {"malformed", FaultMode::kMalformed, false},
    {"version", FaultMode::kVersion, true},    {"code", FaultMode::kCode, true},
    {"truncate", FaultMode::kTruncate, true},  {"count", FaultMode::kCount, true},
    {"repeat", FaultMode::kRepeat, false},     {"die", FaultMode::kDie, false},
};

// Splits on blanks, tabs, commas and line ends; runs of separators yield no empty words, so "a,,
// b" gives two words.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// strtoull with base 0 accepts decimal, 0x hexadecimal and leading-0 octal, so "0x10" gives 16 and
// "010" gives 8; a minus sign, trailing text or ERANGE overflow is refused.
bool Number(const std::string& text, uint64_t* out) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

// A selector is "*", a 0x-prefixed request code compared numerically, or else an operation name
// compared exactly; "0x" alone counts as a name.
bool Matches(const std::string& selector, uint32_t code, std::string_view op) {
  if (selector == "*") return true;
  if (selector.size() > 2 && selector[0] == '0' && (selector[1] == 'x' || selector[1] == 'X')) {
    uint64_t v = 0;
    return Number(selector, &v) && v == code;
  }
  return selector == op;
}

}  // namespace

bool ParseFaultRule(std::string_view text, FaultRule* out, std::string* error) {
  std::vector<std::string> words = Words(text);
  if (words.size() < 2) {
    *error = "a fault rule needs a selector and a mode: \"" + std::string(text) + "\"";
    return false;
  }
  FaultRule rule;
  rule.selector = words[0];
  rule.text = std::string(text);
  // Apart from skip= and times=, only the second word may name the mode; a repeated skip or times
  // overrides the earlier one.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const size_t eq = w.find('=');
    const std::string key = w.substr(0, eq);
    const bool has_arg = eq != std::string::npos;
    uint64_t arg = 0;
    // Every argument is checked as a number before its key is known, so "delay=x" fails with the
    // number message.
    if (has_arg && !Number(w.substr(eq + 1), &arg)) {
      *error = "not a number in fault rule word \"" + w + "\"";
      return false;
    }
    if (key == "skip" && has_arg) {
      rule.skip = arg;
      continue;
    }
    if (key == "times" && has_arg) {
      rule.times = arg;
      continue;
    }
    if (i != 1) {
      *error = "unknown word \"" + w + "\" in fault rule";
      return false;
    }
    const ModeName* mode = nullptr;
    // A key missing from kModes, or a needs_arg mode written bare, is reported as an unknown mode.
    for (const ModeName& m : kModes)
      if (key == m.name) mode = &m;
    if (mode == nullptr || (mode->needs_arg && !has_arg)) {
      *error = "unknown fault mode \"" + w + "\"";
      return false;
    }
    rule.mode = mode->mode;
    // A bare oversize takes 16 MiB; other modes keep the parsed argument, 0 when absent.
    rule.arg = mode->mode == FaultMode::kOversize && !has_arg ? kDefaultOversize : arg;
    // Status and result must be a positive int32, since Consider narrows them to uint32_t and int.
    if ((rule.mode == FaultMode::kStatus || rule.mode == FaultMode::kResult) &&
        (arg == 0 || arg > INT32_MAX)) {
      *error = "fault status or result must be from 1 to 2147483647";
      return false;
    }
  }
  *out = std::move(rule);
  return true;
}

bool Faults::AddRule(std::string_view text, std::string* error) {
  FaultRule rule;
  if (!ParseFaultRule(text, &rule, error)) return false;
  std::lock_guard lock(mutex_);
  // fixed_seen_ stays index-aligned with fixed_, one match counter per rule.
  fixed_.push_back(std::move(rule));
  fixed_seen_.push_back(0);
  return true;
}

void Faults::Consider(const FaultRule& rule, uint64_t* seen, uint32_t code, std::string_view op,
                      FaultPlan* plan) {
  if (!Matches(rule.selector, code, op)) return;
  // The counter rises on every match, acting or not. Example: skip=2 times=3 acts on matches 3, 4
  // and 5; match 6 gives 6-2 > 3 and passes.
  const uint64_t n = ++*seen;
  if (n <= rule.skip || n - rule.skip > rule.times) return;
  switch (rule.mode) {
    case FaultMode::kDelay:
      // Delays from several acting rules add up; every other field takes the value of the last
      // acting rule, with fixed rules considered before control-file rules.
      plan->delay_ms += rule.arg;
      break;
    case FaultMode::kClose:
      plan->close = true;
      break;
    case FaultMode::kCut:
      plan->cut = true;
      break;
    case FaultMode::kBadMagic:
      plan->bad_magic = true;
      break;
    case FaultMode::kStatus:
      plan->status = static_cast<uint32_t>(rule.arg);
      break;
    case FaultMode::kResult:
      plan->result = static_cast<int>(rule.arg);
      break;
    case FaultMode::kOversize:
      plan->oversize = rule.arg;
      break;
    case FaultMode::kMalformed:
      plan->malformed = true;
      break;
    case FaultMode::kVersion:
      plan->version = rule.arg;
      break;
    case FaultMode::kCode:
      plan->code = static_cast<uint8_t>(rule.arg);
      break;
    case FaultMode::kTruncate:
      plan->truncate = rule.arg;
      break;
    case FaultMode::kCount:
      plan->count = static_cast<uint16_t>(rule.arg);
      break;
    case FaultMode::kRepeat:
      plan->repeat = true;
      break;
    case FaultMode::kDie:
      plan->die = true;
      break;
  }
  // Records each acting rule's text, which is also what makes FaultPlan::any true.
  if (!plan->rules.empty()) plan->rules += "; ";
  plan->rules += rule.text;
}

namespace {

// The control file's text; empty when it is missing. Read for every request,
// so the usual case (no file) costs one failed open and nothing else.
std::string ReadControlFile(const std::string& path) {
  std::string text;
  // A missing or unreadable file reads as empty text, the same as an empty file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Interrupted reads are retried; any other error ends the read with what was gathered so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

FaultPlan Faults::Plan(uint32_t code, std::string_view op) {
  // One lock covers both rule lists and their counters, so concurrent requests never count the
  // same match twice.
  std::lock_guard lock(mutex_);
  FaultPlan plan;
  for (size_t i = 0; i < fixed_.size(); ++i)
    Consider(fixed_[i], &fixed_seen_[i], code, op, &plan);
  if (control_path_.empty()) return plan;

  const std::string text = ReadControlFile(control_path_);
  // Rules are reparsed and every control counter restarts at zero only when the text differs from
  // the last read; an unchanged file keeps its counts across requests.
  if (text != control_text_) {
    control_text_ = text;
    control_rules_.clear();
    std::istringstream lines(control_text_);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
      ++number;
      // Everything from # to the line's end is a comment; lines left without words are skipped but
      // still counted for the logged line number.
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
      if (Words(line).empty()) continue;
      FaultRule rule;
      std::string error;
      // A bad line is logged with its 1-based number and skipped, while the other lines still take
      // effect.
      if (ParseFaultRule(line, &rule, &error)) {
        control_rules_.push_back(std::move(rule));
      } else {
        Logf(Level::kError, "%s:%d: %s", control_path_.c_str(), number, error.c_str());
      }
    }
    control_seen_.assign(control_rules_.size(), 0);
  }
  for (size_t i = 0; i < control_rules_.size(); ++i)
    Consider(control_rules_[i], &control_seen_[i], code, op, &plan);
  return plan;
}

void ApplyFaultsToReply(const FaultPlan& plan, Exchange& ex) {
  if (plan.result) {
    // Replaces the whole reply with an error document under the console root, so the edits below
    // apply to that error text.
    ex.reply = ConsoleErrorText(*plan.result, "fault injected by zepsim");
    ex.result = *plan.result;
  }
  if (plan.status) ex.status = *plan.status;
  if (plan.version) {
    static constexpr std::string_view kOpen = "<versionTag>", kClose = "</versionTag>";
    const std::string value = std::to_string(*plan.version);
    // Rewrites the content of each versionTag up to the next closing tag, whatever it held; an
    // opening tag with no closing tag after it ends the loop.
    for (size_t at = ex.reply.find(kOpen); at != std::string::npos;
         at = ex.reply.find(kOpen, at + 1)) {
      const size_t from = at + kOpen.size();
      const size_t to = ex.reply.find(kClose, from);
      if (to == std::string::npos) break;
      ex.reply.replace(from, to - from, value);
    }
  }
  if (plan.malformed) {
    // Cut the last end tag short: "<a>...</a>" becomes "<a>...<".
    const size_t last = ex.reply.rfind("</");
    // Without any end tag the reply is kept whole and only gains the trailing "<".
    if (last != std::string::npos) ex.reply.resize(last);
    ex.reply += "<";
  }
  // Pads with blanks up to the given size; a reply that is already that long is left unchanged.
  if (plan.oversize > ex.reply.size()) ex.reply.resize(plan.oversize, ' ');
  // Binary file replies (the files family): the search position sits in
  // bytes 0-8 of a search reply and bytes 18-26 of the request frame body.
  const bool search = ex.code == kFileRequestCode && ex.op == "fileSearch";
  // Bytes 10 and 11 take the count least significant byte first, so count=300 writes 0x2C then
  // 0x01.
  if (search && plan.count && ex.reply.size() >= 12) {
    ex.reply[10] = static_cast<char>(*plan.count & 0xFF);
    ex.reply[11] = static_cast<char>(*plan.count >> 8);
  }
  // Copies the request's 9 position bytes into the reply's first 9 and sets byte 9 to 1; both size
  // tests keep the reads and writes in range.
  if (search && plan.repeat && ex.reply.size() >= 12 && ex.body.size() >= 27) {
    ex.reply.replace(0, 9, ex.body.substr(18, 9));
    ex.reply[9] = 1;
  }
  // Replaces the whole body with four bytes, the code first, dropping every earlier edit.
  if (plan.code) ex.reply = std::string{static_cast<char>(*plan.code), '\x89', '\xff', '\xff'};
  // Runs last, so it also cuts padding or the four-byte completion-code reply.
  if (plan.truncate && *plan.truncate < ex.reply.size()) ex.reply.resize(*plan.truncate);
}

}  // namespace zep::sim
