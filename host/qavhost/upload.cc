// Upload: files posted to a folder address with the query "UPLOAD".
//
// Route, rights and size are decided before the body is read. Each file is
// streamed (CivetWeb's form callbacks, chunk by chunk) into a dot-named
// temporary file created beside its target with O_EXCL beneath the folder,
// and renamed into place only once the whole upload arrived (renameat2 with
// RENAME_NOREPLACE unless the form asks to replace). The temporary files are
// removed on every other way out, so an upload over a limit (bytes, files) or
// a client that goes away leaves nothing. A new file gets the folder's owner
// and the umask's mode; a replaced file keeps its owner, group and mode, and
// is replaced only when the daemon's attributes of it allow that.
//
// A host killed in the middle of an upload cannot remove its temporary
// files, so each one is announced first in the host's own state folder: one
// small file, named as the temporary file, holding its folder's path. It
// goes when the temporary file goes or is renamed; at start the host removes
// what the announcements still name. Only what the host itself created is
// touched, and the work is bounded by the uploads that were in flight,
// whatever the size of the trees it serves.
#include <civetweb.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "common/fs_identity.h"
#include "common/open_beneath.h"
#include "common/text.h"
#include "host/qavhost/config.h"
#include "host/libqav/request.h"
#include "host/qavhost/tools.h"

