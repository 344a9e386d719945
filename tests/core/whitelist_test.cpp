/*
 * Checks how the foreground window's process is traced to a desktop entry, how that entry's name
 * is compared with the user's whitelist, and how the list of installed apps is built. The fixture
 * writes a throwaway tree of desktop files and programs, index() reads it, and FakeProbe supplies
 * the window and the process path, so no real desktop is involved. Log lines are part of the
 * checked behaviour: several tests capture stdout and compare its text.
 */
#include "core/reminders/whitelist.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/reminders/installed_apps.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

// Tests set the two fields directly. An unset window or a pid without an entry in the map plays
// the part of a failed system call.
class FakeProbe final : public ForegroundProbe {
 public:
  std::expected<ForegroundWindow, std::string> active_window() override {
    if (!window) return std::unexpected(std::string("no active window"));
    return *window;
  }
  std::expected<fs::path, std::string> process_executable(std::uint32_t pid) override {
    auto it = executables.find(pid);
    // This text is expected word for word in the "Failed to open process 77" line below.
    if (it == executables.end()) return std::unexpected(std::string("No such file or directory"));
    return it->second;
  }
  std::optional<ForegroundWindow> window;
  std::map<std::uint32_t, fs::path> executables;
};

// Two application folders (user first, then system) and a bin folder on the search path.
class WhitelistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "zavo-apps-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    user_ = root_ / "home/applications";
    system_ = root_ / "usr/applications";
    bin_ = root_ / "bin";
    for (const auto& d : {user_, system_, bin_, root_ / "opt/zoom"}) fs::create_directories(d);
    program("zoom");
    program("meet-bin");
    touch(root_ / "opt/zoom/zoom");
    // Through this link the Viewer entry's TryExec reaches the same file that the Helper entry
    // names in Exec, so two entries claim one program.
    fs::create_symlink(root_ / "opt/zoom/zoom", bin_ / "zoom-link");

    entry(system_, "us.zoom.Zoom.desktop", "Name=Zoom\nName[de]=Zoom DE\nExec=zoom %U\n");
    // The program is meet-bin: the env command and its variable assignment come first and have to
    // be skipped to find it.
    entry(system_, "meet.desktop", "Name=Réunion Écran\nExec=env GDK_BACKEND=x11 meet-bin --flag\n");
    // Nothing exists at this Exec path, so only StartupWMClass can tie a window to this entry.
    entry(system_, "chat.desktop", "Name=Chat\nExec=/nowhere/chat\nStartupWMClass=ChatWindow\n");
    entry(system_, "hidden-helper.desktop",
          "Name=Helper\nNoDisplay=true\nExec=\"" + (root_ / "opt/zoom/zoom").string() + "\" --helper\n");
    entry(system_, "kde/viewer.desktop", "Name=Viewer\nTryExec=zoom-link\nExec=viewer\n");
    user_program_ = root_ / "bin/zoom";
  }
  void TearDown() override { fs::remove_all(root_); }

  void program(const std::string& name) { touch(bin_ / name); }
  static void touch(const fs::path& p) { std::ofstream(p) << "#!/bin/sh\n"; }
  static void entry(const fs::path& dir, const std::string& id, const std::string& body,
                    const std::string& type = "Application") {
    // An id may contain a subfolder, as in "kde/viewer.desktop", so the parent is created before
    // the file is opened.
    fs::create_directories((dir / id).parent_path());
    // The trailing action group has a Name of its own; a parser that ignored group borders could
    // take "Other" for the application's name.
    std::ofstream(dir / id) << "# comment\n[Desktop Entry]\nType=" << type << "\n"
                            << body << "\n[Desktop Action new]\nName=Other\n";
  }
  // The folders are in order of precedence, with one that does not exist between them to show that
  // it is tolerated. The search path is only bin_, so programs installed on the machine do not
  // interfere.
  InstalledApps index() { return InstalledApps({user_, root_ / "missing", system_}, "Zavo", bin_.string()); }

  // Builds a new ForegroundWhitelist on each call, while the index comes from the caller and keeps
  // its state between calls.
  bool check(InstalledApps& apps, std::uint32_t pid, const fs::path& exe, std::vector<std::string> whitelist,
             std::vector<std::string> wm_class = {}) {
    probe_.window = ForegroundWindow{pid, std::move(wm_class)};
    probe_.executables[pid] = exe;
    AppSettings settings;
    settings.whitelist_apps = std::move(whitelist);
    ForegroundWhitelist check(probe_, apps);
    return check.check_whitelist(settings);
  }

  fs::path root_, user_, system_, bin_, user_program_;
  FakeProbe probe_;
};

