// For tests that show pages in another language: installs the message
// catalogue compiled in the build tree under the test's private root, where
// lnxMSG looks for it. A test target gets it with zep_catalogue_for_test().
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/fixed_names.h"

namespace zep::testing {

#ifdef ZEP_BUILD_LOCALE_DIR
// Copies <build>/locale to the rooted locale folder; false when that fails.
inline bool InstallCatalogue() {
  std::error_code ec;
  const std::filesystem::path target = zep::names::Rooted(zep::names::kLocaleFolder);
  std::filesystem::create_directories(target, ec);
  std::filesystem::copy(
      ZEP_BUILD_LOCALE_DIR, target,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
      ec);
  return !ec;
}
#endif

// Switches the process to German (de_DE.UTF-8, which scripts/install-deps
// generates); false when the locale is not installed.
inline bool UseGermanLocale() {
  unsetenv("LANGUAGE");  // would override the locale's language
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

}  // namespace zep::testing
