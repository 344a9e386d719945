#pragma once
// Native file dialogs as the core sees them. The host shows them on the event-loop thread; the
// caller (a task on the asynchronous runtime) waits for the user's answer.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavo {

struct FileDialogFilter {
  std::string name;                     // "PNG"
  std::vector<std::string> extensions;  // {"png"}, without the dot
};

struct SaveDialogRequest {
  std::string title;
  std::string default_name;  // file name only; no starting folder
  std::vector<FileDialogFilter> filters;
};

struct OpenDialogRequest {
  std::string title;
  std::vector<FileDialogFilter> filters;  // one file is picked; no starting folder
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Blocks until the user answers: the chosen path, nothing when cancelled, or the dialog
  // facility's error text (also when the choice is not a file-system path). May be called from
  // any thread except the event-loop thread.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> save_file(
      const SaveDialogRequest& request) = 0;
  // The same for picking one existing file. A facility without an open dialog answers an error.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> open_file(const OpenDialogRequest&) {
    return std::unexpected(std::string("the open dialog is not available"));
  }
};

}  // namespace zavo
