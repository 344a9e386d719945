// A tray menu host as desktop panels build it: Debian's libdbusmenu-glib client on the menu that a
// StatusNotifierItem exports, on the session bus of the test.
//   dbusmenu_client tree <service> <path>
//       prints the menu as libdbusmenu sees it, one JSON line: {"label", "type", "enabled", "children"}
//   dbusmenu_client activate <service> <path> <label> [<label>...]
//       walks the labels from the top (a submenu, then its item), asks the submenu to be shown and
//       clicks the item the way panels do (dbusmenu_menuitem_handle_event), then prints "activated",
//       or "error <message>" when the program refused the event
//   dbusmenu_client hold <service> <path>
//       opens the menu as a panel's GTK menu does when it shows (about-to-show, then "opened" on the
//       root) and keeps it open: prints "opened" once the program took the event, "tooltip" for
//       every NewToolTip signal of a StatusNotifierItem on the bus from then on, and on
//       SIGUSR1 closes the menu ("closed" on the root) and prints "closed"; ends on SIGTERM
// Exit status 0 on success, 1 on any failure (with a line that says why), 2 on bad arguments.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <glib-unix.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

namespace {

constexpr guint kTimeoutMs = 30000;

struct Run {
  GMainLoop* loop = nullptr;
  DbusmenuClient* client = nullptr;
  std::vector<std::string> labels;
  bool activate = false;
  bool hold = false;
  bool sent = false;
  int status = 1;
};

void line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The label as the user reads it: "_" marks a mnemonic, "__" is a literal underscore.
std::string shown_label(const char* label) {
  std::string out;
  if (label == nullptr) return out;
  for (const char* p = label; *p != '\0'; ++p) {
    if (*p == '_') {
      if (p[1] == '_') {
        out += '_';
        ++p;
      }
      continue;
    }
    out += *p;
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string tree_json(DbusmenuMenuitem* item) {
  std::string out = "{";
  const char* type = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TYPE);
  if (type != nullptr) out += "\"type\":" + json_string(type) + ",";
  const char* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
  if (label != nullptr) out += "\"label\":" + json_string(shown_label(label)) + ",";
  out += std::string("\"enabled\":") +
         (dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED) ? "true" : "false");
  out += ",\"children\":[";
  bool first = true;
  for (GList* c = dbusmenu_menuitem_get_children(item); c != nullptr; c = c->next) {
    if (!first) out += ",";
    first = false;
    out += tree_json(DBUSMENU_MENUITEM(c->data));
  }
  return out + "]}";
}

DbusmenuMenuitem* child_by_label(DbusmenuMenuitem* parent, const std::string& label) {
  for (GList* c = dbusmenu_menuitem_get_children(parent); c != nullptr; c = c->next) {
    auto* item = DBUSMENU_MENUITEM(c->data);
    if (shown_label(dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL)) == label) return item;
  }
  return nullptr;
}

void on_event_result(DbusmenuClient*, DbusmenuMenuitem*, gchar* event, GVariant*, guint, gpointer error,
                     gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (run->hold && (std::strcmp(event, DBUSMENU_MENUITEM_EVENT_OPENED) == 0 ||
                    std::strcmp(event, DBUSMENU_MENUITEM_EVENT_CLOSED) == 0)) {
    line(error != nullptr ? std::string("error ") + static_cast<GError*>(error)->message : std::string(event));
    return;
  }
  if (std::strcmp(event, DBUSMENU_MENUITEM_EVENT_ACTIVATED) != 0) return;
  if (error != nullptr) {
    line(std::string("error ") + static_cast<GError*>(error)->message);
    run->status = 1;
  } else {
    line("activated");
    run->status = 0;
  }
  g_main_loop_quit(run->loop);
}

void about_to_show_done(DbusmenuMenuitem* submenu, gpointer data) {
  auto* run = static_cast<Run*>(data);
  DbusmenuMenuitem* target = child_by_label(submenu, run->labels.back());
  if (target == nullptr) {
    line("error no item " + run->labels.back());
    g_main_loop_quit(run->loop);
    return;
  }
  // What a panel does when the user picks the item; libdbusmenu batches it into EventGroup.
  dbusmenu_menuitem_handle_event(target, DBUSMENU_MENUITEM_EVENT_ACTIVATED, g_variant_new_int32(0),
                                 static_cast<guint>(g_get_real_time() / 1000));
}

