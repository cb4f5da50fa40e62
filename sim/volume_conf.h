// The volume lines of zepsim's own daemon configuration file (the rooted
// zepserv.conf): a created volume gets its VOLUME line, a shadow its
// SHADOW_VOLUME line, and removing either takes the line out again, so that
// readers of the file see what the daemon holds.
#pragma once

#include <cstdint>
#include <string>

namespace zep::sim {

void ConfAddVolume(const std::string& name, const std::string& path, uint32_t attributes);
void ConfAddShadow(const std::string& name, const std::string& path);
// Takes out every line of that kind ("VOLUME" or "SHADOW_VOLUME") for `name`.
void ConfRemove(const char* keyword, const std::string& name);

// 1 when the two paths are the same or one lies inside the other.
bool PathsOverlap(const std::string& a, const std::string& b);

}  // namespace zep::sim
