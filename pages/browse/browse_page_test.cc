// Page tests of "zepdvol": every URL form of the browser against zepsim
// serving real folders, through the host's in-memory requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fixed_names.h"
#include "common/html.h"
#include "fileops/fileops.h"
#include "ipc/ipc_client.h"
#include "pages/browse/browse_page.h"
#include "qav_testing.h"
#include "tests/support/recording_proxy.h"
#include "tests/support/list_readers.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

namespace fs = std::filesystem;
using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A form as a browser submits it: where it posts and the fields it sends.
struct PostedForm {
  std::string action;
  std::vector<std::pair<std::string, std::string>> fields;
};

// The value of attribute `name` of one tag's text ("<INPUT TYPE=x NAME=\"y\">").
std::string Attribute(const std::string& tag, const std::string& name, bool* present = nullptr) {
  std::string lower = tag;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    const char before = lower[at - 1];
    const size_t end = at + name.size();
    if (!std::isspace(static_cast<unsigned char>(before)) || end > lower.size()) continue;
    if (end < lower.size() && lower[end] != '=' &&
        !std::isspace(static_cast<unsigned char>(lower[end])) && lower[end] != '>')
      continue;
    if (present != nullptr) *present = true;
    if (end >= lower.size() || lower[end] != '=') return "";
    size_t v = end + 1;
    if (tag[v] == '"' || tag[v] == '\'') {
      const size_t close = tag.find(tag[v], v + 1);
      return tag.substr(v + 1, close - v - 1);
    }
    size_t stop = v;
    while (stop < tag.size() && !std::isspace(static_cast<unsigned char>(tag[stop])) &&
           tag[stop] != '>')
      ++stop;
    return tag.substr(v, stop - v);
  }
  if (present != nullptr) *present = false;
  return "";
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.erase(s.begin());
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.pop_back();
  return s;
}

// The first form of a page that posts: its action and what a browser would
// send without any change (checked boxes, selected options, the first
// option of a select that has none selected, hidden and text inputs).
std::optional<PostedForm> FirstPostForm(const std::string& page) {
  std::optional<PostedForm> form;
  std::string select, firstOption;
  bool selectHasSelected = false;
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    const size_t end = page.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = page.substr(at, end - at + 1);
    std::string head = tag.substr(1, tag.find_first_of(" >\n") - 1);
    for (char& c : head)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!form) {
      std::string method = Attribute(tag, "method");
      for (char& c : method)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (head == "FORM" && method == "POST") form = PostedForm{Attribute(tag, "action"), {}};
      continue;
    }
    if (head == "/FORM") break;
    if (head == "INPUT") {
      std::string type = Attribute(tag, "type");
      for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string name = Attribute(tag, "name");
      bool checked = false;
      Attribute(tag, "checked", &checked);
      if (name.empty() || type == "submit" || type == "reset") continue;
      if ((type == "checkbox" || type == "radio") && !checked) continue;
      form->fields.emplace_back(name, Attribute(tag, "value"));
    } else if (head == "SELECT") {
      select = Attribute(tag, "name");
      firstOption.clear();
      selectHasSelected = false;
    } else if (head == "OPTION" && !select.empty()) {
      const std::string text = Trimmed(page.substr(end + 1, page.find('<', end) - end - 1));
      bool selected = false;
      Attribute(tag, "selected", &selected);
      if (firstOption.empty()) firstOption = text;
      if (selected) {
        form->fields.emplace_back(select, text);
        selectHasSelected = true;
      }
    } else if (head == "/SELECT") {
      if (!selectHasSelected && !select.empty()) form->fields.emplace_back(select, firstOption);
      select.clear();
    }
  }
  return form;
}

