// appletpage.h: the applet page generator, a form that writes a nine-line HTML page.
#pragma once

namespace appletpage {

int RunAppletPage(); // the whole program; returns its exit status

} // namespace appletpage
