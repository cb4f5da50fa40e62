// Start-up and unload of the plug-in, and the keywords of its service methods.
//
// The load-time initialiser and unload-time finaliser (plugin/entry.cc, only
// in the shared library) call zep::plugin::Start and zep::plugin::Stop; tests
// call them directly on a static link. Each runs at most once per load: start
// does nothing while the plug-in is started, stop nothing while it is not.
#pragma once

#include "common/export.h"
#include "qav.h"

// The URL keywords under which the host dispatches to the service methods.
// Writable; registration passes their current text.
#ifdef __cplusplus
extern "C" {
#endif
ZEP_EXPORT extern char* keyword_zepdsharemanagement;  // "zepdsharemanagement"
ZEP_EXPORT extern char* keyword_zepdcfg;              // "zepdcfg"
ZEP_EXPORT extern char* keyword_zepdcons;             // "zepdcons"
ZEP_EXPORT extern char* keyword_zepdlogs;             // "zepdlogs"
ZEP_EXPORT extern char* keyword_zepdstats;            // "zepdstats"
ZEP_EXPORT extern char* keyword_zepddiag;             // "zepddiag"
ZEP_EXPORT extern char* keyword_zepdvol;              // "zepdvol"
ZEP_EXPORT extern char* keyword_zepdfunction;         // "zepdfunction"
#ifdef __cplusplus
}
#endif

namespace zep::plugin {

// Opens the log, applies the plug-in configuration file's settings, starts the
// XML-RPC table and its listener, opens the daemon client and registers the
// eight service methods. A failing registration tears everything down again.
void Start();

// Deregisters what Start registered, shuts the XML-RPC table and the daemon
// client, and closes the log.
void Stop();

// True between a successful Start and Stop.
bool Started();

// The handler registered under row `row` (0 to 7) of the registration table:
// the page's own service method when it is built into the plug-in, else a
// placeholder that says the page is not available (plugin/pending_pages.cc).
QAV_SERVICE_METHOD ServiceHandler(int row);

}  // namespace zep::plugin