// The form's fields with `name` set to `value` (added when the form has no
// such field, as a box that gets checked; left out when `value` is null, as a
// box that gets cleared), URL-encoded.
std::string Encoded(const PostedForm& form, const std::string& name, const char* value) {
  std::string body;
  bool set = false;
  auto add = [&](const std::string& n, const std::string& v) {
    if (!body.empty()) body += '&';
    body += zep::html::EncodeComponent(n) + "=" + zep::html::EncodeComponent(v);
  };
  for (const auto& [n, v] : form.fields) {
    if (n == name) {
      if (value != nullptr) add(n, value);
      set = true;
    } else {
      add(n, v);
    }
  }
  if (!set && value != nullptr) add(name, value);
  return body;
}

constexpr char kSeed[] = R"(<zepsimSeed>
 <volumes>
  <volume number="1" name="VOL1" mountPoint="/srv/vol1" attributes="0x200000"/>
  <volume number="10" name="VOL10" mountPoint="/srv/vol10"/>
 </volumes>
</zepsimSeed>
)";

class BrowsePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The set-up call builds the images, help addresses and month names.
    Request setup;
    setup.callFlags = QAV_CALL_SETUP;
    Call(zepdVolumeWalkerMethod, setup);
  }
  void SetUp() override {
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
    vol1_ = root_.path() + "/srv/vol1";
    fs::create_directories(vol1_ + "/docs/sub");
    fs::create_directories(vol1_ + "/many");
    for (const char* f : {"/b.zip", "/a.txt", "/docs/x & <y>.txt", "/docs/p+q%r?s#t.txt"}) {
      ASSERT_TRUE(zep::testing::WriteFile(vol1_ + f, f));
    }
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(zep::testing::WriteFile(vol1_ + "/many/f" + std::to_string(100 + i), "x"));
    }
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override { CloseIPCServLib(); }

  // The pages below need the daemon's file requests answered.
  bool DaemonListsFiles() {
    int entries = 0;
    const int rc =
        ZEPDirectorySearch(const_cast<char*>("VOL1"), const_cast<char*>(""), const_cast<char*>("*"),
                           2, ZEP_MASK_SEARCH, &entries,
                           [](void* c, char*, char*, uint32_t, unsigned int, char* e, char** next) {
                             ++*static_cast<int*>(c);
                             zep::fileops::SearchEntry d;
                             if (!zep::fileops::DecodeSearchEntry(e, 1 << 20, &d)) return 22;
                             *next = e + d.length;
                             return 0;
                           });
    if (rc != 0)
      std::printf("ZEPDirectorySearch rc=%d\n%s\n", rc,
                  zep::testing::ReadFile(sim_.log_path()).c_str());
    return entries > 0;
  }

  Response Get(const std::string& path, const std::string& query = "") {
    Request r;
    r.path = path;
    r.query = query;
    return Call(zepdVolumeWalkerMethod, r);
  }
  Response Post(const std::string& path, const std::string& query, const std::string& body) {
    Request r;
    r.method = "POST";
    r.path = path;
    r.query = query;
    r.body = body;
    return Call(zepdVolumeWalkerMethod, r);
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  std::string vol1_;
};

