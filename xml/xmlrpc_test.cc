// Tests of the XML-RPC dispatch of the plug-in's listener.
#include "xml/xmlrpc.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_test_peer.h"
#include "tests/support/test_root.h"

namespace zep::testing {
namespace {

// Checks the plug-in's XML-RPC listener at several levels: the version procedure writing into a
// caller's buffer, name lookup in the procedure table, the listener's parsing and caller checks,
// procedures registered at run time that answer with heap blocks of their own, and the table
// starting and stopping the socket listener. Dispatch calls libqav2zepIPCListener directly, while
// the last test goes through the real socket with IPCServRequestEx. kVersionReply is the exact
// text each successful version call must return.
const std::string kVersionReply =
    "<libqav2zepReplyTag><versionTag>2021-09-22_14:24:15_i386build20-.2048</versionTag>\n"
    "<result value=\"0\"></result>\n"
    "</libqav2zepReplyTag>\n";

// Runs the dispatcher on a writable copy of `text`.
int Dispatch(const std::string& text, std::string* reply_text, uint32_t code = 0xBADDAD00,
             uid_t uid = 0) {
  // The listener gets a writable copy, so the caller's string stays untouched; an empty body goes
  // in as a null pointer with length 0.
  std::string body = text;
  // The fields are pid, uid and gid; uid 0, the superuser, is the only caller the dispatch cases
  // accept.
  ucred cred{1234, uid, 0};
  // len and reply start at values the listener must overwrite; on failure reply has to come back
  // null, so a left-over 1 fails the check below.
  uint32_t len = 77;
  char* reply = reinterpret_cast<char*>(1);
  int rc = libqav2zepIPCListener(&cred, code, static_cast<uint32_t>(body.size()),
                                 body.empty() ? nullptr : body.data(), &len, &reply);
  // A null reply becomes an empty string, so failing cases compare against "".
  reply_text->assign(reply != nullptr ? reply : "", reply != nullptr ? len : 0);
  if (rc != 0) {
    EXPECT_EQ(reply, nullptr);
  }
  // On success the reply is a heap block that the caller owns and frees here.
  std::free(reply);
  return rc;
}

TEST(XmlRpcTest, VersionIdentification) {
  EXPECT_STREQ(get_changes_log_version(), "2021-09-22_14:24:15_i386build20-.2048");
  char buffer[XMLRPC_REPLY_CAPACITY];
  uint32_t len = 0;
  char* reply = nullptr;
  // Given a buffer of full capacity, the handler writes in place and points reply at that buffer.
  ASSERT_EQ(VersionRPCHandler(nullptr, nullptr, sizeof buffer, buffer, &len, &reply), 0);
  EXPECT_EQ(reply, buffer);
  EXPECT_EQ(std::string(reply, len), kVersionReply);
  // A capacity of 20 cannot hold kVersionReply, so the handler returns 90.
  EXPECT_EQ(VersionRPCHandler(nullptr, nullptr, 20, buffer, &len, &reply), 90);
}

TEST(XmlRpcTest, Dispatch) {
  struct Case {
    const char* what;
    std::string request;
    uint32_t code;
    uid_t uid;
    int rc;
  };
  // Only an exact name match in case and length, with code 0xBADDAD00 and uid 0, succeeds; white
  // space, attributes and child content around the procedure are accepted, and every other case
  // returns 22 with an empty reply.
  const Case cases[] = {
      {"empty procedure element", "<libqav2zepRequestTag><versionTag/></libqav2zepRequestTag>",
       0xBADDAD00, 0, 0},
      {"procedure with content and white space",
       " \n\t<libqav2zepRequestTag>\n  <versionTag>x<b/>y</versionTag>\n</libqav2zepRequestTag>",
       0xBADDAD00, 0, 0},
      {"attribute on the procedure",
       "<libqav2zepRequestTag><versionTag a=\"1\"/></libqav2zepRequestTag>", 0xBADDAD00, 0, 0},
      {"procedure in another case", "<libqav2zepRequestTag><VersionTag/></libqav2zepRequestTag>",
       0xBADDAD00, 0, 22},
      {"longer name", "<libqav2zepRequestTag><versionTagX/></libqav2zepRequestTag>", 0xBADDAD00, 0,
       22},
      {"shorter name", "<libqav2zepRequestTag><versionTa/></libqav2zepRequestTag>", 0xBADDAD00, 0,
       22},
      {"no request element", "<other><versionTag/></other>", 0xBADDAD00, 0, 22},
      {"request element never closed", "<libqav2zepRequestTag><versionTag/>", 0xBADDAD00, 0, 22},
      {"empty request element", "<libqav2zepRequestTag></libqav2zepRequestTag>", 0xBADDAD00, 0, 22},
      {"request element without content", "<libqav2zepRequestTag/>", 0xBADDAD00, 0, 22},
      {"text instead of a procedure", "<libqav2zepRequestTag>hello</libqav2zepRequestTag>",
       0xBADDAD00, 0, 22},
      {"not XML", "\x01\x02<<<>>>", 0xBADDAD00, 0, 22},
      {"no body", "", 0xBADDAD00, 0, 22},
      {"another request code", "<libqav2zepRequestTag><versionTag/></libqav2zepRequestTag>",
       0xDEADBEEF, 0, 22},
      {"caller not the superuser", "<libqav2zepRequestTag><versionTag/></libqav2zepRequestTag>",
       0xBADDAD00, 1000, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply;
    EXPECT_EQ(Dispatch(c.request, &reply, c.code, c.uid), c.rc);
    EXPECT_EQ(reply, c.rc == 0 ? kVersionReply : "");
  }
}

TEST(XmlRpcTest, TableLookupIsExact) {
  RPCHandler h = nullptr;
  // The first argument is the name's length; both length and bytes must match, so 9, 11 or another
  // case returns 2.
  EXPECT_EQ(GetRPCHandler(10, "versionTag", &h), 0);
  EXPECT_EQ(h, &VersionRPCHandler);
  EXPECT_EQ(GetRPCHandler(9, "versionTag", &h), 2);
  EXPECT_EQ(GetRPCHandler(11, "versionTagX", &h), 2);
  EXPECT_EQ(GetRPCHandler(10, "VERSIONTAG", &h), 2);
}

// A procedure added to the table may answer with a heap block of its own,
// longer than the dispatcher's buffer; names are taken once, and only while
// the listener is down.
int LongAnswer(char*, char*, uint32_t capacity, char*, uint32_t* replyLength, char** reply) {
  // Four times the capacity, so the answer cannot fit the dispatcher's buffer and must be handed
  // on as its own block.
  const size_t size = 4 * static_cast<size_t>(capacity);
  char* out = static_cast<char*>(std::malloc(size));
  if (out == nullptr) return 12;
  std::memset(out, 'x', size);
  *reply = out;
  *replyLength = static_cast<uint32_t>(size);
  return 0;
}
int FailsWithABlock(char*, char*, uint32_t, char*, uint32_t* replyLength, char** reply) {
  *reply = static_cast<char*>(std::malloc(8));
  *replyLength = 8;
  // Fails while still handing back a block; Dispatch then demands a null reply.
  return 95;
}

TEST(XmlRpcTest, RegisteredProceduresAnswerWithBlocksOfTheirOwn) {
  ASSERT_EQ(RegisterRPCHandler("testLongAnswer", LongAnswer), 0);
  ASSERT_EQ(RegisterRPCHandler("testFails", FailsWithABlock), 0);
  // Duplicates, the built-in name, an empty name and a null handler are all refused with 22.
  EXPECT_EQ(RegisterRPCHandler("testLongAnswer", LongAnswer), 22);
  EXPECT_EQ(RegisterRPCHandler("versionTag", LongAnswer), 22);
  EXPECT_EQ(RegisterRPCHandler("", LongAnswer), 22);
  EXPECT_EQ(RegisterRPCHandler("testNull", nullptr), 22);

  std::string reply;
  EXPECT_EQ(Dispatch("<libqav2zepRequestTag><testLongAnswer/></libqav2zepRequestTag>", &reply), 0);
  EXPECT_EQ(reply, std::string(4 * XMLRPC_REPLY_CAPACITY, 'x'));
  EXPECT_EQ(Dispatch("<libqav2zepRequestTag><testFails/></libqav2zepRequestTag>", &reply), 95);
  EXPECT_EQ(reply, "");

  ScopedRoot root;
  InitializeXMLRPCTable();
  ASSERT_EQ(xmlrpc_tableInited, 1);
  // Registration is refused while the listener runs.
  EXPECT_EQ(RegisterRPCHandler("testWhileRunning", LongAnswer), 22);
  ShutdownXMLRPCTable();

  // Static storage keeps each name alive after the test returns.
  static char names[XMLRPC_TABLE_SIZE][16];
  int rc = 0;
  for (int i = 0; i < XMLRPC_TABLE_SIZE && rc == 0; ++i) {
    std::snprintf(names[i], sizeof names[i], "testFill%d", i);
    rc = RegisterRPCHandler(names[i], LongAnswer);
  }
  // The table already holds versionTag and the earlier registrations, so it fills before
  // XMLRPC_TABLE_SIZE names and the failing call returns 28.
  EXPECT_EQ(rc, 28);
}

// Start-up's call: the listener answers on the plug-in's socket, and a start
// that fails leaves the table unset so that a later call tries again.
TEST(XmlRpcTest, TableStartsAndStopsTheListener) {
  ScopedRoot root;
  std::string name = names::Rooted(names::kPluginSocket);
  // Another listener bound to the socket name makes the start fail, so the flag stays 0.
  int squatter = ListenOn(name);
  ASSERT_GE(squatter, 0);
  InitializeXMLRPCTable();
  EXPECT_EQ(xmlrpc_tableInited, 0);
  close(squatter);

  // With the name freed, the retry succeeds.
  InitializeXMLRPCTable();
  ASSERT_EQ(xmlrpc_tableInited, 1);
  InitializeXMLRPCTable();  // already set up: nothing
  const std::string request = "<libqav2zepRequestTag><versionTag/></libqav2zepRequestTag>";
  size_t len = 0;
  char* reply = nullptr;
  ASSERT_EQ(
      IPCServRequestEx(name.c_str(), 0xBADDAD00, request.size(), request.data(), &len, &reply), 0);
  EXPECT_EQ(std::string(reply, len), kVersionReply);
  std::free(reply);
  // Over the socket, a request code other than 0xBADDAD00 gets 22.
  EXPECT_EQ(IPCServRequestEx(name.c_str(), 0x1, request.size(), request.data(), &len, &reply), 22);

  ShutdownXMLRPCTable();
  EXPECT_EQ(xmlrpc_tableInited, 0);
  // A second shutdown does nothing; connecting afterwards is refused.
  ShutdownXMLRPCTable();
  EXPECT_EQ(
      IPCServRequestEx(name.c_str(), 0xBADDAD00, request.size(), request.data(), &len, &reply),
      ECONNREFUSED);
}

}  // namespace
}  // namespace zep::testing
