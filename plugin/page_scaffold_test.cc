// Tests of the shared page pieces: error and help pages, redirects, the entry
// checks and the path clean-up for links.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "qav_testing.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// Service methods that put one page function on an in-memory request.
int g_code = 0;
// Each test sets these globals just before Call, because a service method receives only the
// request, the query text, its length and the call flags; the methods below read them at the
// moment they run.
int g_topic = 0;
const char* g_title = nullptr;
std::string g_target;

// Passes no variadic arguments, so it suits only codes whose message takes none; codes 5, 9, 10,
// 22 and 34 go through the lambdas of kArgsCases instead.
int ErrorPageMethod(QAV_REQUEST r, const char*, unsigned, unsigned) {
  return generate_error_page(r, g_code);
}
// g_title may be null, which generate_help_page takes as a page without a title.
int HelpPageMethod(QAV_REQUEST r, const char*, unsigned, unsigned) {
  return generate_help_page(r, g_topic, g_title);
}
// The std::string converts to a string_view over g_target, which stays alive for the whole call.
int RedirectMethod(QAV_REQUEST r, const char*, unsigned, unsigned) {
  return zep::page::RedirectAfterAction(r, g_target);
}

// Covers every code whose message takes no arguments, plus 39, 1000 and -1, which have no entry
// and must fall back to the "Bad Http request" text under the "HTTP Failure" title.
TEST(ErrorPage, EveryCodeShowsItsTitleAndMessage) {
  struct Case {
    int code;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {0, "HTTP Failure", "Unauthorized access denied"},
      {1, "HTTP Failure", "Bad Http method"},
      {2, "HTTP Failure", "Http request missing data"},
      {3, "HTTP Failure", "Bad Http request"},
      {4, "HTTP Failure", "Internal Resource failure"},
      {6, "Wizard Failure", "Share name is missing"},
      {7, "Wizard Failure", "Share path is missing or does not exist"},
      {8, "Wizard Failure", "Share name already exists"},
      {28, "HTTP Failure", "Unable to change selected server parameter"},
      {31, "HTTP Failure", "shadow volume already exists"},
      {32, "HTTP Failure", "unable to create shadow volume"},
      {37, "HTTP Failure",
       "shadow volume path is invalid or is contained within volume mount path"},
      {38, "HTTP Failure", "volume path is invalid or could not be created"},
      {39, "HTTP Failure", "Bad Http request"},
      {1000, "HTTP Failure", "Bad Http request"},
      {-1, "HTTP Failure", "Bad Http request"},
  };
  // SCOPED_TRACE tags any failure with the code, since one loop checks all cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    g_code = c.code;
    Response res = Call(ErrorPageMethod, Request{});
    // Both the returned value and the status sent to the host must be 200, and the response must
    // have been ended.
    EXPECT_EQ(res.returned, 200);
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.ended);
    EXPECT_NE(res.body.find(std::string("<h1>") + c.title + "</h1>"), std::string::npos)
        << res.body;
    // The two blanks after "Error :</b>" belong to the layout, so the match pins both the message
    // text and its cell.
    EXPECT_NE(res.body.find(std::string("<b>Error :</b>  ") + c.message + "</td>"),
              std::string::npos)
        << res.body;
    // The image address is icon_folder followed by "/GRPstatus_critical.png"; with icon_folder at
    // its starting value this gives the host image folder seen here.
    EXPECT_NE(res.body.find("<IMG src=\"/opt/halvix/qav/GRPstatus_critical.png\""),
              std::string::npos);
    EXPECT_NE(res.body.find("<input type=\"submit\" NAME=\"button\" value=\"OK\">"),
              std::string::npos);
    EXPECT_NE(res.body.find("</BODY></HTML>"), std::string::npos);
  }
}