TEST_F(BrowsePages, AddressesThatAreNotPages) {
  struct Case {
    std::string method, path, query;
    int status;
    bool errorPage;
  };
  const Case cases[] = {
      {"GET", "/zepdvol", "", 200, true},
      {"GET", "/zepdvol/nothing/VOL1", "", 200, true},
      {"GET", "/zepdvol/zepbrowse", "", 400, false},
      {"GET", "/zepdvol/zepbrowse/NOSUCH", "", 400, false},
      {"GET", "/zepdvol/zepbrowse/VOL1", std::string(1024, 'a'), 400, false},
      {"POST", "/zepdvol/help", "", 400, false},
      {"GET", "/zepdvol/properties/VOL1/a.txt", "FATTR", 200, true},
      {"POST", "/zepdvol/properties/VOL1/a.txt", "NOSUCHTAG", 200, true},
      {"PUT", "/zepdvol/zepbrowse/VOL1", "", 200, true},
  };
  for (const Case& c : cases) {
    Request r;
    r.method = c.method;
    r.path = c.path;
    r.query = c.query;
    const Response out = Call(zepdVolumeWalkerMethod, r);
    EXPECT_EQ(out.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(Has(out.body, "HTTP Failure"), c.errorPage) << c.method << " " << c.path;
  }
  Request noAccess;
  noAccess.path = "/zepdvol/zepbrowse/VOL1";
  noAccess.callFlags = 0x10000001;
  EXPECT_TRUE(Has(Call(zepdVolumeWalkerMethod, noAccess).body, "Unauthorized access denied"));
  Request teardown;
  teardown.callFlags = QAV_CALL_TEARDOWN;
  EXPECT_EQ(Call(zepdVolumeWalkerMethod, teardown).returned, 0);
}

// A listing whose daemon fails says whose failure it is: 502 for a reply that
// cannot be read, 503 when the daemon cannot be reached; an unknown volume
// stays a bad address.
TEST_F(BrowsePages, DaemonFailuresAreNotBadRequests) {
  const std::string listing = "/zepdvol/zepbrowse/VOL1";
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "volumeInformation malformed\n"));
  EXPECT_EQ(Get(listing).status, 502);
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), ""));
  EXPECT_EQ(Get("/zepdvol/zepbrowse/NOSUCH").status, 400);
  sim_.Stop();
  for (const std::string& path :
       {listing, listing + "/docs", std::string("/zepdvol/zepbrowse/X")}) {
    EXPECT_EQ(Get(path).status, 503) << path;
  }
}

TEST_F(BrowsePages, HelpPages) {
  struct Case {
    const char* path;
    const char* heading;
  };
  const Case cases[] = {
      {"/zepdvol/help", "Directory and File List"},
      {"/zepdvol/help/FATTR", "File Attributes Help"},
      {"/zepdvol/help/_info_", "File Information"},
      {"/zepdvol/help/INFO", "Directory Information"},
      {"/zepdvol/help/DATTR", "Directory Attributes Help"},
      {"/zepdvol/help/else", "Directory and File List"},
  };
  for (const Case& c : cases) {
    const Response r = Get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_TRUE(Has(r.body, c.heading)) << c.path;
    EXPECT_TRUE(Has(r.body, "ZEP Volume Overview")) << c.path;
  }
}

TEST_F(BrowsePages, ListingFoldersThenFilesWithLinksThatReachTheirObjects) {
  ASSERT_TRUE(DaemonListsFiles()) << "zepsim answers no file requests";
  Response r = Get("/zepdvol/zepbrowse/VOL1");
  ASSERT_EQ(r.status, 200);
  // Folders first, then files, each sorted by name.
  const size_t docs = r.body.find(">docs</A>"), many = r.body.find(">many</A>"),
               a = r.body.find(">a.txt</A>"), b = r.body.find(">b.zip</A>");
  ASSERT_NE(docs, std::string::npos) << r.body;
  EXPECT_LT(docs, many);
  EXPECT_LT(many, a);
  EXPECT_LT(a, b);
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1/docs?INFO\""));
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1/a.txt?LOCK\""));
  EXPECT_TRUE(Has(r.body, "HREF=\"" + vol1_ + "/a.txt\""));
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1?INFO\""));
  EXPECT_FALSE(Has(r.body, "&#8226 &#8226")) << "the volume root has no parent row";
  EXPECT_TRUE(Has(r.body, "</BODY></HTML>"));

  // Type order: .txt before .zip; by size and date every file is listed.
  r = Get("/zepdvol/zepbrowse/VOL1", "SORTTYPE");
  EXPECT_LT(r.body.find(">a.txt</A>"), r.body.find(">b.zip</A>"));
  EXPECT_TRUE(Has(r.body, "Sorted By Type"));
  EXPECT_TRUE(Has(r.body, "?SORTNAME\""));
  for (const char* q : {"SORTDATE", "SORTSIZE", "SORTXYZW", "SORT"}) {
    r = Get("/zepdvol/zepbrowse/VOL1", q);
    EXPECT_EQ(r.status, 200) << q;
    EXPECT_TRUE(Has(r.body, ">b.zip</A>")) << q;
  }
  EXPECT_TRUE(Has(Get("/zepdvol/zepbrowse/VOL1", "SORTXYZW").body, "Sorted By Name"));

  // Names with markup and URL characters: escaped as text, encoded as links.
  r = Get("/zepdvol/zepbrowse/VOL1/docs");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, ">x &amp; &lt;y&gt;.txt</A>")) << r.body;
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1/docs/x%20%26%20%3Cy%3E.txt?LOCK\""));
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1/docs/p%2Bq%25r%3Fs%23t.txt?LOCK\""));
  EXPECT_TRUE(Has(r.body, "<A HREF=\"/zepdvol/zepbrowse/VOL1\">&#8226 &#8226</A>"));
  // The 17th row of a listing starts a new table.
  r = Get("/zepdvol/zepbrowse/VOL1/many");
  EXPECT_GE(Count(r.body, "</TABLE><TABLE BORDER=0"), 2u);
}

