// The sinks that take the host's own audit events (a plug-in's audit trail).
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "host/libqav/request.h"

namespace qav::host {
namespace {

// Held shared while sinks run, so that deregistration (a plug-in about to be
// unloaded) waits for a call in progress.
std::shared_mutex g_mutex;
std::vector<QAV_AUDIT_SINK>& Sinks() {
  static std::vector<QAV_AUDIT_SINK> sinks;
  return sinks;
}

}  // namespace

void RecordHostEvent(const QAV_AUDIT_EVENT& event) {
  std::shared_lock lock(g_mutex);
  for (QAV_AUDIT_SINK sink : Sinks()) {
    try {
      sink(&event);
    } catch (...) {
      // A sink's failure is the sink's; the host's work goes on.
    }
  }
}

}  // namespace qav::host

QAV_API int RegisterAuditSink(QAV_AUDIT_SINK sink) {
  if (sink == nullptr) return 0;
  try {
    std::unique_lock lock(qav::host::g_mutex);
    auto& sinks = qav::host::Sinks();
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) sinks.push_back(sink);
    return 1;
  } catch (...) {
    return 0;
  }
}

QAV_API int DeRegisterAuditSink(QAV_AUDIT_SINK sink) {
  std::unique_lock lock(qav::host::g_mutex);
  auto& sinks = qav::host::Sinks();
  auto it = std::find(sinks.begin(), sinks.end(), sink);
  if (it == sinks.end()) return 0;
  sinks.erase(it);
  return 1;
}
