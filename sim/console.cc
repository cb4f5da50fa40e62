// XML console requests: the pugixml parse, the dispatch by operation name and
// the reply writer.
#include "sim/console.h"

#include <charconv>
#include <sstream>

#include "ipc/frame.h"
#include "sim/families.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

constexpr char kRequestRoot[] = "zepConsoleRequest";
constexpr char kReplyRoot[] = "zepConsoleReply";
constexpr int kInvalid = 22;

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

void Refuse(Exchange& ex, int value, const std::string& description) {
  Logf(Level::kWarn, "refused console request (%s): %s", ex.op.empty() ? "-" : ex.op.c_str(),
       description.c_str());
  ex.note = description;
  ex.reply = ConsoleErrorText(value, description);
  ex.result = value;
}

void HandleXmlRequestOn(State& state, Exchange& ex, const char* request_root,
                        const char* reply_root, XmlOpLookup lookup) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(ex.body.data(), ex.body.size(), pugi::parse_default, pugi::encoding_utf8);
  auto refuse = [&](const std::string& description) {
    Refuse(ex, kInvalid, description);
    if (std::string_view(reply_root) != kReplyRoot) {
      ConsoleReply reply(reply_root);
      reply.Fail(kInvalid, description);
      ex.reply = reply.Serialize();
    }
  };
  if (!parsed) {
    std::ostringstream d;
    d << "request is not well-formed XML: " << parsed.description() << " at offset "
      << parsed.offset;
    refuse(d.str());
    return;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != request_root) {
    refuse(std::string("request root is not ") + request_root);
    return;
  }
  pugi::xml_node op =
      root.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
  if (!op) {
    refuse("request has no operation element");
    return;
  }
  ex.op = op.name();
  for (pugi::xml_node n = op.next_sibling(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) {
      refuse("request has more than one operation element");
      return;
    }
  }
  ConsoleHandler handler = lookup != nullptr ? lookup(ex.op) : nullptr;
  if (handler == nullptr) {
    refuse((std::string_view(request_root) == kRequestRoot ? "unknown console operation "
                                                           : "unknown operation ") +
           ex.op);
    return;
  }
  ConsoleReply reply(reply_root);
  handler(state, op, reply);
  ex.reply = reply.Serialize();
  ex.result = reply.result();
  ex.note = reply.description();
}

ConsoleHandler FindRegisteredOp(std::string_view name) {
  return TheRegistry().FindConsoleOp(name);
}

void HandleConsole(State& state, Exchange& ex) {
  HandleXmlRequestOn(state, ex, kRequestRoot, kReplyRoot, FindRegisteredOp);
}

void RegisterConsole(Registry& registry) {
  registry.AddFrameHandler(Socket::kZepserv, frame::kCodeXmlConsole, HandleConsole);
}

// pugixml writer into a std::string.
struct StringWriter : pugi::xml_writer {
  std::string* out;
  explicit StringWriter(std::string* o) : out(o) {}
  void write(const void* data, size_t size) override {
    out->append(static_cast<const char*>(data), size);
  }
};

constexpr unsigned kFormat = pugi::format_raw | pugi::format_no_declaration;

}  // namespace

Family ConsoleFamily() {
  return {"console", RegisterConsole, nullptr, {}};
}

ConsoleReply::ConsoleReply() : ConsoleReply(kReplyRoot) {}

ConsoleReply::ConsoleReply(const char* root) {
  root_ = doc_.append_child(root);
}

void HandleXmlRequest(State& state, Exchange& ex, const char* request_root, const char* reply_root,
                      XmlOpLookup lookup) {
  HandleXmlRequestOn(state, ex, request_root, reply_root, lookup);
}

pugi::xml_node ConsoleReply::Operation(const char* name) {
  if (!op_) op_ = root_.append_child(name);
  return op_;
}

pugi::xml_node ConsoleReply::Element(const char* name) {
  return root_.append_child(name);
}

void ConsoleReply::Fail(int value, std::string description) {
  result_ = value;
  description_ = std::move(description);
  while (root_.first_child()) root_.remove_child(root_.first_child());
  op_ = pugi::xml_node();
}

std::string ConsoleReply::Serialize() {
  pugi::xml_node result = root_.append_child("result");
  result.append_attribute("value") = result_;
  if (result_ != 0 && !description_.empty())
    result.append_child("description").text().set(description_.c_str());
  std::string out;
  StringWriter writer(&out);
  doc_.save(writer, "", kFormat, pugi::encoding_utf8);
  return out;
}

std::string ConsoleErrorText(int value, std::string_view description) {
  ConsoleReply reply;
  reply.Fail(value, std::string(description));
  return reply.Serialize();
}

void AddText(pugi::xml_node parent, const char* name, std::string_view text) {
  parent.append_child(name).text().set(std::string(text).c_str());
}

void AddNumber(pugi::xml_node parent, const char* name, int64_t value) {
  parent.append_child(name).text().set(static_cast<long long>(value));
}

void AddUnsigned(pugi::xml_node parent, const char* name, uint64_t value) {
  parent.append_child(name).text().set(static_cast<unsigned long long>(value));
}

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
