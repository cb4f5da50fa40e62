// What qav2zepctl and the plug-in say to each other over the plug-in's
// listener: the procedure names and the encoding of arguments and replies.
// A reply's rows follow the field table of its list (common/list_fields.h).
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
