// The section the plug-in adds to the host's own main page: the mounted ZEP
// volumes, each with a link to its information page and to the file browser.
#pragma once

#include "common/export.h"
#include "qav.h"

// Called by the host (by name) while it renders its main page. The result of
// the volume listing.
ZEP_API int qav2zepMainPageHandler(QAV_REQUEST request);
