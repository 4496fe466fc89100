// applet_page.cpp: placeholder until the form is written.
#include "appletpage.h"

namespace appletpage {
int RunAppletPage() { return 0; }
} // namespace appletpage
