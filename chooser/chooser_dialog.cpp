/*
 * Asks the user for a configuration file name, typed, picked from the history or browsed for, and
 * hands it back to the caller. DialogAsk wraps the dialog as a function that runs it modally for
 * one prompt. The file picker and the warning about unreadable paths are reached through hooks, so
 * a caller can replace both. Nothing is stored here: the result is the text of the edit field, and
 * a storage error from an earlier try comes in with the prompt.
 */
#include "chooser/chooser_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "chooser/chooser_icon.h"

namespace t35::chooser {
namespace {

// Converts the dialog's design units to pixels of its font: a horizontal unit is a quarter of
// the average character width, a vertical unit an eighth of the character height.
class DialogUnits {
 public:
  // Dividing the width of the 52 letters by 26 gives twice the average, and adding 1 before
  // halving rounds it: 364 px gives 14, then 15 / 2 = 7.
  explicit DialogUnits(const QFontMetrics& metrics)
      : base_x_((metrics.horizontalAdvance(
                     QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                     26 +
                 1) /
                2),
        base_y_(metrics.height()) {}

  // Adding half the divisor rounds to the nearest pixel: with a base of 7, 40 units are 282 / 4 =
  // 70 px.
  int X(int units) const { return (units * base_x_ + 2) / 4; }
  int Y(int units) const { return (units * base_y_ + 4) / 8; }

 private:
  int base_x_;
  int base_y_;
};

// Where the list shows an entry: after every entry that sorts before it or equal to it, so that
// the list reads alphabetically whatever the stored order.
int SortedPosition(const QComboBox& combo, const QString& text) {
  // Relies on the list being sorted already, which holds because each entry is inserted at the
  // position found here. Equal entries keep their stored order.
  int at = 0;
  while (at < combo.count() &&
         QString::compare(combo.itemText(at), text, Qt::CaseInsensitive) <= 0) {
    ++at;
  }
  return at;
}

}  // namespace

DialogHooks DialogHooks::Standard() {
  DialogHooks hooks;
  hooks.pick_file = [](QWidget* parent) {
    // Yields an empty string when the user cancels, which Browse takes as no change.
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        QString::fromLatin1(ChooserDialog::kFileFilter));
  };
  hooks.confirm_unreadable = [](QWidget* parent, const QString& path) {
    const QString text =
        QStringLiteral(
            "This path has %1 characters. Paths longer than %2 characters read back as not set, "
            "so at the next start the chooser will show no file name.\n\nStore it anyway?")
            .arg(path.size())
            .arg(kMaxReadableChars);
    // No is the default button, so pressing Enter by reflex does not store the path.
    return QMessageBox::warning(parent, QString::fromLatin1(ChooserDialog::kCaption), text,
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
  };
  return hooks;
}

ChooserDialog::ChooserDialog(const ChooserPrompt& prompt, DialogHooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(std::move(hooks)) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(ChooserIcon());
  const DialogUnits du(fontMetrics());

  auto* label = new QLabel(tr("&Configuration file name:"), this);
  combo_ = new QComboBox(this);
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);  // only OK adds a path to the history
  // Sizes the box by the minimum length below instead of the longest entry, so a long path in the
  // history cannot widen the dialog.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(8);
  combo_->view()->setTextElideMode(Qt::ElideMiddle);
  label->setBuddy(combo_);
  for (const auto& entry : prompt.history) {
    const QString text = QString::fromStdU16String(entry);
    combo_->insertItem(SortedPosition(*combo_, text), text);
  }
  // Inserting into an empty combo box selects the first entry. Clear that first, then set the
  // text, since changing the index overwrites the edit field.
  combo_->setCurrentIndex(-1);
  combo_->setEditText(QString::fromStdU16String(prompt.file_name));

  error_ = new QLabel(this);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = error_->palette();
  palette.setColor(QPalette::WindowText, Qt::darkRed);
  error_->setPalette(palette);
  error_->setText(
      tr("The file name could not be stored: %1").arg(QString::fromStdString(prompt.error)));
  error_->setVisible(!prompt.error.empty());

  browse_ = new QPushButton(tr("&Browse..."), this);
  ok_ = new QPushButton(tr("OK"), this);
  cancel_ = new QPushButton(tr("Cancel"), this);
  ok_->setDefault(true);
  for (QPushButton* button : {browse_, ok_, cancel_}) {
    // 40 x 13 units is a minimum; a longer translated caption widens its button.
    button->setMinimumSize(std::max(du.X(40), button->sizeHint().width()), du.Y(13));
  }
  connect(browse_, &QPushButton::clicked, this, &ChooserDialog::Browse);
  connect(ok_, &QPushButton::clicked, this, &ChooserDialog::AcceptIfStorable);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // The design: 160 x 63 units; text at 7,7; combo box at 7,18 and 148 wide; the buttons at
  // 7, 73 and 115, row 43, 40 x 13 each.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(du.X(2));
  buttons->addWidget(browse_);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  // The right margin is 5 because the combo box ends at 7 + 148 = 155 of 160 units.
  layout->setContentsMargins(du.X(7), du.Y(7), du.X(5), du.Y(7));
  layout->setSpacing(0);
  layout->addWidget(label);
  layout->addSpacing(du.Y(3));
  layout->addWidget(combo_);
  layout->addSpacing(du.Y(4));
  layout->addWidget(error_);
  // The buttons start 25 units below the top of the combo box (43 - 18). With 16 px characters
  // that is 50 px; a 24 px combo box and the 8 px already added leave 18. A taller combo box still
  // gets 4 units.
  layout->addSpacing(std::max(du.Y(4), du.Y(25) - combo_->sizeHint().height() - du.Y(4)));
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  setMinimumWidth(du.X(160));
  const int height = heightForWidth(du.X(160));  // -1 unless the wrapped reason is shown
  resize(du.X(160), height > 0 ? height : minimumSizeHint().height());
  combo_->setFocus();
}

QString ChooserDialog::fileName() const { return combo_->currentText(); }

void ChooserDialog::Browse() {
  const QString path = hooks_.pick_file(this);
  if (!path.isEmpty()) combo_->setEditText(path);
}

void ChooserDialog::AcceptIfStorable() {
  const QString path = fileName();
  // The user is asked only when the path would not read back; declining leaves the dialog open
  // with the text intact.
  if (!ReadsBack(path.toStdU16String()) && !hooks_.confirm_unreadable(this, path)) return;
  accept();
}

AskFn DialogAsk(DialogHooks hooks) {
  return [hooks = std::move(hooks)](const ChooserPrompt& prompt) -> std::optional<std::u16string> {
    ChooserDialog dialog(prompt, hooks);
    // Cancelling gives no value, which stays distinct from an accepted empty name.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.fileName().toStdU16String();
  };
}

}  // namespace t35::chooser
