// End-to-end tests of qavhost's file tools (upload, text search, file search,
// inventory, the folder, log and process addresses): qavhost with the real
// plug-in against zepsim's demo volumes, over HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/testing/crawl.h"
#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

namespace fs = std::filesystem;
using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;
using qav::testclient::Links;

// True when part occurs anywhere in text; an empty part always matches, because find of an empty
// string returns 0.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Opens in binary mode and truncates, so the bytes land exactly as given, including an embedded
// NUL. If the path cannot be opened, nothing is written and no error reaches the caller.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Copies the whole file through its stream buffer. A path that cannot be opened yields an empty
// string, so an empty file and a missing one read the same.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry below `root` with its kind, size and content (files) or
// target (links): compared before and after each refused upload.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code overloads keep a missing root or an unreadable entry from throwing; a missing
  // root gives an empty map. The iterator does not descend through directory links by default, so
  // a link to outside_ is recorded as a link, not walked.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto& p = it->path();
    // Keys are relative to root so that two snapshots compare entry by entry; with root /r/data,
    // the entry /r/data/up/one.txt gets the key /up/one.txt.
    std::string key = p.string().substr(root.size());
    // The link test must come first: is_regular_file follows the link. Otherwise a link to a file
    // would be hashed as its target's content and a swapped target would go unseen.
    if (it->is_symlink()) {
      out[key] = "link:" + fs::read_symlink(p).string();
    } else if (it->is_regular_file()) {
      const std::string content = Read(p.string());
      // Size and std::hash of the content are recorded in place of the bytes, so two contents of
      // equal size are told apart only by their hash.
      out[key] = "file:" + std::to_string(content.size()) + ":" +
                 std::to_string(std::hash<std::string>()(content));
    } else {
      // Folders, FIFOs and devices are recorded by their presence only.
      out[key] = "other";
    }
  }
  return out;
}

// One part of a multipart/form-data body as Multipart encodes it; file parts and plain fields
// differ only by filename.
struct Part {
  std::string name;      // field name
  std::string filename;  // empty: a plain field
  std::string content;
};

// Separates the parts in Multipart and is named in each upload's Content-Type; none of the part
// contents used here contains it.
const char kBoundary[] = "qavtestBOUNDARY7";

// For each part: a delimiter line, a Content-Disposition header with the name and, for files, the
// filename, a blank line, the content and CRLF. The closing delimiter ends with two extra dashes.
// For example, {file, a.txt, x} gives --B, the disposition line, Content-Type:
// application/octet-stream, an empty line, x, then --B--.
std::string Multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name +
            "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"";
    body += "\r\n";
    // Only file parts carry a Content-Type, so plain fields such as replace travel as bare text
    // fields.
    if (!p.filename.empty()) body += "Content-Type: application/octet-stream\r\n";
    body += "\r\n" + p.content + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// Fixture: zepsim runs from the demo seed with request logging. A few known files sit under the
// DATA volume, plus a folder outside every volume. qavhost runs with the plug-in and upload
// limits, and alice's session is the default for Get and Post.
class ToolsTest : public ::testing::Test {
 protected:
  // The audit trail's lines that hold every one of `parts`.
  std::vector<std::string> AuditLines(const std::vector<std::string>& parts) {
    std::vector<std::string> out;
    // The trail is read again on every call, so lines written since an earlier call count as well;
    // a missing trail gives no lines.
    std::istringstream in(Read(root_.path() + "/var/opt/halvix/log/libqav2zep-audit.log"));
    for (std::string line; std::getline(in, line);) {
      // A line counts only if it holds every part as a plain substring; an empty parts list
      // matches every line.
      bool all = true;
      for (const auto& p : parts)
        all = all && Has(line, p);
      if (all) out.push_back(line);
    }
    return out;
  }

