// Fuzz target of uploads: any body, under any multipart content type, posted
// to a folder's upload address of an in-process CivetWeb server and read by
// the upload tool into a real folder. Whatever arrives, the answer is 200,
// 400, 413 or 415, no temporary file stays behind, nothing appears outside the
// folder, and every file kept has a name the tool accepts.
//
// Input: the Content-Type value up to the first line break, then the body.
#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/libqav/request.h"
#include "host/qavhost/config.h"
#include "host/qavhost/tools.h"
#include "host/qavhost/transport.h"

#include "fuzz/fuzz_support.h"

namespace {

using zep::fuzzing::Check;

// Small, so that the fuzzer reaches the limit.
constexpr unsigned long long kUploadLimit = 2048;

struct Setup {
  std::string area;  // the tool root: the folder and what it holds
  qavhost::ToolPlace folder;
  qavhost::Config config;
  mg_context* ctx = nullptr;
  int port = 0;
};

int Handle(mg_connection* conn, void* data) {
  auto* s = static_cast<Setup*>(data);
  qavhost::CivetTransport transport(conn, false, 0);
  qav::host::RequestInfo info;
  info.method = "POST";
  info.path = s->folder.Absolute();
  info.hasQuery = true;
  info.query = "UPLOAD";
  info.callFlags = QAV_CALL_ADMIN;
  info.loginFlags = QAV_LOGIN_ADMIN;
  info.user = "fuzz";
  info.role = "administrator";
  qav::host::Request r(info, &transport);
  qavhost::ToolRequest t;
  t.conn = conn;
  t.page = &r;
  t.config = &s->config;
  t.method = "POST";
  t.path = info.path;
  t.query = info.query;
  t.administrator = true;
  t.user = info.user;
  t.role = info.role;
  t.remote = "127.0.0.1";
  t.transport = &transport;
  return qavhost::UploadTool(t, s->folder);
}

Setup& TheSetup() {
  static Setup* s = [] {
    auto* s = new Setup;
    const char* root = std::getenv("ZEP_ROOT");
    std::string base = root && *root ? root : "/tmp";
    char dir[] = "/upload-XXXXXX";
    std::string pattern = base + dir;
    if (!mkdtemp(pattern.data())) std::abort();
    s->area = pattern;
    s->folder.root.path = s->area;
    s->folder.root.writable = true;  // a volume's folder, not a served one
    s->folder.rest = "in";
    if (mkdir((s->area + "/in").c_str(), 0755) != 0) std::abort();
    s->config.uploadLimit = kUploadLimit;
    mg_init_library(0);
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "1", nullptr};
    mg_callbacks callbacks{};
    s->ctx = mg_start(&callbacks, nullptr, options);
    if (!s->ctx) std::abort();
    mg_set_request_handler(s->ctx, "/", &Handle, s);
    mg_server_port ports[1] = {};
    if (mg_get_server_ports(s->ctx, 1, ports) != 1) std::abort();
    s->port = ports[0].port;
    return s;
  }();
  return *s;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out.push_back(name);
    }
    closedir(d);
  }
  return out;
}

// Sends the request and reads the answer up to the end of the connection.
std::string Post(int port, std::string_view type, std::string_view body) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
  std::string request = "POST /up?UPLOAD HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  request += "Content-Type: " + std::string(type) + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server answered early and closed
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = TheSetup();
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t eol = in.find('\n');
  if (eol == std::string_view::npos) return 0;
  std::string type(in.substr(0, eol));
  for (char c : type)
    if (c == '\r' || c == '\0') return 0;  // not a header line
  const std::string answer = Post(s.port, type, in.substr(eol + 1));

  // CivetWeb itself answers a malformed request (in HTTP/1.0). A body it
  // stops reading early leaves bytes unread when the server closes, and the
  // kernel then resets the connection: the answer is lost on the way.
  if (!answer.empty()) {
    const std::string_view status = std::string_view(answer).substr(0, 13).substr(8);
    Check(answer.starts_with("HTTP/1.") &&
          (status == " 200 " || status == " 400 " || status == " 413 " || status == " 415 "));
  }
  const std::string folder = s.folder.Absolute();
  Check(Names(s.area) == std::vector<std::string>{"in"});
  for (const std::string& name : Names(folder)) {
    Check(!name.starts_with(".qavupload-"));
    for (unsigned char c : name)
      Check(c >= 0x20 && c != 0x7f && c != '\\');
    unlink((folder + "/" + name).c_str());
  }
  return 0;
}
