// Starts zepsim as a child process on the current private root (a ScopedRoot
// must exist first: the child inherits ZEP_ROOT), waits until both of its
// sockets answer, and stops it again; plus a raw one-frame client for tests
// that speak to it directly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zep::testing {

struct ZepsimOptions {
  explicit ZepsimOptions(std::string seed_file = "", std::vector<std::string> more_args = {},
                         std::string level = "debug")
      : seed(std::move(seed_file)), args(std::move(more_args)), log_level(std::move(level)) {}

  // Seed file; empty: no seed (an empty daemon). ZepsimProcess::DemoSeedPath()
  // is the demo state.
  std::string seed;
  // More command-line arguments ("--generate-connections", "40", "--fault", ...).
  std::vector<std::string> args;
  // Log level for <root>/zepsim.log.
  std::string log_level;
  // How long Start waits for the sockets (a generated folder of a million
  // files takes longer than that to make).
  int start_timeout_s = 10;
};

class ZepsimProcess {
 public:
  ZepsimProcess() = default;
  ~ZepsimProcess();  // stops a running child
  ZepsimProcess(const ZepsimProcess&) = delete;
  ZepsimProcess& operator=(const ZepsimProcess&) = delete;

  // Starts the child (with a fresh <root>/zepsim.log) and waits (up to
  // options.start_timeout_s) until it answers on
  // both sockets. False, with the reason and the log's tail in `error`, when it does not.
  bool Start(const ZepsimOptions& options, std::string* error = nullptr);
  // Sends SIGTERM and waits for the child (up to 10 s, then SIGKILL). Returns
  // the exit status, or -1 when it had to be killed or was not running.
  int Stop();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& log_path() const { return log_path_; }
  const std::string& state_dir() const { return state_dir_; }
  // Where fault rules are read for every request (see sim/README.md).
  std::string fault_file() const { return state_dir_ + "/faults"; }
  // Sent messages, one "<sequence>\t<station>\t<text>" line each.
  std::string messages_path() const { return state_dir_ + "/messages.log"; }

  static std::string BinaryPath();    // the zepsim of this build
  static std::string DemoSeedPath();  // sim/seeds/demo.xml in the source tree

 private:
  pid_t pid_ = -1;
  std::string log_path_;
  std::string state_dir_;
};

// One raw exchange with a frame server.
struct RawReply {
  // The whole request went out (false when the server closed first).
  bool sent = false;
  // How far the reply got: the header was read completely, and the body.
  bool have_header = false;
  bool have_body = false;
  uint32_t magic = 0;
  uint32_t length = 0;
  uint32_t status = 0;
  std::string body;  // what arrived of it
};

// Connects to `socket_name` (rooted by the caller), sends one request frame
// (`announced_length` overrides the header's length when given), reads the
// reply until the announced length or the end of the stream. The sending side
// is shut after the request, so a server sees a short body end at once.
// nullopt only when the connection cannot be made.
std::optional<RawReply> RawExchange(const std::string& socket_name, uint32_t code,
                                    std::string_view body, int timeout_ms = 10000,
                                    std::optional<uint32_t> announced_length = std::nullopt,
                                    std::optional<uint32_t> magic = std::nullopt);

// The same for an XML console request on the rooted daemon socket.
std::optional<RawReply> ConsoleExchange(std::string_view xml, int timeout_ms = 10000);

// The connection listing as a bare client walks it, the floor for the pages
// that show it: 16 entries per request, a fresh connection each, reading only
// the count and the last station of each reply.
struct ListingWalk {
  size_t entries = 0;
  size_t pages = 0;
  bool ok = true;  // false when a request failed or answered a non-zero status
};
ListingWalk BarePagedListing();

}  // namespace zep::testing
