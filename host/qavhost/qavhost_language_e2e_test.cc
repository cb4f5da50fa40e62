// End-to-end tests of the reader's language: qavhost with the real plug-in
// against zepsim's demo, over HTTP. Each request speaks the language its
// reader asked for, and every page reachable from the home page shows no
// text of the catalogues untranslated in German.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "common/html.h"
#include "host/testing/crawl.h"
#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

namespace fs = std::filesystem;
using qav::testclient::HostProcess;
using qav::testclient::HttpResponse;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The message ids of a merged catalogue with their translations (C escapes
// of the file undone).
std::map<std::string, std::string> Catalogue(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(Read(path));
  std::string id, text, *into = nullptr;
  auto flush = [&] {
    if (!id.empty()) out[id] = text;
    id.clear();
    text.clear();
    into = nullptr;
  };
  auto unquote = [](const std::string& quoted) {
    std::string s;
    for (size_t i = quoted.find('"') + 1; i < quoted.size() && quoted[i] != '"'; ++i) {
      if (quoted[i] == '\\' && i + 1 < quoted.size()) {
        char c = quoted[++i];
        s.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
      } else {
        s.push_back(quoted[i]);
      }
    }
    return s;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("msgid ", 0) == 0) {
      flush();
      id = unquote(line);
      into = &id;
    } else if (line.rfind("msgstr ", 0) == 0) {
      text = unquote(line);
      into = &text;
    } else if (!line.empty() && line[0] == '"' && into) {
      *into += unquote(line);
    } else if (line.empty() || line[0] == '#') {
      into = nullptr;
    }
  }
  flush();
  return out;
}

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d :
         {"/etc/opt/halvix", "/var/opt/halvix/log", "/opt/halvix/lib", "/opt/halvix/zepserv"})
      fs::create_directories(root_.path() + d);
    // Both catalogues, the plug-in's and the host's, where they are installed.
    fs::copy(ZEP_BUILD_LOCALE_DIR, root_.path() + "/opt/halvix/zepserv/locale",
             fs::copy_options::recursive);
    std::string error;
    ASSERT_TRUE(zepsim_.Start(
        zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()), &error))
        << error;
    // Started in English: the server's default, which the readers override.
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    ASSERT_TRUE(host_.Start({}, false, PLUGIN_PATH)) << host_.Read("stderr");
    client_ = host_.Client();
    alice_ = host_.Login(*client_, "alice", "alice-pw");
    ASSERT_FALSE(alice_.empty());
  }

  HttpResponse Get(const std::string& target, std::vector<std::string> headers) {
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(client_->Send("GET", target, headers, "", &r, &error)) << error;
    return r;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess zepsim_;
  HostProcess host_;
  std::unique_ptr<qav::testclient::HttpClient> client_;
  std::string alice_;
};

TEST_F(LanguageTest, EachRequestSpeaksItsReadersLanguage) {
  const std::string session = "Cookie: " + alice_;
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  };
  const Case cases[] = {
      {"/login",
       {"Accept-Language: de-AT,de;q=0.9,en;q=0.5"},
       {"<html lang=\"de\"", "Benutzername", "Passwort", ">Anmelden</button>"},
       {"User name"}},
      {"/login", {"Accept-Language: en-GB, de;q=0.3"}, {"<html lang=\"en\"", "User name"}, {}},
      {"/login", {}, {"User name"}, {"Benutzername"}},
      // The cookie overrides the browser.
      {"/login", {"Accept-Language: de", "Cookie: lang=en"}, {"User name"}, {"Benutzername"}},
      // The header, the menu, the home summary and the plug-in's volume rows.
      {"/",
       {"Accept-Language: de", session},
       {">Abmelden</button>", ">Startseite</a>", "Server-Übersicht", "Angemeldet als",
        "alice (Administrator)", "ZEP-Dienste verwalten", "aria-current=\"true\">Deutsch"},
       {"Log out", "Server summary", "Manage ZEP Services"}},
      {"/",
       {"Accept-Language: de", session + "; lang=en"},
       {">Log out</button>", "Server summary", "Manage ZEP Services",
        "aria-current=\"true\">English"},
       {"Abmelden"}},
      // Error pages, the host's and the plug-in's.
      {"/nowhere", {"Accept-Language: de", session}, {"404 Nicht gefunden"}, {"Not Found"}},
      {"/zepdcons/nothing/at/all",
       {"Accept-Language: de", session},
       {"Ungültige HTTP-Anfrage"},
       {"Bad Http request"}},
  };
  for (const auto& c : cases) {
    HttpResponse r = Get(c.target, c.headers);
    std::string what = c.target + " with " + (c.headers.empty() ? "-" : c.headers[0]);
    for (const auto& s : c.shown)
      EXPECT_TRUE(Has(r.body, s)) << what << " lacks " << s << "\n" << r.body.substr(0, 3000);
    for (const auto& s : c.notShown)
      EXPECT_FALSE(Has(r.body, s)) << what << " shows " << s;
  }
}

