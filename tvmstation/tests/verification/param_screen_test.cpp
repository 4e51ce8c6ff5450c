// SPDX-License-Identifier: GPL-3.0-or-later
// The verification parameters screen inside the main window, bound to the
// real link library: the range check, the sensors table, the points list
// and the relay speed check.
#include <tvm/tvm_const.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QFile>
#include <QDir>
#include <QTest>

#include "Unit_4_pov.h"
#include "pov_screens.h"

using namespace povtest;
using stationtest::Station;
using stationtest::VirtualClock;
using Row = TFrame_Mode_3_Param;

namespace {

// The window has run its deferred load; the calibrator's range is known.
TFrame_Mode_3_Param &Ready(Station &st) {
    QTest::qWait(20);
    ::Dev.P_min = -100;
    ::Dev.P_max = 2500;
    // The reference returned points into st's window, so it must not be used after st is gone.
    st.form->SelectMode(2);
    return *st.form->Frame_Mode_3_Param1;
}

// Flattens the list into one string per row, "number:percent/seconds", so that a whole list
// compares in one go: the second default row reads "2:25/10".
QStringList Points(const TFrame_Mode_3_Param &f) {
    QStringList out;
    for (int k = 0; k < f.ListView_Points->topLevelItemCount(); ++k) {
        const QTreeWidgetItem *it = f.ListView_Points->topLevelItem(k);
        out << it->text(0) + ":" + it->text(1) + "/" + it->text(2);
    }
    return out;
}

// Selects by a real click in the viewport, so the screen's own selection handling runs and fills
// the edit fields. The row must exist and its tab must be showing, because the click lands at the
// centre of the item's laid-out rectangle.
void SelectPoint(TFrame_Mode_3_Param &f, int row) {
    QTreeWidget *l = f.ListView_Points;
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->topLevelItem(row)).center());
}

}  // namespace

