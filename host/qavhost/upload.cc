// Upload: files posted to a folder address with the query "UPLOAD".
//
// Route, rights and size are decided before the body is read. Each file is
// streamed (CivetWeb's form callbacks, chunk by chunk) into a dot-named
// temporary file created beside its target with O_EXCL beneath the folder,
// and renamed into place only once the whole upload arrived (renameat2 with
// RENAME_NOREPLACE unless the form asks to replace). The temporary files are
// removed on every other way out, so an upload over the limit or a client
// that goes away leaves nothing.
#include <civetweb.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/fs_identity.h"
#include "common/open_beneath.h"
#include "common/text.h"
#include "host/qavhost/config.h"
#include "host/libqav/request.h"
#include "host/qavhost/tools.h"

namespace qavhost {
namespace {

constexpr char kTempPrefix[] = ".qavupload-";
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
  return out + ".part";
}

struct Outcome {
  std::string name;
  std::string message;
  bool stored;
};

// One file in flight: the temporary file is removed unless it was renamed.
struct Incoming {
  int dirfd = -1;
  std::string name;
  std::string temp;
  zep::UniqueFd fd;
  unsigned long long bytes = 0;
  bool failed = false;
  ~Incoming() { Discard(); }
  void Discard() {
    if (!temp.empty()) unlinkat(dirfd, temp.c_str(), 0);
    temp.clear();
    fd.reset();
  }
};

struct UploadState {
  int dirfd = -1;
  unsigned long long limit = 0;
  unsigned long long total = 0;
  bool replace = false;
  bool overLimit = false;
  std::unique_ptr<Incoming> current;
  std::vector<std::unique_ptr<Incoming>> arrived;  // whole, not yet renamed
  std::vector<Outcome> outcomes;

  // The current file arrived whole: it waits, still under its temporary
  // name, until the whole upload has arrived.
  void Complete() {
    if (!current) return;
    if (current->failed || fsync(current->fd.get()) != 0) {
      outcomes.push_back({current->name, Tr("The file could not be written."), false});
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
      outcomes.push_back(
          {f->name, Tr("Stored") + std::string(" (") + Grouped(f->bytes) + " " + Tr("bytes") + ").",
           true});
    }
    arrived.clear();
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
    for (int attempt = 0; attempt < 4 && !f->fd.ok(); ++attempt) {
      std::string temp = TempName();
      f->fd = zep::OpenBeneath(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (f->fd.ok()) f->temp = temp;
      if (!f->fd.ok() && errno != EEXIST) break;
    }
    if (!f->fd.ok()) {
      outcomes.push_back({name, Tr("The file could not be written."), false});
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
    while (length > 0 && !current->failed) {
      ssize_t n = write(current->fd.get(), data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        current->failed = true;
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
  out += "<p><label>" + Escape(Tr("Upload limit")) + ": " + HumanSize(t.config->uploadLimit) +
         "</label></p>";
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
           HumanSize(s.limit) + "; " + Escape(Tr("nothing of it was kept.")) + "</p>";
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
           s.overLimit     ? "over the upload limit"
           : status == 200 ? "no file"
                           : "refused");
    if (status != 200) return;
  }
  for (const Outcome& o : s.outcomes) {
    record(folder.Absolute() + "/" + o.name, o.stored ? 0 : 400, o.stored ? "stored" : o.message);
  }
}

int ResultWithRecord(ToolRequest& t, const ToolPlace& folder, const UploadState& s, int status) {
  RecordUpload(t, folder, s, status);
  return ResultPage(t, folder, s, status);
}

}  // namespace

int UploadTool(ToolRequest& t, const ToolPlace& folder) {
  const bool post = t.method == "POST";
  zep::FsIdentityGuard identity(0, 0);
  if (!identity.ok()) return ToolMessage(t, 403, Tr("Upload"), Tr("No file rights."));
  zep::UniqueFd dir =
      zep::OpenBeneath(folder.root.path.c_str(), folder.rest, O_RDONLY | O_DIRECTORY);
  if (!dir.ok()) {
    return ToolMessage(t, 404, Tr("Upload"), Tr("There is no such folder."));
  }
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
  state.dirfd = dir.get();
  state.limit = t.config->uploadLimit;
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
  if (state.overLimit) {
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
