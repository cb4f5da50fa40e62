// The identity switch restores both ids on every way out and refuses a switch
// that did not take.
#include "common/fs_identity.h"

#include <gtest/gtest.h>

namespace zep {
namespace {

// A thread's file-system ids as a fake kernel keeps them.
uid_t g_uid = 1000;
gid_t g_gid = 1000;
bool g_refuse_uid = false;

int FakeSetfsuid(uid_t uid) {
  const uid_t old = g_uid;
  if (!g_refuse_uid) g_uid = uid;
  return static_cast<int>(old);
}
int FakeSetfsgid(gid_t gid) {
  const gid_t old = g_gid;
  g_gid = gid;
  return static_cast<int>(old);
}
constexpr FsIdCalls kFake = {FakeSetfsuid, FakeSetfsgid};

class FsIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_uid = 1000;
    g_gid = 1000;
    g_refuse_uid = false;
    SetFsIdCallsForTesting(&kFake);
  }
  void TearDown() override { SetFsIdCallsForTesting(nullptr); }
};

int WorkThatFails(bool throw_it) {
  auto guard = FsIdentityGuard::ForLogin(0x60);
  EXPECT_TRUE(guard.ok());
  EXPECT_EQ(g_uid, 0u);
  EXPECT_EQ(g_gid, 0u);
  if (throw_it) throw 22;
  return 22;
}

TEST_F(FsIdentityTest, RestoredAfterSuccessErrorAndThrow) {
  {
    auto guard = FsIdentityGuard::ForLogin(0x20);
    EXPECT_TRUE(guard.switched());
    EXPECT_EQ(g_uid, 0u);
  }
  EXPECT_EQ(g_uid, 1000u);
  EXPECT_EQ(g_gid, 1000u);
  EXPECT_EQ(WorkThatFails(false), 22);
  EXPECT_EQ(g_uid, 1000u);
  EXPECT_THROW(WorkThatFails(true), int);
  EXPECT_EQ(g_uid, 1000u);
  EXPECT_EQ(g_gid, 1000u);
}

TEST_F(FsIdentityTest, OperatorKeepsTheHostsIds) {
  auto guard = FsIdentityGuard::ForLogin(0x400);
  EXPECT_TRUE(guard.ok());
  EXPECT_FALSE(guard.switched());
  EXPECT_EQ(g_uid, 1000u);
}

TEST_F(FsIdentityTest, SwitchThatDoesNotTakeIsRefusedAndUndone) {
  g_refuse_uid = true;
  {
    FsIdentityGuard guard(0, 0);
    EXPECT_FALSE(guard.ok());
    EXPECT_EQ(g_gid, 1000u);  // the group switch was undone at once
  }
  EXPECT_EQ(g_uid, 1000u);
  EXPECT_EQ(g_gid, 1000u);
}

}  // namespace
}  // namespace zep
