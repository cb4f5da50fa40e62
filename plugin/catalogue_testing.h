// For tests that show pages in another language: installs the message
// catalogue compiled in the build tree under the test's private root, where
// lnxMSG looks for it. A test target gets it with zep_catalogue_for_test().
#pragma once

#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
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
  // Bound again, so that a process whose lookups began under another root
  // reads this catalogue too.
  return !ec && bindtextdomain("libqav2zep", target.c_str()) != nullptr;
}
#endif

// Installs a German catalogue of its own under the rooted locale folder,
// holding `texts` (message id to translation): a test shows pages with
// translations it chose, hostile ones included. False when it cannot be
// written.
inline bool InstallCatalogueWith(const std::map<std::string, std::string>& texts) {
  std::map<std::string, std::string> all = texts;
  all[""] = "Content-Type: text/plain; charset=UTF-8\n";
  // The compiled form: a header, the tables of (length, offset) of the ids and
  // of the translations, sorted by id, then the NUL-terminated texts.
  const uint32_t n = static_cast<uint32_t>(all.size());
  const uint32_t ids = 28;
  const uint32_t translations = ids + 8 * n;
  uint32_t at = translations + 8 * n;
  std::string strings;
  auto word = [](std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string id_table;
  std::string text_table;
  for (const auto& [id, text] : all) {
    word(id_table, static_cast<uint32_t>(id.size()));
    word(id_table, at + static_cast<uint32_t>(strings.size()));
    strings += id;
    strings.push_back('\0');
  }
  for (const auto& [id, text] : all) {
    word(text_table, static_cast<uint32_t>(text.size()));
    word(text_table, at + static_cast<uint32_t>(strings.size()));
    strings += text;
    strings.push_back('\0');
  }
  std::string mo;
  for (uint32_t v : {0x950412deu, 0u, n, ids, translations, 0u, at})
    word(mo, v);
  mo += id_table + text_table + strings;
  const std::filesystem::path folder =
      std::filesystem::path(zep::names::Rooted(zep::names::kLocaleFolder)) / "de" / "LC_MESSAGES";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(folder / "libqav2zep.mo", std::ios::binary);
  out << mo;
  if (!out.flush()) return false;
  // Bound again, so that a process whose lookups began under another root
  // reads this catalogue too.
  return bindtextdomain("libqav2zep", zep::names::Rooted(zep::names::kLocaleFolder).c_str()) !=
         nullptr;
}

// Switches the process to German (de_DE.UTF-8, which scripts/install-deps
// generates); false when the locale is not installed.
inline bool UseGermanLocale() {
  unsetenv("LANGUAGE");  // would override the locale's language
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

}  // namespace zep::testing
