// The storage bindings page: the list of RUK volumes with their accessibility
// through ZEP, and the action behind its "Save Selection" buttons.
#include "pages/bindings/bindings_page.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/html.h"
#include "log/logger.h"
#include "messages/bindings.h"
#include "messages/volumes.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "volumes/volume_table.h"

// Pages of the share area this page hands over to; reached through weak
// references so that this page stands on its own in a build without them.
extern "C" {
__attribute__((weak)) int generate_main_sharemanagement_page(QAV_REQUEST request);
__attribute__((weak)) int DismountVolume(const char* name);
}

namespace zep::bindings {
namespace {

// The share keyword and the page keyword together form the form action
// "/zepdsharemanagement/zeprukbindings" that SendRow builds. The share keyword alone is the target
// of the home button and of the redirect after an action.
constexpr char kShareKeyword[] = "zepdsharemanagement";
constexpr char kBindingsKeyword[] = "zeprukbindings";
constexpr char kHelp[] = "help";
// These three names are shared by the inputs SendRow writes and the lookups Action makes, so
// renaming one on only one side breaks every save.
constexpr char kFieldName[] = "sharename";
constexpr char kFieldPath[] = "sharepath";
constexpr char kFieldState[] = "statenumber";
// The volume with this name is never listed; the callback compares it case-insensitively, so
// "_ADMIN" is left out too.
constexpr char kAdminVolume[] = "_admin";
// Longest volume name the form takes.
constexpr size_t kMaxShareName = 63;
// Byte size of the buffer the posted mount point is read into before it is trimmed to its C-string
// length.
constexpr size_t kPathSize = 4096;
constexpr int kShadowOptions = 256;
constexpr int kRemoveOptions = 1;
constexpr size_t kErrorTextSize = 256;

// The name a browser gives a field when it posts the form: the field name of
// the page (already percent-encoded) encoded once more as form data.
std::string PostedFieldName(std::string_view name_on_page) {
  std::string out;
  // Only '%' and '~' are rewritten and every other byte is copied as is; for example "_VOL%20X_"
  // becomes "_VOL%2520X_", the name under which the radio choice arrives in the posted body.
  for (char c : name_on_page) {
    if (c == '%') {
      out += "%25";
    } else if (c == '~') {
      out += "%7E";
    } else {
      out += c;
    }
  }
  return out;
}

// The radio field of a volume as the page names it.
std::string ChoiceField(std::string_view volume) {
  // Example: a name that encodes to "VOL1" gives "_VOL1_"; SendRow strips the underscores again
  // and reprints them around the encoded part.
  return "_" + html::EncodeComponent(volume) + "_";
}

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 valid arguments for std::toupper.
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void SendRow(RukBindingsContext& ctx, const char* name, int kind, const char* mount_point) {
  // Row colours alternate. A null context colour counts as dark, and the context is flipped after
  // each row, so rows go dark, light, dark. The test compares pointers, so any value other than
  // lpzdark makes the next row dark.
  const char* colour = ctx.colour != nullptr ? ctx.colour : lpzdark;
  ctx.colour = colour == lpzdark ? lpzlight : lpzdark;
  QAV_REQUEST request = ctx.request;
  const std::string action = "/" + std::string(kShareKeyword) + "/" + kBindingsKeyword;
  HttpSendDataSprintf(request, "<tr %s><td><form method=POST action=\"%s\">\n", colour,
                      action.c_str());
  const std::string path = html::Escape(mount_point);
  const std::string shown = html::Escape(name);
  HttpSendDataSprintf(request, "<input type=\"hidden\" NAME=\"%s\" VALUE=\"%s\">\n", kFieldPath,
                      path.c_str());
  HttpSendDataSprintf(request, "<input type=\"hidden\" NAME=\"%s\" VALUE=\"%s\">", kFieldName,
                      shown.c_str());
  // The hidden state asks for the opposite of the present state: an excluded volume posts the
  // accessible state, and any other volume posts the not accessible one. Action acts only when the
  // radio choice agrees with it.
  const bool excluded = kind == RUK_VOLUME_EXCLUDED;
  HttpSendDataSprintf(request, "<INPUT TYPE=\"hidden\" NAME=\"%s\" VALUE=\"%d\">\n", kFieldState,
                      excluded ? RUKBINDINGS_ACCESSIBLE_STATE : RUKBINDINGS_NOT_ACCESSIBLE_STATE);
  // The field name is percent-encoded, so it never breaks out of its quotes.
  const std::string field = ChoiceField(name);
  // Drops the leading and trailing underscore so the format can put them back; for "_VOL1_" the
  // inner part is "VOL1".
  const std::string inner = field.substr(1, field.size() - 2);
  // "Yes" is pre-checked unless the volume is excluded, so submitting without touching the radios
  // leaves the volume as it is.
  HttpSendDataSprintf(request, "%s: <input type=\"radio\"%s name=\"_%s_\" value=\"%s\" />\n",
                      lnxMSG("Yes"), excluded ? "" : " CHECKED", inner.c_str(), "on");
  HttpSendDataSprintf(request, "%s: <input type=\"radio\"%s name=\"_%s_\" value=\"%s\" />\n",
                      lnxMSG("No"), excluded ? " CHECKED" : "", inner.c_str(), "off");
  HttpSendDataSprintf(request, "<br><center><input type=\"submit\" value=\"%s\"></center>\n",
                      lnxMSG("Save Selection"));
  HttpSendDataSprintf(request, "</form></td>\n");
  HttpSendDataSprintf(request, "<td class=\"tablecol\" align=center>%s</td>\n", shown.c_str());
  HttpSendDataSprintf(request, "<td class=\"tablecol\">%s</td></tr>\n", path.c_str());
}

int SharePage(QAV_REQUEST request) {
  // A weak symbol that is not linked in compares equal to null, so without the share area the
  // request is answered by a redirect to the share keyword instead.
  if (generate_main_sharemanagement_page != nullptr) {
    return generate_main_sharemanagement_page(request);
  }
  return page::RedirectAfterAction(request, kShareKeyword);
}

// Makes an accessible volume not accessible: dismounted, its definition
// removed, and excluded by the service.
void MakeNotAccessible(const char* function, const std::string& name) {
  Logger& log = zep::Log();
  // A volume already missing from the volume table is taken as not accessible, and nothing is
  // done.
  if (FindVolumeTableEntry(name.c_str()) == nullptr) {
    log.debug("%s: FIndVolumeTableEntry(%s) == NULL", function, name.c_str());
    return;
  }
  // When DismountVolume is not linked in, no dismount happens and 22 is logged as its code. The
  // return codes of all three steps are only logged, so removal and exclusion run even after a
  // failed dismount.
  const int dismounted = DismountVolume != nullptr ? DismountVolume(name.c_str()) : 22;
  log.debug("%s: DismountVolume(%s) rc = %d", function, name.c_str(), dismounted);
  // RemoveVolumeEx takes a writable char pointer, so it gets a copy of the name rather than the
  // const string.
  std::string writable = name;
  char error_text[kErrorTextSize] = "";
  const int removed = RemoveVolumeEx(writable.data(), &log, kRemoveOptions, 0, error_text);
  log.debug("%s: RemoveVolume(%s) rc = %d", function, name.c_str(), removed);
  const int excluded = IPCRUKControlAction(&log, RUK_ACTION_EXCLUDE, name.c_str());
  log.debug("%s: IPCRUKControlAction(%s) rc = %d", function, name.c_str(), excluded);
}

// Makes a volume that is not accessible accessible: its shadow pairing undone
// and included (and mounted) by the service.
void MakeAccessible(const char* function, const std::string& name, const std::string& path) {
  Logger& log = zep::Log();
  // A volume already in the volume table counts as accessible, so the inclusion is skipped.
  if (FindVolumeTableEntry(name.c_str()) != nullptr) {
    log.debug("%s: FIndVolumeTableEntry(%s) != NULL", function, name.c_str());
    return;
  }
  char error_text[kErrorTextSize] = "";
  // The shadow pairing is undone with the posted path, which Action has already matched against
  // the service. This result, like the inclusion's, is only logged.
  const int detached =
      IPCRemoveShadowVolume(name.c_str(), path.c_str(), &log, kShadowOptions, error_text);
  log.debug("%s: IPCRemoveShadowVolume(%s) rc = %d", function, name.c_str(), detached);
  // Include and mount are asked for in one call by combining the two action flags.
  const int included =
      IPCRUKControlAction(&log, RUK_ACTION_INCLUDE | RUK_ACTION_MOUNT, name.c_str());
  log.debug("%s: IPCRUKControlAction(%s) rc = %d", function, name.c_str(), included);
}

int Action(QAV_REQUEST request, const std::string& form, int state) {
  static constexpr char kFunction[] = "rukbindings";
  Logger& log = zep::Log();
  log.debug(state == RUKBINDINGS_NOT_ACCESSIBLE_STATE ? "[%s] RUKBINDINGS_NOT_ACCESSIBLE_STATE"
                                                      : "[%s] RUKBINDINGS_ACCESSIBLE_STATE",
            kFunction);
  // Holds a name of up to kMaxShareName bytes plus its terminator. A zero or negative result means
  // the field is absent or empty.
  char posted_name[kMaxShareName + 1];
  if (POST_GET_STRING(form.c_str(), kFieldName, posted_name, sizeof posted_name) <= 0) {
    return generate_error_page(request, page::kErrShareNameMissing);
  }
  // The service and the volume table are queried with the upper-case name, while the radio field
  // is built from the name exactly as posted.
  const std::string name = Upper(posted_name);
  std::string path(kPathSize, '\0');
  const int path_length = POST_GET_STRING(form.c_str(), kFieldPath, path.data(), kPathSize);
  if (path_length <= 0) return generate_error_page(request, page::kErrSharePathMissing);
  // The buffer was filled as a C string, so it is cut back at the first NUL so the comparison with
  // the service's mount point sees only the path.
  path.resize(std::strlen(path.c_str()));
  // The choice is named after the volume exactly as the page listed it.
  const std::string field = PostedFieldName(ChoiceField(posted_name));
  int accessible = 0;
  // A nonzero result is treated as a missing choice, and nothing is changed.
  if (POST_RADIOBUTTON(form.c_str(), field.c_str(), &accessible) != 0) {
    return generate_error_page(request, page::kErrMissingData);
  }
  // The path must be the one the service gives for this volume: it is what
  // an inclusion detaches, and a forged one must not reach the daemon.
  char mount_point[RUK_MOUNT_POINT_SIZE];
  // The service's mount point is compared with the posted path. A lookup failure and a mismatch
  // end on the same error page.
  const int looked_up = IPCRUKControlActionGetMountPoint(nullptr, name.c_str(), mount_point);
  if (looked_up != 0 || path != mount_point) {
    log.debug("%s: sharepath of %s does not match the service (rc = %d)", kFunction, name.c_str(),
              looked_up);
    return generate_error_page(request, page::kErrSharePathMissing);
  }
  // The volume table is rebuilt before each change so the table test in the helpers reflects the
  // current state. When the radio matches the present state, neither branch runs and only the
  // share page follows.
  if (state == RUKBINDINGS_NOT_ACCESSIBLE_STATE && accessible == 0) {
    BuildVolumeTable();
    MakeNotAccessible(kFunction, name);
  } else if (state == RUKBINDINGS_ACCESSIBLE_STATE && accessible == 1) {
    BuildVolumeTable();
    MakeAccessible(kFunction, name, path);
  }
  // The share page is produced after every completed action, whether or not anything changed.
  return SharePage(request);
}

}  // namespace
}  // namespace zep::bindings

