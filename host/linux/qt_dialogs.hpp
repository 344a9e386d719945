#pragma once
// The file dialogs, shown on the event-loop thread for a caller on another thread: the desktop's
// own file chooser through the XDG desktop portal when one answers on the session bus, else Qt's
// dialog with Qt's texts in the current language. Both start in the user's documents folder (the
// home folder when there is none), never in the program's working folder.
#include <atomic>
#include <functional>

#include <QDBusConnection>
#include <QString>

#include "core/app/localization.hpp"
#include "core/ports/dialogs.hpp"
#include "core/ports/ui_thread.hpp"

class QWidget;

namespace zavo {

class QtDialogs final : public Dialogs {
 public:
  // `parent` answers the window the dialogs belong to, or null (called on the event-loop thread).
  explicit QtDialogs(UiThread& ui, QDBusConnection bus = QDBusConnection::sessionBus(),
                     std::function<QWidget*()> parent = {})
      : ui_(ui), bus_(std::move(bus)), parent_(std::move(parent)) {}

  std::expected<std::optional<std::filesystem::path>, std::string> save_file(const SaveDialogRequest& request) override;
  std::expected<std::optional<std::filesystem::path>, std::string> open_file(const OpenDialogRequest& request) override;

  // The event loop is ending: waiting callers return an error at once, new calls fail.
  void shutdown() { stopping_ = true; }

  // Told on the event-loop thread when the first dialog opens (true) and the last one closes
  // (false), so that windows kept above others can step below them meanwhile.
  void set_open_listener(std::function<void(bool open)> listener) { open_listener_ = std::move(listener); }

 private:
  struct Ask;
  std::expected<std::optional<std::filesystem::path>, std::string> ask(Ask ask);

  UiThread& ui_;
  QDBusConnection bus_;
  void dialog_opened();
  void dialog_closed();

  std::function<QWidget*()> parent_;
  std::atomic<bool> stopping_{false};
  // Event-loop thread only.
  std::function<void(bool)> open_listener_;
  int open_dialogs_ = 0;
};

// "PNG (*.png);;CSV (*.csv)".
std::string file_dialog_filter_text(const std::vector<FileDialogFilter>& filters);

// The folder the dialogs start in: the user's documents folder when it exists, else home.
QString dialog_start_folder();

// Installs Qt's own translations (buttons and labels of its dialogs) for `language`, replacing
// the ones installed before. Call on the event-loop thread.
void use_qt_translations(Language language);

}  // namespace zavo
