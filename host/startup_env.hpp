#pragma once
// The web engine's process environment, settled before the engine starts: remote debugging only
// in the end-to-end tests' builds (ZAVO_E2E_DEVTOOLS_PORT, on 127.0.0.1; `zavo` ignores it), no
// background throttling.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

inline constexpr const char* kDevtoolsPortEnv = "ZAVO_E2E_DEVTOOLS_PORT";

// "127.0.0.1:<port>" for a port of 1..65535 written in decimal digits; nothing otherwise.
std::optional<std::string> devtools_address(std::string_view port_text);

// The arguments the web engine reads from its flag text (QTWEBENGINE_CHROMIUM_FLAGS).
std::vector<std::string> engine_flag_arguments(std::string_view flags);

// The engine's flag text without any argument that names a remote-debugging switch, however it
// is spelt (quotes, case, dashes, surrounding white space).
std::string strip_remote_debugging_flags(std::string_view flags);

// The flag text with the switches that keep hidden pages running at full speed.
std::string with_background_flags(std::string_view flags);

// By default the web engine runs the program's pages inside the program's own process (no
// renderer processes, so no renderer sandbox): about 35 MiB less than separate renderers. Set to
// 1, pages run in sandboxed renderer processes of their own (unsandboxed as root).
inline constexpr const char* kSeparateProcessesEnv = "ZAVO_ENGINE_SEPARATE_PROCESSES";

// The flag text with the engine's low-memory switches added (one process when
// `single_process`); a switch the flags already name keeps the given value.
std::string with_memory_flags(std::string_view flags, bool single_process);

// Whether the value of ZAVO_ENGINE_SEPARATE_PROCESSES asks for separate renderer processes.
bool separate_processes_wanted(const char* env_value);

// What the desktop says about its proxy, as the engine reads it: the auto_proxy variable (the
// setting outside GNOME- and KDE-like desktops), GNOME's org.gnome.system.proxy mode (quotes
// removed) and the ProxyType of KDE's kioslaverc (each empty when not read).
struct DesktopProxyFacts {
  std::string auto_proxy;
  std::string gnome_mode;
  std::string kde_proxy_type;
};

// True when the proxy is chosen by a configuration script (PAC) or found automatically (WPAD).
// The engine evaluates such a script only with its pages in processes of their own; in one
// process it ignores the script and connects directly.
bool proxy_uses_script(const DesktopProxyFacts& facts);

// The facts above for this process's desktop (XDG_CURRENT_DESKTOP decides which are read).
DesktopProxyFacts read_desktop_proxy_facts();

// The arguments handed to Qt: the process's own, without remote-debugging switches (the engine
// would read them).
std::vector<std::string> qt_arguments(const std::vector<std::string>& args);

// True when the engine's sandbox has to be switched off: the process runs as root (Chromium
// refuses to start its sandbox then) and QTWEBENGINE_DISABLE_SANDBOX does not already turn it off.
bool sandbox_off_for_root(unsigned effective_uid, const char* disable_sandbox_env);

// The one line to print when no display can be reached, with how to start the program anyway;
// nothing when a display is named or Qt is told to run without one (QT_QPA_PLATFORM offscreen or
// minimal). Arguments are the values of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM (or null).
std::optional<std::string> missing_display_message(const char* display, const char* wayland_display,
                                                   const char* qpa_platform);

// Applies the above to this process's environment. As root, the sandbox goes off with one
// warning line (the engine shows only the program's own embedded pages; the rules on remote
// content stay).
void configure_engine_environment();
// True once configure_engine_environment switched the sandbox off because of root.
bool engine_sandbox_turned_off_for_root();

}  // namespace zavo
