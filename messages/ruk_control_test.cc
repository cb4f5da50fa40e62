// Storage-binding control requests: exact texts, refused actions, and the
// exchanges against zepsim's storage-binding service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "log/logger.h"
#include "messages/bindings.h"
#include "messages/scripted_peer.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

// Runs a builder that returns a heap text through a length out-parameter and frees that text with
// std::free. A null result becomes the marker "<null>", so refusals can be compared as strings.
// The reported length must equal strlen, so a builder that counts a terminator or stops short
// fails here.
template <typename Build>
std::string Take(Build&& build) {
  uint32_t length = 0;
  std::unique_ptr<char, decltype(&std::free)> owned(build(&length), &std::free);
  if (owned == nullptr) return "<null>";
  EXPECT_EQ(std::strlen(owned.get()), length);
  return std::string(owned.get(), length);
}

// Builds the exact text the builders should produce: a zep2ruk_request root carrying this
// process's pid, with the operation element on its own lines around the body. For operation
// "filter" and body "<off/>", the middle reads "<filter>\n<off/>\n</filter>".
std::string Envelope(const std::string& operation, const std::string& body) {
  return "<zep2ruk_request pid=\"" + std::to_string(getpid()) + "\"><" + operation + ">\n" + body +
         "\n</" + operation + "></zep2ruk_request>";
}

TEST(RukControlRequests, ExactTexts) {
  const std::string x = "exclusion_control";
  // Selectors 0 and 6 both produce the all-volumes list, 2 the excluded ones and 4 the included
  // ones.
  for (int which : {0, 6}) {
    EXPECT_EQ(Take([&](uint32_t* l) { return BuildControlList(l, which); }),
              Envelope(x, "<listVolumes><all/></listVolumes>"));
  }
  EXPECT_EQ(Take([](uint32_t* l) { return BuildControlList(l, 2); }),
            Envelope(x, "<listVolumes><zepexcluded/></listVolumes>"));
  EXPECT_EQ(Take([](uint32_t* l) { return BuildControlList(l, 4); }),
            Envelope(x, "<listVolumes><zepincluded/></listVolumes>"));
  // Action 34 builds a createVolume with mountVolumes and 17 a removeVolume with dismountVolumes;
  // the markup characters in the name come out as entities.
  EXPECT_EQ(Take([](uint32_t* l) { return BuildControlAction(l, 34, "Vol<&>"); }),
            Envelope(x,
                     "<createVolume><volumeName>Vol&lt;&amp;&gt;</volumeName><mountVolumes/>"
                     "</createVolume>"));
  EXPECT_EQ(Take([](uint32_t* l) { return BuildControlAction(l, 17, "V"); }),
            Envelope(x,
                     "<removeVolume><volumeName>V</volumeName><dismountVolumes/>"
                     "</removeVolume>"));
  EXPECT_EQ(Take([](uint32_t* l) { return BuildControlActionGetMountPoint(l, "V"); }),
            Envelope(x,
                     "<get_volume_mount_point><volumeName>V</volumeName>"
                     "</get_volume_mount_point>"));
  // reset, off and list are the accepted filter commands; "on" is refused with a null text.
  for (const char* command : {"reset", "off", "list"}) {
    EXPECT_EQ(Take([&](uint32_t* l) { return BuildControlFilter(l, command); }),
              Envelope("filter", std::string("<") + command + "/>"));
  }
  EXPECT_EQ(Take([](uint32_t* l) { return BuildControlFilter(l, "on"); }), "<null>");
  // The parameter name is escaped, and the value is written in lowercase hexadecimal with a 0x
  // prefix.
  EXPECT_EQ(
      Take([](uint32_t* l) { return BuildControlFilterSet(l, "a&b", 0xBEEF); }),
      Envelope("filter", "<set><parm><name>a&amp;b</name><value>0xbeef</value></parm></set>"));
}

TEST(RukControlRequests, ActionsNeedExactlyOneStateBit) {
  zep::testing::ScopedRoot root;  // nothing listens: a request sent would fail otherwise
  // Each value here gives null from the builder and 22 from the control call. 0, 16, 32 and 48 set
  // neither bit 1 nor bit 2, 3 and 35 set both, and -1 sets every bit.
  for (int action : {0, 3, 16, 32, 48, 35, -1}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(Take([&](uint32_t* l) { return BuildControlAction(l, action, "V"); }), "<null>");
    EXPECT_EQ(IPCRUKControlAction(nullptr, action, "V"), 22);
  }
  // A null, empty or 256-byte volume name is refused with 22 before any exchange.
  EXPECT_EQ(IPCRUKControlAction(nullptr, 1, nullptr), 22);
  EXPECT_EQ(IPCRUKControlAction(nullptr, 1, ""), 22);
  EXPECT_EQ(IPCRUKControlAction(nullptr, 1, std::string(256, 'v').c_str()), 22);
}

