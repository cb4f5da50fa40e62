// The daemon IPC client: connection class, request functions and counters.
#include "ipc/ipc_client.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ipc/frame.h"
#include "ipc/ipc_client_internal.h"
#include "ipc/socket_io.h"
#include "log/logger.h"

// Raised in ModuleCall's constructor and lowered in ModuleCall::Close, always through
// std::atomic_ref, so the exported C symbol stays a plain integer. CloseIPCServLib polls it until
// it reads 0.
uint32_t ipcClientActiveCounter = 0;
uint32_t ipc_client_rpcs = 0;
uint32_t ipc_client_errors = 0;

namespace zep {
using namespace ipc;
namespace {

// Used when a request gives no time-out of its own; SetIpcReceiveTimeoutMs(0) stores this value
// back.
constexpr uint32_t kDefaultReceiveTimeoutMs = 60000;

std::atomic<uint32_t> g_receive_timeout_ms{kDefaultReceiveTimeoutMs};
// The default socket name; swapped out before CloseIPCServLib waits, so a
// request either sees it and is waited for, or sees null and fails with 22.
std::atomic<char*> g_default_name{nullptr};

// Relaxed ordering is enough here because these counters are only statistics and nothing is
// ordered by them.
void Bump(uint32_t& counter) {
  std::atomic_ref<uint32_t>(counter).fetch_add(1, std::memory_order_relaxed);
}

// The daemon and the storage-binding service run as the superuser: a socket
// of that name held by anyone else is not theirs.
int CheckPeer(int fd, const char* name) {
  // SO_PEERCRED reports the credentials of the process at the other end of the connected socket.
  // When the call fails or returns a short structure without setting errno, the code falls back to
  // kErrPeerNotSuperuser so that the result is never 0.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) {
    int err = errno != 0 ? errno : kErrPeerNotSuperuser;
    Log().error("IPC peer of %s has no credentials rc=%d\n", name, err);
    return err;
  }
  if (peer.uid != 0) {
    Log().error("IPC peer of %s runs as uid %u, not the superuser: refused\n", name,
                static_cast<unsigned>(peer.uid));
    return kErrPeerNotSuperuser;
  }
  return 0;
}

}  // namespace

namespace ipc {
// The body length travels in a 32-bit header word, so the combined piece length must fit in it.
// For example, two pieces of 3 GiB each add up to 6 GiB and are rejected with kErrInvalid before
// any connection is made. `all` holds the header plus at most two pieces, so `count` must not
// exceed 2.
bool SendRequest(IPCClient& client, const char* name, uint32_t code, iovec* pieces, int count,
                 uint32_t timeout_ms, Outcome* out) {
  *out = Outcome{};
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].iov_len > 0 && pieces[i].iov_base == nullptr) {
      out->step_error = kErrInvalid;
      return false;
    }
    total += pieces[i].iov_len;
  }
  if (total > UINT32_MAX) {
    out->step_error = kErrInvalid;
    return false;
  }
  if ((out->step_error = client.OpenWRecvTO(name, timeout_ms)) != 0) return false;
  uint8_t header[frame::kHeaderSize];
  frame::EncodeRequestHeader(header, code, static_cast<uint32_t>(total));
  iovec all[3];
  all[0] = {header, sizeof header};
  for (int i = 0; i < count; ++i)
    all[1 + i] = pieces[i];
  // The header and every piece go out in a single gathered send.
  if (ipc::SendAll(client.descriptor(), all, 1 + count)) return true;
  // A peer that refuses a request early may answer and hang up before it
  // has read it all: its status tells more than the broken send.
  if (client.ReceiveReply(&out->status, &out->length, &out->body) == 0 && out->status != 0)
    return false;
  // Frees any body read above, because a broken send followed by a zero-status reply still counts
  // as a short transfer.
  std::free(out->body);
  *out = Outcome{};
  out->step_error = kErrShort;
  return false;
}