// Called on every layout change until the menu holds what the run needs.
void try_run(Run* run) {
  if (run->sent) return;
  DbusmenuMenuitem* root = dbusmenu_client_get_root(run->client);
  if (root == nullptr || dbusmenu_menuitem_get_children(root) == nullptr) return;
  if (run->hold) {
    run->sent = true;
    dbusmenu_menuitem_send_about_to_show(
        root,
        [](DbusmenuMenuitem* shown, gpointer) {
          dbusmenu_menuitem_handle_event(shown, DBUSMENU_MENUITEM_EVENT_OPENED, g_variant_new_int32(0),
                                         static_cast<guint>(g_get_real_time() / 1000));
        },
        run);
    return;
  }
  if (!run->activate) {
    run->sent = true;
    line(tree_json(root));
    run->status = 0;
    g_main_loop_quit(run->loop);
    return;
  }
  DbusmenuMenuitem* parent = root;
  for (std::size_t i = 0; i + 1 < run->labels.size(); ++i) {
    parent = child_by_label(parent, run->labels[i]);
    if (parent == nullptr) return;  // not in the menu yet
  }
  if (child_by_label(parent, run->labels.back()) == nullptr) return;
  run->sent = true;
  // Panels ask before they open a menu; the item is clicked once the answer is in.
  dbusmenu_menuitem_send_about_to_show(parent, about_to_show_done, run);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(((mode == "tree" || mode == "hold") && argc == 4) || (mode == "activate" && argc >= 5))) {
    line("usage: dbusmenu_client tree <service> <path> | activate <service> <path> <label>... | hold <service> <path>");
    return 2;
  }
  Run run;
  run.activate = mode == "activate";
  run.hold = mode == "hold";
  for (int i = 4; i < argc; ++i) run.labels.emplace_back(argv[i]);
  run.loop = g_main_loop_new(nullptr, FALSE);
  run.client = dbusmenu_client_new(argv[2], argv[3]);
  g_signal_connect_swapped(run.client, DBUSMENU_CLIENT_SIGNAL_LAYOUT_UPDATED, G_CALLBACK(try_run), &run);
  g_signal_connect_swapped(run.client, DBUSMENU_CLIENT_SIGNAL_ROOT_CHANGED, G_CALLBACK(try_run), &run);
  g_signal_connect(run.client, DBUSMENU_CLIENT_SIGNAL_EVENT_RESULT, G_CALLBACK(on_event_result), &run);
  if (run.hold) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
      line("error no session bus");
      return 1;
    }
    g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.kde.StatusNotifierItem", "NewToolTip", "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer) {
          line("tooltip");
        },
        nullptr, nullptr);
    g_unix_signal_add(
        SIGUSR1,
        [](gpointer data) -> gboolean {
          auto* run = static_cast<Run*>(data);
          DbusmenuMenuitem* root = dbusmenu_client_get_root(run->client);
          if (root != nullptr)
            dbusmenu_menuitem_handle_event(root, DBUSMENU_MENUITEM_EVENT_CLOSED, g_variant_new_int32(0),
                                           static_cast<guint>(g_get_real_time() / 1000));
          return G_SOURCE_CONTINUE;
        },
        &run);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean {
          auto* run = static_cast<Run*>(data);
          run->status = 0;
          g_main_loop_quit(run->loop);
          return G_SOURCE_REMOVE;
        },
        &run);
  }
  // Labels may land after the layout signal (property updates); look again now and then.
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        try_run(static_cast<Run*>(data));
        return G_SOURCE_CONTINUE;
      },
      &run);
  g_timeout_add(
      kTimeoutMs,
      [](gpointer data) -> gboolean {
        auto* run = static_cast<Run*>(data);
        if (run->hold && run->sent) return G_SOURCE_REMOVE;  // held until told
        line(run->sent ? "error no answer to the event" : "error the menu never held the item");
        run->status = 1;
        g_main_loop_quit(run->loop);
        return G_SOURCE_REMOVE;
      },
      &run);
  g_main_loop_run(run.loop);
  g_object_unref(run.client);
  g_main_loop_unref(run.loop);
  return run.status;
}
