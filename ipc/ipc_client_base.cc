// IPCClientBase: a client bound to one socket name, with counts and a log.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "config/config_store.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_client_internal.h"
#include "log/logger.h"

// ---- IPCClientBase -------------------------------------------------------------

IPCClientBase::IPCClientBase()
    : name_{},
      socket_(-1),
      initialized_(0),
      requests_(0),
      errors_(0),
      inFlight_(0),
      logger_(nullptr) {}

// Close runs from the destructor, so an object that is never closed by its owner still waits for
// its requests and closes its log file.
IPCClientBase::~IPCClientBase() {
  Close();
}

// The name is checked and copied only on the first call. A later call on an initialised object
// keeps its name and can still add a logger or reread the configuration. A null name, or one of
// kNameCapacity bytes or more, returns kErrInvalid before anything changes.
int IPCClientBase::Init(const char* name, const char* configPath, const char* logFile, int level) {
  if (!initialized_) {
    if (name == nullptr || std::strlen(name) >= kNameCapacity) return zep::ipc::kErrInvalid;
    std::strncpy(name_, name, kNameCapacity - 1);
    name_[kNameCapacity - 1] = '\0';
    initialized_ = 1;
  }
  if (logFile != nullptr && logger_ == nullptr) {
    logger_ = Logger_init(logFile, 1);
    if (logger_ != nullptr) {
      logger_->setLevel(level);
      char path[kLogFileNameSize];
      std::strncpy(path, logFile, sizeof path - 1);
      path[sizeof path - 1] = '\0';
      logger_->openFile(path);
    }
  }
  // The configuration is read only when a logger exists and the file is present. An empty
  // LOG_LEVEL value sets WARN directly instead of going through ProcessLogLevel.
  if (configPath != nullptr && logger_ != nullptr && access(configPath, F_OK) == 0) {
    char value[64] = {};
    int size = sizeof value;
    int rc = ReadConfigFileValue(configPath, "LOG_LEVEL", value, &size, "WARNING");
    if (value[0] != '\0')
      ProcessLogLevel(value);
    else
      logger_->setLevel(WARN);
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    logger_->info("IPCClientBase started %s, log level = %d\n", stamp, logger_->level);
    // A failed configuration read is returned only after the start line is logged, so the logger
    // stays open and usable.
    if (rc != 0) return rc;
  }
  return 0;
}

int IPCClientBase::Request(uint32_t code, size_t length, const void* data, size_t* replyLength,
                           char** reply) {
  // The counters rise before the argument checks, so a call on an uninitialised object counts as
  // both a request and an error. inFlight_ stays raised until the return, and Close waits on it.
  std::atomic_ref<uint32_t>(requests_).fetch_add(1, std::memory_order_relaxed);
  std::atomic_ref<uint32_t> mine(inFlight_);
  std::atomic_ref<uint32_t> active(ipcClientActiveCounter);
  mine.fetch_add(1);
  active.fetch_add(1);
  int rc = 0;
  if (!initialized_ || replyLength == nullptr || reply == nullptr) {
    rc = zep::ipc::kErrInvalid;
  } else {
    *replyLength = 0;
    *reply = nullptr;
    iovec body{const_cast<void*>(data), length};
    // A single body piece; a timeout of 0 uses the configured default.
    zep::ipc::Outcome out = zep::ipc::Exchange(name_, code, &body, 1, 0);
    if (out.step_error != 0) {
      rc = out.step_error;
      if (logger_ != nullptr)
        logger_->error("IPCServRequestEx open/send/received failed rc=%d\n", rc);
    } else {
      // A nonzero status from the peer still hands over the reply body, which the caller must
      // free.
      rc = static_cast<int>(out.status);
      *replyLength = out.length;
      *reply = out.body;
      if (rc != 0 && logger_ != nullptr) logger_->error("IPCServRequestEx clientErr=%d\n", rc);
    }
  }
  if (rc != 0) std::atomic_ref<uint32_t>(errors_).fetch_add(1, std::memory_order_relaxed);
  active.fetch_sub(1);
  mine.fetch_sub(1);
  return rc;
}

int IPCClientBase::Close() {
  if (!initialized_) return 0;
  // initialized_ is cleared before the wait, so requests that start afterwards fail with
  // kErrInvalid. Requests already counted in inFlight_ finish before name_ and logger_ are
  // dropped.
  initialized_ = 0;
  std::atomic_ref<uint32_t> mine(inFlight_);
  while (mine.load() != 0)
    usleep(100);
  socket_ = -1;
  name_[0] = '\0';
  if (logger_ != nullptr) {
    logger_->closeFile();
    logger_ = nullptr;
  }
  return 0;
}