// The tests share the global device record ::Dev, which the screen reads and writes. Each test
// therefore builds its own VirtualClock, which brings a fresh record, and then a Station on top of
// it. Being declared second, the station is destroyed first, while the clock still exists.
class ParamScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test and each data row. Without it a station would load at
    // start the parameters that an earlier one saved at close.
    void init() { QFile::remove(TFormMain::ParamFilePath()); }

    // At most one of ready, differ and calibrator is true in a row. With no sensor on, all three
    // are false: nothing to warn about, but nothing to run either.
    void rangeCheck_data() {
        QTest::addColumn<QStringList>("ranges");  // "lo..hi" per channel, "" = off
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("differ");
        QTest::addColumn<bool>("calibrator");
        QTest::addColumn<QString>("label");
        QTest::newRow("no sensor") << QStringList{"", "", "", ""} << false << false << false << "";
        // Slightly different ranges may be verified together. Upper ends 50 apart on 1600 (about 3
        // %) pass, while 100 apart (about 6 %) in the next row do not, so the limit lies between
        // the two. The label shows the range of the first channel in use.
        QTest::newRow("1600 and 1650") << QStringList{"0..1600", "0..1650", "", ""} << true << false << false
                                       << "Диапазон: 0...1600 кПа";
        QTest::newRow("1600 and 1700") << QStringList{"0..1600", "0..1700", "", ""} << false << true << false << "";
        // 0..3000 goes beyond the calibrator's 2500 set in Ready(). The two sensors differ widely
        // as well, yet only the calibrator warning is expected, so that check takes precedence.
        QTest::newRow("calibrator first") << QStringList{"", "0..1600", "", "0..3000"} << false << false << true << "";
        // Spans of 480 and 500 are close enough, and -90 is still above the calibrator's -100. It
        // also covers a run whose first used channel is not channel 1.
        QTest::newRow("negative lower end")
            << QStringList{"", "", "-80..400", "-90..410"} << true << false << false << "Диапазон: -80...400 кПа";
    }
    void rangeCheck() {
        QFETCH(QStringList, ranges);
        QFETCH(bool, ready);
        QFETCH(bool, differ);
        QFETCH(bool, calibrator);
        QFETCH(QString, label);
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        for (int c = 0; c < 4; ++c) {
            if (ranges[c].isEmpty()) continue;
            const QStringList ends = ranges[c].split("..");
            SetSensor(f, c, ends[0], ends[1]);
        }
        // Apply() succeeds in every row, even when the ranges do not fit together. A range
        // mismatch is reported through IsReady() and the warning labels, not through the return
        // value.
        QCOMPARE(f.Apply(), 0);
        QCOMPARE(f.IsReady(), ready);
        // isVisibleTo() asks whether the label would show if the frame did, so the result does not
        // depend on the frame itself being on screen.
        QCOMPARE(f.lab_WarnDiff->isVisibleTo(&f), differ);
        QCOMPARE(f.lab_WarnCalib->isVisibleTo(&f), calibrator);
        QCOMPARE(f.lab_Range->isVisibleTo(&f), ready);
        if (ready) QCOMPARE(f.lab_Range->text(), label);
        // The span runs from the common lower end to the top of the first used channel. The index
        // knows only channels 0 and 2, the first ones in the ready rows above; a ready row
        // starting at another channel needs it extended.
        if (ready) QCOMPARE(::Dev.Pov_Span, ::Dev.Sens[ranges[0].isEmpty() ? 2 : 0].P_hi_kPa - ::Dev.Pov_Pmin);
    }

    // A text Windows-1251 cannot hold (an emoji, a C1 control, a sign the
    // code page lacks) is refused by "Применить" naming the field; the
    // record keeps what it had and the run cannot start, where it used to
    // be stored and certified as '?'.
    void textsWindows1251CannotHoldAreRefusedByField() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        SetSensor(f, 0, "0", "1600");
        // Cyrillic letters and the «» quotes exist in Windows-1251, so this is the accepted
        // baseline that the refused texts are compared with.
        f.ed_Owner->setText("ООО «Завод»");
        QCOMPARE(f.Apply(), 0);
        QVERIFY(f.TextsValid());
        // QByteArray copies the bytes. A plain pointer would follow the record, and the comparison
        // after each refusal would then prove nothing.
        const QByteArray owner(::Dev.Cond.OwnerName);
        // A case with an edit uses that field and leaves row at -1; with a null edit the loop
        // would type into the sensors table at that row of channel 0. The says text is only the
        // start of the expected message.
        const struct {
            QLineEdit *edit;
            int row;
            QString text;
            QString says;
        } cases[] = {
            {f.ed_Owner, -1, QString::fromUtf8("ООО \xf0\x9f\x98\x80"),
             QString::fromUtf8("Владелец: '\xf0\x9f\x98\x80' (U+1F600)")},
            {f.ed_FIO, -1, QString::fromUtf8("Иванов\xc2\x85"), "ФИО поверителя: U+0085 нет в кодировке"},
            {f.ed_Patm, -1, QString::fromUtf8("101.5 \xe2\x84\x83"),
             QString::fromUtf8("Давление: '\xe2\x84\x83' (U+2103)")},
        };
        for (const auto &c : cases) {
            const QString before = c.edit ? c.edit->text() : Cell(f, c.row, 0);
            if (c.edit) c.edit->setText(c.text);
            else EditCell(f, c.row, 0, c.text);
            QVERIFY2(f.Apply() == -1, qPrintable(c.says));
            QVERIFY2(!f.TextsValid(), qPrintable(c.says));
            QVERIFY2(f.TextsMessage().startsWith(c.says), qPrintable(f.TextsMessage()));
            QVERIFY(!f.lab_TextsMessage->isHidden());
            QCOMPARE(QByteArray(::Dev.Cond.OwnerName), owner);
            if (c.edit == f.ed_Owner) {
                QWidget *page = f.findChild<QWidget *>("Panel_Cond");
                page->resize(700, 500);
                page->grab().save(QDir::tempPath() + "/param-screen-texts.png");
            }
            // The good text goes back before the next case. Otherwise Apply() would keep failing
            // on this field, and the next message could name the wrong one.
            if (c.edit) c.edit->setText(before);
            else EditCell(f, c.row, 0, before);
        }
        QCOMPARE(f.Apply(), 0);
        QVERIFY(f.TextsValid());
        QVERIFY(f.lab_TextsMessage->isHidden());
        // A sensor's cell: the text typed is refused as it is committed and
        // the cell shows the record's value again.
        EditCell(f, Row::kRowSN, 0, "5005");
        // Apply() is not called here: committing a cell writes to the record by itself.
        QCOMPARE(QByteArray(::Dev.Sens[0].SN), QByteArray("5005"));
        EditCell(f, Row::kRowModel, 0, QString::fromUtf8("АИР-20\xe2\x84\x83"));
        QVERIFY2(f.TextsMessage().startsWith(QString::fromUtf8("Модель, канал 1: '\xe2\x84\x83' (U+2103)")),
                 qPrintable(f.TextsMessage()));
        QVERIFY(!Cell(f, Row::kRowModel, 0).contains(QString::fromUtf8("\xe2\x84\x83")));
        QCOMPARE(QByteArray(::Dev.Sens[0].SN), QByteArray("5005"));
    }

    // Two ranges of 0..0 are equal, so a plain comparison would clear the difference warning. With
    // a zero span the screen is neither ready nor allowed to touch the warnings, and the one
    // raised by 1600 against 1700 stays.
    void zeroSpanKeepsTheWarnings() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        SetSensor(f, 0, "0", "1600");
        SetSensor(f, 1, "0", "1700");
        QVERIFY(f.lab_WarnDiff->isVisibleTo(&f));
        EditCell(f, Row::kRowPhi, 1, "0");  // still differs from 0..1600
        QVERIFY(f.lab_WarnDiff->isVisibleTo(&f));
        EditCell(f, Row::kRowPhi, 0, "0");  // both 0..0
        QVERIFY(!f.IsReady());
        QVERIFY(f.lab_WarnDiff->isVisibleTo(&f));  // left as it was
        QVERIFY(!f.lab_Range->isVisibleTo(&f));
    }

    void sensorsTableEditing() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        // The toggle applies at once.
        ClickCell(f, Row::kRowOn, 2);
        QCOMPARE(Cell(f, Row::kRowOn, 2), QString("Да"));
        QCOMPARE(::Dev.Sens[2].IsUsed, 1u);
        QCOMPARE(::Dev.Sens[2].IsOn, 1u);
        // Text cells open the editor over the cell; Enter commits and applies.
        EditCell(f, Row::kRowName, 2, "Метран");
        QVERIFY(f.ed_Cell->isHidden());
        QCOMPARE(QString::fromUtf8(station::FromDev(::Dev.Sens[2].Name, 40).toUtf8()), QString("Метран"));
        // Numeric cells: keys go through the number filter, a non-number is dropped.
        EditCell(f, Row::kRowPhi, 2, "2,5");
        // The typed comma ends up as a decimal point, and the cell shows two decimals: "2,5"
        // becomes "2.50".
        QCOMPARE(Cell(f, Row::kRowPhi, 2), QString("2.50"));
        ClickCell(f, Row::kRowPhi, 2);
        // setText() bypasses the key filter, so this reaches the second barrier, the number check
        // at commit.
        f.ed_Cell->setText("1.2.3");
        stationtest::Type(f.ed_Cell, "\r");
        QCOMPARE(Cell(f, Row::kRowPhi, 2), QString("2.50"));
        // Units from the list: the factor and the kPa range follow.
        ClickCell(f, Row::kRowUnits, 2);
        QVERIFY(f.cb_Units->isVisible());
        f.cb_Units->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a user's choice, so
        // the test emits it by hand. The upper end of 2.5 times the factor 1000 then gives 2500
        // kPa.
        emit f.cb_Units->activated(1);  // the operator's choice
        QVERIFY(f.cb_Units->isHidden());
        QCOMPARE(::Dev.Sens[2].Factor, 1000.0f);
        QCOMPARE(::Dev.Sens[2].P_hi_kPa, 2500.0f);
        // A unit text not in the list keeps the factor; the range is recomputed with it.
        station::Dev->Sens[2].Factor = 2.0f;
        std::strcpy(::Dev.Sens[2].UnitText, "Pa");
        // The record was changed behind the screen's back. Without this reload Apply() would write
        // the old unit text from the table over "Pa". With the factor kept at 2, the upper end
        // becomes 2.5 x 2 = 5 kPa.
        f.LoadToScreen();
        QCOMPARE(f.Apply(), 0);
        QCOMPARE(::Dev.Sens[2].Factor, 2.0f);
        QCOMPARE(::Dev.Sens[2].P_hi_kPa, 5.0f);
        // The damping cell shows the device's value only and is not editable.
        ClickCell(f, Row::kRowDamping, 2);
        QVERIFY(f.ed_Cell->isHidden());
        // A channel with a HART device: only on/off, model and tolerance react.
        ::Dev.Hart[3].IsOn = 1;
        for (int row = 0; row <= Row::kRowErrOk; ++row) {
            ClickCell(f, row, 3);
            const bool editor = !f.ed_Cell->isHidden() || !f.cb_Units->isHidden() || !f.cb_Fn->isHidden();
            // The on/off row is not listed because its click toggles the value without opening an
            // editor; that reaction is checked after the loop.
            const bool allowed = row == Row::kRowModel || row == Row::kRowErrOk;
            QVERIFY2(editor == allowed, qPrintable(QString("row %1").arg(row)));
            // Closes whatever editor this row opened, so that it is not counted as the next row's.
            f.CommitEditor();
        }
        QCOMPARE(Cell(f, Row::kRowOn, 3), QString("Да"));  // the toggle reacted
        ::Dev.Hart[3].IsOn = 0;
        // Square root.
        ClickCell(f, Row::kRowFn, 0);
        QVERIFY(f.cb_Fn->isVisible());
        f.cb_Fn->setCurrentIndex(1);
        emit f.cb_Fn->activated(1);
        QCOMPARE(Cell(f, Row::kRowFn, 0), QString("Корнеизвл."));
        QCOMPARE(::Dev.Sens[0].TransferFn, uint8_t(1));
    }

    // A cell is entered with its value selected: typing replaces it (not
    // "100.001600"); Ctrl+A selects it again; Tab leaves with what was typed.
    void sensorCellKeys() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        st.form->activateWindow();
        ClickCell(f, Row::kRowOn, 1);
        ClickCell(f, Row::kRowPhi, 1);
        QCOMPARE(f.ed_Cell->selectedText(), QString("100.00"));
        stationtest::Type(f.ed_Cell, "1600\r");
        QCOMPARE(Cell(f, Row::kRowPhi, 1), QString("1600.00"));

        ClickCell(f, Row::kRowPlo, 1);
        // End drops the initial selection, so the selection seen after Ctrl+A can only come from
        // that key.
        QTest::keyClick(f.ed_Cell, Qt::Key_End);
        QCOMPARE(f.ed_Cell->selectedText(), QString());
        QTest::keyClick(f.ed_Cell, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(f.ed_Cell->selectedText(), QString("0.00"));
        QCOMPARE(f.ed_Cell->text(), QString("0.00"));  // Ctrl+A typed nothing

        // The selected "0.00" is replaced as a whole. Had the selection been lost, the text would
        // be "0.00-5", which is not a number.
        stationtest::Type(f.ed_Cell, "-5");
        QTest::keyClick(f.ed_Cell, Qt::Key_Tab);
        QVERIFY(f.ed_Cell->isHidden());
        QCOMPARE(Cell(f, Row::kRowPlo, 1), QString("-5.00"));
        QCOMPARE(::Dev.Sens[1].P_lo, -5.0f);
    }

    void unconvertibleConditionsStopApply() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        f.ed_FIO->setText("Сидоров");
        f.ed_kKorr->setText("x");
        // Apply() writes the fields in order and stops at the first that does not convert. The
        // name comes before the coefficient, so it is already in the record when -1 is returned.
        QCOMPARE(f.Apply(), -1);
        QCOMPARE(station::FromDev(::Dev.Cond.FIO), QString("Сидоров"));  // what came before stays
        // The toggle's apply fails as well and the reload shows the record again.
        ClickCell(f, Row::kRowOn, 0);
        QCOMPARE(::Dev.Sens[0].IsUsed, 0u);
        QCOMPARE(Cell(f, Row::kRowOn, 0), QString("нет"));
        QCOMPARE(f.ed_kKorr->text(), QString("0.800"));
        // This second click works because the reload after the failed one also replaced the "x"
        // with 0.800, leaving no bad field to stop the apply.
        ClickCell(f, Row::kRowOn, 0);
        f.ed_kKorr->setText("0.9");
        QCOMPARE(f.Apply(), 0);
        QCOMPARE(::Dev.Cond.k_Korr, 0.9f);
        QCOMPARE(::Dev.Sens[0].IsUsed, 1u);
    }

    void pointsListRules() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        f.ShowTab(2);
        QCOMPARE(Points(f), (QStringList{"1:0/10", "2:25/10", "3:50/10", "4:75/10", "5:100/10"}));
        SelectPoint(f, 1);
        QCOMPARE(f.ed_Value->text(), QString("25"));
        QCOMPARE(f.ed_Time->text(), QString("10"));
        // a point of the list is replaced once the operator agrees
        bool asked = false;
        // The answer is lined up before any typing, because the question appears in the middle of
        // a keystroke.
        stationtest::AnswerNextQuestion(&*st.dialog, "pn_Yes", &asked);
        f.ed_Time->setFocus();
        f.ed_Time->selectAll();
        stationtest::Type(f.ed_Time, "5");
        QCOMPARE(f.ListView_Points->topLevelItem(1)->text(2), QString("10"));  // below 10 s is not taken
        QVERIFY(!asked);
        stationtest::Type(f.ed_Time, "5");  // "55"
        QVERIFY(asked);
        QCOMPARE(f.ListView_Points->topLevelItem(1)->text(2), QString("55"));
        // No second answer is lined up: the agreement given for the time is expected to cover this
        // change of the same point too.
        f.ed_Value->selectAll();
        stationtest::Type(f.ed_Value, "33");
        QCOMPARE(f.ListView_Points->topLevelItem(1)->text(1), QString("33"));
        Press(f.pn_Add);  // a new point with the fields' values
        QCOMPARE(Points(f).back(), QString("6:33/55"));
        SelectPoint(f, 0);
        Press(f.pn_Del);
        QCOMPARE(Points(f).size(), 5);
        // The remaining rows are renumbered, so the former point 2 is now point 1.
        QCOMPARE(Points(f).front(), QString("1:33/55"));
        Press(f.pn_Del);  // nothing selected now
        QCOMPARE(Points(f).size(), 5);
        QCOMPARE(f.CopyPoints(), 5);
        QCOMPARE(::Dev.Points[0].Prc, 33.0f);
        QCOMPARE(::Dev.Points[0].Time, 55.0f);
        QCOMPARE(::Dev.nPoints, 5);
        QCOMPARE(::Dev.iPoint, 0);
        f.ListView_Points->clear();
        // An empty list is refused with a message, and the points copied before stay in the
        // record.
        QCOMPARE(f.CopyPoints(), 0);
        QVERIFY(st.dialog->isVisible());
        QCOMPARE(st.dialog->Label1->text(), QString("Число точек поверки меньше 1 !"));
        QCOMPARE(::Dev.nPoints, 5);  // the record keeps its list
    }

    void relaySpeedAgainstTheCalibrator() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        f.ShowTab(3);
        f.ed_Speed->setText("6");
        QCOMPARE(f.lab_MaxSpeed->text(), QString("Максимальная скорость: 5.200кПа/сек"));
        QCOMPARE(f.ed_Speed->palette().color(QPalette::Base), QColor(Qt::yellow));
        QCOMPARE(station::TextColor(f.lab_MaxSpeed), QColor(206, 0, 0));
        // The limit of 5.2 applies to the magnitude: 6 is marked, -5 is not. The sign is kept and
        // reaches the record on apply.
        f.ed_Speed->setText("-5");
        QCOMPARE(f.ed_Speed->palette().color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(station::TextColor(f.lab_MaxSpeed), QColor(Qt::black));
        f.chk_Relay2->setChecked(true);
        f.ed_P2->setText("1000");
        QCOMPARE(::Dev.RelayPar.On2, uint8_t(0));  // nothing written until apply
        QCOMPARE(f.Apply(), 0);
        QCOMPARE(::Dev.RelayPar.On2, uint8_t(1));
        QCOMPARE(::Dev.RelayPar.P2, 1000.0f);
        QCOMPARE(::Dev.RelayPar.Speed, -5.0f);
    }

    void screenshots() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_3_Param &f = Ready(st);
        SetSensor(f, 0, "0", "1600");
        EditCell(f, Row::kRowName, 0, "Метран-150");
        EditCell(f, Row::kRowSN, 0, "123456");
        SetSensor(f, 1, "0", "1700");
        QVERIFY(f.lab_WarnDiff->isVisible());
        stationtest::Screenshot(st.form.get(), "param_sensors");
        const char *const names[] = {"param_sensors_min", "param_cond_min", "param_points_min", "param_relay_min",
                                     "param_methods_min"};
        st.form->resize(st.form->minimumSize());
        for (int k = 0; k < 5; ++k) {
            f.ShowTab(k);
            // Lets the layout and painting of the newly shown tab finish before the picture is
            // taken.
            QCoreApplication::processEvents();
            stationtest::Screenshot(st.form.get(), names[k]);
        }
        st.form->SelectMode(4);
        stationtest::Screenshot(st.form.get(), "povh_min");
    }

    void saveAtCloseAndLoadAtStart() {
        const QString file = TFormMain::ParamFilePath();
        {
            VirtualClock clock;
            Station st;
            TFrame_Mode_3_Param &f = Ready(st);
            SetSensor(f, 1, "0", "400");
            EditCell(f, Row::kRowSN, 1, "A-17");
            f.ed_Temp->setText("19.5");
            f.rb_Periodic->setChecked(true);
            f.chk_Relay1->setChecked(true);
            f.ed_P1->setText("250");
            f.ListView_Points->clear();
            // Each press appends the values standing in the fields, here 0 % and 10 s, so the list
            // gets three identical points.
            for (int k = 0; k < 3; ++k) Press(f.pn_Add);
            ::Dev.PovMode = 1;
            ::Dev.PovH_Tune = 1;
            ::Dev.Result[0].IsValid = 1;
            // Closing the window is what writes the parameter file and the methods file beside it.
            // The inner block then destroys this station before the second one starts.
            st.form->close();
        }
        QVERIFY(QFile::exists(file));
        QVERIFY(QFile::exists(paramfiles::MethodsPathFor(file)));
        {
            VirtualClock clock;  // a fresh record
            Station st;
            TFrame_Mode_3_Param &f = Ready(st);
            QCOMPARE(Cell(f, Row::kRowOn, 1), QString("Да"));
            QCOMPARE(Cell(f, Row::kRowPhi, 1), QString("400.00"));
            QCOMPARE(Cell(f, Row::kRowSN, 1), QString("A-17"));
            QCOMPARE(f.ed_Temp->text(), QString("19.5"));
            QVERIFY(f.rb_Periodic->isChecked());
            QVERIFY(f.chk_Relay1->isChecked());
            QCOMPARE(f.ed_P1->text(), QString("250.000"));
            QCOMPARE(Points(f), (QStringList{"1:0/10", "2:0/10", "3:0/10"}));
            QCOMPARE(::Dev.PovH_Tune, uint8_t(1));
            // The result marked valid before closing does not come back: settings are restored,
            // measurements are not.
            QCOMPARE(::Dev.Result[0].IsValid, uint8_t(0));
            QVERIFY(!st.form->Frame_Mode_4_Pov1->Panel_Relay->isHidden());  // the run screen in relay mode
        }
        QFile::remove(file);
        QFile::remove(paramfiles::MethodsPathFor(file));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it, or the program will not link.
QTEST_MAIN(ParamScreenTest)
#include "param_screen_test.moc"