TEST_F(WhitelistTest, ExecArgumentsFollowDesktopEntryQuoting) {
  using V = std::vector<std::string>;
  EXPECT_EQ(exec_arguments("zoom %U"), (V{"zoom", "%U"}));
  EXPECT_EQ(exec_arguments(R"("/opt/My App/run" --x "a \"b\" \\c")"), (V{"/opt/My App/run", "--x", R"(a "b" \c)"}));
  EXPECT_EQ(exec_arguments("  a\t b  "), (V{"a", "b"}));
  // A quoted empty string is one empty argument, whereas empty input gives no arguments at all.
  EXPECT_EQ(exec_arguments(R"("")"), (V{""}));
  EXPECT_EQ(exec_arguments(""), V{});
}

TEST_F(WhitelistTest, ForegroundProgramIsNamedByItsDesktopEntry) {
  auto apps = index();
  // Made canonical because the temporary folder may itself be reached through a symbolic link,
  // which would make equal files differ as paths.
  const fs::path zoom = fs::canonical(bin_ / "zoom");
  struct Case {
    const char* name;
    fs::path exe;
    std::vector<std::string> wm_class;
    std::vector<std::string> whitelist;
    bool expected;
  };
  const Case cases[] = {
      {"bare Exec name on the search path, any letter case", zoom, {}, {"zoom"}, true},
      {"whole name only", zoom, {}, {"Zoom Meetings"}, false},
      {"no trimming of list entries", zoom, {}, {" Zoom"}, false},
      {"env prefix and Unicode lower case", fs::canonical(bin_ / "meet-bin"), {}, {"réunion écran"}, true},
      {"StartupWMClass", root_ / "elsewhere/chat", {"chat", "ChatWindow"}, {"CHAT"}, true},
      {"NoDisplay entry still names its program (first entry wins)",
       fs::canonical(root_ / "opt/zoom/zoom"),
       {},
       {"helper"},
       true},
      {"empty whitelist", zoom, {}, {}, false},
      {"no entry for the program", fs::path("/usr/bin/true-unknown"), {"Other"}, {"Zoom"}, false},
  };
  // One pid serves all cases, since check() overwrites its executable path each time.
  for (const auto& c : cases) EXPECT_EQ(check(apps, 4242, c.exe, c.whitelist, c.wm_class), c.expected) << c.name;
}

TEST_F(WhitelistTest, EveryFailureAnswersFalseWithItsLine) {
  auto apps = index();
  AppSettings settings;
  settings.whitelist_apps = {"Zoom"};
  ForegroundWhitelist check(probe_, apps);
  struct Case {
    std::optional<ForegroundWindow> window;
    const char* line;
  };
  // The cases fail one step later each time: no window, then a window with pid 0, whose known
  // class does not help, then a pid the probe has no executable for.
  const Case cases[] = {
      {std::nullopt, "[check_whitelist] Failed to get foreground window\n"},
      {ForegroundWindow{0, {"us.zoom.Zoom"}}, "[check_whitelist] Failed to get process ID\n"},
      {ForegroundWindow{77, {}}, "[check_whitelist] Failed to open process 77: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    probe_.window = c.window;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(check.check_whitelist(settings));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  probe_.window = ForegroundWindow{5, {}};
  probe_.executables[5] = fs::canonical(bin_ / "zoom");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(check.check_whitelist(settings));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[check_whitelist] Process path: " + fs::canonical(bin_ / "zoom").string() +
                "\n[check_whitelist] App name: Zoom, Whitelisted: true\n");
}

TEST_F(WhitelistTest, LinesAreWrittenOncePerChangeNotEveryPass) {
  auto apps = index();
  AppSettings settings;
  settings.whitelist_apps = {"Zoom"};
  // One checker runs all the passes, because check() would build a new one each time and the test
  // is about what happens between passes.
  ForegroundWhitelist check(probe_, apps);
  const std::string no_window = "[check_whitelist] Failed to get foreground window\n";
  probe_.executables[5] = fs::canonical(bin_ / "zoom");
  const std::string zoom = "[check_whitelist] Process path: " + fs::canonical(bin_ / "zoom").string() +
                           "\n[check_whitelist] App name: Zoom, Whitelisted: true\n";
  struct Pass {
    std::optional<ForegroundWindow> window;
    std::string printed;
  };
  // Only a difference from the pass just before prints. The sixth pass writes the no-window line
  // again, although the first already did, because the Zoom passes came in between.
  const Pass passes[] = {
      {std::nullopt, no_window},     {std::nullopt, ""},        {std::nullopt, ""}, {ForegroundWindow{5, {}}, zoom},
      {ForegroundWindow{5, {}}, ""}, {std::nullopt, no_window}, {std::nullopt, ""},
  };
  int n = 0;
  for (const auto& pass : passes) {
    probe_.window = pass.window;
    testing::internal::CaptureStdout();
    check.check_whitelist(settings);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), pass.printed) << "pass " << n++;
  }
}

