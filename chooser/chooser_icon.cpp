#include "chooser/chooser_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace t35::chooser {
namespace {

// A sheet with a folded corner and lines of text, and a blue tab marking the chosen one; drawn
// on a 64-unit grid at every size so that small icons stay crisp.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);

  QPainterPath sheet;
  sheet.moveTo(12, 4);
  sheet.lineTo(40, 4);
  sheet.lineTo(54, 18);
  sheet.lineTo(54, 60);
  sheet.lineTo(12, 60);
  sheet.closeSubpath();
  painter.setPen(QPen(QColor(0x33, 0x3a, 0x44), 3));
  painter.setBrush(QColor(0xf7, 0xf8, 0xfa));
  painter.drawPath(sheet);

  QPainterPath corner;
  corner.moveTo(40, 4);
  corner.lineTo(40, 18);
  corner.lineTo(54, 18);
  painter.setBrush(QColor(0xd5, 0xda, 0xe1));
  painter.drawPath(corner);

  painter.setPen(QPen(QColor(0x8a, 0x93, 0x9e), 3, Qt::SolidLine, Qt::RoundCap));
  for (int y : {26, 44, 52}) painter.drawLine(QPointF(19, y), QPointF(47, y));

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x6f, 0xd0));
  painter.drawRoundedRect(QRectF(4, 30, 46, 10), 3, 3);
  return pixmap;
}

}  // namespace

QIcon ChooserIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace t35::chooser
