// Prints what the pages must agree with, read from the core itself, for the page tests:
//   zavo_contract_dump commands      the command table: name, mode, each argument's key and type
//   zavo_contract_dump store-files   the store file names, the ones pages may open, the core-owned
//   zavo_contract_dump defaults      what a missing key of `alert` and `general` stands for
//   zavo_contract_dump figures       reads {"numbers": [...], "progress": [[total, goal]...],
//                                    "times": [[hour, minute]...]} on stdin and answers, for each
//                                    language code, how the core writes each one
//   zavo_contract_dump texts         reads {"keys": [...]} on stdin and answers, for each language
//                                    code, the core's text of each key (as its tray and notices
//                                    show it)
//   zavo_contract_dump judge         reads {"amounts": [...], "entryAmounts": [...],
//                                    "settings": [{"key", "value"}...]} on stdin and answers which
//                                    ones the core accepts
//   zavo_contract_dump csv           reads {"texts": {...}, "histories": [file text...]} on stdin and
//                                    answers {"csv": [...]}: the drink-history CSV that
//                                    `save_drink_history_csv` {texts} writes for each history file
// Rules are never restated here: "judge" runs each sample through the core's own code (the
// arguments of `record_drink` and the recording of a drink; the amount of a drink another device
// sends, through the merge's reading and screening of a batch; the settings a cloud snapshot may
// carry into "config_store.json") in a temporary data folder.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/app/config_store.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/figures.hpp"
#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/backup/cloud_snapshot.hpp"
#include "core/base/clock.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/drinks/statistics_export.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/sync/sync_records.hpp"

namespace {

using namespace zavo;
namespace fs = std::filesystem;

std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::Bool:
      return "Bool";
    case ArgType::U32:
      return "U32";
    case ArgType::U64:
      return "U64";
    case ArgType::I64:
      return "I64";
    case ArgType::Text:
      return "Text";
    case ArgType::OptionalText:
      return "OptionalText";
    case ArgType::Bytes:
      return "Bytes";
    case ArgType::U64Array:
      return "U64Array";
    case ArgType::List:
      return "List";
    case ArgType::Value:
      return "Value";
    case ArgType::OptionalValue:
      return "OptionalValue";
    case ArgType::OptionalOutcome:
      return "OptionalOutcome";
  }
  return "";
}

int fail(const std::string& text) {
  std::cerr << "zavo_contract_dump: " << text << "\n";
  return 2;
}

int print_commands() {
  Json commands = Json::array();
  for (const CommandSpec& command : command_table()) {
    Json args = Json::array();
    for (const ArgSpec& arg : command.args) {
      const auto type = type_name(arg.type);
      if (type.empty()) return fail("command " + std::string(command.name) + ": an argument type without a name");
      args.push_back(Json{{"key", std::string(arg.key)}, {"type", std::string(type)}});
    }
    commands.push_back(Json{{"name", std::string(command.name)},
                            {"mode", command.mode == CommandMode::Sync ? "sync" : "async"},
                            {"args", std::move(args)}});
  }
  std::cout << Json{{"commands", std::move(commands)}}.dump() << "\n";
  return 0;
}

Json names(auto const& list) {
  Json out = Json::array();
  for (std::string_view name : list) out.push_back(std::string(name));
  return out;
}

int print_store_files() {
  const Json files{
      {"config", std::string(kConfigStoreFile)},
      {"drinkHistory", std::string(kDrinkHistoryStoreFile)},
      {"streak", std::string(kStreakStoreFile)},
      {"reminderHistory", std::string(kReminderHistoryStoreFile)},
      {"desktopWidget", std::string(kDesktopWidgetStoreFile)},
      {"sync", std::string(kSyncStoreFile)},
      {"crossDeviceToday", std::string(kCrossDeviceTodayStoreFile)},
      {"cloudBackup", std::string(kCloudBackupStoreFile)},
  };
  std::cout
      << Json{{"files", files}, {"known", names(kKnownStoreFiles)}, {"coreOwned", names(kCoreOwnedStoreFiles)}}.dump()
      << "\n";
  return 0;
}

// A data folder of its own, removed again at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "zavo-contract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Whether `record_drink` takes `amount` (as its argument, then as a drink on a day of its own).
std::expected<bool, std::string> judge_amount(StoreRegistry& stores, const Json& amount, int index) {
  const CommandSpec* command = find_command("record_drink");
  if (command == nullptr) return std::unexpected(std::string("the core has no record_drink command"));
  const Json payload{{"amount", amount}};
  for (const ArgSpec& arg : command->args) {
    if (arg.key != "amount") continue;
    auto taken = take_arg(command->name, arg, payload);
    if (!taken) return false;
    const auto value = std::get<std::uint64_t>(*taken);
    // A fresh day for every sample, so no earlier drink counts toward its total.
    const SystemTime day = SystemTime{} + std::chrono::hours(24 * (11000 + index));
    auto recorded = record_drink_entry(stores, value, "contract-" + std::to_string(index), "water", to_offset(day, 0));
    if (recorded) return true;
    if (recorded.error() == tr("err.unsupported_amount")) return false;
    return std::unexpected("amount " + amount.dump() + " was refused for another reason: " + recorded.error());
  }
  return std::unexpected(std::string("record_drink has no amount argument"));
}

