#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include "host/app_context.hpp"
#include "host/page_scripts.hpp"
#include "host/main_window.hpp"
#include "host/single_instance.hpp"
#include "host/startup_env.hpp"
#include "host/supervisor.hpp"

namespace zavo {
namespace {

TEST(SilentArg, OnlyAnExactArgumentAfterTheProgramPath) {
  struct Case {
    std::vector<std::string> args;
    bool silent;
  };
  const Case cases[] = {
      {{"/usr/bin/zavo", "--silent"}, true},
      {{"/usr/bin/zavo", "--other", "--silent"}, true},
      {{"/usr/bin/zavo"}, false},
      {{}, false},
      {{"--silent"}, false},
      {{"/usr/bin/zavo", "--Silent"}, false},
      {{"/usr/bin/zavo", "-silent"}, false},
      {{"/usr/bin/zavo", "---silent"}, false},
      {{"/usr/bin/zavo", " --silent"}, false},
      {{"/usr/bin/zavo", "--silent "}, false},
      {{"/usr/bin/zavo", "--silent=1"}, false},
  };
  for (const auto& c : cases) {
    QStringList list;
    for (const auto& a : c.args) list << QString::fromStdString(a);
    EXPECT_EQ(has_silent_arg(c.args), c.silent) << list.join(' ').toStdString();
    EXPECT_EQ(has_silent_arg(list), c.silent) << list.join(' ').toStdString();
  }
}

TEST(EngineEnvironment, RemoteDebuggingOnlyOnLoopbackAtAValidPort) {
  EXPECT_EQ(devtools_address("9222"), "127.0.0.1:9222");
  EXPECT_EQ(devtools_address("65535"), "127.0.0.1:65535");
  for (const char* bad : {"", "0", "65536", "-1", "92 22", "0.0.0.0:9222", "9222x", "123456"}) {
    EXPECT_FALSE(devtools_address(bad)) << bad;
  }
  EXPECT_EQ(with_background_flags(""),
            "--disable-background-timer-throttling --disable-renderer-backgrounding "
            "--disable-backgrounding-occluded-windows");
  EXPECT_EQ(with_background_flags("--disable-renderer-backgrounding --x").find("--disable-renderer-backgrounding", 1),
            std::string::npos);
  EXPECT_EQ(with_memory_flags("", true),
            "--js-flags=--lite-mode,--optimize-for-size,--max-old-space-size=256 --disable-gpu --single-process");
  EXPECT_EQ(with_memory_flags("", false),
            "--js-flags=--lite-mode,--optimize-for-size,--max-old-space-size=256 --disable-gpu");
  // The user's own value of a switch stays, and is not doubled.
  EXPECT_EQ(with_memory_flags("--js-flags=--max-old-space-size=64 --single-process", true),
            "--js-flags=--max-old-space-size=64 --single-process --disable-gpu");
  for (auto [value, separate] : std::initializer_list<std::pair<const char*, bool>>{
           {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}}) {
    EXPECT_EQ(separate_processes_wanted(value), separate) << (value ? value : "null");
  }
  // A proxy chosen by a script (PAC address or automatic detection) needs separate processes.
  for (auto [facts, script] :
       std::initializer_list<std::pair<DesktopProxyFacts, bool>>{{{}, false},
                                                                 {{"http://wpad/proxy.pac", "", ""}, true},
                                                                 {{"", "auto", ""}, true},
                                                                 {{"", "manual", ""}, false},
                                                                 {{"", "none", ""}, false},
                                                                 {{"", "", "2"}, true},
                                                                 {{"", "", "3"}, true},
                                                                 {{"", "", "1"}, false},
                                                                 {{"", "", "0"}, false}}) {
    EXPECT_EQ(proxy_uses_script(facts), script)
        << facts.auto_proxy << "|" << facts.gnome_mode << "|" << facts.kde_proxy_type;
  }
  EXPECT_EQ(qt_arguments({"zavo", "--remote-debugging-port=1234", "--silent"}),
            (std::vector<std::string>{"zavo", "--silent"}));
}

// Every spelling of a remote-debugging switch in the engine's flag text is gone from what the
// engine reads; the other flags stay as the engine would have read them.
TEST(EngineEnvironment, NoSpellingOfRemoteDebuggingReachesTheEngine) {
  struct Case {
    const char* flags;
    std::vector<std::string> kept;  // the arguments the engine reads afterwards
  };
  const std::vector<Case> cases = {
      {"--remote-debugging-port=9222", {}},
      {"-remote-debugging-port=9222", {}},
      {"---remote-debugging-port=9222", {}},
      {"--remote-debugging-port 9222", {"9222"}},
      {"\"--remote-debugging-port=9222\"", {}},
      {"--\"remote-debugging-port=9222\"", {}},
      {"--remote-\"debugging\"-port=9222", {}},
      {"\"--remote-debugging-port\"=9222", {}},
      {"--remote-debugging-port=\"9222\"", {}},
      {"\"\"--remote-debugging-port=9222", {}},
      {"\"--foo --remote-debugging-port=9222\"", {}},
      {"\t--remote-debugging-port=9222", {}},
      {"--foo\t--remote-debugging-port=9222", {}},
      {"--remote-debugging-port=9222\t", {}},
      {"\n--remote-debugging-port=9222\r", {}},
      {"--REMOTE-DEBUGGING-PORT=9222", {}},
      {"--remote-debugging-address=0.0.0.0", {}},
      {"\"--remote-debugging-address=0.0.0.0\"", {}},
      {"--remote-allow-origins=*", {}},
      {"--\"remote-allow-origins\"=*", {}},
      {"--remote-debugging-pipe", {}},
      {"\"-remote-debugging-pipe\"", {}},
      {"--remote-debugging-io-pipes=3,4", {}},
      {"--foo   --bar=1", {"--foo", "--bar=1"}},
      {"--foo \"--remote-debugging-port=9222\" --bar", {"--foo", "--bar"}},
      {"--user-agent=\"a b\" --lang=de", {"--user-agent=a b", "--lang=de"}},
      {"\"\" --x", {"--x"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::string stripped = strip_remote_debugging_flags(c.flags);
    EXPECT_EQ(engine_flag_arguments(stripped), c.kept) << c.flags << " -> " << stripped;
  }
  // The engine's reading itself: only spaces end an argument, quotes are dropped wherever they are.
  EXPECT_EQ(engine_flag_arguments("a\tb \"c d\"e  f\"\"g \"h"), (std::vector<std::string>{"a\tb", "c de", "fg", "h"}));
  // Arguments given to the program (which the engine reads after --webEngineArgs) are judged the same.
  EXPECT_EQ(qt_arguments({"zavo", "--webEngineArgs", "\t--remote-debugging-port=1", "--Remote-Debugging-Pipe", "--x"}),
            (std::vector<std::string>{"zavo", "--webEngineArgs", "--x"}));
}

// Runs the supervising parent over `program_script` (a /bin/sh script standing in for the
// program) in a child of the test, with no PATH at all (the parent needs no outside program);
// answers its wait status, what it logged, and the program's runs, one line each ($0 of the
// script: the name, then the last argument added).
struct SupervisedRun {
  int status = 0;
  std::string log;
  std::string runs;
};

SupervisedRun run_under_supervisor(const std::string& program_script) {
  QTemporaryDir dir;
  const std::string runs = dir.filePath("runs").toStdString();
  const std::string log = dir.filePath("log").toStdString();
  const std::string script = "echo \"run $0\" >> '" + runs + "'; " + program_script;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::setenv("PATH", "/nonexistent", 1);
    const int status = supervise(0, "/bin/sh", {"zavo", "-c", script}, [](int sig, int restarts) {
      std::fprintf(stderr, "gave up: signal %d, %d restarts\n", sig, restarts);
    });
    ::_exit(status);
  }
  SupervisedRun run;
  ::waitpid(pid, &run.status, 0);
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.log = read(log);
  run.runs = read(runs);
  return run;
}

TEST(Supervisor, RestartsAfterAnAbnormalEndAtMostThreeTimesAMinute) {
  // A crash: three restarts with --silent, then the parent gives up with the crash's status.
  const auto crash = run_under_supervisor("kill -SEGV $$");
  ASSERT_TRUE(WIFEXITED(crash.status));
  EXPECT_EQ(WEXITSTATUS(crash.status), 128 + SIGSEGV);
  EXPECT_EQ(crash.runs, "run zavo\nrun --silent\nrun --silent\nrun --silent\n");
  EXPECT_EQ(crash.log,
            "zavo: the program ended on signal 11; starting it again (restart 1 of at most 3 within a minute)\n"
            "zavo: the program ended on signal 11; starting it again (restart 2 of at most 3 within a minute)\n"
            "zavo: the program ended on signal 11; starting it again (restart 3 of at most 3 within a minute)\n"
            "zavo: the program ended on signal 11 after 3 restarts within a minute; it is not started again\n"
            "gave up: signal 11, 3 restarts\n");
  // Ends that were asked for or are the program's own answer: no restart, the same status.
  for (auto [script, code] : std::initializer_list<std::pair<const char*, int>>{
           {"exit 0", 0}, {"exit 101", 101}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -HUP $$", 128 + SIGHUP}}) {
    const auto run = run_under_supervisor(script);
    ASSERT_TRUE(WIFEXITED(run.status)) << script;
    EXPECT_EQ(WEXITSTATUS(run.status), code) << script;
    EXPECT_EQ(run.runs, "run zavo\n") << script;
    EXPECT_EQ(run.log, "") << script;
  }
}

// What the program finds at its start: no signal ignored or blocked, whatever its starter left.
TEST(Supervisor, TheProgramStartsWithEverySignalAtItsDefault) {
  QTemporaryDir dir;
  const std::string out = dir.filePath("status").toStdString();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // As a shell's background job is started, and more.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1}) ::signal(sig, SIG_IGN);
    sigset_t blocked;
    sigfillset(&blocked);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::_exit(supervise(0, "/bin/sh", {"zavo", "-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status > '" + out + "'"}, {}));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(out);
  std::string blk_line, ign_line;
  ASSERT_TRUE(std::getline(in, blk_line));
  ASSERT_TRUE(std::getline(in, ign_line));
  EXPECT_EQ(blk_line, "SigBlk:\t0000000000000000");
  ASSERT_EQ(ign_line.rfind("SigIgn:\t", 0), 0u) << ign_line;
  // The C library keeps the signals from 32 up to SIGRTMIN for itself and refuses to change
  // them, so an ignore a starter left there is not the program's to undo.
  std::uint64_t ignored = std::stoull(ign_line.substr(8), nullptr, 16);
  for (int sig = 32; sig < SIGRTMIN; ++sig) ignored &= ~(std::uint64_t{1} << (sig - 1));
  EXPECT_EQ(ignored, 0u) << ign_line;
}

TEST(PageScripts, BuildConstantsAreFalseUnlessDefined) {
  EXPECT_EQ(format_init_script(kDebugBuildScriptFormat, false),
            "if (typeof window.__ZAVO_DEBUG_BUILD__ === 'undefined') { window.__ZAVO_DEBUG_BUILD__ = false; }");
  EXPECT_EQ(format_init_script(kSideloadScriptFormat, false),
            "if (typeof window.__ZAVO_SIDELOAD__ === 'undefined') { window.__ZAVO_SIDELOAD__ = false; }");
}

TEST(AppContext, VersionParses) {
  auto v = parse_semver("0.6.5");
  EXPECT_EQ(v.major, 0u);
  EXPECT_EQ(v.minor, 6u);
  EXPECT_EQ(v.patch, 5u);
  for (const char* bad : {"0.6", "0.6.x", "01.2.3", "", "1..2"})
    EXPECT_THROW(parse_semver(bad), std::runtime_error) << bad;
}

TEST(SingleInstanceWire, RoundTripsAndWaitsForTheWholeMessage) {
  ForwardedLaunch launch{{"/usr/bin/zavo", "--silent", "ü"}, "/home/u"};
  QByteArray bytes = encode_launch(launch);
  bool complete = true;
  EXPECT_FALSE(decode_launch(bytes.left(bytes.size() - 1), &complete));
  EXPECT_FALSE(complete);
  auto decoded = decode_launch(bytes, &complete);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(complete);
  EXPECT_EQ(decoded->args, launch.args);
  EXPECT_EQ(decoded->working_dir, launch.working_dir);
  QByteArray garbage(
      "\x00\x00\x00\x04"
      "abcd",
      8);
  EXPECT_FALSE(decode_launch(garbage, &complete));
  EXPECT_TRUE(complete);
}

TEST(SingleInstanceGuard, SecondLaunchForwardsItsArgumentsToTheFirstAndHearsItsAnswer) {
  QTemporaryDir dir;
  SingleInstanceNames names{dir.filePath("id-sim"), dir.filePath("id-sic")};
  SingleInstance first(names);
  ASSERT_TRUE(first.acquire());
  QStringList got_args;
  QString got_cwd;
  QObject::connect(&first, &SingleInstance::secondInstance, [&](const QStringList& args, const QString& cwd) {
    got_args = args;
    got_cwd = cwd;
  });

  SingleInstance second(names);
  EXPECT_FALSE(second.acquire());
  // The second process waits for the answer while the first one's event loop runs.
  std::atomic<bool> done = false;
  ForwardResult sent;
  std::thread sender([&] {
    sent = second.forward(ForwardedLaunch{{"zavo", "--silent"}, "/work"});
    done = true;
  });
  // (The first acts once the confirmation is read, which may be after the sender is done.)
  QDeadlineTimer deadline(30000);
  while ((!done || got_args.isEmpty()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  sender.join();
  EXPECT_EQ(sent.kind, ForwardResult::Kind::Acknowledged);
  EXPECT_EQ(sent.listener, ::getpid());
  EXPECT_EQ(got_args, (QStringList{"zavo", "--silent"}));
  EXPECT_EQ(got_cwd, "/work");
}

// A sender that heard nothing in time reports the launch as not handed over: the first, busy
// meanwhile, must not act on it once it runs again; the next launch is taken as usual.
TEST(SingleInstanceGuard, ALaunchGivenUpWhileTheFirstIsBusyIsNeverActedOn) {
  QTemporaryDir dir;
  SingleInstanceNames names{dir.filePath("id-sim"), dir.filePath("id-sic")};
  SingleInstance first(names);
  ASSERT_TRUE(first.acquire());
  std::vector<QStringList> acted;
  QObject::connect(&first, &SingleInstance::secondInstance,
                   [&](const QStringList& args, const QString&) { acted.push_back(args); });

  SingleInstance second(names);
  // No event of the first runs during this call: its answer cannot come.
  EXPECT_EQ(second.forward(ForwardedLaunch{{"zavo", "--given-up"}, "/"}, std::chrono::milliseconds(200)).kind,
            ForwardResult::Kind::NoAnswer);

  std::atomic<bool> done = false;
  ForwardResult sent;
  std::thread sender([&] {
    sent = second.forward(ForwardedLaunch{{"zavo", "--next"}, "/"});
    done = true;
  });
  QDeadlineTimer deadline(30000);
  while ((!done || acted.empty()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  sender.join();
  EXPECT_EQ(sent.kind, ForwardResult::Kind::Acknowledged);
  EXPECT_EQ(acted, (std::vector<QStringList>{{"zavo", "--next"}}));
}

TEST(SingleInstanceGuard, NobodyListeningMeansNothingDelivered) {
  QTemporaryDir dir;
  SingleInstance lone(SingleInstanceNames{dir.filePath("id-sim"), dir.filePath("id-sic")});
  EXPECT_EQ(lone.forward(ForwardedLaunch{{"zavo"}, "/"}).kind, ForwardResult::Kind::NoInstance);
}

TEST(SingleInstanceGuard, TheLockIsFreedWhenTheFirstEnds) {
  QTemporaryDir dir;
  SingleInstanceNames names{dir.filePath("id-sim"), dir.filePath("id-sic")};
  {
    SingleInstance first(names);
    ASSERT_TRUE(first.acquire());
  }
  SingleInstance next(names);
  EXPECT_TRUE(next.acquire());
}

TEST(SingleInstanceFolder, WithoutXdgRuntimeDirOnlyAPrivateFolderOfTheUserIsUsed) {
  QTemporaryDir tmp;
  const uid_t me = ::getuid();
  const QString mine = tmp.path() + QStringLiteral("/com.zavo.app-") + QString::number(me);
  auto mode_of = [](const QString& path) {
    struct stat st {};
    ::lstat(path.toLocal8Bit().constData(), &st);
    return st.st_mode & 07777;
  };
  // XDG_RUNTIME_DIR naming a folder wins.
  EXPECT_EQ(private_runtime_dir(tmp.path(), QStringLiteral("/nonexistent"), me), tmp.path());
  // Missing (or not a folder): created with mode 0700, then found again.
  for (const QString& xdg : {QString(), tmp.path() + QStringLiteral("/missing")}) {
    auto dir = private_runtime_dir(xdg, tmp.path(), me);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, mine);
    EXPECT_EQ(mode_of(mine), 0700u);
  }
  // Anything else stops start-up with the reason.
  ::chmod(mine.toLocal8Bit().constData(), 0755);
  auto open_folder = private_runtime_dir(QString(), tmp.path(), me);
  ASSERT_FALSE(open_folder);
  EXPECT_NE(open_folder.error().find("mode must be 0700"), std::string::npos) << open_folder.error();
  ::chmod(mine.toLocal8Bit().constData(), 0700);
  const uid_t other = me + 4242;  // a folder made by us sits where another user's belongs
  ASSERT_EQ(
      ::mkdir((tmp.path() + QStringLiteral("/com.zavo.app-") + QString::number(other)).toLocal8Bit().constData(), 0700),
      0);
  auto foreign = private_runtime_dir(QString(), tmp.path(), other);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos) << foreign.error();
  QDir(mine).removeRecursively();
  ASSERT_EQ(::symlink(tmp.path().toLocal8Bit().constData(), mine.toLocal8Bit().constData()), 0);
  auto link = private_runtime_dir(QString(), tmp.path(), me);
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().find("is not a folder"), std::string::npos) << link.error();
}

// A listener of another user on our socket path gets nothing from a second launch. As root the
// listener runs as nobody; as anyone else it runs as us, and the launch is made for another user.
TEST(SingleInstanceGuard, ASocketOfAnotherUserGetsNoLaunch) {
  const bool root = ::geteuid() == 0;
  QTemporaryDir dir;
  ::chmod(dir.path().toLocal8Bit().constData(), 0777);
  const QByteArray socket_path = dir.filePath("id-sic").toLocal8Bit();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user's listener: reports how many bytes it was sent (exit status 0 = none).
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.constData(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(91);
    ::chmod(socket_path.constData(), 0777);
    [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
    int received = 0;
    for (;;) {
      const int conn = ::accept(fd, nullptr, nullptr);
      if (conn < 0) ::_exit(92);
      std::string got;
      char buf[256];
      ssize_t n_read;
      while ((n_read = ::read(conn, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n_read));
      ::close(conn);
      if (got == "END") ::_exit(received > 0 ? 1 : 0);  // the test's own last connection
      received += static_cast<int>(got.size());
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const uid_t user = root ? ::getuid() : ::getuid() + 1;
  SingleInstance second(SingleInstanceNames{dir.filePath("id-sim"), dir.filePath("id-sic"), user});
  EXPECT_EQ(second.forward(ForwardedLaunch{{"zavo", "--secret-arg"}, "/home/me"}).kind,
            ForwardResult::Kind::ForeignListener);
  // Connections are accepted in order: ours comes after whatever the launch sent.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.constData(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, "END", 3), 3);
  ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's listener was sent the launch";
}

}  // namespace
}  // namespace zavo
