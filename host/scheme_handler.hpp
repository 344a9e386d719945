#pragma once
// Serves zavo://app/ from the embedded asset table.
#include <QWebEngineUrlSchemeHandler>

#include "host/assets/asset_table.hpp"

namespace zavo {

inline constexpr const char* kAppScheme = "zavo";

// Registers the scheme with the engine; must run before the engine starts.
void register_app_scheme();

class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(const AssetTable& table, QObject* parent = nullptr)
      : QWebEngineUrlSchemeHandler(parent), table_(table) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetTable& table_;
};

}  // namespace zavo
