// tolvane35-chooser: picks the configuration file that the server loads at its next start.
// Exit status 0 when a choice was stored, 1 on Cancel, 2 on a usage or screenshot error.

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "chooser/chooser_dialog.h"
#include "chooser/chooser_icon.h"
#include "chooser/chooser_logic.h"
#include "chooser/chooser_store.h"

namespace {

using t35::chooser::ChooserDialog;

// How long the window manager gets to frame and focus the window, how often that is checked,
// how long its decorations get to paint, and the screen margin kept around the frame.
constexpr int kFrameWaitMs = 5000;
constexpr int kFramePollMs = 50;
constexpr int kPaintMs = 300;
constexpr int kMarginPx = 12;
// Room for the title bar's icon, buttons and padding, in lines of its font.
constexpr int kTitleBarLines = 8;

// Shows the dialog as a start would, saves a capture of its window with the window manager's
// frame (title bar, caption, icon) and a small margin to `file`, and quits. Without a window
// manager there is no frame and only the dialog itself is captured.
int Screenshot(QApplication& app, const t35::chooser::ChooserStore& store, const QString& file) {
  const t35::chooser::ChooserState state = t35::chooser::LoadState(store);
  ChooserDialog dialog({state.file_name, state.history, {}}, t35::chooser::DialogHooks::Standard());
  // Wide enough for the whole caption beside the title bar's icon and buttons, as a user would
  // stretch it; the dialog's own width follows the font and cuts a long caption short.
  QFont title_font = dialog.font();
  title_font.setBold(true);
  const QFontMetrics title_metrics(title_font);
  const int title_width = title_metrics.horizontalAdvance(dialog.windowTitle()) +
                          kTitleBarLines * title_metrics.height();
  dialog.resize(std::max(dialog.width(), title_width), dialog.height());
  // Centred, so the margin around the frame lies on the screen whatever the placement policy.
  QScreen* screen = dialog.screen();
  QRect placed = dialog.rect();
  placed.moveCenter(screen->geometry().center());
  dialog.move(placed.topLeft());
  dialog.show();

  bool saved = false;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  const auto framed = [&] { return dialog.frameGeometry() != dialog.geometry(); };
  const auto capture = [&] {
    if (!framed()) {
      std::fprintf(stderr,
                   "tolvane35-chooser: no window manager framed the window; "
                   "capturing the dialog only\n");
    }
    const QRect area = dialog.frameGeometry()
                           .adjusted(-kMarginPx, -kMarginPx, kMarginPx, kMarginPx)
                           .intersected(screen->geometry());
    saved = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(file);
    app.quit();
  };
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    if ((framed() && dialog.isActiveWindow()) || waited.elapsed() >= kFrameWaitMs) {
      poll.stop();
      QTimer::singleShot(kPaintMs, &dialog, capture);
    }
  });
  poll.start(kFramePollMs);
  app.exec();
  if (!saved) {
    std::fprintf(stderr, "tolvane35-chooser: cannot save the screenshot to %s\n", qPrintable(file));
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tolvane35-chooser"));
  QApplication::setWindowIcon(t35::chooser::ChooserIcon());

  t35::chooser::RegistryChooserStore store{t35::RegistryStore::Default()};
  QStringList args = QApplication::arguments();
  args.removeFirst();
  if (args.size() == 2 && args[0] == QStringLiteral("--screenshot")) {
    return Screenshot(app, store, args[1]);
  }
  if (!args.isEmpty()) {
    std::fprintf(stderr,
                 "usage: tolvane35-chooser [--screenshot FILE]\n"
                 "The registry store is %s (set %s to use another).\n",
                 t35::RegistryStore::DefaultPath().c_str(), t35::RegistryStore::kPathVariable);
    return 2;
  }
  const bool stored = t35::chooser::RunChooser(
      store, t35::chooser::DialogAsk(t35::chooser::DialogHooks::Standard()));
  return stored ? 0 : 1;
}