// The IPCClient is local, so its destructor closes the connection on return, giving one fresh
// connection per request. When SendRequest already picked up an early non-zero status, step_error
// is 0 and that status is returned without a second read.
Outcome Exchange(const char* name, uint32_t code, iovec* pieces, int count, uint32_t timeout_ms) {
  IPCClient client;
  Outcome out;
  if (SendRequest(client, name, code, pieces, count, timeout_ms, &out))
    out.step_error = client.ReceiveReply(&out.status, &out.length, &out.body);
  return out;
}
}  // namespace ipc

namespace {

// Chooses whether a reply with a non-zero status keeps its body for the caller or has it freed.
enum class OnStatus { kFreeBody, kKeepBody };

// The module's counting around one request: started when made, and the
// in-flight counter exact on every path out of End.
class ModuleCall {
 public:
  // Every path out must pass through End or Close exactly once. Otherwise ipcClientActiveCounter
  // never returns to 0 and CloseIPCServLib keeps waiting.
  ModuleCall() {
    Bump(ipc_client_rpcs);
    std::atomic_ref<uint32_t>(ipcClientActiveCounter).fetch_add(1);
  }
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;

  // The socket a request goes to (null: no default socket known).
  static const char* Target(const char* name) {
    // Callers construct their ModuleCall first, so the in-flight count is already raised when the
    // default name is read. CloseIPCServLib therefore cannot free the name while it is still in
    // use.
    return name != nullptr ? name : g_default_name.load();
  }

  // Hands the outcome to the caller: the transport's error, or the reply's
  // status with its body (*answered, when given: a reply header came).
  int End(Outcome out, OnStatus on_status, size_t* replyLength, char** reply,
          bool* answered = nullptr) {
    // This is also true when SendRequest returned an early non-zero status, because step_error is
    // 0 in that case too.
    if (answered != nullptr) *answered = out.step_error == 0;
    int rc = out.step_error;
    if (rc == 0) {
      rc = static_cast<int>(out.status);
      // For example, status 5 with kFreeBody frees the body, leaves *reply null (set earlier by
      // the caller) and returns 5. With kKeepBody the body and its length go to the caller
      // instead.
      if (rc != 0 && on_status == OnStatus::kFreeBody) {
        std::free(out.body);
      } else {
        *replyLength = out.length;
        *reply = out.body;
      }
    }
    return Close(rc);
  }

  // Ends the request with `rc` (also one that never went out).
  int Close(int rc) {
    // A non-zero reply status counts as an error, the same as a transport failure does.
    if (rc != 0) Bump(ipc_client_errors);
    std::atomic_ref<uint32_t>(ipcClientActiveCounter).fetch_sub(1);
    return rc;
  }
};

// The module's request path: counts, resolves the default name and hands the
// reply to the caller.
int ModuleRequest(const char* name, uint32_t code, iovec* pieces, int count, size_t* replyLength,
                  char** reply, uint32_t timeout_ms, OnStatus on_status, bool* answered = nullptr) {
  // Declared before anything else so that the request is counted as started and in flight before
  // the default name is read.
  ModuleCall call;
  if (answered != nullptr) *answered = false;
  // Null output pointers are still counted, as one failed request.
  if (replyLength == nullptr || reply == nullptr) return call.Close(kErrInvalid);
  *replyLength = 0;
  *reply = nullptr;
  const char* target = ModuleCall::Target(name);
  if (target == nullptr) return call.Close(kErrInvalid);
  return call.End(Exchange(target, code, pieces, count, timeout_ms), on_status, replyLength, reply,
                  answered);
}

}  // namespace

int IpcRequest(const char* name, uint32_t code, size_t length, const void* data,
               size_t* replyLength, char** reply, bool* answered) {
  iovec body{const_cast<void*>(data), length};
  // A timeout of 0 selects the configured receive time-out.
  return ModuleRequest(name, code, &body, 1, replyLength, reply, 0, OnStatus::kFreeBody, answered);
}

