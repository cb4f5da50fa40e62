// The volume tasks behind the task buttons (dismount, attributes, create and
// remove a shadow, purge), and the report of a migration walk with its table
// of failure texts.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/fs_identity.h"
#include "common/html.h"
#include "common/utilities.h"
#include "config/config_store.h"
#include "log/logger.h"
#include "messages/volumes.h"
#include "pages/shares/shares_internal.h"
#include "pages/shares/shares_page.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

namespace zep::shares {
namespace {

// One entry of the table that maps a migration walk's failure code to the text shown beside the
// file that was not moved.
struct ActionError {
  int code;
  const char* text;
};
// Searched in order by mapActionErrToString. A code not listed here, such as -19, comes out as
// "Unknown error (rc=N)". Each text, with its NUL, must fit in the 64 bytes that function writes.
constexpr ActionError kActionErrors[] = {
    {-23, "Unable to change mode bits to match original"},
    {-22, "Unable to change owner to match original"},
    {-21, "Unable to statvfs destination filename"},
    {-20, "Unable to lstat source filename"},
    {-18, "Unable to delete source filename"},
    {-17, "Unable to set time stamps on destination filename"},
    {-16, "Unable to write a xattr on destination filename"},
    {-15, "Unable to read a xattr from the source filename"},
    {-14, "Unable to read the xattr list from the source filename"},
    {-13, "Not enough space available on destination path for file"},
    {-12, "Source and Destination data miscompare"},
    {-11, "Unable to read data from destination filename"},
    {-10, "Unable verify read data from source filename"},
    {-9, "Unable to write data for destination filename"},
    {-8, "Unable to read data from source filename"},
    {-7, "Unable to open source filename"},
    {-6, "Unable to create destination filename"},
    {17, "Destination already contains filename"},
};

// Sends the form that asks for a shadow folder. It posts back to the volume task address, and its
// hidden fields carry the volume name and the create-shadow field, so Tasks hands the answer on to
// CreateShadow again. When StartSharePage does not return 200, its status is returned instead.
int ShowShadowForm(QAV_REQUEST request, const std::string& name) {
  const std::string title = std::string(lnxMSG("Create Shadow for Volume")) + " " + name;
  const std::string help = HelpAddress(helpword_shadowvolume);
  const int started = StartSharePage(request, title, help.c_str());
  if (started != 200) return started;
  HttpSendDataSprintf(request,
                      "<form method=POST action=\"/%s/%s\">\n<table border=0>\n"
                      "<tr><td>%s</td><td><input type=\"text\" NAME=\"%s\" size=32 "
                      "maxlength=2048></td></tr>\n"
                      "<tr><td></td><td><input type=\"checkbox\" NAME=\"%s\"> %s</td></tr>\n"
                      "</table><hr>\n",
                      kKeyword, keyword_volumetask, lnxMSG("Shadow Path"), formkeyword_shadowpath,
                      formkeyword_createshadowpath, lnxMSG("Create if not present"));
  SendHidden(request, formkeyword_sharename, name);
  SendHidden(request, formkeyword_createshadow, lnxMSG("Create Shadow"));
  HttpSendDataSprintf(request,
                      "<input type=\"submit\" NAME=\"%s\" value=\"%s\">\n"
                      "<input type=\"submit\" NAME=\"%s\" value=\"%s\"></form>\n",
                      keyword_create, lnxMSG("Create"), keyword_cancel, lnxMSG("Cancel"));
  SendHomeButton(request);
  EndSharePage(request);
  return 0;
}

int CreateShadow(QAV_REQUEST request, const std::string& name, const char* data) {
  // A Cancel press, whatever its value, goes back to the share list before the volume is even
  // looked up.
  if (FormField(data, keyword_cancel, 4096)) {
    generate_main_share_page(request);
    return 0;
  }
  // Read through the version 3 layout, which includes the mount point and the shadow. An unknown
  // volume gives the not-mounted page, and a volume that already has a shadow is refused.
  const auto volume = LookUpVolume(name, 3);
  if (!volume) return generate_error_page(request, zep::page::kErrNotMounted, name.c_str());
  if (volume->shadow) return generate_error_page(request, zep::page::kErrShadowExists);
  std::string shadow = FormField(data, formkeyword_shadowpath, kMaxPath).value_or("");
  // An empty or absent path field is the first visit from the task button, so the form is sent
  // instead of an error.
  if (shadow.empty()) return ShowShadowForm(request, name);

  convertWinSlashToLinuxSlash(shadow.data());
  const bool create = [&] {
    const auto box = FormField(data, formkeyword_createshadowpath, 63);
    return box && strcasecmp(box->c_str(), "on") == 0;
  }();
  // `refused` holds the error page to show and stays kNoRefusal while every check passes. `why`,
  // when set, carries PlaceRefusal's text as that page's detail.
  int refused = kNoRefusal;
  std::optional<const char*> why;  // a place refused
  {
    // The guard lives only inside this block. The overlap test, the place checks and any folder
    // creation run while it is held, and it is released before any page is sent or the daemon is
    // called.
    const auto guard = zep::FsIdentityGuard::ForLogin(HttpGetLoginInfoFlags(request));
    const int overlap = path_check(volume->mountPoint.c_str(), shadow.c_str());
    zep::Log().info("pathcheck(\"%s\", \"%s\"  rc=%d", volume->mountPoint.c_str(), shadow.c_str(),
                    overlap);
    // A path that overlaps the mount point, is not absolute, or holds a CR or LF is refused before
    // it reaches PlaceRefusal or any creation.
    bool badPath =
        overlap == 1 || shadow[0] != '/' || shadow.find_first_of("\r\n") != std::string::npos;
    if (!guard.ok()) {
      refused = zep::page::kErrAccessDenied;
    } else if (badPath) {
      refused = zep::page::kErrShadowPathInvalid;
    } else if ((why = PlaceRefusal(shadow))) {
      refused = zep::page::kErrShadowPathInvalid;
    } else {
      std::vector<char> buffer(shadow.begin(), shadow.end());
      buffer.push_back('\0');
      // A missing folder is created only when the box reads "on" in any case. Otherwise, or when
      // creation fails, the missing-path page names both the volume and the shadow path.
      if (VerifyLinuxPath(buffer.data()) != 0) {
        if (!create || CreateLinuxPath(buffer.data()) != 0) refused = zep::page::kErrPathMissing;
      }
      if (refused == kNoRefusal) {
        // Compared again in its resolved form: ".." or a symbolic link must
        // not carry the shadow into the volume's own tree.
        char resolved[PATH_MAX];
        // The step above has made sure the folder exists, so realpath can resolve it. From here on
        // the resolved text, not the typed one, is what the daemon receives.
        if (realpath(shadow.c_str(), resolved) == nullptr) {
          refused = zep::page::kErrPathMissing;
        } else if (path_check(volume->mountPoint.c_str(), resolved) == 1 ||
                   (why = PlaceRefusal(resolved))) {
          refused = zep::page::kErrShadowPathInvalid;
        } else {
          shadow = resolved;
        }
      }
    }
  }
  // The order of pages is: a missing path first, then a refusal with PlaceRefusal's detail text,
  // then any other refusal.
  if (refused == zep::page::kErrPathMissing) {
    return generate_error_page(request, refused, name.c_str(), shadow.c_str());
  }
  if (why) return zep::page::ErrorPageWithDetail(request, refused, lnxMSG(*why));
  if (refused != kNoRefusal) return generate_error_page(request, refused);

  char errorText[512] = {};
  const int rc =
      IPCCreateShadowVolume(name.c_str(), shadow.c_str(), zep_log_pointer, 256, errorText, 0);
  // On failure the page carries the daemon's own text from errorText. On success the volume's
  // information page is shown.
  if (rc != 0) {
    return generate_error_page(request, zep::page::kErrShadowCreateFailed, name.c_str(), errorText);
  }
  share_info_page(request, static_cast<int>(name.size()), name.c_str(), 0, nullptr);
  return 0;
}

int RemoveShadow(QAV_REQUEST request, const std::string& name, const char* data) {
  // Opens like CreateShadow. A volume with no shadow simply returns to the share list.
  if (FormField(data, keyword_cancel, 4096)) {
    generate_main_share_page(request);
    return 0;
  }
  const auto volume = LookUpVolume(name, 3);
  if (!volume) return generate_error_page(request, zep::page::kErrNotMounted, name.c_str());
  if (!volume->shadow) {
    generate_main_share_page(request);
    return 0;
  }
  char title[2048];
  std::snprintf(title, sizeof title, "%s %s %s %s %s", lnxMSG("Remove"), lnxMSG("Shadow"),
                lnxMSG("from"), lnxMSG("Volume"), name.c_str());
  const std::string help = HelpAddress(helpword_shadowvolume);
  // The page is started before the daemon call, so the call's outcome can only be reported as a
  // line on this page.
  const int started = StartSharePage(request, title, help.c_str());
  if (started != 200) return started;
  char errorText[4096] = {};
  // The shadow path sent is the one recorded on the volume, never anything from the form.
  const int rc = IPCRemoveShadowVolume(name.c_str(), volume->shadow->c_str(), zep_log_pointer, 4096,
                                       errorText);
  HttpSendDataSprintf(request, "<p><b>%s</b></p>\n",
                      rc != 0 ? lnxMSG("ZEP Egnine failed to remove shadow association from "
                                       "volume.")
                              : lnxMSG("Volume task has completed successfully"));
  HttpSendDataSprintf(request,
                      "<p><form method=POST action=\"/%s\"><input type=\"submit\" "
                      "value=\"%s\"></form></p>\n",
                      kKeyword, lnxMSG("Share management"));
  EndSharePage(request);
  return 0;
}

// Exactly one task runs per request, chosen by the first of these fields present in the form, in
// this order. A form carrying none of them gets the access-denied page. A null name becomes an
// empty one.
int Tasks(QAV_REQUEST request, const char* name, const char* data, unsigned int length,
          const char* query, unsigned int queryLength) {
  const std::string volume = name != nullptr ? name : "";
  if (HasField(data, formkeyword_unmountvolume)) {
    const int rc = DismountVolume(volume.c_str());
    // A nonzero dismount code is handed back as the result, and the share list is sent only on
    // success.
    if (rc != 0) return rc;
    generate_main_share_page(request);
    return 0;
  }
  if (HasField(data, formkeyword_properties)) {
    return SetupModifyVolumeProperties(request, volume.c_str(), data, length, query, queryLength);
  }
  if (HasField(data, formkeyword_createshadow)) {
    return CreateShadowVolume(request, volume.c_str(), data, length, query, queryLength);
  }
  if (HasField(data, formkeyword_removeshadow)) {
    return RemoveShadowVolume(request, volume.c_str(), data, length, query, queryLength);
  }
  if (HasField(data, formkeyword_purgevolume)) {
    const int rc = RUKPurgeVolume(volume.c_str());
    // A failed purge is only logged, and the share list is sent either way.
    if (rc != 0) Log().debug("purge of %s rc=%d", volume.c_str(), rc);
    generate_main_share_page(request);
    return 0;
  }
  return generate_error_page(request, zep::page::kErrAccessDenied);
}

// One failure entry: the three texts one after another.
char* NewFailureEntry(const char* entryName, const char* source, const char* text) {
  // Each length includes its NUL. For example, "x", "/a" and "bad" need 2 + 3 + 4 = 9 bytes,
  // zeroed by calloc, which returns null when memory runs out.
  const size_t a = std::strlen(entryName) + 1, b = std::strlen(source) + 1,
               c = std::strlen(text) + 1;
  char* entry = static_cast<char*>(std::calloc(1, a + b + c));
  if (entry == nullptr) return nullptr;
  std::memcpy(entry, entryName, a);
  std::memcpy(entry + a, source, b);
  std::memcpy(entry + a + b, text, c);
  return entry;
}

// The first free slot of the chain, adding a block when all are taken.
char** FreeSlot(CloneReportContext& c) {
  // `link` points at the pointer to fill, so an empty chain and a full last block are handled
  // alike. A block from calloc has every slot null and no next. The function returns null only
  // when that calloc fails.
  CloneFailureBlock** link = &c.failures;
  while (*link != nullptr) {
    for (char*& slot : (*link)->entries) {
      if (slot == nullptr) return &slot;
    }
    link = &(*link)->next;
  }
  *link = static_cast<CloneFailureBlock*>(std::calloc(1, sizeof(CloneFailureBlock)));
  if (*link == nullptr) return nullptr;
  return &(*link)->entries[0];
}

}  // namespace
}  // namespace zep::shares

