// X11 probe of the end-to-end tests, for windows found by their title:
//   zavo_x11_close <title>           sends a close request (WM_DELETE_WINDOW), as a window
//                                    manager does for the title bar's close button
//   zavo_x11_close --describe <title> prints "state=<_NET_WM_STATE atoms> min=WxH max=WxH"
//   zavo_x11_close --return <title>   sends a press and release of the Return key (a dialog's
//                                    default button)
// Exit 0 when a window with that title exists.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string window_title(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

bool g_describe = false;
bool g_return = false;

void press_return(Display* display, Window window) {
  XEvent event{};
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.subwindow = None;
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(display, XK_Return);
  for (int type : {KeyPress, KeyRelease}) {
    event.xkey.type = type;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
}

void describe(Display* display, Window window) {
  Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string atoms;
  if (XGetWindowProperty(display, window, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    const Atom* list = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, list[i]);
      if (!atoms.empty()) atoms += ",";
      atoms += name ? name : "?";
      if (name) XFree(name);
    }
  }
  if (data) XFree(data);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(display, window, &hints, &supplied);
  std::printf("state=%s min=%dx%d max=%dx%d\n", atoms.c_str(), (hints.flags & PMinSize) ? hints.min_width : 0,
              (hints.flags & PMinSize) ? hints.min_height : 0, (hints.flags & PMaxSize) ? hints.max_width : 0,
              (hints.flags & PMaxSize) ? hints.max_height : 0);
}

int visit(Display* display, Window window, const std::string& wanted) {
  int sent = 0;
  if (window_title(display, window) == wanted && g_describe) {
    describe(display, window);
    ++sent;
  } else if (window_title(display, window) == wanted && g_return) {
    press_return(display, window);
    ++sent;
  } else if (window_title(display, window) == wanted) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    ++sent;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) sent += visit(display, children[i], wanted);
    if (children) XFree(children);
  }
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "--describe") == 0 || std::strcmp(argv[1], "--return") == 0)) {
    g_describe = std::strcmp(argv[1], "--describe") == 0;
    g_return = !g_describe;
    argv[1] = argv[2];
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: zavo_x11_close [--describe | --return] <title>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "zavo_x11_close: cannot open the display\n");
    return 2;
  }
  int sent = visit(display, DefaultRootWindow(display), argv[1]);
  XSync(display, False);
  XCloseDisplay(display);
  if (sent == 0) {
    std::fprintf(stderr, "zavo_x11_close: no window titled %s\n", argv[1]);
    return 1;
  }
  return 0;
}
