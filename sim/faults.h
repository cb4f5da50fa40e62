// Misbehaviour on request, for fault tests: rules picked per operation or
// request code, from the command line and from a control file that is read
// again for every request.
//
// A rule: SELECTOR MODE[=ARG] [skip=N] [times=N], words separated by blanks
// or commas. SELECTOR is an operation name ("listConnections"), a request code
// ("0xDEADBEEF") or "*". Modes:
//   delay=MS      wait MS milliseconds before replying
//   close         close the connection without a reply
//   die           the whole zepsim ends at once (SIGKILL), the reply unsent:
//                 a daemon killed in the middle of a client's work
//   cut           send the header and half of the body, then close
//   badmagic      reply with a wrong magic word
//   status=N      reply with frame status N (the body is kept)
//   result=N      console reply with result value N and a description
//   oversize[=B]  pad the reply body with blanks to B bytes (default 16 MiB)
//   malformed     reply with XML that is not well-formed (last end tag cut)
//   version=N     every <versionTag> of the reply says N
//   code=N        a binary file request answers the completion code N
//   truncate=N    the reply body is cut to N bytes
//   count=N       a binary directory-search reply announces N entries
//   repeat        a binary directory-search reply hands back the position it
//                 was given and says more entries follow
// skip=N lets the first N matching requests pass; times=N acts on N requests
// after those (default: all).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep::sim {

struct Exchange;

enum class FaultMode {
  kDelay,
  kClose,
  kCut,
  kBadMagic,
  kStatus,
  kResult,
  kOversize,
  kMalformed,
  kVersion,
  kCode,
  kTruncate,
  kCount,
  kRepeat,
  kDie
};

struct FaultRule {
  std::string selector;
  FaultMode mode = FaultMode::kDelay;
  uint64_t arg = 0;
  uint64_t skip = 0;
  uint64_t times = UINT64_MAX;
  std::string text;  // as written, for the log
};

bool ParseFaultRule(std::string_view text, FaultRule* out, std::string* error);

// What to do to one reply.
struct FaultPlan {
  uint64_t delay_ms = 0;
  bool close = false;
  bool cut = false;
  bool bad_magic = false;
  bool malformed = false;
  std::optional<uint32_t> status;
  std::optional<int> result;
  uint64_t oversize = 0;
  std::optional<uint64_t> version;
  std::optional<uint8_t> code;
  std::optional<uint64_t> truncate;
  std::optional<uint16_t> count;
  bool repeat = false;
  bool die = false;
  std::string rules;  // the rules that matched, for the log

  bool any() const { return !rules.empty(); }
};

class Faults {
 public:
  bool AddRule(std::string_view text, std::string* error);
  void SetControlFile(std::string path) { control_path_ = std::move(path); }
  const std::string& control_file() const { return control_path_; }

  // The plan for one request; counts the request against every matching rule.
  FaultPlan Plan(uint32_t code, std::string_view op);

 private:
  void Consider(const FaultRule& rule, uint64_t* seen, uint32_t code, std::string_view op,
                FaultPlan* plan);

  std::mutex mutex_;
  std::vector<FaultRule> fixed_;
  std::vector<uint64_t> fixed_seen_;
  std::string control_path_;
  std::string control_text_;  // last content read; counts restart when it changes
  std::vector<FaultRule> control_rules_;
  std::vector<uint64_t> control_seen_;
};

// Changes the reply in `ex` as the plan says (status, result, version,
// malformed, oversize); close, cut, delay, bad magic and die are the server's
// to carry out.
void ApplyFaultsToReply(const FaultPlan& plan, Exchange& ex);

inline constexpr uint64_t kDefaultOversize = 16u << 20;

}  // namespace zep::sim