// Pages with arguments, called as a page handler would.
struct ArgsCase {
  // Label shown by SCOPED_TRACE for the case.
  const char* name;
  // A lambda without captures converts to this plain function pointer, which lets each case pass
  // its own variadic arguments in the shape of a service method.
  int (*method)(QAV_REQUEST, const char*, unsigned, unsigned);
  const char* title;
  const char* message;
};

// Together the cases cover each escape: < and > become &lt; and &gt;, a double quote becomes
// &quot;, & becomes &amp; and a single quote becomes &#39;.
const ArgsCase kArgsCases[] = {
    {"not mounted",
     [](QAV_REQUEST r, const char*, unsigned, unsigned) {
       return generate_error_page(r, 5, "VOL<b>1");
     },
     "Missing information", "VOL&lt;b&gt;1 is not mounted or does not exist"},
    {"create failed",
     [](QAV_REQUEST r, const char*, unsigned, unsigned) {
       // A negative result (-702) must be printed as a signed decimal number inside the message.
       return generate_error_page(r, 9, -702, "A\"B", "/srv/<x>&y");
     },
     "Create share (volume) failed",
     "The error code -702 was returned when trying to create \"A&quot;B\" at location "
     "\"/srv/&lt;x&gt;&amp;y\""},
    {"remove failed",
     [](QAV_REQUEST r, const char*, unsigned, unsigned) {
       return generate_error_page(r, 10, 61, "<VOL>");
     },
     "Remove share (volume) failed",
     "The error code 61 was returned when trying to remove \"&lt;VOL&gt;\""},
    {"remove RUK",
     [](QAV_REQUEST r, const char*, unsigned, unsigned) {
       // Code 22 shares the message of code 10 but shows its own title.
       return generate_error_page(r, 22, 13, "RUKVOL");
     },
     "Remove share (volume) cannot remove RUK backed volumes",
     "The error code 13 was returned when trying to remove \"RUKVOL\""},
    {"path missing",
     [](QAV_REQUEST r, const char*, unsigned, unsigned) {
       return generate_error_page(r, 34, "VOL1", "/srv/'x'");
     },
     "Missing information", "VOL1 path does not exist \"/srv/&#39;x&#39;\""},
    {"null texts",
     [](QAV_REQUEST r, const char*, unsigned, unsigned) {
       // Null name and path show as empty, so the message begins with a blank and the quotes
       // enclose nothing.
       return generate_error_page(r, 34, nullptr, nullptr);
     },
     "Missing information", " path does not exist \"\""},
    {"percent in a name",
     [](QAV_REQUEST r, const char*, unsigned, unsigned) {
       // A name full of printf conversions must appear unchanged, which shows the name is written
       // as text and never used as a format.
       return generate_error_page(r, 10, 2, "%s%n%d");
     },
     "Remove share (volume) failed",
     "The error code 2 was returned when trying to remove \"%s%n%d\""},
};

TEST(ErrorPage, OutsideTextsAreEscapedIntoTheMessage) {
  for (const ArgsCase& c : kArgsCases) {
    SCOPED_TRACE(c.name);
    Response res = Call(c.method, Request{});
    EXPECT_EQ(res.returned, 200);
    EXPECT_NE(res.body.find(std::string("<h1>") + c.title + "</h1>"), std::string::npos)
        << res.body;
    EXPECT_NE(res.body.find(std::string("<b>Error :</b>  ") + c.message + "</td>"),
              std::string::npos)
        << res.body;
    // The raw "<VOL>" and "<x>" must not appear anywhere in the body, not only in the message
    // cell.
    EXPECT_EQ(res.body.find("<VOL>"), std::string::npos);
    EXPECT_EQ(res.body.find("<x>"), std::string::npos);
  }
}

