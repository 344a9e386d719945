#include "host/tray/tray_icon.hpp"

#include <chrono>

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolTip>

namespace zavo {
namespace {

void fill_menu(QMenu& menu, const NativeMenu& native, const std::vector<MenuNode>& nodes,
               const std::shared_ptr<const NativeMenu>& keep, const DBusMenuObject::Activate& activate) {
  for (const MenuNode& node : nodes) {
    switch (node.kind) {
      case MenuNode::Kind::Separator:
        menu.addSeparator();
        break;
      case MenuNode::Kind::Submenu:
        fill_menu(*menu.addMenu(QString::fromStdString(node.text)), native, node.children, keep, activate);
        break;
      case MenuNode::Kind::Item:
      case MenuNode::Kind::Quit: {
        QAction* action = menu.addAction(QString::fromStdString(node.text));
        action->setEnabled(node.enabled);
        QObject::connect(action, &QAction::triggered, &menu,
                         [keep, node_ptr = &node, activate] { activate(*keep, *node_ptr); });
        break;
      }
    }
  }
}

}  // namespace

TrayIcon::TrayIcon(QString id, QImage default_icon, UiThread& ui, DBusMenuObject::Activate activate_item,
                   QObject* parent)
    : QObject(parent), default_icon_(std::move(default_icon)), ui_(ui), activate_item_(std::move(activate_item)) {
  view_.id = std::move(id);
  view_.icon = default_icon_;
}

TrayIcon::~TrayIcon() {
  delete fallback_;
  fallback_ = nullptr;
}

void TrayIcon::start() {
  sni_ = new StatusNotifierExport(view_, activate_item_, {}, this);
  if (!sni_->start()) {
    delete sni_;
    sni_ = nullptr;
    show_fallback(true);
    return;
  }
  connect(sni_, &StatusNotifierExport::registeredChanged, this,
          [this](bool registered) { show_fallback(!registered); });
  // While a watcher is answering, the fallback stays away (it would show a second item).
  if (!sni_->registered() && !sni_->registering()) show_fallback(true);
}

void TrayIcon::show_fallback(bool show) {
  if (!show) {
    if (fallback_ != nullptr) fallback_->hide();
    return;
  }
  if (fallback_ == nullptr) {
    fallback_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(view_.icon)));
    fallback_->setObjectName(view_.id);
    fallback_->setToolTip(view_.tooltip);
    // A left click opens the menu too, as with the StatusNotifierItem.
    connect(fallback_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger && fallback_menu_) fallback_menu_->popup(QCursor::pos());
    });
    rebuild_fallback_menu();
  }
  fallback_->show();
}

void TrayIcon::rebuild_fallback_menu() {
  if (fallback_ == nullptr) return;
  fallback_->setContextMenu(nullptr);
  fallback_menu_.reset();
  if (!view_.menu) return;
  fallback_menu_ = std::make_unique<QMenu>();
  fill_menu(*fallback_menu_, *view_.menu, view_.menu->items, view_.menu, activate_item_);
  fallback_->setContextMenu(fallback_menu_.get());
}

void TrayIcon::set_title(const QString& title) {
  if (view_.title == title) return;
  view_.title = title;
  if (sni_ != nullptr) sni_->item().changed_title();
}

void TrayIcon::set_tooltip(const QString& tooltip) {
  if (view_.tooltip == tooltip) return;
  const QString shown_before = view_.tooltip;
  view_.tooltip = tooltip;
  if (sni_ != nullptr) sni_->item().changed_tooltip();
  if (fallback_ == nullptr) return;
  fallback_->setToolTip(tooltip);
  // Qt's tray icon shows its tooltip once, when the pointer comes to rest on it; the tooltip on
  // screen would keep the countdown it showed then. While it is shown it takes the new text in
  // place. A tooltip that went (a click, the menu opening, the pointer leaving) is not brought
  // back, so the open menu is never covered.
  const bool menu_shown = fallback_menu_ != nullptr && fallback_menu_->isVisible();
  if (!menu_shown && fallback_->isVisible() && QToolTip::isVisible() && QToolTip::text() == shown_before) {
    QToolTip::showText(QCursor::pos(), tooltip);
  }
}

void TrayIcon::set_icon(const std::optional<QImage>& image) {
  view_.icon = image ? *image : default_icon_;
  if (sni_ != nullptr) sni_->item().changed_icon();
  if (fallback_ != nullptr) fallback_->setIcon(QIcon(QPixmap::fromImage(view_.icon)));
}

void TrayIcon::set_menu(std::shared_ptr<const NativeMenu> menu) {
  view_.menu = std::move(menu);
  if (sni_ != nullptr) sni_->menu().set_menu(view_.menu);
  rebuild_fallback_menu();
}

void TrayIcon::set_title_tooltip(std::string_view title, std::string_view tooltip) {
  if (stopping_) return;
  auto apply = [this, t = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                tip = QString::fromUtf8(tooltip.data(), static_cast<qsizetype>(tooltip.size()))] {
    set_title(t);
    set_tooltip(tip);
  };
  if (ui_.is_ui_thread()) {
    apply();
    return;
  }
  // Queued without waiting for it: the timer thread calls this once a second and need not wake
  // a second time for the answer. Queued calls run in order, and are dropped with the icon.
  QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
}

}  // namespace zavo
