// The chooser's window icon, drawn rather than loaded so that there is no file to lose.
// Needs a QGuiApplication; GUI thread only.
#pragma once

#include <QIcon>

namespace t35::chooser {

QIcon ChooserIcon();

}  // namespace t35::chooser
