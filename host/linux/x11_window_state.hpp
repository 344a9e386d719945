#pragma once
#include <optional>
#include <vector>

#include <QPoint>
#include <QWidget>

struct _XDisplay;

namespace zavo {

// The items of `window`'s 32-bit property `property` of type `type` (at most `max_items`):
// nothing when the property is absent, of another type or format, or the read met an X error (on
// a display made tolerant with tolerate_x11_errors).
std::optional<std::vector<unsigned long>> x11_long_property(_XDisplay* display, unsigned long window,
                                                            unsigned long property, unsigned long type, long max_items);

// Sets or clears the EWMH state `state` (such as "_NET_WM_STATE_ABOVE") of a top-level window
// without unmapping it: before the window is mapped in its _NET_WM_STATE, which the window manager
// reads when it maps the window; once `mapped` only by asking the window manager, which owns that
// property from then on. False when this is no X11 session or the window has no native window yet.
bool x11_set_wm_state(QWidget* window, const char* state, bool on, bool mapped);

// Where the top-level `window`'s outer top-left corner (its frame's, when the window manager
// gave it one) is now, in physical pixels, as the X server has it. Qt's own idea of a window's
// place can lag behind or be wrong: a reparenting window manager may map the window without a
// position report that Qt reads right. Nothing without X11 or before the native window exists.
std::optional<QPoint> x11_outer_position(QWidget* window);

// Brings Qt's record of the window's place in line with the X server's (which a window move
// started from the window relies on). Nothing happens when they agree or without X11.
void x11_sync_qt_position(QWidget* window);

// Whether the xcb event `event` (as Qt hands native events over) is a MapNotify.
bool x11_is_map_notify(const void* event);

// True when an X connection to `display` can be opened (it is closed again at once).
bool x11_display_opens(const char* display);
// Whether a compositing manager runs on the default screen (_NET_WM_CM_S<n> has an owner), so
// that transparent windows are drawn as such.
bool x11_compositor_running();
// Whether a pointer button is held down now, as the X server has it (not as the events read so
// far say); nothing when this is no X11 session.
std::optional<bool> x11_pointer_button_held();

}  // namespace zavo
