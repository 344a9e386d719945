/*
 * Checks the path from a locale tag to a worded message: a stored setting or the desktop's locale
 * variables choose a language, its byte goes into CURRENT_LANGUAGE, the dictionaries give the text
 * for a key, and the formatters fill in the values. CURRENT_LANGUAGE and the environment belong to
 * the whole process, so tests that change them hold a SavedLanguage or a LocaleEnv, which put the
 * old state back. Tables of cases set the state anew before each call, so that no result can carry
 * over from the case before. The last tests hold all built-in dictionaries to the same keys and
 * placeholders, and expect a broken dictionary to end the process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/localization.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

// Keys of every dictionary, in their stored order.
const std::vector<std::string> kKeys = {"tray.phone_reminder.title",
                                        "tray.phone_reminder.title_no_time",
                                        "tray.whitelist_paused.title",
                                        "tray.whitelist_paused.tooltip",
                                        "status.goal_reached.title",
                                        "status.goal_reached.tooltip",
                                        "status.paused.title",
                                        "status.paused.tooltip",
                                        "status.not_workday.tooltip",
                                        "status.out_of_range.tooltip",
                                        "status.locked.tooltip",
                                        "tray.countdown.tooltip",
                                        "notification.title",
                                        "notification.skip_action",
                                        "notification.open_action",
                                        "notification.progress",
                                        "notification.progress_no_goal",
                                        "notification.test.title",
                                        "notification.test.body",
                                        "notification.history_unreadable.title",
                                        "notification.history_unreadable.body",
                                        "notification.drink_failed.title",
                                        "notification.drink_failed.body",
                                        "notification.stopped.title",
                                        "notification.stopped.body",
                                        "dialog.export_backup.title",
                                        "dialog.import_backup.title",
                                        "dialog.backup_filter",
                                        "dialog.export_csv.title",
                                        "dialog.export_png.title",
                                        "err.write_unavailable",
                                        "err.store_unavailable",
                                        "err.reminder_state_unavailable",
                                        "err.reminder_session_ended",
                                        "err.open_notification_settings",
                                        "err.test_notification_failed",
                                        "err.unsupported_amount",
                                        "err.unsupported_drink_type",
                                        "err.invalid_request_id",
                                        "err.already_undone",
                                        "err.invalid_record_format",
                                        "err.unsupported_record_format",
                                        "err.invalid_total",
                                        "err.total_out_of_range",
                                        "err.save_failed",
                                        "err.record_not_found",
                                        "err.legacy_total_undo",
                                        "err.invalid_undo_format",
                                        "err.record_not_unique",
                                        "err.invalid_amount",
                                        "err.total_mismatch",
                                        "err.undo_save_failed",
                                        "err.preview_stale",
                                        "err.backup_invalid_id",
                                        "err.backup_duplicate_id",
                                        "err.invalid_date",
                                        "err.unsupported_entry_format",
                                        "err.backup_invalid_total",
                                        "err.backup_invalid_goal",
                                        "err.backup_missing_entries",
                                        "err.backup_invalid_amount",
                                        "err.backup_invalid_type",
                                        "err.backup_amount_out_of_range",
                                        "err.backup_missing_timestamp",
                                        "err.backup_invalid_timestamp",
                                        "err.backup_entries_exceed_total",
                                        "err.backup_invalid_revoked",
                                        "err.backup_too_large",
                                        "err.cloud_backup_too_many_days",
                                        "err.not_zavo_backup",
                                        "err.unsupported_backup_version",
                                        "err.invalid_exported_at",
                                        "err.backup_empty",
                                        "err.import_total_out_of_range",
                                        "err.backup_not_regular_file",
                                        "google.page.done",
                                        "google.page.cancelled",
                                        "google.page.failed",
                                        "err.read_file_failed",
                                        "err.mkdir_failed",
                                        "err.temp_create_failed",
                                        "err.temp_unique_failed",
                                        "err.write_replace_failed",
                                        "err.replace_failed",
                                        "err.overwrite_active_file",
                                        "err.local_parse_failed",
                                        "err.local_read_failed",
                                        "err.local_changed",
                                        "err.nothing_to_backup",
                                        "err.export_too_large",
                                        "err.import_state_unavailable",
                                        "err.invalid_file_location",
                                        "err.autostart_reg_failed",
                                        "err.autostart_save_failed",
                                        "err.export_write_failed",
                                        "err.sync_batch_too_large",
                                        "err.day_too_many_drinks",
                                        "err.sync_invalid_day",
                                        "err.sync_invalid_amount",
                                        "err.sync_invalid_id",
                                        "err.sync_invalid_type",
                                        "err.sync_invalid_timestamp",
                                        "err.sync_invalid_timezone",
                                        "err.sync_invalid_local",
                                        "err.sync_total_out_of_range",
                                        "err.sync_internal",
                                        "err.history_full",
                                        "err.reminder_day_invalid"

};

// The four locale variables, restored after each test; every test starts with all unset.
class LocaleEnv {
 public:
  // Saving, clearing and restoring all go by this list. A locale variable that the code reads but
  // this list lacks would let the developer's own desktop settings into the tests.
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  LocaleEnv() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The value is copied before the variable is unset, since the pointer from getenv need not
      // stay valid after the environment changes. An unset variable is kept as nullopt, apart from
      // one that is set but empty.
      saved_.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  // A variable that was unset before is unset again, not set to an empty text, so the process gets
  // back exactly the state it had.
  ~LocaleEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Sets exactly the given variables; the others are unset.
  void set(const std::map<std::string, std::string>& vars) {
    // Clearing first keeps the variables of an earlier case out of the next one when a test calls
    // this in a loop.
    for (const char* name : kNames) ::unsetenv(name);
    // The names must come from kNames: another one would be set here, but neither a later call nor
    // the destructor would take it back.
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Keeps the process-wide language as it was.
class SavedLanguage {
 public:
  // Keeps the raw byte and not a Language, so a value outside the enum is also put back unchanged.
  SavedLanguage() : saved_(CURRENT_LANGUAGE.load()) {}
  ~SavedLanguage() { CURRENT_LANGUAGE.store(saved_); }

 private:
  std::uint8_t saved_;
};

// The names a text fills: "{error}" and the count of a choice "{count, plural, ...}".
std::set<std::string> placeholders(std::string_view text) {
  // A set, so a translation may name its placeholders in another order, or repeat one, and still
  // compare equal.
  std::set<std::string> names;
  int depth = 0;
  std::size_t open = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every opening brace raises the depth, but only the outermost one is remembered as the start.
    // The inner forms of a choice, such as "{# time}", are thus not taken for names.
    if (text[i] == '{' && depth++ == 0) open = i;
    // Goes on only at the brace that closes the outermost one. For "{count, plural, one {# time}
    // other {# times}}" the depth runs 1, 2, 1, 2, 1, 0, and the name is taken at 0. A stray
    // closing brace is skipped before the decrement, so the depth stays at 0 or above.
    if (text[i] != '}' || depth == 0 || --depth != 0) continue;
    const std::string_view inner = text.substr(open + 1, i - open - 1);
    // Without ", plural," find gives npos and substr keeps the whole inner text: "{error}" gives
    // "error", while "{count, plural, ...}" is cut to "count".
    names.emplace(inner.substr(0, inner.find(", plural,")));
  }
  return names;
}

TEST(LocalizationLocale, MatchTableFirstRowWins) {
  // Case and the choice of "-" or "_" make no difference. The script comes before the region, so
  // zh-Hans-HK is ZhCn although zh-HK is ZhTw. A subtag must match whole: "zh-hantx" is not Hant
  // and falls to plain zh, and "zhx" is not Chinese at all. Tags that match no row, the empty one
  // included, give en-US.
  const std::vector<std::pair<std::string, Language>> cases = {
      {"zh_Hant_TW", Language::ZhTw}, {"zh-Hant", Language::ZhTw},  {"zh-TW", Language::ZhTw},
      {"zh-HK", Language::ZhTw},      {"zh-MO", Language::ZhTw},    {"zh-Hans-HK", Language::ZhCn},
      {"zh-CN", Language::ZhCn},      {"zh_SG", Language::ZhCn},    {"zh-my", Language::ZhCn},
      {"ZH", Language::ZhCn},         {"zh-hantx", Language::ZhCn}, {"zhx", Language::EnUs},
      {"en-GB", Language::EnUs},      {"EN", Language::EnUs},       {"es-419", Language::EsEs},
      {"pt-PT", Language::PtBr},      {"ja-JP", Language::JaJp},    {"de-AT", Language::DeDe},
      {"fr-CA", Language::FrFr},      {"ko-KR", Language::KoKr},    {"nl-NL", Language::EnUs},
      {"enx", Language::EnUs},        {"", Language::EnUs},         {"C", Language::EnUs},
      {"de_DE", Language::DeDe},      {"-de", Language::EnUs},
  };
  for (const auto& [tag, expected] : cases) {
    EXPECT_EQ(language_from_locale(tag), expected) << "tag \"" << tag << "\"";
  }
}

TEST(LocalizationLocale, LanguageBytesAndCodes) {
  SavedLanguage keep;
  // The bytes 0 to 8 are the nine languages; 9 and above read as zh-CN, so a bad byte still gives
  // a usable language.
  const std::vector<std::pair<std::uint8_t, Language>> bytes = {
      {0, Language::ZhCn}, {1, Language::ZhTw}, {2, Language::EnUs},   {5, Language::JaJp},
      {8, Language::KoKr}, {9, Language::ZhCn}, {200, Language::ZhCn}, {255, Language::ZhCn},
  };
  for (const auto& [byte, expected] : bytes) {
    CURRENT_LANGUAGE.store(byte);
    EXPECT_EQ(current_language(), expected) << int(byte);
  }
  // Listed in the order of the enum, because the loop uses one index for the code, the language
  // and its numeric value.
  const std::vector<std::string> codes = {"zh-CN", "zh-TW", "en-US", "es-ES", "pt-BR",
                                          "ja-JP", "de-DE", "fr-FR", "ko-KR"};
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    EXPECT_EQ(language_code(kAllLanguages[i]), codes[i]);
    // The enum value doubles as the index into locale_dictionaries(), so a reordered enum would
    // pair languages with the wrong texts.
    EXPECT_EQ(static_cast<std::size_t>(kAllLanguages[i]), i);
    // Every code leads back to its own language.
    EXPECT_EQ(language_from_locale(codes[i]), kAllLanguages[i]) << codes[i];
  }
}

TEST(LocalizationResolve, StoredValueOrDesktopLocale) {
  LocaleEnv env;
  struct Case {
    std::optional<std::string> stored;
    std::map<std::string, std::string> vars;
    Language expected;
  };
  // In ":pt_BR" the empty part before the colon is passed over, so the first entry that holds
  // something counts. "C.UTF-8" still names a locale, "C", and an unknown name gives en-US.
  // ".UTF-8" has nothing left once the codeset is cut, so it counts as no locale and gives zh-CN.
  const std::vector<Case> cases = {
      // A stored tag wins over the desktop.
      {"ja-JP", {{"LANG", "de_DE.UTF-8"}}, Language::JaJp},
      {"fr", {}, Language::FrFr},
      // Only the exact word "system" means the desktop.
      {"System", {{"LANG", "de_DE.UTF-8"}}, Language::EnUs},
      {"system", {{"LANG", "de_DE.UTF-8"}}, Language::DeDe},
      // LANGUAGE: only its first entry counts, even when it matches nothing.
      {std::nullopt, {{"LANGUAGE", "nl_NL:de_DE"}, {"LANG", "de_DE.UTF-8"}}, Language::EnUs},
      {std::nullopt, {{"LANGUAGE", "zh_TW:en"}, {"LC_ALL", "de_DE.UTF-8"}}, Language::ZhTw},
      {std::nullopt, {{"LANGUAGE", ":pt_BR"}}, Language::PtBr},
      // Then LC_ALL, LC_MESSAGES, LANG; empty ones are skipped.
      {"system", {{"LANGUAGE", ""}, {"LC_ALL", "de_DE.UTF-8@euro"}, {"LANG", "ja_JP.UTF-8"}}, Language::DeDe},
      {std::nullopt, {{"LC_ALL", ""}, {"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, Language::KoKr},
      {std::nullopt, {{"LANG", "zh_HK.Big5-HKSCS"}}, Language::ZhTw},
      {std::nullopt, {{"LANG", "es_ES@euro"}}, Language::EsEs},
      {std::nullopt, {{"LANG", "C.UTF-8"}}, Language::EnUs},
      // No language at all is the one way to zh-CN without a Chinese tag.
      {std::nullopt, {}, Language::ZhCn},
      {"system", {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", ""}}, Language::ZhCn},
      {std::nullopt, {{"LANG", ".UTF-8"}}, Language::ZhCn},
  };
  for (const auto& c : cases) {
    env.set(c.vars);
    std::string vars;
    // The variables are written into the failure message, since many cases share the same stored
    // value and could not be told apart by it.
    for (const auto& [name, value] : c.vars) vars += name + "=" + value + " ";
    EXPECT_EQ(resolve_language(c.stored), c.expected) << "stored " << c.stored.value_or("<none>") << ", env " << vars;
  }
}

TEST(LocalizationResolve, PreferredLanguageDropsCodesetAndModifier) {
  LocaleEnv env;
  // The name comes back as written, without being matched to a supported language: "sr_RS" and "C"
  // are returned as they are. The codeset, the modifier and the later entries of LANGUAGE are cut
  // off, so "pt_BR.UTF-8:en" becomes "pt_BR".
  const std::vector<std::pair<std::map<std::string, std::string>, std::optional<std::string>>> cases = {
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de_DE"},
      {{{"LC_MESSAGES", "sr_RS@latin"}}, "sr_RS"},
      {{{"LANGUAGE", "pt_BR.UTF-8:en"}}, "pt_BR"},
      {{{"LC_ALL", "C"}}, "C"},
      {{}, std::nullopt},
  };
  for (const auto& [vars, expected] : cases) {
    env.set(vars);
    EXPECT_EQ(os_preferred_language(), expected) << vars.begin()->second;
  }
}

TEST(LocalizationStoreChange, FollowsOnlyTheLanguageKeyOfTheSettingsFile) {
  LocaleEnv env;
  env.set({{"LANG", "de_DE.UTF-8"}});  // the desktop's locale: de-DE
  SavedLanguage keep;
  // No case below stores Korean, and the desktop's locale is German, so finding KoKr afterwards
  // means that the call left the language alone.
  const auto unchanged = Language::KoKr;
  struct Case {
    std::string payload;
    Language expected;
  };
  // The path is judged by its ending: "other_config_store.json" counts, while "onfig_store.json"
  // and a trailing ".bak" do not. A value that is missing or no string means the desktop's locale,
  // but a missing path or key means that the change is ignored. Text that is cut short, empty or
  // no object must change nothing either.
  const std::vector<Case> cases = {
      {R"({"path":"/home/u/.local/share/com.zavo.app/config_store.json","key":"language","value":"ja-JP"})",
       Language::JaJp},
      {R"({"path":"config_store.json","key":"language","value":"zh-TW"})", Language::ZhTw},
      {R"({"path":"/d/config_store.json","key":"language","value":"system"})", Language::DeDe},
      {R"({"path":"/d/config_store.json","key":"language","value":null})", Language::DeDe},
      {R"({"path":"/d/config_store.json","key":"language","value":3})", Language::DeDe},
      {R"({"path":"/d/config_store.json","key":"language"})", Language::DeDe},
      {R"({"path":"/d/other_config_store.json","key":"language","value":"fr-FR"})", Language::FrFr},
      {R"({"path":"/d/drink_history_store.json","key":"language","value":"ja-JP"})", unchanged},
      {R"({"path":"/d/Config_store.json","key":"language","value":"ja-JP"})", unchanged},
      {R"({"path":"/d/config_store.json.bak","key":"language","value":"ja-JP"})", unchanged},
      {R"({"path":"onfig_store.json","key":"language","value":"ja-JP"})", unchanged},
      {R"({"path":"/d/config_store.json","key":"Language","value":"ja-JP"})", unchanged},
      {R"({"path":"/d/config_store.json","key":"general","value":"ja-JP"})", unchanged},
      {R"({"path":"/d/config_store.json","value":"ja-JP"})", unchanged},
      {R"({"path":7,"key":"language","value":"ja-JP"})", unchanged},
      {R"({"key":"language","value":"ja-JP"})", unchanged},
      {R"({"path":"/d/config_store.json","key":"language","value":"ja-JP")", unchanged},
      {R"("language")", unchanged},
      {"", unchanged},
  };
  for (const auto& c : cases) {
    // Set again for each case; otherwise the language chosen by the case before would be read as
    // this one's result.
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(unchanged));
    on_store_change(c.payload);
    EXPECT_EQ(current_language(), c.expected) << c.payload;
  }

  // The listener form takes the same decisions.
  const std::vector<std::pair<StoreChange, Language>> changes = {
      {{"/d/config_store.json", "language", Json("pt-BR")}, Language::PtBr},
      {{"/d/config_store.json", "language", Json(nullptr)}, Language::DeDe},
      {{"/d/config_store.json", "language", Json(true)}, Language::DeDe},
      {{"/d/drink_history_store.json", "language", Json("pt-BR")}, unchanged},
      {{"/d/config_store.json", "Language", Json("pt-BR")}, unchanged},
  };
  // This overload gets its fields already typed, so the cases of broken text and of a path that is
  // no string have no counterpart here.
  for (const auto& [change, expected] : changes) {
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(unchanged));
    on_store_change(change);
    EXPECT_EQ(current_language(), expected) << change.path << " " << change.key << " " << change.value.dump();
  }
}

// Gives each test its own folder and three results that can be told apart: French comes from the
// desktop's locale, Korean means that init_language set nothing, and another language was read
// from the store.
class LocalizationInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // string, and root_ is taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "zavo-localization-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    env_.set({{"LANG", "fr_FR.UTF-8"}});  // the desktop's locale: fr-FR
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::KoKr));
  }
  void TearDown() override { fs::remove_all(root_); }

  // A new registry for each call, so a store opened for an earlier folder cannot answer for this
  // one. It is gone again before the caller goes on, and only the language byte remains to be
  // read.
  Language init_with(const fs::path& data_dir) {
    StoreRegistry registry(data_dir, executor_, clock_);
    init_language(registry);
    return current_language();
  }

  fs::path root_;
  // These two restore the environment and the language when the fixture is destroyed, which is
  // after TearDown, so SetUp may change both without undoing it.
  LocaleEnv env_;
  SavedLanguage keep_;
  // Must stay above executor_, which is built from it; members are initialised in the order they
  // are declared.
  VirtualClock clock_;
  VirtualExecutor executor_{clock_};
};

TEST_F(LocalizationInit, ReadsTheStoredLanguageOrFallsBackToTheDesktop) {
  const std::vector<std::pair<std::optional<std::string>, Language>> cases = {
      {R"({"language": "ja-JP"})", Language::JaJp},
      {R"({"language": "zh_Hant"})", Language::ZhTw},
      {R"({"language": "system"})", Language::FrFr},
      {R"({"language": 5})", Language::FrFr},
      {R"({"language": null})", Language::FrFr},
      {R"({"alert": {}})", Language::FrFr},
      {"not json", Language::FrFr},
      {std::nullopt, Language::FrFr},  // no settings file yet
  };
  int n = 0;
  for (const auto& [content, expected] : cases) {
    // Each case has a folder of its own (data0, data1, ...), so the last case, which writes no
    // file, does not find the settings of an earlier one.
    const fs::path data = root_ / ("data" + std::to_string(n++));
    fs::create_directories(data);
    // The unnamed stream is closed at the end of this statement, so the content is in the file
    // before init_with reads it.
    if (content) std::ofstream(data / "config_store.json", std::ios::binary) << *content;
    // Six cases in this table expect French. Without this reset, a call that did nothing would
    // pass on the result of the one before.
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::KoKr));
    EXPECT_EQ(init_with(data), expected) << content.value_or("<no file>");
  }
}

TEST_F(LocalizationInit, AStoreThatCannotBeOpenedGivesTheDesktopLocale) {
  // The data folder is a plain file, so nothing inside it can be opened.
  const fs::path blocked = root_ / "blocked";
  std::ofstream(blocked) << "x";
  StoreRegistry registry(blocked, executor_, clock_);
  // Makes sure of the premise: if the store could be opened, French would also come out of an
  // empty store, and the test would say nothing about a failed open.
  ASSERT_FALSE(registry.open("config_store.json").has_value());
  init_language(registry);
  EXPECT_EQ(current_language(), Language::FrFr);
}

TEST_F(LocalizationInit, ReusesTheOpenStoreInstance) {
  const fs::path data = root_ / "data";
  StoreRegistry registry(data, executor_, clock_);
  auto store = registry.open("config_store.json", StoreOptions::manual());
  ASSERT_TRUE(store.has_value()) << store.error();
  ASSERT_TRUE((*store)->set("language", Json("es-ES")).has_value());  // in memory only
  // No settings file exists, so Spanish can only come from the instance that the registry already
  // has open. A second instance would find no language and give French.
  init_language(registry);
  EXPECT_EQ(current_language(), Language::EsEs);
  EXPECT_FALSE(fs::exists(data / "config_store.json"));  // nothing written back
}

TEST(LocalizationTranslate, LooksUpWithFallbacks) {
  // Every language has its own text for a shared key.
  EXPECT_EQ(translate(Language::EnUs, "notification.title"), "Time for a drink");
  EXPECT_EQ(translate(Language::ZhCn, "notification.title"), "该喝水啦");
  EXPECT_EQ(translate(Language::EnUs, "status.goal_reached.tooltip"), "Great job — keep it up!");
  // The placeholder is still in the text: the lookup does not fill values, that is left to the
  // formatters.
  EXPECT_EQ(translate(Language::ZhCn, "tray.phone_reminder.title"), "由手机提醒 · {time}");
  EXPECT_EQ(translate(Language::ZhCn, "status.paused.tooltip"), "提醒已暂停，可在托盘菜单中选择“重新计时”恢复");
  EXPECT_EQ(translate(Language::EnUs, "notification.progress"), "{total} / {goal} ml · {percent}");
  // Only the difference is checked, so the Korean wording may change without touching this test.
  EXPECT_NE(translate(Language::KoKr, "notification.title"), translate(Language::EnUs, "notification.title"));

  // A language without a dictionary falls back to en-US.
  EXPECT_EQ(translate(static_cast<Language>(9), "err.save_failed"), "Save failed, please retry: {error}");
  EXPECT_EQ(translate(static_cast<Language>(255), "notification.title"), "Time for a drink");

  // A key that no dictionary holds gives the empty text, never the key; keys are byte-exact.
  EXPECT_EQ(translate(Language::KoKr, "err.no_such_key"), "");
  EXPECT_EQ(translate(Language::EnUs, "Notification.title"), "");
  EXPECT_EQ(translate(Language::EnUs, "notification.title "), "");
  EXPECT_EQ(translate(Language::EnUs, ""), "");

  // The text is lent from the dictionaries: the same storage every time.
  const std::string_view first = translate(Language::JaJp, "notification.skip_action");
  // Compares addresses, because comparing the two views themselves would compare the characters
  // and also pass for a copy.
  EXPECT_EQ(first.data(), translate(Language::JaJp, "notification.skip_action").data());
}

TEST(LocalizationTranslate, TrFollowsTheCurrentLanguageByte) {
  SavedLanguage keep;
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
  EXPECT_EQ(tr("notification.skip_action"), "Later");
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::DeDe));
  // Compared with the dictionary's own text, so the German wording may change while the link to
  // the language byte stays checked.
  EXPECT_EQ(tr("notification.skip_action"), translate(Language::DeDe, "notification.skip_action"));
  // The byte is read through current_language(), which turns 9 into zh-CN, hence the Chinese text.
  // translate() given the same number as a Language falls back to en-US instead.
  CURRENT_LANGUAGE.store(9);
  EXPECT_EQ(tr("notification.skip_action"), "稍后再说");
}

TEST(LocalizationFormat, FillsPlaceholdersInOrder) {
  struct Case {
    std::string tpl;
    // A list and not a map, because the parameters are applied one after the other and their order
    // can change the result.
    std::vector<MessageParam> params;
    std::string expected;
  };
  // Each parameter replaces its placeholder in the whole text before the next one is applied. With
  // a = "{b}" and then b = "x", "{a}" becomes "{b}" and then "x"; the other way round, b finds
  // nothing to fill and "{b}" remains. In "{{a}}" the match starts at the second brace, so the
  // outer pair stays around the value. Names are matched by case, and a placeholder without a
  // parameter is left as it is.
  const std::vector<Case> cases = {
      {"{total} / {goal} ml · {percent}%",
       {{"total", "500"}, {"goal", "1500"}, {"percent", "33"}},
       "500 / 1500 ml · 33%"},
      {"{error} and again {error}", {{"error", "disk full"}}, "disk full and again disk full"},
      {"Phone · {time}", {}, "Phone · {time}"},
      {"Phone · {time}", {{"Time", "08:00"}}, "Phone · {time}"},
      {"no placeholder", {{"error", "x"}}, "no placeholder"},
      // An earlier value can bring in a placeholder that a later parameter fills.
      {"{a}", {{"a", "{b}"}, {"b", "x"}}, "x"},
      // ...but not one for a parameter already applied.
      {"{a}", {{"b", "x"}, {"a", "{b}"}}, "{b}"},
      // A value that holds its own placeholder is not expanded again.
      {"{a}{a}", {{"a", "{a}"}}, "{a}{a}"},
      // Left to right without overlaps.
      {"{{a}}", {{"a", "b"}}, "{b}"},
      {"{x}{x}{x}", {{"x", ""}}, ""},
      {"无效的记录日期：{key}", {{"key", "2026-02-30"}}, "无效的记录日期：2026-02-30"},
      {"{}", {{"", "empty name"}}, "empty name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_message(c.tpl, c.params), c.expected) << c.tpl;
  }
  EXPECT_EQ(format_message(translate(Language::EnUs, "err.save_failed"), {{"error", "disk full"}}),
            "Save failed, please retry: disk full");
}

TEST(LocalizationFormat, WordsACountByTheLanguagesPluralRules) {
  struct Case {
    Language language;
    std::string tpl;
    // The count is passed as text like any other parameter, so it can also be a fraction or empty,
    // and the formatter has to cope with both.
    std::string count;
    std::string expected;
  };
  // "#" inside a form stands for the count, so "4" with "{# times}" gives "4 times".
  const std::string times = "{count, plural, one {# time} other {# times}}";
  const std::string days = "{count, plural, =0 {no day} one {# day} other {# days}}";
  // An exact form such as "=0" is tried before the language's rule: for pt-BR, 0 would fall under
  // "one", yet the result is "no day". Korean has no singular form, so 1 takes "other" and gives
  // "1 times". A choice that cannot be read is left whole, with its "#" unfilled.
  const std::vector<Case> cases = {
      {Language::EnUs, times, "1", "1 time"},
      {Language::EnUs, times, "4", "4 times"},
      {Language::EnUs, times, "0", "0 times"},
      {Language::EnUs, days, "0", "no day"},
      // French and Brazilian Portuguese count 0 with 1; an exact form still comes first.
      {Language::FrFr, times, "0", "0 time"},
      {Language::PtBr, times, "1", "1 time"},
      {Language::PtBr, days, "0", "no day"},
      {Language::DeDe, times, "0", "0 times"},
      {Language::KoKr, times, "1", "1 times"},
      // Not a whole number: "other".
      {Language::EnUs, times, "1.5", "1.5 times"},
      {Language::EnUs, times, "", " times"},
      // Plain placeholders are filled too, also the count's own; other names are left.
      {Language::EnUs, "Ended " + times + " ({count}) in {span}", "1", "Ended 1 time (1) in {span}"},
      {Language::EnUs, times + ", " + times, "2", "2 times, 2 times"},
      // A choice without "other" or without its closing brace stays as written.
      {Language::EnUs, "{count, plural, one {# time}}", "1", "{count, plural, one {# time}}"},
      {Language::EnUs, "{count, plural, one {# time} other {# times}", "1",
       "{count, plural, one {# time} other {# times}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_counted_message(c.language, c.tpl, {{"count", c.count}}), c.expected)
        << language_code(c.language) << " " << c.tpl << " " << c.count;
  }
  // Uses the dictionary's real text, which shows that its choice is well formed and that 1 picks
  // the singular. Only the beginning is fixed, so the rest can be reworded.
  EXPECT_TRUE(
      format_counted_message(Language::EnUs, translate(Language::EnUs, "notification.stopped.body"), {{"count", "1"}})
          .starts_with("Zavo ended unexpectedly 1 time within a minute"));
}

TEST(LocalizationDictionaries, EveryLanguageHasTheSameKeysAndPlaceholders) {
  // The built-in text of every language keeps the stored key order.
  for (Language language : kAllLanguages) {
    // Read as OrderedJson, because Json sorts its members by name and would hide a changed order.
    const auto ordered = OrderedJson::parse(builtin_dictionary_json(language));
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    // Comparing the whole lists catches a missing, an added and a moved key alike.
    EXPECT_EQ(keys, kKeys) << language_code(language);
  }

  const LocaleDictionaries& all = locale_dictionaries();
  const Dictionary& en = all[static_cast<std::size_t>(Language::EnUs)];
  // A new key needs a row in kKeys, a higher count here and a text in every dictionary, at the
  // same place in each.
  ASSERT_EQ(kKeys.size(), 108u);
  ASSERT_EQ(en.size(), kKeys.size());
  // These are assertions that end the test, because the loop below takes English as the reference
  // for the other languages and is of no use if English itself is wrong.
  for (const std::string& key : kKeys) ASSERT_TRUE(en.contains(key)) << key;

  for (Language language : kAllLanguages) {
    const Dictionary& dictionary = all[static_cast<std::size_t>(language)];
    const std::string_view code = language_code(language);
    // Together with the lookup of each English key below, equal sizes rule out a key that only
    // this language has.
    EXPECT_EQ(dictionary.size(), en.size()) << code;
    for (const auto& [key, en_text] : en) {
      const auto it = dictionary.find(key);
      if (it == dictionary.end()) {
        // Noted without ending the test, so one run lists all the missing texts. The continue is
        // needed because the iterator points at no entry here.
        ADD_FAILURE() << code << " lacks " << key;
        continue;
      }
      // translate() gives the empty text for an unknown key, so an empty entry would look just
      // like a missing one.
      EXPECT_FALSE(it->second.empty()) << code << " " << key;
      // A name left out of a translation would lose its value, and a misspelt one would reach the
      // user as "{name}", since the formatters leave unknown names in place.
      EXPECT_EQ(placeholders(it->second), placeholders(en_text)) << code << " " << key << ": " << it->second;
      EXPECT_EQ(translate(language, key), it->second) << code << " " << key;
    }
  }
}

TEST(LocalizationDictionaries, ConvertsAGivenJsonText) {
  // The entries come from the given text alone, not from the built-in one. A dot in a key is an
  // ordinary character, so "a.b" is one flat key and not a nested object.
  const Dictionary dictionary = load_dictionary(Language::EsEs, R"({"a.b": "uno {error}", "err.x": "", "z": "ü · —"})");
  EXPECT_EQ(dictionary.size(), 3u);
  EXPECT_EQ(dictionary.at("a.b"), "uno {error}");
  // Loading accepts an empty text; that the built-in texts are not empty is checked by the test
  // over all languages.
  EXPECT_EQ(dictionary.at("err.x"), "");
  EXPECT_EQ(dictionary.at("z"), "ü · —");
  EXPECT_TRUE(load_dictionary(Language::EsEs, "{}").empty());
}

TEST(LocalizationDictionariesDeathTest, InvalidJsonIsFatal) {
  // In this style GoogleTest runs the test program again for the dying child instead of only
  // forking, which avoids trouble with threads that are already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit happens in a child process, and the pattern is matched against its error output. The
  // ".+" asks for a reason after the colon, so a bare message would fail.
  EXPECT_EXIT(load_dictionary(Language::FrFr, R"({"a": "b",)"), ::testing::ExitedWithCode(101),
              "^locale dictionary for fr-FR is invalid: .+");
  // This text is valid JSON, but a list and not an object, and it is refused with the same message
  // as broken text.
  EXPECT_EXIT(load_dictionary(Language::KoKr, R"(["a", "b"])"), ::testing::ExitedWithCode(101),
              "^locale dictionary for ko-KR is invalid: ");
}

TEST(LocalizationDictionariesDeathTest, NonStringValueIsFatal) {
  // Set again here, because GoogleTest puts its flags back after each test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first entry is sound, so the message has to name the key that is at fault and not just the
  // first one. The newline in the pattern makes sure that the message ends right after the key.
  EXPECT_EXIT(load_dictionary(Language::DeDe, R"({"ok": "x", "err.bad_value": 3})"), ::testing::ExitedWithCode(101),
              "^locale dictionary for de-DE has a non-string value for err\\.bad_value\n");
  // Starts from a value that is already parsed, which shows that the check on value types does not
  // depend on reading text. A nested object is refused just like a number.
  EXPECT_EXIT(dictionary_from_json(Language::JaJp, Json{{"nested", Json::object()}}), ::testing::ExitedWithCode(101),
              "^locale dictionary for ja-JP has a non-string value for nested\n");
}

}  // namespace
}  // namespace zavo
