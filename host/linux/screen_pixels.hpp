#pragma once
// One coordinate model for places on the desktop: the X server's physical pixels. Qt keeps each
// screen's physical top-left as its logical top-left and divides only the screen's size by its
// scale, so a logical place is its screen's top-left plus the offset from there, scaled. These
// turn one into the other screen by screen, the way Qt maps a window's place itself.
#include <QPoint>
#include <QRect>

class QScreen;

namespace zavo {

// The screen's rectangle in physical pixels of the virtual screen.
QRect physical_geometry(const QScreen& screen);

// The logical place Qt gives a window whose top-left corner is at the physical `point`: mapped on
// the screen that holds the point, else on the nearest screen. Unchanged without screens.
QPoint physical_to_logical(QPoint point);
// The physical place of the logical `point`, the other way round.
QPoint logical_to_physical(QPoint point);

}  // namespace zavo