void SetIpcReceiveTimeoutMs(uint32_t ms) {
  g_receive_timeout_ms.store(ms == 0 ? kDefaultReceiveTimeoutMs : ms);
}
uint32_t IpcReceiveTimeoutMs() {
  return g_receive_timeout_ms.load();
}

}  // namespace zep

namespace zep::ipc {

// `call` is the first member, so it is constructed before the constructor reads the default name.
// This keeps the same in-flight guarantee that ModuleRequest has.
struct PendingRequest::State {
  ModuleCall call;
  IPCClient client;
  Outcome early;
  bool sent = false;
};

// The request goes out immediately, with the configured time-out. When no default name is set, the
// error is stored in `early` and is reported by Finish.
PendingRequest::PendingRequest(uint32_t code, iovec* pieces, int count)
    : state_(std::make_unique<State>()) {
  const char* target = ModuleCall::Target(nullptr);
  if (target == nullptr)
    state_->early.step_error = kErrInvalid;
  else
    state_->sent = SendRequest(state_->client, target, code, pieces, count, 0, &state_->early);
}

PendingRequest::~PendingRequest() {
  // A request that was already finished has a null state_, so nothing is left to read.
  if (state_ == nullptr) return;
  size_t length = 0;
  char* reply = nullptr;
  // Reads and discards the reply so that the in-flight counter is lowered even when the caller
  // never asked for the result.
  Finish(&length, &reply);
  std::free(reply);
}

int PendingRequest::Finish(size_t* replyLength, char** reply) {
  *replyLength = 0;
  *reply = nullptr;
  if (state_ == nullptr) return kErrInvalid;
  // Moving the state out makes a second Finish return kErrInvalid and makes the destructor do
  // nothing. The State, and with it the socket, is destroyed on return.
  std::unique_ptr<State> state = std::move(state_);
  Outcome out = state->early;
  // The reply is read only when the send succeeded. Otherwise `early` already holds either the
  // error or a status that arrived early.
  if (state->sent) out.step_error = state->client.ReceiveReply(&out.status, &out.length, &out.body);
  return state->call.End(out, OnStatus::kKeepBody, replyLength, reply);
}

}  // namespace zep::ipc

using zep::OnStatus;

// ---- IPCClient ---------------------------------------------------------------

IPCClient::~IPCClient() {
  if (socket_ >= 0) close(socket_);
}

int IPCClient::Open(const char* name) {
  return OpenWRecvTO(name, 0);
}

