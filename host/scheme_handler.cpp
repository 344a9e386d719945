/*
 * Declares the application's URL scheme to the web engine and answers each request from the asset
 * table, or fails it as not found.
 */
#include "host/scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "core/base/log.hpp"
#include "host/assets/page_origin.hpp"

namespace zavo {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // A port of -1 means the URL names none; an explicit port is refused like a foreign host.
  if (url.host() != QLatin1String("app") || url.port() != -1) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  AssetMiss miss;
  auto response = resolve_asset(table_, url.path(QUrl::FullyEncoded).toStdString(), &miss);
  if (!response) {
    log_err("page origin: no asset answers " + miss.name);
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The engine reads the buffer after this method returns, so the job owns it and both are deleted
  // together.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(response->bytes.data(), static_cast<qsizetype>(response->bytes.size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(response->content_type), buffer);
}

}  // namespace zavo