// Whether the merge keeps a drink of `amount` that another device sent, on today's date.
bool judge_entry_amount(const Json& amount, const std::string& today) {
  const Json batch = Json::array({Json{{"dateKey", today},
                                       {"entries", Json::array({Json{{"amount", amount},
                                                                     {"timestamp", "2024-03-01T09:00:00+08:00"},
                                                                     {"requestId", "contract-entry"},
                                                                     {"type", "water"}}})},
                                       {"revokedRequestIds", Json::array()},
                                       {"goal", 2000},
                                       {"legacyTotal", 0}}});
  std::vector<RejectedDay> refused;
  auto days = read_sync_batch(batch, refused);
  const SystemClock clock;
  const auto screened = screen_sync_batch(days, last_storable_day_key(clock.local_now()));
  return refused.empty() && screened.empty() && days.size() == 1 && days[0].entries.size() == 1;
}

// Whether a cloud snapshot carrying only `key` = `value` writes it into "config_store.json".
std::expected<bool, std::string> judge_setting(StoreRegistry& stores, const std::string& key, const Json& value) {
  Json config;
  if (key == "isSound") {
    config = Json{{"general", Json{{key, value}}}};
  } else if (key == "language") {
    config = Json{{"language", value}};
  } else {
    config = Json{{"alert", Json{{key, value}}}};
  }
  auto applied = apply_snapshot_config(stores, config);
  if (!applied) return std::unexpected("setting " + key + ": " + applied.error());
  return *applied > 0;
}

int judge() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto parsed = parse_json(input);
  if (!parsed || !parsed->is_object()) return fail("judge: stdin is not a JSON object");
  const Json* amounts = json_member(*parsed, "amounts");
  const Json* entry_amounts = json_member(*parsed, "entryAmounts");
  const Json* settings = json_member(*parsed, "settings");
  if (amounts == nullptr || !amounts->is_array() || entry_amounts == nullptr || !entry_amounts->is_array() ||
      settings == nullptr || !settings->is_array()) {
    return fail("judge: expected arrays \"amounts\", \"entryAmounts\" and \"settings\"");
  }

  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
  TemporaryFolder folder;
  if (folder.path().empty()) return fail("judge: no temporary folder");
  Json answer{{"amounts", Json::array()}, {"entryAmounts", Json::array()}, {"settings", Json::array()}};
  {
    SystemClock clock;
    ThreadPoolExecutor executor(1, "zavo-contract");
    StoreRegistry stores(folder.path() / "data", executor, clock);
    if (auto init = init_drink_history_store(stores); !init) return fail("judge: " + init.error());

    int index = 0;
    for (const Json& amount : *amounts) {
      auto accepted = judge_amount(stores, amount, index++);
      if (!accepted) return fail("judge: " + accepted.error());
      answer["amounts"].push_back(*accepted);
    }
    const std::string today = day_key(SystemClock().local_now());
    for (const Json& amount : *entry_amounts) answer["entryAmounts"].push_back(judge_entry_amount(amount, today));
    for (const Json& setting : *settings) {
      const Json* key = json_member(setting, "key");
      const Json* value = json_member(setting, "value");
      if (key == nullptr || !key->is_string() || value == nullptr) return fail("judge: a setting without key or value");
      auto accepted = judge_setting(stores, key->get<std::string>(), *value);
      if (!accepted) return fail("judge: " + accepted.error());
      answer["settings"].push_back(*accepted);
    }
  }
  std::cout << answer.dump() << "\n";
  return 0;
}

