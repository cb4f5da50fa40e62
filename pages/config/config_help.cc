// The help on the server parameters: general notes, then every parameter the
// daemon is known to offer, by group. The help page (generate_help_page) finds
// SetParameterHelpScreen through a weak reference; generate_cfg_help lives
// here so that whatever shows the help links this file in.
#include <cstring>

#include "pages/config/config_page.h"
#include "plugin/messages.h"
#include "plugin/page_scaffold.h"

namespace zep::cfg {
namespace {

// One row of the parameter help; rows of one group must stand next to each other, because
// SetParameterHelpScreen compares each row's group only with the row before it.
struct ParameterHelp {
  // Compared by text with strcmp, so a group name that comes back after another group opens a
  // second heading of the same name.
  const char* group;
  // Sent as it stands, neither translated through lnxMSG nor escaped.
  const char* name;
  // Passed through lnxMSG each time the help is sent, so the page shows the catalogue's text for
  // the current language.
  const char* text;
};

// Sent in array order, each as its own "NOTE" definition list, before the first parameter group;
// each note goes through lnxMSG when it is sent.
const char* const kNotes[] = {
    ZEP_TEXT("Change these values with care: a wrong value can slow the file server down or keep "
             "clients from working. The server checks every new value and refuses one it cannot "
             "use."),
    ZEP_TEXT("A parameter described here may be missing from the list when the server in use does "
             "not offer it; parameters the server offers but this help does not describe are "
             "listed as well."),
    ZEP_TEXT("The full description of every parameter is in the file server's administration "
             "guide."),
};

// The parameters in the help's order; a row whose group differs from the
// one before opens a new group.
const ParameterHelp kParameters[] = {
    {ZEP_TEXT("Directory Cache"), "MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY",
     ZEP_TEXT("The number of file entries the server keeps in its cache for each folder.")},
    {ZEP_TEXT("Directory Cache"), "MAXIMUM_CACHED_FILES_PER_VOLUME",
     ZEP_TEXT("The number of file entries the server keeps in its cache for each volume.")},
    {ZEP_TEXT("Directory Cache"), "MAXIMUM_CACHED_SUBDIRECTORIES_PER_VOLUME",
     ZEP_TEXT("The number of folder entries the server keeps in its cache for each volume.")},
    {ZEP_TEXT("Directory Cache"), "MAXIMUM_LAZY_CLOSE_FILES",
     ZEP_TEXT("The number of file handles the server may keep open for a while after "
              "clients have closed them, so that a file opened again soon is opened "
              "quickly.")},
    {ZEP_TEXT("Locks"), "OPLOCK_SUPPORT_LEVEL",
     ZEP_TEXT("Opportunistic locks, which let a client cache a file it works on. 0: "
              "disabled; 1: exclusive locks; 2: shared locks as well.")},
    {ZEP_TEXT("Locks"), "CROSS_PROTOCOL_LOCKS",
     ZEP_TEXT("Whether locks are shared with the other file protocols of the server, so that "
              "a file locked through one protocol is locked for all. 0: disabled; 1: "
              "allowed.")},
    {ZEP_TEXT("Locks"), "LOCK_RANGE_MASK",
     ZEP_TEXT("Whether clients may lock ranges above offset 0x7fffffffffffffff. 0: disabled; "
              "1: allowed. Default: 1.")},
    {ZEP_TEXT("Volumes"), "EXECUTE_ATTRIBUTE_SUPPORT",
     ZEP_TEXT("Whether the execute-only attribute of a file is kept in the execute bit of "
              "the file's owner. Default: 1.")},
    {ZEP_TEXT("Volumes"), "SYNC_TRUSTEES_TO_RUK_AT_VOLUME_MOUNT",
     ZEP_TEXT("Whether the trustees of a volume are synchronised again with the storage file "
              "system when the volume is mounted. 0: disabled; 1: allowed.")},
    {ZEP_TEXT("Volumes"), "VOLUME_EMPTY_WARN_USERS",
     ZEP_TEXT("Whether connected users are sent a message when a volume is full. 0: disable; "
              "1: allow.")},
    {ZEP_TEXT("Volumes"), "VOLUME_LOW_WARN_USERS",
     ZEP_TEXT("Whether connected users are sent a message when a volume runs low on space. "
              "0: disable; 1: allow.")},
    {ZEP_TEXT("Volumes"), "VOLUME_LOW_WARNING_THRESHOLD",
     ZEP_TEXT("The low-water mark of free space below which the low-space warning is "
              "given.")},
    {ZEP_TEXT("Volumes"), "VOLUME_LOW_WARNING_RESET_THRESHOLD",
     ZEP_TEXT("The mark of free space above which the low-space warning is reset, so that "
              "it is given again the next time space runs low.")},
    {ZEP_TEXT("Volumes"), "VOLUME_GONE_WARN_USERS",
     ZEP_TEXT("Whether connected users are sent a message when the path of a volume "
              "vanishes. 0: disabled; 1: allowed.")},
    {ZEP_TEXT("Volumes"), "COMMIT_FILE",
     ZEP_TEXT("Whether a file is written through to the disk when a client asks for its "
              "changes to be committed. Default: 0.")},
    {ZEP_TEXT("Volumes"), "KEEP_RUK_FILE_DELETOR_IDS",
     ZEP_TEXT("Whether the identity of the user who deleted a file is kept, so that salvage "
              "can show who deleted it. Default: 1.")},
    {ZEP_TEXT("Shadow"), "SHIFT_MODIFIED_SHADOW_FILES",
     ZEP_TEXT("Whether files are moved between the primary and the shadow area by the time "
              "they were last modified. 0: disabled; 1: allowed.")},
    {ZEP_TEXT("Shadow"), "SHIFT_ACCESSED_SHADOW_FILES",
     ZEP_TEXT("Whether files are moved between the primary and the shadow area by the time "
              "they were last accessed. 0: disabled; 1: allowed.")},
    {ZEP_TEXT("Shadow"), "SHIFT_DAYS_SINCE_LAST_ACCESS",
     ZEP_TEXT("The number of days since a file was last accessed after which it is moved to "
              "the shadow area.")},
    {ZEP_TEXT("Shadow"), "DUPLICATE_SHADOW_FILE_ACTION",
     ZEP_TEXT("What happens to a file that exists in both the primary and the shadow area. "
              "0: both are shown (default); 1: the shadow copy is hidden; 2: it is renamed; "
              "3: it is deleted from the shadow area; 4: it is moved to "
              "\"/._DUPLICATE_FILES\".")},
    {ZEP_TEXT("Shadow"), "DUPLICATE_SHADOW_FILE_BROADCAST",
     ZEP_TEXT("Whether connected users are sent a message when duplicate files conflict. "
              "Default: 1.")},
    {ZEP_TEXT("Shadow"), "REPLICATE_PRIMARY_TREE_TO_SHADOW",
     ZEP_TEXT("Whether the whole folder tree of the primary area is replicated in the shadow "
              "area. Default: 0.")},
    {ZEP_TEXT("Communication"), "SENDFILE_SUPPORT",
     ZEP_TEXT("Whether data read by clients is sent straight from the kernel, without a "
              "copy in the server. Default: 0.")},
    {ZEP_TEXT("Communication"), "FIRST_WATCHDOG_PACKET",
     ZEP_TEXT("The minutes of inactivity after which the server first checks that a client "
              "is still there. 0: disabled; otherwise 1 to 120. Default: 0.")},
    {ZEP_TEXT("Communication"), "DISABLE_BROADCAST",
     ZEP_TEXT("Whether broadcast messages are switched off. 1: disabled; 0: allowed.")},
    {ZEP_TEXT("Communication"), "ZEP_TCP_KEEPALIVE_INTERVAL",
     ZEP_TEXT("The TCP keep-alive time of client connections in minutes, from 3 to 240. "
              "Default: 8.")},
    {ZEP_TEXT("Communication"), "CONN_LBUF_POOL_SIZE",
     ZEP_TEXT("The size of the pool of reply buffers in MB, from 10 to 1024. Default: 64.")},
    {ZEP_TEXT("Miscellaneous"), "LOG_LEVEL",
     ZEP_TEXT("How much the file server writes to its log: NOTHING, ERROR, WARNING, INFO, "
              "DEBUG, DUMP or ALL.")},
    {ZEP_TEXT("Miscellaneous"), "LOG_CACHE_STATISTICS",
     ZEP_TEXT("Whether cache statistics are written to the log. 0: disabled; 1: allowed.")},
    {ZEP_TEXT("Miscellaneous"), "LOG_MEMORY_STATISTICS",
     ZEP_TEXT("Whether memory statistics are written to the log. 0: disabled; 1: allowed.")},
    {ZEP_TEXT("Miscellaneous"), "LOG_LOCK_STATISTICS",
     ZEP_TEXT("Whether lock statistics are written to the log. 0: disabled; 1 to 10000: the "
              "interval in milliseconds.")},
    {ZEP_TEXT("Miscellaneous"), "LOG_IDBROKER_ERRORS",
     ZEP_TEXT("Whether errors of the identity broker are written to the log. Default: 0.")},
    {ZEP_TEXT("Miscellaneous"), "LOCAL_CODE_PAGE", ZEP_TEXT("The base code page of the server.")},
    {ZEP_TEXT("Miscellaneous"), "UID_UPDATE_ENABLED",
     ZEP_TEXT("The maintenance of user IDs. 0: off; 1: periodic; 2: once. Default: 1.")},
    {ZEP_TEXT("Miscellaneous"), "UID_UPDATE_PERIOD",
     ZEP_TEXT("The period of the user ID update in hours: at least 0.5, no maximum. "
              "Default: 0.5.")},
    {ZEP_TEXT("Audit Settings"), "AUDITING_SUPPORT",
     ZEP_TEXT("Whether file operations are audited. 0: disabled (default); 1: allowed.")},
    {ZEP_TEXT("ZEP Threads"), "ADDITIONAL_SSG_THREADS",
     ZEP_TEXT("The number of request threads beyond the fixed 25, from 7 to 103. Default: "
              "25.")},
    {ZEP_TEXT("ZEP Threads"), "CONCURRENT_ASYNC_REQUESTS",
     ZEP_TEXT("The number of threads that serve folder requests asynchronously, from 15 to "
              "256. Default: 25.")},
};

}  // namespace
}  // namespace zep::cfg