using namespace zep::shares;

int PerformVolumeTasks(QAV_REQUEST request, const char* name, const char* postData,
                       unsigned int postLength, const char* query, unsigned int queryLength) {
  try {
    // Any exception, such as std::bad_alloc from the strings, becomes the out-of-resources page. A
    // null postData is read as an empty form.
    return Tasks(request, name, postData != nullptr ? postData : "", postLength, query,
                 queryLength);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int CreateShadowVolume(QAV_REQUEST request, const char* name, const char* postData,
                       unsigned int /*postLength*/, const char* /*query*/,
                       unsigned int /*queryLength*/) {
  try {
    // Same wrapping as PerformVolumeTasks. Null name and form become empty strings before
    // CreateShadow sees them.
    return CreateShadow(request, name != nullptr ? name : "", postData != nullptr ? postData : "");
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int RemoveShadowVolume(QAV_REQUEST request, const char* name, const char* postData,
                       unsigned int /*postLength*/, const char* /*query*/,
                       unsigned int /*queryLength*/) {
  try {
    // Same wrapping for RemoveShadow, with null name and form read as empty.
    return RemoveShadow(request, name != nullptr ? name : "", postData != nullptr ? postData : "");
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

void mapActionErrToString(int code, char* out) {
  // `out` must hold at least 64 bytes; a longer text is cut to 63 characters and a NUL. A null
  // `out` does nothing.
  if (out == nullptr) return;
  for (const ActionError& e : kActionErrors) {
    if (e.code == code) {
      std::snprintf(out, 64, "%s", e.text);
      return;
    }
  }
  std::snprintf(out, 64, "Unknown error (rc=%d)", code);
}

// Called for each walked entry. Code 0 means the file moved: it is listed at once, with the table
// head written only the first time, as movedHeaderWritten records. Any other code is stored in the
// failure chain for OuptutCloneFailureList. Every path returns 0, even when no slot or entry could
// be allocated, in which case that failure is not listed.
int removeShadowVolumeReport(void* context, void* /*ignored*/, struct dirent64* entry,
                             struct stat64* /*status*/, const char* sourcePath,
                             const char* /*destination*/, const char* shownPath, int code) {
  if (context == nullptr) return 0;
  auto& c = *static_cast<CloneReportContext*>(context);
  if (code == 0) {
    if (c.movedHeaderWritten == 0) {
      HttpSendDataSprintf(c.request,
                          "<p><table border=0 cellpadding=4 cellspacing=0>\n"
                          "<tr %s><th align=left>%s</th></tr>\n"
                          "<tr %s><td><b>%s</b></td></tr>\n",
                          lpzheader, lnxMSG("The following files have moved"), lpzheader,
                          lnxMSG("File system path"));
      c.movedHeaderWritten = 1;
    }
    // The path comes from the file system, so it is HTML-escaped before it goes into the row.
    const std::string shown = zep::html::Escape(shownPath != nullptr ? shownPath : "");
    HttpSendDataSprintf(c.request, "<tr %s><td>%s</td></tr>\n", lpzlight, shown.c_str());
    return 0;
  }
  char text[64];
  // `text` is exactly the 64 bytes mapActionErrToString writes into.
  mapActionErrToString(code, text);
  const char* entryName = "";
  if (entry != nullptr) entryName = entry->d_name;
  char** slot = FreeSlot(c);
  if (slot == nullptr) return 0;
  *slot = NewFailureEntry(entryName, sourcePath != nullptr ? sourcePath : "", text);
  return 0;
}

// Sends, escapes and frees every stored failure in chain order, skipping empty slots. It then sets
// `failures` to null, so a later report starts from an empty chain. Only the source path and the
// reason are shown; the entry name is not.
void OuptutCloneFailureList(void* context) {
  if (context == nullptr) return;
  auto& c = *static_cast<CloneReportContext*>(context);
  HttpSendDataSprintf(c.request,
                      "<p><table border=0 cellpadding=4 cellspacing=0>\n"
                      "<tr %s><th colspan=2 align=left>%s</th></tr>\n"
                      "<tr %s><td><b>%s</b></td><td><b>%s</b></td></tr>\n",
                      lpzheader, lnxMSG("The following files WERE NOT moved"), lpzheader,
                      lnxMSG("Source File system path"), lnxMSG("Failure reason"));
  RowColour colour;
  CloneFailureBlock* block = c.failures;
  while (block != nullptr) {
    for (char*& entry : block->entries) {
      if (entry == nullptr) continue;
      // Following NewFailureEntry's layout, the source starts just past the entry name's NUL, and
      // the reason just past the source's NUL.
      const char* source = entry + std::strlen(entry) + 1;
      const char* text = source + std::strlen(source) + 1;
      const std::string s = zep::html::Escape(source);
      const std::string t = zep::html::Escape(text);
      HttpSendDataSprintf(c.request, "<tr %s><td>%s</td><td>%s</td></tr>\n", colour.Next(),
                          s.c_str(), t.c_str());
      std::free(entry);
      entry = nullptr;
    }
    CloneFailureBlock* next = block->next;
    std::free(block);
    block = next;
  }
  c.failures = nullptr;
  // The table is closed even when the chain was empty, so the heading rows always appear with it.
  HttpSendDataSprintf(c.request, "</table></p>\n");
}
