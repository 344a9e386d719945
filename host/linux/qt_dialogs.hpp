#pragma once
// The native save dialog (QFileDialog), shown on the event-loop thread for a caller on another
// thread.
#include <atomic>

#include "core/ports/dialogs.hpp"
#include "core/ports/ui_thread.hpp"

namespace zavo {

class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(UiThread& ui) : ui_(ui) {}

  std::expected<std::optional<std::filesystem::path>, std::string> save_file(const SaveDialogRequest& request) override;

  // The event loop is ending: waiting callers return an error at once, new calls fail.
  void shutdown() { stopping_ = true; }

 private:
  UiThread& ui_;
  std::atomic<bool> stopping_{false};
};

// "PNG (*.png);;CSV (*.csv)".
std::string file_dialog_filter_text(const std::vector<FileDialogFilter>& filters);

}  // namespace zavo
