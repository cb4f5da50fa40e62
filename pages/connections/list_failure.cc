// The row that takes the connection list's place when the listing failed, so
// that a failure never reads as a server without connections.
#include <cstdio>

#include "pages/connections/connections_internal.h"
#include "plugin/messages.h"

namespace zep::conn {

void SendListFailure(QAV_REQUEST request, int columns, int error) {
  HttpSendDataSprintf(request,
                      "\n<TR class=\"tablesubhead\"><TD class=\"tablecol\" align=center "
                      "colspan=%d><B>%s</B> %s %d</TD></TR>",
                      columns, lnxMSG("The connection list could not be read from the server."),
                      lnxMSG("Error Code"), error);
}

}  // namespace zep::conn
