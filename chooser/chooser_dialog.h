// The chooser's dialog: the editable, sorted combo box of chosen configuration files, Browse, OK
// and Cancel, sized from the font as dialog units would be. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "chooser/chooser_logic.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace t35::chooser {

// What the dialog asks the user through other windows; tests put stubs here.
struct DialogHooks {
  // Asks for a configuration file: its full path, or an empty text when the user cancels.
  std::function<QString(QWidget* parent)> pick_file;
  // Asks whether to store a path that would read back as missing at the next start.
  std::function<bool(QWidget* parent, const QString& path)> confirm_unreadable;

  // The standard file-open dialog and a warning box.
  static DialogHooks Standard();
};

class ChooserDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kCaption = "Calvarin Tolvane35 WinCEAdmin";
  static constexpr const char* kFileFilter = "Text Files (*.txt);;All Files (*)";

  ChooserDialog(const ChooserPrompt& prompt, DialogHooks hooks, QWidget* parent = nullptr);

  // The combo box text: typed, chosen from the list or set by Browse.
  QString fileName() const;

  QComboBox* comboBox() const { return combo_; }
  QPushButton* browseButton() const { return browse_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* errorLabel() const { return error_; }

 private:
  void Browse();
  void AcceptIfStorable();

  DialogHooks hooks_;
  QComboBox* combo_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// Shows a modal ChooserDialog for each prompt of RunChooser.
AskFn DialogAsk(DialogHooks hooks);

}  // namespace t35::chooser
