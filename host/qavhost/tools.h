// The host's file tools: upload, text search, file search, inventory, the
// framed log view, the process page, and the folder addresses that lead to
// the browse page. Administrators only; every path beneath a volume or a
// `files` folder (tool_roots.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/fs_identity.h"
#include "common/human.h"
#include "common/open_beneath.h"
#include "host/libqav/request.h"
#include "host/qavhost/tool_roots.h"

struct mg_connection;

namespace qavhost {

struct Config;
class CivetTransport;

// One request to a tool.
struct ToolRequest {
  mg_connection* conn = nullptr;
  qav::host::Request* page = nullptr;  // the response
  const Config* config = nullptr;
  std::vector<VolumePlugin> volumePlugins;  // what the plug-ins say of their volumes
  std::vector<ToolRoot> roots;              // filled by RouteTool
  bool rootsComplete = true;                // every plug-in listed its volumes
  std::string method;                       // GET, HEAD or POST
  std::string path;                         // decoded
  std::string query;                        // without "?", as sent
  std::string body;  // a posted form (not for uploads, whose body is streamed)
  bool administrator = false;
  // Who asks, for the records of changes (uploads).
  std::string user;
  std::string role;
  std::string remote;
  CivetTransport* transport = nullptr;  // where the response goes, counted
};

// True when the request's body is an upload (a POST whose query's keyword is
// "UPLOAD"), streamed by the upload itself: the server must not read it first.
bool IsUploadRequest(std::string_view method, std::string_view query);

// Serves the request when it names a tool; 0 when it does not (the server
// goes on to the plug-ins). Otherwise the status sent.
int RouteTool(ToolRequest& t);

// ---- Shared by the tools ----

// The text in the reader's language (the host's catalogue).
using qav::host::Tr;

// Starts a framed page with `status` (title escaped here).
void StartToolPage(ToolRequest& t, int status, std::string_view title);
void EndToolPage(ToolRequest& t);
// Writes `out`, a link back to `back` (when there is one) and ends the page;
// returns 200.
int EndToolPageWithBack(ToolRequest& t, std::string out, const std::string& back);
// A complete framed page with one message: a refusal or an outcome. Returns
// `status`.
int ToolMessage(ToolRequest& t, int status, std::string_view title, std::string_view message,
                std::string_view backLink = "");
// The language of the tools' pages, for the figures (common/human.h).
zep::human::Language ToolLanguage();
// Thousands separators ("1.234.567" in German, "1,234,567" otherwise).
std::string Grouped(unsigned long long n);
// "12,3 MiB" / "12.3 MiB".
std::string HumanSize(unsigned long long n);
// HumanSize as markup, with the exact count on hover.
std::string HumanSizeHtml(unsigned long long n);
// The host's one form reader: a field of `text` (a body or a query),
// URL-decoded once; "" when absent or when its decoded value is longer than
// `capacity` bytes (then *tooLong is set).
std::string FormField(const std::string& text, const char* name, size_t capacity = 4096,
                      bool* tooLong = nullptr);
std::string Escape(std::string_view text);

// A tool's folder opened beneath its root with the superuser's file rights,
// which it holds while it lives (administrators' file work always runs so).
struct ToolFolder {
  zep::FsIdentityGuard identity{0, 0};
  zep::UniqueFd dir;
  int status = 0;             // 0 when open; else 403 (no file rights) or 404 (no such folder)
  const char* why = nullptr;  // the refusal's message, untranslated
};
ToolFolder OpenToolFolder(const ToolPlace& place);

// The tools, each in its own file.
int UploadTool(ToolRequest& t, const ToolPlace& folder);
// An upload refused before its body is read: one record of it (target: the
// folder's path) and the refusal page with `status`.
int RefuseUpload(ToolRequest& t, const std::string& target, int status, std::string_view message);
// Removes the temporary files that uploads in flight left behind when the
// host was killed (their folders are recorded while they are written);
// called once at start, before the first request. Returns how many went.
unsigned RemoveUploadLeftovers();
int TextSearchTool(ToolRequest& t, const ToolPlace& folder);
int FileSearchTool(ToolRequest& t, const ToolPlace& root);
int InventoryTool(ToolRequest& t, const ToolPlace& primary, const ToolPlace* shadow);
int LogViewTool(ToolRequest& t, const ToolPlace& file);
int ProcessInfoTool(ToolRequest& t, std::string_view pid);

}  // namespace qavhost
