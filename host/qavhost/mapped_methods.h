// Service methods a plug-in exports but does not register itself, mapped to a
// keyword by the configuration ("map_method = SYMBOL KEYWORD").
#pragma once

#include <string>
#include <vector>

namespace qavhost {

struct Config;

struct MappedMethod {
  std::string symbol;   // the exported service method
  std::string keyword;  // the first path component it serves
};

// Reads one "map_method" value: a C identifier and a keyword separated by
// blanks. False when it is not of that form.
bool ParseMappedMethod(const std::string& value, Config* config);

// Registers every mapped method found in the loaded plug-ins (searched in
// load order) under its keyword, without a menu entry. False, with the
// reason, when a symbol is exported by none of them or the host refuses the
// keyword.
bool RegisterMappedMethods(const Config& config, const std::vector<void*>& handles,
                           std::string* error);

// Removes what RegisterMappedMethods registered.
void DeregisterMappedMethods(const Config& config);

}  // namespace qavhost
