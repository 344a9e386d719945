#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include "host/app_context.hpp"
#include "host/page_scripts.hpp"
#include "host/setup.hpp"
#include "host/single_instance.hpp"
#include "host/startup_env.hpp"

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
  EXPECT_EQ(strip_remote_debugging_flags("--foo --remote-debugging-port=9222 --remote-debugging-address=0.0.0.0 --bar"),
            "--foo --bar");
  EXPECT_EQ(strip_remote_debugging_flags("--remote-allow-origins=* -remote-debugging-pipe"), "");
  EXPECT_EQ(with_background_flags(""),
            "--disable-background-timer-throttling --disable-renderer-backgrounding "
            "--disable-backgrounding-occluded-windows");
  EXPECT_EQ(with_background_flags("--disable-renderer-backgrounding --x").find("--disable-renderer-backgrounding", 1),
            std::string::npos);
  EXPECT_EQ(qt_arguments({"zavo", "--remote-debugging-port=1234", "--silent"}),
            (std::vector<std::string>{"zavo", "--silent"}));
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
  for (const char* bad : {"0.6", "0.6.x", "01.2.3", "", "1..2"}) EXPECT_THROW(parse_semver(bad), std::runtime_error) << bad;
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
  QByteArray garbage("\x00\x00\x00\x04" "abcd", 8);
  EXPECT_FALSE(decode_launch(garbage, &complete));
  EXPECT_TRUE(complete);
}

TEST(SingleInstanceGuard, SecondLaunchForwardsItsArgumentsToTheFirst) {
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
  ASSERT_TRUE(second.forward(ForwardedLaunch{{"zavo", "--silent"}, "/work"}));
  QDeadlineTimer deadline(10000);
  while (got_args.isEmpty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  EXPECT_EQ(got_args, (QStringList{"zavo", "--silent"}));
  EXPECT_EQ(got_cwd, "/work");
}

TEST(SingleInstanceGuard, NobodyListeningMeansNothingDelivered) {
  QTemporaryDir dir;
  SingleInstance lone(SingleInstanceNames{dir.filePath("id-sim"), dir.filePath("id-sic")});
  EXPECT_FALSE(lone.forward(ForwardedLaunch{{"zavo"}, "/"}));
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

}  // namespace
}  // namespace zavo
