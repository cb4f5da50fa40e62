// Mapping exported service methods to keywords on request of the
// configuration: the host looks the symbol up in its plug-ins and registers it
// as a plug-in's own start-up would, without a menu entry.
#include "host/qavhost/mapped_methods.h"

#include <dlfcn.h>

#include <cctype>
#include <sstream>

#include "host/qavhost/config.h"
#include "qav.h"

namespace qavhost {
namespace {

// An identifier is non-empty, does not start with a digit and holds only letters, digits and '_':
// "_a1" passes, "1a" and "a-b" fail.
bool Identifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

}  // namespace

bool ParseMappedMethod(const std::string& value, Config* config) {
  std::istringstream words(value);
  MappedMethod m;
  std::string extra;
  // Exactly two words: with fewer the first read fails, and a third word, read into extra, rejects
  // "sym key more".
  if (!(words >> m.symbol >> m.keyword) || (words >> extra)) return false;
  if (!Identifier(m.symbol) || !Identifier(m.keyword)) return false;
  config->mappedMethods.push_back(std::move(m));
  return true;
}

bool RegisterMappedMethods(const Config& config, const std::vector<void*>& handles,
                           std::string* error) {
  for (const MappedMethod& m : config.mappedMethods) {
    QAV_SERVICE_METHOD method = nullptr;
    // The first handle in the vector that exports the symbol wins.
    for (void* handle : handles) {
      method = reinterpret_cast<QAV_SERVICE_METHOD>(dlsym(handle, m.symbol.c_str()));
      if (method != nullptr) break;
    }
    if (method == nullptr) {
      *error = "map_method: no plug-in exports " + m.symbol;
      return false;
    }
    unsigned long why = 0;
    // A zero return is a refusal; why then carries the host's error code into the message, and the
    // loop stops with the earlier keywords left registered.
    if (RegisterServiceMethodEx("", m.keyword.c_str(), static_cast<unsigned>(m.keyword.size()),
                                nullptr, 0, 0, method, nullptr, &why) == 0) {
      *error = "map_method: keyword " + m.keyword + " cannot be registered (error " +
               std::to_string(why) + ")";
      return false;
    }
  }
  return true;
}

// Tries every keyword of the configuration and ignores each result, so keywords that were never
// registered are asked for too.
void DeregisterMappedMethods(const Config& config) {
  for (const MappedMethod& m : config.mappedMethods) {
    unsigned long why = 0;
    DeRegisterServiceMethod("", m.keyword.c_str(), static_cast<unsigned>(m.keyword.size()), nullptr,
                            0, &why);
  }
}

}  // namespace qavhost
