// XML requests of every protocol zepsim speaks: the pugixml parse, the
// dispatch by root and operation name, and the reply writer.
#include "sim/console.h"

#include <charconv>
#include <sstream>

#include "ipc/frame.h"
#include "sim/families.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

// Result value of every refusal made in this file, whichever step failed.
constexpr int kInvalid = 22;

// One XML protocol per row: where it arrives, and the roots of its request
// and reply. A preamble is the storage-binding diagnostics framing: three
// 32-bit words (24, 1, text length + 1), the text and its zero terminator,
// then zero padding.
struct Protocol {
  Socket socket;
  uint32_t code;
  const char* request_root;
  const char* reply_root;
  bool preamble;
};
// Two rows share the zep2ruk socket and differ only by frame code; only the diagnostic row carries
// a preamble, so Unwrap runs for that code alone.
constexpr Protocol kProtocols[] = {
    {Socket::kZepserv, frame::kCodeXmlConsole, kConsoleRequestRoot, kConsoleReplyRoot, false},
    {Socket::kZep2ruk, frame::kCodeRukControl2, "zep2rukDiagnosticRequest",
     "zep2rukDiagnosticReply", true},
    {Socket::kZep2ruk, frame::kCodeRukControl, "zep2ruk_request", "zep2ruk_reply", false},
};

// Linear scan of kProtocols; a socket and code pair that no row holds gives null.
const Protocol* FindProtocol(Socket socket, uint32_t code) {
  for (const Protocol& p : kProtocols) {
    if (p.socket == socket && p.code == code) return &p;
  }
  return nullptr;
}

// The XML text inside a preamble, or an empty view with the reason.
bool Unwrap(std::string_view body, std::string_view* xml, std::string* why) {
  // Reads a 32-bit word least significant byte first, so bytes 18 00 00 00 give 24; the size test
  // below runs before any call.
  auto word = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(body[at + i]);
    return v;
  };
  if (body.size() < 12) {
    *why = "request is shorter than its preamble";
    return false;
  }
  const uint32_t length = word(8);
  // The length counts the terminator, so it must be at least 1 and fit after the 12 header bytes.
  // Example: words 24, 1, 5 followed by "<a/>" and a zero give a 4-byte XML view, and any bytes
  // after that must be zero.
  if (word(0) != 24 || word(4) != 1 || length == 0 || length > body.size() - 12) {
    *why = "request preamble is not 24, 1, length";
    return false;
  }
  if (body[12 + length - 1] != '\0') {
    *why = "request text is not terminated";
    return false;
  }
  if (body.find_first_not_of('\0', 12 + length) != std::string_view::npos) {
    *why = "request padding is not zero";
    return false;
  }
  *xml = body.substr(12, length - 1);
  return true;
}

// Strips the C whitespace set from both ends; an empty or all-blank view gives an empty view.
std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Logs the operation name when it is already known, then sets an error-only reply under this
// protocol's reply root, so console and storage-binding refusals answer under different roots.
void Refuse(Exchange& ex, const Protocol& protocol, int value, const std::string& description) {
  Logf(Level::kWarn, "refused console request (%s): %s", ex.op.empty() ? "-" : ex.op.c_str(),
       description.c_str());
  ex.note = description;
  ex.reply = ConsoleErrorText(value, description, protocol.reply_root);
  ex.result = value;
}

void HandleConsole(State& state, Exchange& ex) {
  const Protocol* found = FindProtocol(ex.socket, ex.code);
  if (found == nullptr) return;  // registered below for the rows only
  const Protocol& protocol = *found;
  std::string_view text = ex.body;
  std::string why;
  if (protocol.preamble && !Unwrap(ex.body, &text, &why)) {
    Refuse(ex, protocol, kInvalid, why);
    return;
  }
  // Parses the unwrapped text rather than ex.body, so preamble bytes never reach pugixml; the text
  // is decoded as UTF-8.
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    std::ostringstream d;
    d << "request is not well-formed XML: " << parsed.description() << " at offset "
      << parsed.offset;
    Refuse(ex, protocol, kInvalid, d.str());
    return;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != protocol.request_root) {
    Refuse(ex, protocol, kInvalid, std::string("request root is not ") + protocol.request_root);
    return;
  }
  // The operation is the first element child; text and comment nodes around it are allowed, but a
  // second element refuses the request.
  pugi::xml_node op =
      root.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
  if (!op) {
    Refuse(ex, protocol, kInvalid, "request has no operation element");
    return;
  }
  // Stored before the one-element check so that refusal's log line names the operation.
  ex.op = op.name();
  for (pugi::xml_node n = op.next_sibling(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) {
      Refuse(ex, protocol, kInvalid, "request has more than one operation element");
      return;
    }
  }
  // The lookup takes the request root as well as the operation name.
  ConsoleHandler handler = TheRegistry().FindConsoleOp(protocol.request_root, ex.op);
  if (handler == nullptr) {
    Refuse(ex, protocol, kInvalid, "unknown console operation " + ex.op);
    return;
  }
  ConsoleReply reply(protocol.reply_root);
  // The handler fills the operation element or calls Fail; result and description are read back
  // once the reply is serialized.
  handler(state, op, reply);
  ex.reply = reply.Serialize();
  ex.result = reply.result();
  ex.note = reply.description();
  // Reached only by requests that got to a handler, since every refusal returns earlier; the
  // request size is the raw body, preamble included.
  state.server_info.CountRequest(ex.body.size(), ex.reply.size());
}

