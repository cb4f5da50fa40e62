// Placeholder body while the area is being written.
#include "pages/mainpage/main_page.h"

int qav2zepMainPageHandler(QAV_REQUEST) { return 0; }