// A listing of more than 2000 entries is printed in batches whose records are
// freed and made again; each row keeps the name of its own entry, whether the
// name is shown as it is or escaped.
TEST_F(BrowsePages, RowsKeepTheirNamesAcrossBatches) {
  ASSERT_TRUE(DaemonListsFiles()) << "zepsim answers no file requests";
  fs::create_directories(vol1_ + "/batches");
  auto name = [](char first, int i) {
    char text[16];
    std::snprintf(text, sizeof text, first == 'a' ? "a&%04d" : "b%04d", i);
    return std::string(text);
  };
  // Escaped names fill the first batch, plain ones the second.
  for (int i = 0; i < 2000; ++i)
    ASSERT_TRUE(zep::testing::WriteFile(vol1_ + "/batches/" + name('a', i), "x"));
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(zep::testing::WriteFile(vol1_ + "/batches/" + name('b', i), "x"));
  const Response r = Get("/zepdvol/zepbrowse/VOL1/batches");
  ASSERT_EQ(r.status, 200);
  for (int i = 0; i < 2000; i += 1999) {
    const std::string shown = "a&amp;" + name('a', i).substr(2);
    const std::string link = "/zepdvol/zepbrowse/VOL1/batches/a%26" + name('a', i).substr(2);
    EXPECT_TRUE(Has(r.body, "<A HREF=\"" + link + "?LOCK\">")) << i;
    EXPECT_TRUE(Has(r.body, "\">" + shown + "</A>")) << i;
  }
  // Every plain row links to the name it shows.
  for (int i = 0; i < 50; ++i) {
    const std::string n = name('b', i);
    EXPECT_TRUE(Has(r.body, "<A HREF=\"" + vol1_ + "/batches/" + n + "\">" + n + "</A>")) << n;
  }
  EXPECT_EQ(Count(r.body, "/batches/a%26"), 2000u * 4);
  EXPECT_EQ(Count(r.body, "/batches/b"), 50u * 4);
}

