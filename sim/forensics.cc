// The forensic family: "CSI_Request" documents on the audit code of both
// sockets (info, enumeration, get, modify, rotate) and the "forensics" seed
// section.
#include "sim/forensics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ipc/frame.h"
#include "sim/console.h"
#include "sim/families.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

constexpr char kRequestRoot[] = "CSI_Request";
constexpr char kReplyRoot[] = "CSI_Reply";
// Failure codes given to reply.Fail: kInvalid for a missing or out-of-range element or an empty id
// list, kVersion for a diagnostic level other than 1, and kNoSuchEntry for an article id the
// service does not hold.
constexpr int kInvalid = 22;
constexpr int kVersion = 34;
constexpr int kNoSuchEntry = 61;
// Upper bound for the 32-bit numbers read from requests and seed attributes; it is held as int64_t
// so it fits ReadNumber's bounds and compares directly with the result of strtoull.
constexpr int64_t kU32Max = 0xFFFFFFFFll;

// The socket of the request being served: the audit handlers of the two
// sockets share the operations and differ only in the service they touch.
thread_local Socket current_socket = Socket::kZepserv;

// Indexes the two-entry services array by the enum value of the socket that HandleAudit set for
// this thread; callers hold state.forensics.mutex while they use the result.
ForensicService& ServiceOf(State& state) {
  return state.forensics.services[static_cast<int>(current_socket)];
}

// Lowercase hex with a 0x prefix, e.g. 26 gives "0x1a"; the longest text, "0xffffffff", fits the
// 16-byte buffer with its terminator.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Numbers of the plug-in's requests are decimal.
bool ReadNumber(const pugi::xml_node& parent, const char* name, int64_t min, int64_t max,
                int64_t* out, ConsoleReply& reply) {
  std::optional<int64_t> value;
  std::string error;
  if (!ChildInteger(parent, name, min, max, &value, &error)) {
    reply.Fail(kInvalid, error);
    return false;
  }
  // An absent element leaves value empty and is refused here as well, so every number read through
  // ReadNumber is required.
  if (!value) {
    reply.Fail(kInvalid, std::string("element ") + name + " is missing");
    return false;
  }
  *out = *value;
  return true;
}

void Info(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  int64_t level = 0;
  // When standardInfo is absent, child() yields an empty node, and the failure reports diagLevel
  // as missing.
  if (!ReadNumber(req.child("standardInfo"), "diagLevel", 0, kU32Max, &level, reply)) return;
  if (level != 1) {
    reply.Fail(kVersion, "only diagnostic level 1 is known");
    return;
  }
  // The lock is taken only after the request is parsed, and it is held while status, disable and
  // the names are copied, so a concurrent Modify or Rotate on the same service cannot interleave.
  std::lock_guard lock(state.forensics.mutex);
  const ForensicService& s = ServiceOf(state);
  pugi::xml_node info = reply.Operation("CSI_info").append_child("standardInfo");
  AddNumber(info, "diagLevel", 1);
  AddNumber(info, "status", s.status);
  AddText(info, "disable", Hex(s.disable));
  AddText(info, "nameSpace", s.marker);
  // fileName is left out of the reply when the service has no forensic file.
  if (!s.file.empty()) AddText(info, "fileName", s.file);
}

void AddArticle(pugi::xml_node parent, uint32_t id, const ForensicArticle& a) {
  pugi::xml_node e = parent.append_child("idInfo");
  AddText(e, "name", a.name);
  AddUnsigned(e, "id", id);
  AddText(e, "attributeInfo", Hex(a.attributes));
  AddUnsigned(e, "count", a.count);
}

// Every article from the index asked for, each with the index of the next
// one (-1 after the last).
void Enumerate(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  int64_t start = 0;
  if (!ReadNumber(req.child("idInfo"), "startIndex", 0, INT32_MAX, &start, reply)) return;
  std::lock_guard lock(state.forensics.mutex);
  const ForensicService& s = ServiceOf(state);
  pugi::xml_node op = reply.Operation("CSI_enumeration");
  // index counts positions in ascending id order. Example with three articles and start 1: the
  // first is skipped, the second is listed with startIndex 2 and the third with -1. A start at or
  // past the count gives an empty operation.
  int64_t index = 0;
  const int64_t total = static_cast<int64_t>(s.articles.size());
  for (const auto& [id, article] : s.articles) {
    if (index++ < start) continue;
    AddArticle(op, id, article);
    // The next index goes into the idInfo element that AddArticle has just appended.
    op.last_child()
        .append_child("startIndex")
        .text()
        .set(static_cast<long long>(index < total ? index : -1));
  }
}

