// The three-step wizards that create and remove a volume. Every step is one
// page whose form carries what the next step needs; nothing is kept on the
// server between steps, so every step checks what it is given again.
#include <strings.h>

#include <cctype>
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

// These are the wizards' address segments after kKeyword, used as their help words as well.
constexpr char kCreate[] = "createvolume";
constexpr char kDelete[] = "deletevolume";

// An absent field reads as "". The capacity is the limit handed to FormField, kMaxPath unless
// given.
std::string Field(const char* data, const char* name, size_t capacity = kMaxPath) {
  return FormField(data, name, capacity).value_or("");
}

// Only the text "on", in any case, counts as ticked. An absent field or any other value reads as
// unticked.
bool Checkbox(const char* data, const char* name) {
  const auto value = FormField(data, name, 63);
  return value && strcasecmp(value->c_str(), "on") == 0;
}

// _strupr gets a NUL-terminated copy, and the result is read up to the first NUL, so any text
// after an embedded NUL is dropped.
std::string Upper(std::string text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  _strupr(buffer.data());
  return buffer.data();
}

std::string LinuxSlashes(std::string path) {
  convertWinSlashToLinuxSlash(path.data());
  return path;
}

// The copy adds the NUL and gives a writable char*, so the caller's string is never touched.
// Create below does the same.
int Verify(const std::string& path) {
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  return VerifyLinuxPath(buffer.data());
}

int Create(const std::string& path) {
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  return CreateLinuxPath(buffer.data());
}

// The resolved form of an existing path; "" when it cannot be resolved.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  return resolved;
}

// Only a path_check result of 1 counts as an overlap.
bool Overlap(const std::string& a, const std::string& b) {
  return path_check(a.c_str(), b.c_str()) == 1;
}

// A path from a form: absolute and without a NUL or a line break.
bool Acceptable(const std::string& path) {
  // Every byte below 0x20 is refused, which also covers tab. So is a path longer than kMaxPath.
  if (path.empty() || path[0] != '/' || path.size() > kMaxPath) return false;
  for (unsigned char c : path) {
    if (c < 0x20) return false;
  }
  return true;
}

// Makes sure `path` exists (created when `create` allows it) and hands back
// its resolved form; "" when it does not exist and cannot be made.
std::string Establish(const std::string& path, bool create) {
  if (!Acceptable(path)) return "";
  // With `create` false, nothing is made, and a missing folder gives "".
  if (Verify(path) != 0) {
    if (!create || Create(path) != 0) return "";
  }
  const std::string resolved = Resolved(path);
  // The resolved form is verified again, so a link leading to something VerifyLinuxPath rejects is
  // refused too.
  if (resolved.empty() || Verify(resolved) != 0) return "";
  return resolved;
}

// The daemon keeps a volume under a name of letters, digits, "_" and "-";
// any other character would come back changed, or not at all, in every later
// request about the volume. The refused characters of `name`, each once and
// in the order met ("" when the name is fine); control characters are written
// as \xNN.
std::string RefusedNameCharacters(const std::string& name) {
  // `seen` keeps each refused byte met so far, so each is listed once. For example, "A B!B" gives
  // `" " "!"`, and a tab gives \x09.
  std::string refused;
  std::string seen;
  for (unsigned char c : name) {
    // isalnum may accept bytes of 0x80 and above in some locales, hence the range test.
    if (std::isalnum(c) != 0 && c < 0x80) continue;
    if (c == '_' || c == '-') continue;
    if (seen.find(static_cast<char>(c)) != std::string::npos) continue;
    seen += static_cast<char>(c);
    if (!refused.empty()) refused += ' ';
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      refused += hex;
    } else {
      refused += '"';
      refused += static_cast<char>(c);
      refused += '"';
    }
  }
  return refused;
}

// Posts to the shares address itself with no step number, which leaves the wizard.
void CancelForm(QAV_REQUEST request) {
  HttpSendDataSprintf(request,
                      "<form method=POST action=\"/%s\"><input type=\"submit\" value=\"%s\">"
                      "</form>\n",
                      kKeyword, lnxMSG("Cancel"));
}

// The label goes through lnxMSG, and the value is HTML-escaped, since it comes from the form.
void Row(QAV_REQUEST request, RowColour& colour, const char* label, const std::string& value) {
  const std::string text = zep::html::Escape(value);
  HttpSendDataSprintf(request, "<tr %s><td>%s</td><td>%s</td></tr>\n", colour.Next(), lnxMSG(label),
                      text.c_str());
}

}  // namespace
}  // namespace zep::shares

using namespace zep::shares;

