#pragma once
// The desktop's own file chooser through the XDG desktop portal (org.freedesktop.portal.FileChooser
// on the session bus). The request is asked on the event-loop thread and answered there, through
// the portal's Request object, once the user has chosen.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QString>

#include "core/ports/dialogs.hpp"

namespace zavo {

// (us): 0 for a glob pattern ("*.csv"), 1 for a MIME type.
struct PortalFilterRule {
  uint type = 0;
  QString pattern;
};
// (sa(us))
struct PortalFilter {
  QString name;
  QList<PortalFilterRule> rules;
};
using PortalFilterList = QList<PortalFilter>;

QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilterRule& rule);
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilterRule& rule);
QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilter& filter);
const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilter& filter);

// Registers the wire types above with Qt's D-Bus type system (once; any thread).
void register_portal_types();

// "CSV", {"csv"} -> ("CSV", [(0, "*.csv")]).
PortalFilterList portal_filters(const std::vector<FileDialogFilter>& filters);

struct FileChooserRequest {
  bool save = true;  // SaveFile, else OpenFile
  QString title;
  QString current_name;  // the suggested file name (SaveFile)
  QString folder;        // the starting folder
  std::vector<FileDialogFilter> filters;
  QString parent_window;  // "x11:<window id in hex>", or empty
};

struct PortalAnswer {
  enum class Kind {
    Chosen,       // `path`
    Cancelled,    // the user closed the chooser without choosing
    Failed,       // `error`: the choice cannot be used (not a local file)
    Unavailable,  // no portal with a file chooser answers; ask another way
  };
  Kind kind = Kind::Unavailable;
  std::filesystem::path path;
  std::string error;
};

// The path a "file://" URI names, its escapes decoded to bytes; empty for any other URI.
std::filesystem::path path_of_file_uri(const QString& uri);

// Asks the portal; `done` runs once on the event-loop thread with the answer. Call on the
// event-loop thread.
void ask_portal_file_chooser(const QDBusConnection& bus, const FileChooserRequest& request,
                             std::function<void(PortalAnswer)> done);

}  // namespace zavo

Q_DECLARE_METATYPE(zavo::PortalFilterRule)
Q_DECLARE_METATYPE(zavo::PortalFilter)
