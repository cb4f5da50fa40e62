// The load-time initialiser and unload-time finaliser of the plug-in.
#include "plugin/startup.h"

namespace {
__attribute__((constructor)) void LoadPlugin() {
  try {
    zep::plugin::Start();
  } catch (...) {
    // Nothing may leave the loader's call; the plug-in then serves no page.
  }
}

__attribute__((destructor)) void UnloadPlugin() {
  try {
    zep::plugin::Stop();
  } catch (...) {
  }
}
}  // namespace
