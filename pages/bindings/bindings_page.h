// The "ZEP / RUK Bindings" page of the share area: every RUK volume of the
// storage-binding service with its mount point and a choice of whether it is
// accessible through ZEP, and the action that carries out a changed choice.
// Reached through the share-management method ("zeprukbindings").
//
// Conventions (see common/export.h and plugin/page_scaffold.h for the rest):
//  * Page functions return the HTTP status they answered with; all output
//    goes through the host. Names and mount points are HTML-escaped where they
//    are written and percent-encoded in field names.
//  * Form fields: "sharename" (the volume name, at most 63 characters),
//    "sharepath" (its mount point), "statenumber" (80: not accessible now,
//    10: accessible now) and the choice "_<name>_" ("on" or "off"), whose name
//    is the volume name as listed, percent-encoded.
#pragma once

#include "common/export.h"
#include "qav.h"

// The state numbers of the bindings form.
#define RUKBINDINGS_NOT_ACCESSIBLE_STATE 10  // accessible now: may be made not accessible
#define RUKBINDINGS_ACCESSIBLE_STATE 80      // not accessible now: may be made accessible

// What the listing hands to each row.
typedef struct RukBindingsContext {
  QAV_REQUEST request;
  const char* colour;  // the row attribute text of the next row
} RukBindingsContext;

// The bindings action for a posted form (length bytes of postData); any state
// number other than 10 and 80 (-1 when none was posted) shows the page.
ZEP_API int rukbindings(QAV_REQUEST request, unsigned int length, const char* postData,
                        int stateNumber);
// The bindings page.
ZEP_API int rukbindings_main(QAV_REQUEST request);
// One row of the page for a listed volume; `context` is a RukBindingsContext.
// Always 0: a volume whose mount point is unknown is left out.
ZEP_API int rukbindings_main_cb(const char* name, int kind, void* context);
