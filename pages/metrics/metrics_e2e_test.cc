// /metrics over HTTP with the plug-in and zepsim: the text passes promtool,
// only allowed addresses or the token read it, and a real Prometheus server
// scraping qavhost reads back the figures zepsim holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "common/fixed_names.h"
#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "ipc/ipc_client.h"
#include "messages/connections.h"
#include "messages/volumes.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"
#include "xml/xml_reader.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;
using qav::testclient::RunShell;

constexpr char kToken[] = "scrape-token-0123456789";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

class MetricsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()),
                           &error))
        << error;
    ASSERT_TRUE(host_.Start(
        {std::string("plugin=") + ZEP_PLUGIN_PATH, std::string("metrics_token=") + kToken}))
        << host_.Read("stderr");
  }
  void TearDown() override {
    if (prometheus_ > 0) {
      kill(prometheus_, SIGTERM);
      waitpid(prometheus_, nullptr, 0);
    }
  }

  HttpResponse Scrape(const std::string& source, std::vector<std::string> headers = {}) {
    HttpClient c("127.0.0.1", host_.port());
    c.SetSourceAddress(source);
    HttpResponse r;
    EXPECT_TRUE(c.Send("GET", "/metrics", headers, "", &r));
    return r;
  }

  // The value of an instant query's first sample ("" when there is none yet).
  std::string Query(int port, const std::string& query) {
    HttpClient c("127.0.0.1", port);
    HttpResponse r;
    if (!c.Send("GET", "/api/v1/query?query=" + query, {}, "", &r) || r.status != 200) return "";
    const std::string mark = "\"value\":[";
    size_t at = r.body.find(mark);
    if (at == std::string::npos) return "";
    at = r.body.find(",\"", at);
    if (at == std::string::npos) return "";
    at += 2;
    return r.body.substr(at, r.body.find('"', at) - at);
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  HostProcess host_;
  pid_t prometheus_ = -1;
};

TEST_F(MetricsOverHttp, PromtoolAcceptsTheFiguresAndOnlyAllowedReadersGetThem) {
  // A request is counted just after its response went out: the figures of
  // an earlier scrape show up.
  HttpResponse r = Scrape("127.0.0.1");
  for (int i = 0; i < 50 && !Has(r.body, "qavhost_http_requests_total{code=\"200\"}"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r = Scrape("127.0.0.1");
  }
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* figure :
       {"qavhost_http_requests_total{code=", "qavhost_http_request_duration_seconds_bucket{le=",
        "qavhost_open_connections ", "qavhost_login_failures_total 0", "zep_up 1",
        "zep_connections_in_use ", "zep_connections_logged_in ", "zep_requests_total ",
        "zep_server_statistic{name=", "zep_volume_capacity_bytes{volume=\"DATA\"} ",
        "zep_volume_mounted{volume=\"HOME\"} 1"}) {
    EXPECT_TRUE(Has(r.body, figure)) << figure << "\n" << r.body;
  }
  std::ofstream(host_.File("metrics.txt")) << r.body;
  EXPECT_EQ(RunShell("promtool check metrics < '" + host_.File("metrics.txt") + "' > '" +
                     host_.File("promtool.txt") + "' 2>&1"),
            0)
      << host_.Read("promtool.txt");

  auto c = host_.Client();
  EXPECT_TRUE(host_.Login(*c, "alice", "wrong").empty());
  EXPECT_TRUE(Has(Scrape("127.0.0.1").body, "qavhost_login_failures_total 1"));

  struct Case {
    const char* source;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"127.0.0.2", {}, 200},  // loopback network
      {"127.0.0.1", {"Authorization: Bearer wrong"}, 200},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Scrape(k.source, k.headers).status, k.status) << k.source;
  }
  // Outside the allowed networks only the token opens it.
  host_.Stop();
  for (const char* bad :
       {"metrics_allow=10.0.0.0/33", "metrics_allow=10.0.0", "metrics_token=short"}) {
    EXPECT_FALSE(host_.Start({bad})) << bad;
    host_.Stop();
  }
  ASSERT_TRUE(host_.Start({std::string("plugin=") + ZEP_PLUGIN_PATH, "metrics_allow=127.0.0.1/32",
                           std::string("metrics_token=") + kToken}));
  const Case outside[] = {
      {"127.0.0.2", {}, 403},
      {"127.0.0.2", {"Authorization: Bearer wrong-token-0123456789"}, 403},
      {"127.0.0.2", {std::string("Authorization: Bearer ") + kToken}, 200},
      {"127.0.0.1", {}, 200},
  };
  for (const auto& k : outside) {
    EXPECT_EQ(Scrape(k.source, k.headers).status, k.status)
        << k.source << (k.headers.empty() ? "" : " " + k.headers[0]);
  }
}

TEST_F(MetricsOverHttp, PrometheusReadsBackZepsimsFigures) {
  const int port = FreePort();
  ASSERT_GT(port, 0);
  const std::string dir = host_.File("prometheus");
  ASSERT_EQ(RunShell("mkdir -p '" + dir + "/data'"), 0);
  std::ofstream(dir + "/prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
         "  - job_name: qavhost\n    static_configs:\n      - targets: ['127.0.0.1:"
      << host_.port() << "']\n";
  prometheus_ = fork();
  ASSERT_GE(prometheus_, 0);
  if (prometheus_ == 0) {
    const std::string log = dir + "/prometheus.log";
    freopen(log.c_str(), "w", stdout);
    freopen(log.c_str(), "a", stderr);
    const std::string config = "--config.file=" + dir + "/prometheus.yml";
    const std::string data = "--storage.tsdb.path=" + dir + "/data";
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    execlp("prometheus", "prometheus", config.c_str(), data.c_str(), listen.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // zepsim's own figures, asked directly.
  ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  ServerConnInfo_v1 info{};
  char errorText[XML_ERROR_TEXT_SIZE] = {};
  ASSERT_EQ(GetServerConnInfo(&info, 0, errorText), 0) << errorText;
  volumeinformationentry* data = GetVolumeInformation("DATA", 6);
  ASSERT_NE(data, nullptr);
  const unsigned long long capacity = static_cast<unsigned long long>(data->clustersPerVolume) *
                                      data->sectorSize * data->sectorPerCluster;
  std::free(data);
  CloseIPCServLib();

  std::string inUse, size;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((inUse.empty() || size.empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    inUse = Query(port, "zep_connections_in_use");
    size = Query(port, "zep_volume_capacity_bytes%7Bvolume%3D%22DATA%22%7D");
  }
  EXPECT_EQ(inUse, std::to_string(info.connectionSlotsInUse))
      << host_.Read("prometheus/prometheus.log");
  ASSERT_FALSE(size.empty());
  EXPECT_EQ(std::strtoull(size.c_str(), nullptr, 10), capacity) << size;
  EXPECT_GT(capacity, 0u);
}

}  // namespace
