/*
 * Keeps the process-wide interface language and produces the texts shown in it. A stored choice or
 * the desktop's locale is resolved to a language and saved as one atomic byte, at startup and
 * again when the setting changes. Lookups read that byte, build all the dictionaries on first use
 * and fall back to en-US for a key the language lacks. Templates are filled in two passes: plural
 * choices are reduced to one form each, then the plain placeholders are replaced.
 */
#include "core/app/localization.hpp"

#include <charconv>
#include <cstdlib>
#include <vector>
#include <mutex>

#include "core/base/atomic_file.hpp"
#include "core/base/log.hpp"
#include "core/store/store.hpp"

namespace zavo {

// Relaxed access is enough because the byte stands alone: no other data is published through it,
// and the dictionaries have their own once flag.
std::atomic<std::uint8_t> CURRENT_LANGUAGE{0};

namespace {

constexpr std::string_view kSettingsFile = "config_store.json";
constexpr std::string_view kLanguageKey = "language";

constexpr std::array<std::string_view, kLanguageCount> kLanguageCodes = {
    "zh-CN", "zh-TW", "en-US", "es-ES", "pt-BR", "ja-JP", "de-DE", "fr-FR", "ko-KR",
};

struct LocaleRow {
  std::string_view prefix;
  Language language;
};

// Order matters: the Traditional Chinese tags and the Simplified Chinese regions come before "zh".
constexpr std::array<LocaleRow, 15> kLocaleTable = {{
    {"zh-hant", Language::ZhTw},
    {"zh-tw", Language::ZhTw},
    {"zh-hk", Language::ZhTw},
    {"zh-mo", Language::ZhTw},
    {"zh-cn", Language::ZhCn},
    {"zh-sg", Language::ZhCn},
    {"zh-my", Language::ZhCn},
    {"zh", Language::ZhCn},
    {"en", Language::EnUs},
    {"es", Language::EsEs},
    {"pt", Language::PtBr},
    {"ja", Language::JaJp},
    {"de", Language::DeDe},
    {"fr", Language::FrFr},
    {"ko", Language::KoKr},
}};

// A missing value and one of another type both come back as nothing, which resolve_language treats
// as "follow the desktop".
std::optional<std::string> json_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The one rule behind both forms of the store-change listener.
void apply_store_change(std::string_view path, std::string_view key, const Json* value) {
  // The path is compared by its ending, so a full path to the settings file matches as well as the
  // bare name.
  if (key != kLanguageKey || !path.ends_with(kSettingsFile)) return;
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(resolve_language(json_text(value))), std::memory_order_relaxed);
}

// Written once inside the call_once below and read after it, which is what makes a plain pointer
// enough across threads.
const LocaleDictionaries* LOCALE_DICTIONARIES = nullptr;
std::once_flag locale_dictionaries_once;

void build_dictionaries() {
  auto* dictionaries = new LocaleDictionaries();
  for (Language language : kAllLanguages) {
    (*dictionaries)[static_cast<std::size_t>(language)] = load_dictionary(language);
  }
  // Set only after all the languages are loaded, so a half-filled array is never visible.
  LOCALE_DICTIONARIES = dictionaries;
}

// Returns a pointer so that a missing key differs from a key whose text is empty: the first falls
// back to en-US in translate, the second is used as it is. The dictionary's transparent hash lets
// the view be looked up without building a string.
const std::string* find_text(const Dictionary& dictionary, std::string_view key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace

std::string_view language_code(Language language) {
  auto index = static_cast<std::size_t>(language);
  return index < kLanguageCount ? kLanguageCodes[index] : std::string_view{};
}

Language language_from_byte(std::uint8_t value) {
  return value >= 1 && value < kLanguageCount ? static_cast<Language>(value) : Language::ZhCn;
}

Language current_language() { return language_from_byte(CURRENT_LANGUAGE.load(std::memory_order_relaxed)); }

// Case and underscores are normalized first, so "zh_Hant_TW" becomes "zh-hant-tw" and meets the
// "zh-hant" row.
Language language_from_locale(std::string_view tag) {
  std::string normalized(tag);
  for (char& c : normalized) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '_') {
      c = '-';
    }
  }
  std::string_view text = normalized;
  for (const LocaleRow& row : kLocaleTable) {
    // The prefix must end at the tag's end or at a hyphen: "en-gb" matches "en", while "eng" does
    // not. Since "zh" also matches "zh-tw" under this test, the first matching row has to be the
    // more specific one.
    if (text.starts_with(row.prefix) && (text.size() == row.prefix.size() || text[row.prefix.size()] == '-')) {
      return row.language;
    }
  }
  return Language::EnUs;
}

