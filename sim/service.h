// What a message family plugs into zepsim: handlers for frame codes on each
// socket, console operations by element name, seed sections and options.
//
// A family (connections, volumes, files, ...) lives in one source file and is
// listed once in families.cc. At start-up zepsim registers every family's
// handlers, gives each family the seed file and applies its options; after
// that the registry is read-only and the state is shared by the serving
// threads, each family guarding its own part.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

namespace zep::sim {

struct State;
class ConsoleReply;

// The sockets zepsim listens on.
enum class Socket : int { kZepserv = 0, kZep2ruk = 1 };
inline constexpr int kSocketCount = 2;
const char* SocketLabel(Socket socket);

// One request and the reply being made for it.
struct Exchange {
  Socket socket = Socket::kZepserv;
  uint32_t code = 0;
  std::string_view body;
  // Label for the log and the fault selectors (a console operation's name).
  std::string op;
  // Reply: frame status and body.
  uint32_t status = 0;
  std::string reply;
  // Console result value, for the log; -1 when the reply has none.
  int result = -1;
  // Why a request failed, for the log.
  std::string note;
};

// Handles one frame; fills ex.op, ex.status and ex.reply.
using FrameHandler = void (*)(State& state, Exchange& ex);
// Handles one console operation: `op` is the operation element of the request.
using ConsoleHandler = void (*)(State& state, const pugi::xml_node& op, ConsoleReply& reply);

class Registry {
 public:
  void AddFrameHandler(Socket socket, uint32_t code, FrameHandler handler);
  // An operation of the console ("zepConsoleRequest"), or of the XML
  // protocol whose requests have the root `root` (console.cc lists them).
  void AddConsoleOp(std::string_view name, ConsoleHandler handler);
  void AddConsoleOp(std::string_view root, std::string_view name, ConsoleHandler handler);
  FrameHandler FindFrameHandler(Socket socket, uint32_t code) const;
  ConsoleHandler FindConsoleOp(std::string_view root, std::string_view name) const;

 private:
  std::map<std::pair<int, uint32_t>, FrameHandler> frames_;
  std::map<std::string, ConsoleHandler, std::less<>> console_;
};

// The registry in force (filled once at start-up, before serving).
Registry& TheRegistry();

// A command-line option that belongs to a family ("--generate-connections N").
struct Option {
  const char* name;  // with the leading "--"
  const char* arg;   // argument name for the usage text
  const char* help;
  bool (*apply)(State& state, std::string_view value, std::string* error);
};

struct Family {
  const char* name;
  void (*register_handlers)(Registry& registry);
  // Reads the family's part of the seed (root element "zepsimSeed"); may be null.
  bool (*load_seed)(const pugi::xml_node& seed, State& state, std::string* error);
  std::span<const Option> options;
};

// Every family, in start-up order (families.cc).
std::span<const Family> Families();

}  // namespace zep::sim
