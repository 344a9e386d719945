// X11 probe of the end-to-end tests, for windows found by their title:
//   zavo_x11_close <title>           sends a close request (WM_DELETE_WINDOW), as a window
//                                    manager does for the title bar's close button
//   zavo_x11_close --describe <title> prints "state=<_NET_WM_STATE atoms> min=WxH max=WxH"
//   zavo_x11_close --return <title>   sends a press and release of the Return key (a dialog's
//                                    default button)
//   zavo_x11_close --pixel <x> <y>    prints the colour the screen shows at (x, y) as #rrggbb (what
//                                    a compositor drew there, when one runs)
//   zavo_x11_close --grab <x> <y> <w> <h> <file>
//                                    writes what the screen shows in that rectangle to <file> as a
//                                    binary PPM image (P6)
// Exit 0 when a window with that title exists (for --pixel: when the point is on the screen).
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads the UTF-8 _NET_WM_NAME first and falls back to the older WM_NAME through XFetchName. The
// fallback also runs when the first property is missing, empty or of another type, since the title
// is then still empty. The length 1024 counts 32-bit units, so at most 4096 bytes of the title are
// read. A window without either name gives an empty string.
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
  // Freed outside the branch above, so a buffer is released whichever way the call ended.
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

// Mode switches that main sets before the walk and visit reads at each matching window. At most
// one is true; with both false a match gets the close request.
bool g_describe = false;
bool g_return = false;

// The keycode for Return depends on the server's keyboard mapping, so it is looked up at run time
// rather than written as a constant.
void press_return(Display* display, Window window) {
  XEvent event{};
  event.xkey.display = display;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.subwindow = None;
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(display, XK_Return);
  // One event structure serves for both halves: the type changes, while window, keycode and time
  // stay the same. The press must go first for the pair to count as a keystroke.
  for (int type : {KeyPress, KeyRelease}) {
    event.xkey.type = type;
    // With propagation on, a window that did not select key events passes the event up to an
    // ancestor that did. The mask has to match the event type for that search to work.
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
    // Xlib hands over format-32 data as an array of long, which is 8 bytes wide on 64-bit Linux.
    // Atom is an unsigned long, so this cast steps through the list correctly; a 32-bit integer
    // type would not.
    const Atom* list = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display, list[i]);
      if (!atoms.empty()) atoms += ",";
      atoms += name ? name : "?";
      if (name) XFree(name);
    }
  }
  if (data) XFree(data);
  // Starts zeroed, so a window without size hints has no flags set and prints 0x0 for both sizes.
  // A minimum of 300x200 without a maximum prints "min=300x200 max=0x0".
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(display, window, &hints, &supplied);
  std::printf("state=%s min=%dx%d max=%dx%d\n", atoms.c_str(), (hints.flags & PMinSize) ? hints.min_width : 0,
              (hints.flags & PMinSize) ? hints.min_height : 0, (hints.flags & PMaxSize) ? hints.max_width : 0,
              (hints.flags & PMaxSize) ? hints.max_height : 0);
}

// Walks the window tree depth first and returns how many windows were acted on. The title must
// match byte for byte. A match does not end the walk, so several windows with the same title are
// handled, including one nested in another.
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
    // WM_PROTOCOLS names the kind of message, and the first data word says which protocol is
    // meant; the second carries the time. Format 32 makes the server treat the data as long words.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask without propagation delivers the event to the client that created the
    // window, whatever events that client has selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    ++sent;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    // The window's own match and those of its descendants add up in the same count, which main
    // tests against zero.
    for (unsigned int i = 0; i < count; ++i) sent += visit(display, children[i], wanted);
    if (children) XFree(children);
  }
  return sent;
}

// The colour of the root window at (x, y): the screen as shown, windows and compositing included.
int print_pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "zavo_x11_close: (%d, %d) is not on the screen\n", x, y);
    return 1;
  }
  const unsigned long pixel = XGetPixel(image, 0, 0);
  // Shifts the mask down to bit 0, counting the steps, then scales the channel to 0..255. For mask
  // 0xf800 and pixel 0x8000 the shift is 11, the mask becomes 31 and the value 16, which gives 16
  // * 255 / 31 = 131, printed as 83. A zero mask gives 0 instead of a division by zero.
  const auto channel = [pixel](unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return mask ? static_cast<unsigned>(((pixel >> shift) & mask) * 255 / mask) : 0u;
  };
  std::printf("#%02x%02x%02x\n", channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask));
  XDestroyImage(image);
  return 0;
}

int write_grab(Display* display, int x, int y, int width, int height, const char* file) {
  // The sizes are checked before the casts, because a negative one would turn into a huge unsigned
  // number.
  XImage* image = width > 0 && height > 0
                      ? XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap)
                      : nullptr;
  if (!image) {
    std::fprintf(stderr, "zavo_x11_close: %dx%d at (%d, %d) is not on the screen\n", width, height, x, y);
    return 1;
  }
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<unsigned char>(mask ? ((pixel >> shift) & mask) * 255 / mask : 0u);
  };
  // The header is followed by three bytes for each pixel, row by row from the top, with no
  // padding. A 2x1 grab is 11 header bytes and 6 colour bytes, 17 in all.
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      out += static_cast<char>(channel(pixel, image->red_mask));
      out += static_cast<char>(channel(pixel, image->green_mask));
      out += static_cast<char>(channel(pixel, image->blue_mask));
    }
  }
  XDestroyImage(image);
  // Binary mode keeps the colour bytes as they are. A file that did not open and a short write
  // both count as not written.
  std::FILE* f = std::fopen(file, "wb");
  const bool written = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f) std::fclose(f);
  if (!written) {
    std::fprintf(stderr, "zavo_x11_close: cannot write %s\n", file);
    return 1;
  }
  return 0;
}

}  // namespace

// The mode is picked by argument count together with the first word. A title with spaces therefore
// has to come as one quoted argument, and a lone "--describe" is taken as a title to close.
int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "--grab") == 0) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "zavo_x11_close: cannot open the display\n");
      return 1;
    }
    const int status =
        write_grab(display, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    XCloseDisplay(display);
    return status;
  }
  if (argc == 4 && std::strcmp(argv[1], "--pixel") == 0) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "zavo_x11_close: cannot open the display\n");
      return 2;
    }
    const int status = print_pixel(display, std::atoi(argv[2]), std::atoi(argv[3]));
    XCloseDisplay(display);
    return status;
  }
  if (argc == 3 && (std::strcmp(argv[1], "--describe") == 0 || std::strcmp(argv[1], "--return") == 0)) {
    g_describe = std::strcmp(argv[1], "--describe") == 0;
    g_return = !g_describe;
    // Moves the title to the place it has in the plain form, so the code below reads argv[1] in
    // all three title modes.
    argv[1] = argv[2];
  } else if (argc != 2) {
    std::fprintf(
        stderr,
        "usage: zavo_x11_close [--describe | --return] <title> | --pixel <x> <y> | --grab <x> <y> <w> <h> <file>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "zavo_x11_close: cannot open the display\n");
    return 2;
  }
  int sent = visit(display, DefaultRootWindow(display), argv[1]);
  // Waits until the server has processed the events sent during the walk before the connection is
  // closed.
  XSync(display, False);
  XCloseDisplay(display);
  if (sent == 0) {
    std::fprintf(stderr, "zavo_x11_close: no window titled %s\n", argv[1]);
    return 1;
  }
  return 0;
}
