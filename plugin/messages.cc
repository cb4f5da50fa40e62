// The catalogue lookup and its one-time binding of the text domain.
#include "plugin/messages.h"

#include <libintl.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/fixed_names.h"
#include "log/logger.h"

namespace {

// Constant-initialised, so a lookup from the load-time initialiser is safe.
std::once_flag domain_bound;

void BindDomain() {
  const std::string folder = zep::names::Rooted(zep::names::kLocaleFolder);
  zep::Log().debug("setup localization filename=%s path=%s", zep::messages::kTextDomain,
                   folder.c_str());
  errno = 0;
  if (bindtextdomain(zep::messages::kTextDomain, folder.c_str()) == nullptr) {
    const int err = errno;
    std::printf("\nlibqav2zep error binding message domain: %d\n", err);
    zep::Log().debug("setup localization failed rc=%d", err);
    return;
  }
  // Pages are sent as UTF-8 whatever the codeset of the process's locale.
  bind_textdomain_codeset(zep::messages::kTextDomain, "UTF-8");
}

}  // namespace

const char* lnxMSG(const char* id, ...) {
  if (id == nullptr) return "";
  // Binding is tried once; concurrent first callers wait for it rather than
  // racing on it.
  std::call_once(domain_bound, BindDomain);
  return dgettext(zep::messages::kTextDomain, id);
}

const char* qav2zepTranslate(const char* id) {
  return lnxMSG(id);
}
