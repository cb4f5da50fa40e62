// A daemon in front of zepsim that passes every request on unchanged and
// keeps a copy of each: a test points the plug-in's client at it and sees
// exactly what the plug-in asked (zepsim's own refusals then cannot hide a
// request that should never have been sent).
#pragma once

#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "messages/scripted_peer.h"
#include "tests/support/zepsim_process.h"

namespace zep::testing {

class RecordingProxy {
 public:
  // Listens on the rooted daemon name with `suffix`; forwards to zepsim on
  // the rooted daemon name (start zepsim first).
  explicit RecordingProxy(const std::string& suffix = ".proxy")
      : name_(names::Rooted(names::kZepservSocket) + suffix),
        peer_(name_, [](const std::string& body) {
          auto reply = RawExchange(
              names::Rooted(names::kZepservSocket),
              IsFileRequest(body) ? frame::kCodeFileShell : frame::kCodeXmlConsole, body);
          if (!reply || !reply->have_body) return ScriptedPeer::Answer{0, "", true};
          return ScriptedPeer::Answer{reply->status, reply->body};
        }) {}

  bool ok() const { return peer_.ok(); }
  const std::string& name() const { return name_; }

  // The binary file requests seen (header and body), oldest first.
  std::vector<std::string> FileRequests() {
    std::vector<std::string> out;
    for (const std::string& r : peer_.requests()) {
      if (IsFileRequest(r)) out.push_back(r);
    }
    return out;
  }
  // Every request seen (file requests and XML ones), oldest first.
  std::vector<std::string> Requests() { return peer_.requests(); }
  void Clear() { peer_.ClearRequests(); }

  // A file request opens with the shell header's two marker bytes.
  static bool IsFileRequest(const std::string& body) {
    return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xEB &&
           static_cast<unsigned char>(body[1]) == 0xFE;
  }

 private:
  std::string name_;
  ScriptedPeer peer_;
};

}  // namespace zep::testing