// Shows that the error page reads estr_page_bad_method and icon_folder at the moment it is called,
// so a replacement made before the call is what the page shows.
TEST(ErrorPage, ShowsTheCurrentFixedTextAndIconFolder) {
  char* saved_text = estr_page_bad_method;
  char replaced[] = "Only GET here";
  estr_page_bad_method = replaced;
  char saved_folder[sizeof icon_folder];
  memcpy(saved_folder, icon_folder, sizeof icon_folder);
  // "/icons" fits well within the 512 bytes of icon_folder.
  strcpy(icon_folder, "/icons");
  g_code = 1;
  Response res = Call(ErrorPageMethod, Request{});
  // Both globals are restored before any expectation, so a failing check cannot leave altered
  // texts behind for later tests.
  estr_page_bad_method = saved_text;
  memcpy(icon_folder, saved_folder, sizeof icon_folder);
  EXPECT_NE(res.body.find("Only GET here"), std::string::npos);
  EXPECT_NE(res.body.find("<IMG src=\"/icons/GRPstatus_critical.png\""), std::string::npos);
}

// terms has five slots; a case with fewer terms leaves the rest value-initialised to null, and the
// loop skips those.
TEST(HelpPage, TopicsShowHeadingParagraphsAndTerms) {
  struct Case {
    int topic;
    const char* heading;
    std::array<const char*, 5> terms;
  };
  // Topics 12 and 13 share the heading "Share Name"; they differ only in their text.
  const Case cases[] = {
      {11,
       "Manage Shares",
       {"Mount", "Unmount", "Create New Share", "Delete Existing Share", "ZEP / RUK Bindings"}},
      {18, "Manage Connections", {"Broadcast Message", "Clear ALL marked connections"}},
      {20,
       "ZEP Volume (Share) information",
       {"File System Path", "Advanced Information", "GUID", "Pool Attributes", "Open Files"}},
      {12, "Share Name", {}},
      {13, "Share Name", {}},
      {14, "Mount Volume (share)", {}},
      {15, "Dismount Volume (unmount share)", {}},
      {16, "ZEP Server Parameter Control", {}},
      {17, "ZEP Server Diagnostic Information", {}},
      {19, "ZEP Connection Information", {}},
      {21, "ZEP Volume (share) Path", {}},
      {23, "Directory and File List", {}},
      {24, "File Information", {}},
      {25, "Directory Information", {}},
      {26, "File Attributes Help", {}},
      {27, "Directory Attributes Help", {}},
      {30, "Shadow Volume Control Tasks", {}},
      {35, "Server Statistical Information", {}},
      {36, "Log and Audit files", {}},
      {39, "ZEP / RUK Bindings Management", {}},
      {40, "Open Files", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    g_topic = c.topic;
    g_title = "Help";
    Response res = Call(HelpPageMethod, Request{});
    EXPECT_EQ(res.returned, 200);
    EXPECT_TRUE(res.ended);
    // The heading must be followed at once by a newline and the first paragraph.
    EXPECT_NE(res.body.find(std::string("<h3>") + c.heading + "</h3>\n<p>"), std::string::npos)
        << res.body;
    for (const char* term : c.terms) {
      // Skips the null slots left by shorter term lists.
      if (term == nullptr) continue;
      EXPECT_NE(res.body.find(std::string("<dl><dt><b>") + term + "</b></dt><dd>"),
                std::string::npos)
          << term;
    }
    EXPECT_NE(res.body.find("</BODY></HTML>"), std::string::npos);
  }
}

// 22 and 28 are error codes and not help topics, while 0, 33, 41 and 9999 have no entry at all;
// each must give the fallback heading and no paragraph.
TEST(HelpPage, UnknownTopicAndTitleWithPercent) {
  for (int topic : {0, 22, 28, 33, 41, 9999}) {
    SCOPED_TRACE(topic);
    g_topic = topic;
    // The title carries percent signs and conversions, and it must come out unchanged in the h1,
    // so the title is never used as a format.
    g_title = "100% %s %n sure";
    Response res = Call(HelpPageMethod, Request{});
    EXPECT_EQ(res.returned, 200);
    EXPECT_NE(res.body.find("<h3>Help information is not available.</h3>"), std::string::npos);
    EXPECT_EQ(res.body.find("<p>"), std::string::npos);
    EXPECT_NE(res.body.find("<h1>100% %s %n sure</h1>"), std::string::npos) << res.body;
  }
}

// Topic 29 answers 200 with a note that its help is not available, and a null title is accepted.
TEST(HelpPage, ServerParameterTopicWithoutItsPageSaysSo) {
  g_topic = 29;
  g_title = nullptr;
  Response res = Call(HelpPageMethod, Request{});
  EXPECT_EQ(res.returned, 200);
  EXPECT_NE(res.body.find("not available in this build"), std::string::npos);
}

TEST(HelpPage, LongTitleIsCutOnACharacterBoundary) {
  // 2051 bytes fit; the second byte of the first "ä" would be the 2052nd.
  std::string title(2050, 'a');
  // The two "ä" characters are two bytes each, so the first starts at byte 2051, one byte before
  // the limit.
  title += "\xC3\xA4\xC3\xA4";
  g_title = title.c_str();
  g_topic = 11;
  Response res = Call(HelpPageMethod, Request{});
  // The h1 closes right after the 2050 'a's, so the cut drops the whole first "ä" and everything
  // after it, never leaving a half character.
  EXPECT_NE(res.body.find("<h1>" + std::string(2050, 'a') + "</h1>"), std::string::npos);
}

TEST(Redirect, AfterActionGoesBackToThePage) {
  g_target = "zepdcons";
  Request req;
  // The scheme comes from the request, while the default Request supplies the host name
  // "localhost:8009" that appears in the Location value.
  req.scheme = "https";
  Response res = Call(RedirectMethod, req);
  EXPECT_EQ(res.returned, 302);
  EXPECT_EQ(res.status, 302);
  EXPECT_TRUE(res.ended);
  EXPECT_EQ(res.Header("Location"), "https://localhost:8009/zepdcons");
}

TEST(Redirect, ControlCharactersInTheTargetStayInOneHeaderLine) {
  // A CR LF inside the target would start a new header if written raw.
  g_target = "zepdvol/zepbrowse/VOL1/a\r\nSet-Cookie: x=1";
  Response res = Call(RedirectMethod, Request{});
  EXPECT_EQ(res.returned, 302);
  // Exactly one header line reaches the host; CR and LF become %0D%0A, while the colon and the
  // blank stay as they are.
  ASSERT_EQ(res.headerLines.size(), 1u);
  EXPECT_EQ(res.Header("Location"),
            "http://localhost:8009/zepdvol/zepbrowse/VOL1/a%0D%0ASet-Cookie: x=1");
  EXPECT_EQ(res.Header("Set-Cookie"), "");
}

TEST(Redirect, WithoutAHostNameAnswers204) {
  g_target = "zepdcons";
  Request req;
  // An empty host name means the browser's name is unknown, so no Location can be built.
  req.host = "";
  Response res = Call(RedirectMethod, req);
  EXPECT_EQ(res.returned, 204);
  EXPECT_EQ(res.status, 204);
  // The 204 answer carries no header lines at all.
  EXPECT_TRUE(res.headerLines.empty());
}

TEST(Redirect, SendRedirectReports302EvenWhenTheHostRefuses) {
  // A handle the host does not know: every step fails, the result stays 302.
  int not_a_request = 0;
  // Standard output is captured to check that the failure was reported there.
  testing::internal::CaptureStdout();
  EXPECT_EQ(SendRedirect(&not_a_request, "Location:http://h/x\r\n"), 302);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("sending redirect"), std::string::npos);
}