// Sends the heading, then the notes, then the parameters in one pass over kParameters, holding
// only the group of the row before so it knows when to close one list and open the next; for each
// group, the caller sees one opening "<p><dl>" and one closing "</dl></p>".
void SetParameterHelpScreen(QAV_REQUEST request) {
  // The heading is translated and not escaped; its text comes from the catalogue.
  HttpSendDataSprintf(request, "<h3>%s</h3>\n", lnxMSG("General Server Parameters"));
  for (const char* note : zep::cfg::kNotes) {
    HttpSendDataSprintf(request, "<p><dl><dt><b>%s:</b></dt><dd><i>%s</i></dd></dl></p>\n",
                        lnxMSG("NOTE"), lnxMSG(note));
  }
  // Null means no group has been opened yet, so the first row opens one without closing anything
  // before it.
  const char* group = nullptr;
  for (const zep::cfg::ParameterHelp& p : zep::cfg::kParameters) {
    // Example: rows 1 to 4 are "Directory Cache" and share one heading; row 5, "Locks", fails
    // strcmp, closes that list and opens a new one. The test uses the untranslated text, so
    // translation cannot merge or split groups.
    if (group == nullptr || std::strcmp(group, p.group) != 0) {
      // Only a group that was opened is closed; the first row skips this.
      if (group != nullptr) HttpSendDataSprintf(request, "</dl></p>\n");
      group = p.group;
      // The heading shows the translated group name, while the untranslated pointer is kept for
      // the next comparison.
      HttpSendDataSprintf(request, "<p><dl><dt><b>%s</b></dt>\n", lnxMSG(group));
    }
    // Each parameter is a nested definition list inside the group's list: the raw name as the
    // term, the translated text as the description.
    HttpSendDataSprintf(request, "<dd><dl><dt>%s</dt><dd>%s</dd></dl><br/></dd>", p.name,
                        lnxMSG(p.text));
  }
  // Closes the last group; with an empty table nothing was opened, group stays null and nothing is
  // sent.
  if (group != nullptr) HttpSendDataSprintf(request, "</dl></p>\n");
}

// Ignores the sub-topic arguments: every help path under this service gets the same
// server-parameters help topic.
int generate_cfg_help(QAV_REQUEST request, int /*remaining*/, const char* /*next*/,
                      int /*nextLength*/) {
  // The title is looked up through lnxMSG; the topic decides which screen generate_help_page
  // shows.
  return generate_help_page(request, zep::page::kHelpServerParameters,
                            lnxMSG("ZEP Control Parameters"));
}
