// zepsim's protocol, driven with a raw frame client.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace zep::testing {
namespace {

TEST(ZepsimTest, AnswersServerConnInfo) {
  ScopedRoot root;
  ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(sim.Start({.seed = ZepsimProcess::DemoSeedPath()}, &error)) << error;
  auto reply =
      ConsoleExchange("<zepConsoleRequest><serverConnInfo></serverConnInfo></zepConsoleRequest>");
  ASSERT_TRUE(reply && reply->have_body);
  EXPECT_NE(reply->body.find("<connectionSlotsInUse>12</connectionSlotsInUse>"), std::string::npos)
      << reply->body;
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace zep::testing
