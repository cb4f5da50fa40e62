// What qav2zepctl and the plug-in say to each other over the plug-in's
// listener: the procedure names, the field table of every list, and the
// encoding of arguments and replies.
//
// A request is the listener's envelope around one procedure element holding
// its arguments in order, each one <a> element:
//   <libqav2zepRequestTag><ctlVolumesMount><a>DATA</a></ctlVolumesMount></libqav2zepRequestTag>
// A reply carries rows of cells, one <c> per field of the procedure's table in
// the table's order, and the outcome (0, or the daemon's or the system's
// error number, with a text):
//   <libqav2zepReplyTag><rows><r><c>DATA</c><c>2</c></r></rows>
//   <result value="0">done</result></libqav2zepReplyTag>
// Every text is XML-escaped when written and decoded once when read. The
// readers take any bytes: they never read outside their input and refuse what
// is not of this form.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zep::ctl {

// How a cell is shown: text, a decimal number, or a size in bytes (in units
// for people, the plain number in JSON). A number cell that is empty is null
// in JSON.
enum class Kind : unsigned char { kText, kNumber, kBytes };

struct Field {
  const char* name;  // JSON name, snake_case, stable
  Kind kind;
};

// ---- Procedure names ----
inline constexpr char kProcConnectionsList[] = "ctlConnectionsList";
inline constexpr char kProcConnectionsShow[] = "ctlConnectionsShow";
inline constexpr char kProcConnectionsClear[] = "ctlConnectionsClear";
inline constexpr char kProcConnectionsMessage[] = "ctlConnectionsMessage";
inline constexpr char kProcLogins[] = "ctlLogins";
inline constexpr char kProcVolumesList[] = "ctlVolumesList";
inline constexpr char kProcVolumesShow[] = "ctlVolumesShow";
inline constexpr char kProcVolumesMount[] = "ctlVolumesMount";
inline constexpr char kProcVolumesDismount[] = "ctlVolumesDismount";
inline constexpr char kProcServerStats[] = "ctlServerStats";
inline constexpr char kProcServerParams[] = "ctlServerParams";
inline constexpr char kProcDrain[] = "ctlDrain";
inline constexpr char kProcDrainCancel[] = "ctlDrainCancel";
inline constexpr char kProcAudit[] = "ctlAudit";
inline constexpr char kProcFilesList[] = "ctlFilesList";
inline constexpr char kProcSalvageList[] = "ctlSalvageList";

// ---- Field tables: add at the end, never rename ----

// The connection list: the names of the connection page's download.
inline constexpr Field kConnectionFields[] = {
    {"station", Kind::kNumber},           {"name", Kind::kText},
    {"login_time", Kind::kText},          {"licensed", Kind::kText},
    {"bytes_read_written", Kind::kBytes}, {"zep_requests", Kind::kNumber},
};
inline constexpr Field kConnectionDetailFields[] = {
    {"station", Kind::kNumber},      {"name", Kind::kText},
    {"login_time", Kind::kText},     {"network_address", Kind::kText},
    {"logged_in", Kind::kText},      {"encrypted", Kind::kText},
    {"bytes_read", Kind::kBytes},    {"bytes_written", Kind::kBytes},
    {"zep_requests", Kind::kNumber}, {"open_files", Kind::kNumber},
};
// One row per target of an action: what was asked, its outcome.
inline constexpr Field kOutcomeFields[] = {
    {"target", Kind::kText},
    {"result", Kind::kNumber},
    {"text", Kind::kText},
};
inline constexpr Field kVolumeFields[] = {
    {"name", Kind::kText},        {"number", Kind::kNumber},
    {"mounted", Kind::kText},     {"capacity_bytes", Kind::kBytes},
    {"free_bytes", Kind::kBytes}, {"salvageable_bytes", Kind::kBytes},
    {"mount_point", Kind::kText},
};
inline constexpr Field kNameValueFields[] = {
    {"name", Kind::kText},
    {"value", Kind::kText},
};
inline constexpr Field kDrainFields[] = {
    {"running", Kind::kText},   {"started_by", Kind::kText},     {"started_at", Kind::kText},
    {"minutes", Kind::kNumber}, {"seconds_left", Kind::kNumber}, {"broadcasts", Kind::kNumber},
    {"message", Kind::kText},
};
inline constexpr Field kAuditFields[] = {
    {"time", Kind::kText},     {"user", Kind::kText},   {"role", Kind::kText},
    {"address", Kind::kText},  {"action", Kind::kText}, {"target", Kind::kText},
    {"result", Kind::kNumber}, {"text", Kind::kText},
};

inline constexpr Field kFileFields[] = {
    {"name", Kind::kText},     {"type", Kind::kText},       {"size_bytes", Kind::kBytes},
    {"modified", Kind::kText}, {"attributes", Kind::kText},
};
inline constexpr Field kSalvageFields[] = {
    {"name", Kind::kText},    {"type", Kind::kText},       {"size_bytes", Kind::kBytes},
    {"deleted", Kind::kText}, {"deletor_id", Kind::kText}, {"sequence", Kind::kNumber},
};

// ---- Limits on what is read ----
inline constexpr size_t kMaxArguments = 256;
inline constexpr size_t kMaxArgumentBytes = 4096;
inline constexpr size_t kMaxRows = 100000;
inline constexpr size_t kMaxCells = 32;
inline constexpr size_t kMaxCellBytes = 8192;

using Row = std::vector<std::string>;

struct Reply {
  int result = 0;
  std::string text;
  std::vector<Row> rows;
};

// The request of `procedure` with `arguments`.
std::string BuildRequest(std::string_view procedure, std::span<const std::string> arguments);
// The arguments inside a procedure's element (its content, maybe empty);
// nothing when the content is not a run of <a> elements within the limits.
std::optional<std::vector<std::string>> ReadArguments(std::string_view content);

// The reply text of `reply`.
std::string BuildReply(const Reply& reply);
// The reply read back; nothing when it is not of the form above or breaks a
// limit.
std::optional<Reply> ReadReply(std::string_view text);

}  // namespace zep::ctl
