/*
 * Builds the default settings as JSON and writes them into an empty store. The first-run values
 * start from the same defaults that stand in for missing keys, so both agree; the alert section
 * then gains its whitelist.
 */
#include "core/app/config_store.hpp"

#include "core/app/localization.hpp"
#include "core/base/log.hpp"

namespace zavo {

Json default_alert() {
  Json weekdays = Json::array();
  for (auto day : kDefaultWeekdays) weekdays.push_back(day);
  // The interval and the goal are stored as strings, "20" and "1500", while the weekdays stay
  // numbers.
  return Json{
      {"gap", std::to_string(kDefaultGapMinutes)}, {"gold", std::to_string(kDefaultGoalMl)},
      {"weekdays", std::move(weekdays)},           {"timeStart", std::string(kDefaultTimeStart)},
      {"timeEnd", std::string(kDefaultTimeEnd)},
  };
}

Json default_general() {
  return Json{
      {"isAutoStart", false},     {"isCountDown", true},           {"isFullScreen", true},
      {"fullScreenScope", "all"}, {"whitelistBehavior", "notify"},
  };
}

Json initial_alert(bool simplified_chinese) {
  Json alert = default_alert();
  alert["whitelist_apps"] = Json::array(
      {simplified_chinese ? "腾讯会议" : "Tencent Meeting", "Zoom", "Google Meet", "Microsoft Teams", "Webex"});
  return alert;
}

Json initial_general() { return default_general(); }

bool initialize_config_if_empty(Store& config) {
  // The lock is held from the emptiness test to the save, so another updater that takes it cannot
  // write in between and be overwritten.
  const auto updating = config.lock_updates();
  if (!config.empty()) return false;
  // The store has no language key yet, so the language is resolved without a stored choice.
  const bool zh_cn = resolve_language(std::nullopt) == Language::ZhCn;
  (void)config.set("alert", initial_alert(zh_cn));
  (void)config.set("general", initial_general());
  if (auto saved = config.save(); !saved) log_out("initialising the settings failed: " + saved.error());
  return true;
}

}  // namespace zavo