std::optional<std::string> os_preferred_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || *raw == '\0') continue;
    std::string_view entry = raw;
    // Compared as text; comparing the two pointers would not be reliable.
    if (name == std::string_view("LANGUAGE")) {
      // A priority list "de_DE:en": its first non-empty entry.
      std::string_view list = entry;
      entry = {};
      while (!list.empty()) {
        auto colon = list.find(':');
        std::string_view item = list.substr(0, colon);
        // Empty entries are skipped, so ":de:en" gives "de". A list of nothing but colons leaves
        // the entry empty and the search moves on to the next variable.
        if (!item.empty()) {
          entry = item;
          break;
        }
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
      }
    }
    // "de_DE.UTF-8@euro" names the language de_DE.
    entry = entry.substr(0, entry.find_first_of(".@"));
    // Nothing may be left once the suffix is cut, as with ".UTF-8"; the next variable is then
    // tried.
    if (entry.empty()) continue;
    return std::string(entry);
  }
  return std::nullopt;
}

Language resolve_language(std::optional<std::string> stored) {
  // The two fallbacks differ: a tag that matches no row gives en-US, while having neither a stored
  // choice nor a desktop locale gives zh-CN.
  if (stored && *stored != "system") return language_from_locale(*stored);
  if (auto os = os_preferred_language()) return language_from_locale(*os);
  return Language::ZhCn;
}

// If the store cannot be opened or has no such key, the stored choice stays empty and the
// desktop's locale decides.
void init_language(StoreRegistry& registry) {
  std::optional<std::string> stored;
  if (auto store = registry.open(kSettingsFile)) {
    if (auto value = (*store)->get(std::string(kLanguageKey))) stored = json_text(&*value);
  }
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(resolve_language(std::move(stored))), std::memory_order_relaxed);
}

// Returns the result without touching CURRENT_LANGUAGE. A failed read, unparsable text or a
// non-object root all end up at the desktop's locale.
Language stored_language(const std::filesystem::path& data_dir) {
  constexpr std::uint64_t kMaxSettingsBytes = 4 * 1024 * 1024;
  std::optional<std::string> stored;
  if (auto text = read_data_file(data_dir / kSettingsFile, data_dir, kMaxSettingsBytes)) {
    if (auto parsed = parse_json(*text); parsed && parsed->is_object())
      stored = json_text(json_member(*parsed, kLanguageKey));
  }
  return resolve_language(std::move(stored));
}

void on_store_change(std::string_view payload) {
  auto parsed = parse_json(payload);
  if (!parsed) return;
  const Json* path = json_member(*parsed, "path");
  std::string_view path_text;
  // A view into the parsed document, which outlives the call below. If the path is missing the
  // view stays empty and the change is ignored.
  if (path != nullptr && path->is_string()) path_text = path->get_ref<const std::string&>();
  const Json* key = json_member(*parsed, "key");
  if (key == nullptr || !key->is_string()) return;
  apply_store_change(path_text, key->get_ref<const std::string&>(), json_member(*parsed, "value"));
}

void on_store_change(const StoreChange& change) { apply_store_change(change.path, change.key, &change.value); }

Dictionary dictionary_from_json(Language language, const Json& object) {
  Dictionary dictionary;
  dictionary.reserve(object.size());
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) {
      // The process ends here instead of skipping the entry, so a bad built-in text shows up at
      // the first lookup in any language.
      fatal_exit(std::string("locale dictionary for ") + std::string(language_code(language)) +
                 " has a non-string value for " + key);
    }
    dictionary.emplace(key, value.get<std::string>());
  }
  return dictionary;
}

Dictionary load_dictionary(Language language, std::string_view json_text) {
  auto parsed = parse_json(json_text);
  std::string cause;
  if (!parsed) {
    cause = parsed.error();
  } else if (!parsed->is_object()) {
    cause = "expected a JSON object";
  } else {
    return dictionary_from_json(language, *parsed);
  }
  // Reached only when parsing failed or the root is not an object; the good case has already
  // returned.
  fatal_exit(std::string("locale dictionary for ") + std::string(language_code(language)) + " is invalid: " + cause);
}

Dictionary load_dictionary(Language language) { return load_dictionary(language, builtin_dictionary_json(language)); }

const LocaleDictionaries& locale_dictionaries() {
  // Concurrent first callers wait here until the build is done. If the build throws, the flag
  // stays unset and the next call tries again.
  std::call_once(locale_dictionaries_once, build_dictionaries);
  return *LOCALE_DICTIONARIES;
}

std::string_view translate(Language language, std::string_view key) {
  const LocaleDictionaries& dictionaries = locale_dictionaries();
  auto index = static_cast<std::size_t>(language);
  // A language outside the enum skips its own lookup and goes straight to en-US.
  if (index < kLanguageCount) {
    if (const std::string* text = find_text(dictionaries[index], key)) return *text;
  }
  if (const std::string* text = find_text(dictionaries[static_cast<std::size_t>(Language::EnUs)], key)) {
    return *text;
  }
  return {};
}

// The language is read at each call, so a change of setting shows from the next lookup on.
std::string_view tr(std::string_view key) { return translate(current_language(), key); }