TEST_F(WhitelistTest, ListIsFilteredSortedByBytesAndDeduplicated) {
  // foo1 and foo2 share a name and give one "Foo"; foo3 differs in case and stays as a separate
  // "foo".
  entry(user_, "foo1.desktop", "Name=Foo\nExec=foo\n");
  entry(system_, "foo2.desktop", "Name=Foo\nExec=foo\n");
  entry(system_, "foo3.desktop", "Name=foo\nExec=foo\n");
  // This entry and the next are left out for names that look like system updates; the ones after
  // them lack a command or a name, are the program itself, or are a link or marked Hidden.
  entry(system_, "kb.desktop", "Name=KB5034441\nExec=x\n");
  entry(system_, "sec.desktop", "Name=Security Update for Foo\nExec=x\n");
  entry(system_, "noexec.desktop", "Name=No Exec\n");
  entry(system_, "empty.desktop", "Name=\nExec=x\n");
  entry(system_, "self.desktop", "Name=Zavo\nExec=zavo\n");
  entry(system_, "link.desktop", "Name=A Link\nURL=https://example.com\n", "Link");
  entry(system_, "gone.desktop", "Name=Gone\nExec=gone\nHidden=true\n");
  // The user's file hides the system file with the same id.
  entry(user_, "us.zoom.Zoom.desktop", "Name=Zoom (user)\nExec=zoom\n");
  auto apps = index();
  testing::internal::CaptureStdout();
  const auto names = apps.list_installed_apps();
  const std::string out = testing::internal::GetCapturedStdout();
  // In byte order capitals come before small letters, so "foo" follows "Zoom (user)". Helper is
  // absent because of NoDisplay, although it can still name a foreground program.
  EXPECT_EQ(names, (std::vector<std::string>{"Chat", "Foo", "Réunion Écran", "Viewer", "Zoom (user)", "foo"}));
  // The program's own entry is logged as found even though the returned list omits it.
  EXPECT_NE(out.find("[Found app] Zavo\n[read_app_display_name] \"Zavo\"\n"), std::string::npos);
  EXPECT_NE(out.find("[apps] ["), std::string::npos);
}

TEST_F(WhitelistTest, IndexIsReadAgainWhenAFolderChanges) {
  auto apps = index();
  const fs::path meet = fs::canonical(bin_ / "meet-bin");
  // Asks once before the change, so that the later answers show a fresh read and not a first one.
  EXPECT_FALSE(check(apps, 9, fs::canonical(bin_ / "zoom"), {"Teams"}));
  // A new entry written the usual way (temporary file renamed into place) in a new subfolder.
  fs::create_directories(user_ / "vendor");
  entry(user_, "vendor/teams.tmp", "Name=Teams\nExec=zoom\n");
  fs::rename(user_ / "vendor/teams.tmp", user_ / "vendor/teams.desktop");
  // Teams and Zoom now name the same program, and Teams wins because the user's folder comes
  // first.
  EXPECT_TRUE(check(apps, 9, fs::canonical(bin_ / "zoom"), {"Teams"}));
  // Removing the file changes the vendor subfolder but not user_ itself, so watching only the top
  // folders would miss it.
  fs::remove(user_ / "vendor/teams.desktop");
  EXPECT_FALSE(check(apps, 9, fs::canonical(bin_ / "zoom"), {"Teams"}));
  EXPECT_TRUE(check(apps, 9, meet, {"Réunion écran"}));
}

TEST(LowerUtf8Test, FullLowerCasingCharacterByCharacter) {
  EXPECT_EQ(lower_utf8("ZOOM Meetings"), "zoom meetings");
  // A sigma at the end of a word becomes the ordinary small one, not the final form, because
  // neighbouring letters are not looked at.
  EXPECT_EQ(lower_utf8("ÀÉÎÕÜ ΣΑΣ Ж"), "àéîõü σασ ж");
  EXPECT_EQ(lower_utf8("微信 WeChat"), "微信 wechat");
  // An invalid UTF-8 byte passes through unchanged. The literal is split because B is a hex digit
  // and would otherwise be read as part of the escape.
  EXPECT_EQ(lower_utf8(std::string("A\xFF"
                                   "B")),
            std::string("a\xFF"
                        "b"));
}

}  // namespace
}  // namespace zavo