  void SetUp() override {
    for (const char* d : {"/etc/opt/halvix", "/var/opt/halvix/log", "/opt/halvix/lib"})
      fs::create_directories(root_.path() + d);
    std::string error;
    // --write-logs yes makes zepsim record each request it answers; OperatorsGetNoToolAtAll counts
    // those records through log_path.
    ASSERT_TRUE(
        zepsim_.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath(),
                                                  {"--write-logs", "yes"}),
                      &error))
        << error;
    // The tests treat data_ as the demo's DATA volume: later checks expect data_ itself to
    // redirect to /zepdvol/zepbrowse/DATA/.
    data_ = root_.path() + "/srv/zep/data";
    shadow_ = root_.path() + "/srv/zep/data-archive";
    // Holds one file; the tests require that its tree never changes and that nothing in it is
    // opened through a link.
    outside_ = root_.path() + "/outside";
    fs::create_directories(data_ + "/up");
    fs::create_directories(data_ + "/docs/deep");
    fs::create_directories(outside_);
    Write(outside_ + "/secret.txt", "outside");
    Write(data_ + "/docs/a.txt", "alpha\nhello world\nomega\n");
    Write(data_ + "/docs/deep/b.log", "one\ntwo HELLO\n");
    // Twelve bytes with a NUL after hello. The explicit length keeps the constructor from stopping
    // at the NUL, and the text search must skip this file as binary.
    Write(data_ + "/docs/bin.dat", std::string("hello\0binary", 12));
    // The markup characters in the name check that listings and search results escape it as
    // &lt;b&gt;.
    Write(data_ + "/docs/<b>x.txt", "hello tag\n");
    // upload_limit=100000 is the byte cap that the 413 cases exceed, with 100,001 bytes or two
    // parts of 60,000. upload_files=3 is the count that four files exceed. files= serves the log
    // folder for reading, and uploads into it must be refused.
    ASSERT_TRUE(host_.Start(
        {"upload_limit=100000", "upload_files=3", "files=" + root_.path() + "/var/opt/halvix/log"},
        false, PLUGIN_PATH))
        << host_.Read("stderr");
    // One client shared by Get and Post; Upload takes a fresh one each time because a refused
    // upload closes its connection.
    admin_ = host_.Client();
    alice_ = host_.Login(*admin_, "alice", "alice-pw");
    ASSERT_FALSE(alice_.empty());
  }

  // Sends alice's cookie unless another session is given; a failed send is a non-fatal failure and
  // returns a default HttpResponse.
  HttpResponse Get(const std::string& target, const std::string& cookie = "") {
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(admin_->Send("GET", target, {"Cookie: " + (cookie.empty() ? alice_ : cookie)}, "",
                             &r, &error))
        << error;
    return r;
  }
  HttpResponse Post(const std::string& target, const std::string& body,
                    const std::string& type = "application/x-www-form-urlencoded",
                    HttpClient* client = nullptr, const std::string& cookie = "") {
    HttpResponse r;
    std::string error;
    // Every post carries the host's own Origin and the given Content-Type; client picks a
    // connection other than the shared one, cookie a session other than alice's.
    HttpClient& c = client ? *client : *admin_;
    EXPECT_TRUE(c.Send("POST", target,
                       {"Cookie: " + (cookie.empty() ? alice_ : cookie),
                        "Origin: " + host_.Origin(), "Content-Type: " + type},
                       body, &r, &error))
        << error;
    return r;
  }
  HttpResponse Upload(const std::string& folder, const std::vector<Part>& parts) {
    auto c = host_.Client();  // a refused upload ends its connection
    // c lives only until Post returns, so each upload uses its connection once.
    return Post(folder + "?UPLOAD", Multipart(parts),
                std::string("multipart/form-data; boundary=") + kBoundary, c.get());
  }
  // Sends the head and the first `sent` bytes of a body of `announced` bytes
  // (or chunked, when `announced` is negative), then stops sending; the
  // status line of the answer ("" when none).
  std::string CutUpload(const std::string& folder, const std::string& body, size_t sent,
                        long announced) {
    // A raw socket is used because the request must stop mid-body, which HttpClient's Send cannot
    // produce.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(host_.port()));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    // A failed connect returns the same empty string as a closed connection without an answer.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
    std::string head = "POST " + folder +
                       "?UPLOAD HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_.port()) +
                       "\r\nCookie: " + alice_ + "\r\nOrigin: " + host_.Origin() +
                       "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary + "\r\n";
    std::string out;
    // The server is promised `announced` bytes but gets only `sent`; a body of about 50,000 bytes
    // cut at 30,000 leaves about 20,000 missing.
    if (announced >= 0) {
      out =
          head + "Content-Length: " + std::to_string(announced) + "\r\n\r\n" + body.substr(0, sent);
    } else {
      // A single chunk whose size is written in hex, so 30000 becomes 7530. No closing zero-size
      // chunk follows, so the chunked body never ends properly.
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", sent);
      out = head + "Transfer-Encoding: chunked\r\n\r\n" + size + body.substr(0, sent) + "\r\n";
    }
    (void)!write(fd, out.data(), out.size());
    // Half-closing signals end of input to the server while the socket can still read the reply.
    shutdown(fd, SHUT_WR);
    char buf[256] = {};
    // One read of at most 255 bytes is enough for a status line; the zeroed buffer, one byte
    // larger, stays terminated.
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    std::string reply(buf, n > 0 ? static_cast<size_t>(n) : 0);
    // Keeps only the status line; callers look in it for " 400 " or " 413 ".
    return reply.substr(0, reply.find("\r\n"));
  }

  // Declared first, so it is destroyed last, after the processes that run inside it.
  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess zepsim_;
  HostProcess host_;
  std::unique_ptr<HttpClient> admin_;
  std::string alice_;
  // Set in SetUp: the volume's data folder, its archive folder, and a folder outside every volume.
  std::string data_, shadow_, outside_;
};

