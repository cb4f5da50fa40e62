// The help pages: one table entry per topic with its heading, its paragraphs
// and its terms, every text shown through the catalogue.
#include <string>

#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

// Written by the server parameters page, when it is built into the plug-in.
ZEP_EXTERN_C __attribute__((weak)) void SetParameterHelpScreen(QAV_REQUEST request);

namespace {

// A term and its explanation, both message ids that SendTopic passes through lnxMSG when it sends
// them.
struct HelpTerm {
  const char* term;
  const char* text;
};

// One help topic: its number, a heading, up to four paragraphs and up to twelve terms. Entries a
// table row leaves out are zeroed by aggregate initialisation, so unused paragraphs and terms are
// null pointers.
struct HelpTopic {
  int topic;
  const char* heading;
  // Null slots are skipped one by one in SendTopic, so a row may fill fewer than four.
  const char* paragraphs[4];
  // A full row of twelve terms has no null end; the range loop in SendTopic then stops at the
  // array's end.
  HelpTerm terms[12];
};

// Every text is a ZEP_TEXT of literals alone, so the extraction puts it in the template; the
// translation is looked up only when a page is sent, in the locale of the request's thread. Topic
// numbers have gaps, and a number with no row gets kNoHelp.
const HelpTopic kHelpTopics[] = {
    {11,
     ZEP_TEXT("Manage Shares"),
     {ZEP_TEXT("This page lists every ZEP volume (share) that the file server knows, with its "
               "state and the tasks that apply to it. Click a volume's name to see its "
               "information page, or use the buttons of its row to act on it."),
      ZEP_TEXT("The buttons under the list create new shares, remove existing ones and lead to "
               "the bindings between ZEP and RUK volumes.")},
     {{ZEP_TEXT("Mount"), ZEP_TEXT("Makes a dismounted volume available to clients again.")},
      {ZEP_TEXT("Unmount"),
       ZEP_TEXT("Takes a mounted volume out of service. Clients with open files on it lose "
                "access to them.")},
      {ZEP_TEXT("Create New Share"),
       ZEP_TEXT("Starts the wizard that binds a new volume name to a Linux folder.")},
      {ZEP_TEXT("Delete Existing Share"),
       ZEP_TEXT("Starts the wizard that removes a volume definition. The files in the Linux "
                "folder are not deleted.")},
      {ZEP_TEXT("ZEP / RUK Bindings"),
       ZEP_TEXT("Opens the page on which RUK volumes are made accessible or not accessible "
                "through ZEP.")}}},
    {12,
     ZEP_TEXT("Share Name"),
     {ZEP_TEXT("Choose the share (volume) to remove. Removing a share deletes only its "
               "definition on the file server; the Linux folder and the files in it stay as "
               "they are."),
      ZEP_TEXT("The next step asks you to confirm the removal before anything is changed.")},
     {}},
    {13,
     ZEP_TEXT("Share Name"),
     {ZEP_TEXT("Enter the name under which clients will see the new share (volume), and the "
               "Linux path of the folder it presents. Names are stored in upper case and must "
               "be shorter than 16 characters."),
      ZEP_TEXT("A shadow path names a second folder that the server presents merged with the "
               "primary one; files can later be migrated between the two. Leave it empty for a "
               "volume without a shadow."),
      ZEP_TEXT("With POSIX inheritance switched on, new files and folders take their Linux "
               "owner and permissions from the folder they are created in.")},
     {}},
    {14,
     ZEP_TEXT("Mount Volume (share)"),
     {ZEP_TEXT("Mounting a volume makes it available to clients. The volume must be defined "
               "and its Linux folder must exist.")},
     {}},
    {15,
     ZEP_TEXT("Dismount Volume (unmount share)"),
     {ZEP_TEXT("Dismounting a volume takes it out of service: clients can no longer reach it and "
               "files they hold open on it are closed. The definition stays, so the volume can "
               "be mounted again later.")},
     {}},
    {16,
     ZEP_TEXT("ZEP Server Parameter Control"),
     {ZEP_TEXT("This page lists the file server's parameters with their current values. Click a "
               "value to open a form that changes that one parameter; the server checks the new "
               "value before it takes it.")},
     {}},
    {17,
     ZEP_TEXT("ZEP Server Diagnostic Information"),
     {ZEP_TEXT("This page shows the diagnostic counters of the file server and of the storage "
               "binding service as pairs of names and values. The figures help support staff "
               "find the cause of a problem; nothing on this page can be changed.")},
     {}},
    {18,
     ZEP_TEXT("Manage Connections"),
     {ZEP_TEXT("This page summarises the server and lists every client connection. Click a "
               "column heading to sort the list by that column, and a connection's name to see "
               "its details."),
      ZEP_TEXT("Mark connections with their check boxes to clear several at once.")},
     {{ZEP_TEXT("Broadcast Message"),
       ZEP_TEXT("Sends the text you enter to every connected client.")},
      {ZEP_TEXT("Clear ALL marked connections"),
       ZEP_TEXT("Ends every connection whose check box is marked. Files the clients hold open "
                "are closed and unsaved work in them may be lost.")}}},
    {19,
     ZEP_TEXT("ZEP Connection Information"),
     {ZEP_TEXT("This page shows everything the server knows about one connection: the user, "
               "the client's address, the login time, the requests served and the files it "
               "holds open."),
      ZEP_TEXT("You can send a message to this client, or clear the connection, which closes "
               "its open files.")},
     {}},
    {20,
     ZEP_TEXT("ZEP Volume (Share) information"),
     {ZEP_TEXT("This page shows one volume (share) and the tasks that apply to it. A mounted "
               "volume shows its full information; for a dismounted one only the tasks are "
               "offered.")},
     {{ZEP_TEXT("File System Path"), ZEP_TEXT("The Linux folder that the volume presents.")},
      {ZEP_TEXT("File System Shadow Path"),
       ZEP_TEXT("The second folder presented merged with the first, when the volume has a "
                "shadow.")},
      {ZEP_TEXT("File System Type"), ZEP_TEXT("The Linux file system that holds the folder.")},
      {ZEP_TEXT("ZEP Volume ID"), ZEP_TEXT("The number under which the server knows the volume.")},
      {ZEP_TEXT("Status"), ZEP_TEXT("The volume's state and the attributes set on it.")},
      {ZEP_TEXT("Capacity"), ZEP_TEXT("The size of the volume, and the space used and free.")},
      {ZEP_TEXT("Advanced Information"),
       ZEP_TEXT("Shows the counters of the server's directory cache and the storage pool data "
                "below.")},
      {ZEP_TEXT("Local Cache"), ZEP_TEXT("The counters of the server's directory cache.")},
      {ZEP_TEXT("Pool Name"), ZEP_TEXT("The storage pool that holds the volume.")},
      {ZEP_TEXT("Pool Attributes"), ZEP_TEXT("The attributes of that storage pool.")},
      {ZEP_TEXT("GUID"), ZEP_TEXT("The volume's globally unique identifier.")},
      {ZEP_TEXT("Open Files"),
       ZEP_TEXT("Lists the connections that hold files open on the volume.")}}},
    {21,
     ZEP_TEXT("ZEP Volume (share) Path"),
     {ZEP_TEXT("The Linux path is the folder whose contents the volume presents to clients. It "
               "must be an absolute path, and it may not lie inside another volume's folder.")},
     {}},
    {23,
     ZEP_TEXT("Directory and File List"),
     {ZEP_TEXT("This page lists the folders and files of one folder of a volume. Click a folder "
               "to open it, or a column heading to sort the list."),
      ZEP_TEXT("The links beside each entry show its information, its attributes, its dates "
               "and its inherited rights, each of which can be changed.")},
     {}},
    {24,
     ZEP_TEXT("File Information"),
     {ZEP_TEXT("This page shows one file: its owner, its dates, the effective rights and the "
               "inherited rights filter, and the locks held on it. From here the file can be "
               "deleted.")},
     {}},
    {25,
     ZEP_TEXT("Directory Information"),
     {ZEP_TEXT("This page shows one folder: its owner, its dates, the effective rights and the "
               "inherited rights filter. From here you can create a subfolder and, when the "
               "volume keeps deleted files, list the files that can be salvaged.")},
     {}},
    {26,
     ZEP_TEXT("File Attributes Help"),
     {ZEP_TEXT("Mark the attributes the file should have and clear the others, then save. The "
               "attributes control, for example, whether the file can be changed, deleted or "
               "renamed, and whether it is hidden.")},
     {}},
    {27,
     ZEP_TEXT("Directory Attributes Help"),
     {ZEP_TEXT("Mark the attributes the folder should have and clear the others, then save. The "
               "attributes control, for example, whether the folder can be deleted or renamed, "
               "whether it is hidden, and whether deleted files in it are purged at once.")},
     {}},
    {30,
     ZEP_TEXT("Shadow Volume Control Tasks"),
     {ZEP_TEXT("A shadow volume pairs a volume's primary folder with a second folder, the shadow "
               "path, which the server presents merged with the primary one."),
      ZEP_TEXT("The tasks create or remove the shadow of a volume. Removing a shadow leaves the "
               "files in the shadow folder where they are.")},
     {}},
    {35,
     ZEP_TEXT("Server Statistical Information"),
     {ZEP_TEXT("This page shows the file server's name and versions, the connections in use and "
               "the statistics the server keeps. Durations are written out in days, hours, "
               "minutes and seconds. The page only shows figures; reload it to see new ones.")},
     {}},
    {36,
     ZEP_TEXT("Log and Audit files"),
     {ZEP_TEXT("This page lists the log files of the file service with their sizes: first the "
               "system logs, then the audit logs, including one audit log for every mounted "
               "volume. Click a name to view the file.")},
     {}},
    {39,
     ZEP_TEXT("ZEP / RUK Bindings Management"),
     {ZEP_TEXT("This page lists the volumes of the RUK storage file system. For each one you "
               "decide whether it is accessible through ZEP; a volume made not accessible is "
               "no longer offered to ZEP clients, and its files are not changed.")},
     {}},
    {40,
     ZEP_TEXT("Open Files"),
     {ZEP_TEXT("This page lists, for one volume, the connections that hold files open on it and "
               "the files each one holds. A file can be closed from here; the client loses any "
               "changes it has not saved.")},
     {}},
};

// Kept as message ids, like the table, so lnxMSG translates them per request rather than once at
// load.
constexpr char kNoHelp[] = ZEP_TEXT("Help information is not available.");
constexpr char kNoParameterHelp[] =
    ZEP_TEXT("The help on the server parameters is not available in this build.");

// A linear scan of the table, returning the first row whose number matches, or nullptr when none
// does; the caller then sends kNoHelp.
const HelpTopic* FindTopic(int topic) {
  for (const HelpTopic& t : kHelpTopics) {
    if (t.topic == topic) return &t;
  }
  return nullptr;
}

// Writes the heading as h3, each paragraph as p and each term as a dl. Every translated text is
// passed as a %s argument, never as the format, so a percent sign inside a translation is printed
// as it stands.
void SendTopic(QAV_REQUEST request, const HelpTopic& topic) {
  HttpSendDataSprintf(request, "<h3>%s</h3>\n", lnxMSG(topic.heading));
  // Each slot is tested on its own instead of stopping at the first null.
  for (const char* paragraph : topic.paragraphs) {
    if (paragraph != nullptr) HttpSendDataSprintf(request, "<p>%s</p>\n", lnxMSG(paragraph));
  }
  for (const HelpTerm& term : topic.terms) {
    // Terms end at the first null term; any term set after a gap would not be sent.
    if (term.term == nullptr) break;
    HttpSendDataSprintf(request, "<dl><dt><b>%s</b></dt><dd>%s</dd></dl>\n", lnxMSG(term.term),
                        lnxMSG(term.text));
  }
}

}  // namespace

