#pragma once
#include <QWidget>

namespace zavo {

// Adds _NET_WM_STATE_SKIP_TASKBAR to a top-level window that is about to be mapped (X11 only;
// elsewhere nothing happens).
void x11_skip_taskbar(QWidget* window);

// True when an X connection to `display` can be opened (it is closed again at once).
bool x11_display_opens(const char* display);

}  // namespace zavo