TEST_F(LanguageTest, TheChooserRemembersTheLanguageAndStaysOnTheServer) {
  struct Case {
    std::string query;
    int status;
    std::string location;  // "" for none
    std::string cookie;    // the Set-Cookie value's start, "" for none
  };
  const Case cases[] = {
      {"lang=de&back=%2Fzepdcons%3Fx%3D1", 303, "/zepdcons?x=1", "lang=de; Path=/;"},
      {"lang=EN&back=/", 303, "/", "lang=en; Path=/;"},
      {"lang=de", 303, "/", "lang=de;"},
      // Never to another site.
      {"lang=de&back=%2F%2Fevil.example%2F", 303, "/", "lang=de;"},
      {"lang=de&back=https%3A%2F%2Fevil.example%2F", 303, "/", "lang=de;"},
      {"lang=de&back=%2F%5Cevil.example", 303, "/", "lang=de;"},
      {"lang=de&back=%2Fa%0D%0ASet-Cookie%3A+x%3D1", 303, "/", "lang=de;"},
      // Only a language the pages are written in.
      {"lang=fr&back=/", 400, "", ""},
      {"lang=de%3B+Domain%3Devil&back=/", 400, "", ""},
      {"back=/", 400, "", ""},
  };
  for (const auto& c : cases) {
    HttpResponse r = Get("/language?" + c.query, {"Accept-Language: de"});
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.Header("location"), c.location) << c.query;
    const std::string cookie = r.Header("set-cookie");
    EXPECT_EQ(cookie.rfind(c.cookie, 0), 0u) << c.query << ": " << cookie;
    if (!c.cookie.empty()) {
      EXPECT_TRUE(Has(cookie, "SameSite=Lax")) << cookie;
    }
  }
}

// Every page reachable from the home page, read in German: no text that the
// catalogues translate may show in English.
TEST_F(LanguageTest, EveryPageOfTheCrawlIsGerman) {
  std::map<std::string, std::string> german;
  for (const char* domain : {"libqav2zep", "qavhost"}) {
    auto c = Catalogue(std::string(ZEP_BUILD_PO_DIR) + "/" + domain + "-de.po");
    ASSERT_GT(c.size(), 10u) << domain;
    german.insert(c.begin(), c.end());
  }
  // A text is untranslated when it reads as a message id whose translation
  // differs; a trailing colon is part of neither.
  auto norm = [](std::string s) {
    while (!s.empty() && (s.back() == ':' || s.back() == ' '))
      s.pop_back();
    return s;
  };
  std::map<std::string, std::string> english;
  for (const auto& [id, text] : german) {
    if (id.empty() || text.empty() || norm(id) == norm(text) || Has(id, "%")) continue;
    english[norm(id)] = text;
  }
  const std::vector<std::string> headers = {"Cookie: " + alice_, "Accept-Language: de"};
  std::set<std::string> seen = {"/"};
  std::deque<std::string> queue = {"/"};
  std::map<std::string, std::set<std::string>> untranslated;  // text -> pages
  auto check = [&](const std::string& where, const HttpResponse& r) {
    if (r.Header("content-type").rfind("text/html", 0) != 0) return;
    for (const auto& text : qav::testclient::VisibleTexts(r.body)) {
      if (english.count(norm(text))) untranslated[text].insert(where);
    }
  };
  std::string salvage;
  size_t pages = 0;
  while (!queue.empty() && pages < 1500) {
    std::string target = queue.front();
    queue.pop_front();
    ++pages;
    HttpResponse r = Get(target, headers);
    check(target, r);
    if (r.status == 303 || r.status == 302) {
      const std::string next = r.Header("location");
      if (seen.insert(next).second) queue.push_back(next);
      continue;
    }
    if (r.Header("content-type").rfind("text/html", 0) != 0) continue;
    // The salvage list is a form's answer: posted once, from the first
    // folder page that offers it.
    if (salvage.empty() && Has(r.body, "/SCANSALVAGE\"")) {
      salvage = target;
      std::string body;
      static const std::regex kHidden(R"re(<INPUT TYPE="HIDDEN" NAME="([^"]*)" VALUE="([^"]*)")re",
                                      std::regex::icase);
      size_t form = r.body.find("/SCANSALVAGE\"");
      std::string rest = r.body.substr(form, r.body.find("</FORM>", form) - form);
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), kHidden);
           it != std::sregex_iterator(); ++it) {
        // (the demo's paths hold no character that HTML escapes)
        body += (body.empty() ? "" : "&") + (*it)[1].str() + "=" +
                zep::html::EncodeComponent((*it)[2].str());
      }
      HttpResponse list;
      std::string error;
      EXPECT_TRUE(client_->Send("POST", "/zepdfunction/SCANSALVAGE",
                                {headers[0], headers[1], "Origin: " + host_.Origin(),
                                 "Content-Type: application/x-www-form-urlencoded"},
                                body, &list, &error))
          << error;
      EXPECT_EQ(list.status, 200) << body;
      check("/zepdfunction/SCANSALVAGE (from " + target + ")", list);
    }
    for (const auto& link : qav::testclient::Links(target, r.body)) {
      if (link == "/logout" || !seen.insert(link).second) continue;
      queue.push_back(link);
    }
  }
  std::string report;
  for (const auto& [text, where] : untranslated)
    report += "\"" + text + "\" on " + *where.begin() + " and " + std::to_string(where.size() - 1) +
              " more\n";
  EXPECT_TRUE(untranslated.empty())
      << untranslated.size() << " texts untranslated on " << pages << " pages:\n"
      << report;
  EXPECT_GT(pages, 50u);
  EXPECT_FALSE(salvage.empty()) << "no page offers the salvage list";
  // Pages no link leads to: the log-in page and the error pages.
  for (const char* target : {"/login", "/nowhere", "/zepdcons/nothing/at/all"}) {
    check(target, Get(target, headers));
  }
  std::printf("read %zu pages in German\n", pages);
}

}  // namespace
