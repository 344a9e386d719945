// The file dialogs: the desktop's file chooser through a fake XDG desktop portal on a private
// bus (what is asked, each kind of answer, a forged answer), and Qt's own dialog when no portal
// answers (its starting folder, and its texts, sizes and dates in the current language).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDialogButtonBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "core/app/localization.hpp"
#include "desktop_services.hpp"
#include "host/linux/portal_file_chooser.hpp"
#include "host/linux/qt_dialogs.hpp"
#include "host/linux/qt_ui_thread.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using test::serve_until;
using Answer = std::expected<std::optional<fs::path>, std::string>;

class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
  Q_PROPERTY(uint version READ version)

 public:
  struct Asked {
    QString method;
    QString parent;
    QString title;
    QVariantMap options;
  };
  explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
  uint version() const { return 3; }

  std::vector<Asked> asked;
  uint code = 0;
  QStringList uris;
  std::optional<QDBusConnection> forger;  // sends a forged answer first

 public slots:
  QDBusObjectPath SaveFile(const QString& parent, const QString& title, const QVariantMap& options,
                           const QDBusMessage& m) {
    return answer("SaveFile", parent, title, options, m);
  }
  QDBusObjectPath OpenFile(const QString& parent, const QString& title, const QVariantMap& options,
                           const QDBusMessage& m) {
    return answer("OpenFile", parent, title, options, m);
  }

 private:
  QDBusObjectPath answer(const QString& method, const QString& parent, const QString& title, const QVariantMap& options,
                         const QDBusMessage& m) {
    asked.push_back({method, parent, title, options});
    QString sender = m.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                               .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    // The user answers a moment later.
    QTimer::singleShot(10, this, [this, handle] {
      auto response = [&](uint c, const QStringList& u) {
        return QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                          QStringLiteral("Response"))
               << c << QVariantMap{{QStringLiteral("uris"), u}};
      };
      if (forger) forger->send(response(0, {QStringLiteral("file:///tmp/forged.csv")}));
      bus_.send(response(code, uris));
    });
    return QDBusObjectPath(handle);
  }
  QDBusConnection bus_;
};

class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    address_ = QString::fromStdString(bus_.line());
    std::string pattern = (fs::temp_directory_path() / "zavo-dialogs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home" / "Documents");
    old_home_ = qgetenv("HOME");
    old_config_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString((root_ / "home").string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root_ / "config").string()));
    // The test runs in a folder of its own that the dialogs must not start in.
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
  }
  void TearDown() override {
    dialogs_.reset();
    portal_.reset();
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("portal");
    QDBusConnection::disconnectFromBus("forger");
    fs::current_path(old_cwd_);
    qputenv("HOME", old_home_);
    qputenv("XDG_CONFIG_HOME", old_config_);
    use_qt_translations(Language::EnUs);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start_portal() {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, "portal");
    portal_ = std::make_unique<FakePortal>(bus);
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", portal_.get(),
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
  }

  // Runs `call` on a thread of its own (as the command tasks do) and serves events until it ends.
  template <class Call>
  Answer ask(Call call) {
    if (!dialogs_) dialogs_ = std::make_unique<QtDialogs>(ui_, QDBusConnection::connectToBus(address_, "client"));
    std::promise<Answer> promise;
    auto future = promise.get_future();
    std::thread worker([&] { promise.set_value(call(*dialogs_)); });
    const bool answered =
        serve_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (!answered) dialogs_->shutdown();
    worker.join();
    EXPECT_TRUE(answered) << "the dialog did not answer";
    return future.get();
  }
  Answer save(const std::string& title = "Export drink history") {
    return ask([&](Dialogs& d) { return d.save_file({title, "zavo-drink-history-20261214.csv", {{"CSV", {"csv"}}}}); });
  }

  test::PrivateBus bus_;
  QString address_;
  fs::path root_, old_cwd_;
  QByteArray old_home_, old_config_;
  QObject anchor_;
  QtUiThread ui_{&anchor_};
  std::unique_ptr<FakePortal> portal_;
  std::unique_ptr<QtDialogs> dialogs_;
};

