#pragma once
// The web engine's process environment, settled before the engine starts: remote debugging only
// for the end-to-end tests (ZAVO_E2E_DEVTOOLS_PORT, on 127.0.0.1), no background throttling.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

inline constexpr const char* kDevtoolsPortEnv = "ZAVO_E2E_DEVTOOLS_PORT";

// "127.0.0.1:<port>" for a port of 1..65535 written in decimal digits; nothing otherwise.
std::optional<std::string> devtools_address(std::string_view port_text);

// The engine's flag text without any remote-debugging switch.
std::string strip_remote_debugging_flags(std::string_view flags);

// The flag text with the switches that keep hidden pages running at full speed.
std::string with_background_flags(std::string_view flags);

// The arguments handed to Qt: the process's own, without remote-debugging switches (the engine
// would read them).
std::vector<std::string> qt_arguments(const std::vector<std::string>& args);

// Applies the above to this process's environment.
void configure_engine_environment();

}  // namespace zavo