TEST(CompressUri, ThinsRunsOfSlashes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Runs of two slashes become one, and runs of three and four both become two, as in
  // "/a//b///c////d" giving "/a/b//c//d".
  const Case cases[] = {
      {"", ""},           {"/", "/"},
      {"//", "/"},        {"///", "//"},
      {"////", "//"},     {"/a//b///c////d", "/a/b//c//d"},
      {"a/b/c", "a/b/c"}, {"//VOL1//dir/", "/VOL1/dir/"},
  };
  for (const Case& c : cases) {
    char target[64];
    // Filling with 'x' first makes a missing terminator visible in the comparison.
    memset(target, 'x', sizeof target);
    compressURI(target, c.in);
    EXPECT_STREQ(target, c.out) << c.in;
  }
  // A null target is accepted and nothing is written.
  compressURI(nullptr, "/x");  // tolerated
  char target[4] = "abc";
  // A null source turns the target into an empty string.
  compressURI(target, nullptr);
  EXPECT_STREQ(target, "");
}

// Entry checks, through a method that reports what it was given.
std::string g_seen;

// Records the posted body it received; each handler returns its own status (200, 201, 202) so a
// case can tell which one ran.
int MainPage(zep::page::PageCall& call) {
  g_seen = "main post=" + call.post;
  return 200;
}
// Records how many path components follow the matched one, and that component exactly as typed, so
// case-insensitive matching shows.
int HelpSubPage(zep::page::PageCall& call, std::span<const std::string> rest) {
  g_seen = "help rest=" + std::to_string(rest.size()) + " " + call.components.front();
  return 201;
}
// Appends each remaining component, so the test can see the path split at the slashes.
int ActionSubPage(zep::page::PageCall&, std::span<const std::string> rest) {
  g_seen = "action";
  for (const std::string& r : rest)
    g_seen += " " + r;
  return 202;
}
// The cases show that a component matches a row when it is a case-insensitive prefix of the row's
// name ("he", "HeLp"), and fails when it is longer than the name ("helpme").
const zep::page::SubPage kSubPages[] = {{"help", HelpSubPage}, {"serverparm", ActionSubPage}};