TEST_F(FileDialogsTest, ThePortalsChooserIsAskedAndItsAnswerUsed) {
  start_portal();
  const fs::path documents = root_ / "home" / "Documents";
  // A folder with a space and a name beyond ASCII, escaped in the URI as the portal sends it.
  portal_->uris = {QStringLiteral("file://") +
                   QString::fromStdString((root_ / "My%20Exports" / "st%C3%A4ts.csv").string())};
  Answer saved = save();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  ASSERT_TRUE(saved->has_value());
  EXPECT_EQ(**saved, root_ / "My Exports" / "st\xC3\xA4ts.csv");

  ASSERT_EQ(portal_->asked.size(), 1u);
  const auto& asked = portal_->asked[0];
  EXPECT_EQ(asked.method, "SaveFile");
  EXPECT_EQ(asked.title, "Export drink history");
  EXPECT_EQ(asked.parent, "");
  EXPECT_EQ(asked.options.value("current_name").toString(), "zavo-drink-history-20261214.csv");
  EXPECT_EQ(asked.options.value("current_folder").toByteArray(), QByteArray::fromStdString(documents.string()) + '\0');
  EXPECT_TRUE(asked.options.value("modal").toBool());
  const auto filters = qdbus_cast<PortalFilterList>(asked.options.value("filters"));
  ASSERT_EQ(filters.size(), 1);
  EXPECT_EQ(filters[0].name, "CSV");
  ASSERT_EQ(filters[0].rules.size(), 1);
  EXPECT_EQ(filters[0].rules[0].type, 0u);
  EXPECT_EQ(filters[0].rules[0].pattern, "*.csv");

  // Cancelled (1) or ended another way (2, Escape in GTK's chooser): nothing chosen, and no
  // second dialog opens (one that does is counted and closed).
  int qt_dialogs = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
        ++qt_dialogs;
        dialog->reject();
      }
    }
  });
  watch.start(20);
  for (uint code : {1u, 2u}) {
    portal_->code = code;
    Answer cancelled = save();
    ASSERT_TRUE(cancelled.has_value()) << code << ": " << cancelled.error();
    EXPECT_FALSE(cancelled->has_value()) << code;
  }
  watch.stop();
  EXPECT_EQ(qt_dialogs, 0);
  EXPECT_EQ(portal_->asked.size(), 3u);

  // An answer that is not a local file is an error, not a path.
  portal_->code = 0;
  portal_->uris = {QStringLiteral("sftp://elsewhere/stats.csv")};
  Answer remote = save();
  ASSERT_FALSE(remote.has_value());
  EXPECT_EQ(remote.error(), "the chosen location is not a file path");

  // Opening a file: OpenFile, one file, the documents folder, no suggested name. Without a
  // documents folder, the home folder.
  fs::remove(documents);
  portal_->uris = {QStringLiteral("file:///var/backups/zavo.json")};
  Answer opened = ask([](Dialogs& d) { return d.open_file({"Import", {{"JSON", {"json"}}}}); });
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->value(), fs::path("/var/backups/zavo.json"));
  const auto& open = portal_->asked.back();
  EXPECT_EQ(open.method, "OpenFile");
  EXPECT_FALSE(open.options.contains("current_name"));
  EXPECT_FALSE(open.options.value("multiple").toBool());
  EXPECT_EQ(open.options.value("current_folder").toByteArray(),
            QByteArray::fromStdString((root_ / "home").string()) + '\0');
}

TEST_F(FileDialogsTest, AnAnswerFromAnyoneButThePortalIsIgnored) {
  start_portal();
  portal_->forger = QDBusConnection::connectToBus(address_, "forger");
  portal_->uris = {QStringLiteral("file:///home/user/real.csv")};
  Answer saved = save();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->value(), fs::path("/home/user/real.csv"));
}

TEST(FileUris, OnlyLocalFilesArePaths) {
  EXPECT_EQ(path_of_file_uri("file:///a/b%20c.csv"), fs::path("/a/b c.csv"));
  EXPECT_EQ(path_of_file_uri("file://localhost/a.csv"), fs::path("/a.csv"));
  EXPECT_EQ(path_of_file_uri("file:///a/%FF.png"), fs::path("/a/\xFF.png"));
  EXPECT_EQ(path_of_file_uri("file://other-host/a.csv"), fs::path());
  EXPECT_EQ(path_of_file_uri("https://example.org/a.csv"), fs::path());
  EXPECT_EQ(path_of_file_uri("file:///a%00b"), fs::path());
}