// Starts the page and hands back any status other than 200 unchanged, sends the header with the
// bounded title, then the help for `topic`, and returns EndPage's status. The server parameters
// topic goes to its own page; a number not in the table shows kNoHelp.
int generate_help_page(QAV_REQUEST request, int topic, const char* title) {
  try {
    const int started = zep::page::StartPage(request);
    if (started != 200) return started;
    // `bounded` lives to the end of the block, so the pointers taken from it stay valid while
    // BuildAndSendHeader uses them; the same text is given as both titles.
    const std::string bounded = zep::page::BoundedTitle(title);
    BuildAndSendHeader(request, bounded.c_str(), bounded.c_str(), 0, 0, 0, nullptr, nullptr,
                       nullptr);
    if (topic == zep::page::kHelpServerParameters) {
      // A weak function that no linked object defines has a null address, so this test decides
      // whether the parameters page is in the build before calling it.
      if (SetParameterHelpScreen != nullptr) {
        SetParameterHelpScreen(request);
      } else {
        // Without that page the reader gets a translated notice instead of an empty body.
        HttpSendDataSprintf(request, "<p>%s</p>\n", lnxMSG(kNoParameterHelp));
      }
    } else if (const HelpTopic* found = FindTopic(topic)) {
      SendTopic(request, *found);
    } else {
      HttpSendDataSprintf(request, "<h3>%s</h3>\n", lnxMSG(kNoHelp));
    }
    // EndPage's status is the page's; the catalogue test expects 200 for a help page.
    return zep::page::EndPage(request);
  } catch (...) {
    HttpSendErrorResponse(request, 500);
    return 500;
  }
}
