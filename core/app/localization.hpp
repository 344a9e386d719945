#pragma once
// The core's texts in nine interface languages: the current language, its resolution from the
// stored choice or the desktop's locale, dictionary lookups and placeholder filling.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/json.hpp"

namespace zavo {

class StoreRegistry;
struct StoreChange;

enum class Language : std::uint8_t {
  ZhCn = 0,
  ZhTw = 1,
  EnUs = 2,
  EsEs = 3,
  PtBr = 4,
  JaJp = 5,
  DeDe = 6,
  FrFr = 7,
  KoKr = 8,
};

inline constexpr std::size_t kLanguageCount = 9;

inline constexpr std::array<Language, kLanguageCount> kAllLanguages = {
    Language::ZhCn, Language::ZhTw, Language::EnUs, Language::EsEs, Language::PtBr,
    Language::JaJp, Language::DeDe, Language::FrFr, Language::KoKr,
};

// "zh-CN", "en-US", ...; a value outside 0..8 gives the empty text.
std::string_view language_code(Language language);

// The process-wide current language as a raw byte; zh-CN until `init_language` runs.
extern std::atomic<std::uint8_t> CURRENT_LANGUAGE;

// A byte read as a language: 1..8 as is, anything else zh-CN.
Language language_from_byte(std::uint8_t value);

// Loads `CURRENT_LANGUAGE` afresh and applies the byte rule.
Language current_language();

// A locale tag ("zh_Hant_TW", "de-AT", ...) matched against the language table; en-US when
// nothing matches.
Language language_from_locale(std::string_view tag);

// The desktop's preferred interface language: the first entry of LANGUAGE, else LC_ALL, else
// LC_MESSAGES, else LANG, without ".codeset" and "@modifier". Nothing when none is set.
std::optional<std::string> os_preferred_language();

// The stored value of key `language`: a tag, or "system"/nothing for the desktop's locale.
Language resolve_language(std::optional<std::string> stored);

// Sets `CURRENT_LANGUAGE` from key `language` of "config_store.json".
void init_language(StoreRegistry& registry);

// The language chosen in "config_store.json" of `data_dir`, read from the file without the store
// facility (for a process that has none); the desktop's locale when the file or key is missing.
Language stored_language(const std::filesystem::path& data_dir);

// Listener of "store://change": follows sets and deletes of key `language` of
// "config_store.json". The text form takes the event's JSON payload.
void on_store_change(std::string_view payload);
void on_store_change(const StoreChange& change);

// The key's text in `language`, else in en-US, else empty. The text lives until the process
// ends. The first call builds every dictionary.
std::string_view translate(Language language, std::string_view key);

// translate(current_language(), key).
std::string_view tr(std::string_view key);

struct MessageParam {
  std::string_view name;
  std::string_view value;
};

// Replaces every "{name}" by its value, one parameter after another, left to right.
std::string format_message(std::string_view template_text, std::span<const MessageParam> params);
std::string format_message(std::string_view template_text, std::initializer_list<MessageParam> params);

// The plural category of a whole number in `language`, by the rules the pages' texts follow:
// "one" for 1 (and for 0 in French and Brazilian Portuguese), else "other"; Chinese, Japanese and
// Korean have only "other".
std::string_view plural_category(Language language, std::uint64_t count);

// format_message for a text that words its counts: each "{name, plural, =0 {...} one {...}
// other {...}}" whose name is a parameter becomes the form for the parameter's value (the exact
// "=N" first, then the value's category in `language`, then "other"), "#" in it standing for the
// value; then the plain placeholders are filled. A value that is not a whole number takes
// "other"; a choice without "other" or without its closing brace stays as written.
std::string format_counted_message(Language language, std::string_view template_text,
                                   std::initializer_list<MessageParam> params);

// Dictionary building (used by `translate`; exposed for tests).

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

using Dictionary = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using LocaleDictionaries = std::array<Dictionary, kLanguageCount>;

// The built-in JSON text of a language: core/app/texts/<code>.json as it is, packed into the
// program at build time (empty for a value outside 0..8).
std::string_view builtin_dictionary_json(Language language);

// Every member of `object` must be a JSON text; otherwise the process ends with status 101 and
// "locale dictionary for {code} has a non-string value for {key}".
Dictionary dictionary_from_json(Language language, const Json& object);

// Parses `json_text` as one JSON object and converts it; text that is not a JSON object ends the
// process with status 101 and "locale dictionary for {code} is invalid: {cause}".
Dictionary load_dictionary(Language language, std::string_view json_text);
// The same for the language's built-in text.
Dictionary load_dictionary(Language language);

// All nine, built once on first use and never freed.
const LocaleDictionaries& locale_dictionaries();

}  // namespace zavo
