#pragma once
// The native save and open dialogs (QFileDialog), shown on the event-loop thread for a caller on
// another thread.
#include <atomic>
#include <functional>

#include <QString>

#include "core/ports/dialogs.hpp"
#include "core/ports/ui_thread.hpp"

namespace zavo {

class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(UiThread& ui) : ui_(ui) {}

  std::expected<std::optional<std::filesystem::path>, std::string> save_file(const SaveDialogRequest& request) override;
  std::expected<std::optional<std::filesystem::path>, std::string> open_file(const OpenDialogRequest& request) override;

  // The event loop is ending: waiting callers return an error at once, new calls fail.
  void shutdown() { stopping_ = true; }

 private:
  using Answer = std::expected<std::optional<std::filesystem::path>, std::string>;
  // Runs `show` (answering the chosen name, empty when cancelled) on the event-loop thread and
  // waits for it.
  Answer ask(std::function<QString()> show, const char* what);

  UiThread& ui_;
  std::atomic<bool> stopping_{false};
};

// "PNG (*.png);;CSV (*.csv)".
std::string file_dialog_filter_text(const std::vector<FileDialogFilter>& filters);

}  // namespace zavo