int EntryMethod(QAV_REQUEST r, const char* q, unsigned ql, unsigned flags) {
  g_seen.clear();
  // The keyword is the path's first component; the components after it choose among kSubPages, and
  // none at all leads to MainPage.
  return zep::page::RunPageMethod(r, q, ql, flags, "zepdtest", MainPage, kSubPages);
}

TEST(EntryChecks, FlagsMethodAndPath) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    unsigned int flags;
    int returned;
    const char* message;  // of the error page, or null
    const char* seen;
  };
  // Set-up and tear-down calls return 0 without any output. Bits 0 and 3 together (0x9) are enough
  // to enter, and lacking either gives the access-denied page with 200. An unknown method gives
  // the missing-data page, HEAD gives the bad-request page, and an empty component ("//help") is
  // refused.
  const Case cases[] = {
      {"set-up call", "GET", "/zepdtest", QAV_CALL_ADMIN | QAV_CALL_SETUP, 0, nullptr, ""},
      {"tear-down call", "GET", "/zepdtest", QAV_CALL_ADMIN | QAV_CALL_TEARDOWN, 0, nullptr, ""},
      {"no bit 3", "GET", "/zepdtest", 0x10000003, 200, "Unauthorized access denied", ""},
      {"no bit 0", "GET", "/zepdtest", 0x8, 200, "Unauthorized access denied", ""},
      {"bits 0 and 3 only", "GET", "/zepdtest", 0x9, 200, nullptr, "main post="},
      {"unknown method", "BREW", "/zepdtest", QAV_CALL_ADMIN, 200, "Http request missing data", ""},
      {"HEAD", "HEAD", "/zepdtest", QAV_CALL_ADMIN, 200, "Bad Http request", ""},
      {"main page", "GET", "/zepdtest", QAV_CALL_ADMIN, 200, nullptr, "main post="},
      {"trailing slash", "GET", "/zepdtest/", QAV_CALL_ADMIN, 200, nullptr, "main post="},
      {"no slash after keyword", "GET", "/zepdtestx/help", QAV_CALL_ADMIN, 200, nullptr,
       "main post="},
      {"help", "GET", "/zepdtest/help", QAV_CALL_ADMIN, 201, nullptr, "help rest=0 help"},
      {"HELP any case", "GET", "/zepdtest/HeLp", QAV_CALL_ADMIN, 201, nullptr, "help rest=0 HeLp"},
      {"abbreviation", "GET", "/zepdtest/he", QAV_CALL_ADMIN, 201, nullptr, "help rest=0 he"},
      {"help with more", "GET", "/zepdtest/help/x/y", QAV_CALL_ADMIN, 201, nullptr,
       "help rest=2 help"},
      {"longer than the name", "GET", "/zepdtest/helpme", QAV_CALL_ADMIN, 200, "Bad Http request",
       ""},
      {"sub-page with rest", "GET", "/zepdtest/ServerParm/A/b", QAV_CALL_ADMIN, 202, nullptr,
       "action A b"},
      {"unknown component", "GET", "/zepdtest/nothing", QAV_CALL_ADMIN, 200, "Bad Http request",
       ""},
      {"empty component", "GET", "/zepdtest//help", QAV_CALL_ADMIN, 200, "Bad Http request", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = c.method;
    req.path = c.path;
    req.callFlags = c.flags;
    Response res = Call(EntryMethod, req);
    EXPECT_EQ(res.returned, c.returned);
    EXPECT_EQ(g_seen, c.seen);
    if (c.message != nullptr) {
      EXPECT_NE(res.body.find(std::string("</b>  ") + c.message + "</td>"), std::string::npos)
          << res.body;
    } else if (c.returned == 0) {
      EXPECT_EQ(res.status, 0);
      EXPECT_TRUE(res.body.empty());
    }
  }
}

