// The plug-in's listener: accept loop, connection threads, record free list.
#include "ipc/ipc_listener.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/fs_identity.h"
#include "ipc/frame.h"
#include "ipc/socket_io.h"
#include "log/logger.h"

uint32_t ipc_threaddata_requests = 0;
uint32_t ipc_threaddata_errors = 0;
uint32_t ipc_threaddata_enomem = 0;
uint32_t ipc_threaddata_calloc_used = 0;
uint32_t ipc_threaddata_count = 0;
uint32_t ipcRequestActiveCounter = 0;

namespace zep::ipc {
namespace {

constexpr size_t kThreadStackSize = 262144;
constexpr int kBacklog = 128;
constexpr int kPollTimeoutMs = 10000;
constexpr uint32_t kFreeListKeep = 32;
constexpr int kPipeAttempts = 6;

constexpr int kStatusNoHandler = 11;
constexpr int kStatusNoMemory = 12;
constexpr int kStatusNotSuperuser = 22;
constexpr int kStatusShortHeader = 52;
constexpr int kStatusBadMagic = 53;
constexpr int kStatusEndedEarly = 107;

struct ListenerRecord {
  std::atomic<uint8_t> stop{0};
  int socket = -1;
  pthread_t thread{};
  int pipe[2] = {-1, -1};
};

std::mutex g_lifecycle;  // serialises InitializeIPCListener / CloseIPCListener
ListenerRecord* g_listener = nullptr;
std::atomic<IPCRequestHandler> g_handler{nullptr};
std::atomic<uint32_t> g_receive_timeout_ms{kDefaultListenerReceiveTimeoutMs};

// The free list of connection records, and the records of connection threads
// that have finished and wait to be joined. Both under one mutex.
std::mutex g_records;
ipc_threaddata* g_free_list = nullptr;
ipc_threaddata* g_finished = nullptr;

void Bump(uint32_t& counter) {
  std::atomic_ref<uint32_t>(counter).fetch_add(1, std::memory_order_relaxed);
}
std::atomic_ref<uint32_t> Active() {
  return std::atomic_ref<uint32_t>(ipcRequestActiveCounter);
}

// Joins the connection threads that have finished and recycles their records.
// A thread is counted until it is joined, so once the count is 0 no thread of
// the listener runs any code of this library.
void ReapFinished() {
  ipc_threaddata* done;
  {
    std::lock_guard lock(g_records);
    done = g_finished;
    g_finished = nullptr;
  }
  while (done != nullptr) {
    ipc_threaddata* next = done->next;
    pthread_join(done->thread, nullptr);
    free_ipc_threaddata(done);
    Active().fetch_sub(1);
    done = next;
  }
}

// A connection turned away at accept: a reply header with `status`, never
// waiting for the peer, then the connection is closed by the caller.
void RefuseWith(int fd, int status) {
  uint8_t header[frame::kHeaderSize];
  frame::EncodeReplyHeader(header, 0, static_cast<uint32_t>(status));
  (void)!send(fd, header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
}
void RefuseBusy(int fd) {
  RefuseWith(fd, kStatusBusy);
}

// The connecting process's user, as the kernel recorded it at connect.
bool PeerIsSuperuser(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && len == sizeof peer &&
         peer.uid == 0;
}

void SendReply(int fd, int status, uint32_t length, const char* body) {
  uint8_t header[frame::kHeaderSize];
  bool with_body = status == 0 && length > 0 && body != nullptr;
  frame::EncodeReplyHeader(header, with_body ? length : 0, static_cast<uint32_t>(status));
  iovec pieces[2] = {{header, sizeof header}, {const_cast<char*>(body), with_body ? length : 0}};
  if (!SendAll(fd, pieces, with_body ? 2 : 1)) Bump(ipc_threaddata_errors);
}

bool WritePipeByte(int fd, uint8_t byte) {
  for (int attempt = 0; attempt < kPipeAttempts; ++attempt) {
    if (write(fd, &byte, 1) == 1) return true;
    if (errno != EINTR && errno != EIO && errno != EAGAIN) return false;
  }
  return false;
}

}  // namespace

void ServeConnection(int fd) {
  SetTimeouts(fd, g_receive_timeout_ms.load(), true);
  uint32_t code = 0, length = 0, reply_length = 0;
  char* reply = nullptr;
  ucred credentials{};
  int status = ReceiveCredentials(fd, &code, &length, &credentials);
  if (status == 0 && credentials.uid != 0) {
    // Refused before a byte of the body is read or a buffer allocated.
    Log().error("IPCThread received request from uid %d\n", static_cast<int>(credentials.uid));
    Bump(ipc_threaddata_errors);
    status = kStatusNotSuperuser;
  }
  if (status == 0 && length > kMaxRequestBody) {
    Bump(ipc_threaddata_errors);
    status = kStatusTooLarge;
  }
  char* body = nullptr;
  if (status == 0 && length > 0) {
    body = static_cast<char*>(std::malloc(length));
    if (body == nullptr) {
      Bump(ipc_threaddata_errors);
      status = kStatusNoMemory;
    } else if (RecvAll(fd, body, length) != length) {
      Bump(ipc_threaddata_errors);
      status = kStatusEndedEarly;
    }
  }
  if (status == 0) {
    IPCRequestHandler handler = g_handler.load();
    if (handler != nullptr)
      status =
          handler(&credentials, code, length, length > 0 ? body : nullptr, &reply_length, &reply);
    else
      status = kStatusNoHandler;
  }
  std::free(body);
  SendReply(fd, status, reply_length, reply);
  std::free(reply);
}

void SetRequestHandlerForTesting(IPCRequestHandler handler) {
  g_handler.store(handler);
}

void SetListenerReceiveTimeoutMs(uint32_t ms) {
  g_receive_timeout_ms.store(ms == 0 ? kDefaultListenerReceiveTimeoutMs : ms);
}

}  // namespace zep::ipc

using namespace zep::ipc;

int ReceiveCredentials(int socket, uint32_t* code, uint32_t* length, ucred* credentials) {
  if (code == nullptr || length == nullptr || credentials == nullptr) return 22;
  int one = 1;
  if (setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0) return errno;

  uint8_t header[zep::frame::kHeaderSize];
  iovec data{header, sizeof header};
  union {
    cmsghdr align;
    char bytes[CMSG_SPACE(sizeof(ucred))];
  } control;
  std::memset(&control, 0, sizeof control);
  msghdr msg{};
  msg.msg_iov = &data;
  msg.msg_iovlen = 1;
  msg.msg_control = control.bytes;
  msg.msg_controllen = sizeof control.bytes;
  ssize_t got;
  do {
    got = recvmsg(socket, &msg, MSG_WAITALL | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return kStatusEndedEarly;  // closed, failed or timed out
  if (got != static_cast<ssize_t>(sizeof header)) {
    Bump(ipc_threaddata_errors);
    return kStatusShortHeader;
  }
  zep::frame::RequestHeader h = zep::frame::DecodeRequestHeader(header);
  if (h.magic != zep::frame::kMagic) {
    Bump(ipc_threaddata_errors);
    return kStatusBadMagic;
  }
  *code = h.code;
  *length = h.length;

  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  if (cm == nullptr || cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_CREDENTIALS ||
      cm->cmsg_len < CMSG_LEN(sizeof(ucred)))
    return kStatusNoCredentials;
  ucred passed;
  std::memcpy(&passed, CMSG_DATA(cm), sizeof passed);
  if (passed.pid == 0) {
    socklen_t len = sizeof passed;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &passed, &len) != 0 || len != sizeof passed)
      return kStatusNoCredentials;
  }
  *credentials = passed;
  return 0;
}

ipc_threaddata* get_ipc_threaddata(void) {
  {
    std::lock_guard lock(g_records);
    if (g_free_list != nullptr) {
      ipc_threaddata* record = g_free_list;
      g_free_list = record->next;
      --ipc_threaddata_count;
      *record = {};
      record->socket = -1;
      return record;
    }
  }
  auto* record = static_cast<ipc_threaddata*>(std::calloc(1, sizeof(ipc_threaddata)));
  if (record == nullptr) {
    Bump(ipc_threaddata_enomem);
    return nullptr;
  }
  Bump(ipc_threaddata_calloc_used);
  record->socket = -1;
  return record;
}

void free_ipc_threaddata(ipc_threaddata* record) {
  if (record == nullptr) return;
  std::lock_guard lock(g_records);
  if (ipc_threaddata_count > kFreeListKeep) {
    std::free(record);
    return;
  }
  record->next = g_free_list;
  g_free_list = record;
  ++ipc_threaddata_count;
}

void* IPCThread(void* connectionRecord) {
  auto* record = static_cast<ipc_threaddata*>(connectionRecord);
  ServeConnection(record->socket);
  close(record->socket);
  record->socket = -1;
  // Hand the record to the reaper; the count drops once this thread is joined.
  std::lock_guard lock(g_records);
  record->next = g_finished;
  g_finished = record;
  return nullptr;
}

int ProcessConnection(int socket, sockaddr* /*address*/, socklen_t /*addressLength*/) {
  ipc_threaddata* record = get_ipc_threaddata();
  if (record == nullptr) {
    Bump(ipc_threaddata_errors);
    return 12;
  }
  record->socket = socket;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kThreadStackSize);
    // Counted before it exists, so a close that waits for the count cannot
    // miss a thread that is about to start.
    if (rc == 0) {
      Active().fetch_add(1);
      rc = pthread_create(&record->thread, &attr, IPCThread, record);
      if (rc != 0) Active().fetch_sub(1);
    }
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    record->socket = -1;
    free_ipc_threaddata(record);
    Bump(ipc_threaddata_errors);
  }
  return rc;
}

