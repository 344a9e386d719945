/*
 * Sends plugin calls through HostPluginRouter as pages would and checks which run, which are
 * refused and with what text. A call carries the label of its page, a key and arguments; route()
 * hands it over and turns the reply into an Answer. The router tests use groups that merely echo
 * the key. The store and event tests use the real groups over a StoreRegistry in a scratch folder,
 * with a virtual clock and executor that the test drives itself. The opener test puts a lambda
 * where the desktop would be.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "core/app/command_host.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/store/store.hpp"
#include "host/plugins/desktop_groups.hpp"
#include "host/plugins/event_group.hpp"
#include "host/plugins/plugin_router.hpp"
#include "host/plugins/store_group.hpp"

namespace zavo {
namespace {

// Reads from the disk and not from the registry, so a test sees what was really saved.
Json parse_json_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// The defaults read as a refusal with a null value, which is what route() returns when no reply
// came.
struct Answer {
  bool ok = false;
  Json value;
};

// Routes one call and takes its one answer (the executor's tasks are run first).
Answer route(HostPluginRouter& router, const std::string& label, const std::string& key, Json args = Json::object(),
             VirtualExecutor* executor = nullptr) {
  // Replies are gathered in a list so that a second one is noticed too. The callback refers to
  // this local list, so the reply has to arrive before the function returns.
  std::vector<Answer> answers;
  router.route(CommandCall{key, std::move(args), label}, [&answers](bool ok, std::string payload) {
    answers.push_back(Answer{ok, Json::parse(payload)});
  });
  // Without an executor the reply must come during router.route() itself.
  if (executor != nullptr) executor->run_ready();
  EXPECT_EQ(answers.size(), 1u) << key << " from " << label;
  return answers.empty() ? Answer{} : answers.front();
}

// A group whose every command answers its own key, so a test sees which calls ran.
PluginGroup echo_group(std::initializer_list<const char*> commands) {
  PluginGroup g;
  for (const char* c : commands)
    g[c] = sync_plugin([](const PluginCall& call) -> PluginResult { return Json(call.key); });
  return g;
}

TEST(PluginRouter, JudgesEveryKeyBeforeItsGroupRuns) {
  HostPluginRouter router;
  // The groups do hold the commands that are refused below, so those refusals come from the grants
  // and not from a missing command.
  router.add_group("window", echo_group({"unminimize", "show", "internal_toggle_maximize"}));
  router.add_group("store", echo_group({"get"}));
  struct Case {
    const char* label;
    const char* key;
    bool runs;
  };
  // Reminder labels are matched by form: "reminder_4" passes, but "reminder_04" with its leading
  // zero does not. No group is added for "fs", and its refusal still has the ACL text, so the
  // grant is judged before the group is looked up.
  const Case cases[] = {
      {"main", "plugin:window|unminimize", true},
      {"main", "plugin:store|get", true},
      {"main", "plugin:window|internal_toggle_maximize", false},  // the one denial, also for "main"
      {"reminder_0", "plugin:window|show", true},
      {"reminder_0", "plugin:window|unminimize", false},  // "main" only
      {"reminder_4", "plugin:store|get", true},           // a fifth display gets the reminders' grant
      {"reminder_4", "plugin:window|unminimize", false},
      {"desktop_widget", "plugin:window|show", true},
      {"desktop_widget", "plugin:window|internal_toggle_maximize", false},
      {"settings", "plugin:store|get", false},  // a label the grants do not know
      {"", "plugin:window|show", false},
      {"reminder_04", "plugin:store|get", false},
      {"main", "plugin:fs|read_file", false},  // never granted
  };
  for (const auto& c : cases) {
    const Answer a = route(router, c.label, c.key);
    if (c.runs) {
      EXPECT_TRUE(a.ok) << c.key << " from " << c.label << ": " << a.value;
      // An echoed key proves that the command's body ran.
      EXPECT_EQ(a.value, c.key);
    } else {
      EXPECT_FALSE(a.ok) << c.key << " from " << c.label;
      EXPECT_EQ(a.value, "Command " + std::string(c.key) + " not allowed by ACL") << c.label;
    }
  }
}

TEST(PluginRouter, UngrantedOrUnbuiltCommandsSayWhy) {
  HostPluginRouter router;
  router.add_group("window", echo_group({"show"}));
  // "main" is granted this command but the group lacks it, which gives a different text from a
  // refusal. The next two calls have no group at all and get the same answer.
  EXPECT_EQ(route(router, "main", "plugin:window|title").value, "plugin:window|title is not supported by this program");
  EXPECT_EQ(route(router, "main", "plugin:webview|get_all_webviews").value,
            "plugin:webview|get_all_webviews is not supported by this program");
  EXPECT_EQ(route(router, "main", "plugin:updater|download").value,
            "plugin:updater|download is not supported by this program");
  // No updater group exists here either, but the label has no grant, and that is what the page is
  // told.
  EXPECT_EQ(route(router, "reminder_1", "plugin:updater|check").value,
            "Command plugin:updater|check not allowed by ACL");

  // A body that throws still answers once.
  PluginGroup throwing;
  // Throws before it has used the reply. The router must turn the exception into the one answer,
  // and route() would report none or two.
  throwing["show"] = [](const PluginCall&, const CommandReply&) { throw std::runtime_error("boom"); };
  router.add_group("window", std::move(throwing));
  const Answer a = route(router, "main", "plugin:window|show");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "plugin:window|show failed: boom");
}

class StoreGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and the test's name keep the tests out of each other's folders. Leftovers of an
    // earlier run are removed, since a store file found there would be loaded.
    dir_ = std::filesystem::temp_directory_path() /
           ("zavo-plugin-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    stores_.emplace(dir_, executor_, clock_, nullptr);
    // Stands for the core: it notes the key of each change the registry reports, so tests can tell
    // whether a page's call was heard there.
    core_listener_ = stores_->add_listener([this](const StoreChange& change) { core_seen_.push_back(change.key); });
    router_.add_group("store", make_store_group(*stores_, executor_));
    router_.add_group("event", make_event_group([this](const std::optional<std::string>& target,
                                                       const std::string& name, const Json& payload) {
                        // An event without a target is noted as "*", which keeps it apart from one
                        // sent to a named page.
                        page_events_.push_back({target.value_or("*"), name, payload});
                      }));
  }
  void TearDown() override {
    // The registry goes before its folder is deleted. The store group in router_ was built on it,
    // so no call may follow.
    stores_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Passes executor_ along, so that a reply waiting on a queued task arrives before route() counts
  // the answers.
  Answer call(const std::string& key, Json args, const std::string& label = "main") {
    return route(router_, label, key, std::move(args), &executor_);
  }

  struct PageEvent {
    std::string target, name;
    Json payload;
  };

  std::filesystem::path dir_;
  // The order matters: executor_ is built from clock_, and stores_ is given both, so they must be
  // declared first and destroyed last.
  VirtualClock clock_;
  VirtualExecutor executor_{clock_};
  std::optional<StoreRegistry> stores_;
  std::size_t core_listener_ = 0;
  std::vector<std::string> core_seen_;
  std::vector<PageEvent> page_events_;
  HostPluginRouter router_;
};

TEST_F(StoreGroupTest, OnlyTheProgramsStoreFilesCanBeReached) {
  // The name has to match exactly: a folder in front, other letter case or one trailing space is
  // enough for a refusal.
  for (const char* bad : {"../config_store.json", "/etc/passwd", "config_store.json/..", "sub/config_store.json",
                          "other.json", "", "CONFIG_STORE.JSON", "config_store.json "}) {
    for (const char* command : {"plugin:store|load", "plugin:store|get"}) {
      const Answer a = call(command, {{"path", bad}, {"key", "k"}});
      EXPECT_FALSE(a.ok) << command << " " << bad;
      EXPECT_EQ(a.value, store_path_refusal_text(bad));
    }
  }
  // SetUp removed the folder, so its absence also shows that creating the registry makes nothing
  // on disk.
  EXPECT_FALSE(std::filesystem::exists(dir_)) << "a refused name must not create anything";

  // A known name works once loaded.
  EXPECT_EQ(call("plugin:store|get", {{"path", "sync_store.json"}, {"key", "k"}}).value,
            "store sync_store.json is not loaded; call plugin:store|load first");
  EXPECT_TRUE(call("plugin:store|load", {{"path", "sync_store.json"}, {"autoSave", false}}).ok);
  // An absent key is a successful answer with exists false. That flag is needed because a stored
  // null has the same value.
  EXPECT_EQ(call("plugin:store|get", {{"path", "sync_store.json"}, {"key", "k"}}).value,
            Json({{"exists", false}, {"value", nullptr}}));
}

TEST_F(StoreGroupTest, TheCoresOwnFilesAreReadOnlyToPages) {
  const std::string text = "{\n  \"20261214\": {\n    \"total\": 250\n  }\n}\n";
  for (const std::string name : {"drink_history_store.json", "streak_store.json", "reminder_history_store.json"}) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(dir_);
    // Written before the load, so that the store starts with known contents to compare against.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    // A page asking for automatic saving does not decide how the core's file is saved.
    ASSERT_TRUE(call("plugin:store|load", {{"path", name}, {"autoSave", true}}).ok);
    // The page asked for true, but the store keeps its own setting, which has no automatic saving.
    EXPECT_FALSE(stores_->find(name)->options().auto_save.has_value());

    EXPECT_EQ(call("plugin:store|get", {{"path", name}, {"key", "20261214"}}).value,
              Json({{"exists", true}, {"value", {{"total", 250}}}}));
    EXPECT_EQ(call("plugin:store|has", {{"path", name}, {"key", "20261214"}}).value, true);
    EXPECT_EQ(call("plugin:store|keys", {{"path", name}}).value, Json({"20261214"}));
    EXPECT_EQ(call("plugin:store|length", {{"path", name}}).value, 1);
    EXPECT_TRUE(call("plugin:store|entries", {{"path", name}}).ok);

    // Save and reload count as writes too: one would rewrite the core's file, the other would
    // replace what the core holds in memory.
    const std::vector<std::pair<std::string, Json>> writes = {
        {"plugin:store|set", {{"path", name}, {"key", "20261214"}, {"value", {{"total", 999999}}}}},
        {"plugin:store|delete", {{"path", name}, {"key", "20261214"}}},
        {"plugin:store|clear", {{"path", name}}},
        {"plugin:store|reset", {{"path", name}}},
        {"plugin:store|save", {{"path", name}}},
        {"plugin:store|reload", {{"path", name}}},
    };
    for (const auto& [key, args] : writes) {
      const Answer a = call(key, args);
      EXPECT_FALSE(a.ok) << key;
      EXPECT_EQ(a.value, store_write_refusal_text(name)) << key;
    }
    // A refusal text alone does not prove that nothing happened, so the memory, the unsaved mark
    // and the file's exact bytes are compared as well.
    EXPECT_EQ(stores_->find(name)->snapshot(), Json::parse(R"({"20261214": {"total": 250}})"));
    EXPECT_FALSE(stores_->find(name)->has_unsaved_changes());
    std::ifstream in(dir_ / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  // Checked after all three files: neither the loads and reads nor the refused writes told the
  // core of a change.
  EXPECT_TRUE(core_seen_.empty());
}

TEST_F(StoreGroupTest, RoundTripReachesTheFileAndEveryStoreCommandAnswers) {
  const Json path = "config_store.json";
  // Automatic saving is off, so the file changes at the explicit save and the later reload has an
  // older state to return to.
  ASSERT_TRUE(call("plugin:store|load", {{"path", path}, {"autoSave", false}}).ok);
  EXPECT_TRUE(call("plugin:store|set", {{"path", path}, {"key", "b"}, {"value", {{"n", 1}}}}).ok);
  EXPECT_TRUE(call("plugin:store|set", {{"path", path}, {"key", "a"}, {"value", nullptr}}).ok);
  // A missing value is an error, while the null set just above is a value like others and is
  // stored.
  EXPECT_FALSE(call("plugin:store|set", {{"path", path}, {"key", "c"}}).ok) << "a set without value changes nothing";
  EXPECT_EQ(call("plugin:store|get", {{"path", path}, {"key", "b"}}).value,
            Json({{"exists", true}, {"value", {{"n", 1}}}}));
  EXPECT_EQ(call("plugin:store|get", {{"path", path}, {"key", "a"}}).value,
            Json({{"exists", true}, {"value", nullptr}}));
  EXPECT_EQ(call("plugin:store|has", {{"path", path}, {"key", "a"}}).value, true);
  // "b" was set first, yet the keys come back sorted.
  EXPECT_EQ(call("plugin:store|keys", {{"path", path}}).value, Json({"a", "b"}));
  EXPECT_EQ(call("plugin:store|length", {{"path", path}}).value, 2);
  EXPECT_EQ(call("plugin:store|entries", {{"path", path}}).value, Json::parse(R"([["a",null],["b",{"n":1}]])"));
  EXPECT_TRUE(call("plugin:store|save", {{"path", path}}).ok);
  EXPECT_EQ(parse_json_file(dir_ / "config_store.json"), Json::parse(R"({"a":null,"b":{"n":1}})"));

  EXPECT_EQ(call("plugin:store|delete", {{"path", path}, {"key", "a"}}).value, true);
  // The answer tells whether the key was there. This second delete removes nothing and is not
  // reported to the core, which hears "b", "a" and one more "a" in all.
  EXPECT_EQ(call("plugin:store|delete", {{"path", path}, {"key", "a"}}).value, false);
  // The delete was never saved: the length went from 2 to 1 in memory, and the file still has both
  // keys.
  EXPECT_TRUE(call("plugin:store|reload", {{"path", path}}).ok);
  EXPECT_EQ(call("plugin:store|length", {{"path", path}}).value, 2) << "reload takes the file's state back";
  EXPECT_TRUE(call("plugin:store|clear", {{"path", path}}).ok);
  EXPECT_EQ(call("plugin:store|length", {{"path", path}}).value, 0);
  // The core heard each set and delete of the pages.
  EXPECT_EQ(core_seen_, (std::vector<std::string>{"b", "a", "a"}));
}

TEST_F(StoreGroupTest, PageEventsReachPagesAndNeverTheCore) {
  ASSERT_TRUE(call("plugin:store|load", {{"path", "config_store.json"}}).ok);
  // Drops whatever the load may have reported, so that the final check covers the events alone.
  core_seen_.clear();
  // Names the program uses itself are refused to pages, as are malformed ones. The "zavo:" prefix
  // does not decide it: "zavo:hello" passes further down.
  for (const char* forged : {"store://change", "timer-complete", "reminder-session-closed", "menu://action",
                             "zavo:drink-recorded", "zavo:refresh", "drink-history-changed", "bad name", ""}) {
    for (const char* key : {"plugin:event|emit", "plugin:event|emit_to"}) {
      const Answer a =
          call(key, {{"event", forged}, {"target", "main"}, {"payload", {{"path", "config_store.json"}, {"key", "x"}}}},
               "reminder_0");
      EXPECT_FALSE(a.ok) << key << " " << forged;
    }
  }
  EXPECT_TRUE(page_events_.empty());

  EXPECT_TRUE(call("plugin:event|emit", {{"event", "zavo:hello"}, {"payload", 1}}, "reminder_0").ok);
  // Without a payload the event still goes out, carrying null.
  EXPECT_TRUE(call("plugin:event|emit_to", {{"event", "zavo:hello"}, {"target", "main"}}, "reminder_0").ok);
  ASSERT_EQ(page_events_.size(), 2u);
  EXPECT_EQ(page_events_[0].target, "*");
  EXPECT_EQ(page_events_[0].payload, 1);
  EXPECT_EQ(page_events_[1].target, "main");
  EXPECT_TRUE(page_events_[1].payload.is_null());
  EXPECT_TRUE(core_seen_.empty()) << "no page event may reach a core listener";
  // Listening passes the grants but has no body in the event group, so it gets the unsupported
  // text and not the ACL one.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "zavo:hello"}}).value,
            "plugin:event|listen is not supported by this program");
}

TEST(OpenerGroup, OpensOnlyWellFormedAddressesOfTheFourSchemes) {
  std::vector<std::string> opened;
  // Captured by reference, so the later change to false makes the same opener act as if no program
  // handled the address.
  bool handler_exists = true;
  HostPluginRouter router;
  router.add_group("opener", make_opener_group([&](const QUrl& url) {
                     opened.push_back(url.toString().toStdString());
                     return handler_exists;
                   }));
  struct Case {
    const char* url;
    const char* error;  // null: opened
  };
  const Case cases[] = {
      {"mailto:feedback@zavo.app?subject=Hi", nullptr},
      {"tel:+49301234567", nullptr},
      {"http://example.org/", nullptr},
      {"https://example.org/a?b=c#d", nullptr},
      {"file:///etc/passwd", "Not allowed to open url file:///etc/passwd"},
      {"HTTPS://example.org/", "Not allowed to open url HTTPS://example.org/"},
      {"javascript:alert(1)", "Not allowed to open url javascript:alert(1)"},
      {"zavo://app/setting/", "Not allowed to open url zavo://app/setting/"},
      {"http://", "Failed to open url http://: not a valid address"},
      {"https:///etc/passwd", "Failed to open url https:///etc/passwd: not a valid address"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that a count of one or none belongs to this address.
    opened.clear();
    const Answer a = route(router, "reminder_2", "plugin:opener|open_url", {{"url", c.url}});
    if (c.error == nullptr) {
      EXPECT_TRUE(a.ok) << c.url << ": " << a.value;
      EXPECT_EQ(opened.size(), 1u) << c.url;
    } else {
      EXPECT_EQ(a.value, c.error) << c.url;
      EXPECT_TRUE(opened.empty()) << c.url;
    }
  }
  handler_exists = false;
  EXPECT_EQ(route(router, "main", "plugin:opener|open_url", {{"url", "mailto:a@b.c"}}).value,
            "Failed to open url mailto:a@b.c: no program opens it");
  // handler_exists is still false, so a call that got as far as the handler would say that no
  // program opens it. This text shows that "with" is refused earlier.
  EXPECT_EQ(route(router, "main", "plugin:opener|open_url", {{"url", "https://a.b/"}, {"with", "firefox"}}).value,
            "opening with a chosen program is not supported by this program");
}

}  // namespace
}  // namespace zavo