TEST_F(BrowsePages, InformationPagesAndForms) {
  ASSERT_TRUE(DaemonListsFiles()) << "zepsim answers no file requests";
  Response r = Get("/zepdvol/zepbrowse/VOL1/docs", "INFO");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "Directory entry information"));
  EXPECT_TRUE(Has(r.body, "ACTION=\"/zepdfunction/CREATEFOLDER\""));
  EXPECT_TRUE(Has(r.body, "NAME=\"QXTARGET\" VALUE=\"/VOL1/docs\""));
  EXPECT_TRUE(Has(r.body, "NAME=\"TARGET\" VALUE=\"" + vol1_ + "/docs\""));
  EXPECT_TRUE(Has(r.body, "?DIREDITMASK="));

  r = Get("/zepdvol/zepbrowse/VOL1/docs/x & <y>.txt", "LOCK");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "File information"));
  EXPECT_TRUE(Has(r.body, "NAME=\"FILENAME\" VALUE=\"x &amp; &lt;y&gt;.txt\""));
  EXPECT_TRUE(Has(r.body, "ACTION=\"/zepdfunction/DELETEFILE_CONFIRM\""));

  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FATTR");
  EXPECT_TRUE(Has(r.body, "action=properties/VOL1/a.txt?FATTR"));
  EXPECT_TRUE(Has(r.body, "NAME=ro VALUE=ON"));
  r = Get("/zepdvol/zepbrowse/VOL1/docs", "DATTR");
  EXPECT_FALSE(Has(r.body, "NAME=ro VALUE=ON"));
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FDATEANDTIME");
  EXPECT_TRUE(Has(r.body, "<SELECT NAME=\"month\">"));
  EXPECT_TRUE(Has(r.body, "<OPTION> 2100"));
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FILEEDITMASK");
  EXPECT_TRUE(Has(r.body, "ACTION=properties/VOL1/a.txt?FILEEDITMASK"));
}

TEST_F(BrowsePages, ChangesPostBackAndRedirect) {
  ASSERT_TRUE(DaemonListsFiles()) << "zepsim answers no file requests";
  // The relative address a form posts to from the page of docs/x & <y>.txt.
  Response r = Post("/zepdvol/zepbrowse/VOL1/docs/properties/VOL1/docs/a.txt", "FATTR", "a-=ON");
  EXPECT_TRUE(Has(r.body, "Bad Http request")) << "no a.txt in docs: " << r.status;
  r = Post("/zepdvol/zepbrowse/VOL1/properties/VOL1/a.txt", "FATTR", "a-=ON&sy=ON");
  EXPECT_EQ(r.status, 302) << r.body;
  EXPECT_EQ(r.Header("Location"), "http://localhost:8009/zepdvol/zepbrowse/VOL1/?");
  // The daemon now keeps the boxes that were checked, and only those.
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FATTR");
  EXPECT_TRUE(Has(r.body, "NAME=sy VALUE=ON CHECKED"));
  EXPECT_TRUE(Has(r.body, "NAME=a- VALUE=ON CHECKED"));
  EXPECT_FALSE(Has(r.body, "NAME=ro VALUE=ON CHECKED"));
  r = Post("/zepdvol/properties/VOL1/a.txt", "FDATEANDTIME",
           "day=29&month=February&year=2024&hour=07&minute=05");
  EXPECT_EQ(r.status, 302);
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FDATEANDTIME");
  EXPECT_TRUE(Has(r.body, "<OPTION SELECTED> 29\n"));
  EXPECT_TRUE(Has(r.body, "<OPTION SELECTED> February\n"));
  EXPECT_TRUE(Has(r.body, "<OPTION SELECTED> 2024\n"));
  r = Post("/zepdvol/properties/VOL1/a.txt", "FDATEANDTIME",
           "day=30&month=February&year=2024&hour=07&minute=05");
  EXPECT_TRUE(Has(r.body, "Bad Http request"));
  r = Post("/zepdvol/properties/VOL1/a.txt", "FILEEDITMASK", "R=ON&F=ON");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Location"), "http://localhost:8009/zepdvol/zepbrowse/VOL1/a.txt?INFO");
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FILEEDITMASK");
  EXPECT_TRUE(Has(r.body, "NAME=R VALUE=ON CHECKED"));
  EXPECT_TRUE(Has(r.body, "NAME=F VALUE=ON CHECKED"));
  EXPECT_FALSE(Has(r.body, "NAME=W VALUE=ON CHECKED"));
  // Rights boxes are named by upper-case letters: a lower-case one grants
  // nothing and the change still revokes the rest; a box that is not "ON"
  // or has no value is refused and changes nothing.
  struct Case {
    const char* post;
    int status;
  };
  for (const Case& c : {Case{"R=OFF", 400}, Case{"R=", 500}, Case{"r=ON", 302}}) {
    EXPECT_EQ(Post("/zepdvol/properties/VOL1/a.txt", "FILEEDITMASK", c.post).status, c.status)
        << c.post;
  }
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FILEEDITMASK");
  EXPECT_FALSE(Has(r.body, "VALUE=ON CHECKED")) << "after r=ON";
}