TEST(EntryChecks, PostDataReachTheMainPage) {
  Request req;
  req.method = "POST";
  req.path = "/zepdtest";
  // The posted body must reach MainPage verbatim as call.post.
  req.body = "a=1&b=two";
  Response res = Call(EntryMethod, req);
  EXPECT_EQ(res.returned, 200);
  EXPECT_EQ(g_seen, "main post=a=1&b=two");
}

// Rows with methods and roles: a form on GET for everyone, its change on POST
// for administrators, clearing under the AllowClearConn rule.
const zep::page::SubPage kRoleRows[] = {
    {"parm", ActionSubPage, zep::page::Role::kAnyone, zep::page::kGet},
    {"parm", ActionSubPage, zep::page::Role::kAdministrator, zep::page::kPost},
    {"clear", ActionSubPage, zep::page::Role::kClearConn},
    {"bind", ActionSubPage, zep::page::Role::kAdministrator, zep::page::kPost,
     [](const zep::page::PageCall& call) { return call.post.find("step=") == std::string::npos; }},
};
// Uses the PageMethod form of RunPageMethod, whose rows also carry a role, the methods they take
// and an optional test of the call.
int RoleMethod(QAV_REQUEST r, const char* q, unsigned ql, unsigned flags) {
  g_seen.clear();
  zep::page::PageMethod m;
  m.keyword = "zepdtest";
  m.mainPage = MainPage;
  m.subPages = kRoleRows;
  return zep::page::RunPageMethod(r, q, ql, flags, m);
}

