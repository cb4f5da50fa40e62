// The plug-in's section of the host's main page: one row per mounted volume,
// with links to its information page and to the file browser.
#include "pages/mainpage/main_page.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/html.h"
#include "messages/volumes.h"
#include "plugin/messages.h"
#include "volumes/volume_table.h"

namespace zep::mainpage {
namespace {

struct Walk {
  int rows = 0;
  QAV_REQUEST request = nullptr;
  int stripe = 1;  // 1: the next row is dark
};

int VolumeRow(ZEPVolumeInfo* volume, void* context) {
  auto* walk = static_cast<Walk*>(context);
  if ((volume->status & VOLUME_STATUS_MOUNTED) == 0) return 0;
  QAV_REQUEST r = walk->request;
  if (walk->rows == 0) {
    HttpSendDataSprintf(r,
                        "<TR class=\"tablehead\"><TD border=0 ALIGN=LEFT COLSPAN=3>%s</TD></TR>\n",
                        html::Escape(lnxMSG(ZEP_TEXT("ZEP Volumes"))).c_str());
  }
  const std::string name = html::Escape(volume->name);
  volumeinformationentry* record = GetVolumeInformation(volume->name, 1);
  if (record == nullptr) {
    HttpSendDataSprintf(r, "<tr><td><b>%s</b></td></tr>", name.c_str());
  } else {
    const std::string link = html::EncodeComponent(volume->name);
    const std::string mount_point = html::Escape(vol::InfoMountPoint(record, 1));
    std::free(record);
    HttpSendDataSprintf(r, "<tr %s valign=\"middle\" NOWRAP><td>",
                        walk->stripe ? pzSTRIPE_DARK : pzSTRIPE_LIGHT);
    HttpSendDataSprintf(r,
                        "<A HREF=\"/%s/%s/%s\"><IMG ALIGN=absbottom BORDER=0 "
                        "SRC=/sys/login/info2.png ALT=\"%s\"></A>&nbsp;",
                        "zepdsharemanagement", "shareInfo", link.c_str(),
                        html::Escape(lnxMSG(ZEP_TEXT("Volume Information"))).c_str());
    HttpSendDataSprintf(r, "<A HREF=\"/%s/%s/%s\">%s</A></td>", "zepdvol", "zepbrowse",
                        link.c_str(), name.c_str());
    HttpSendDataSprintf(r, "<td colspan=2>%s</td></tr>\n", mount_point.c_str());
  }
  walk->stripe = !walk->stripe;
  ++walk->rows;
  return 0;
}

}  // namespace
}  // namespace zep::mainpage

int qav2zepMainPageHandler(QAV_REQUEST request) {
  try {
    BuildVolumeTable();
    zep::mainpage::Walk walk;
    walk.request = request;
    zep::vol::VolumeScan scan(nullptr, false);
    while (auto volume = scan.Next())
      zep::mainpage::VolumeRow(&*volume, &walk);
    return scan.error();
  } catch (...) {
    return ENOMEM;
  }
}
