/*
 * Converts points between Qt's logical coordinates and physical pixels. Both directions pick a
 * screen by the point, using rectangles in the point's own coordinates, and scale only the offset
 * from that screen's top-left corner. Results are rounded to whole pixels, so a round trip can
 * shift a point: at scale 2, physical offset 101 becomes 51 and returns as 102.
 */
#include "host/linux/screen_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <QGuiApplication>
#include <QScreen>

namespace zavo {
namespace {

// Falls back to 1 so that the division in physical_to_logical never meets zero.
qreal scale_of(const QScreen& screen) { return screen.devicePixelRatio() > 0 ? screen.devicePixelRatio() : 1.0; }

// The squared distance from `point` to `rect` (0 inside it).
qint64 distance2(QPoint point, const QRect& rect) {
  // QRect::right() is the last column inside: for left 0 and width 100 it is 99, so x = 102 is 3
  // away.
  const qint64 dx = point.x() < rect.left() ? rect.left() - point.x() : std::max(0, point.x() - rect.right());
  const qint64 dy = point.y() < rect.top() ? rect.top() - point.y() : std::max(0, point.y() - rect.bottom());
  return dx * dx + dy * dy;
}

// The screen whose `rect_of` holds `point`, else the nearest one; null without screens.
const QScreen* screen_for(QPoint point, const std::function<QRect(const QScreen&)>& rect_of) {
  const QScreen* best = nullptr;
  qint64 best_distance = std::numeric_limits<qint64>::max();
  for (const QScreen* screen : QGuiApplication::screens()) {
    const qint64 d = distance2(point, rect_of(*screen));
    // On a tie the screen listed first wins.
    if (d < best_distance) {
      best = screen;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

QRect physical_geometry(const QScreen& screen) {
  const QRect g = screen.geometry();
  const qreal scale = scale_of(screen);
  // A logical size of 1920x1080 at scale 2 gives 3840x2160.
  return {g.topLeft(),
          QSize(static_cast<int>(std::lround(g.width() * scale)), static_cast<int>(std::lround(g.height() * scale)))};
}

QPoint physical_to_logical(QPoint point) {
  const QScreen* screen = screen_for(point, physical_geometry);
  if (screen == nullptr) return point;
  const QPoint origin = screen->geometry().topLeft();
  const qreal scale = scale_of(*screen);
  // With origin x 1920 and scale 2, physical x 2020 becomes 1920 + 100 / 2 = 1970.
  return origin + QPoint(static_cast<int>(std::lround((point.x() - origin.x()) / scale)),
                         static_cast<int>(std::lround((point.y() - origin.y()) / scale)));
}

QPoint logical_to_physical(QPoint point) {
  const QScreen* screen = screen_for(point, [](const QScreen& s) { return s.geometry(); });
  if (screen == nullptr) return point;
  const QPoint origin = screen->geometry().topLeft();
  const qreal scale = scale_of(*screen);
  return origin + QPoint(static_cast<int>(std::lround((point.x() - origin.x()) * scale)),
                         static_cast<int>(std::lround((point.y() - origin.y()) * scale)));
}

}  // namespace zavo