// The two "parm" rows differ only by method, so the method picks the row before its role is
// checked. The "bind" row's test returns true when the body has no "step=", and such a call passes
// for an operator while one with "step=" is refused.
TEST(EntryChecks, RowsRefuseMethodsAndRolesInOnePlace) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    bool administrator;
    int allowClear;
    int returned;  // 202: the row ran; 403: refused by role; 200: error page 3
  };
  const Case cases[] = {
      {"form for an operator", "GET", "/zepdtest/parm", "", false, 1, 202},
      {"change for an administrator", "POST", "/zepdtest/parm", "v=1", true, 1, 202},
      {"change for an operator", "POST", "/zepdtest/parm", "v=1", false, 1, 403},
      {"clear while allowed", "GET", "/zepdtest/clear", "", false, 1, 202},
      {"clear while not allowed", "GET", "/zepdtest/clear", "", false, 0, 403},
      {"administrator clears always", "GET", "/zepdtest/clear", "", true, 0, 202},
      {"a reading call of a change row", "POST", "/zepdtest/bind", "v=1", false, 1, 202},
      {"its changing call", "POST", "/zepdtest/bind", "step=2", false, 1, 403},
      {"a method the row does not take", "GET", "/zepdtest/bind", "", true, 1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AllowClearConn decides the kClearConn role for non-administrators, and an administrator may
    // clear even when it is 0.
    AllowClearConn = c.allowClear;
    Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    // Administrator takes both the administrator call flags and the administrator login flags.
    req.callFlags = c.administrator ? QAV_CALL_ADMIN : QAV_CALL_OPERATOR;
    req.loginFlags = c.administrator ? QAV_LOGIN_ADMIN : 0;
    const Response res = Call(RoleMethod, req);
    EXPECT_EQ(res.returned, c.returned);
    // g_seen stays empty exactly when no row ran, that is on every refusal.
    EXPECT_EQ(g_seen.empty(), c.returned != 202);
    if (c.returned == 403) {
      EXPECT_EQ(res.status, 403);
      EXPECT_NE(res.body.find("</b>  Unauthorized access denied</td>"), std::string::npos);
    }
    if (c.returned == 200) {
      EXPECT_NE(res.body.find("</b>  Bad Http request</td>"), std::string::npos);
    }
  }
  // Reset to 1 so that later tests see clearing allowed.
  AllowClearConn = 1;
  // Administrator means both signs of the host: without the login flags the
  // administrator's call flags are not enough.
  Request req;
  req.method = "POST";
  req.path = "/zepdtest/parm";
  // Without the login flags the call is refused with 403, even though the request's call flags are
  // those of the default Request.
  req.loginFlags = 0;
  EXPECT_EQ(Call(RoleMethod, req).returned, 403);
}

// The cases show that control characters below 0x20, raw or percent-encoded, in the body, the
// query or a path component, are refused with 400 before any row runs. Tab, CR and LF pass, as do
// 0x7F and UTF-8 bytes.
TEST(EntryChecks, ControlCharactersAreRefusedBeforeAnyRow) {
  struct Case {
    const char* name;
    std::string path;
    std::string query;
    std::string body;
    bool refused;
  };
  const Case cases[] = {
      {"encoded in a posted value", "/zepdtest/serverparm", "", "NAME=a%01b", true},
      {"raw in a posted value", "/zepdtest/serverparm", "", std::string("NAME=a\x1f"), true},
      {"vertical tab", "/zepdtest/serverparm", "", "MSG=%0B", true},
      {"escape in the query", "/zepdtest/serverparm", "%1B", "", true},
      {"in a path component", "/zepdtest/serverparm/a%07b", "", "", true},
      {"tab and line breaks pass", "/zepdtest/serverparm", "", "MSG=a%09b%0D%0Ac+d", false},
      {"plain text passes", "/zepdtest/serverparm", "x=1", "NAME=%C3%A9%7F", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = "POST";
    req.path = c.path;
    req.query = c.query;
    req.body = c.body;
    const Response res = Call(EntryMethod, req);
    EXPECT_EQ(g_seen.empty(), c.refused);
    if (c.refused) {
      EXPECT_EQ(res.returned, 400);
      EXPECT_EQ(res.status, 400);
      EXPECT_NE(res.body.find("A value of the request holds a control character."),
                std::string::npos)
          << res.body;
    }
  }
}

}  // namespace
