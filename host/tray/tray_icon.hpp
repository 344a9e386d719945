#pragma once
// The tray icon "main-tray": a StatusNotifierItem over D-Bus whenever a StatusNotifierWatcher
// runs, else QSystemTrayIcon. Title, tooltip, image and menu are set by the pages (plugin:tray)
// and by the core (TraySink). Event-loop thread, except set_title_tooltip.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QObject>

#include "core/ports/tray_sink.hpp"
#include "core/ports/ui_thread.hpp"
#include "host/linux/status_notifier_item.hpp"
#include "host/linux/native_menu.hpp"

class QMenu;
class QSystemTrayIcon;

namespace zavo {

class TrayIcon final : public QObject, public TraySink {
  Q_OBJECT
 public:
  // `activate_item`: a click on an item or the quit item of a menu.
  TrayIcon(QString id, QImage default_icon, UiThread& ui, DBusMenuObject::Activate activate_item,
           QObject* parent = nullptr);
  ~TrayIcon() override;

  // Exports the item on the session bus; shows the fallback icon while no watcher takes it.
  void start();

  const QString& id() const { return view_.id; }
  const TrayView& view() const { return view_; }
  // True while a StatusNotifierWatcher shows the item.
  bool shown_over_dbus() const { return sni_ != nullptr && sni_->registered(); }

  void set_title(const QString& title);
  void set_tooltip(const QString& tooltip);
  // Nothing: back to the program's own icon.
  void set_icon(const std::optional<QImage>& image);
  void set_menu(std::shared_ptr<const NativeMenu> menu);

  // TraySink: any thread.
  void set_title_tooltip(std::string_view title, std::string_view tooltip) override;
  void shutdown() override { stopping_ = true; }

 private:
  void show_fallback(bool show);
  void rebuild_fallback_menu();

  TrayView view_;
  QImage default_icon_;
  UiThread& ui_;
  DBusMenuObject::Activate activate_item_;
  StatusNotifierExport* sni_ = nullptr;
  QSystemTrayIcon* fallback_ = nullptr;
  std::unique_ptr<QMenu> fallback_menu_;
  std::atomic<bool> stopping_{false};
};

}  // namespace zavo