// The ids of every "idInfo" of the request; false (reply failed) when one is
// missing or malformed, or when there is none.
bool RequestedIds(const pugi::xml_node& req, std::vector<uint32_t>* ids,
                  std::vector<uint32_t>* attributes, ConsoleReply& reply) {
  // Ids read before a failing entry stay in the vectors; callers return without using them when
  // this returns false.
  for (pugi::xml_node e = req.child("idInfo"); e; e = e.next_sibling("idInfo")) {
    int64_t id = 0, words = 0;
    if (!ReadNumber(e, "id", 0, kU32Max, &id, reply)) return false;
    ids->push_back(static_cast<uint32_t>(id));
    // Only Modify asks for attribute words, and a word is pushed for each id, so ids and words
    // keep the same length.
    if (attributes != nullptr) {
      if (!ReadNumber(e, "attributeInfo", 0, kU32Max, &words, reply)) return false;
      attributes->push_back(static_cast<uint32_t>(words));
    }
  }
  if (ids->empty()) {
    reply.Fail(kInvalid, "request names no article");
    return false;
  }
  return true;
}

// Stops at the first unknown id, before any reply operation is created or any article is touched.
bool AllKnown(const ForensicService& s, const std::vector<uint32_t>& ids, ConsoleReply& reply) {
  for (uint32_t id : ids) {
    if (s.articles.count(id) == 0) {
      reply.Fail(kNoSuchEntry, "no article " + std::to_string(id));
      return false;
    }
  }
  return true;
}

void Get(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  std::vector<uint32_t> ids;
  if (!RequestedIds(req, &ids, nullptr, reply)) return;
  std::lock_guard lock(state.forensics.mutex);
  const ForensicService& s = ServiceOf(state);
  if (!AllKnown(s, ids, reply)) return;
  pugi::xml_node op = reply.Operation("CSI_get");
  // A duplicated id is listed once for each time it is asked for.
  for (uint32_t id : ids)
    AddArticle(op, id, s.articles.at(id));
}

// Sets the attribute words; nothing changes unless every article is known.
void Modify(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  std::vector<uint32_t> ids, words;
  if (!RequestedIds(req, &ids, &words, reply)) return;
  std::lock_guard lock(state.forensics.mutex);
  ForensicService& s = ServiceOf(state);
  if (!AllKnown(s, ids, reply)) return;
  pugi::xml_node op = reply.Operation("CSI_modify");
  for (size_t i = 0; i < ids.size(); ++i) {
    // When an id is named twice, the word given last is the one kept.
    s.articles.at(ids[i]).attributes = words[i];
    pugi::xml_node e = op.append_child("idInfo");
    AddUnsigned(e, "id", ids[i]);
    AddText(e, "attributeInfo", Hex(words[i]));
  }
  Logf(Level::kInfo, "%s: %zu forensic article(s) modified", SocketLabel(current_socket),
       ids.size());
}

void Rotate(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  std::lock_guard lock(state.forensics.mutex);
  ForensicService& s = ServiceOf(state);
  // Rotation only increments the counter; no file is opened or renamed here.
  ++s.rotations;
  reply.Operation("CSI_rotate");
  Logf(Level::kInfo, "%s: forensic log rotated (%llu)", SocketLabel(current_socket),
       static_cast<unsigned long long>(s.rotations));
}

// zepsim's own query: the rotations so far, for tests.
void RotationCount(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  std::lock_guard lock(state.forensics.mutex);
  AddUnsigned(reply.Operation("zepsimRotations"), "count", ServiceOf(state).rotations);
}

// Linear search over the fixed table, returning nullptr for any other name.
ConsoleHandler FindOp(std::string_view name) {
  struct Op {
    const char* name;
    ConsoleHandler handler;
  };
  static const Op kOps[] = {
      {"CSI_info", Info},     {"CSI_enumeration", Enumerate}, {"CSI_get", Get},
      {"CSI_modify", Modify}, {"CSI_rotate", Rotate},         {"zepsimRotations", RotationCount},
  };
  for (const Op& op : kOps) {
    if (name == op.name) return op.handler;
  }
  return nullptr;
}