// Any step other than 1 or 2, including 0 or an unknown number, opens the entry form. An exception
// from any step gives the out-of-resources page.
int create_volume_wizard(QAV_REQUEST request, unsigned int length, const char* data, int step) {
  zep::Log().debug("[%s] statenumber = %d", "create_volume_wizard", step);
  try {
    if (step == 1) return create_volume_step1(request, length, data);
    if (step == 2) return create_volume_step2(request, length, data);
    return create_volume_step0(request, length, data);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

// Same dispatch for removal: step 1 confirms, step 2 removes, and anything else shows the name
// form.
int delete_volume_wizard(QAV_REQUEST request, unsigned int length, const char* data, int step) {
  try {
    if (step == 1) return delete_volume_step1(request, length, data);
    if (step == 2) return delete_volume_step2(request, length, data);
    return delete_volume_step0(request);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

namespace zep::shares {
namespace {
// The entry form of the create wizard; `refused`, when not empty, is a name
// whose characters the daemon cannot take, shown above the form with the
// characters it holds that are not allowed.
int SendCreateForm(QAV_REQUEST request, const std::string& refused) {
  // The form's hidden statenumber 1 sends its answer to create_volume_step1. The shadow path
  // travels in the createshadow field, which is where that step reads it.
  static const char kName[] = "create_volume_step0";
  zep::Log().debug("[%s] entered", kName);
  const std::string title =
      std::string(lnxMSG("Step 1:")) + " " + lnxMSG("Enter ZEP Volume (share) to create");
  const std::string help = HelpAddress(kCreate);
  const int started = StartSharePage(request, title, help.c_str());
  if (started != 200) return started;
  if (!refused.empty()) {
    const std::string name = zep::html::Escape(refused);
    const std::string characters = zep::html::Escape(RefusedNameCharacters(refused));
    HttpSendDataSprintf(request, "<p><b>%s</b> %s: %s</p>\n",
                        lnxMSG("The volume name holds characters that the server cannot take."),
                        name.c_str(), characters.c_str());
  }
  HttpSendDataSprintf(request, "<form method=POST action=\"/%s/%s\">\n<table border=0>\n", kKeyword,
                      kCreate);
  HttpSendDataSprintf(request,
                      "<tr><td>%s</td><td><input type=\"text\" NAME=\"%s\" size=32 "
                      "maxlength=32> %s</td></tr>\n",
                      lnxMSG("Volume Name"), formkeyword_sharename,
                      lnxMSG("(letters, digits, \"_\" and \"-\")"));
  HttpSendDataSprintf(request,
                      "<tr><td>%s</td><td><input type=\"text\" NAME=\"%s\" size=32 "
                      "maxlength=2048> <input type=\"checkbox\" NAME=\"%s\"> %s</td></tr>\n",
                      lnxMSG("Path"), formkeyword_sharepath, formkeyword_createsharepath,
                      lnxMSG("Create if not present"));
  HttpSendDataSprintf(request, "<tr><td colspan=2><hr></td></tr>\n");
  HttpSendDataSprintf(request,
                      "<tr><td>%s<sup>*</sup></td><td><input type=\"text\" NAME=\"%s\" size=32 "
                      "maxlength=2048> <input type=\"checkbox\" NAME=\"%s\"> %s</td></tr>\n",
                      lnxMSG("Shadow Path"), formkeyword_createshadow, formkeyword_createshadowpath,
                      lnxMSG("Create if not present"));
  HttpSendDataSprintf(request, "<tr><td colspan=2><hr></td></tr>\n");
  HttpSendDataSprintf(
      request, "<tr><td>%s</td><td><input type=\"checkbox\" NAME=\"%s\"> %s</td></tr>\n",
      lnxMSG("Attributes"), formkeyword_inheritposix, lnxMSG("Inherit_POSIX_Permissions"));
  HttpSendDataSprintf(request, "<tr><td colspan=2><hr></td></tr>\n");
  HttpSendDataSprintf(request,
                      "<tr><td></td><td><input type=\"submit\" NAME=\"button\" value=\"%s\">\n"
                      "<input type=\"hidden\" NAME=\"%s\" VALUE=\"1\">\n"
                      "<input type=\"submit\" NAME=\"cancelbutton\" value=\"%s\"></td></tr>\n",
                      lnxMSG("OK"), formkeyword_statenumber, lnxMSG("Cancel"));
  HttpSendDataSprintf(request, "</table></form>\n<p><sup>*</sup>%s: %s</p>\n", lnxMSG("Optional"),
                      lnxMSG("Used for ZEP shadow volume"));
  zep::Log().debug("[%s] exit", kName);
  return EndSharePage(request);
}
}  // namespace
}  // namespace zep::shares

int create_volume_step0(QAV_REQUEST request, unsigned int /*length*/, const char* /*data*/) {
  return SendCreateForm(request, "");
}

int create_volume_step1(QAV_REQUEST request, unsigned int /*length*/, const char* data) {
  static const char kName[] = "create_volume_step1";
  zep::Log().debug("[%s] entered", kName);
  // The name is upper-cased before any check, so "vol_a" is checked and later sent as "VOL_A". It
  // is read with a 4096 limit, so it can be longer than the form's maxlength of 32.
  const std::string name = Upper(Field(data, formkeyword_sharename, 4096));
  std::string path = Field(data, formkeyword_sharepath);
  const bool createPath = Checkbox(data, formkeyword_createsharepath);
  const bool createShadow = Checkbox(data, formkeyword_createshadowpath);
  const bool inherit = Checkbox(data, formkeyword_inheritposix);
  std::string shadow = Field(data, formkeyword_createshadow);
  if (name.empty()) {
    zep::Log().error("Share Wizard missing volume name data");
    return generate_error_page(request, zep::page::kErrShareNameMissing);
  }
  if (path.empty()) {
    zep::Log().error("Share Wizard missing volume path data");
    return generate_error_page(request, zep::page::kErrSharePathMissing);
  }
  // A refused name brings back the entry form, showing the name and its refused characters,
  // instead of an error page.
  if (!RefusedNameCharacters(name).empty()) return SendCreateForm(request, name);
  path = LinuxSlashes(path);
  zep::Log().debug("[%s] sharename=%s lfspath=%s allowCreatePath=%d", kName, name.c_str(),
                   path.c_str(), createPath ? 1 : 0);
  int refused = kNoRefusal;
  std::optional<const char*> why;  // a place refused, with `refused` its page
  {
    // Every place check and any folder creation happens while the guard is held. It is released at
    // the end of the block, before any page is sent.
    const auto guard = zep::FsIdentityGuard::ForLogin(HttpGetLoginInfoFlags(request));
    if (!guard.ok()) {
      refused = zep::page::kErrAccessDenied;
    } else if ((why = PlaceRefusal(path))) {
      refused = zep::page::kErrVolumePathInvalid;
    } else if (!shadow.empty() && (why = PlaceRefusal(LinuxSlashes(shadow)))) {
      refused = zep::page::kErrShadowPathInvalid;
    } else {
      const std::string resolved = Establish(path, createPath);
      if (resolved.empty()) {
        refused = zep::page::kErrVolumePathInvalid;
      } else {
        path = resolved;
      }
      if (refused == kNoRefusal && !shadow.empty()) {
        shadow = LinuxSlashes(shadow);
        std::string resolvedShadow;
        // The typed shadow is compared with the resolved volume path before it may be created, so
        // no folder is made inside the volume. After resolution it is compared again, since a link
        // or ".." could still lead inside.
        if (Acceptable(shadow) && !Overlap(path, shadow)) {
          resolvedShadow = Establish(shadow, createShadow);
        }
        if (resolvedShadow.empty() || Overlap(path, resolvedShadow)) {
          refused = zep::page::kErrShadowPathInvalid;
        } else {
          shadow = resolvedShadow;
        }
      }
    }
  }
  // `why` is set only by a PlaceRefusal, whose text becomes the detail of the refusal page.
  if (refused != kNoRefusal) {
    zep::Log().debug("[%s] exit BADPATH", kName);
    if (why) return zep::page::ErrorPageWithDetail(request, refused, lnxMSG(*why));
    return generate_error_page(request, refused);
  }
  // A volume that already answers to this name gives the bad-request page. The lookup reads its
  // version 1 record.
  if (LookUpVolume(name, 1)) return generate_error_page(request, zep::page::kErrBadRequest);

  const std::string title =
      std::string(lnxMSG("Step 2:")) + " " + lnxMSG("Confirm ZEP Volume (share) to create");
  const int started = StartSharePage(request, title, nullptr);
  if (started != 200) return started;
  HttpSendDataSprintf(request, "<p><b>%s</b></p>\n<table border=0 cellpadding=4 cellspacing=0>\n",
                      lnxMSG("The following ZEP Volume (share) will be created:"));
  RowColour colour;
  Row(request, colour, ZEP_TEXT("Volume Name:"), name);
  Row(request, colour, ZEP_TEXT("Path:"), path);
  if (!shadow.empty()) Row(request, colour, ZEP_TEXT("Shadow Path:"), shadow);
  HttpSendDataSprintf(request, "</table>\n<form method=POST action=\"/%s/%s\">\n", kKeyword,
                      kCreate);
  // The hidden fields carry the resolved paths, the upper-cased name and inherit as "1" or "0" to
  // step 2, since nothing is kept on the server.
  SendHidden(request, formkeyword_statenumber, "2");
  SendHidden(request, formkeyword_sharename, name);
  SendHidden(request, formkeyword_sharepath, path);
  if (!shadow.empty()) SendHidden(request, formkeyword_createshadow, shadow);
  SendHidden(request, formkeyword_inheritposix, inherit ? "1" : "0");
  HttpSendDataSprintf(request, "<input type=\"submit\" NAME=\"button\" value=\"%s\"></form>\n",
                      lnxMSG("OK"));
  CancelForm(request);
  zep::Log().debug("[%s] exit", kName);
  return EndSharePage(request);
}

int create_volume_step2(QAV_REQUEST request, unsigned int /*length*/, const char* data) {
  static const char kName[] = "create_volume_step2";
  zep::Log().debug("[%s] entered", kName);
  const std::string posted = Field(data, formkeyword_sharename, 4096);
  const std::string postedPath = Field(data, formkeyword_sharepath);
  const std::string postedShadow = Field(data, formkeyword_createshadow);
  const auto inheritField = FormField(data, formkeyword_inheritposix, 63);
  // Only the exact text "1" turns inheritance on.
  const bool inherit = inheritField && *inheritField == "1";
  if (posted.empty() || postedPath.empty()) {
    return generate_error_page(request, zep::page::kErrMissingData);
  }
  // A hand-made post with a refused name is sent back to the entry form, as in step 1.
  if (!RefusedNameCharacters(posted).empty()) return SendCreateForm(request, posted);
  // The hidden fields are input like any other: the paths are checked again
  // in their resolved form, which is what the daemon is given, and nothing
  // is created here.
  int refused = kNoRefusal;
  std::optional<const char*> why;
  std::string path, shadow;
  {
    const auto guard = zep::FsIdentityGuard::ForLogin(HttpGetLoginInfoFlags(request));
    if (!guard.ok()) {
      refused = zep::page::kErrAccessDenied;
    } else if (!Acceptable(postedPath) || (path = Establish(postedPath, false)).empty()) {
      refused = zep::page::kErrVolumePathInvalid;
    } else if ((why = PlaceRefusal(path))) {
      refused = zep::page::kErrVolumePathInvalid;
    } else if (!postedShadow.empty() &&
               (!Acceptable(postedShadow) || (shadow = Establish(postedShadow, false)).empty() ||
                Overlap(path, shadow))) {
      refused = zep::page::kErrShadowPathInvalid;
    } else if (!shadow.empty() && (why = PlaceRefusal(shadow))) {
      refused = zep::page::kErrShadowPathInvalid;
    }
  }
  if (refused != kNoRefusal) {
    zep::Log().debug("[%s] error exit", kName);
    if (why) return zep::page::ErrorPageWithDetail(request, refused, lnxMSG(*why));
    return generate_error_page(request, refused);
  }

  // Upper-cased again, so a hand-made post with a lowercase name is still sent upper-cased.
  const std::string sent = Upper(posted);
  // The daemon's echo names the volume from here on, whatever its length.
  char echoed[VOLUME_NAME_SIZE] = "";
  int rc = zep::vol::CreateVolumeEchoed(sent.c_str(), path.c_str(), nullptr, nullptr,
                                        inherit ? kStatusInheritPosix : 0, -1, echoed);
  const bool created = rc == 0;
  // The daemon's echo is used only when the create succeeded and the echo is not empty; otherwise
  // the sent name stands. The NUL-terminated copy in `name` is what every later call receives.
  std::string nameText = created && echoed[0] != '\0' ? std::string(echoed) : sent;
  std::vector<char> name(nameText.begin(), nameText.end());
  name.push_back('\0');
  // The shadow is attached, and the volume then mounted, each only while rc is still 0, so rc ends
  // as the code of the first step that failed.
  if (rc == 0 && !shadow.empty()) {
    char errorText[512] = {};
    rc = IPCCreateShadowVolume(name.data(), shadow.c_str(), zep_log_pointer, 256, errorText, 0);
  }
  if (rc == 0) {
    rc = MountVolume(name.data());
    // A volume that was already mounted counts as success.
    if (rc == kMountAlreadyDone) rc = 0;
  }
  if (rc == 0) {
    zep::Log().debug("[%s] exit", kName);
    // On success the browser is redirected to the shares page rather than sent a page here.
    return zep::page::RedirectAfterAction(request, kKeyword);
  }
  // Undo only what this request made: when the create itself failed, the
  // name may belong to a volume that already existed.
  if (created) {
    DismountVolume(name.data());
    RemoveVolume(name.data(), nullptr, 0, nullptr);
  }
  zep::Log().debug("[%s] error exit", kName);
  // The page shows the failing code, the volume name and the resolved path.
  return generate_error_page(request, zep::page::kErrCreateShareFailed, rc, name.data(),
                             path.c_str());
}

int delete_volume_step0(QAV_REQUEST request) {
  const std::string title =
      std::string(lnxMSG("Step 1:")) + " " + lnxMSG("Enter ZEP Volume (share) name to remove");
  const std::string help = HelpAddress(kDelete);
  const int started = StartSharePage(request, title, help.c_str());
  if (started != 200) return started;
  // The form's hidden statenumber 1 sends the typed name to delete_volume_step1.
  HttpSendDataSprintf(request,
                      "<form method=POST action=\"/%s/%s\">\n%s <input type=\"text\" NAME=\"%s\" "
                      "size=32 maxlength=32>\n<input type=\"hidden\" NAME=\"%s\" VALUE=\"1\">\n"
                      "<input type=\"submit\" NAME=\"button\" value=\"%s\"></form>\n",
                      kKeyword, kDelete, lnxMSG("Volume Name"), formkeyword_sharename,
                      formkeyword_statenumber, lnxMSG("OK"));
  CancelForm(request);
  return EndSharePage(request);
}

int delete_volume_step1(QAV_REQUEST request, unsigned int /*length*/, const char* data) {
  // The name is taken as typed, with no upper-casing or character check.
  const std::string name = Field(data, formkeyword_sharename, 4096);
  if (name.empty()) {
    zep::Log().error("Share Wizard missing volume name data");
    return generate_error_page(request, zep::page::kErrShareNameMissing);
  }
  const std::string title =
      std::string(lnxMSG("Step 2:")) + " " + lnxMSG("Confirmation of ZEP Volume (share) removal.");
  const int started = StartSharePage(request, title, nullptr);
  if (started != 200) return started;
  HttpSendDataSprintf(request, "<p>%s</p>\n<table border=0 cellpadding=4 cellspacing=0>\n",
                      lnxMSG("Click OK to confirm the removal of the ZEP volume (share)."));
  RowColour colour;
  Row(request, colour, ZEP_TEXT("Share name"), name);
  HttpSendDataSprintf(request, "</table>\n<form method=POST action=\"/%s/%s\">\n", kKeyword,
                      kDelete);
  // The hidden field carries the name to step 2, together with statenumber 2.
  SendHidden(request, formkeyword_sharename, name);
  SendHidden(request, formkeyword_statenumber, "2");
  HttpSendDataSprintf(request, "<input type=\"submit\" NAME=\"button\" value=\"%s\"></form>\n",
                      lnxMSG("OK"));
  CancelForm(request);
  return EndSharePage(request);
}

int delete_volume_step2(QAV_REQUEST request, unsigned int /*length*/, const char* data) {
  const std::string posted = Field(data, formkeyword_sharename, 4096);
  if (posted.empty()) {
    zep::Log().error("Share Wizard missing volume name data");
    return generate_error_page(request, zep::page::kErrShareNameMissing);
  }
  std::vector<char> name(posted.begin(), posted.end());
  name.push_back('\0');
  // The posted name goes to RemoveVolume as it came. A nonzero code is shown, with the name, on
  // the removal-failure page.
  const int rc = RemoveVolume(name.data(), nullptr, 0, nullptr);
  if (rc != 0) {
    return generate_error_page(request, zep::page::kErrRemoveShareFailed, rc, posted.c_str());
  }
  // The success title ends with the name as posted, and the table below repeats it HTML-escaped.
  const std::string title =
      std::string(lnxMSG("The ZEP volume (share) has been successfully Removed. Click "
                         "DONE to return to the Manage Shares page.")) +
      " " + posted;
  const int started = StartSharePage(request, title, nullptr);
  if (started != 200) return started;
  HttpSendDataSprintf(request, "<table border=0 cellpadding=4 cellspacing=0>\n");
  RowColour colour;
  Row(request, colour, ZEP_TEXT("Share name"), posted);
  HttpSendDataSprintf(request,
                      "</table>\n<form method=POST action=\"/%s\"><input type=\"submit\" "
                      "value=\"%s\"></form>\n",
                      kKeyword, lnxMSG("DONE"));
  return EndSharePage(request);
}
