#pragma once
// Shared fixture of the drink tests: a fresh data folder, a virtual clock at a fixed local time
// (+08:00), en-US texts, and helpers to seed and read "drink_history_store.json".
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"

namespace zavo::testing_support {

namespace fs = std::filesystem;

inline constexpr std::int32_t kOffset = 8 * 3600;

// Local time at +08:00.
inline SystemTime local_instant(int y, int mo, int d, int h = 10, int mi = 0, int s = 0, std::uint32_t ns = 0) {
  return to_instant(LocalDateTime{y, mo, d, h, mi, s, ns, 0, kOffset});
}

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DrinkFixture : public ::testing::Test {
 public:
  void SetUp() override {
    saved_language_ = CURRENT_LANGUAGE.load();
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
    std::string pattern = (fs::temp_directory_path() / "zavo-drinks-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    stores_ = std::make_unique<StoreRegistry>(data_, executor_, clock_);
    ASSERT_TRUE(init_drink_history_store(*stores_).has_value());
  }
  void TearDown() override {
    stores_.reset();
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
    CURRENT_LANGUAGE.store(saved_language_);
  }

  std::shared_ptr<Store> history() { return *stores_->open(kDrinkHistoryStoreFile); }
  std::shared_ptr<Store> config() { return *stores_->open(kConfigStoreFile); }

  void set_goal(const Json& gold) { ASSERT_TRUE(config()->set("alert", Json{{"gold", gold}}).has_value()); }

  // Seeds one day and writes the file, as an earlier run would have left it.
  void seed(const std::string& key, const Json& value) {
    ASSERT_TRUE(history()->set(key, value).has_value());
    ASSERT_TRUE(history()->save().has_value());
  }

  Json day(const std::string& key) { return history()->get(key).value_or(Json()); }

  fs::path history_file() const { return data_ / std::string(kDrinkHistoryStoreFile); }
  std::string history_file_text() const { return slurp(history_file()); }
  Json history_on_disk() const {
    auto parsed = parse_json(history_file_text());
    return parsed ? *parsed : Json();
  }

  // Makes every save fail: the data folder is moved away and a plain file takes its place.
  void break_data_folder() {
    fs::rename(data_, root_ / "data.away");
    std::ofstream(data_) << "not a folder";
  }
  void mend_data_folder() {
    fs::remove(data_);
    fs::rename(root_ / "data.away", data_);
  }

  fs::path root_;
  fs::path data_;
  VirtualClock clock_{local_instant(2025, 3, 15), kOffset};
  VirtualExecutor executor_{clock_};
  std::unique_ptr<StoreRegistry> stores_;
  std::uint8_t saved_language_ = 0;
};

}  // namespace zavo::testing_support
