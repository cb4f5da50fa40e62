// Loads the built plug-in as the host does: its initialiser registers the
// service methods, and unloading it removes them again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/fixed_names.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"

// LeakSanitizer's on-demand check, present only in sanitizer builds.
extern "C" __attribute__((weak)) int __lsan_do_recoverable_leak_check();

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

// A stop after the pages built the volume table leaves nothing behind: in the
// sanitizer build, LeakSanitizer checks the process once the plug-in is gone
// (its table would be unreachable then).
TEST(PluginLoad, UnloadAfterPagesFreesTheVolumeTable) {
  zep::testing::ScopedRoot root;
  root.File(zep::names::kLogFile);
  void* plugin = dlopen(ZEP_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  using MainPage = int (*)(QAV_REQUEST);
  static MainPage main_page = nullptr;
  main_page = reinterpret_cast<MainPage>(dlsym(plugin, "qav2zepMainPageHandler"));
  ASSERT_NE(main_page, nullptr);
  using Table = void* const*;
  const auto table = reinterpret_cast<Table>(dlsym(plugin, "vitable"));
  ASSERT_NE(table, nullptr);
  // The host's main page rebuilds the table (no daemon: the list is empty).
  qav::testing::Call([](QAV_REQUEST q, const char*, unsigned, unsigned) { return main_page(q); },
                     qav::testing::Request{});
  EXPECT_NE(table[0], nullptr) << "the main page did not build the volume table";
  ASSERT_EQ(dlclose(plugin), 0);
  if (__lsan_do_recoverable_leak_check != nullptr) {
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory left behind by the plug-in";
  }
}

}  // namespace
