/*
 * Checks that start at login is switched on and off through a desktop entry file whose Exec line
 * carries the program's path. A small parser undoes the escaping independently of the code under
 * test, so writer and reader cannot share the same mistake. The tests build entries from a fake
 * executable path inside a fresh temporary folder, then look at the text, the file and the error
 * messages. The language and XDG_CONFIG_HOME are shared by the whole process, so whatever a test
 * changes there is put back. The last test hands entries to the desktop's own tools and needs them
 * installed.
 */
#include "core/app/autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app/localization.hpp"
#include "core/base/atomic_file.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

// Reads an entry's Exec= line back the way a desktop reads it: the key file's string escapes,
// then the Exec quoting, then "%%" as one "%".
std::optional<std::vector<std::string>> exec_argv(std::string_view entry) {
  std::string raw;
  bool found = false;
  while (!entry.empty()) {
    const auto eol = entry.find('\n');
    std::string_view line = entry.substr(0, eol);
    // A last line without a newline is still read: the rest of the text becomes the line and the
    // entry becomes empty, which ends the loop.
    entry = eol == std::string_view::npos ? std::string_view{} : entry.substr(eol + 1);
    if (line.starts_with("Exec=")) {
      if (found) return std::nullopt;  // a second Exec= line
      raw = std::string(line.substr(5));
      found = true;
    }
  }
  if (!found) return std::nullopt;
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      value += raw[i];
      continue;
    }
    // A backslash at the very end has nothing to escape, so the value is refused.
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case 's':
        value += ' ';
        break;
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case '\\':
        value += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  // Splitting must run on the unescaped value, because the two layers nest: \\" in the file is \"
  // here, and the quoting rules below turn that into a plain quote.
  std::vector<std::string> argv;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (value[i] == '"') {
      // The loop has no condition of its own and ends at the closing quote or by refusing the
      // value. Quoted spaces stay in the argument, and "" yields an empty argument.
      for (++i;; ++i) {
        if (i == value.size()) return std::nullopt;  // unterminated
        if (value[i] == '"') break;
        if (value[i] == '\\') {
          // The backslash is stepped over first, so the line after this branch appends the escaped
          // character itself. Just the four listed characters may follow it.
          if (++i == value.size() || std::string_view("\"`$\\").find(value[i]) == std::string_view::npos) {
            return std::nullopt;
          }
        } else if (std::string_view("`$").find(value[i]) != std::string_view::npos) {
          return std::nullopt;  // must be escaped inside quotes
        }
        arg += value[i];
      }
      ++i;
    } else {
      while (i < value.size() && value[i] != ' ') {
        // Outside quotes these characters are reserved, so a writer that forgot to quote a path is
        // caught here instead of passing by luck.
        if (std::string_view("\"'\\><~|&;$*?#()`").find(value[i]) != std::string_view::npos) return std::nullopt;
        arg += value[i++];
      }
    }
    std::string expanded;
    // Percent signs are folded per argument after the quotes are gone: 100%% sure becomes 100%
    // sure, while %f or a lone final % refuses the whole line.
    for (std::size_t k = 0; k < arg.size(); ++k) {
      if (arg[k] == '%') {
        if (k + 1 == arg.size() || arg[k + 1] != '%') return std::nullopt;  // a field code: not ours
        ++k;
      }
      expanded += arg[k];
    }
    argv.push_back(std::move(expanded));
  }
  return argv;
}

class FakeSystemInfo final : public SystemInfo {
 public:
  OsFacts os_facts() const override { return {"linux", "", "x86_64"}; }
  std::expected<fs::path, std::string> executable_path() const override {
    if (!program) return std::unexpected(std::string("No such file or directory (os error 2)"));
    return *program;
  }
  // Resetting this makes executable_path fail with a fixed text, which a test then expects back
  // unchanged.
  std::optional<fs::path> program = fs::path("/opt/Zavo/zavo");
};

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters in place, so it needs a mutable
    // buffer, and the folder name is taken from that buffer afterwards.
    std::string pattern = (fs::temp_directory_path() / "zavo-autostart-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    saved_language_ = CURRENT_LANGUAGE.load();
  }
  void TearDown() override {
    CURRENT_LANGUAGE = saved_language_;
    std::error_code ec;
    // Owner rights are restored before the removal, since a folder without them could not be
    // emptied. The error code overloads keep a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // The fixture creates neither config nor autostart, so enabling has to make the missing parent
  // folders itself.
  fs::path entry() const { return dir_ / "config" / "autostart" / "com.zavo.app.desktop"; }

  fs::path dir_;
  std::uint8_t saved_language_ = 0;
  FakeSystemInfo system_;
};