// Error and Debug record what the code under test logs, formatted into 256 bytes so that longer
// messages are cut. Tests clear these vectors before they count entries.
std::vector<std::string> errors;
void Error(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  errors.emplace_back(text);
}
std::vector<std::string> debugs;
void Debug(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  debugs.emplace_back(text);
}
// Counts the logger's dump calls, which tests compare after one exchange.
int dumps = 0;
void Dump(void*, unsigned) {
  ++dumps;
}

class RukService : public ::testing::Test {
 protected:
  // Seeds zepsim with three volumes in file order Inc1, Exc1, Inc2. Exc1's mount point holds
  // escaped quotes and an ampersand, so the decoding on the way back is exercised. Captured errors
  // and the dump count are reset for each test, and only the error and dump hooks are set on the
  // zero-initialised logger.
  void SetUp() override {
    const std::string file = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(file, R"(<zepsimSeed><volumes>
      <rukVolume name="Inc1" state="included" mountPoint="/m/inc1"/>
      <rukVolume name="Exc1" state="excluded" mountPoint="/m/with &quot;quotes&quot; and &amp; blank"/>
      <rukVolume name="Inc2" state="included" mountPoint="/m/inc2"/>
    </volumes></zepsimSeed>)"));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(file), &error)) << error;
    errors.clear();
    dumps = 0;
    logger_.error = Error;
    logger_.ldump = Dump;
  }
  // Asks zepsim for its own binding state over the control socket without going through the code
  // under test; returns an empty string when the exchange fails.
  std::string Service() {
    auto reply = zep::testing::RawExchange(zep::names::Rooted(zep::names::kZep2rukSocket),
                                           zep::frame::kCodeRukControl,
                                           "<zep2ruk_request><zepsimBindings/></zep2ruk_request>");
    return reply ? reply->body : "";
  }
  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  Logger logger_{};
};

using Listed = std::vector<std::pair<std::string, int>>;
// List callback that records each name with its kind; returning 0 lets the listing go on.
int Collect(const char* name, int kind, void* context) {
  static_cast<Listed*>(context)->emplace_back(name, kind);
  return 0;
}

TEST_F(RukService, ListExcludedBeforeIncluded) {
  Listed seen;
  // With selector 0 the excluded volume comes first, then the included ones in seed order. One
  // listing with a logger makes exactly two dump calls.
  ASSERT_EQ(IPCRUKControlList(Collect, &seen, &logger_, 0), 0);
  EXPECT_EQ(seen, (Listed{{"Exc1", 2}, {"Inc1", 4}, {"Inc2", 4}}));
  EXPECT_EQ(dumps, 2);
  seen.clear();
  ASSERT_EQ(IPCRUKControlList(Collect, &seen, nullptr, 4), 0);
  EXPECT_EQ(seen, (Listed{{"Inc1", 4}, {"Inc2", 4}}));
  seen.clear();
  // A nonzero callback result stops the listing and becomes its result.
  EXPECT_EQ(IPCRUKControlList([](const char*, int, void*) { return 9; }, nullptr, nullptr, 6), 9);
}

TEST_F(RukService, ActionsAndMountPoints) {
  char mount_point[RUK_MOUNT_POINT_SIZE];
  // Names match regardless of case, and the mount point comes back rooted under the test root with
  // its entities decoded.
  ASSERT_EQ(IPCRUKControlActionGetMountPoint(nullptr, "EXC1", mount_point), 0);
  EXPECT_EQ(std::string(mount_point), root_.path() + "/m/with \"quotes\" and & blank");
  // A failed lookup leaves the buffer empty.
  EXPECT_NE(IPCRUKControlActionGetMountPoint(nullptr, "none", mount_point), 0);
  EXPECT_STREQ(mount_point, "");

  // After these two actions Exc1 and Inc2 have swapped kinds, as the selector-6 listing shows with
  // the excluded volume first.
  ASSERT_EQ(IPCRUKControlAction(&logger_, 2 | 32, "EXC1"), 0);
  ASSERT_EQ(IPCRUKControlAction(&logger_, 1 | 16, "inc2"), 0);
  Listed seen;
  ASSERT_EQ(IPCRUKControlList(Collect, &seen, nullptr, 6), 0);
  EXPECT_EQ(seen, (Listed{{"Inc2", 2}, {"Inc1", 4}, {"Exc1", 4}}));
  // An unknown volume gives 61 for an action and 2 for the mount-point lookup; neither is logged
  // as an error.
  EXPECT_EQ(IPCRUKControlAction(&logger_, 1, "none"), 61);
  // The service's refusal is its answer, not a failed exchange.
  EXPECT_EQ(IPCRUKControlActionGetMountPoint(&logger_, "none", mount_point), 2);
  EXPECT_TRUE(errors.empty());
}

