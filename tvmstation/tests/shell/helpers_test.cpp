// SPDX-License-Identifier: GPL-3.0-or-later
// Common helpers, the dialog and the binding of the link library.
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <tvmtest/build_paths.h>

#include "TPanel.h"
#include "Toexcell.h"
#include "Z_dialog.h"
#include "station_link.h"

using namespace station;

// Each private slot is a separate test that Qt Test calls by itself, and a slot whose name ends in
// _data fills the table of rows for the slot of the same name, which then runs once per row. The
// tests keep no fields: widgets, dialogs and forms are built on the stack of the slot and die with
// it. The slots go from single keys and number texts through widget behaviour and the dialog's
// answers to the form that binds the link library, and end with chart axis arithmetic. The binding
// tests also look at globals outside the class.
class HelpersTest : public QObject {
    Q_OBJECT
private slots:
    void filterKeys_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");  // empty: dropped
        QTest::newRow("digit") << "7"
                               << "7";
        QTest::newRow("minus") << "-"
                               << "-";
        QTest::newRow("point") << "."
                               << ".";
        // Comma, slash, б and Ю all become the decimal point: on a Russian layout these letters
        // and signs share the keys next to the point, so the operator need not switch layouts. The
        // letter у sits on the E key and gives the exponent in the same way.
        QTest::newRow("comma") << ","
                               << ".";
        QTest::newRow("slash") << "/"
                               << ".";
        QTest::newRow("Cyrillic b") << "б"
                                    << ".";
        QTest::newRow("Cyrillic YU") << "Ю"
                                     << ".";
        QTest::newRow("E") << "E"
                           << "e";
        QTest::newRow("Cyrillic u") << "у"
                                    << "e";
        QTest::newRow("letter") << "a"
                                << "";
        QTest::newRow("blank") << " "
                               << "";
        QTest::newRow("Enter") << "\r"
                               << "";
        // QChar::isDigit would accept this character, so the row holds the filter to the plain
        // digits 0 to 9.
        QTest::newRow("Arabic-Indic digit") << QString(QChar(0x0663)) << "";
    }
    void filterKeys() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        // A dropped key comes back as a null QChar, which is turned into an empty string to match
        // the table. Every row needs a non-empty input, since at(0) is read without a check.
        const QChar got = FilterNumberKey(in.at(0));
        QCOMPARE(got.isNull() ? QString() : QString(got), out);
    }

    void typingIntoNumericEdits() {
        QLineEdit plain, hart;
        InstallNumberFilter(&plain);
        // With the third argument true the edit gets stricter rules: minus flips the sign of the
        // whole number wherever the caret stands, and a second point is refused. The plain edit
        // filters key by key only.
        InstallNumberFilter(&hart, {}, true);
        // Traced: 1 stays, the comma becomes a point, 5 stays, б becomes a point, 2 stays and x is
        // dropped, which leaves 1.5.2.
        stationtest::Type(&plain, "1,5б2x");
        QCOMPARE(plain.text(), QString("1.5.2"));  // a second point passes the filter
        QCOMPARE(ReadEditNumber(&plain), 1.5f);    // and the reading stops at it
        QTest::keyClicks(&hart, "12");
        QTest::keyClicks(&hart, "-");
        QCOMPARE(hart.text(), QString("-12"));
        QTest::keyClicks(&hart, "-");
        QCOMPARE(hart.text(), QString("12"));
        // The text is 12 here, so the first point and the 5 are taken and the last point is
        // dropped, giving 12.5.
        stationtest::Type(&hart, ".5.");
        QCOMPARE(hart.text(), QString("12.5"));
        QTest::keyClick(&hart, Qt::Key_Backspace);
        QCOMPARE(hart.text(), QString("12."));
    }

    // Numeric edits are fields like any other: Tab and Shift+Tab move on,
    // entering one (by Tab or by mouse) selects its value so that typing
    // replaces it, Ctrl+A selects it all.
    void keysInNumericEdits() {
        QWidget window;
        auto *box = new QVBoxLayout(&window);
        // Tab order follows the order of creation, so number must be created between the other two
        // for the Tab checks below to hold.
        auto *before = new QLineEdit(&window), *number = new QLineEdit("100.00", &window),
             *after = new QLineEdit(&window);
        for (QLineEdit *e : {before, number, after}) box->addWidget(e);
        InstallNumberFilter(number);
        window.show();
        window.activateWindow();
        // A widget has keyboard focus only in an active window; without this wait the hasFocus
        // checks could fail by timing.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(number->hasFocus());
        QCOMPARE(number->selectedText(), QString("100.00"));
        // The selected 100.00 is replaced; without the selection the digits would be added to the
        // old text.
        QTest::keyClicks(number, "1600");
        QCOMPARE(number->text(), QString("1600"));
        QTest::keyClick(number, Qt::Key_Tab);
        QVERIFY2(after->hasFocus(), "Tab leaves the numeric edit");
        QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(number->hasFocus());
        QTest::keyClick(number, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(before->hasFocus(), "Shift+Tab leaves it backwards");
        QCOMPARE(number->text(), QString("1600"));  // Tab typed nothing

        // By mouse: the click's caret does not undo the selection.
        QTest::mouseClick(number, Qt::LeftButton, {}, QPoint(4, number->height() / 2));
        // Lets pending events run first, so the selection is read in its settled state after the
        // click.
        QCoreApplication::processEvents();
        QCOMPARE(number->selectedText(), QString("1600"));
        QTest::keyClicks(number, "25");
        QCOMPARE(number->text(), QString("25"));
        // Home puts the caret at the start with nothing selected, so the selection checked next
        // can come only from Ctrl+A.
        QTest::keyClick(number, Qt::Key_Home);
        QTest::keyClick(number, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(number->selectedText(), QString("25"));
    }

    // A disabled dark panel button must look disabled: no colour, a caption
    // that is neither white nor its enabled colour.
    void disabledPanelsLookDisabled() {
        TPanel p;
        p.setColor(kDarkPanel);
        p.setFontColor(Qt::white);
        p.setCaption("ПУСК");
        p.resize(120, 40);
        const QImage on = p.grab().toImage();
        p.setEnabled(false);
        const QImage off = p.grab().toImage();
        // Shows that the point (6, 6) lies on the face of the panel, clear of border and caption,
        // so the same point can be used to judge the disabled image.
        QCOMPARE(on.pixelColor(6, 6), kDarkPanel);
        const QColor face = off.pixelColor(6, 6);
        // Saturation 0 means a pure grey. The lightness must also differ by more than 20, or a
        // grey as dark as the enabled face would pass.
        QCOMPARE(face.hsvSaturation(), 0);
        QVERIFY2(qAbs(face.lightness() - kDarkPanel.lightness()) > 20, qPrintable(face.name()));
        bool white = false;
        for (int y = 0; y < off.height(); ++y)
            for (int x = 0; x < off.width(); ++x) white = white || off.pixelColor(x, y) == QColor(Qt::white);
        QVERIFY2(!white, "no white caption on a disabled button");
    }

    // Qt's own buttons and dialogs speak the program's language.
    void qtTextsInRussian() {
        // Comes before any button is made, because the standard buttons look up their texts when
        // they are created.
        QVERIFY2(InstallQtRussian(), "Qt's translations (qt6-translations-l10n) are installed");
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QString("Отмена"));
        // The file dialog the screens open (Qt's own, as on the offscreen platform).
        QFileDialog dialog(nullptr, "Сохранить график", QDir::tempPath(), "Рисунок (*.bmp)");
        // A native dialog has no Qt child widgets, so the search for the button box below would
        // find nothing.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.resize(700, 420);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *box = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(box);
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QString("Отмена"));
        // The ampersand marks the shortcut letter and is removed so that only the word is
        // compared.
        QCOMPARE(box->button(QDialogButtonBox::Save)->text().remove('&'), QString("Сохранить"));
        stationtest::Screenshot(&dialog, "file_dialog");
    }

    void readNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("isNumber");
        // The two results differ on purpose: value is the number the text begins with, or 0 if
        // there is none, while isNumber is true only if the whole text is one number, blanks
        // around it allowed. So 12.5abc reads as 12.5 but is not a number.
        QTest::newRow("plain") << "12.5" << 12.5f << true;
        QTest::newRow("letters after") << "12.5abc" << 12.5f << false;
        QTest::newRow("blanks") << "  -3e2 " << -300.0f << true;
        QTest::newRow("plus") << "+4" << 4.0f << true;
        QTest::newRow("point first") << ".5" << 0.5f << true;
        QTest::newRow("empty") << "" << 0.0f << false;
        QTest::newRow("word") << "abc" << 0.0f << false;
        QTest::newRow("comma") << "1,5" << 1.0f << false;
        QTest::newRow("nan") << "nan" << 0.0f << false;
        QTest::newRow("inf") << "inf" << 0.0f << false;
        // 1e40 fits a double but not a float, whose limit is about 3.4e38; it must read as 0 and
        // not as infinity.
        QTest::newRow("beyond float") << "1e40" << 0.0f << false;
        QTest::newRow("lone minus") << "-" << 0.0f << false;
        QTest::newRow("Cyrillic") << "десять" << 0.0f << false;
    }
    void readNumber() {
        QFETCH(QString, text);
        QFETCH(float, value);
        QFETCH(bool, isNumber);
        QCOMPARE(ReadNumber(text), value);
        QCOMPARE(IsNumber(text), isNumber);
    }

    void formatValue() {
        // A huge negative value and NaN are both shown as a single blank instead of digits.
        QCOMPARE(FormatValue(-9e31f, 3), QString(" "));
        QCOMPARE(FormatValue(NAN, 3), QString(" "));
        QCOMPARE(FormatValue(1.5, 3), QString("1.500"));
        QCOMPARE(FormatValue(-100, 0), QString("-100"));
        // 2.0 with 9 decimals is 2.000000000, which is 11 characters.
        QCOMPARE(FormatValue(2.0, 500).size(), 11);  // decimals are held to 9
        QCOMPARE(TodayText().size(), 10);
        QCOMPARE(TableText(ModeNames, 1).at(0), QChar('P'));  // Latin, as the device's texts
        QCOMPARE(TableText(UnitNames, 8), QString());
        // An index outside the table gives an empty string, so a caller may pass an unchecked
        // index.
        QCOMPARE(TableText(UnitNames, -1), QString());
    }

    void setEnabledDeep() {
        QWidget panel;
        auto *label = new QLabel(&panel);
        panel.setEnabled(false);
        // The label stays disabled through its parent but loses its own WA_ForceDisabled mark.
        // That mark tells whether SetEnabledDeep touched the label itself.
        label->setEnabled(true);
        SetEnabledDeep(&panel, false);  // already disabled: nothing changes
        QVERIFY(!label->testAttribute(Qt::WA_ForceDisabled));
        SetEnabledDeep(&panel, true);
        QVERIFY(panel.isEnabled() && label->isEnabled());
        SetEnabledDeep(&panel, false);
        // A plain setEnabled on the panel would not set this mark on the label, so it proves that
        // the call reaches the children.
        QVERIFY(label->testAttribute(Qt::WA_ForceDisabled));
    }

    void togglePressedFindsThePanel() {
        TPanel panel;
        auto *label = new QLabel(&panel);
        // The call is given a child, as when a click lands on the label, and must climb to the
        // enclosing TPanel to toggle it.
        TogglePressed(label);
        QVERIFY(panel.lowered());
        TogglePressed(&panel);
        QVERIFY(!panel.lowered());
    }

    void askAnswers() {
        TZDialog dialog;
        bool asked = false;
        // The answer has to be arranged before Ask, which does not return until the question is
        // answered. Ask gives 1 for yes and 2 for no.
        stationtest::AnswerNextQuestion(&dialog, "pn_Yes", &asked);
        QCOMPARE(dialog.Ask("Выполнить сброс давления?"), 1);
        QVERIFY(asked);
        stationtest::AnswerNextQuestion(&dialog, "pn_No", nullptr);
        QCOMPARE(dialog.Ask("?"), 2);
        QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
        QCOMPARE(dialog.Ask("?"), 2);  // closing the window counts as "Нет"
        dialog.ShowInfo("Заголовок", "Текст");
        // The dialog was a question before, so the notice must hide the Yes button and show Exit.
        // ShowInfo returns at once, with the window still open.
        QVERIFY(dialog.isVisible() && !dialog.pn_Yes->isVisibleTo(&dialog) && dialog.pn_Exit->isVisibleTo(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Заголовок"));
    }

    // Enter and Space press the default button, Escape answers "Нет"; a
    // notice stays non-modal and closes on any of them.
    void dialogAnswersTheKeyboard_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("answer");
        QTest::newRow("Enter") << int(Qt::Key_Return) << 1;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << 1;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 2;
    }
    void dialogAnswersTheKeyboard() {
        QFETCH(int, key);
        QFETCH(int, answer);
        TZDialog dialog;
        // The zero timer fires in the event loop that runs inside Ask, so the key arrives while
        // the question is open.
        QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key(key)); });
        QCOMPARE(dialog.Ask("Выполнить сброс давления?"), answer);
        dialog.ShowInfo("Проверка завершена");
        QVERIFY(dialog.isVisible() && !dialog.isModal());
        QTest::keyClick(&dialog, Qt::Key(key));
        QVERIFY(!dialog.isVisible());
    }

    void bindingFailures_data() {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        // The rows follow the order of the binding checks: a library loads, it exports SetTask,
        // the record has the expected size, the record has the expected tag. Each failure has its
        // own code from -1 to -4 and its own message.
        QTest::newRow("no library") << QStringList{"/nonexistent/libtvm.so", "libtvm-missing.so"} << -1
                                    << "Error load library tvm.dll !";
        QTest::newRow("no SetTask") << QStringList{tvmtest::built::platform_library} << -2
                                    << "Function SetTask not found !";
        QTest::newRow("wrong size") << QStringList{tvmtest::built::fake_tvm_size} << -3
                                    << "Size of struct TDev incorrect !";
        QTest::newRow("wrong tag") << QStringList{tvmtest::built::fake_tvm_tag} << -4
                                   << "Singature of struct TDev incorrect !  (TDex)";
    }
    void bindingFailures() {
        QFETCH(QStringList, candidates);
        QFETCH(int, result);
        QFETCH(QString, message);
        QStringList shown;
        TFormMain form(candidates, [&](const QString &m) { shown << m; });
        QCOMPARE(form.LinkResult(), result);
        // Comparing the whole list also proves that one failure gives exactly one message.
        QCOMPARE(shown, QStringList{message});
        // Holds for the size and tag rows too, where a library was loaded: a rejected record must
        // not stay reachable. The names are qualified because the global scope has a Dev as well.
        QVERIFY(station::Dev == nullptr);
        QVERIFY(station::SetTask == nullptr);
        form.RefreshAll();  // harmless without a record
    }

    void bindingTheLibrary() {
        stationtest::VirtualClock clock;
        stationtest::Station st;
        QCOMPARE(st.form->LinkResult(), 0);
        QVERIFY(st.messages.isEmpty());
        // The addresses are compared: the form works on the very record this test sees as ::Dev,
        // not on a copy.
        QCOMPARE(station::Dev, &::Dev);
        QCOMPARE(station::Dev->Size, uint32_t(sizeof(TDev)));
        QVERIFY(::Dev.OnChange != nullptr);
        QCOMPARE(int(::Dev.GuiRequest), 1);
        // Destroying the form must clear OnChange, or the record would keep calling into a deleted
        // window.
        st.form.reset();
        QVERIFY(::Dev.OnChange == nullptr);  // the window is gone: no more calls
    }

    void axisSteps() {
        double lo = 0, hi = 10;
        // The lower end moves first by a tenth of the span, then the upper end by a tenth of the
        // new span. From 0 and 10: lo is 0 - 1 = -1, the span is now 11, and hi is 10 - 1.1 = 8.9.
        StepAxis(AxisStep::Decrease, lo, hi);
        QCOMPARE(lo, -1.0);
        QCOMPARE(hi, 8.9);
        StepAxis(AxisStep::Decrease, lo, hi);
        // The second step starts from a span of 9.9: lo is -1 - 0.99 = -1.99, the span becomes
        // 10.89, and hi is 8.9 - 1.089 = 7.811.
        QVERIFY(std::fabs(lo + 1.99) < 1e-12 && std::fabs(hi - 7.811) < 1e-12);
        lo = 0, hi = 10;
        // Zooming in gives lo 1, span 9 and hi 9.1, so 8.1 remains. Zooming out gives -1 and 11.1,
        // a span of 12.1, so the two do not cancel exactly.
        StepAxis(AxisStep::ZoomIn, lo, hi);
        QVERIFY(std::fabs((hi - lo) - 8.1) < 1e-12);
        lo = 0, hi = 10;
        StepAxis(AxisStep::ZoomOut, lo, hi);
        QVERIFY(std::fabs((hi - lo) - 12.1) < 1e-12);
        lo = 0, hi = 10;
        StepAxis(AxisStep::Increase, lo, hi);
        QVERIFY(std::fabs(lo - 1) < 1e-12 && std::fabs(hi - 10.9) < 1e-12);
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output is included after it
// because a Q_OBJECT class is declared in a source file.
QTEST_MAIN(HelpersTest)
#include "helpers_test.moc"