TEST_F(AutostartTest, ExecLineRoundTripsAnyPath) {
  const std::string paths[] = {
      "/opt/Zavo/zavo",
      "/home/ann/My Apps/Zavo Beta/zavo",
      R"(/home/ann/"quoted" dir/zavo)",
      R"(/tmp/a$HOME`id`\b/zavo)",
      "/tmp/100% sure/zavo",
      "/tmp/new\nline\tand\rreturn/zavo",
      "/tmp/Exec=evil --x/zavo",
      "/tmp/\xe6\xb0\xb4 drink/zavo",
      "/tmp/raw\xff\xfe bytes/zavo",  // not UTF-8: written unchanged
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto text = autostart_entry_text(path);
    ASSERT_TRUE(text) << text.error();
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\n"));
    // Nothing in the path can start a line of its own.
    std::size_t lines = 0;
    // Each newline adds one. A raw newline from the path would push the count above the five lines
    // of a normal entry.
    for (char c : *text) lines += c == '\n';
    EXPECT_EQ(lines, 5u) << *text;
    auto argv = exec_argv(*text);
    ASSERT_TRUE(argv) << *text;
    // A path with a "%" goes through the shell (see GioAndTheValidatorAcceptEveryPath).
    const auto expected = path.find('%') == std::string::npos
                              ? std::vector<std::string>{path, "--silent"}
                              : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --silent", path};
    EXPECT_EQ(*argv, expected) << *text;
  }
  // Quoting puts one backslash before each " and $, and the key file's escape doubles it, so a
  // quote in the path ends up as \\" in the line.
  EXPECT_EQ(*autostart_exec_value(R"(/a b/"c"/$d)"), R"("/a b/\\"c\\"/\\$d" --silent)");
  // The path's single backslash doubles twice, from one to two by quoting and to four by the key
  // file escape, and the % is written as %%. The shell receives the path as $0, so it never parses
  // it as script text.
  EXPECT_EQ(*autostart_exec_value(R"(/x\y%)"), R"(/bin/sh -c "exec \\"\\$0\\" --silent" "/x\\\\y%%")");
  EXPECT_FALSE(autostart_exec_value(std::string("/tmp/bell\a/zavo")));
}

TEST_F(AutostartTest, EnableIsEnabledDisable) {
  system_.program = "/home/ann/My \"Apps\"/zavo";
  Autostart autostart(entry(), system_);
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.disable());  // nothing to remove is no failure

  // The second round enables over an existing entry, which must replace it and not fail or add
  // another file.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(enable_silent_autostart(autostart));
    EXPECT_EQ(autostart.is_enabled(), true);
    auto text = read_file(entry());
    ASSERT_TRUE(text);
    EXPECT_EQ(exec_argv(*text), (std::vector<std::string>{system_.program->string(), "--silent"}));
    // One entry and no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
  }
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart.is_enabled(), false);

  // An entry hidden by the user counts as off.
  ASSERT_TRUE(write_file_atomic(entry(), "[Desktop Entry]\nType=Application\nExec=zavo\nHidden = true\n"));
  EXPECT_EQ(autostart.is_enabled(), false);
  // Hidden counts only within the [Desktop Entry] group, so the true in another group does not
  // switch the entry off.
  ASSERT_TRUE(write_file_atomic(entry(), "[Other]\nHidden=true\n[Desktop Entry]\nHidden=false\n"));
  EXPECT_EQ(autostart.is_enabled(), true);
}