TEST_F(ToolsTest, UploadStoresWholeFilesOnlyAndNothingElse) {
  const std::string up = data_ + "/up";
  HttpResponse r = Get(up + "?UPLOAD");
  EXPECT_EQ(r.status, 200);
  // The form takes several files at once in one field named file.
  EXPECT_TRUE(Has(r.body, "type=\"file\" name=\"file\" multiple"));
  // The limit in units, the exact count on hover.
  EXPECT_TRUE(Has(r.body, "<span title=\"100,000 bytes\">97.7 KiB</span>")) << r.body;

  // The second name holds an ampersand and spaces. It must be stored verbatim and shown escaped as
  // &amp;.
  r = Upload(up, {{"file", "one.txt", "first file\n"}, {"file", "two & more.txt", "second\n"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Read(up + "/one.txt"), "first file\n");
  EXPECT_EQ(Read(up + "/two & more.txt"), "second\n");
  EXPECT_TRUE(Has(r.body, "two &amp; more.txt"));
  // They appear in the folder's listing.
  r = Get("/zepdvol/zepbrowse/DATA/up");
  EXPECT_TRUE(Has(r.body, ">one.txt<")) << r.body;
  EXPECT_TRUE(Has(r.body, ">two &amp; more.txt<"));
  // Each stored file is on the record, with who stored it.
  const std::string audit = Read(root_.path() + "/var/opt/halvix/log/libqav2zep-audit.log");
  for (const char* name : {"/one.txt\"", "/two & more.txt\""}) {
    const size_t at = audit.find(name);
    ASSERT_NE(at, std::string::npos) << name << " in " << audit;
    // Finds where the line holding name starts: the previous newline, or the start of the trail.
    // That newline stays at the front of line, which the substring checks ignore.
    const size_t start = audit.rfind('\n', at) == std::string::npos ? 0 : audit.rfind('\n', at);
    const std::string line = audit.substr(start, audit.find('\n', at) - start);
    EXPECT_TRUE(Has(line, "\"action\":\"host.upload\"")) << line;
    EXPECT_TRUE(Has(line, "\"user\":\"alice\"")) << line;
  }

  // A symbolic link put where a file will land, and a linked folder.
  ASSERT_EQ(symlink((outside_ + "/secret.txt").c_str(), (up + "/raced.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside_.c_str(), (up + "/away").c_str()), 0);

  const std::string big(100001, 'x');
  struct Refused {
    const char* what;
    std::vector<Part> parts;
    int status;
  };
  // Each case must leave both trees unchanged. Refused names answer 200 with a message; sizes
  // answer 413. The two-part case checks the request's total: 60,000 plus 60,000 is 120,000, over
  // the 100,000-byte limit, though each part alone is under it.
  const Refused refused[] = {
      {"dot-dot", {{"file", "..", "x"}}, 200},
      {"control character",
       {{"file",
         "a\x01"
         "b.txt",
         "x"}},
       200},
      {"long name", {{"file", std::string(256, 'n'), "x"}}, 200},
      {"temporary name", {{"file", ".qavupload-1.part", "x"}}, 200},
      {"existing file", {{"file", "one.txt", "replaced?"}}, 200},
      {"link in place", {{"file", "raced.txt", "through the link?"}}, 200},
      {"over the limit", {{"file", "big.bin", big}}, 413},
      {"over the limit in two",
       {{"file", "b1.bin", big.substr(0, 60000)}, {"file", "b2.bin", big.substr(0, 60000)}},
       413},
  };
  // Both trees are captured before each try. A temporary file left behind, or a write through
  // raced.txt into secret.txt, shows up as a difference.
  for (const auto& k : refused) {
    const auto before = Tree(data_);
    const auto outside = Tree(outside_);
    r = Upload(up, k.parts);
    EXPECT_EQ(r.status, k.status) << k.what;
    EXPECT_FALSE(Has(r.body, "Stored")) << k.what << r.body;
    EXPECT_EQ(Tree(data_), before) << k.what;
    EXPECT_EQ(Tree(outside_), outside) << k.what;
  }
  // Into a folder reached through a link: no such folder.
  const auto before = Tree(data_);
  // A folder reached through the away link answers 404, and outside_ still holds only secret.txt.
  EXPECT_EQ(Upload(up + "/away", {{"file", "in.txt", "x"}}).status, 404);
  EXPECT_EQ(Tree(data_), before);
  EXPECT_EQ(Tree(outside_).size(), 1u);
  // A name with a path: CivetWeb hands over its last component only, which
  // lands in the folder like any name.
  r = Upload(up, {{"file", "../../escape.txt", "x"}});
  EXPECT_EQ(Read(up + "/escape.txt"), "x");
  EXPECT_FALSE(fs::exists(data_ + "/escape.txt"));

  // Uploads that stop half-way leave nothing behind, not even a temporary file.
  const std::string body = Multipart({{"file", "cut.bin", std::string(50000, 'c')}});
  // Once with a Content-Length naming the full body and once chunked (-1); each sends 30,000 bytes
  // of the file part and then half-closes.
  for (long announced : {static_cast<long>(body.size()), -1L}) {
    const auto tree = Tree(data_);
    const std::string status = CutUpload(up, body, 30000, announced);
    // Either a 400 or no answer at all is accepted; the only hard requirement is an unchanged
    // tree.
    EXPECT_TRUE(Has(status, " 400 ") || status.empty()) << status;
    EXPECT_EQ(Tree(data_), tree) << announced;
  }
  // An announced body far over the limit is refused before it is read.
  EXPECT_TRUE(Has(CutUpload(up, body, 10, 5000000), " 413 "));

  // Replacing is asked for: the link itself is replaced, its target untouched.
  r = Upload(up, {{"replace", "", "1"}, {"file", "raced.txt", "new"}, {"file", "one.txt", "v2"}});
  // With replace=1, raced.txt, a link to secret.txt, becomes a regular file with the new content.
  // secret.txt keeps its content, and one.txt is overwritten with v2.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Read(outside_ + "/secret.txt"), "outside");
  EXPECT_FALSE(fs::is_symlink(up + "/raced.txt"));
  EXPECT_EQ(Read(up + "/raced.txt"), "new");
  EXPECT_EQ(Read(up + "/one.txt"), "v2");
}

TEST_F(ToolsTest, ReplacingKeepsOwnerAndModeAndHonoursTheDaemonsAttributes) {
  const std::string up = data_ + "/up";
  // A private file of another user is replaced as it was: owner, group, mode.
  Write(up + "/private.txt", "old");
  // Owner 1234 and group 2345 belong to no account created here; changing owners requires the
  // superuser, and the assertion fails without it.
  ASSERT_EQ(chown((up + "/private.txt").c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod((up + "/private.txt").c_str(), 0600), 0);
  // A new file belongs to the folder's owner, with the umask's mode.
  ASSERT_EQ(chown(up.c_str(), 3456, 4567), 0);
  HttpResponse r = Upload(
      up, {{"replace", "", "1"}, {"file", "private.txt", "new"}, {"file", "fresh.txt", "f"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Read(up + "/private.txt"), "new");
  // umask can only be read by setting it, so it is set to 0 and restored at once. fresh.txt is
  // then expected with 0666 minus those bits, for example 0644 under umask 022.
  const mode_t mask = umask(0);
  umask(mask);
  struct Owned {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  // private.txt must keep its old owner, group and 0600; fresh.txt takes the folder's owner 3456
  // and group 4567 set above.
  for (const Owned& o : {Owned{"private.txt", 1234, 2345, 0600},
                         Owned{"fresh.txt", 3456, 4567, static_cast<mode_t>(0666 & ~mask)}}) {
    struct stat st {};
    ASSERT_EQ(stat((up + "/" + o.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, o.uid) << o.name;
    EXPECT_EQ(st.st_gid, o.gid) << o.name;
    // 07777 drops the file-type bits of st_mode, keeping the permissions plus setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, o.mode) << o.name;
  }

  // The demo's files with Delete Inhibit and Read Only are never replaced;
  // the page names the attribute, and each refusal is on the record.
  struct Guarded {
    std::string folder, name, attribute;
  };
  // Both files and their attributes are expected to be in the demo seed's finance and sales
  // folders.
  const Guarded guarded[] = {{"finance", "budget & plan.xlsx", "Delete Inhibit"},
                             {"sales", "forecast 2024.ods", "Read Only"}};
  for (const Guarded& g : guarded) {
    const std::string folder = data_ + "/" + g.folder;
    const auto before = Tree(data_);
    r = Upload(folder, {{"replace", "", "1"}, {"file", g.name, "overwritten"}});
    // The refusal is a 200 page naming the attribute, not an error status. The record of it
    // carries result 403 and the attribute, and exactly one such line must exist.
    EXPECT_EQ(r.status, 200) << g.name;
    EXPECT_TRUE(Has(r.body, g.attribute)) << r.body;
    EXPECT_FALSE(Has(r.body, "Stored")) << r.body;
    EXPECT_EQ(Tree(data_), before) << g.name;
    EXPECT_EQ(AuditLines({"\"action\":\"host.upload\"", folder + "/" + g.name, "\"result\":403",
                          g.attribute})
                  .size(),
              1u)
        << g.name;
  }

  // The daemon away: nothing is replaced without its word.
  ASSERT_EQ(zepsim_.Stop(), 0);
  const auto before = Tree(data_);
  // With zepsim stopped, either a 503 or a page saying the attributes cannot be read is accepted,
  // as long as nothing is stored.
  r = Upload(up, {{"replace", "", "1"}, {"file", "fresh.txt", "while away"}});
  EXPECT_FALSE(Has(r.body, "Stored")) << r.body;
  EXPECT_TRUE(r.status == 503 || Has(r.body, "cannot be read from the daemon")) << r.body;
  EXPECT_EQ(Tree(data_), before);
}

TEST_F(ToolsTest, UploadsStayOutOfServedFoldersAndWithinTheFileLimit) {
  // The log folder is served for reading: the audit trail cannot be replaced.
  const std::string logs = root_.path() + "/var/opt/halvix/log";
  const std::string trail = logs + "/libqav2zep-audit.log";
  // The upload may append audit lines but must not alter those already written, hence the prefix
  // comparison below.
  const std::string kept = Read(trail);  // alice's log-in at least
  ASSERT_FALSE(kept.empty());
  HttpResponse r = Upload(logs, {{"replace", "", "1"}, {"file", "libqav2zep-audit.log", "{}\n"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(Read(trail).substr(0, kept.size()), kept);
  // The record names the served folder as its target and counts once.
  EXPECT_EQ(
      AuditLines({"\"action\":\"host.upload\"", "\"target\":\"" + logs + "\"", "\"result\":403"})
          .size(),
      1u);
  EXPECT_EQ(Get(logs + "?UPLOAD").status, 403);
  EXPECT_EQ(Get(logs + "/libqav2zep-audit.log?VIEW").status, 200);  // still readable

  // More files than the limit: refused whole, nothing kept, not even a
  // temporary file.
  const std::string up = data_ + "/up";
  const auto before = Tree(data_);
  // Four empty files against upload_files=3 are refused with 413 and nothing is stored. Three
  // files then succeed, so the limit itself is allowed.
  r = Upload(up, {{"file", "1", ""}, {"file", "2", ""}, {"file", "3", ""}, {"file", "4", ""}});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(Tree(data_), before);
  r = Upload(up, {{"file", "1", ""}, {"file", "2", ""}, {"file", "3", ""}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(fs::exists(up + "/3"));

  // The query's keyword decides, however the query goes on.
  r = Post(up + "?UPLOAD&x=1", Multipart({{"file", "q.txt", "q"}}),
           std::string("multipart/form-data; boundary=") + kBoundary, host_.Client().get());
  // The extra x=1 after UPLOAD does not change how the request is handled; a fresh client is used
  // as in Upload.
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Read(up + "/q.txt"), "q");
}

TEST_F(ToolsTest, SearchesFindTextAndNamesAndRefuseBadPatterns) {
  const std::string docs = data_ + "/docs";
  // names=* searches every file; hello matches in either case unless case is asked for.
  HttpResponse r = Post(docs + "?SEARCH", "text=hello&names=*");
  EXPECT_EQ(r.status, 200);
  // 2 is the line number of hello world in a.txt.
  EXPECT_TRUE(Has(r.body, "<td align=\"right\">2</td><td><code>hello world</code>")) << r.body;
  EXPECT_TRUE(Has(r.body, "&lt;b&gt;x.txt"));
  EXPECT_FALSE(Has(r.body, "<b>x.txt"));
  EXPECT_FALSE(Has(r.body, "bin.dat"));   // binary: skipped
  EXPECT_TRUE(Has(r.body, "two HELLO"));  // either case unless asked
  // case=1 makes the search case-sensitive, and names=*.log narrows it to deep/b.log, whose HELLO
  // matches.
  r = Post(docs + "?SEARCH", "text=HELLO&case=1&names=*.log");
  EXPECT_TRUE(Has(r.body, "deep/b.log"));
  EXPECT_FALSE(Has(r.body, "a.txt"));

  r = Post("/zepdinv/FSFIND/11_0?/" + docs, "SEARCHSTRING=*.*");
  EXPECT_EQ(r.status, 200);
  for (const char* name : {">a.txt<", ">b.log<", ">bin.dat<", ">&lt;b&gt;x.txt<"})
    EXPECT_TRUE(Has(r.body, name)) << name;
  EXPECT_TRUE(Has(r.body, "href=\"/zepdvol/zepbrowse/DATA/docs/deep\""));
  // ?.TXT finds a.txt although the case differs; b.log fails on its extension.
  r = Post("/zepdinv/FSFIND/11_0?/" + docs, "SEARCHSTRING=?.TXT");
  EXPECT_TRUE(Has(r.body, ">a.txt<"));
  EXPECT_FALSE(Has(r.body, ">b.log<"));

  // Patterns that would backtrack badly end; patterns too long are refused.
  fs::create_directories(docs + "/many");
  // Two hundred names of 200 a's and a number, none ending in b. The pattern below can never
  // match, but a backtracking matcher would try very many splits of each name.
  for (int i = 0; i < 200; ++i)
    Write(docs + "/many/" + std::string(200, 'a') + std::to_string(i), "");
  // Forty stars and a run of a* groups before a final b; the search must still finish, with 0
  // names found.
  r = Post("/zepdinv/FSFIND/11_0?/" + docs,
           "SEARCHSTRING=" + std::string(40, '*') + "a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "0 names found"));
  const std::string long4096(4096, 'q');
  struct Bad {
    std::string target, body;
  };
  // Each case must answer 400 with an error page. They are a text or pattern of 4096 characters, a
  // name pattern holding a slash (a%2Fb decodes to a/b), and an empty search text.
  const Bad bad[] = {
      {docs + "?SEARCH", "text=" + long4096},
      {docs + "?SEARCH", "text=x&names=" + long4096},
      {docs + "?SEARCH", "text=x&names=a%2Fb"},
      {docs + "?SEARCH", "text="},
      {"/zepdinv/FSFIND/11_0?/" + docs, "SEARCHSTRING=" + long4096},
  };
  for (const auto& b : bad) {
    r = Post(b.target, b.body);
    EXPECT_EQ(r.status, 400) << b.body.substr(0, 40);
    EXPECT_TRUE(Has(r.body, "qav-error"));
  }
}

TEST_F(ToolsTest, WalksNeverOpenFifosOrDevicesNorLeaveTheTree) {
  const std::string docs = data_ + "/docs";
  // makedev(1, 3) is the null device's number pair on Linux; making a character device needs the
  // superuser.
  ASSERT_EQ(mkfifo((docs + "/pipe.txt").c_str(), 0644), 0);
  ASSERT_EQ(mknod((docs + "/null.txt").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  ASSERT_EQ(symlink(outside_.c_str(), (docs + "/away").c_str()), 0);
  // A non-blocking inotify descriptor watches for IN_OPEN on the FIFO, the device and the outside
  // folder; any open by qavhost queues an event. Opening the FIFO for reading could block with no
  // writer present.
  int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (docs + "/pipe.txt").c_str(), IN_OPEN), 0);
  ASSERT_GE(inotify_add_watch(watch, (docs + "/null.txt").c_str(), IN_OPEN), 0);
  ASSERT_GE(inotify_add_watch(watch, outside_.c_str(), IN_OPEN), 0);

  // outside is the content of secret.txt, so a walk that followed the away link would list it.
  HttpResponse r = Post(docs + "?SEARCH", "text=outside&names=*.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(Has(r.body, "secret.txt"));
  r = Get("/zepdinv/SCAN?" + docs);
  EXPECT_EQ(r.status, 200);
  // The inventory counts the FIFO and the device (2) as not opened and the link (1) as not
  // followed.
  EXPECT_TRUE(Has(r.body, "<td>FIFOs, devices and sockets (not opened)</td><td align=\"right\">2<"))
      << r.body;
  EXPECT_TRUE(Has(r.body, "<td>Symbolic links (not followed)</td><td align=\"right\">1<"));
  r = Post("/zepdinv/FSFIND/11_0?/" + docs, "SEARCHSTRING=*");
  EXPECT_FALSE(Has(r.body, "secret.txt"));
  // Asked for directly, they are refused from their status alone.
  for (const char* name : {"/pipe.txt", "/null.txt"}) {
    for (const char* query : {"", "?VIEW"}) {
      EXPECT_EQ(Get(docs + name + query).status, 403) << name << query;
    }
  }

  // With no queued event, the non-blocking read fails at once and returns -1. Any IN_OPEN event
  // makes it return a byte count and fails the check.
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0)
      << "a FIFO, device or the link's target was opened";
  close(watch);
}

TEST_F(ToolsTest, InventoryFolderLogAndProcessAddresses) {
  const std::string docs = data_ + "/docs";
  HttpResponse r = Get("/zepdinv/SCAN?" + docs);
  EXPECT_EQ(r.status, 200);
  // The four files are a.txt, bin.dat, <b>x.txt and deep/b.log; the one folder is deep.
  EXPECT_TRUE(Has(r.body, "<td>Files</td><td align=\"right\">4<")) << r.body;
  EXPECT_TRUE(Has(r.body, "<td>Folders</td><td align=\"right\">1<"));
  EXPECT_TRUE(Has(r.body, "The 20 largest files"));
  EXPECT_TRUE(Has(r.body, "href=\"" + docs + "/a.txt\""));
  fs::create_directories(shadow_ + "/docs");
  Write(shadow_ + "/docs/old.txt", "archived");
  // The archive folder goes in the path after SHADOW and the live folder in the query; the page
  // shows the pair.
  r = Get("/zepdinv/SHADOW" + shadow_ + "/docs?" + docs);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "qav-pair"));
  EXPECT_TRUE(Has(r.body, "<code>" + shadow_ + "/docs</code>"));
  // The posted form of the inventory, with the folder in TARGETDIR, gives the same file count.
  r = Post("/zepdinv/DOIT2", "TARGETDIR=" + docs);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "<td>Files</td><td align=\"right\">4<"));

  // A mount point and a folder lead to the browse page.
  r = Get(data_);
  // A mount point goes to the browse root of DATA, trailing slash included; a sub-folder goes to
  // the same relative path under it.
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("location"), "/zepdvol/zepbrowse/DATA/");
  EXPECT_EQ(Get(docs + "/deep").Header("location"), "/zepdvol/zepbrowse/DATA/docs/deep");

  // A log inside the frame: last lines first, filtered, paged, downloadable.
  const std::string logs = root_.path() + "/var/opt/halvix/log";
  std::string text;
  // 450 lines alternate odd and even, each with a tag that must be shown escaped.
  for (int i = 1; i <= 450; ++i)
    text += "line " + std::to_string(i) + (i % 2 ? " odd" : " even") + " <tag>\n";
  Write(logs + "/test.log", text);
  r = Get(logs + "/test.log?VIEW");
  EXPECT_EQ(r.status, 200);
  EXPECT_LT(r.body.find("line 450 even"), r.body.find("line 449 odd"));
  EXPECT_TRUE(Has(r.body, "&lt;tag&gt;"));
  EXPECT_FALSE(Has(r.body, "line 250 even"));  // the next page
  EXPECT_TRUE(Has(r.body, "?VIEW&amp;page=2"));
  EXPECT_TRUE(Has(r.body, "href=\"" + logs + "/test.log\""));
  r = Get(logs + "/test.log?VIEW&page=2&filter=odd");
  EXPECT_TRUE(Has(r.body, "line 49 odd"));
  EXPECT_FALSE(Has(r.body, "even"));
  // A line longer than the view keeps is shown from its start, cut; here its
  // start lies 10 bytes before a boundary of the 64 KiB blocks read from the end.
  const std::string line = "START" + std::string(1995, 'a') + std::string(3 * 65536 - 2000, 'x');
  // The long line is exactly 3 × 65,536 bytes, and the file is 7 + 196,608 + 4 + 6 = 196,625
  // bytes. Three blocks from the end reach back to offset 17, while START begins at offset 7.
  Write(logs + "/long.log", "before\n" + line + "END\nafter\n");
  r = Get(logs + "/long.log?VIEW");
  // The view shows after, then the long line cut after its first 2000 bytes (START and 1995 a's)
  // with an ellipsis, then before.
  EXPECT_TRUE(Has(r.body, ">after\nSTART" + std::string(1995, 'a') + "…\nbefore\n"));

  // The page for zepsim's own pid must show its name and its open descriptors.
  r = Get("/ProcessInfo/" + std::to_string(zepsim_.pid()));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "zepsim")) << r.body;
  EXPECT_TRUE(Has(r.body, "Open descriptors"));

  // Everything else is not found.
  const std::vector<std::string> notFound = {std::string("/zepdinv/SCAN?/etc"),
                                             "/zepdinv/SCAN?" + outside_,
                                             "/zepdinv/SHADOW/etc?" + docs,
                                             "/zepdinv/ELSE",
                                             "/ProcessInfo/abc",
                                             "/ProcessInfo/99999999",
                                             outside_ + "/secret.txt?VIEW",
                                             "/zepdinv/SCAN?" + data_ + "/%2e%2e/%2e%2e/outside"};
  // Each must give 404: folders outside the volumes, a shadow path outside the archive, an unknown
  // action, a pid that is not a number or not running, a file outside, and %2e%2e segments that
  // decode to ...
  for (const std::string& target : notFound) {
    EXPECT_EQ(Get(target).status, 404) << target;
  }
}

TEST_F(ToolsTest, FileAddressesAreUnavailableNotMissingWhileTheDaemonIsAway) {
  ASSERT_EQ(zepsim_.Stop(), 0);
  const std::string docs = data_ + "/docs";
  // Each address that needs the daemon answers 503 with an error page, even the folder that does
  // not exist, so nothing is reported missing while the daemon is away.
  for (const std::string& target : {docs + "/a.txt", docs + "?SEARCH", docs,
                                    "/zepdinv/SCAN?" + docs, std::string("/no/such/folder")}) {
    const HttpResponse r = Get(target);
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_TRUE(Has(r.body, "qav-error")) << target;
  }
  // The served folders need no daemon.
  EXPECT_EQ(Get(root_.path() + "/var/opt/halvix/log/libqav2zep-audit.log").status, 200);
}

TEST_F(ToolsTest, OperatorsGetNoToolAtAll) {
  auto c = host_.Client();
  // bob's session must get 403 for every tool below, the viewing and listing addresses included.
  const std::string bob = host_.Login(*c, "bob", "bob-pw");
  ASSERT_FALSE(bob.empty());
  const std::string docs = data_ + "/docs";
  const auto before = Tree(data_);
  // The refusal costs the daemon nothing: zepsim logs every request it answers.
  auto daemonRequests = [&] {
    // Each request zepsim answers puts a # with digits and a space in its log; counts taken before
    // and after show whether any refusal reached the daemon.
    static const std::regex kRequest(R"(#[0-9]+ )");
    const std::string log = Read(zepsim_.log_path());
    return std::distance(std::sregex_iterator(log.begin(), log.end(), kRequest),
                         std::sregex_iterator());
  };
  const auto asked = daemonRequests();
  for (const std::string& target :
       {docs + "?UPLOAD", docs + "?SEARCH", docs + "/a.txt", docs + "/a.txt?VIEW", docs,
        "/zepdinv/SCAN?" + docs, "/zepdinv/SHADOW" + shadow_ + "?" + docs,
        "/ProcessInfo/" + std::to_string(zepsim_.pid())}) {
    EXPECT_EQ(Get(target, bob).status, 403) << target;
  }
  struct PostCase {
    std::string target, body, type;
  };
  const PostCase posts[] = {
      {docs + "?UPLOAD", Multipart({{"file", "op.txt", "x"}}),
       std::string("multipart/form-data; boundary=") + kBoundary},
      {docs + "?SEARCH", "text=hello", "application/x-www-form-urlencoded"},
      {"/zepdinv/FSFIND/11_0?/" + docs, "SEARCHSTRING=*", "application/x-www-form-urlencoded"},
      {"/zepdinv/DOIT2", "TARGETDIR=" + docs, "application/x-www-form-urlencoded"},
  };
  for (const auto& p : posts) {
    // Each post gets a fresh client because a refused post can close its connection, as in Upload.
    auto pc = host_.Client();
    EXPECT_EQ(Post(p.target, p.body, p.type, pc.get(), bob).status, 403) << p.target;
  }
  EXPECT_EQ(Tree(data_), before);
  EXPECT_EQ(daemonRequests(), asked);
  // The refused upload is on the record, once.
  EXPECT_EQ(AuditLines({"\"action\":\"host.upload\"", "\"user\":\"bob\"", "\"result\":403"}).size(),
            1u);
}

TEST_F(ToolsTest, EveryLinkFromTheHomePageLeadsToAWorkingPage) {
  // A little of what the demo holds, so the pages have files to link.
  fs::create_directories(data_ + "/sales/customers/Smith & Sons");
  for (int i = 1; i <= 3; ++i)
    Write(data_ + "/sales/report-" + std::to_string(i) + ".txt", "Report\n");
  Write(data_ + "/sales/customers/Smith & Sons/contract.odt", "contract");
  std::set<std::string> seen = {"/"};
  // The queue is breadth-first from /; each address carries the page that linked to it, for the
  // report.
  std::deque<std::pair<std::string, std::string>> queue = {{"/", "(start)"}};
  std::vector<std::string> broken;
  size_t pages = 0;
  // 1500 pages caps the crawl in case links keep producing new addresses.
  while (!queue.empty() && pages < 1500) {
    auto [target, from] = queue.front();
    queue.pop_front();
    ++pages;
    HttpResponse r = Get(target);
    std::string why;
    // A redirect is not judged itself; its Location is queued once, with the redirecting address
    // as its source.
    if (r.status == 303 || r.status == 302) {
      const std::string next = r.Header("location");
      if (seen.insert(next).second) queue.push_back({next, target});
      continue;
    }
    if (r.status == 403 || r.status == 404 || r.status >= 500 || r.status == 0) {
      why = std::to_string(r.status);
    } else if (r.body.empty()) {
      why = "empty";
    } else if (Has(r.body, "not available") || Has(r.body, "not part of this server")) {
      why = "not available";
    }
    if (!why.empty()) {
      broken.push_back(why + " " + target + " (from " + from + ")");
      continue;
    }
    // Only HTML pages are searched for links; other content types end here.
    if (r.Header("content-type").rfind("text/html", 0) != 0) continue;
    for (const auto& link : Links(target, r.body)) {
      // Logging out would end the crawl.
      if (link == "/logout" || !seen.insert(link).second) continue;
      queue.push_back({link, target});
    }
  }
  std::string report;
  for (const auto& b : broken)
    report += b + "\n";
  EXPECT_TRUE(broken.empty()) << broken.size() << " broken links of " << pages << " pages:\n"
                              << report;
  EXPECT_GT(pages, 50u);
  // seen also counts addresses still queued when the cap stops the crawl.
  std::printf("crawled %zu pages, %zu addresses\n", pages, seen.size());
}

TEST(ToolsLanguage, PagesSpeakGermanWhenAskedTo) {
  zep::testing::ScopedRoot root;
  // Only /etc/opt/halvix is created here, unlike in the fixture; the other folders come from
  // zepsim or the copies below.
  fs::create_directories(root.path() + "/etc/opt/halvix");
  zep::testing::ZepsimProcess zepsim;
  ASSERT_TRUE(
      zepsim.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath())));
  const std::string docs = root.path() + "/srv/zep/data/docs";
  fs::create_directories(docs);
  Write(docs + "/a.txt", "x");
  // The host's catalogue, where it is installed.
  fs::create_directories(root.path() + "/opt/halvix/zepserv");
  fs::copy(ZEP_BUILD_LOCALE_DIR, root.path() + "/opt/halvix/zepserv/locale",
           fs::copy_options::recursive);
  // German is the server's default when it is started so; no reader asks
  // for another language here.
  setenv("LANGUAGE", "de", 1);
  HostProcess host;
  const bool started = host.Start({}, false, PLUGIN_PATH);
  // LANGUAGE is removed before the assertion can end the test, so later tests in the process do
  // not start in German.
  unsetenv("LANGUAGE");
  ASSERT_TRUE(started);
  auto c = host.Client();
  const std::string cookie = host.Login(*c, "alice", "alice-pw");
  struct Case {
    std::string target;
    std::vector<std::string> german;
  };
  const Case cases[] = {
      {docs + "?UPLOAD",
       {"Hochladen", "Vorhandene Dateien ersetzen", "Zurück",
        "<span title=\"4.294.967.296 Bytes\">4,0 GiB</span>"}},
      {"/zepdinv/SCAN?" + docs,
       {"Bestandsaufnahme", "Die 20 größten Dateien", "bis zu einem Tag",
        "Größe auf dem Datenträger"}},
      {docs + "?SEARCH", {"Textsuche", "Groß- und Kleinschreibung beachten"}},
      {"/zepdinv/SCAN?/etc", {"Nicht gefunden"}},
  };
  for (const auto& k : cases) {
    HttpResponse r;
    // A failed send stops the test; a missing word only adds a failure and the loop goes on.
    ASSERT_TRUE(c->Send("GET", k.target, {"Cookie: " + cookie}, "", &r));
    for (const auto& word : k.german)
      EXPECT_TRUE(Has(r.body, word)) << k.target << ": " << word;
  }
}

}  // namespace
