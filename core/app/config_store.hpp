#pragma once
// "config_store.json": the sections `alert` and `general` and the key `language`, with the
// values written into an empty store.
#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace zavo {

// The initial `alert`; the first whitelist entry depends on whether the UI language resolved for
// a store without `language` is Simplified Chinese.
Json initial_alert(bool simplified_chinese);
Json initial_general();

// Fills a store that holds no key at all with the initial `alert` and `general` and saves.
// A store holding any key is left alone. A failed save prints "initialising the settings failed: <error>" on
// standard output and keeps the values in memory. Answers whether it initialized.
bool initialize_config_if_empty(Store& config);

}  // namespace zavo
