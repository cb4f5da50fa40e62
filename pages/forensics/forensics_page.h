// The forensics page under the keyword "zepdfor": the general forensic
// settings of the file-service engine and of the storage-binding service, and
// its help. Start-up does not register the method; a host maps it on request.
//
// Conventions (see common/export.h and plugin/page_scaffold.h for the rest):
//  * Page functions return the HTTP status they answered with; all output goes
//    through the host. Texts from the services are HTML-escaped where they are
//    written, and components put into links are percent-encoded.
#pragma once

#include "common/export.h"
#include "messages/forensics.h"
#include "qav.h"

ZEP_API int forensicsMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                            unsigned int flags);
ZEP_API int generate_main_for_page(QAV_REQUEST request);
// One service's settings table; `title` is shown as given (translated by the
// caller), `keyword` names the service in the table's List/Modify address.
ZEP_API void DisplayForensicsLevel1Info(QAV_REQUEST request, const CSIGeneralInfo* record,
                                        const char* title, const char* keyword);
// The help after "help": `remaining` components follow it, the first being
// `next` (nextLength bytes).
ZEP_API int generate_for_help(QAV_REQUEST request, int remaining, const char* next, int nextLength);
