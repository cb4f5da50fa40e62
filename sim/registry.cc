// The handler registry and the seed loader shared by all families.
#include "sim/seed.h"
#include "sim/service.h"

namespace zep::sim {

// Frames are keyed by the pair (socket as int, code), so one code can lead to different handlers
// on the two sockets. Adding the same pair again replaces the earlier handler.
void Registry::AddFrameHandler(Socket socket, uint32_t code, FrameHandler handler) {
  frames_[{static_cast<int>(socket), code}] = handler;
}

namespace {
// Operations are kept under "<root> <name>".
std::string OpKey(std::string_view root, std::string_view name) {
  // For example, root "zepConsoleRequest" and name "set" give the key "zepConsoleRequest set". The
  // single space is the only separator, so lookups must build the key the same way.
  std::string key(root);
  key.append(" ").append(name);
  return key;
}
}  // namespace

// Operations registered without a root are filed under "zepConsoleRequest".
void Registry::AddConsoleOp(std::string_view name, ConsoleHandler handler) {
  AddConsoleOp("zepConsoleRequest", name, handler);
}

void Registry::AddConsoleOp(std::string_view root, std::string_view name, ConsoleHandler handler) {
  console_[OpKey(root, name)] = handler;
}

// Returns nullptr when nothing was registered for the pair, and callers must check for it before
// calling.
FrameHandler Registry::FindFrameHandler(Socket socket, uint32_t code) const {
  auto it = frames_.find({static_cast<int>(socket), code});
  return it == frames_.end() ? nullptr : it->second;
}

// Like FindFrameHandler, yields nullptr for an unknown root and name pair.
ConsoleHandler Registry::FindConsoleOp(std::string_view root, std::string_view name) const {
  auto it = console_.find(OpKey(root, name));
  return it == console_.end() ? nullptr : it->second;
}

// A function-local static: it is built on the first call and then shared by every caller, so
// registration and lookup see the same maps.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Each family's loader receives the root element. Families with no loader are skipped, and the
// first loader that fails stops the walk, with its message prefixed by the path.
bool LoadSeedFile(const std::string& path, State& state, std::string* error) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  if (!parsed) {
    *error = path + ": " + parsed.description() + " at offset " + std::to_string(parsed.offset);
    return false;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != kSeedRoot) {
    *error = path + ": the root element is not " + std::string(kSeedRoot);
    return false;
  }
  for (const Family& f : Families()) {
    if (f.load_seed != nullptr && !f.load_seed(root, state, error)) {
      *error = path + ": " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace zep::sim