TEST_F(AutostartTest, FailuresAnswerTheirTextAndLeaveStartAtLoginOff) {
  Autostart autostart(entry(), system_);
  // With German selected, a translated message can be told apart from a system text that is passed
  // on as it is.
  CURRENT_LANGUAGE = static_cast<std::uint8_t>(Language::DeDe);

  // The executable's path cannot be read: its own text, untranslated; the old entry is gone.
  ASSERT_TRUE(autostart.enable());
  system_.program.reset();
  // The entry written by the enable above must be removed by this failing call, or login would
  // keep starting an outdated command.
  auto no_path = enable_silent_autostart(autostart);
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(entry()));

  // The folder cannot be made: a file stands where it should be.
  system_.program = "/opt/Zavo/zavo";
  Autostart blocked(dir_ / "file" / "autostart" / "com.zavo.app.desktop", system_);
  { std::ofstream(dir_ / "file") << "x"; }
  auto no_folder = enable_silent_autostart(blocked);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("Der Autostart-Ordner konnte nicht geöffnet werden: "))
      << no_folder.error();
  // Being longer than the prefix proves that a cause follows the colon.
  EXPECT_GT(no_folder.error().size(), std::string_view("Der Autostart-Ordner konnte nicht geöffnet werden: ").size());

  // The entry cannot be written: a folder stands in its place.
  fs::create_directories(entry());
  auto no_write = enable_silent_autostart(autostart);
  ASSERT_FALSE(no_write);
  EXPECT_TRUE(no_write.error().starts_with("Der Autostart-Befehl konnte nicht gespeichert werden: "))
      << no_write.error();
  // A folder at the entry's path exists but is no entry, so existence alone must not count as
  // enabled.
  EXPECT_EQ(autostart.is_enabled(), false);

  // A path that a desktop entry cannot carry.
  CURRENT_LANGUAGE = static_cast<std::uint8_t>(Language::EnUs);
  // The folder from the previous step has to go, or the final check that nothing exists would fail
  // for the wrong reason.
  fs::remove_all(entry());
  system_.program = std::string("/tmp/a\x01/zavo");
  auto control = enable_silent_autostart(autostart);
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error(), "Failed to save the autostart command: the program path contains a control character");
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(AutostartTest, EntryPathFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. The optional keeps
  // an unset variable distinct from an empty one.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  EXPECT_EQ(autostart_entry_path(), dir_ / "cfg" / "autostart" / "com.zavo.app.desktop");
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// The desktop's own tools on the written entry: desktop-file-validate accepts it, and GLib's
// launcher (gio launch) starts the program with exactly its path and "--silent", whatever the
// folder's name holds.
TEST_F(AutostartTest, GioAndTheValidatorAcceptEveryPath) {
  for (const char* tool : {"/usr/bin/gio", "/usr/bin/desktop-file-validate"}) {
    ASSERT_TRUE(fs::exists(tool)) << tool << " is missing (scripts/packages.txt installs it)";
  }
  const std::string folders[] = {
      "My Apps",        "My \"Apps\" $HOME `x` \\ dir", "100% sure",
      "50%% and %u %f", "it's a 'quoted' $(dir)",       "mixed % \" $ \\ ` end",
  };
  int n = 0;
  for (const auto& name : folders) {
    SCOPED_TRACE(name);
    const fs::path folder = dir_ / std::to_string(n++) / name;
    fs::create_directories(folder);
    const fs::path program = folder / "zavo";
    // The counter has already advanced, so folder 0 pairs with argv1.txt. A new name per round
    // keeps an earlier result from satisfying the wait below.
    const fs::path out = dir_ / ("argv" + std::to_string(n) + ".txt");
    // The script records $0 and its arguments in brackets, one per line. It writes to a .tmp file
    // and renames it, so the polling loop never reads a half-written result.
    ASSERT_TRUE(write_file_atomic(program, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                                               out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                                               out.string() + "'\n"));
    fs::permissions(program, fs::perms::owner_all);
    system_.program = program;
    Autostart autostart(entry(), system_);
    ASSERT_TRUE(enable_silent_autostart(autostart));
    auto text = read_file(entry());
    ASSERT_TRUE(text);

    const fs::path report = dir_ / "validate.txt";
    const std::string validate =
        "/usr/bin/desktop-file-validate '" + entry().string() + "' >'" + report.string() + "' 2>&1";
    EXPECT_EQ(std::system(validate.c_str()), 0) << *text << read_file(report).value_or("");
    // The report must also be empty, because a warning can come with exit code 0. An unreadable
    // report turns into "?" and fails.
    EXPECT_EQ(read_file(report).value_or("?"), "") << *text;

    const std::string launch = "/usr/bin/gio launch '" + entry().string() + "' >'" + report.string() + "' 2>&1";
    ASSERT_EQ(std::system(launch.c_str()), 0) << *text << read_file(report).value_or("");
    // The launcher may return before the program has written its file, so this waits up to 200
    // times 50 ms, which is 10 seconds.
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto argv = read_file(out);
    ASSERT_TRUE(argv) << argv.error();
    EXPECT_EQ(*argv, "[" + program.string() + "]\n[--silent]\n") << *text;
  }
}

}  // namespace
}  // namespace zavo
