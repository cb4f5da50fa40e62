// Loads the built plug-in as the host does: its initialiser registers the
// service methods, and unloading it removes them again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/fixed_names.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"

namespace {

TEST(PluginLoad, LoadRegistersAndUnloadDeregisters) {
  zep::testing::ScopedRoot root;
  root.File(zep::names::kLogFile);
  ASSERT_TRUE(qav::testing::Registrations().empty());

  void* plugin = dlopen(ZEP_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  const auto registered = qav::testing::Registrations();
  ASSERT_EQ(registered.size(), 8u);
  EXPECT_EQ(registered[2].keyword, "zepdcons");
  // A page built into the plug-in is registered itself, not its placeholder.
  if (void* cons = dlsym(plugin, "zepconsMethod")) {
    EXPECT_EQ(reinterpret_cast<void*>(registered[2].handler), cons);
  }
  ASSERT_EQ(dlclose(plugin), 0);
  EXPECT_TRUE(qav::testing::Registrations().empty()) << "the finaliser did not run on unload";
}

}  // namespace
