// The server parameters page under the keyword "zepdcfg": the daemon's SET
// parameters with their values sorted by name, the form that changes one of
// them, the change itself, and the help on every parameter.
//
// Conventions (see common/export.h and plugin/page_scaffold.h for the rest):
//  * Page functions return the HTTP status they answered with. Parameter names
//    and values from the daemon are HTML-escaped on the page and
//    percent-encoded in links; names and values posted or given in the query
//    are URL-decoded once.
//  * Each rendering of the list builds and frees a list of its own. The
//    exported list (head, visit and the llist_* functions) is kept for other
//    callers; its functions take one lock, so concurrent callers never corrupt
//    it, but an entry returned by llist_scan is only valid until the next
//    llist_free.
#pragma once

#include "common/export.h"
#include "qav.h"

// Room for a name or a value in the list (127 characters and a terminator).
#define CFG_LIST_TEXT_SIZE 128
// Room for a value read from the daemon, and for a posted field.
#define CFG_VALUE_SIZE 4096

typedef struct ServerParameterEntry {
  char name[CFG_LIST_TEXT_SIZE];
  char value[CFG_LIST_TEXT_SIZE];
  struct ServerParameterEntry* next;
} ServerParameterEntry;

#ifdef __cplusplus
extern "C" {
#endif
// The process-wide list: its first entry, and the position of llist_scan.
ZEP_EXPORT extern ServerParameterEntry* head;
ZEP_EXPORT extern ServerParameterEntry* visit;
#ifdef __cplusplus
}
#endif

ZEP_API int zepcfgMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                         unsigned int flags);
ZEP_API int generate_main_cfg_page(QAV_REQUEST request);
ZEP_API void DisplaySetParameters(QAV_REQUEST request);
// GET: the change form of the parameter named by the query ("?NAME"); POST:
// the change of the posted NAME to PARMVAL, answered by a redirect to the list.
ZEP_API int ModifyServerParameter(QAV_REQUEST request, const char* path, unsigned int pathLength,
                                  const char* query, unsigned int queryLength, unsigned int method,
                                  const char* postData, unsigned int postLength);
// value holds CFG_VALUE_SIZE bytes. 0, 22 for a missing name, 12 when the
// request cannot be composed, else the transport's or the daemon's result.
ZEP_API int GetSetParameterValue(const char* name, char* value);
// As above; an empty value is refused with 22 and nothing is sent.
ZEP_API int SetSetParameterValue(const char* name, char* value);
ZEP_API void SetParameterHelpScreen(QAV_REQUEST request);
ZEP_API int generate_cfg_help(QAV_REQUEST request, int remaining, const char* next, int nextLength);

// The exported list. llist_add appends (name and value cut to 127
// characters; 12 when out of memory, 22 for a null text).
ZEP_API int llist_add(const char* name, const char* value);
// The first entry when visit is null, else the one after visit; visit moves
// to the entry returned (null at the end).
ZEP_API ServerParameterEntry* llist_scan(void);
// Ascending by name in byte order; equal names keep their order.
ZEP_API void llist_bubble_sort(void);
// Frees every entry; head and visit become null.
ZEP_API void llist_free(void);
