// Sessions following their users' roles, the log-in back-off around a check
// in progress, and the users file's rewrite.
#include "host/qavhost/auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "tests/support/test_root.h"

namespace qavhost {
namespace {

// Three sessions, one for each case: alice's role drops from administrator to operator, bob is
// missing from the lookup and so gets nullopt, and carol keeps the operator role she already had.
TEST(Sessions, RefreshGivesTheRoleOfNowAndEndsRemovedUsers) {
  Sessions sessions(std::chrono::hours(1));
  const std::string alice = sessions.Create("alice", Role::kAdministrator, LoginSource::kUsersFile);
  const std::string bob = sessions.Create("bob", Role::kOperator, LoginSource::kUsersFile);
  const std::string carol = sessions.Create("carol", Role::kOperator, LoginSource::kPam);
  std::map<std::string, Role> now = {{"alice", Role::kOperator}, {"carol", Role::kOperator}};
  std::map<std::string, std::optional<Role>> told;
  sessions.Refresh(
      [&](const std::string& user, LoginSource, Role) -> std::optional<Role> {
        auto it = now.find(user);
        return it == now.end() ? std::nullopt : std::optional<Role>(it->second);
      },
      [&](const std::string& user, std::optional<Role> role) { told[user] = role; });
  // ASSERT rather than EXPECT, because the next line dereferences the result; the one-hour idle
  // time keeps every session alive through the test.
  ASSERT_TRUE(sessions.Find(alice));
  EXPECT_EQ(sessions.Find(alice)->role, Role::kOperator);
  // Bob's lookup gave nullopt, so his session is gone rather than kept with its old role.
  EXPECT_FALSE(sessions.Find(bob));
  EXPECT_EQ(sessions.Find(carol)->role, Role::kOperator);
  const std::map<std::string, std::optional<Role>> expected = {{"alice", Role::kOperator},
                                                               {"bob", std::nullopt}};
  // Carol is absent: her role came back equal to the current one, so `changed` never heard of her.
  EXPECT_EQ(told, expected) << "only the changes are told";
}

TEST(Sessions, RefreshIsDueOncePerInterval) {
  // With a zero interval every call finds the last refresh old enough, so each caller in turn is
  // told to refresh.
  Sessions every(std::chrono::hours(1), std::chrono::seconds(0));
  EXPECT_TRUE(every.RefreshDue());
  EXPECT_TRUE(every.RefreshDue());
  Sessions hourly(std::chrono::hours(1), std::chrono::hours(1));
  // The constructor sets the last refresh to the moment of construction, so a new object waits a
  // full interval before its first refresh is due.
  EXPECT_FALSE(hourly.RefreshDue()) << "counted from the start";
}

// Begin marks the key pending; until Abandoned, Succeeded or Failed ends it, a second Begin with
// the same key must wait, and other keys are not affected.
TEST(LoginThrottle, AnAttemptInProgressHoldsItsKey) {
  LoginThrottle throttle;
  ASSERT_EQ(throttle.Begin("k"), 0);
  EXPECT_GT(throttle.Begin("k"), 0) << "a parallel attempt waits for the first";
  EXPECT_EQ(throttle.Begin("other"), 0);
  // Abandoned ends the pending attempt without touching the failure count, so no back-off follows.
  throttle.Abandoned("k");  // nothing was checked: no back-off
  EXPECT_EQ(throttle.WaitSeconds("k"), 0);
  ASSERT_EQ(throttle.Begin("k"), 0);
  throttle.Failed("k");
  // One failure gives the first step of 1 s, counted from the Failed call, so the wait read back
  // at once is still 1.
  EXPECT_EQ(throttle.WaitSeconds("k"), 1) << "counted from the answer";
  // Begin refuses with the remaining second instead of 0, so this attempt does not become pending.
  EXPECT_EQ(throttle.Begin("k"), 1);
  throttle.Abandoned("k");
  EXPECT_EQ(throttle.WaitSeconds("k"), 1) << "an abandoned attempt keeps the count";
}

// Capacity 2: a and b take the count from 0 to 2, c finds none free and holds no owner, so its
// destructor gives nothing back; at the end of the scope a and b return theirs, leaving 0.
TEST(LoginSlots, TurnsAwayBeyondTheCapacity) {
  LoginSlots slots(2);
  {
    LoginSlots::Slot a(&slots), b(&slots), c(&slots);
    EXPECT_TRUE(a.ok());
    EXPECT_TRUE(b.ok());
    EXPECT_FALSE(c.ok());
  }
  LoginSlots::Slot again(&slots);
  EXPECT_TRUE(again.ok()) << "slots come back at the end of their scope";
}

TEST(Users, RewriteKeepsTheModeAndAddingNeedsAReadableFile) {
  zep::testing::ScopedRoot root;
  Users users(root.path() + "/users");
  std::string error;
  // The file does not exist yet, so it is created with mode 0600.
  ASSERT_TRUE(users.Set("alice", Role::kAdministrator, "alice-pw", &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(users.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new file";
  // A mode changed by hand has to survive the next rewrite, which replaces the file through a
  // rename.
  ASSERT_EQ(chmod(users.path().c_str(), 0640), 0);
  ASSERT_TRUE(users.Set("bob", Role::kOperator, "bob-pw", &error)) << error;
  ASSERT_EQ(stat(users.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(users.Check("alice", "alice-pw").kind, Verdict::kAccepted);
  // The ten bytes are "alice-pw", a NUL and "x"; the part before the NUL is the right password,
  // yet the check refuses instead of accepting it.
  EXPECT_EQ(users.Check("alice", std::string("alice-pw\0x", 10)).kind, Verdict::kRefused);
  // A password holding a NUL is refused when a user is set, too.
  EXPECT_FALSE(users.Set("carol", Role::kOperator, std::string("pw\0x", 4), &error));

  // A file that cannot be read is neither checked nor overwritten.
  Users missing(root.path() + "/none/users");
  // The parent folder does not exist, so reading fails with ENOENT and the answer is kUnchecked,
  // not kRefused.
  const Verdict verdict = missing.Check("alice", "alice-pw");
  EXPECT_EQ(verdict.kind, Verdict::kUnchecked);
  EXPECT_EQ(verdict.error, ENOENT);
  // The test root is a directory: it exists but cannot be read as a users file, so Set fails
  // instead of replacing it.
  Users folder(root.path());
  EXPECT_FALSE(folder.Set("carol", Role::kOperator, "carol-pw", &error));
}

}  // namespace
}  // namespace qavhost