void* IPCListenerThread(void* arg) {
  auto* record = static_cast<ListenerRecord*>(arg);
  bool pipe_broken = false;
  for (;;) {
    ReapFinished();
    // poll rather than select: the host may hold descriptors above FD_SETSIZE.
    pollfd fds[2] = {{record->socket, POLLIN, 0}, {record->pipe[0], POLLIN, 0}};
    int n = poll(fds, pipe_broken ? 1 : 2, kPollTimeoutMs);
    if (n < 0) continue;
    if (!pipe_broken && (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      uint8_t byte = 0;
      ssize_t r = -1;
      for (int attempt = 0; attempt < 6; ++attempt) {
        r = read(record->pipe[0], &byte, 1);
        if (r >= 0 || (errno != EINTR && errno != EIO && errno != EAGAIN)) break;
      }
      if (r < 0 && errno == EBADF) pipe_broken = true;
      if (r == 0) pipe_broken = true;  // write end gone: stop watching it
      if (byte != 0) break;
    }
    if (record->stop.load() != 0) break;
    if (n == 0 || (fds[0].revents & POLLIN) == 0) continue;

    sockaddr_un peer{};
    socklen_t peer_len = sizeof peer;
    int fd = accept4(record->socket, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      Bump(ipc_threaddata_errors);
      if (errno == EBADF || errno == ENOTSOCK || errno == EOPNOTSUPP) break;
      // Out of descriptors or memory: back off rather than spin on a socket
      // that stays readable.
      bool starved = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      usleep(starved ? 1000 : 1);
      continue;
    }
    Bump(ipc_threaddata_requests);
    // The caller is known from the moment it connects: anyone but the
    // superuser is turned away before it takes a slot or a thread, so a
    // caller that never finishes its header holds nothing.
    if (!PeerIsSuperuser(fd)) {
      Bump(ipc_threaddata_errors);
      RefuseWith(fd, kStatusNotSuperuser);
      close(fd);
      continue;
    }
    ReapFinished();
    if (Active().load() >= kMaxConnectionThreads) {
      Bump(ipc_threaddata_errors);
      RefuseBusy(fd);
      close(fd);
      continue;
    }
    if (ProcessConnection(fd, reinterpret_cast<sockaddr*>(&peer), peer_len) != 0) close(fd);
  }
  return nullptr;
}

int InitializeIPCListener(const char* name, IPCRequestHandler handler) {
  if (handler == nullptr) return 22;
  std::lock_guard lifecycle(g_lifecycle);
  if (g_listener != nullptr) return 16;
  sockaddr_un addr;
  socklen_t addr_len = name != nullptr && std::strlen(name) <= zep::frame::kMaxSocketName - 1
                           ? zep::frame::MakeAbstractAddress(name, &addr)
                           : 0;
  if (addr_len == 0) return 22;
  auto* record = new (std::nothrow) ListenerRecord;
  if (record == nullptr) {
    g_handler.store(nullptr);
    return 12;
  }
  int rc = 0;
  int one = 1;
  {
    // Tools trust only a listener of the superuser's: a host that runs as
    // its own user still listens with the superuser's credentials.
    zep::ThreadSuperuserScope superuser;
    record->socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (record->socket < 0 ||
        setsockopt(record->socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(record->socket, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0 ||
        bind(record->socket, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 ||
        // Listening before the thread starts: a client may connect as soon as
        // this returns, and a failure is reported rather than silently lost.
        listen(record->socket, kBacklog) != 0)
      rc = errno;
  }
  if (rc == 0 && pipe2(record->pipe, O_CLOEXEC) != 0) rc = errno;
  if (rc == 0) {
    g_handler.store(handler);
    pthread_attr_t attr;
    rc = pthread_attr_init(&attr);
    if (rc == 0) {
      size_t stack = 0;
      if (pthread_attr_getstacksize(&attr, &stack) == 0 && stack < 131072)
        pthread_attr_setstacksize(&attr, kThreadStackSize);
      rc = pthread_create(&record->thread, &attr, IPCListenerThread, record);
      pthread_attr_destroy(&attr);
    }
  }
  if (rc != 0) {
    g_handler.store(nullptr);
    for (int fd : record->pipe)
      if (fd >= 0) close(fd);
    if (record->socket >= 0) close(record->socket);
    delete record;
    return rc;
  }
  g_listener = record;
  return 0;
}

void CloseIPCListener(void) {
  std::lock_guard lifecycle(g_lifecycle);
  ListenerRecord* record = g_listener;
  if (record == nullptr) {
    g_handler.store(nullptr);
    return;
  }
  // Stop accepting first: once the listener thread has ended no connection
  // thread can be started, so the wait below cannot be outrun.
  record->stop.store(1);
  WritePipeByte(record->pipe[1], 1);
  pthread_join(record->thread, nullptr);
  close(record->socket);
  for (;;) {
    ReapFinished();
    if (Active().load() == 0) break;
    usleep(100);
  }
  g_handler.store(nullptr);
  close(record->pipe[0]);
  close(record->pipe[1]);
  delete record;
  g_listener = nullptr;
  // Nothing of the listener outlives it.
  std::lock_guard lock(g_records);
  while (g_free_list != nullptr) {
    ipc_threaddata* next = g_free_list->next;
    std::free(g_free_list);
    g_free_list = next;
  }
  ipc_threaddata_count = 0;
}
