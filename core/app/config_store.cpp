#include "core/app/config_store.hpp"

#include "core/app/localization.hpp"
#include "core/base/log.hpp"

namespace zavo {

Json initial_alert(bool simplified_chinese) {
  return Json{
      {"gap", "20"},
      {"gold", "1500"},
      {"weekdays", Json::array({0u, 1u, 2u, 3u, 4u, 5u, 6u})},
      {"timeStart", "09:00"},
      {"timeEnd", "18:00"},
      {"whitelist_apps",
       Json::array({simplified_chinese ? "腾讯会议" : "Tencent Meeting", "Zoom", "Google Meet", "Microsoft Teams", "Webex"})},
  };
}

Json initial_general() {
  return Json{
      {"isAutoStart", false},  {"isCountDown", true},           {"isFullScreen", true},
      {"fullScreenScope", "all"}, {"whitelistBehavior", "notify"},
  };
}

bool initialize_config_if_empty(Store& config) {
  const auto updating = config.lock_updates();
  if (!config.empty()) return false;
  const bool zh_cn = resolve_language(std::nullopt) == Language::ZhCn;
  (void)config.set("alert", initial_alert(zh_cn));
  (void)config.set("general", initial_general());
  if (auto saved = config.save(); !saved) log_out("initialising the settings failed: " + saved.error());
  return true;
}

}  // namespace zavo
