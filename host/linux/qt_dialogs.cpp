/*
 * Carries a file question from a calling thread to the event-loop thread and blocks the caller
 * until a promise delivers the answer. The posted closure asks the portal first and opens Qt's own
 * dialog only when the portal reports Unavailable. Both routes end in the same kinds of result: a
 * path, an empty optional when the user cancels, or an error text. The count of open dialogs
 * changes only on the event-loop thread and so needs no lock, while stopping_ is atomic because
 * both sides read it.
 */
#include "host/linux/qt_dialogs.hpp"

#include <chrono>
#include <future>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QPointer>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>
#include <QWidget>

#include "host/linux/portal_file_chooser.hpp"

namespace zavo {

using Answer = std::expected<std::optional<std::filesystem::path>, std::string>;

// Holds its own copies of the request's fields, because the posted closure can still be queued
// after the caller has given up waiting at shutdown.
struct QtDialogs::Ask {
  bool save = true;
  std::string title;
  std::string default_name;
  std::vector<FileDialogFilter> filters;
};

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

QString dialog_start_folder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The standard location is only a configured name and need not exist on disk, so it counts only
  // when it is a folder.
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

// The two statics carry the state from call to call without a lock, which is why the calls have to
// stay on one thread.
void use_qt_translations(Language language) {
  static std::unique_ptr<QTranslator> installed;
  static std::optional<Language> installed_for;
  if (installed_for == language) return;
  // Recorded before loading, so a language without a translation file is not looked up again at
  // each dialog.
  installed_for = language;
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  QString name =
      QString::fromUtf8(language_code(language).data(), static_cast<qsizetype>(language_code(language).size()));
  // Turns a code such as "pt-BR" into "pt_BR", the form used in the names of Qt's translation
  // files.
  name.replace(QLatin1Char('-'), QLatin1Char('_'));
  auto translator = std::make_unique<QTranslator>();
  // qtbase_pt_BR, else qtbase_pt; English needs none when its file is missing.
  if (translator->load(QLocale(name), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Installing does not pass ownership to the application, so the static pointer has to keep the
    // translator alive. When loading fails nothing is kept and the texts built into Qt show.
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
  }
}

namespace {

// The file list of Qt's dialog with its sizes and dates in the program's language: Qt writes them
// in the system's, whatever the program speaks ("17 Dec", "1.16 KiB" in a German program).
class FileColumnsInLanguage : public QIdentityProxyModel {
 public:
  FileColumnsInLanguage(QLocale locale, QObject* parent) : QIdentityProxyModel(parent), locale_(std::move(locale)) {}

  // Only the displayed text of the size and date columns is replaced; other roles and columns, and
  // the size cell of a folder, pass through to the base class.
  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role == Qt::DisplayRole && files && (index.column() == kSize || index.column() == kModified)) {
      // The index belongs to this proxy, while the file system model accepts only its own indexes.
      const QModelIndex source = mapToSource(index);
      if (index.column() == kModified) return locale_.toString(files->lastModified(source), QLocale::ShortFormat);
      if (!files->isDir(source)) return locale_.formattedDataSize(files->size(source));
    }
    return QIdentityProxyModel::data(index, role);
  }

 private:
  static constexpr int kSize = 1;      // the file system model's columns
  static constexpr int kModified = 3;  // (name, size, type, date modified)
  QLocale locale_;
};

// Qt's own dialog, modal to `parent`, in the program's language; answers on return.
Answer qt_dialog(bool save, const QString& title, const QString& start, const QString& filter, QWidget* parent) {
  const Language language = current_language();
  use_qt_translations(language);
  QString name =
      QString::fromUtf8(language_code(language).data(), static_cast<qsizetype>(language_code(language).size()));
  const QLocale locale(name.replace(QLatin1Char('-'), QLatin1Char('_')));
  QFileDialog dialog(parent, title, start, filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // AnyFile lets the user type a name that does not exist yet; ExistingFile insists on one that
  // does.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setLocale(locale);
  // The dialog is the proxy's parent and deletes it, so the proxy must not be freed here.
  dialog.setProxyModel(new FileColumnsInLanguage(locale, &dialog));
  // value(0) yields an empty string for an empty selection, which then counts as cancelled like a
  // closed dialog.
  const QString chosen = dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  if (chosen.isEmpty()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>(std::filesystem::path(QFile::encodeName(chosen).toStdString()));
}

}  // namespace

// The listener hears only the steps from 0 to 1 and from 1 to 0: two overlapping dialogs count 1,
// 2, 1, 0 and cause one true and one false.
void QtDialogs::dialog_opened() {
  if (open_dialogs_++ == 0 && open_listener_) open_listener_(true);
}

void QtDialogs::dialog_closed() {
  if (--open_dialogs_ == 0 && open_listener_) open_listener_(false);
}

Answer QtDialogs::save_file(const SaveDialogRequest& request) {
  return ask({true, request.title, request.default_name, request.filters});
}

Answer QtDialogs::open_file(const OpenDialogRequest& request) {
  return ask({false, request.title, {}, request.filters});
}

Answer QtDialogs::ask(Ask ask) {
  // Waiting here on the event-loop thread would block the very loop that has to run the posted
  // closure.
  if (ui_.is_ui_thread())
    return std::unexpected(std::string("a file dialog cannot be awaited on the event-loop thread"));
  if (stopping_) return std::unexpected(std::string("the application is shutting down"));
  // Shared, because std::function needs copyable closures and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  ui_.post([this, promise, ask = std::move(ask)] {
    QWidget* parent = parent_ ? parent_() : nullptr;
    FileChooserRequest request;
    request.save = ask.save;
    request.title = QString::fromStdString(ask.title);
    request.current_name = QString::fromStdString(ask.default_name);
    request.folder = dialog_start_folder();
    request.filters = ask.filters;
    if (parent) request.parent_window = QStringLiteral("x11:%1").arg(static_cast<qulonglong>(parent->winId()), 0, 16);
    // The window may be destroyed while the portal's chooser is open; the guard then turns null
    // and Qt's dialog opens without a parent.
    const QPointer<QWidget> parent_guard(parent);
    dialog_opened();
    ask_portal_file_chooser(bus_, request, [this, promise, request, parent_guard](PortalAnswer answer) {
      // The count goes down before the promise is set, so the open listener has been told by the
      // time the caller continues.
      const auto answered = [this, &promise](Answer value) {
        dialog_closed();
        promise->set_value(std::move(value));
      };
      switch (answer.kind) {
        case PortalAnswer::Kind::Chosen:
          answered(std::optional<std::filesystem::path>(std::move(answer.path)));
          return;
        case PortalAnswer::Kind::Cancelled:
          answered(std::optional<std::filesystem::path>{});
          return;
        case PortalAnswer::Kind::Failed:
          answered(std::unexpected(std::move(answer.error)));
          return;
        case PortalAnswer::Kind::Unavailable:
          break;
      }
      // The portal's answer can arrive after shutdown began, when no new modal dialog may start.
      if (stopping_) {
        answered(std::unexpected(std::string("the application is shutting down")));
        return;
      }
      // For saving, folder "/docs" and name "a.csv" start the dialog at "/docs/a.csv"; for
      // opening, the folder alone is enough.
      const QString start = request.save ? QDir(request.folder).filePath(request.current_name) : request.folder;
      answered(qt_dialog(request.save, request.title, start,
                         QString::fromStdString(file_dialog_filter_text(request.filters)), parent_guard.data()));
    });
  });
  // The user may take as long as they like; only the end of the event loop stops the wait. A
  // dropped closure breaks the promise, which ends the wait too.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (stopping_) return std::unexpected(std::string("the application is shutting down"));
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the file dialog could not be shown"));
  }
}

}  // namespace zavo
