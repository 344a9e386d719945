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

// The dialogs start in the user's documents folder (or home); the core names no folder.
struct SaveDialogRequest {
  std::string title;
  std::string default_name;  // file name only; no starting folder
  std::vector<FileDialogFilter> filters;
};

struct OpenDialogRequest {
  std::string title;
  std::vector<FileDialogFilter> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Blocks until the user answers: the chosen path, nothing when cancelled, or the dialog
  // facility's error text (also when the choice is not a file-system path). May be called from
  // any thread except the event-loop thread.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> save_file(
      const SaveDialogRequest& request) = 0;
  // The same for choosing one existing file to read. A facility without one answers an error.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> open_file(const OpenDialogRequest& request) {
    (void)request;
    return std::unexpected(std::string("no open dialog is available"));
  }
};

}  // namespace zavo
