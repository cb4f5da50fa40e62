// The encoding of qav2zepctl's requests and replies, both directions.
#include "ctl/ctl_wire.h"

#include <cstdint>
#include <cstdlib>

#include "xml/xml_reader.h"
#include "xml/xml_tags.h"
#include "xml/xml_writer.h"

namespace zep::ctl {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A cursor over untrusted text that only moves forward.
class Cursor {
 public:
  // The cursor only views `text`, so the caller's buffer has to outlive it.
  explicit Cursor(std::string_view text) : rest_(text) {}
  void SkipBlanks() {
    while (!rest_.empty() && IsBlank(rest_.front()))
      rest_.remove_prefix(1);
  }
  // On a mismatch nothing is consumed, so a caller can try another literal at the same spot.
  bool Take(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }
  bool StartsWith(std::string_view literal) const { return rest_.starts_with(literal); }
  // The text up to the next '<' (nothing when there is none).
  std::optional<std::string_view> TextToTag() {
    const size_t at = rest_.find('<');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view text = rest_.substr(0, at);
    rest_.remove_prefix(at);
    return text;
  }

 private:
  std::string_view rest_;
};

// The most bytes one character takes once escaped ("&quot;"): the limits
// hold for decoded texts, and whatever text is within them must read back
// after it is written again.
constexpr size_t kEscapedBytesPerByte = 6;

// One element <name>text</name> or <name/> holding text only; its decoded
// text, or nothing.
std::optional<std::string> TakeTextElement(Cursor& in, std::string_view name, size_t limit) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string empty = "<" + std::string(name) + "/>";
  const std::string close = "</" + std::string(name) + ">";
  if (in.Take(empty)) return std::string();
  if (!in.Take(open)) return std::nullopt;
  auto raw = in.TextToTag();
  // The raw size is bounded before decoding, so the decoding work stays limited. With a limit of
  // 4096, at most 24576 raw bytes are accepted. The decoded size is checked again below because
  // decoding shrinks the text.
  if (!raw || raw->size() > limit * kEscapedBytesPerByte || !in.Take(close)) return std::nullopt;
  std::string text = xml::DecodeText(*raw);
  if (text.size() > limit) return std::nullopt;
  return text;
}

void AppendElement(std::string& out, std::string_view name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  xml::AppendEscaped(out, text);
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

std::string BuildRequest(std::string_view procedure, std::span<const std::string> arguments) {
  const std::string_view root = xml::TagView(xml::kTagLibqav2zepRequestTag);
  // The procedure name goes in as an element name without escaping; only the argument texts pass
  // through AppendEscaped.
  std::string out = "<" + std::string(root) + "><" + std::string(procedure) + ">";
  for (const std::string& a : arguments)
    AppendElement(out, "a", a);
  out += "</" + std::string(procedure) + "></" + std::string(root) + ">";
  return out;
}

std::optional<std::vector<std::string>> ReadArguments(std::string_view content) {
  std::vector<std::string> out;
  Cursor in(content);
  // Blanks may come before, between and after the <a> elements. An empty or all-blank content
  // yields an empty list.
  for (in.SkipBlanks(); !in.AtEnd(); in.SkipBlanks()) {
    // The check runs before each element, so the 257th argument is refused rather than read.
    if (out.size() == kMaxArguments) return std::nullopt;
    auto a = TakeTextElement(in, "a", kMaxArgumentBytes);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

std::string BuildReply(const Reply& reply) {
  const std::string_view root = xml::TagView(xml::kTagLibqav2zepReplyTag);
  std::string out = "<" + std::string(root) + "><rows>";
  for (const Row& row : reply.rows) {
    out += "<r>";
    for (const std::string& cell : row)
      AppendElement(out, "c", cell);
    // The newline is only for reading by eye; ReadReply skips blanks between rows.
    out += "</r>\n";
  }
  out += "</rows><result value=\"" + std::to_string(reply.result) + "\">";
  xml::AppendEscaped(out, reply.text);
  out += "</result></" + std::string(root) + ">\n";
  return out;
}

std::optional<Reply> ReadReply(std::string_view text) {
  const std::string root(xml::TagView(xml::kTagLibqav2zepReplyTag));
  Reply reply;
  Cursor in(text);
  in.SkipBlanks();
  if (!in.Take("<" + root + ">") || !in.Take("<rows>")) return std::nullopt;
  // Blanks are skipped between rows only. Inside a row, the cells must follow `<r>` and each other
  // directly.
  for (in.SkipBlanks(); !in.Take("</rows>"); in.SkipBlanks()) {
    if (reply.rows.size() == kMaxRows || !in.Take("<r>")) return std::nullopt;
    Row row;
    while (!in.Take("</r>")) {
      if (row.size() == kMaxCells) return std::nullopt;
      auto cell = TakeTextElement(in, "c", kMaxCellBytes);
      if (!cell) return std::nullopt;
      row.push_back(std::move(*cell));
    }
    reply.rows.push_back(std::move(row));
  }
  if (!in.Take("<result value=\"")) return std::nullopt;
  // TextToTag stops at the first '<', so the result text after `">` can never contain a raw '<'.
  auto number = in.TextToTag();  // `12">text` up to the closing tag
  if (!number) return std::nullopt;
  const size_t quote = number->find("\">");
  // The digits must take 1 to 11 characters, which is enough for "-2147483648".
  if (quote == std::string_view::npos || quote == 0 || quote > 11) return std::nullopt;
  const std::string digits(number->substr(0, quote));
  char* end = nullptr;
  // strtol also takes leading blanks and a sign. The end check refuses trailing characters, for
  // example "12x", and the range check keeps the value within a 32-bit int.
  const long value = std::strtol(digits.c_str(), &end, 10);
  if (end != digits.c_str() + digits.size() || value < INT32_MIN || value > INT32_MAX)
    return std::nullopt;
  reply.result = static_cast<int>(value);
  const std::string_view raw = number->substr(quote + 2);
  // This applies the same pre-decode and post-decode bounds as TakeTextElement, using the cell
  // limit.
  if (raw.size() > kMaxCellBytes * kEscapedBytesPerByte) return std::nullopt;
  reply.text = xml::DecodeText(raw);
  if (reply.text.size() > kMaxCellBytes) return std::nullopt;
  if (!in.Take("</result>") || !in.Take("</" + root + ">")) return std::nullopt;
  // Only blanks may follow the closing root tag; anything else makes the whole reply unreadable.
  in.SkipBlanks();
  if (!in.AtEnd()) return std::nullopt;
  return reply;
}

}  // namespace zep::ctl
