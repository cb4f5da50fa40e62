// A zepsim child on a private root, and a raw frame client.
#include "tests/support/zepsim_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "ipc/socket_io.h"

namespace zep::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected stream socket on the abstract name, or -1 when the name gives no address, or
// the socket or the connect fails.
int Connect(const std::string& name, int timeout_ms) {
  sockaddr_un addr{};
  socklen_t len = frame::MakeAbstractAddress(name, &addr);
  if (len == 0) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Splits milliseconds into seconds and microseconds: 1500 gives {1, 500000}. Every later send
  // and recv on the socket is bounded by it.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the header and the body in one call where the socket takes them:
// sent apart, the server would wake for the header alone and wait again for
// the body, which a real client does not make it do.
bool SendFrame(int fd, const void* head, size_t head_size, std::string_view body) {
  // iovec takes non-const pointers; the data is only read while sending.
  iovec pieces[2] = {{const_cast<void*>(head), head_size},
                     {const_cast<char*>(body.data()), body.size()}};
  return zep::ipc::SendAll(fd, pieces, 2);
}

// Repeats recv until `n` bytes, the end of the stream, or an error other than EINTR. A receive
// time-out ends it as well. Callers compare the count with `n`.
size_t RecvFull(int fd, void* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, static_cast<char*>(data) + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // Only the last 4000 bytes, which may start mid-line. A missing log gives "".
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

}  // namespace

std::string ZepsimProcess::BinaryPath() {
  // Path set by the build as a macro.
  return ZEPSIM_BINARY;
}
std::string ZepsimProcess::DemoSeedPath() {
  return ZEPSIM_DEMO_SEED;
}

ZepsimProcess::~ZepsimProcess() {
  Stop();
}

bool ZepsimProcess::Start(const ZepsimOptions& options, std::string* error) {
  // Every failure path fills `error` with the reason and the log's tail, then stops any child
  // already started.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why + "\n--- zepsim log ---\n" + Tail(log_path_);
    Stop();
    return false;
  };
  if (running()) return fail("zepsim is already running");
  const std::string root(names::Root());
  if (root.empty()) return fail("no private root: create a ScopedRoot first");
  log_path_ = root + "/zepsim.log";
  state_dir_ = root + "/zepsim";
  // Without this, Tail could show lines of an earlier run.
  unlink(log_path_.c_str());  // each start gets a log of its own

  std::vector<std::string> args = {BinaryPath(), "--root",      root,
                                   "--state",    state_dir_,    "--log",
                                   log_path_,    "--log-level", options.log_level};
  if (!options.seed.empty()) {
    args.push_back("--seed");
    args.push_back(options.seed);
  }
  args.insert(args.end(), options.args.begin(), options.args.end());
  // The pointers point into `args`, which stays alive until execv.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // On failure the child leaves with _exit(127), which skips the atexit handlers and stdio
    // buffers copied from the parent.
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;

  const std::string sockets[] = {names::Rooted(names::kZepservSocket),
                                 names::Rooted(names::kZep2rukSocket)};
  // One deadline covers both sockets, so the second gets only what the first left.
  const auto deadline = Clock::now() + std::chrono::seconds(options.start_timeout_s);
  for (const std::string& name : sockets) {
    for (;;) {
      int status = 0;
      // An exited child is reaped here, and pid_ is cleared so that Stop in `fail` does not signal
      // a pid that is gone.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return fail("zepsim exited during start-up (status " + std::to_string(status) + ")");
      }
      // A probe connection only, closed at once; the socket is polled every 5 ms until it accepts.
      int fd = Connect(name, 1000);
      if (fd >= 0) {
        close(fd);
        break;
      }
      if (Clock::now() > deadline) return fail("zepsim did not answer on @" + name);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

int ZepsimProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    // r < 0 (for example, no such child) is handled like the deadline: SIGKILL, then a blocking
    // wait to reap.
    if (r < 0 || Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<RawReply> RawExchange(const std::string& socket_name, uint32_t code,
                                    std::string_view body, int timeout_ms,
                                    std::optional<uint32_t> announced_length,
                                    std::optional<uint32_t> magic) {
  int fd = Connect(socket_name, timeout_ms);
  if (fd < 0) return std::nullopt;
  uint8_t head[frame::kHeaderSize];
  frame::EncodeRequestHeader(head, code,
                             announced_length.value_or(static_cast<uint32_t>(body.size())));
  // Writes `magic` at the start of the header, over what EncodeRequestHeader put there.
  if (magic) EncodeFixed32(head, *magic);
  RawReply reply;
  // The server may close early (a refused header); read what it said anyway.
  reply.sent = SendFrame(fd, head, sizeof head, body);
  shutdown(fd, SHUT_WR);  // a request cut short ends here, not at the server's time-out
  uint8_t rhead[frame::kHeaderSize];
  // The header counts only when all kHeaderSize bytes arrived; otherwise the reply keeps
  // have_header and have_body false.
  if (RecvFull(fd, rhead, sizeof rhead) == sizeof rhead) {
    const frame::ReplyHeader h = frame::DecodeReplyHeader(rhead);
    reply.have_header = true;
    reply.magic = h.magic;
    reply.length = h.length;
    reply.status = h.status;
    // Read what comes, up to the announced length.
    std::string buf(64 * 1024, '\0');
    // Reads in chunks of at most 64 KiB: a length of 100000 takes 65536, then 34464. A short chunk
    // means the stream ended or timed out.
    while (reply.body.size() < h.length) {
      size_t want = std::min<size_t>(buf.size(), h.length - reply.body.size());
      size_t got = RecvFull(fd, buf.data(), want);
      reply.body.append(buf.data(), got);
      if (got < want) break;
    }
    reply.have_body = reply.body.size() == h.length;
  }
  close(fd);
  return reply;
}

// Uses the default announced length and magic.
std::optional<RawReply> ConsoleExchange(std::string_view xml, int timeout_ms) {
  return RawExchange(names::Rooted(names::kZepservSocket), frame::kCodeXmlConsole, xml, timeout_ms);
}

// startIndex is omitted on the first request. Each later one starts after the last station of the
// previous page. A page with fewer than 16 entries ends the walk, so a full last page costs one
// more, possibly empty, request.
ListingWalk BarePagedListing() {
  ListingWalk walk;
  long start = 0;
  for (;;) {
    std::string xml = "<zepConsoleRequest pid=\"1\"><listConnections>\n";
    if (start != 0) xml += "<startIndex>" + std::to_string(start) + "</startIndex>";
    xml += "<maxItems>16</maxItems>\n</listConnections></zepConsoleRequest>";
    auto reply = ConsoleExchange(xml);
    if (!reply || !reply->have_body || reply->status != 0) {
      walk.ok = false;
      return walk;
    }
    ++walk.pages;
    size_t n = 0;
    // Counts occurrences of the tag text, searching again from one byte past each hit.
    for (size_t at = reply->body.find("<connectionTag>"); at != std::string::npos;
         at = reply->body.find("<connectionTag>", at + 1))
      ++n;
    walk.entries += n;
    if (n < 16) return walk;
    const std::string tag = "<stationNumberTag>";
    const size_t at = reply->body.rfind(tag);
    if (at == std::string::npos) {
      walk.ok = false;
      return walk;
    }
    // The next page starts one past the number after the last station tag: 37 gives startIndex 38.
    start = std::strtol(reply->body.c_str() + at + tag.size(), nullptr, 10) + 1;
  }
}

}  // namespace zep::testing
