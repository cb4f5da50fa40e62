// The server's figures for monitoring systems: one family per figure, HELP
// and TYPE first, names and units as Prometheus' conventions say.
#include "pages/metrics/metrics_page.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "audit/audit.h"
#include "drain/drain.h"
#include "messages/connections.h"
#include "messages/server.h"
#include "messages/volumes.h"
#include "xml/xml_reader.h"

namespace zep::metrics {
namespace {

// Volumes asked for in one scrape; a server holds at most 256.
constexpr size_t kMaxVolumes = 256;

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(std::string& out, const char* name, unsigned long long value,
            const std::string& labels = "") {
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += " " + std::to_string(value) + "\n";
}

struct VolumeFigures {
  std::string name;
  bool mounted = false;
  bool known = false;  // the information request answered
  uint64_t capacity = 0, free = 0, openFiles = 0, salvageable = 0;
};

int CollectVolume(ZEPVolumeInfo* volume, void* context) {
  auto* list = static_cast<std::vector<VolumeFigures>*>(context);
  if (list->size() >= kMaxVolumes) return 1;
  VolumeFigures v;
  v.name.assign(volume->name, strnlen(volume->name, sizeof volume->name));
  v.mounted = (volume->status & VOLUME_STATUS_MOUNTED) != 0;
  list->push_back(std::move(v));
  return 0;
}

// One entry of the statistics page: its name and value, when the value is a
// number.
struct Statistic {
  std::string name;
  double value;
};

int CollectStatistic(void* context, char* text, uint32_t textLength) {
  auto* list = static_cast<std::vector<Statistic>*>(context);
  std::vector<char> name(XML_PARM_NAME_SIZE), type(XML_PARM_NAME_SIZE), value(64);
  if (XMLParseParmEntry(text, text + textLength, name.data(), type.data(), value.data(),
                        static_cast<uint32_t>(value.size())) != 0) {
    return 0;  // an entry that cannot be read is left out, as the page does
  }
  char* end = nullptr;
  const double number = std::strtod(value.data(), &end);
  if (end != value.data() && *end == '\0' && std::isfinite(number)) {
    list->push_back({name.data(), number});
  }
  return 0;
}

// Space in clusters times the cluster's bytes, saturated instead of wrapping.
uint64_t Bytes(uint64_t clusters, uint64_t clusterBytes) {
  if (clusterBytes != 0 && clusters > UINT64_MAX / clusterBytes) return UINT64_MAX;
  return clusters * clusterBytes;
}

void VolumeDetails(VolumeFigures& v) {
  volumeinformationentry* record = GetVolumeInformation(v.name.c_str(), 6);
  if (record == nullptr) return;
  const uint64_t cluster = Bytes(record->sectorSize, record->sectorPerCluster);
  v.capacity = Bytes(record->clustersPerVolume, cluster);
  v.free = std::min(Bytes(record->freeClusters, cluster), v.capacity);
  v.salvageable = Bytes(record->purgeableBlocks + record->notYetPurgeableBlocks, cluster);
  v.openFiles = record->dcNormalOpenCount + record->dcLazyOpenCount;
  v.known = true;
  std::free(record);
}

// The drain is the plug-in's own state, shown whether the daemon answers or
// not: an alert can tell that every client still connected will be cleared.
void DrainFigures(std::string& out) {
  const drain::Status status = drain::Current();
  Family(out, "zep_drain_active", "gauge",
         "1 while a drain counts down to clearing every connection left.");
  Sample(out, "zep_drain_active", status.running ? 1 : 0);
  if (!status.running) return;
  Family(out, "zep_drain_seconds_left", "gauge",
         "Seconds until the running drain clears the connections left.");
  Sample(out, "zep_drain_seconds_left", static_cast<uint64_t>((status.msLeft + 999) / 1000));
}

// What one scrape asked the daemon, each answer with its result.
struct Scrape {
  ServerConnInfo_v1 conn{};
  int connRc = 0;
  ServerStatistics stats{};
  int statsRc = 0;
  std::vector<Statistic> entries;
  int entriesRc = 0;
  std::vector<VolumeFigures> volumes;
  int volumesRc = 0;