// Every change form, of the volume's root, a folder and a file, posted
// through its own action as a browser resolves it against the page's
// address; the change must be taken and show on the form afterwards.
TEST_F(BrowsePages, EveryChangeFormPostsThroughItsOwnAction) {
  struct Case {
    const char* page;
    const char* query;
    const char* field;  // set (or added, a box checked) in the form before it is posted
    const char* value;  // null: the field is left out (a box cleared)
    const char* shown;  // on the form afterwards
  };
  const Case cases[] = {
      {"/zepdvol/zepbrowse/VOL1", "DATTR", "h-", "ON", "NAME=h- VALUE=ON CHECKED"},
      {"/zepdvol/zepbrowse/VOL1", "DATEANDTIME", "year", "2001", "<OPTION SELECTED> 2001\n"},
      {"/zepdvol/zepbrowse/VOL1", "DIREDITMASK=000000fb", "W", nullptr, "NAME=W VALUE=ON >"},
      {"/zepdvol/zepbrowse/VOL1/docs", "DATTR", "h-", "ON", "NAME=h- VALUE=ON CHECKED"},
      {"/zepdvol/zepbrowse/VOL1/docs", "DATEANDTIME", "year", "2002", "<OPTION SELECTED> 2002\n"},
      {"/zepdvol/zepbrowse/VOL1/docs", "DIREDITMASK", "W", nullptr, "NAME=W VALUE=ON >"},
      {"/zepdvol/zepbrowse/VOL1/docs/x & <y>.txt", "FATTR", "h-", "ON", "NAME=h- VALUE=ON CHECKED"},
      {"/zepdvol/zepbrowse/VOL1/docs/x & <y>.txt", "FDATEANDTIME", "year", "2003",
       "<OPTION SELECTED> 2003\n"},
      {"/zepdvol/zepbrowse/VOL1/a.txt", "FILEEDITMASK", "W", nullptr, "NAME=W VALUE=ON >"},
  };
  ASSERT_TRUE(DaemonListsFiles()) << "zepsim answers no file requests";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + "?" + c.query);
    const Response page = Get(c.page, c.query);
    ASSERT_EQ(page.status, 200);
    EXPECT_FALSE(Has(page.body, c.shown)) << "already set";
    const auto form = FirstPostForm(page.body);
    ASSERT_TRUE(form.has_value()) << page.body;
    // A relative action lands beside the page, as a browser resolves it.
    std::string action = form->action;
    if (action.empty() || action[0] != '/') {
      const std::string encoded = zep::html::EncodePath(c.page);
      action = encoded.substr(0, encoded.rfind('/') + 1) + action;
    }
    const size_t mark = action.find('?');
    const Response posted =
        Post(action.substr(0, mark), mark == std::string::npos ? "" : action.substr(mark + 1),
             Encoded(*form, c.field, c.value));
    ASSERT_EQ(posted.status, 302) << action << "\n" << posted.body;
    const std::string location = posted.Header("Location");
    const std::string prefix = "http://localhost:8009";
    ASSERT_EQ(location.rfind(prefix + "/zepdvol/zepbrowse/VOL1", 0), 0u) << location;
    // The redirect leads to a page, and the form now shows the change.
    const std::string target = location.substr(prefix.size());
    const size_t q = target.find('?');
    EXPECT_EQ(Get(target.substr(0, q), q == std::string::npos ? "" : target.substr(q + 1)).status,
              200)
        << location;
    EXPECT_TRUE(Has(Get(c.page, c.query).body, c.shown));
  }
}

