// Whole-buffer send and receive on stream sockets, shared by the daemon client
// and the plug-in's listener.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace zep::ipc {

// Sends every byte of the pieces, in order, without raising SIGPIPE. Returns
// true only when all of them went out; a short send is retried, a failure
// (closed peer, send time-out) is not.
inline bool SendAll(int fd, iovec* pieces, int count) {
  while (count > 0 && pieces[0].iov_len == 0) {
    ++pieces;
    --count;
  }
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = pieces;
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (sent == 0) return false;
    size_t left = static_cast<size_t>(sent);
    while (count > 0 && left >= pieces[0].iov_len) {
      left -= pieces[0].iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces[0].iov_base = static_cast<char*>(pieces[0].iov_base) + left;
      pieces[0].iov_len -= left;
    }
  }
  return true;
}

inline bool SendAll(int fd, const void* data, size_t length) {
  iovec piece{const_cast<void*>(data), length};
  return SendAll(fd, &piece, 1);
}

// Receives until `length` bytes are in, the peer closes, a receive fails or
// the socket's receive time-out expires. Returns the number of bytes received.
inline size_t RecvAll(int fd, void* data, size_t length) {
  size_t got = 0;
  while (got < length) {
    ssize_t n = recv(fd, static_cast<char*>(data) + got, length - got, MSG_WAITALL);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Sets SO_RCVTIMEO (and, with `send` true, SO_SNDTIMEO) to `ms` milliseconds.
inline int SetTimeouts(int fd, uint32_t ms, bool send) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return errno;
  if (send && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  return 0;
}

}  // namespace zep::ipc