  // The first request that failed, in the order they were made.
  int Result() const {
    return connRc != 0 ? connRc : statsRc != 0 ? statsRc : entriesRc != 0 ? entriesRc : volumesRc;
  }
};

// The daemon's answers, each request made only while the ones before it succeed.
Scrape Gather() {
  Scrape s;
  char errorText[XML_ERROR_TEXT_SIZE] = {};
  s.connRc = GetServerConnInfo(&s.conn, 0, errorText);
  s.statsRc = s.connRc == 0 ? GetServerStats(1, &s.stats) : s.connRc;
  s.entriesRc =
      s.statsRc == 0 ? GetServerStats(1, CollectStatistic, nullptr, &s.entries) : s.statsRc;
  s.volumesRc = s.statsRc == 0 ? GetVolumes(CollectVolume, nullptr, &s.volumes) : s.statsRc;
  if (s.volumesRc == 1 && s.volumes.size() >= kMaxVolumes) s.volumesRc = 0;  // stopped at the cap
  if (s.volumesRc == 0) {
    for (auto& v : s.volumes)
      VolumeDetails(v);
  }
  return s;
}

void ConnectionFigures(std::string& out, const ServerConnInfo_v1& conn) {
  Family(out, "zep_connections_in_use", "gauge", "Connection slots in use.");
  Sample(out, "zep_connections_in_use", static_cast<uint32_t>(conn.connectionSlotsInUse));
  Family(out, "zep_connections_allowed", "gauge", "Connection slots the server allows.");
  Sample(out, "zep_connections_allowed", static_cast<uint32_t>(conn.connectionSlotsAvailable));
  const int64_t loggedIn = static_cast<int64_t>(conn.connectionSlotsInUse) - conn.notLoggedInCount;
  Family(out, "zep_connections_logged_in", "gauge", "Connections that are logged in.");
  Sample(out, "zep_connections_logged_in", loggedIn > 0 ? static_cast<uint64_t>(loggedIn) : 0);
  Family(out, "zep_logins_enabled", "gauge", "1 when new logins are allowed.");
  Sample(out, "zep_logins_enabled", conn.loginState != 0 ? 1 : 0);
}

void ServerFigures(std::string& out, const ServerStatistics& stats) {
  struct Figure {
    const char* name;
    const char* type;
    const char* help;
    uint64_t value;
  };
  const Figure figures[] = {
      {"zep_requests_total", "counter", "Requests the server has served.", stats.zepRequests},
      {"zep_read_bytes_total", "counter", "Bytes the server has read for its clients.",
       stats.bytesRead},
      {"zep_written_bytes_total", "counter", "Bytes the server has written for its clients.",
       stats.bytesWritten},
      {"zep_packets_accepted_total", "counter", "Request packets accepted.", stats.packetsAccepted},
      {"zep_packets_dumped_total", "counter", "Request packets dropped.", stats.packetsDumped},
      {"zep_duplicate_replies_total", "counter", "Replies sent again for repeated requests.",
       stats.zepDuplicateReplies},
      {"zep_uptime_seconds", "gauge", "Seconds since the server started.", stats.serverUpTime},
      {"zep_connection_slots_peak", "gauge", "Most connection slots in use at once.",
       static_cast<uint32_t>(stats.peakConnectionSlots)},
      {"zep_open_files", "gauge", "Files open on the server.",
       static_cast<uint32_t>(stats.numberOfOpenFiles)},
      {"zep_mounted_volumes", "gauge", "Volumes mounted.",
       static_cast<uint32_t>(stats.numberOfMountedVolumes)},
  };
  for (const auto& f : figures) {
    Family(out, f.name, f.type, f.help);
    Sample(out, f.name, f.value);
  }
}

void StatisticFigures(std::string& out, const std::vector<Statistic>& entries) {
  Family(out, "zep_server_statistic", "gauge",
         "The figures of the statistics page, by their name (numbers only).");
  std::set<std::string> seen;  // a name the daemon repeats is one series
  for (const auto& e : entries) {
    if (!seen.insert(e.name).second) continue;
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", e.value);
    out += "zep_server_statistic{name=\"" + LabelValue(e.name) + "\"} " + number + "\n";
  }
}

void VolumeFamilies(std::string& out, const std::vector<VolumeFigures>& volumes) {
  struct PerVolume {
    const char* name;
    const char* help;
    bool needsDetails;
    uint64_t (*value)(const VolumeFigures&);
  };
  static const PerVolume kPerVolume[] = {
      {"zep_volume_mounted", "1 when the volume is mounted.", false,
       [](const VolumeFigures& v) -> uint64_t { return v.mounted ? 1 : 0; }},
      {"zep_volume_capacity_bytes", "Size of the volume.", true,
       [](const VolumeFigures& v) { return v.capacity; }},
      {"zep_volume_used_bytes", "Space in use on the volume.", true,
       [](const VolumeFigures& v) { return v.capacity - v.free; }},
      {"zep_volume_free_bytes", "Free space on the volume.", true,
       [](const VolumeFigures& v) { return v.free; }},
      {"zep_volume_open_files", "Files open on the volume.", true,
       [](const VolumeFigures& v) { return v.openFiles; }},
      {"zep_volume_salvageable_bytes", "Space of deleted files that can still be salvaged.", true,
       [](const VolumeFigures& v) { return v.salvageable; }},
  };
  for (const auto& f : kPerVolume) {
    Family(out, f.name, "gauge", f.help);
    for (const auto& v : volumes) {
      if (f.needsDetails && !v.known) continue;
      Sample(out, f.name, f.value(v), "volume=\"" + LabelValue(v.name) + "\"");
    }
  }
}

// The plug-in's own: whether its audit trail keeps up.
void AuditFigures(std::string& out) {
  Family(out, "zep_audit_records_lost_total", "counter",
         "Audit records that could not be written since the plug-in started.");
  Sample(out, "zep_audit_records_lost_total", audit::LostRecords());
}

std::string Render(int* rc) {
  const Scrape scrape = Gather();
  *rc = scrape.Result();
  std::string out;
  Family(out, "zep_up", "gauge", "1 when the file server answered every request of this scrape.");
  Sample(out, "zep_up", *rc == 0 ? 1 : 0);
  DrainFigures(out);
  if (scrape.connRc == 0) ConnectionFigures(out, scrape.conn);
  if (scrape.statsRc == 0) ServerFigures(out, scrape.stats);
  if (scrape.entriesRc == 0) StatisticFigures(out, scrape.entries);
  if (scrape.volumesRc == 0) VolumeFamilies(out, scrape.volumes);
  AuditFigures(out);
  return out;
}

}  // namespace

std::string LabelValue(std::string_view text) {
  std::string out;
  for (unsigned char c : json::ValidUtf8(text)) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\xEF\xBF\xBD";  // no escape for it, and a scrape refuses it raw
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zep::metrics

int qav2zepMetricsHandler(QAV_REQUEST request) {
  try {
    int rc = 0;
    const std::string text = zep::metrics::Render(&rc);
    HttpSendDataSprintf(request, "%s", text.c_str());
    return rc;
  } catch (...) {
    return 12;
  }
}