// "." and ".." name no entry: refused before any file request goes out,
// whatever the daemon would make of them.
TEST_F(BrowsePages, DotComponentsAreRefusedBeforeTheDaemonIsAsked) {
  zep::testing::RecordingProxy proxy;
  ASSERT_TRUE(proxy.ok());
  CloseIPCServLib();
  ASSERT_EQ(OpenIPCServLib(proxy.name().c_str()), 0);
  struct Case {
    const char* method;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"GET", "/zepdvol/zepbrowse/VOL1/docs/..", ""},
      {"GET", "/zepdvol/zepbrowse/VOL1/docs/%2e%2e", ""},
      {"GET", "/zepdvol/zepbrowse/VOL1/%2E%2E/%2e%2e", ""},
      {"GET", "/zepdvol/zepbrowse/VOL1/./docs", ""},
      {"GET", "/zepdvol/zepbrowse/VOL1/docs/.", "INFO"},
      {"GET", "/zepdvol/zepbrowse/VOL1/docs/../a.txt", "LOCK"},
      {"GET", "/zepdvol/zepbrowse/../VOL1", ""},
      {"POST", "/zepdvol/properties/VOL1/docs/..", "DATTR"},
      {"POST", "/zepdvol/zepbrowse/VOL1/properties/VOL1/%2e%2e", "DIREDITMASK"},
  };
  for (const Case& c : cases) {
    proxy.Clear();
    Request r;
    r.method = c.method;
    r.path = c.path;
    r.query = c.query;
    r.body = "h-=ON";
    const Response out = Call(zepdVolumeWalkerMethod, r);
    EXPECT_EQ(out.status, 400) << c.path;
    EXPECT_TRUE(proxy.FileRequests().empty()) << c.path;
  }
  // The same proxy passes a real listing on.
  proxy.Clear();
  const Response listing = Get("/zepdvol/zepbrowse/VOL1/docs");
  EXPECT_EQ(listing.status, 200);
  EXPECT_TRUE(Has(listing.body, ">sub</A>"));
  EXPECT_FALSE(proxy.FileRequests().empty());
}

// An entry that cannot be read is a "not found" page with the daemon's
// number, never an empty page.
TEST_F(BrowsePages, AnEntryThatCannotBeReadIsNotFound) {
  for (const char* query : {"LOCK", "INFO", "FATTR", "FDATEANDTIME", "FILEEDITMASK"}) {
    const Response r = Get("/zepdvol/zepbrowse/VOL1/docs/nosuch.txt", query);
    EXPECT_EQ(r.status, 404) << query;
    EXPECT_TRUE(Has(r.body, "Not found")) << query;
    EXPECT_TRUE(Has(r.body, "VOL1:/docs/nosuch.txt")) << query;
    EXPECT_TRUE(Has(r.body, "Error ")) << query << r.body;
  }
  EXPECT_EQ(Get("/zepdvol/zepbrowse/VOL1/docs/x & <y>.txt", "LOCK").status, 200);
}

}  // namespace

// ---- A listing narrowed by a pattern, and its downloads ----

