/*
 * Builds the list of scripts that the web engine injects into a page's main frame at document
 * creation. Texts come from compiled-in resources, from format strings or from facts gathered at
 * run time, and are wrapped with the same injection settings. A missing resource ends the program,
 * while a malformed emulator setting is logged and its script left out.
 */
#include "host/page_scripts.hpp"

#include <QFile>
#include <QSysInfo>

#include <cstdlib>

#include "core/base/json.hpp"
#include "core/app/cloud_emulators.hpp"

#include "core/base/log.hpp"

namespace zavo {
namespace {

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    fatal_exit("error while building the application: missing resource " + path.toStdString());
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript make_script(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  // The main world is the one the page's own scripts run in, so globals set here are visible to
  // them.
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

std::string os_info_script() {
  // Qt names two architectures differently from the pages' checks.
  std::string arch = QSysInfo::currentCpuArchitecture().toStdString();
  if (arch == "i386") arch = "x86";
  if (arch == "arm64") arch = "aarch64";
  const Json facts = {{"eol", "\n"},
                      {"os_type", "linux"},
                      {"platform", "linux"},
                      {"family", "unix"},
                      {"version", QSysInfo::kernelVersion().toStdString()},
                      {"arch", arch},
                      {"exe_extension", ""}};
  // The typeof guard keeps a value that is already defined. Defined this way the property cannot
  // be reassigned, and the freeze protects its fields. The replace handler turns invalid UTF-8
  // into a substitute character, where the default would throw.
  return "if (typeof window.__ZAVO_OS__ === 'undefined') { Object.defineProperty(window, '__ZAVO_OS__', "
         "{ value: Object.freeze(" +
         facts.dump(-1, ' ', true, Json::error_handler_t::replace) + ") }); }";
}

std::string cloud_emulators_script() {
  const char* value = std::getenv(kCloudEmulatorsEnv);
  // Unset and empty both mean no emulators and stay silent; a value that does not parse is
  // reported below.
  if (value == nullptr || *value == '\0') return {};
  const auto emulators = parse_cloud_emulators(value);
  if (!emulators) {
    log_err(std::string(kCloudEmulatorsEnv) +
            " is not auth=127.0.0.1:PORT,firestore=127.0.0.1:PORT,project=demo-NAME; ignored");
    return {};
  }
  return "if (typeof window.__ZAVO_CLOUD_EMULATORS__ === 'undefined') { Object.defineProperty(window, "
         "'__ZAVO_CLOUD_EMULATORS__', { value: Object.freeze(" +
         emulators->dump() + ") }); }";
}

std::string format_init_script(std::string_view format, bool value) {
  std::string text(format);
  // Only the first "{}" is replaced, and a text without one comes back unchanged. With false, "X =
  // {};" becomes "X = false;".
  const auto at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, value ? "true" : "false");
  return text;
}

QList<QWebEngineScript> page_init_scripts() {
  constexpr bool kDebugBuild = false;
  constexpr bool kSideload = false;
  QList<QWebEngineScript> scripts;
  // Both sources form one script, so the channel library has run before the bootstrap starts. The
  // newline between them keeps a closing line comment in the first from swallowing the start of
  // the second.
  scripts.append(make_script(QStringLiteral("zavo-bridge"),
                             read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral("\n") +
                                 read_resource(QStringLiteral(":/bridge_bootstrap.js"))));
  scripts.append(make_script(QStringLiteral("zavo-debug-build"),
                             QString::fromStdString(format_init_script(kDebugBuildScriptFormat, kDebugBuild))));
  scripts.append(make_script(QStringLiteral("zavo-sideload-build"),
                             QString::fromStdString(format_init_script(kSideloadScriptFormat, kSideload))));
  scripts.append(make_script(QStringLiteral("zavo-os-info"), QString::fromStdString(os_info_script())));
  // An empty text means there is nothing to define, so no script is added for it.
  if (const std::string cloud = cloud_emulators_script(); !cloud.empty()) {
    scripts.append(make_script(QStringLiteral("zavo-cloud-emulators"), QString::fromStdString(cloud)));
  }
  scripts.append(
      make_script(QStringLiteral("zavo-link-interception"), read_resource(QStringLiteral(":/link_interception.js"))));
  return scripts;
}

}  // namespace zavo
