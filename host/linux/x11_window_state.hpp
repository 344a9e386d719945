#pragma once
#include <optional>
#include <vector>

#include <QWidget>

struct _XDisplay;

namespace zavo {

// The items of `window`'s 32-bit property `property` of type `type` (at most `max_items`):
// nothing when the property is absent, of another type or format, or the read met an X error (on
// a display made tolerant with tolerate_x11_errors).
std::optional<std::vector<unsigned long>> x11_long_property(_XDisplay* display, unsigned long window,
                                                            unsigned long property, unsigned long type, long max_items);

// Adds _NET_WM_STATE_SKIP_TASKBAR to a top-level window that is about to be mapped (X11 only;
// elsewhere nothing happens).
void x11_skip_taskbar(QWidget* window);

// True when an X connection to `display` can be opened (it is closed again at once).
bool x11_display_opens(const char* display);
// Whether a compositing manager runs on the default screen (_NET_WM_CM_S<n> has an owner), so
// that transparent windows are drawn as such.
bool x11_compositor_running();
// Whether a pointer button is held down now, as the X server has it (not as the events read so
// far say); nothing when this is no X11 session.
std::optional<bool> x11_pointer_button_held();

}  // namespace zavo