// The names of the listing's rows ("?LOCK" links of files, "?INFO" of folders
// other than the folder itself and its parent), sorted.
std::vector<std::string> ListedNames(const std::string& body) {
  std::vector<std::string> names;
  for (const char* mark : {"?LOCK\">", "?INFO\">"}) {
    for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + 1)) {
      // The name is the text of the next link in the row.
      const size_t open = body.find("\">", body.find("<A HREF=", at + std::strlen(mark)));
      const size_t close = body.find("</A>", open);
      if (open == std::string::npos || close == std::string::npos) break;
      std::string name = body.substr(open + 2, close - open - 2);
      if (name.find("&#8226") == std::string::npos && name.rfind("<", 0) != 0) {
        names.push_back(name);
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(BrowsePages, PatternNarrowsTheListingInTheDaemonsSearch) {
  ASSERT_TRUE(DaemonListsFiles()) << "zepsim answers no file requests";
  std::vector<std::string> tens;
  for (int i = 100; i < 110; ++i)
    tens.push_back("f" + std::to_string(i));
  struct Case {
    std::string path;
    std::string query;
    std::vector<std::string> names;
  } cases[] = {
      {"/zepdvol/zepbrowse/VOL1/many", "pattern=f10%3F", tens},
      {"/zepdvol/zepbrowse/VOL1/many", "SORTSIZE&pattern=F10*", tens},
      {"/zepdvol/zepbrowse/VOL1", "pattern=", {"a.txt", "b.zip", "docs", "many"}},
      {"/zepdvol/zepbrowse/VOL1", "pattern=*.txt", {"a.txt"}},
      {"/zepdvol/zepbrowse/VOL1/docs", "pattern=*%3Cy%3E*", {"x &amp; &lt;y&gt;.txt"}},
      {"/zepdvol/zepbrowse/VOL1/docs", "pattern=p%2Bq%25r*", {"p+q%r?s#t.txt"}},
      {"/zepdvol/zepbrowse/VOL1/docs", "pattern=%22%27", {}},
      {"/zepdvol/zepbrowse/VOL1/docs", "pattern=%FF%FE", {}},
  };
  for (const Case& c : cases) {
    const Response r = Get(c.path, c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(ListedNames(r.body), c.names) << c.query;
    EXPECT_TRUE(Has(r.body, std::to_string(c.names.size()) + " entries match the pattern"))
        << c.query;
    if (c.names.empty()) {
      EXPECT_TRUE(Has(r.body, "No entry matches the pattern.") ||
                  Has(r.body, "The folder cannot be searched."))
          << c.query;
    }
    EXPECT_TRUE(Has(r.body, "name=\"pattern\""));
  }
  for (const std::string& bad :
       {"pattern=" + std::string(4096, '*'), std::string("pattern=a&format=x"),
        std::string("pattern=..%2F*"), std::string("pattern=%5C*")}) {
    EXPECT_EQ(Get("/zepdvol/zepbrowse/VOL1", bad).status, 400);
  }
}

TEST_F(BrowsePages, PatternListingDownloadsParseBack) {
  ASSERT_TRUE(DaemonListsFiles()) << "zepsim answers no file requests";
  Response r = Get("/zepdvol/zepbrowse/VOL1/many", "pattern=f10%3F&format=csv");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"folder.csv\"");
  const auto rows = zep::testing::ParseCsv(r.body);
  ASSERT_TRUE(rows) << r.body;
  ASSERT_EQ(rows->size(), 11u);
  EXPECT_EQ((*rows)[0],
            (std::vector<std::string>{"name", "folder", "size", "modified_time", "attributes"}));
  std::vector<std::string> names;
  for (size_t i = 1; i < rows->size(); ++i) {
    names.push_back((*rows)[i][0]);
    EXPECT_EQ((*rows)[i][1], "no");
    EXPECT_EQ((*rows)[i][2], "1");
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.front(), "f100");
  EXPECT_EQ(names.back(), "f109");

  r = Get("/zepdvol/zepbrowse/VOL1", "pattern=*&format=json");
  const auto objects = zep::testing::JsonListReader(r.body).Read();
  ASSERT_TRUE(objects) << r.body;
  ASSERT_EQ(objects->size(), 4u);
  EXPECT_EQ(objects->front().at("folder").text, "yes");  // folders come first
  EXPECT_EQ(objects->front().at("size").type, "null");
  EXPECT_EQ(objects->back().at("size").type, "n");
  EXPECT_EQ(objects->back().at("modified_time").type, "s");

  r = Get("/zepdvol/zepbrowse/VOL1", "pattern=nothing*&format=json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(zep::testing::JsonListReader(r.body).Read(), std::vector<zep::testing::JsonObject>{});
  r = Get("/zepdvol/zepbrowse/NOVOL", "pattern=*&format=csv");
  EXPECT_NE(r.status, 200);
}
