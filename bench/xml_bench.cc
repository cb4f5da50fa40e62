// The in-place reader against a full parse by pugixml, on a reply of about
// 1 MB: finding the root and checking the result, and reading every entry.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "xml/xml_reader.h"

namespace {

// A connection list reply of about 1 MB (4,000 entries), with or without a
// result element (without one, CheckForError scans every tag).
std::string MakeReply(bool with_result) {
  std::string r = "<zepConsoleReply>\n";
  if (with_result) r += "<result value=\"0\"/>\n";
  r += "<listConnections>\n";
  int station = 1;
  while (r.size() < (1u << 20) - 300) {
    r += "<connectionTag><stationNumberTag>" + std::to_string(station) +
         "</stationNumberTag><zepRequests>" + std::to_string(station * 7) +
         "</zepRequests><bytesRead>123456789</bytesRead><bytesWritten>987654321</bytesWritten>"
         "<name>CN=user" +
         std::to_string(station) +
         ".OU=staff.O=example</name><loginTime>2024-05-01 12:00:00</loginTime>"
         "<licensedState>yes</licensedState><encrypted>no</encrypted><mfa>none</mfa>"
         "</connectionTag>\n";
    ++station;
  }
  r += "</listConnections>\n</zepConsoleReply>\n";
  return r;
}

const std::string& Reply(bool with_result) {
  static const std::string with = MakeReply(true);
  static const std::string without = MakeReply(false);
  return with_result ? with : without;
}

// Root element and result convention, as every exchange starts.
void BM_Reader_RootAndResult(benchmark::State& state) {
  std::vector<char> buffer(Reply(state.range(0)).begin(), Reply(state.range(0)).end());
  for (auto _ : state) {
    XML_ElementInfo_s info;
    int rc =
        XML_GetTagElement("zepConsoleReply", buffer.data(), buffer.data() + buffer.size(), &info);
    rc |= CheckForError(static_cast<uint32_t>(buffer.size()), buffer.data(), nullptr);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_Reader_RootAndResult)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Every entry read field by field, as the list scanner does.
void BM_Reader_ScanAllEntries(benchmark::State& state) {
  std::vector<char> buffer(Reply(true).begin(), Reply(true).end());
  char* end = buffer.data() + buffer.size();
  for (auto _ : state) {
    char* body = nullptr;
    GetReplyBody(buffer.data(), static_cast<uint32_t>(buffer.size()), "listConnections", &body);
    int64_t sum = 0;
    XML_ElementInfo_s entry;
    for (char* p = body; XML_GetTagElement("connectionTag", p, end, &entry) == 0;
         p = entry.elementEnd + 1) {
      int32_t station = 0, requests = 0;
      char name[514];
      GetIntValue("stationNumberTag", &entry, &station);
      GetIntValue("zepRequests", &entry, &requests);
      CopyString("name", entry.contentStart, entry.contentLength, sizeof name, name);
      sum += station + requests + name[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_Reader_ScanAllEntries)->Unit(benchmark::kMicrosecond);

// A full parse of the same text.
void BM_Pugixml_Parse(benchmark::State& state) {
  const std::string& reply = Reply(true);
  for (auto _ : state) {
    pugi::xml_document doc;
    pugi::xml_parse_result ok = doc.load_buffer(reply.data(), reply.size());
    benchmark::DoNotOptimize(ok.status);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_Pugixml_Parse)->Unit(benchmark::kMicrosecond);

// A full parse and a walk over every entry.
void BM_Pugixml_ParseAndScanAllEntries(benchmark::State& state) {
  const std::string& reply = Reply(true);
  for (auto _ : state) {
    pugi::xml_document doc;
    doc.load_buffer(reply.data(), reply.size());
    int64_t sum = 0;
    pugi::xml_node list = doc.child("zepConsoleReply").child("listConnections");
    for (pugi::xml_node c : list.children("connectionTag")) {
      sum += c.child("stationNumberTag").text().as_int() + c.child("zepRequests").text().as_int() +
             c.child("name").text().get()[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_Pugixml_ParseAndScanAllEntries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
