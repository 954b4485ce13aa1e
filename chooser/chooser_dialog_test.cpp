// The dialog on the offscreen platform, driven as a user would: typing, clicking and keys.
#include "chooser/chooser_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chooser/fake_chooser_store.h"

namespace t35::chooser {
namespace {

// Stands in for the file dialog and the warning box, and counts their use.
struct Stubs {
  // The answers can be set after the hooks are made, since the hooks read these fields when they
  // are called.
  QString picked;        // what the file dialog answers; empty is Cancel
  bool confirm = false;  // what the warning box answers
  int picks = 0;
  QStringList confirmed_paths;

  // The hooks capture this object, so it must stay alive and in place while a dialog can call
  // them. Copies of the hooks still count into the same object.
  DialogHooks Hooks() {
    DialogHooks hooks;
    hooks.pick_file = [this](QWidget*) {
      ++picks;
      return picked;
    };
    hooks.confirm_unreadable = [this](QWidget*, const QString& path) {
      confirmed_paths << path;
      return confirm;
    };
    return hooks;
  }
};

using Act = std::function<void(ChooserDialog&)>;

// Runs the chooser with real modal dialogs; the n-th dialog shown gets acts[n], which must close
// it. A dialog left open is rejected so that a failing test cannot hang.
bool RunWith(ChooserStore& store, const DialogHooks& hooks, std::vector<Act> acts, int* shown) {
  const AskFn ask = DialogAsk(hooks);
  *shown = 0;
  return RunChooser(store, [&](const ChooserPrompt& prompt) {
    // Queued before ask blocks, the zero timer fires from the event loop of the modal dialog and
    // so finds that dialog active. Running the act directly here would come before the dialog
    // exists. The references it captures stay valid because ask does not return until the dialog
    // is closed.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<ChooserDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      // The counter still holds the number of earlier showings, so the first dialog gets acts[0].
      // A showing beyond the script gets no act and ends in the failure below.
      if (static_cast<std::size_t>(*shown) < acts.size())
        acts[static_cast<std::size_t>(*shown)](*dialog);
      ++*shown;
      if (dialog->isVisible()) {
        // qFail records the failure without leaving the lambda, so reject still runs; QVERIFY
        // would return first and leave the dialog blocking.
        QTest::qFail("dialog left open", __FILE__, __LINE__);
        dialog->reject();
      }
    });
    return ask(prompt);
  });
}

// Gives nullopt both for an absent value and for one that the chooser cannot read back. A test
// that must tell the two apart has to look in store.values.
std::optional<QString> Stored(const FakeChooserStore& store, std::u16string_view name) {
  const auto it = store.values.find(std::u16string(name));
  if (it == store.values.end()) return std::nullopt;
  const auto text = DecodeStoredText(it->second);
  if (!text) return std::nullopt;
  return QString::fromStdU16String(*text);
}

// Puts a separator after the last path as well, since ParseHistory drops an unterminated tail.
// Filling the map directly leaves store.writes at zero, so tests count the chooser's own writes.
void SetHistory(FakeChooserStore& store, const QStringList& paths) {
  std::u16string text;
  for (const QString& path : paths) text += path.toStdU16String() + kHistorySeparator;
  store.values[std::u16string(kRecentFileNamesValue)] = RegValue::Text(text);
}

QStringList Items(const QComboBox& combo) {
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
  return items;
}

}  // namespace

class ChooserDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheStoredChoiceAndTheSortedHistory() {
    // The capital C tells the sort orders apart: by character code C (0x43) would come before a
    // (0x61), while the expected list has it after b. ChooserPrompt holds a span, so the vector
    // must outlive the prompt's use.
    const std::vector<std::u16string> history = {u"/srv/b.txt", u"/srv/C.txt", u"/srv/a.txt", u""};
    Stubs stubs;
    ChooserDialog dialog({u"/srv/C.txt", history, {}}, stubs.Hooks());
    dialog.show();
    // Geometry is compared below, and the layout is settled once the window has been shown.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Calvarin Tolvane35 WinCEAdmin"));
    QVERIFY(!dialog.windowIcon().isNull());
    QVERIFY(dialog.comboBox()->isEditable());
    QCOMPARE(Items(*dialog.comboBox()),
             (QStringList{"", "/srv/a.txt", "/srv/b.txt", "/srv/C.txt"}));
    QCOMPARE(dialog.fileName(), QStringLiteral("/srv/C.txt"));
    QVERIFY(dialog.okButton()->isDefault());
    QVERIFY(dialog.errorLabel()->isHidden());
    // Laid out as designed: Browse under the left edge of the combo box, Cancel under its right.
    const QRect combo = dialog.comboBox()->geometry();
    QCOMPARE(dialog.browseButton()->geometry().left(), combo.left());
    QCOMPARE(dialog.cancelButton()->geometry().right(), combo.right());
    QVERIFY(dialog.okButton()->geometry().right() < dialog.cancelButton()->geometry().left());
    QVERIFY(dialog.browseButton()->geometry().top() > combo.bottom());
  }

  void TypedPathIsStoredOnOk() {
    FakeChooserStore store;
    Stubs stubs;
    int shown = 0;
    QVERIFY(RunWith(store, stubs.Hooks(), {[](ChooserDialog& d) {
                      QTest::keyClicks(d.comboBox()->lineEdit(), "/srv/plant.txt");
                      QTest::mouseClick(d.okButton(), Qt::LeftButton);
                    }},
                    &shown));
    QCOMPARE(shown, 1);
    QCOMPARE(Stored(store, kFileNameValue), QStringLiteral("/srv/plant.txt"));
    // The 14 characters of the path and the separator, which ends the last entry too. Text without
    // it would parse as no entry at the next start.
    QCOMPARE(Stored(store, kRecentFileNamesValue), QStringLiteral("/srv/plant.txt\u0001"));
  }

  void ReturnInTheEditFieldIsOk() {
    FakeChooserStore store;
    Stubs stubs;
    int shown = 0;
    // Starts at -1 so that the expected 0 cannot come from an act that never ran.
    int items_after_return = -1;
    QVERIFY(RunWith(store, stubs.Hooks(), {[&](ChooserDialog& d) {
                      QTest::keyClicks(d.comboBox()->lineEdit(), "/srv/typed.txt");
                      QTest::keyClick(d.comboBox()->lineEdit(), Qt::Key_Return);
                      items_after_return = d.comboBox()->count();
                    }},
                    &shown));
    QCOMPARE(Stored(store, kFileNameValue), QStringLiteral("/srv/typed.txt"));
    QCOMPARE(items_after_return, 0);  // only OK adds to the history, never the edit field
  }

  void PathChosenFromTheListLeavesTheHistoryAlone() {
    FakeChooserStore store;
    SetHistory(store, {"/srv/b.txt", "/srv/a.txt"});
    Stubs stubs;
    int shown = 0;
    QVERIFY(RunWith(store, stubs.Hooks(), {[](ChooserDialog& d) {
                      d.comboBox()->setCurrentIndex(1);  // "/srv/b.txt", sorted second
                      QTest::mouseClick(d.okButton(), Qt::LeftButton);
                    }},
                    &shown));
    QCOMPARE(Stored(store, kFileNameValue), QStringLiteral("/srv/b.txt"));
    // The single write is the file name; the history write is skipped because UpdatedHistory finds
    // the path among the entries.
    QCOMPARE(store.writes, 1);
  }

  void BrowseReplacesTheTextUnlessCancelled_data() {
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("expected");
    QTest::newRow("file chosen") << "/media/usb/line2.txt"
                                 << "/media/usb/line2.txt";
    QTest::newRow("file dialog cancelled") << ""
                                           << "/srv/old.txt";
  }
  void BrowseReplacesTheTextUnlessCancelled() {
    QFETCH(QString, picked);
    QFETCH(QString, expected);
    FakeChooserStore store;
    store.values[std::u16string(kFileNameValue)] = RegValue::Text(u"/srv/old.txt");
    Stubs stubs;
    stubs.picked = picked;
    int shown = 0;
    QVERIFY(RunWith(store, stubs.Hooks(), {[](ChooserDialog& d) {
                      QTest::mouseClick(d.browseButton(), Qt::LeftButton);
                      QTest::mouseClick(d.okButton(), Qt::LeftButton);
                    }},
                    &shown));
    QCOMPARE(stubs.picks, 1);
    QCOMPARE(Stored(store, kFileNameValue), expected);
  }

  void CancelAfterBrowseWritesNothing() {
    FakeChooserStore store;
    Stubs stubs;
    stubs.picked = "/media/usb/line2.txt";
    int shown = 0;
    QString text_before_cancel;
    QVERIFY(!RunWith(store, stubs.Hooks(), {[&](ChooserDialog& d) {
                       QTest::mouseClick(d.browseButton(), Qt::LeftButton);
                       // Taken before Cancel to show that Browse did change the text; otherwise
                       // zero writes would prove little.
                       text_before_cancel = d.fileName();
                       QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
                     }},
                     &shown));
    QCOMPARE(text_before_cancel, stubs.picked);
    QCOMPARE(store.writes, 0);
  }

  void FailedWriteShowsTheDialogAgainWithTheReason() {
    FakeChooserStore store;
    store.failing.insert(std::u16string(kFileNameValue));
    Stubs stubs;
    int shown = 0;
    QString second_text;
    QString second_error;
    QVERIFY(!RunWith(store, stubs.Hooks(),
                     {[](ChooserDialog& d) {
                        QTest::keyClicks(d.comboBox()->lineEdit(), "/srv/new.txt");
                        QTest::mouseClick(d.okButton(), Qt::LeftButton);
                      },
                      [&](ChooserDialog& d) {
                        second_text = d.fileName();
                        // The reason sits between the path and the buttons, fully shown.
                        const QRect reason = d.errorLabel()->geometry();
                        // A failed QVERIFY leaves just this act, not the test function; RunWith
                        // then finds the dialog open and rejects it.
                        QVERIFY(reason.top() > d.comboBox()->geometry().bottom());
                        QVERIFY(reason.bottom() < d.browseButton()->geometry().top());
                        // The label needs the height that its text takes when wrapped to this
                        // width; less would cut off lines.
                        QVERIFY(reason.height() >= d.errorLabel()->heightForWidth(reason.width()));
                        // A hidden label counts as no reason, so that text set but not shown fails
                        // the check after the run.
                        second_error =
                            d.errorLabel()->isHidden() ? QString() : d.errorLabel()->text();
                        d.reject();
                      }},
                     &shown));
    QCOMPARE(shown, 2);
    QCOMPARE(second_text, QStringLiteral("/srv/new.txt"));
    QVERIFY2(second_error.contains("fake.reg"), qPrintable(second_error));
    // The fake counts the failed attempt as well, so 1 means that the history write was never
    // tried.
    QCOMPARE(store.writes, 1);
  }

  void OverlongPathAsksBeforeStoring_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("user keeps editing") << false;
    QTest::newRow("user stores it anyway") << true;
  }
  void OverlongPathAsksBeforeStoring() {
    QFETCH(bool, confirm);
    // The slash and 259 letters make 260 characters, one more than the read buffer holds beside
    // its terminating zero.
    const QString overlong = "/" + QString(static_cast<qsizetype>(kMaxReadableChars), 'x');
    FakeChooserStore store;
    Stubs stubs;
    stubs.confirm = confirm;
    int shown = 0;
    bool still_open_after_ok = false;
    const bool stored = RunWith(store, stubs.Hooks(), {[&](ChooserDialog& d) {
                                  d.comboBox()->setEditText(overlong);
                                  QTest::mouseClick(d.okButton(), Qt::LeftButton);
                                  // Refusing the warning must leave the dialog open, and the act
                                  // then closes it itself to keep RunWith from reporting a
                                  // failure.
                                  still_open_after_ok = d.isVisible();
                                  if (still_open_after_ok) d.reject();
                                }},
                                &shown);
    QCOMPARE(stubs.confirmed_paths, QStringList{overlong});
    QCOMPARE(still_open_after_ok, !confirm);
    QCOMPARE(stored, confirm);
    // Missing for two different reasons: unconfirmed, nothing was written; confirmed, the value
    // exists but is too long to decode. The count below tells them apart.
    QCOMPARE(Stored(store, kFileNameValue).has_value(), false);  // reads back as missing
    QCOMPARE(store.values.count(std::u16string(kFileNameValue)), confirm ? 1u : 0u);
  }

  void PathThatReadsBackIsNotQuestioned() {
    FakeChooserStore store;
    Stubs stubs;
    int shown = 0;
    // The slash and 258 letters make 259 characters, the longest text that still reads back.
    const QString longest = "/" + QString(static_cast<qsizetype>(kMaxReadableChars - 1), 'x');
    QVERIFY(RunWith(store, stubs.Hooks(), {[&](ChooserDialog& d) {
                      d.comboBox()->setEditText(longest);
                      QTest::mouseClick(d.okButton(), Qt::LeftButton);
                    }},
                    &shown));
    QVERIFY(stubs.confirmed_paths.isEmpty());
    QCOMPARE(Stored(store, kFileNameValue), longest);
  }
};

}  // namespace t35::chooser

// Supplies main with the QApplication that widgets need. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(t35::chooser::ChooserDialogTest)
#include "chooser_dialog_test.moc"
