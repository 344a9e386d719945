#include "host/linux/qt_dialogs.hpp"

#include <chrono>
#include <future>
#include <memory>

#include <QFileDialog>

namespace zavo {

std::string file_dialog_filter_text(const std::vector<FileDialogFilter>& filters) {
  std::string text;
  for (const auto& filter : filters) {
    if (!text.empty()) text += ";;";
    text += filter.name + " (";
    for (std::size_t i = 0; i < filter.extensions.size(); ++i) {
      if (i > 0) text += ' ';
      text += "*." + filter.extensions[i];
    }
    text += ')';
  }
  return text;
}

QtDialogs::Answer QtDialogs::ask(std::function<QString()> show, const char* what) {
  if (ui_.is_ui_thread()) {
    return std::unexpected(std::string("the ") + what + " cannot be awaited on the event-loop thread");
  }
  if (stopping_) return std::unexpected(std::string("the application is shutting down"));
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  ui_.post([promise, show = std::move(show)] {
    const QString chosen = show();
    if (chosen.isEmpty()) {
      promise->set_value(std::optional<std::filesystem::path>{});
      return;
    }
    const QByteArray bytes = QFile::encodeName(chosen);
    promise->set_value(std::optional<std::filesystem::path>(std::filesystem::path(bytes.toStdString())));
  });
  // The user may take as long as they like; only the end of the event loop stops the wait. A
  // dropped closure breaks the promise, which ends the wait too.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (stopping_) return std::unexpected(std::string("the application is shutting down"));
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the ") + what + " could not be shown");
  }
}

QtDialogs::Answer QtDialogs::save_file(const SaveDialogRequest& request) {
  return ask(
      [request] {
        return QFileDialog::getSaveFileName(nullptr, QString::fromStdString(request.title),
                                            QString::fromStdString(request.default_name),
                                            QString::fromStdString(file_dialog_filter_text(request.filters)));
      },
      "save dialog");
}

QtDialogs::Answer QtDialogs::open_file(const OpenDialogRequest& request) {
  return ask(
      [request] {
        return QFileDialog::getOpenFileName(nullptr, QString::fromStdString(request.title), QString(),
                                            QString::fromStdString(file_dialog_filter_text(request.filters)));
      },
      "open dialog");
}

}  // namespace zavo