int IPCClient::OpenWRecvTO(const char* name, uint32_t timeoutMs) {
  if (name == nullptr) name = zep::g_default_name.load();
  if (name == nullptr) return zep::ipc::kErrInvalid;
  sockaddr_un addr;
  socklen_t addr_len = zep::frame::MakeAbstractAddress(name, &addr);
  if (addr_len == 0) return zep::ipc::kErrInvalid;
  // Opening again on the same object first closes the previous connection.
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
  socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return errno;
  int one = 1;
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The same bound covers connect (a full backlog) and sends to a peer that
  // stops reading, so no exchange can hold the caller's thread for ever.
  if (int rc = zep::ipc::SetTimeouts(socket_,
                                     timeoutMs != 0 ? timeoutMs : zep::IpcReceiveTimeoutMs(), true);
      rc != 0)
    return rc;
  int rc;
  do {
    // connect is retried when a signal interrupts it; any other failure returns its errno.
    rc = connect(socket_, reinterpret_cast<sockaddr*>(&addr), addr_len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno;
  // A connection that is refused here stays open until the object is closed or destroyed.
  return zep::CheckPeer(socket_, name);
}

int IPCClient::SendHeader(uint32_t code, uint32_t length) {
  uint8_t header[zep::frame::kHeaderSize];
  zep::frame::EncodeRequestHeader(header, code, length);
  return Send(sizeof header, header);
}

int IPCClient::Send(size_t length, const void* data) {
  // A zero-length or null buffer is reported as kErrShort rather than treated as a no-op.
  if (socket_ < 0 || length == 0 || data == nullptr) return zep::ipc::kErrShort;
  return zep::ipc::SendAll(socket_, data, length) ? 0 : zep::ipc::kErrShort;
}

int IPCClient::ReceiveReply(uint32_t* status, uint32_t* length, char** body) {
  if (status == nullptr || length == nullptr || body == nullptr) return zep::ipc::kErrInvalid;
  *body = nullptr;
  uint8_t header[zep::frame::kHeaderSize];
  if (socket_ < 0 || zep::ipc::RecvAll(socket_, header, sizeof header) != sizeof header)
    return zep::ipc::kErrShort;
  zep::frame::ReplyHeader h = zep::frame::DecodeReplyHeader(header);
  if (h.magic != zep::frame::kMagic) return zep::ipc::kErrMagic;
  // A header with length 0 allocates nothing and leaves *body null; otherwise the buffer is
  // exactly the length given in the header.
  if (h.length > 0) {
    char* buffer = static_cast<char*>(std::malloc(h.length));
    if (buffer == nullptr) return zep::ipc::kErrNoMemory;
    if (zep::ipc::RecvAll(socket_, buffer, h.length) != h.length) {
      std::free(buffer);
      return zep::ipc::kErrShort;
    }
    *body = buffer;
  }
  *status = h.status;
  *length = h.length;
  return 0;
}

// ---- request functions ---------------------------------------------------------

int OpenIPCServLib(const char* name) {
  // This is the same bound MakeAbstractAddress enforces, so a stored name can always be turned
  // into an address.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > zep::frame::kMaxSocketName)
    return zep::ipc::kErrInvalid;
  char* copy = strdup(name);
  if (copy == nullptr) return zep::ipc::kErrNoMemory;
  // Swaps in the new copy and frees the name it replaces.
  std::free(zep::g_default_name.exchange(copy));
  return 0;
}

int CloseIPCServLib(void) {
  // Clearing the name first makes new requests fail with kErrInvalid. The loop then waits, polling
  // every 100 µs, for the requests already counted before the old copy is freed.
  char* name = zep::g_default_name.exchange(nullptr);
  std::atomic_ref<uint32_t> active(ipcClientActiveCounter);
  while (active.load() != 0)
    usleep(100);
  std::free(name);
  return 0;
}

int IPCServRequest(uint32_t code, size_t length, const void* data, size_t* replyLength,
                   char** reply) {
  iovec body{const_cast<void*>(data), length};
  return zep::ModuleRequest(nullptr, code, &body, 1, replyLength, reply, 0, OnStatus::kFreeBody);
}

int IPCServRequestEx(const char* name, uint32_t code, size_t length, const void* data,
                     size_t* replyLength, char** reply) {
  iovec body{const_cast<void*>(data), length};
  return zep::ModuleRequest(name, code, &body, 1, replyLength, reply, 0, OnStatus::kFreeBody);
}

int IPCServRequestExWRecvTO(const char* name, uint32_t code, size_t length, const void* data,
                            size_t* replyLength, char** reply, uint32_t timeoutMs) {
  iovec body{const_cast<void*>(data), length};
  // Unlike IPCServRequestEx, a non-zero status here leaves the reply body with the caller.
  return zep::ModuleRequest(name, code, &body, 1, replyLength, reply, timeoutMs,
                            OnStatus::kKeepBody);
}

int IPCServFragRequest(uint32_t code, size_t length1, const void* data1, size_t length2,
                       const void* data2, size_t* replyLength, char** reply) {
  // A zero-length piece adds nothing to the header length and sends no bytes.
  iovec pieces[2] = {{const_cast<void*>(data1), length1}, {const_cast<void*>(data2), length2}};
  return zep::ModuleRequest(nullptr, code, pieces, 2, replyLength, reply, 0, OnStatus::kKeepBody);
}
