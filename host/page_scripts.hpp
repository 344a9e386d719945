#pragma once
// Scripts run in the main frame of every page before the page's own scripts.
#include <string>
#include <string_view>

#include <QList>
#include <QWebEngineScript>

namespace zavo {

inline constexpr std::string_view kDebugBuildScriptFormat =
    "if (typeof window.__ZAVO_DEBUG_BUILD__ === 'undefined') { window.__ZAVO_DEBUG_BUILD__ = {}; }";
inline constexpr std::string_view kSideloadScriptFormat =
    "if (typeof window.__ZAVO_SIDELOAD__ === 'undefined') { window.__ZAVO_SIDELOAD__ = {}; }";

// The format text with its "{}" replaced by the constant's text.
std::string format_init_script(std::string_view format, bool value);

// The OS facts the pages' platform checks read without asking the core (window.__ZAVO_OS__).
std::string os_info_script();

// window.__ZAVO_CLOUD_EMULATORS__ from the ZAVO_CLOUD_EMULATORS environment setting; empty when
// it is not set or not a sound loopback emulator set.
std::string cloud_emulators_script();

// In order: the bridge client, the two build constants (false in this build), the OS facts, the
// link interception. Main frame, document creation, main world.
QList<QWebEngineScript> page_init_scripts();

}  // namespace zavo