std::string format_message(std::string_view template_text, std::span<const MessageParam> params) {
  std::string text(template_text);
  std::string placeholder;
  for (const MessageParam& param : params) {
    placeholder.assign("{").append(param.name).append("}");
    if (text.find(placeholder) == std::string::npos) continue;
    std::string next;
    next.reserve(text.size());
    std::size_t from = 0;
    // The search resumes after the placeholder in the old text, so an inserted value is not
    // scanned again for the same name. A later parameter does scan it, since it works on the
    // rebuilt text. For "{n} of {n}" with 3, the matches at 0 and 7 give "3 of 3".
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
      next.append(text, from, at - from).append(param.value);
      from = at + placeholder.size();
    }
    next.append(text, from, std::string::npos);
    text = std::move(next);
  }
  return text;
}

std::string format_message(std::string_view template_text, std::initializer_list<MessageParam> params) {
  return format_message(template_text, std::span<const MessageParam>(params.begin(), params.size()));
}

std::string_view plural_category(Language language, std::uint64_t count) {
  switch (language) {
    case Language::ZhCn:
    case Language::ZhTw:
    case Language::JaJp:
    case Language::KoKr:
      return "other";
    case Language::FrFr:
    case Language::PtBr:
      return count <= 1 ? "one" : "other";
    default:
      return count == 1 ? "one" : "other";
  }
}

namespace {

// The index just after the brace that closes the one at `open`, or npos.
std::size_t after_closing_brace(std::string_view text, std::size_t open) {
  // The index passed in must be that of an opening brace. Nested pairs are counted: in "{a {b}}"
  // the depth runs 1, 2, 1, 0 and the result is 7.
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Both views point into the template text being processed, so they are valid only until that text
// is changed.
struct PluralForm {
  std::string_view selector;  // "=0", "one", "other"
  std::string_view text;
};

// The forms of a choice's body ("=0 {...} one {...} other {...}"); nothing when it is malformed
// or has no "other".
std::optional<std::vector<PluralForm>> plural_forms(std::string_view body) {
  std::vector<PluralForm> forms;
  bool has_other = false;
  std::size_t i = 0;
  for (;;) {
    while (i < body.size() && body[i] == ' ') ++i;
    if (i == body.size()) break;
    const std::size_t open = body.find('{', i);
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view selector = body.substr(i, open - i);
    while (!selector.empty() && selector.back() == ' ') selector.remove_suffix(1);
    const std::size_t end = after_closing_brace(body, open);
    if (selector.empty() || end == std::string_view::npos) return std::nullopt;
    // The end index is one past the closing brace, so subtracting 2 drops both braces: "{none}"
    // opening at 4 ends at 10 and leaves 4 characters.
    forms.push_back({selector, body.substr(open + 1, end - open - 2)});
    has_other = has_other || selector == "other";
    i = end;
  }
  if (!has_other) return std::nullopt;
  return forms;
}

// The form of `forms` for `value`, "#" replaced by it.
std::string chosen_form(Language language, const std::vector<PluralForm>& forms, std::string_view value) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  // The whole value must be digits that fit 64 bits. "1.5" and a grouped "1,234" stop early and so
  // take "other".
  const bool whole = error == std::errc() && end == value.data() + value.size() && !value.empty();
  std::string_view picked;
  if (whole) {
    const std::string exact = "=" + std::to_string(count);
    for (const PluralForm& form : forms) {
      // There is no break, so the last of several forms with the same selector wins.
      if (form.selector == exact) picked = form.text;
    }
    // A null data pointer means nothing was picked. Testing for emptiness would be wrong, because
    // a form written as "{}" is a valid choice that yields no text.
    if (picked.data() == nullptr) {
      for (const PluralForm& form : forms) {
        if (form.selector == plural_category(language, count)) picked = form.text;
      }
    }
  }
  if (picked.data() == nullptr) {
    for (const PluralForm& form : forms) {
      if (form.selector == "other") picked = form.text;
    }
  }
  std::string out;
  for (char c : picked) {
    if (c == '#') {
      // The value is inserted as the caller wrote it, not as the parsed count.
      out.append(value);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string format_counted_message(Language language, std::string_view template_text,
                                   std::initializer_list<MessageParam> params) {
  std::string text(template_text);
  for (const MessageParam& param : params) {
    // The spacing must match exactly: "{n,plural," is not recognized as a choice.
    const std::string head = "{" + std::string(param.name) + ", plural,";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at)) {
      const std::size_t end = after_closing_brace(text, at);
      if (end == std::string_view::npos) break;
      // The text between the head and the final brace. For "{n, plural, one {# cup} other {#
      // cups}}" the head is 11 characters and the end is 39, so the body has 27.
      const std::string_view body = std::string_view(text).substr(at + head.size(), end - 1 - at - head.size());
      const auto forms = plural_forms(body);
      if (!forms) {
        // A malformed choice is stepped over; without moving on, the search would find it again
        // forever.
        at = end;
        continue;
      }
      // The form is an independent string, which matters because the body and its forms are views
      // into the text that the next line rewrites.
      const std::string form = chosen_form(language, *forms, param.value);
      text.replace(at, end - at, form);
      // Continues after the inserted form, so the form is not searched again for this parameter's
      // choices.
      at += form.size();
    }
  }
  // Runs last so that plain placeholders inside the chosen forms are filled too.
  return format_message(text, params);
}

}  // namespace zavo
