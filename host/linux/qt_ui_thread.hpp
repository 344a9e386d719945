#pragma once
// UiThread on the Qt GUI thread. Work posted after the event loop's owner is gone is dropped.
#include <QObject>
#include <QPointer>

#include "core/ports/ui_thread.hpp"

namespace zavo {

class QtUiThread final : public UiThread {
 public:
  // `anchor` lives on the GUI thread; posted work runs in its context.
  explicit QtUiThread(QObject* anchor) : anchor_(anchor) {}
  void post(std::function<void()> fn) override;
  bool is_ui_thread() const override;

 private:
  QPointer<QObject> anchor_;
};

}  // namespace zavo
