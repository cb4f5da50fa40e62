// Checks the plug-in's dynamic symbol table: every name of the table is
// exported with the linkage the table gives, and nothing else is.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
  std::string name;
  bool cxx;  // C++ linkage
  int line;
};

std::vector<Row> ReadTable() {
  std::vector<Row> rows;
  std::ifstream in(ZEP_EXPORTED_NAMES);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string name, linkage;
    if (!(words >> name) || name[0] == '#') continue;
    words >> linkage;
    EXPECT_TRUE(linkage == "c" || linkage == "c++") << "line " << number << ": " << line;
    rows.push_back({name, linkage == "c++", number});
  }
  return rows;
}

// Defined dynamic symbols of the plug-in: name -> nm type letter.
std::map<std::string, char> DefinedSymbols() {
  std::map<std::string, char> symbols;
  const std::string command =
      std::string(ZEP_NM) + " -D --defined-only --format=posix '" + ZEP_PLUGIN_LIBRARY + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return symbols;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    std::istringstream words(buffer);
    std::string name, type;
    if (words >> name >> type) symbols[name] = type[0];
  }
  return symbols;
}

std::string Demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : name;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A mangled symbol that belongs to the C++ name `name` (a function of that
// name or a member of that class).
bool BelongsTo(const std::string& demangled, const std::string& name) {
  for (const char* prefix : {"", "typeinfo for ", "typeinfo name for ", "vtable for "}) {
    const std::string p = prefix + name;
    if (StartsWith(demangled, p + "(") || StartsWith(demangled, p + "::") ||
        (demangled == p && *prefix != '\0')) {
      return true;
    }
  }
  return false;
}

// What the linker and the C++ library put into every shared library.
bool Allowed(const std::string& name, const std::string& demangled) {
  static const std::set<std::string> kLinker = {"_init", "_fini", "_edata", "_end", "__bss_start"};
  if (kLinker.count(name) != 0) return true;
  // AddressSanitizer's markers of global variables.
  if (StartsWith(name, "__odr_asan")) return true;
  for (const char* ns : {"std::", "__gnu_cxx::", "typeinfo for std::", "typeinfo name for std::",
                         "vtable for std::", "guard variable for std::"}) {
    if (StartsWith(demangled, ns)) return true;
  }
  // A function template of the C++ library, demangled with its result type
  // first ("void std::call_once<...>(...)").
  const std::string head = demangled.substr(0, demangled.find('('));
  const size_t in_std = head.find(" std::");
  return in_std != std::string::npos && in_std < head.find('<');
}

TEST(Exports, TableMatchesTheDynamicSymbolTable) {
  const std::vector<Row> rows = ReadTable();
  ASSERT_FALSE(rows.empty()) << "cannot read " << ZEP_EXPORTED_NAMES;
  const std::map<std::string, char> symbols = DefinedSymbols();
  ASSERT_FALSE(symbols.empty()) << "cannot read the symbols of " << ZEP_PLUGIN_LIBRARY;

  std::set<std::string> c_names;
  std::vector<std::string> cxx_names;
  for (const Row& row : rows) {
    SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.name);
    if (!row.cxx) {
      c_names.insert(row.name);
      EXPECT_EQ(symbols.count(row.name), 1u) << row.name << " is not exported under that name";
      continue;
    }
    cxx_names.push_back(row.name);
    EXPECT_EQ(symbols.count(row.name), 0u) << row.name << " has C linkage";
    bool found = false;
    for (const auto& [name, type] : symbols) {
      if (StartsWith(name, "_Z") && BelongsTo(Demangle(name), row.name)) found = true;
    }
    EXPECT_TRUE(found) << row.name << " is not exported with C++ linkage";
  }

  std::vector<std::string> unexpected;
  for (const auto& [name, type] : symbols) {
    if (c_names.count(name) != 0) continue;
    const std::string demangled = Demangle(name);
    bool known = Allowed(name, demangled);
    for (const std::string& cxx : cxx_names)
      known = known || BelongsTo(demangled, cxx);
    if (!known) unexpected.push_back(demangled);
  }
  std::string list;
  for (const std::string& u : unexpected)
    list += "\n  " + u;
  EXPECT_TRUE(unexpected.empty()) << "exported but not in the table (hide them, or add a row "
                                     "when a Part names them):"
                                  << list;
}

}  // namespace