namespace bz = zep::bindings;

int rukbindings(QAV_REQUEST request, unsigned int length, const char* postData, int stateNumber) {
  try {
    zep::Log().debug("[%s] statenumber = %d", "rukbindings", stateNumber);
    // Any other state number, including zero, shows the list page instead of acting.
    if (stateNumber != RUKBINDINGS_NOT_ACCESSIBLE_STATE &&
        stateNumber != RUKBINDINGS_ACCESSIBLE_STATE) {
      return rukbindings_main(request);
    }
    std::string form;
    // The body is cut at length or at the first NUL, whichever comes first. A null body gives an
    // empty form, which then fails on the missing name.
    if (postData != nullptr) form.assign(postData, strnlen(postData, length));
    return bz::Action(request, form, stateNumber);
  } catch (...) {
    // Any exception, such as a failed allocation while building the strings, turns into the
    // out-of-resources error page.
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int rukbindings_main(QAV_REQUEST request) {
  static constexpr char kFunction[] = "rukbindings_main";
  zep::Log().debug("[%s] entered", kFunction);
  const int started = zep::page::StartPage(request);
  // Any status other than 200 from StartPage is returned before the header or the table is sent.
  if (started != 200) return started;
  try {
    const std::string title = zep::page::BoundedTitle(lnxMSG("ZEP / RUK Bindings"));
    char help_url[128];
    // The help address is "/zepdsharemanagement/help/zeprukbindings"; snprintf would truncate
    // anything longer than 127 characters.
    std::snprintf(help_url, sizeof help_url, "/%s/%s/%s", bz::kShareKeyword, bz::kHelp,
                  bz::kBindingsKeyword);
    BuildAndSendHeader(request, title.c_str(), title.c_str(), 0, 0, 0, nullptr, nullptr, help_url);
    HttpSendDataSprintf(request, "<p><dl><dt><b>%s:</b></dt><dd><b><i>%s</i></b></dd></dl></p>\n",
                        lnxMSG("Warning"),
                        lnxMSG("A RUK volume that is made not accessible through ZEP is "
                               "dismounted as a ZEP share point at once."));
    HttpSendDataSprintf(request,
                        "<br><p><dl><dd><table bgcolor=\"#dfddd5\" cellpadding=5 border=0>\n");
    HttpSendDataSprintf(request,
                        "<tr class=\"tablehead\"><td align=center colspan=3>%s</td></tr>\n",
                        lnxMSG("Available RUK volumes"));
    HttpSendDataSprintf(request,
                        "<tr class=\"tablesubhead\"><td>%s</td><td>%s</td><td>%s</td></tr>\n",
                        lnxMSG("ZEP Accessible"), lnxMSG("Volume Name"), lnxMSG("Mount point"));
    // Each listed volume reaches rukbindings_main_cb with this context, which carries the request
    // and the colour of the next row.
    RukBindingsContext context{request, lpzdark};
    IPCRUKControlList(rukbindings_main_cb, &context, nullptr, RUK_LIST_ALL);
    HttpSendDataSprintf(request, "</table></dd></dl></p>\n");
    HttpSendDataSprintf(request,
                        "<p><dl><dd><form method=POST action=\"/%s\"><input type=\"submit\" "
                        "value=\"%s\">",
                        bz::kShareKeyword, lnxMSG("Share Management Home"));
    HttpSendDataSprintf(request, "</form></dd></dl></p>\n");
  } catch (...) {
    // Out of memory half-way: the page ends as it stands.
  }
  zep::page::EndPage(request);
  // The volume table is rebuilt after the page ends, including after an exception, and the status
  // is 200 on that path too.
  BuildVolumeTable();
  zep::Log().debug("[%s] exit", kFunction);
  return 200;
}

int rukbindings_main_cb(const char* name, int kind, void* context) {
  // Every path returns 0, whether a row is sent or skipped.
  if (name == nullptr || context == nullptr) return 0;
  if (strcasecmp(name, bz::kAdminVolume) == 0) return 0;
  try {
    char mount_point[RUK_MOUNT_POINT_SIZE];
    // A volume whose mount point the service does not give is skipped, so each row always carries
    // a mount point that Action can later match.
    if (IPCRUKControlActionGetMountPoint(nullptr, name, mount_point) != 0) return 0;
    bz::SendRow(*static_cast<RukBindingsContext*>(context), name, kind, mount_point);
  } catch (...) {
    // The row is left out.
  }
  return 0;
}
