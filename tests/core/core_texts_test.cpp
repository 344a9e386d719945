// The core's texts live as data, one JSON file per language in core/app/texts/ (the dictionaries)
// and core/reminders/texts/ (the encouragement lines), packed into the program at build time.
// These tests hold the packed texts to the files and the nine languages to each other.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/localization.hpp"
#include "core/base/json.hpp"
#include "core/reminders/encouragement.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = ZAVO_SOURCE_DIR;
const fs::path kDictionaryFolder = kSourceDir / "core/app/texts";
const fs::path kEncouragementFolder = kSourceDir / "core/reminders/texts";

// The members of an encouragement file, in the table's band order.
constexpr std::array<std::string_view, kEncouragementBands> kBands = {"under_25_percent", "under_50_percent",
                                                                      "under_75_percent", "75_percent_and_more"};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string file_name(Language language) { return std::string(language_code(language)) + ".json"; }

// A texts file read strictly: the build's reader lets comments and trailing commas through, and
// a key named twice (as two branches adding one key can leave it) would lose one of its texts.
Json read_texts_file(const fs::path& path) {
  auto parsed = parse_json(read_text(path), {.reject_duplicate_keys = true});
  EXPECT_TRUE(parsed.has_value()) << path << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Json();
}

// Everything written between a "{" and the next "}".
std::multiset<std::string> brace_groups(std::string_view text) {
  std::multiset<std::string> groups;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    groups.emplace(text.substr(open + 1, close - open - 1));
  }
  return groups;
}

// A placeholder the core fills: "{error}", "{count}". A choice of forms ("{count, plural, ...}")
// is not one; the core would show it as written.
bool is_plain_placeholder(std::string_view name) {
  return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos;
}

TEST(CoreTexts, TheProgramCarriesTheFilesOfTheNineLanguages) {
  std::set<std::string> expected;
  for (Language language : kAllLanguages) expected.insert(file_name(language));
  for (const fs::path& folder : {kDictionaryFolder, kEncouragementFolder}) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected) << folder;
  }

  for (Language language : kAllLanguages) {
    const std::string code(language_code(language));
    const fs::path dictionary = kDictionaryFolder / file_name(language);
    EXPECT_EQ(builtin_dictionary_json(language), read_text(dictionary)) << code;
    EXPECT_TRUE(read_texts_file(dictionary).is_object()) << code;

    const Json lines = read_texts_file(kEncouragementFolder / file_name(language));
    ASSERT_TRUE(lines.is_object()) << code;
    EXPECT_EQ(lines.size(), kBands.size()) << code;
    for (std::size_t band = 0; band < kBands.size(); ++band) {
      const Json* written = json_member(lines, kBands[band]);
      ASSERT_NE(written, nullptr) << code << " " << kBands[band];
      std::vector<std::string> packed(ENCOURAGEMENT_LINES[static_cast<std::size_t>(language)][band].begin(),
                                      ENCOURAGEMENT_LINES[static_cast<std::size_t>(language)][band].end());
      EXPECT_EQ(*written, Json(packed)) << code << " " << kBands[band];
    }
  }
}

// The texts the core fills with format_counted_message, by the count they word: only they may
// hold a choice of forms.
const std::set<std::string> kCountedTexts = {"notification.stopped.body"};

// Keys and the placeholders of every dictionary text: LocalizationDictionaries.
TEST(CoreTexts, EveryLanguageKeepsThePlaceholdersAndChoosesFormsOnlyWhereItCounts) {
  for (Language language : kAllLanguages) {
    const std::string code(language_code(language));
    for (const auto& [key, text] : locale_dictionaries()[static_cast<std::size_t>(language)]) {
      if (kCountedTexts.contains(key)) {
        // Every count reads without a brace left.
        for (const std::string count : {"0", "1", "2", "4"}) {
          const std::string filled = format_counted_message(language, text, {{"count", count}});
          EXPECT_EQ(filled.find_first_of("{}"), std::string::npos) << code << " " << key << ": " << filled;
          EXPECT_NE(filled.find(count), std::string::npos) << code << " " << key << ": " << filled;
        }
        continue;
      }
      for (const std::string& group : brace_groups(text)) {
        EXPECT_TRUE(is_plain_placeholder(group)) << code << " " << key << ": {" << group << "}";
      }
    }
    const auto& lines = ENCOURAGEMENT_LINES[static_cast<std::size_t>(language)];
    const auto& en = ENCOURAGEMENT_LINES[static_cast<std::size_t>(Language::EnUs)];
    for (std::size_t band = 0; band < kEncouragementBands; ++band) {
      for (std::size_t line = 0; line < kEncouragementLinesPerBand; ++line) {
        const auto groups = brace_groups(lines[band][line]);
        EXPECT_EQ(groups, brace_groups(en[band][line])) << code << " " << band << "/" << line;
        for (const std::string& group : groups) {
          EXPECT_TRUE(is_plain_placeholder(group)) << code << " " << band << "/" << line << ": {" << group << "}";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zavo
