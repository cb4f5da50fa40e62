// The message catalogue: every text a page shows passes through lnxMSG.
//
// Texts are looked up in the text domain "libqav2zep", bound on first use to
// the locale folder (zep::names::kLocaleFolder, rooted). The result belongs to
// the catalogue and is never freed; a text without a translation comes back as
// it was given. Catalogue entries are extracted from the sources by xgettext
// with the keywords lnxMSG and ZEP_TEXT (see po/CMakeLists.txt).
#pragma once

#include "common/export.h"

// Marks a text kept in a table for the catalogue; it is translated where it is
// shown, with lnxMSG.
#define ZEP_TEXT(text) text

// The translation of `id` in the plug-in's domain (`id` itself when there is
// none; "" for a null id). Further arguments, which some callers pass, are
// ignored.
ZEP_API const char* lnxMSG(const char* id, ...);

// lnxMSG for the host: the menu texts the plug-in registers in English are
// shown in each reader's language (the request thread's).
ZEP_API const char* qav2zepTranslate(const char* id);

namespace zep::messages {
inline constexpr char kTextDomain[] = "libqav2zep";
}  // namespace zep::messages