namespace qavhost {
namespace {

constexpr char kTempPrefix[] = ".qavupload-";
constexpr char kTempSuffix[] = ".part";
constexpr size_t kTempRandomDigits = 16;
// The announcements of the temporary files being written.
constexpr char kUploadJournal[] = "/var/lib/qavhost/uploads";
// Room for the form's own bytes (boundaries, part headers, the other fields).
constexpr unsigned long long kFormOverhead = 1 << 20;

// A name for a file of a folder: one component, no control characters, not
// one of our temporary names.
bool AcceptableName(std::string_view name) {
  if (!zep::IsOneComponent(name)) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  return name.substr(0, sizeof kTempPrefix - 1) != kTempPrefix;
}

std::string TempName() {
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != sizeof random) {
    const unsigned long long fallback =
        static_cast<unsigned long long>(getpid()) ^ static_cast<unsigned long long>(time(nullptr));
    std::memcpy(random, &fallback, sizeof random);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = kTempPrefix;
  for (unsigned char b : random) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out + kTempSuffix;
}

// Whether `name` is one of the names TempName makes.
bool IsTempName(std::string_view name) {
  constexpr size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
  if (name.size() != prefix + kTempRandomDigits + suffix || name.substr(0, prefix) != kTempPrefix ||
      name.substr(name.size() - suffix) != kTempSuffix)
    return false;
  for (char c : name.substr(prefix, kTempRandomDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The announcement of one temporary file, written with the host's own
// identity (the upload itself works as the superuser) into its state folder.
class Announcement {
 public:
  // Announces the temporary file `temp` of `folder`; false when it could
  // not be recorded (the upload of that file is then refused).
  bool Make(const std::string& folder, const std::string& temp) {
    zep::FsIdentityGuard own(getuid(), getgid());
    if (!own.ok()) return false;
    const std::string dir = zep::names::Rooted(kUploadJournal);
    std::error_code ec;
    if (std::filesystem::create_directories(dir, ec)) chmod(dir.c_str(), 0700);
    const std::string path = dir + "/" + temp;
    zep::UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return false;
    path_ = path;
    const std::string line = folder + "\n";
    if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        fsync(fd.get()) != 0) {
      Remove();
      return false;
    }
    return true;
  }
  void Remove() {
    if (path_.empty()) return;
    zep::FsIdentityGuard own(getuid(), getgid());
    unlink(path_.c_str());
    path_.clear();
  }
  ~Announcement() { Remove(); }

 private:
  std::string path_;
};

struct Outcome {
  std::string name;
  std::string message;
  bool stored;
  int result = 400;  // of a file not stored, for its record
};

// One file in flight: the temporary file is removed unless it was renamed.
struct Incoming {
  int dirfd = -1;
  std::string name;
  std::string temp;
  Announcement announced;  // goes after the temporary file
  zep::UniqueFd fd;
  unsigned long long bytes = 0;
  int error = 0;  // errno of a failed write
  ~Incoming() { Discard(); }
  void Discard() {
    if (!temp.empty()) unlinkat(dirfd, temp.c_str(), 0);
    temp.clear();
    fd.reset();
    announced.Remove();
  }
};

// What a person is told of a file that could not be written.
std::string WriteFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? Tr("The disk is full: nothing of the file was kept.")
                                            : Tr("The file could not be written.");
}

// Who owns the file once it is in place: a replaced file's owner, group and
// mode, else the folder's owner and group with the mode the file was created
// with (0666 less the umask).
bool TakeOwnership(int dirfd, const std::string& name, int fd, bool replace) {
  struct stat target {
  }, folder{};
  if (replace && fstatat(dirfd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(target.st_mode)) {
    return fchown(fd, target.st_uid, target.st_gid) == 0 && fchmod(fd, target.st_mode & 07777) == 0;
  }
  return fstat(dirfd, &folder) == 0 && fchown(fd, folder.st_uid, folder.st_gid) == 0;
}

struct UploadState {
  int dirfd = -1;
  const ToolPlace* folder = nullptr;
  unsigned long long limit = 0;
  unsigned long long total = 0;
  unsigned maxFiles = 0;
  unsigned files = 0;
  bool replace = false;
  bool overLimit = false;
  bool tooManyFiles = false;
  std::unique_ptr<Incoming> current;
  std::vector<std::unique_ptr<Incoming>> arrived;  // whole, not yet renamed
  std::vector<Outcome> outcomes;

  // The current file arrived whole: it waits, still under its temporary
  // name, until the whole upload has arrived.
  void Complete() {
    if (!current) return;
    if (current->error == 0 && (!TakeOwnership(dirfd, current->name, current->fd.get(), replace) ||
                                fsync(current->fd.get()) != 0))
      current->error = errno != 0 ? errno : EIO;
    if (current->error != 0) {
      outcomes.push_back({current->name, WriteFailure(current->error), false});
      current.reset();
      return;
    }
    current->fd.reset();
    arrived.push_back(std::move(current));
  }

  // The upload arrived whole: every file into place.
  void Commit() {
    Complete();
    for (auto& f : arrived) {
      if (replace) {
        if (std::string why = ReplaceRefusal(f->name); !why.empty()) {
          outcomes.push_back({f->name, why, false, 403});
          continue;
        }
      }
      const int rc = static_cast<int>(syscall(SYS_renameat2, f->dirfd, f->temp.c_str(), f->dirfd,
                                              f->name.c_str(), replace ? 0u : RENAME_NOREPLACE));
      if (rc != 0) {
        const int err = errno;
        outcomes.push_back({f->name,
                            err == EEXIST ? Tr("A file of this name exists already.")
                            : err == EISDIR || err == ENOTEMPTY
                                ? Tr("A folder of this name exists already.")
                                : Tr("The file could not be written."),
                            false});
        continue;
      }
      f->temp.clear();  // renamed: nothing to remove
      f->announced.Remove();
      outcomes.push_back(
          {f->name, Tr("Stored") + std::string(" (") + Grouped(f->bytes) + " " + Tr("bytes") + ").",
           true});
    }
    arrived.clear();
  }

  // Why the file `name` of the folder may not be replaced ("" when it may,
  // or when there is none): the daemon's attributes of a volume's file. A
  // symbolic link is no entry of the daemon's (it never follows one); a
  // folder is not replaced by a file anyway.
  std::string ReplaceRefusal(const std::string& name) const {
    struct stat st {};
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return "";
    const EntryChangeCheck check = folder->root.mayChange;
    if (check == nullptr) return "";
    const std::string path = folder->rest.empty() ? name : folder->rest + "/" + name;
    char attribute[128] = "";
    const int rc = check(folder->root.volume.c_str(), path.c_str(), attribute, sizeof attribute);
    if (rc == 0) return "";
    if (rc == 1) {
      return Tr("Not replaced: the file's attribute") + std::string(" ") + attribute + " " +
             Tr("is set.");
    }
    return Tr("Not replaced: the file's attributes cannot be read from the daemon.");
  }

  // The upload was cut short or refused: nothing of it stays.
  void Drop() {
    current.reset();
    arrived.clear();
  }

  // A file part begins: decide whether to take it.
  int FileFound(const char* filename) {
    Complete();
    std::string name = filename ? filename : "";
    if (name.empty()) return MG_FORM_FIELD_STORAGE_SKIP;  // no file chosen
    if (++files > maxFiles) {
      tooManyFiles = true;
      Drop();  // removes the temporary files
      return MG_FORM_FIELD_STORAGE_ABORT;
    }
    if (!AcceptableName(name)) {
      outcomes.push_back({name, Tr("This name is not allowed for a file."), false});
      return MG_FORM_FIELD_STORAGE_SKIP;
    }
    struct stat st {};
    if (!replace && fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      outcomes.push_back({name, Tr("A file of this name exists already."), false});
      return MG_FORM_FIELD_STORAGE_SKIP;
    }
    auto f = std::make_unique<Incoming>();
    f->dirfd = dirfd;
    f->name = name;
    int error = 0;
    for (int attempt = 0; attempt < 4 && !f->fd.ok(); ++attempt) {
      std::string temp = TempName();
      if (!f->announced.Make(folder->Absolute(), temp)) {
        error = errno;
        if (error == EEXIST) continue;
        break;
      }
      f->fd = zep::OpenBeneath(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
      error = errno;
      if (f->fd.ok()) {
        f->temp = temp;
      } else {
        f->announced.Remove();
        if (error != EEXIST) break;
      }
    }
    if (!f->fd.ok()) {
      outcomes.push_back({name, WriteFailure(error), false});
      return MG_FORM_FIELD_STORAGE_SKIP;
    }
    current = std::move(f);
    return MG_FORM_FIELD_STORAGE_GET;
  }

  int Data(const char* data, size_t length) {
    if (!current) return MG_FORM_FIELD_HANDLE_NEXT;
    total += length;
    if (total > limit) {
      overLimit = true;
      Drop();  // removes the temporary files
      return MG_FORM_FIELD_HANDLE_ABORT;
    }
    while (length > 0 && current->error == 0) {
      ssize_t n = write(current->fd.get(), data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        current->error = n < 0 ? errno : ENOSPC;
        // What was written is of no use: the space goes back at once.
        current->Discard();
        break;
      }
      data += n;
      length -= static_cast<size_t>(n);
      current->bytes += static_cast<unsigned long long>(n);
    }
    return MG_FORM_FIELD_HANDLE_GET;
  }
};

int OnFieldFound(const char* key, const char* filename, char*, size_t, void* data) {
  auto* s = static_cast<UploadState*>(data);
  if (std::strcmp(key, "file") == 0) return s->FileFound(filename);
  s->Complete();
  if (std::strcmp(key, "replace") == 0) return MG_FORM_FIELD_STORAGE_GET;
  return MG_FORM_FIELD_STORAGE_SKIP;
}

int OnFieldGet(const char* key, const char* value, size_t length, void* data) {
  auto* s = static_cast<UploadState*>(data);
  if (std::strcmp(key, "replace") == 0) {
    s->replace = length > 0 && value[0] == '1';
    return MG_FORM_FIELD_HANDLE_NEXT;
  }
  return s->Data(value, length);
}

int OnFieldStore(const char*, long long, void*) {
  return MG_FORM_FIELD_HANDLE_NEXT;
}

void UploadForm(ToolRequest& t, const ToolPlace& folder) {
  const std::string action = EncodePath(folder.Absolute()) + "?UPLOAD";
  std::string out = "<form class=\"qav-card qav-upload\" method=\"post\" action=\"" +
                    Escape(action) + "\" enctype=\"multipart/form-data\" id=\"qav-upload\">";
  out += "<p>" + Escape(Tr("Folder")) + ": <code>" + Escape(folder.Absolute()) + "</code></p>";
  out += "<p><label>" + Escape(Tr("Upload limit")) + ": " + HumanSizeHtml(t.config->uploadLimit) +
         ", " + Grouped(t.config->uploadFiles) + " " + Escape(Tr("files")) + "</label></p>";
  out += "<p><label><input type=\"checkbox\" name=\"replace\" value=\"1\"> " +
         Escape(Tr("Replace existing files")) + "</label></p>";
  out += "<p><input type=\"file\" name=\"file\" multiple required></p>";
  out += "<p><input type=\"submit\" value=\"" + Escape(Tr("Upload")) + "\"></p>";
  out +=
      "<p><progress id=\"qav-upload-progress\" max=\"100\" value=\"0\" hidden></progress> "
      "<span id=\"qav-upload-state\"></span></p></form>\n";
  const std::string back = folder.BrowseAddress();
  if (!back.empty())
    out += "<p><a href=\"" + Escape(back) + "\">" + Escape(Tr("Back")) + "</a></p>";
  // With scripts: the same post, with a progress bar; the answer replaces
  // the page as a plain post's would.
  out +=
      "<script>(function(){var f=document.getElementById('qav-upload');"
      "if(!window.XMLHttpRequest||!window.FormData)return;"
      "f.addEventListener('submit',function(e){e.preventDefault();"
      "var bar=document.getElementById('qav-upload-progress'),"
      "st=document.getElementById('qav-upload-state'),x=new XMLHttpRequest();"
      "bar.hidden=false;x.open('POST',f.action);"
      "x.upload.onprogress=function(ev){if(ev.lengthComputable){"
      "bar.value=Math.round(ev.loaded*100/ev.total);st.textContent=bar.value+' %';}};"
      "x.onload=function(){document.open();document.write(x.responseText);document.close();};"
      "x.onerror=function(){st.textContent='" +
      std::string(Tr("The upload failed.")) +
      "';};"
      "x.send(new FormData(f));});})();</script>\n";
  t.page->Write(out);
}

int ResultPage(ToolRequest& t, const ToolPlace& folder, const UploadState& s, int status) {
  qav::host::Request& r = *t.page;
  r.OpenHeader(status);
  r.AddHeaderLines("Cache-Control: no-store");
  // The rest of a refused body is not read: the connection ends with the answer.
  if (status != 200) r.AddHeaderLines("Connection: close");
  r.HeaderReady();
  qav::host::WritePageHead(r, Tr("Upload"), nullptr);
  qav::host::WritePageTop(r, Tr("Upload"), "", "");
  std::string out;
  if (s.overLimit) {
    out += "<p class=\"qav-error\">" + Escape(Tr("The upload is larger than the limit of")) + " " +
           HumanSizeHtml(s.limit) + "; " + Escape(Tr("nothing of it was kept.")) + "</p>";
  } else if (s.tooManyFiles) {
    out += "<p class=\"qav-error\">" + Escape(Tr("The upload holds more files than the limit of")) +
           " " + Grouped(s.maxFiles) + "; " + Escape(Tr("nothing of it was kept.")) + "</p>";
  } else if (status != 200) {
    out += "<p class=\"qav-error\">" + Escape(Tr("The upload did not arrive whole.")) + "</p>";
  }
  if (!s.outcomes.empty()) {
    out += "<table class=\"qav-scroll\"><tr class=\"tablehead\"><td>" + Escape(Tr("File")) +
           "</td><td>" + Escape(Tr("Result")) + "</td></tr>";
    for (const auto& o : s.outcomes) {
      out += std::string("<tr><td>") + Escape(o.name) + "</td><td" +
             (o.stored ? "" : " class=\"qav-error\"") + ">" + Escape(o.message) + "</td></tr>";
    }
    out += "</table>";
  } else if (status == 200) {
    out += "<p>" + Escape(Tr("No file was chosen.")) + "</p>";
  }
  const std::string back = folder.BrowseAddress();
  out += "<p>";
  if (!back.empty()) out += "<a href=\"" + Escape(back) + "\">" + Escape(Tr("Back")) + "</a> · ";
  out += "<a href=\"" + Escape(EncodePath(folder.Absolute()) + "?UPLOAD") + "\">" +
         Escape(Tr("Upload more files")) + "</a></p>";
  r.Write(out);
  EndToolPage(t);
  return status;
}

// One record per file of a posted upload (one for the whole upload when it
// was refused before any file was kept or dropped one by one).
void RecordUpload(const ToolRequest& t, const ToolPlace& folder, const UploadState& s, int status) {
  auto record = [&](const std::string& target, int result, const std::string& text) {
    qav::host::RecordHostEvent({t.user.c_str(), t.role.c_str(), t.remote.c_str(), "upload",
                                target.c_str(), result, text.c_str()});
  };
  if (s.outcomes.empty() || status != 200) {
    record(folder.Absolute(), status == 200 ? 0 : status,
           s.overLimit      ? "over the upload limit"
           : s.tooManyFiles ? "over the limit of files"
           : status == 200  ? "no file"
                            : "refused");
    if (status != 200) return;
  }
  for (const Outcome& o : s.outcomes) {
    record(folder.Absolute() + "/" + o.name, o.stored ? 0 : o.result,
           o.stored ? "stored" : o.message);
  }
}

int ResultWithRecord(ToolRequest& t, const ToolPlace& folder, const UploadState& s, int status) {
  RecordUpload(t, folder, s, status);
  return ResultPage(t, folder, s, status);
}

}  // namespace

unsigned RemoveUploadLeftovers() {
  const std::string dir = zep::names::Rooted(kUploadJournal);
  DIR* journal = opendir(dir.c_str());
  if (journal == nullptr) return 0;  // nothing was ever announced
  unsigned removed = 0;
  std::vector<std::string> names;
  while (const dirent* e = readdir(journal))
    if (IsTempName(e->d_name)) names.push_back(e->d_name);
  closedir(journal);
  for (const std::string& name : names) {
    const std::string entry = dir + "/" + name;
    char folder[4097] = "";
    {
      zep::UniqueFd fd(open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      const ssize_t n = fd.ok() ? read(fd.get(), folder, sizeof folder - 1) : -1;
      folder[n > 0 ? n : 0] = '\0';
    }
    if (char* end = std::strchr(folder, '\n')) *end = '\0';
    if (folder[0] == '/') {
      // The folder as the upload wrote into it: as the superuser, and a
      // regular file of exactly the announced name only.
      zep::FsIdentityGuard root(0, 0);
      zep::UniqueFd dirfd(open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (root.ok() && dirfd.ok() &&
          fstatat(dirfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && unlinkat(dirfd.get(), name.c_str(), 0) == 0) {
        ++removed;
        std::fprintf(stderr, "qavhost: removed the upload leftover %s/%s\n", folder, name.c_str());
      }
    }
    unlink(entry.c_str());
  }
  return removed;
}

int RefuseUpload(ToolRequest& t, const std::string& target, int status, std::string_view message) {
  qav::host::RecordHostEvent({t.user.c_str(), t.role.c_str(), t.remote.c_str(), "upload",
                              target.c_str(), status, std::string(message).c_str()});
  // The body is not read: the connection ends with the answer.
  qav::host::Request& r = *t.page;
  r.OpenHeader(status);
  r.AddHeaderLines("Cache-Control: no-store");
  r.AddHeaderLines("Connection: close");
  r.HeaderReady();
  qav::host::WritePageHead(r, Tr("Upload"), nullptr);
  qav::host::WritePageTop(r, Tr("Upload"), "", "");
  r.Write("<p class=\"qav-error\">" + Escape(message) + "</p>");
  EndToolPage(t);
  return status;
}

int UploadTool(ToolRequest& t, const ToolPlace& folder) {
  const bool post = t.method == "POST";
  auto refuse = [&](int status, const char* message) {
    return post ? RefuseUpload(t, folder.Absolute(), status, Tr(message))
                : ToolMessage(t, status, Tr("Upload"), Tr(message));
  };
  if (!folder.root.writable)
    return refuse(403, QAV_TEXT("This folder is served for reading only."));
  ToolFolder open = OpenToolFolder(folder);
  if (open.status != 0) return refuse(open.status, open.why);
  if (!post) {
    StartToolPage(t, 200, Tr("Upload"));
    UploadForm(t, folder);
    EndToolPage(t);
    return 200;
  }
  // Only a multipart body is an upload. CivetWeb's reader of the other form
  // encoding spins without end on some bodies (a NUL byte in a value).
  const char* type = mg_get_header(t.conn, "Content-Type");
  if (type == nullptr || !zep::StartsWithNoCase(type, "multipart/form-data")) {
    return ToolMessage(t, 415, Tr("Upload"), Tr("An upload is sent as multipart/form-data."));
  }
  UploadState state;
  state.dirfd = open.dir.get();
  state.folder = &folder;
  state.limit = t.config->uploadLimit;
  state.maxFiles = t.config->uploadFiles;
  const long long announced = mg_get_request_info(t.conn)->content_length;
  if (announced > 0 &&
      static_cast<unsigned long long>(announced) > t.config->uploadLimit + kFormOverhead) {
    state.overLimit = true;
    return ResultWithRecord(t, folder, state, 413);
  }
  mg_form_data_handler handler{};
  handler.field_found = &OnFieldFound;
  handler.field_get = &OnFieldGet;
  handler.field_store = &OnFieldStore;
  handler.user_data = &state;
  const int fields = mg_handle_form_request(t.conn, &handler);
  if (state.overLimit || state.tooManyFiles) {
    state.Drop();
    return ResultWithRecord(t, folder, state, 413);
  }
  if (fields < 0) {
    state.Drop();  // cut short: nothing of it is kept
    return ResultWithRecord(t, folder, state, 400);
  }
  state.Commit();
  return ResultWithRecord(t, folder, state, 200);
}

}  // namespace qavhost