template <Socket socket>
void HandleAudit(State& state, Exchange& ex) {
  // The thread_local socket is set before dispatch so that every handler's ServiceOf reaches this
  // socket's service. Each template instance is a plain function, so each socket registers its own
  // handler.
  current_socket = socket;
  HandleXmlRequest(state, ex, kRequestRoot, kReplyRoot, FindOp);
}

void Register(Registry& registry) {
  registry.AddFrameHandler(Socket::kZepserv, frame::kCodeAudit, HandleAudit<Socket::kZepserv>);
  registry.AddFrameHandler(Socket::kZep2ruk, frame::kCodeAudit, HandleAudit<Socket::kZep2ruk>);
}

// ---------------------------------------------------------------------------
// Seed

bool AttrU32(const pugi::xml_node& n, const char* name, uint32_t* out, std::string* error) {
  // An absent attribute returns true and leaves *out unchanged, so the caller's default stays.
  // Base 0 accepts decimal, 0x hex and leading-zero octal. Empty text, a leading '-', trailing
  // characters, range errors and values above 32 bits are refused.
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return true;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(a.value(), &end, 0);
  if (*a.value() == '\0' || *a.value() == '-' || *end != '\0' || errno != 0 || v > kU32Max) {
    *error = std::string("attribute ") + name + " is not a 32-bit number: \"" + a.value() + "\"";
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool LoadService(const pugi::xml_node& n, ForensicService* s, std::string* error) {
  uint32_t status = 0;
  if (!AttrU32(n, "status", &status, error) || !AttrU32(n, "disable", &s->disable, error))
    return false;
  // Status is read unsigned, then reinterpreted, so "0xFFFFFFFF" gives -1.
  s->status = static_cast<int32_t>(status);
  // A missing nameSpace or fileName attribute gives an empty string, which for fileName means no
  // file.
  s->marker = n.attribute("nameSpace").value();
  s->file = n.attribute("fileName").value();
  int index = 0;
  for (pugi::xml_node a = n.child("article"); a; a = a.next_sibling("article")) {
    ++index;
    uint32_t id = 0;
    ForensicArticle article;
    // The id is the only required attribute of an article; attributes and count default to 0.
    if (!a.attribute("id")) {
      *error = "article #" + std::to_string(index) + ": no id";
      return false;
    }
    if (!AttrU32(a, "id", &id, error) || !AttrU32(a, "attributes", &article.attributes, error) ||
        !AttrU32(a, "count", &article.count, error)) {
      *error = "article #" + std::to_string(index) + ": " + *error;
      return false;
    }
    article.name = a.attribute("name").value();
    // emplace does not overwrite, so a repeated id is detected and refused.
    if (!s->articles.emplace(id, std::move(article)).second) {
      *error =
          "article #" + std::to_string(index) + ": id " + std::to_string(id) + " is listed twice";
      return false;
    }
  }
  return true;
}

// <forensics><service socket="zepserv|zep2ruk" status=".." disable=".."
//   nameSpace=".." fileName=".."><article id=".." name=".." attributes=".."
//   count=".."/>...</service></forensics>
bool LoadSeed(const pugi::xml_node& seed, State& state, std::string* error) {
  pugi::xml_node section = seed.child("forensics");
  if (!section) return true;
  for (pugi::xml_node n = section.child("service"); n; n = n.next_sibling("service")) {
    const std::string which = n.attribute("socket").value();
    int index = -1;
    if (which == "zepserv") index = static_cast<int>(Socket::kZepserv);
    if (which == "zep2ruk") index = static_cast<int>(Socket::kZep2ruk);
    if (index < 0) {
      *error = "forensics: service socket must be zepserv or zep2ruk, not \"" + which + "\"";
      return false;
    }
    ForensicService s;
    // The service is built in a local first, so a refused service leaves that socket's state as it
    // was, though services accepted earlier in the section are already stored.
    if (!LoadService(n, &s, error)) {
      *error = "forensics (" + which + "): " + *error;
      return false;
    }
    // A later service element for the same socket replaces the earlier one entirely, and a socket
    // that is not listed keeps its current state.
    state.forensics.services[index] = std::move(s);
  }
  return true;
}

}  // namespace

Family ForensicsFamily() {
  return {"forensics", Register, LoadSeed, {}};
}

}  // namespace zep::sim
