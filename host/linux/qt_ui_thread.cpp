/*
 * Hands functions to the anchor object's thread as queued calls, so even a caller already on that
 * thread gets control back before they run.
 */
#include "host/linux/qt_ui_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace zavo {

void QtUiThread::post(std::function<void()> fn) {
  QObject* anchor = anchor_.data();
  if (anchor == nullptr) return;
  QMetaObject::invokeMethod(anchor, std::move(fn), Qt::QueuedConnection);
}

bool QtUiThread::is_ui_thread() const {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace zavo