// The same handler serves every row, which is why HandleConsole looks its row up again from the
// exchange.
void RegisterConsole(Registry& registry) {
  for (const Protocol& p : kProtocols)
    registry.AddFrameHandler(p.socket, p.code, HandleConsole);
}

// pugixml writer into a std::string.
struct StringWriter : pugi::xml_writer {
  std::string* out;
  explicit StringWriter(std::string* o) : out(o) {}
  // pugixml calls this with successive chunks while saving; each is appended in order.
  void write(const void* data, size_t size) override {
    out->append(static_cast<const char*>(data), size);
  }
};

// Raw output with no declaration gives the single-line reply shape described for console replies.
constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;

}  // namespace

Family ConsoleFamily() {
  return {"console", RegisterConsole, nullptr, {}};
}

ConsoleReply::ConsoleReply(const char* root) {
  root_ = doc_.append_child(root);
}

pugi::xml_node ConsoleReply::Operation(const char* name) {
  // Made on the first call only; later calls return that element even when given another name.
  if (!op_) op_ = root_.append_child(name);
  return op_;
}

pugi::xml_node ConsoleReply::Element(const char* name) {
  return root_.append_child(name);
}

// Removes every child of the root, operation and extra elements alike, and forgets op_ so a later
// Operation call makes a fresh element.
void ConsoleReply::Fail(int value, std::string description) {
  result_ = value;
  description_ = std::move(description);
  while (root_.first_child()) root_.remove_child(root_.first_child());
  op_ = pugi::xml_node();
}

std::string ConsoleReply::Serialize() {
  // Appended at serialize time, after whatever the handler added, so the result is the root's last
  // child; the description is written only for a nonzero result with text.
  pugi::xml_node result = root_.append_child("result");
  result.append_attribute("value") = result_;
  if (result_ != 0 && !description_.empty())
    result.append_child("description").text().set(description_.c_str());
  std::string out;
  StringWriter writer(&out);
  doc_.save(writer, "", kFormat, pugi::encoding_utf8);
  return out;
}

// Fail on a fresh reply, so the text is the root holding just the result and its description.
std::string ConsoleErrorText(int value, std::string_view description, const char* root) {
  ConsoleReply reply(root);
  reply.Fail(value, std::string(description));
  return reply.Serialize();
}

void AddText(pugi::xml_node parent, const char* name, std::string_view text) {
  // Copies the view into a std::string because pugixml takes a null-terminated text.
  parent.append_child(name).text().set(std::string(text).c_str());
}

void AddNumber(pugi::xml_node parent, const char* name, int64_t value) {
  parent.append_child(name).text().set(static_cast<long long>(value));
}

void AddUnsigned(pugi::xml_node parent, const char* name, uint64_t value) {
  parent.append_child(name).text().set(static_cast<unsigned long long>(value));
}

// Accepts surrounding blanks and one leading plus; the rest must be base-10 digits with an
// optional minus, and from_chars reports int64 overflow as an error. Example: " +42 " gives 42,
// while "4x", "" and "70" with max 64 give false.
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t* out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

bool ChildInteger(const pugi::xml_node& parent, const char* name, int64_t min, int64_t max,
                  std::optional<int64_t>* out, std::string* error) {
  pugi::xml_node child = parent.child(name);
  // Cleared first, so a missing child leaves nullopt rather than an earlier value.
  out->reset();
  if (!child) return true;
  int64_t value = 0;
  if (!ParseInteger(child.text().get(), min, max, &value)) {
    *error = std::string("element ") + name + " is not a number in [" + std::to_string(min) + ", " +
             std::to_string(max) + "]: \"" + child.text().get() + "\"";
    return false;
  }
  *out = value;
  return true;
}

}  // namespace zep::sim
