// The seed file: one XML document, root "zepsimSeed", one section per family
// (see README.md for the format).
#pragma once

#include <string>

namespace zep::sim {

struct State;

inline constexpr char kSeedRoot[] = "zepsimSeed";

// Gives every family its section of the seed at `path`.
bool LoadSeedFile(const std::string& path, State& state, std::string* error);

}  // namespace zep::sim
