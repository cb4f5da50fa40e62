// What the share pages share among themselves: form reading, the page frame,
// volume look-ups and the references to pages and operations of other areas.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "messages/filelocks.h"
#include "messages/volumes.h"
#include "qav.h"

struct ConnOpenFileInfo;
struct Logger;

// Operations of other areas, reached through weak references: a page that
// needs one answers honestly while it is not built in.
extern "C" {
__attribute__((weak)) int rukbindings(QAV_REQUEST request, unsigned int length, const char* data,
                                      int stateNumber);
}
namespace zep::shares {

inline constexpr char kKeyword[] = "zepdsharemanagement";
// The keywords of the browse and file-action service methods, used in links.
inline constexpr char kBrowseKeyword[] = "zepdvol";
inline constexpr char kFunctionKeyword[] = "zepdfunction";
// Longest volume name the daemon knows (the information request's limit).
inline constexpr size_t kMaxVolumeName = 16;
// Longest path a form may carry back.
inline constexpr size_t kMaxPath = 4095;

// Status bits of a volume.
inline constexpr uint32_t kStatusMounted = 0x2;
inline constexpr uint32_t kStatusInheritPosix = 0x2000;
inline constexpr uint32_t kStatusLiftRestriction = 0x4000;
inline constexpr uint32_t kStatusSalvageable = 0x200000;
inline constexpr uint32_t kStatusRestricted = 0x20000000;
inline constexpr uint32_t kStatusRuk = 0x40000000;
// "No error page" where error page 0 is one of the answers.
inline constexpr int kNoRefusal = -1;
// Mount failure code that still means mounted.
inline constexpr int kMountAlreadyDone = 146;

// The decoded value of form field `name` in `post` (decoded once, "+" as a
// blank); nullopt when the field is absent, empty, or its raw value is longer
// than `capacity` bytes.
std::optional<std::string> FormField(const char* post, const char* name, size_t capacity = 4096);
// True when the field is present and not empty.
bool HasField(const char* post, const char* name);
// A decimal number of a field; nullopt when absent, empty or not a number.
std::optional<long long> FormNumber(const char* post, const char* name);
// The step a wizard or the bindings form posts in "statenumber", read once so
// that the row's role test and the handler see the same value.
struct PostedStep {
  bool posted = false;  // the form carries a step
  bool valid = true;    // false: posted, but not a number an int holds
  int number = -1;      // the step; -1 when none was posted
};
PostedStep ReadPostedStep(const char* post);
// The real path `path` (absolute) has, or will have once it is created: the
// part that exists resolved with its symbolic links, "." and ".." of the rest
// read by their text; "" when it cannot be resolved.
std::string IntendedRealPath(const std::string& path);
// Why a new volume or shadow may not be placed at `path`, judged by its real
// path: a system folder (or one that holds one), or a folder outside the
// setting VOLUME_ROOTS. A ZEP_TEXT, or nothing when the place is allowed.
std::optional<const char*> PlaceRefusal(const std::string& path);
// A volume name as a form or URL may carry it: 1..16 bytes, no control
// character, no "/".
bool PlausibleVolumeName(std::string_view name);

// Page frame: starts the response (500 on failure, returned) and sends the
// header with `title` and, when given, the help address.
int StartSharePage(QAV_REQUEST request, const std::string& title, const char* helpAddress);
// The home button of every page of this area, then the page's end. 200.
void SendHomeButton(QAV_REQUEST request);
int EndSharePage(QAV_REQUEST request);
// The row that takes a list's place when the daemon could not give it, so
// that a failure never reads as an empty list: `what` (translated) and the
// error number.
void SendListFailure(QAV_REQUEST request, const char* what, int error);
// "<input type=hidden ...>" with an escaped value.
void SendHidden(QAV_REQUEST request, const char* name, std::string_view value);
// The address of a sub-page of this area, with the component percent-encoded.
std::string AreaAddress(std::string_view sub, std::string_view component = {});
// A "help" address of this area.
std::string HelpAddress(std::string_view topic);

// Row colours, alternating from dark.
class RowColour {
 public:
  const char* Next() {
    const char* c = dark_ ? "bgcolor=#efeee9" : "bgcolor=#ffffff";
    dark_ = !dark_;
    return c;
  }

 private:
  bool dark_ = true;
};

// What the pages need of a volume's information record, copied out.
struct VolumeFacts {
  std::string name;
  int32_t number = 0;
  uint32_t status = 0;
  std::string mountPoint;
  std::optional<std::string> shadow;
  uint32_t shadowFlags = 0;
};
// The volume's information in layout `version` (1, 2, 3 or 6), or nullopt
// when the daemon does not answer it.
std::optional<VolumeFacts> LookUpVolume(std::string_view name, int version);

struct FreeDeleter {
  void operator()(void* p) const;
};
using VolumeRecord = std::unique_ptr<volumeinformationentry, FreeDeleter>;
// The record itself (for the fuller layouts); null when not answered.
VolumeRecord FetchVolumeRecord(std::string_view name, int version);
VolumeFacts FactsOf(const volumeinformationentry* record, int version);

// The main page after an action.
int MainPage(QAV_REQUEST request);

// The honest page for a part of this area that is not built in.
int NotAvailable(QAV_REQUEST request);

}  // namespace zep::shares
