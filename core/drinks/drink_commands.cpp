/*
 * Binds command names to handlers that read named arguments from CommandArgs, call the recording,
 * streak or export functions and return a CommandResult. The handlers hold references to the
 * stores, clock and dialogs given at wiring and keep no state of their own. Functions that answer
 * in Json pass through ordered(), which carries errors over and converts the value to OrderedJson;
 * the others return their result directly.
 */
#include "core/drinks/drink_commands.hpp"

#include "core/app/dispatcher.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/drinks/drink_streak.hpp"
#include "core/drinks/statistics_export.hpp"

namespace zavo {
namespace {

// The answers built as Json here are null or a text.
CommandResult ordered(std::expected<Json, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // Texts and null are converted directly, which spares them the trip through dump and parse that
  // other values take below.
  if (result->is_string()) return OrderedJson(result->get<std::string>());
  if (result->is_null()) return OrderedJson();
  return OrderedJson::parse(result->dump());
}

}  // namespace

void wire_drink_commands(Dispatcher& dispatcher, StoreRegistry& stores, const Clock& clock, Dialogs& dialogs) {
  dispatcher.wire("record_drink", [&stores, &clock](const CommandArgs& args) -> CommandResult {
    const auto type = args.optional_text("drinkType");
    // A missing drinkType is passed on as nullopt, which keeps it distinct from an empty text.
    return record_drink(stores, clock, args.u64("amount"), args.text("requestId"),
                        type ? std::optional<std::string_view>(*type) : std::nullopt);
  });
  dispatcher.wire("undo_drink", [&stores](const CommandArgs& args) -> CommandResult {
    return undo_drink(stores, args.text("date"), args.text("requestId"));
  });
  dispatcher.wire("drink_history_kept_copy", [&stores](const CommandArgs& args) -> CommandResult {
    return drink_history_kept_copy(stores, args.optional_text("dismiss"));
  });
  dispatcher.wire("get_streak",
                  [&stores, &clock](const CommandArgs&) -> CommandResult { return get_streak(stores, clock); });
  dispatcher.wire("ack_streak", [&stores](const CommandArgs& args) -> CommandResult {
    return ordered(ack_streak(stores, args.u32("days")));
  });
  dispatcher.wire("ack_makeup", [&stores, &clock](const CommandArgs& args) -> CommandResult {
    return ack_makeup(stores, clock, args.text("date"));
  });
  dispatcher.wire("save_stats_png", [&dialogs, &clock](const CommandArgs& args) -> CommandResult {
    return ordered(save_stats_png(dialogs, clock, args.bytes("bytes")));
  });
  // With `content`, the CSV the page built; with `texts` (its language's words), the CSV made here
  // from the stored history.
  dispatcher.wire("save_drink_history_csv", [&dialogs, &clock, &stores](const CommandArgs& args) -> CommandResult {
    constexpr std::string_view kName = "save_drink_history_csv";
    const auto content = args.optional_text("content");
    const auto texts = args.optional_value("texts");
    // Equal answers mean both arguments were given or neither was; exactly one has to be present,
    // so the code below can take texts as given once content is ruled out.
    if (content.has_value() == texts.has_value()) {
      return std::unexpected(invalid_args_text("content", kName, "expected either `content` or `texts`"));
    }
    if (content) return ordered(save_drink_history_csv(dialogs, clock, *content));
    // The words are read before the history is opened, so a malformed texts argument is answered
    // without touching the store and its error names that argument.
    auto words = read_drink_history_csv_texts(*texts);
    if (!words) return std::unexpected(invalid_args_text("texts", kName, words.error()));
    auto history = open_drink_history(stores);
    if (!history) return std::unexpected(history.error());
    return ordered(save_drink_history_csv_from_store(dialogs, clock, **history, *words));
  });
}

}  // namespace zavo