TEST_F(RukService, FilterParameters) {
  using Parms = std::vector<std::pair<std::string, std::string>>;
  auto list = [](Parms* out) {
    return IPCRUKControlFilterList(
        [](const char* n, const char* v, void* c) {
          static_cast<Parms*>(c)->emplace_back(n, v);
          return 0;
        },
        out, nullptr);
  };
  Parms parms;
  ASSERT_EQ(list(&parms), 0);
  EXPECT_TRUE(parms.empty());
  // Both values come back in lowercase hexadecimal, and the name with markup characters
  // round-trips intact.
  ASSERT_EQ(IPCRUKControlFilterSet(&logger_, "maxDepth", 0x10), 0);
  ASSERT_EQ(IPCRUKControlFilterSet(&logger_, "skip <tmp> & more", 0xFFFFFFFF), 0);
  parms.clear();
  ASSERT_EQ(list(&parms), 0);
  EXPECT_EQ(parms, (Parms{{"maxDepth", "0x10"}, {"skip <tmp> & more", "0xffffffff"}}));
  // Filter off is checked in zepsim's own state, because the parameter listing does not show it;
  // reset then empties the parameters.
  ASSERT_EQ(IPCRUKControlFilterOff(nullptr), 0);
  EXPECT_NE(Service().find("<filter on=\"no\">"), std::string::npos);
  ASSERT_EQ(IPCRUKControlFilterReset(nullptr), 0);
  parms.clear();
  ASSERT_EQ(list(&parms), 0);
  EXPECT_TRUE(parms.empty());
  // A null parameter name is refused with 22.
  EXPECT_EQ(IPCRUKControlFilterSet(nullptr, nullptr, 1), 22);
}

TEST_F(RukService, LoggingLevelAndFailures) {
  // A request with a pid other than this process's is still served and answered with result 0.
  auto reply = zep::testing::RawExchange(
      zep::names::Rooted(zep::names::kZep2rukSocket), zep::frame::kCodeRukControl,
      "<zep2ruk_request pid=\"1\"><change_logging_level><options>DEBUG</options>"
      "</change_logging_level></zep2ruk_request>");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("<result value=\"0\"/>"), std::string::npos);
  // Another root is refused on this socket.
  reply = zep::testing::RawExchange(
      zep::names::Rooted(zep::names::kZep2rukSocket), zep::frame::kCodeRukControl,
      "<zepConsoleRequest><filter><list/></filter></zepConsoleRequest>");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find("<zep2ruk_reply><result value=\"22\">"), std::string::npos);

  // With zepsim stopped, each failing exchange logs exactly one error line naming the function and
  // the transport rc. rfind at position 0 is a prefix test.
  sim_.Stop();
  Listed seen;
  const int rc = IPCRUKControlList(Collect, &seen, &logger_, 6);
  EXPECT_NE(rc, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "IPCRUKControlList: IPCServRequestEx() rc=" + std::to_string(rc));
  errors.clear();
  EXPECT_NE(IPCRUKControlFilterOff(&logger_), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("IPCRUKControlFilterOff: IPCServRequestEx() rc=", 0), 0u);
}

// A filter list holding something else than parameters: the parameters are
// listed, and the failed search for the next one is logged.
TEST(RukFilterList, NonParameterContentIsLogged) {
  // The scripted peer listens on the control socket name under the scoped root and answers every
  // request with one fixed reply.
  zep::testing::ScopedRoot root;
  zep::testing::ScriptedPeer peer(
      zep::names::Rooted(zep::names::kZep2rukSocket), [](const std::string&) {
        return zep::testing::ScriptedPeer::Answer{
            0,
            "<zep2ruk_reply><list>\n<parm><name>a</name><value>1</value></parm>\n"
            "<other/>\n</list><result value=\"0\"/></zep2ruk_reply>"};
      });
  ASSERT_TRUE(peer.ok());
  debugs.clear();
  Logger logger{};
  logger.debug = Debug;
  // A no-op dump hook; only debug lines are counted in this test.
  logger.ldump = [](void*, unsigned) {};
  std::vector<std::string> names;
  ASSERT_EQ(IPCRUKControlFilterList(
                [](const char* n, const char*, void* c) {
                  static_cast<std::vector<std::string>*>(c)->emplace_back(n);
                  return 0;
                },
                &names, &logger),
            0);
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  ASSERT_EQ(debugs.size(), 1u);
  EXPECT_EQ(debugs[0].rfind("IPCRUKControlFilterList: XML_GetTagElement(\"parm\") rc=", 0), 0u)
      << debugs[0];
}

}  // namespace