// What Qt's dialog shows once it is up, and the file the "user" then picks.
struct QtDialogSeen {
  QString title, folder, file, accept_text;
};

// The size and date columns of `name` in the list of Qt's dialog, once it is listed.
std::optional<std::pair<QString, QString>> listed(QFileDialog* dialog, const QString& name) {
  auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!view || !view->model()) return std::nullopt;
  const QAbstractItemModel* model = view->model();
  const QModelIndex folder = view->rootIndex();
  for (int row = 0; row < model->rowCount(folder); ++row) {
    if (model->index(row, 0, folder).data().toString() != name) continue;
    const QString size = model->index(row, 1, folder).data().toString();
    const QString date = model->index(row, 3, folder).data().toString();
    if (!size.isEmpty() && !date.isEmpty()) return std::pair{size, date};
  }
  return std::nullopt;
}

TEST_F(FileDialogsTest, WithoutAPortalQtsDialogSpeaksTheCurrentLanguage) {
  struct Case {
    Language language;
    const char* accept;  // the save button, from Qt's own translations
    const char* size;    // how a file of 1,190 bytes starts in its list
    const char* date;    // and its date, 14 December 2026
  };
  // A file the list shows: its size and date as the program's language writes them, not the system's.
  const fs::path shown = root_ / "home" / "Documents" / "older.csv";
  {
    QFile file(QString::fromStdString(shown.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1190, 'x'));
    file.close();  // (the write, flushed at the close, would set the time again)
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 14), QTime(9, 5)), QFileDevice::FileModificationTime));
  }
  for (const Case c :
       {Case{Language::DeDe, "S&peichern", "1,16", "14.12.26"}, Case{Language::EnUs, "&Save", "1.16", "12/14/26"},
        Case{Language::FrFr, "&Enregistrer", "1,16", "14/12/2026"}}) {
    SCOPED_TRACE(std::string(language_code(c.language)));
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(c.language));
    const fs::path picked = root_ / "home" / "Documents" / "picked.csv";
    std::optional<QtDialogSeen> seen;
    std::optional<std::pair<QString, QString>> file_columns;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog || !dialog->isVisible()) continue;
        if (!seen) {
          QString accept_text;
          if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
            for (QAbstractButton* b : box->buttons()) {
              if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) accept_text = b->text();
            }
          }
          seen = QtDialogSeen{dialog->windowTitle(), dialog->directory().absolutePath(),
                              dialog->selectedFiles().value(0), accept_text};
        }
        if (!file_columns) file_columns = listed(dialog, QStringLiteral("older.csv"));
        if (!file_columns) continue;
        // The user types another name into the name field, and saves once the dialog has taken it.
        // (selectFile() leaves the field alone once it has the focus, which the dialog gives it
        // whenever its window happens to be activated, so the test types as a user would.)
        const QString wanted = QString::fromStdString(picked.string());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        if (name->text() != QStringLiteral("picked.csv"))
          name->setText(QStringLiteral("picked.csv"));
        else if (dialog->selectedFiles().value(0) == wanted)
          QMetaObject::invokeMethod(dialog, "accept");
      }
    });
    poll.start(20);
    Answer saved = save("Trinkmeldungen exportieren");
    poll.stop();
    ASSERT_TRUE(seen.has_value());
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->value(), picked);
    const QString documents = QString::fromStdString((root_ / "home" / "Documents").string());
    EXPECT_EQ(seen->title, "Trinkmeldungen exportieren");
    EXPECT_EQ(seen->folder, documents);
    EXPECT_EQ(seen->file, documents + "/zavo-drink-history-20261214.csv");
    EXPECT_EQ(seen->accept_text, QString::fromUtf8(c.accept));
    ASSERT_TRUE(file_columns.has_value());
    EXPECT_TRUE(file_columns->first.startsWith(QString::fromUtf8(c.size))) << file_columns->first.toStdString();
    EXPECT_TRUE(file_columns->second.startsWith(QString::fromUtf8(c.date))) << file_columns->second.toStdString();
  }
}

}  // namespace
}  // namespace zavo

#include "file_dialogs_test.moc"
