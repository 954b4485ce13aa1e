// tolvane35-chooser: picks the configuration file that the server loads at its next start.
// Exit status 0 when a choice was stored, 1 on Cancel, 2 on a usage or screenshot error.

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "chooser/chooser_dialog.h"
#include "chooser/chooser_icon.h"
#include "chooser/chooser_logic.h"
#include "chooser/chooser_store.h"

namespace {

using t35::chooser::ChooserDialog;

// Shows the dialog as a start would, saves a capture of its window to `file` and quits.
int Screenshot(QApplication& app, const t35::chooser::ChooserStore& store, const QString& file) {
  const t35::chooser::ChooserState state = t35::chooser::LoadState(store);
  ChooserDialog dialog({state.file_name, state.history, {}}, t35::chooser::DialogHooks::Standard());
  dialog.show();
  bool saved = false;
  // The window manager and the server need a moment to map and paint the window.
  QTimer::singleShot(500, &dialog, [&] {
    saved = dialog.screen()->grabWindow(dialog.winId()).save(file);
    app.quit();
  });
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
