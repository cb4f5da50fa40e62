// qav2zepctl: asks the running plug-in questions over its local socket.
//
//   qav2zepctl version    prints the build identification of the plug-in
//
// Only the superuser may ask, and only a listener owned by the superuser is
// believed. Exit status: 0 success, 1 the request failed, 2 usage,
// 3 the plug-in is not running, 4 the caller or the listener is not the
// superuser.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "ipc/ipc_client.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kNotRunning = 3, kNotSuperuser = 4 };
constexpr uint32_t kTimeoutMs = 10000;
constexpr int kErrPeerNotSuperuser = 13;

int Usage() {
  std::fprintf(stderr, "usage: qav2zepctl version\n");
  return kUsage;
}

std::string Request(zep::xml::TagIndex procedure) {
  std::string root(zep::xml::TagView(zep::xml::kTagLibqav2zepRequestTag));
  std::string name(zep::xml::TagView(procedure));
  return "<" + root + "><" + name + "/></" + root + ">";
}

int Version() {
  std::string socket = zep::names::Rooted(zep::names::kPluginSocket);
  std::string request = Request(zep::xml::kTagVersionTag);
  size_t length = 0;
  char* reply = nullptr;
  int rc = IPCServRequestExWRecvTO(socket.c_str(), zep::frame::kCodePluginRpc, request.size(),
                                   request.data(), &length, &reply, kTimeoutMs);
  if (rc != 0) {
    std::free(reply);
    if (rc == ECONNREFUSED || rc == ENOENT) {
      std::fprintf(stderr, "qav2zepctl: the plug-in is not running (nothing listens on %s)\n",
                   socket.c_str());
      return kNotRunning;
    }
    if (rc == kErrPeerNotSuperuser) {
      std::fprintf(stderr,
                   "qav2zepctl: the listener on %s does not belong to the superuser; not asked\n",
                   socket.c_str());
      return kNotSuperuser;
    }
    if (rc == 22)
      std::fprintf(stderr, "qav2zepctl: the plug-in refused the request (status 22)\n");
    else if (rc > 0)
      std::fprintf(stderr, "qav2zepctl: request failed: %s (%d)\n", std::strerror(rc), rc);
    else
      std::fprintf(stderr, "qav2zepctl: request failed (status %d)\n", rc);
    return kFailed;
  }
  char errorText[XML_ERROR_TEXT_SIZE];
  int result =
      reply != nullptr ? CheckForError(static_cast<uint32_t>(length), reply, errorText) : 0;
  uint32_t versionLength = 0;
  char* version = reply != nullptr
                      ? XML_getdata(reply, static_cast<uint32_t>(length),
                                    zep::xml::Tag(zep::xml::kTagVersionTag), &versionLength)
                      : nullptr;
  int exitCode = kOk;
  if (result != 0) {
    std::fprintf(stderr, "qav2zepctl: the plug-in answered with error %d %s\n", result, errorText);
    exitCode = kFailed;
  } else if (version == nullptr) {
    std::fprintf(stderr, "qav2zepctl: the reply carries no identification\n");
    exitCode = kFailed;
  } else {
    std::printf("%.*s\n", static_cast<int>(versionLength), version);
  }
  std::free(reply);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage();
  if (std::string_view(argv[1]) != "version") return Usage();
  if (geteuid() != 0) {
    std::fprintf(stderr, "qav2zepctl: only the superuser may ask the plug-in; run it as root\n");
    return kNotSuperuser;
  }
  return Version();
}