// The core's own forms of each sample figure, in every language, as the notification and the tray
// write them.
int figures() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto parsed = parse_json(input);
  if (!parsed || !parsed->is_object()) return fail("figures: stdin is not a JSON object");
  const Json* numbers = json_member(*parsed, "numbers");
  const Json* progress = json_member(*parsed, "progress");
  const Json* times = json_member(*parsed, "times");
  if (numbers == nullptr || !numbers->is_array() || progress == nullptr || !progress->is_array() || times == nullptr ||
      !times->is_array()) {
    return fail("figures: expected arrays \"numbers\", \"progress\" and \"times\"");
  }
  Json answer = Json::object();
  for (Language language : kAllLanguages) {
    Json forms{{"numbers", Json::array()}, {"percents", Json::array()}, {"times", Json::array()}};
    for (const Json& number : *numbers) {
      if (!number.is_number_unsigned()) return fail("figures: a number that is not a whole number");
      forms["numbers"].push_back(format_number(language, number.get<std::uint64_t>()));
    }
    for (const Json& pair : *progress) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() || !pair[1].is_number_unsigned()) {
        return fail("figures: progress is not [total, goal]");
      }
      const auto percent = progress_percent(pair[0].get<std::uint64_t>(), pair[1].get<std::uint64_t>());
      forms["percents"].push_back(format_percent(language, percent));
    }
    for (const Json& pair : *times) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()) {
        return fail("figures: a time is not [hour, minute]");
      }
      forms["times"].push_back(format_time_of_day(language, pair[0].get<int>(), pair[1].get<int>()));
    }
    answer[std::string(language_code(language))] = std::move(forms);
  }
  std::cout << answer.dump() << "\n";
  return 0;
}

// A save dialog that always chooses `path`.
class ChosenPath final : public Dialogs {
 public:
  explicit ChosenPath(fs::path path) : path_(std::move(path)) {}
  std::expected<std::optional<fs::path>, std::string> save_file(const SaveDialogRequest&) override { return path_; }

 private:
  fs::path path_;
};

// The CSV the core writes for each history file, each in a data folder of its own, through the
// command's own path (the stored days read in slices, the file written).
int csv() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto parsed = parse_json(input);
  const Json* texts = parsed && parsed->is_object() ? json_member(*parsed, "texts") : nullptr;
  const Json* histories = parsed && parsed->is_object() ? json_member(*parsed, "histories") : nullptr;
  if (texts == nullptr || histories == nullptr || !histories->is_array()) {
    return fail("csv: expected {\"texts\", \"histories\"}");
  }
  auto words = read_drink_history_csv_texts(*texts);
  if (!words) return fail("csv: " + words.error());
  Json answer{{"csv", Json::array()}};
  for (const Json& history : *histories) {
    if (!history.is_string()) return fail("csv: a history that is no text");
    TemporaryFolder folder;
    if (folder.path().empty()) return fail("csv: no temporary folder");
    fs::create_directories(folder.path() / "data");
    {
      std::ofstream file(folder.path() / "data" / std::string(kDrinkHistoryStoreFile), std::ios::binary);
      file << history.get_ref<const std::string&>();
    }
    SystemClock clock;
    ThreadPoolExecutor executor(1, "zavo-contract");
    StoreRegistry stores(folder.path() / "data", executor, clock);
    if (auto init = init_drink_history_store(stores); !init) return fail("csv: " + init.error());
    auto store = open_drink_history(stores);
    if (!store) return fail("csv: " + store.error());
    if ((*store)->kept_copy()) return fail("csv: the store could not read a history");
    ChosenPath dialogs(folder.path() / "out.csv");
    auto saved = save_drink_history_csv_from_store(dialogs, clock, **store, *words);
    if (!saved) return fail("csv: " + saved.error());
    auto text = read_file(folder.path() / "out.csv");
    if (!text) return fail("csv: " + text.error());
    answer["csv"].push_back(*text);
  }
  std::cout << answer.dump() << "\n";
  return 0;
}

// The core's own text of each asked key, in every language.
int texts() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto parsed = parse_json(input);
  if (!parsed || !parsed->is_object()) return fail("texts: stdin is not a JSON object");
  const Json* keys = json_member(*parsed, "keys");
  if (keys == nullptr || !keys->is_array()) return fail("texts: expected an array \"keys\"");
  Json answer = Json::object();
  for (Language language : kAllLanguages) {
    Json texts = Json::object();
    for (const Json& key : *keys) {
      if (!key.is_string()) return fail("texts: a key that is not a text");
      texts[key.get<std::string>()] = std::string(translate(language, key.get<std::string>()));
    }
    answer[std::string(language_code(language))] = std::move(texts);
  }
  std::cout << answer.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? argv[1] : "";
  if (what == "commands") return print_commands();
  if (what == "store-files") return print_store_files();
  if (what == "defaults") {
    std::cout << Json{{"alert", default_alert()}, {"general", default_general()}}.dump() << "\n";
    return 0;
  }
  if (what == "judge") return judge();
  if (what == "figures") return figures();
  if (what == "csv") return csv();
  if (what == "texts") return texts();
  std::cerr << "usage: zavo_contract_dump commands | store-files | defaults | judge < samples.json | figures < "
               "samples.json | csv < histories.json | texts < keys.json\n";
  return 64;
}
