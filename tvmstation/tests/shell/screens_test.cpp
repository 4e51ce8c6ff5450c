// SPDX-License-Identifier: GPL-3.0-or-later
// The main window, the regulation and the settings frames against the real
// link library and the in-process simulator, in virtual time.
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "TPanel.h"
#include "Unit_1_regul.h"
#include "Unit_6_graph.h"
#include "Unit_7_setings.h"
#include "station_link.h"

using stationtest::Station;
using stationtest::VirtualClock;

namespace {

// Tests the widget's own hidden flag, so a panel counts as shown even while its parent frame is
// not on screen. isVisible() would also need every ancestor to be shown.
bool Shown(QWidget *w) { return !w->isHidden(); }

// The readiness gate for tests that use the simulator: the link is found and the measured value,
// the status and the third validity flag are all set. Passing it also proves LinkState was
// LINK_FOUND.
bool Measuring() { return ::Dev.LinkState == LINK_FOUND && ::Dev.IsMeasValid && ::Dev.S_IsValid && ::Dev.Cmu_IsValid; }

// Sends a full click. Some tests send only mousePress instead, which shows that the handler there
// acts on the press and does not wait for the release.
void Press(QWidget *w) {
    QTest::mousePress(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
}

}  // namespace

// Drives the window's frames and checks them against the global ::Dev record that they display.
// Each test builds a VirtualClock and then a Station, so the station is destroyed first. Tests of
// the link also start a simulator and advance time with Run or RunUntil. Tests of pure display
// rules write ::Dev directly and call Refresh(), with no simulator. Because ::Dev is global, a
// test must set the fields its result depends on or reach them through the link.
class ScreensTest : public QObject {
    Q_OBJECT
private slots:
    void statusStripFollowsTheLink() {
        VirtualClock clock;
        Station st;
        TFormMain &f = *st.form;
        QCOMPARE(f.Label_CurentState->text(), QString("Нет связи"));
        QVERIFY(f.Label_Petl->text().isEmpty() && f.Label_Target_Press->text().isEmpty());
        QVERIFY(!Shown(f.pn_Mode_8_VENT_ON) && !Shown(f.pn_Mode_8_VENT_OFF));
        QVERIFY(f.Frame_Mode_1_Reg1->IsActive());

        tvmsim_Sim *sim = clock.Simulator();
        // The simulator is started only after the disconnected texts were checked, so the label
        // can be followed through all its stages: no link, connecting, measuring.
        QVERIFY(clock.RunUntil([] { return ::Dev.LinkState == LINK_SEARCHING; }, 2));
        QCOMPARE(f.Label_CurentState->text(), QString("подключение..."));
        QVERIFY(clock.RunUntil(Measuring, 15));
        QCOMPARE(f.Label_CurentState->text(), QString("Измерение"));
        QCOMPARE(f.Label_Petl->text(), QString::fromLatin1(::Dev.Str_P_etl) + " кПа");
        QVERIFY(f.Label_Petl->text().contains('.'));
        QCOMPARE(f.Label_Target_Press->text(), QString::fromLatin1(::Dev.Str_P_target));
        QVERIFY(Shown(f.pn_Mode_8_VENT_ON) && !Shown(f.pn_Mode_8_VENT_OFF));

        // The calibrator goes away: the texts go, and so do both vent panels.
        tvmsim_Unplug(sim, 60000);
        // Measuring held just before the unplugging, so LinkState was LINK_FOUND, and this wait
        // can only end through a real loss of the link, not through the first search.
        QVERIFY(clock.RunUntil([] { return ::Dev.LinkState == LINK_SEARCHING; }, 30));
        QCOMPARE(f.Label_CurentState->text(), QString("подключение..."));
        QVERIFY(f.Label_Petl->text().isEmpty() && f.Label_Target_Press->text().isEmpty());
        QVERIFY(!Shown(f.pn_Mode_8_VENT_ON) && !Shown(f.pn_Mode_8_VENT_OFF));
    }

    void modeButtonsShowTheirFrames() {
        VirtualClock clock;
        Station st;
        TFormMain &f = *st.form;
        const auto frames = f.Frames();
        // The graph button is listed twice on purpose: pressing the button of the mode already
        // selected must leave it selected and not toggle it off.
        for (TPanel *b : {f.pn_Mode_6_Graph, f.pn_Mode_6_Graph, f.pn_Mode_2_HART}) {
            Press(b);
            for (int k = 0; k < 7; ++k) {
                // Tags count from 1 and the frames from 0, so a button with tag 6 selects
                // frames[5]. The other six frames must be inactive and invisible.
                const bool sel = k == b->tag() - 1;
                QCOMPARE(frames[size_t(k)]->IsActive(), sel);
                QCOMPARE(frames[size_t(k)]->isVisible(), sel);
            }
            QCOMPARE(b->color(), station::kLightBack);
            QCOMPARE(b->fontColor(), QColor(Qt::black));
            // The regulation mode is active at start and its button is not in the list, so it must
            // have gone back to the dark colour on every pass.
            QCOMPARE(f.pn_Mode_1_Reg->color(), station::kDarkPanel);
        }
        // The label inside the fourth button is pressed like the button.
        QTest::mousePress(f.Label2, Qt::LeftButton);
        QVERIFY(f.Frame_Mode_4_Pov1->IsActive());
        QCOMPARE(station::TextColor(f.Label2), QColor(Qt::black));
    }

    void ventingAsksFirstAndStopsAtOnce() {
        VirtualClock clock;
        Station st;
        TFormMain &f = *st.form;
        tvmsim_Sim *sim = clock.Simulator();
        QVERIFY(clock.RunUntil(Measuring, 15));

        bool asked = false;
        // The answer has to be arranged before the press: the question is asked and answered while
        // mousePress is still running, which is why asked can be checked on the line after it.
        stationtest::AnswerNextQuestion(st.dialog, "pn_No", &asked);
        QTest::mousePress(f.pn_Mode_8_VENT_ON, Qt::LeftButton);
        QVERIFY(asked);
        QCOMPARE(st.dialog->Label1->text(), QString("Выполнить сброс давления?"));
        // Lets time pass so that a command sent in spite of the refusal would reach the simulator
        // and show up in its mode.
        clock.Run(3);
        QCOMPARE(VirtualClock::Status(sim).mode, 0);  // "Нет" sends nothing

        asked = false;
        stationtest::AnswerNextQuestion(st.dialog, "pn_Yes", &asked);
        QTest::mousePress(f.pn_Mode_8_VENT_ON, Qt::LeftButton);
        QVERIFY(asked);
        // Two sides must agree: the simulator has entered mode 2, and the library has read that
        // back into S_Mode. The panels get a wait of their own, since they may follow the status
        // with a later refresh.
        QVERIFY(clock.RunUntil([&] { return VirtualClock::Status(sim).mode == 2 && ::Dev.S_Mode == 2; }, 10));
        QVERIFY(clock.RunUntil([&] { return Shown(f.pn_Mode_8_VENT_OFF); }, 5));
        QVERIFY(!Shown(f.pn_Mode_8_VENT_ON));
        QCOMPARE(f.Label_CurentState->text(), QString("Вентилирование"));

        // The lime panel stops venting without a question.
        asked = false;
        // No question is expected here. The answer is armed so that an unexpected one would be
        // recorded in asked and refused.
        stationtest::AnswerNextQuestion(st.dialog, "pn_No", &asked);
        QTest::mousePress(f.Label_VentOff1, Qt::LeftButton);
        QVERIFY(clock.RunUntil([&] { return VirtualClock::Status(sim).mode == 0; }, 10));
        // Delivers events that are still queued before asked is read, so that a late question is
        // not missed.
        QCoreApplication::processEvents();
        QVERIFY(!asked);
        QVERIFY(clock.RunUntil([&] { return Shown(f.pn_Mode_8_VENT_ON) && !Shown(f.pn_Mode_8_VENT_OFF); }, 5));
    }

    // Follows one set point from the keyboard to the calibrator: the edit holds display units,
    // ::Dev.P_target holds kPa, and the simulator reports what it received in kPa.
    void enterAppliesTheSetPointInDisplayUnits() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_1_Reg &r = *st.form->Frame_Mode_1_Reg1;
        tvmsim_Sim *sim = clock.Simulator(7, "[calibrator]\nunits = 2\ndigits = 3\n");  // bar
        QVERIFY(clock.RunUntil(Measuring, 15));
        QVERIFY(r.Edit_P_target->isEnabled() && r.Panel_UpDown->isEnabled());
        QCOMPARE(r.Label_Press_Unit->text(), QString("бар"));
        QCOMPARE(r.Label_PressMode->text(), QString("Избыточное-разрежение"));

        r.Edit_P_target->clear();
        // The comma becomes a decimal point and the letter is dropped, which leaves 1.5. The field
        // is yellow while the text is typed but not applied, and Enter turns it white.
        stationtest::Type(r.Edit_P_target, "1,5x");
        QCOMPARE(r.Edit_P_target->text(), QString("1.5"));
        QCOMPARE(r.Edit_P_target->palette().color(QPalette::Base), QColor(Qt::yellow));
        stationtest::Type(r.Edit_P_target, "\r");
        QCOMPARE(r.Edit_P_target->palette().color(QPalette::Base), QColor(Qt::white));
        // UnitInv converts display units to kPa: 1.5 bar times about 100 gives 150 kPa. The factor
        // is a float, hence the tolerance in the next check.
        QCOMPARE(::Dev.P_target, 1.5f * ::Dev.UnitInv);
        QVERIFY(std::fabs(::Dev.P_target - 150.0f) < 0.01f);
        // Sent and acknowledged (a new set point before the reply would be
        // taken by the library as the one acknowledged).
        QVERIFY(clock.RunUntil([&] { return std::fabs(VirtualClock::Status(sim).set_point_kPa - 150.0f) < 0.01f; }, 5));
        QVERIFY(clock.RunUntil([&] { return LastSentP == ::Dev.P_target; }, 5));

        r.Edit_P_target->clear();
        stationtest::Type(r.Edit_P_target, "\r");  // empty: 0 kPa
        QCOMPARE(::Dev.P_target, 0.0f);
        QVERIFY(clock.RunUntil([&] { return VirtualClock::Status(sim).set_point_kPa == 0.0f; }, 5));
    }

    void stepButtonsFollowTheShownDecimals() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_1_Reg &r = *st.form->Frame_Mode_1_Reg1;
        clock.Simulator(7, "[calibrator]\ndigits = 1\n");
        QVERIFY(clock.RunUntil(Measuring, 15));
        QCOMPARE(::Dev.cDigits, 1);
        r.Edit_P_target->setText("12.3");
        // 12.3 + 0.001 is 12.301, which is 12.3 at one decimal. The applied set point is also 12.3
        // and not 12.301, so the value sent agrees with the one shown.
        r.BitBtn2->click();  // "+ 0.001"
        QCOMPARE(r.Edit_P_target->text(), QString("12.3"));
        QCOMPARE(::Dev.P_target, 12.3f * ::Dev.UnitInv);
        r.Btn_Up_01->click();  // "+ 0.100"
        QCOMPARE(r.Edit_P_target->text(), QString("12.4"));
        // Two steps down from 12.4 give 12.2. Each step starts from the text left by the one
        // before and applies the result without Enter.
        r.BitBtn5->click();
        r.BitBtn5->click();  // "- 0.100" twice
        QCOMPARE(r.Edit_P_target->text(), QString("12.2"));
        QCOMPARE(::Dev.P_target, 12.2f * ::Dev.UnitInv);
    }

    void regulationOnAndOff() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_1_Reg &r = *st.form->Frame_Mode_1_Reg1;
        tvmsim_Sim *sim = clock.Simulator();
        QVERIFY(clock.RunUntil(Measuring, 15));
        QVERIFY(Shown(r.Panel_SetOn_regul) && !Shown(r.Panel_SetOff_regul));
        // setText alone does not apply anything, so ApplySetPoint() does the work of the Enter
        // key. GuiRequest is then cleared so that the 1 found later must come from the press.
        r.Edit_P_target->setText("300");
        r.ApplySetPoint();
        ::Dev.GuiRequest = 0;
        Press(r.Label_SetOn_regul);
        // The panels swap on the press itself, before the calibrator has answered. The same check
        // after the mode is read back shows that the refresh does not undo the swap.
        QVERIFY(!Shown(r.Panel_SetOn_regul) && Shown(r.Panel_SetOff_regul));  // at once
        QCOMPARE(int(::Dev.Mode), 1);
        QCOMPARE(int(::Dev.GuiRequest), 1);
        QVERIFY(clock.RunUntil([&] { return VirtualClock::Status(sim).mode == 1 && ::Dev.S_Mode == 1; }, 10));
        QVERIFY(!Shown(r.Panel_SetOn_regul) && Shown(r.Panel_SetOff_regul));
        QCOMPARE(st.form->Label_CurentState->text(), QString("Pегулирование"));
        // Near the set point the pressure turns lime.
        QVERIFY(clock.RunUntil([&] { return station::TextColor(r.Label_P_etl) == QColor(0, 255, 0); }, 60));
        Press(r.Panel_SetOff_regul);
        QVERIFY(clock.RunUntil([&] { return VirtualClock::Status(sim).mode == 0 && ::Dev.S_Mode == 0; }, 10));
        QVERIFY(Shown(r.Panel_SetOn_regul) && !Shown(r.Panel_SetOff_regul));
    }

    // Each row gives a pressure for a set point of 1000 kPa. The colour depends on the distance
    // between them as a share of the span: lime, aqua or yellow.
    void colourByCorridor_data() {
        QTest::addColumn<float>("pEtl");
        QTest::addColumn<float>("spanU");
        QTest::addColumn<QColor>("colour");
        // Span 2600 kPa, corridors 0.05 % (1.3 kPa) and 0.02 % (0.52 kPa).
        QTest::newRow("inside the narrow") << 1000.5f << 2600.0f << QColor(0, 255, 0);
        // The distance is 1.0 kPa: more than the narrow 0.52 but less than the wide 1.3.
        QTest::newRow("inside the wide") << 1001.0f << 2600.0f << QColor(0, 255, 255);
        // The distance is 2.0 kPa, beyond the wide corridor. The pressure lies below the set point
        // here, so the sign must not matter.
        QTest::newRow("outside") << 998.0f << 2600.0f << QColor(255, 255, 0);
        // With a zero span no share can be formed, so the label must keep the colour it had.
        QTest::newRow("no span: unchanged") << 1000.0f << 0.0f << QColor(1, 2, 3);
    }
    void colourByCorridor() {
        QFETCH(float, pEtl);
        QFETCH(float, spanU);
        QFETCH(QColor, colour);
        VirtualClock clock;
        Station st;
        TFrame_Mode_1_Reg &r = *st.form->Frame_Mode_1_Reg1;
        // A marker colour that the corridor rule never produces, so a label left alone can be told
        // from one that was repainted.
        station::SetTextColor(r.Label_P_etl, QColor(1, 2, 3));
        ::Dev.IsConnected = ::Dev.IsMeasValid = 1;
        ::Dev.P_min = -100, ::Dev.P_max = 2500, ::Dev.P_span = 2600, ::Dev.P_span_u = spanU;
        ::Dev.rdyPrc_1 = 0.05f, ::Dev.rdyPrc_2 = 0.02f;
        ::Dev.P_target = 1000, ::Dev.P_etl = pEtl;
        r.Refresh();
        QCOMPARE(station::TextColor(r.Label_P_etl), colour);
    }

    // The bar position is held within the range, while a limit turns red only when passed by more
    // than 5 % of the span. With 130 kPa of margin the thresholds are -230 and 2630, and 2630
    // itself is not yet red. The inside row shows that the position drops the fraction: 1234.9
    // gives 1234.
    void gaugeLimits_data() {
        QTest::addColumn<float>("pEtl");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("minRed");
        QTest::addColumn<bool>("maxRed");
        // Range -100..2500 kPa: 5 % is 130 kPa.
        QTest::newRow("inside") << 1234.9f << 1234 << false << false;
        QTest::newRow("below, within 5 %") << -229.0f << -100 << false << false;
        QTest::newRow("below, beyond 5 %") << -231.0f << -100 << true << false;
        QTest::newRow("above, within 5 %") << 2630.0f << 2500 << false << false;
        QTest::newRow("above, beyond 5 %") << 2631.0f << 2500 << false << true;
    }

    // Without a reading or without the link the gauge shows no share and
    // marks no limit as passed (not 0 % with a red minimum).
    void gaugeWithoutValue_data() {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("measured");
        QTest::addColumn<float>("pEtl");
        // Link and measurement flags are both set here, so the reading of -9e31 alone must be
        // taken as no value.
        QTest::newRow("no value") << true << true << -9e31f;
        QTest::newRow("link lost") << false << false << -9e31f;
        // The opposite case: an ordinary reading with its valid flag still set must be ignored
        // once the link is gone.
        QTest::newRow("link lost, last value kept") << false << true << 1000.0f;
    }
    void gaugeWithoutValue() {
        QFETCH(bool, link);
        QFETCH(bool, measured);
        QFETCH(float, pEtl);
        VirtualClock clock;
        Station st;
        TFrame_Mode_1_Reg &r = *st.form->Frame_Mode_1_Reg1;
        ::Dev.IsConnected = ::Dev.IsMeasValid = 1;
        ::Dev.P_min = -100, ::Dev.P_max = 2500, ::Dev.P_etl = -231;
        // First brings the gauge into the state with a value and a red minimum (-231 is below
        // -230). Without this the black labels checked later could simply be the initial ones.
        r.Refresh();
        QVERIFY(r.CGaugeP->hasValue());
        QCOMPARE(station::TextColor(r.lab_GdiapMin), QColor(Qt::red));
        ::Dev.IsConnected = link;
        ::Dev.IsMeasValid = measured;
        ::Dev.P_etl = pEtl;
        r.Refresh();
        QVERIFY(!r.CGaugeP->hasValue());
        QCOMPARE(station::TextColor(r.lab_GdiapMin), QColor(Qt::black));
        QCOMPARE(station::TextColor(r.lab_GdiapMax), QColor(Qt::black));
        // Samples the middle row of the gauge, where a bar or centred text would cross, leaving
        // out two pixels at each edge.
        const QImage shown = r.CGaugeP->grab().toImage();
        for (int x = 2; x < shown.width() - 2; x += 3)  // no bar, no text: the empty face only
            QCOMPARE(shown.pixelColor(x, shown.height() / 2), QColor(192, 192, 192));
    }
    // Qt Test finds the rows by name in gaugeLimits_data, so the two must be renamed together.
    void gaugeLimits() {
        QFETCH(float, pEtl);
        QFETCH(int, position);
        QFETCH(bool, minRed);
        QFETCH(bool, maxRed);
        VirtualClock clock;
        Station st;
        TFrame_Mode_1_Reg &r = *st.form->Frame_Mode_1_Reg1;
        ::Dev.IsConnected = ::Dev.IsMeasValid = 1;
        ::Dev.P_min = -100, ::Dev.P_max = 2500, ::Dev.P_etl = pEtl;
        r.Refresh();
        QCOMPARE(r.CGaugeP->minValue(), -100);
        QCOMPARE(r.CGaugeP->maxValue(), 2500);
        QCOMPARE(r.CGaugeP->progress(), position);
        QCOMPARE(r.lab_GdiapMin->text(), QString("-100"));
        QCOMPARE(r.lab_GdiapMax->text(), QString("2500"));
        QCOMPARE(station::TextColor(r.lab_GdiapMin) == QColor(Qt::red), minRed);
        QCOMPARE(station::TextColor(r.lab_GdiapMax) == QColor(Qt::red), maxRed);
    }

    void hiddenRegulationFrameTakesTheLibrarysSetPoint() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_1_Reg &r = *st.form->Frame_Mode_1_Reg1;
        clock.Simulator();
        QVERIFY(clock.RunUntil(Measuring, 15));
        r.Edit_P_target->setText("77");  // typed, not applied
        st.form->RefreshAll();
        QCOMPARE(r.Edit_P_target->text(), QString("77"));
        // Typed text is protected only while the regulation frame is the active one. After another
        // mode is selected, the next refresh replaces 77 with the library's set point.
        st.form->SelectMode(5);
        st.form->RefreshAll();
        QCOMPARE(r.Edit_P_target->text(), QString::fromLatin1(::Dev.Str_P_target));
    }

    void settingsShownOncePerRead() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_7_Setings &s = *st.form->Frame_Mode_7_Setings1;
        clock.Simulator();
        QVERIFY(!s.Panel_Read->isEnabled());
        QVERIFY(clock.RunUntil(Measuring, 15));
        QCOMPARE(s.eb_I_cPDE->text(), QString("017"));
        QCOMPARE(s.eb_I_sn->text(), QString("12K-0457"));
        QCOMPARE(s.eb_I_diap->text(), QString("-100 . . .2500 кПа"));
        QCOMPARE(s.eb_I_version->text(), QString("205"));
        QCOMPARE(s.cbS_Unuts->currentText(), QString("кПа"));
        QVERIFY(!s.cbS_TypePress->isEnabled());
        QVERIFY(s.Panel_Read->isEnabled() && !s.Panel_Set->isEnabled());
        // Showing the values clears I_IsValid, so later refreshes leave the controls alone until
        // another read sets it again. This is what keeps an operator's edit from being
        // overwritten.
        QCOMPARE(int(::Dev.I_IsValid), 0);
        // The operator's change enables writing and is not overwritten.
        s.cbS_cAvatge->setCurrentIndex(4);
        QVERIFY(s.Panel_Set->isEnabled());
        clock.Run(5);
        QCOMPARE(s.cbS_cAvatge->currentIndex(), 4);
    }

    // Checks the number's format and the pressure type box. One zero is put before numbers from 0
    // to 99, without padding to a fixed width: 99 gives 099 but 5 gives 05. Of these numbers only
    // 851 enables the type box.
    void identityRules_data() {
        QTest::addColumn<int>("cPDE");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("typeEnabled");
        QTest::newRow("850") << 850 << "850" << false;
        QTest::newRow("851") << 851 << "851" << true;
        QTest::newRow("100") << 100 << "100" << false;
        QTest::newRow("99") << 99 << "099" << false;
        QTest::newRow("5") << 5 << "05" << false;
        QTest::newRow("negative") << -1 << "-1" << false;
    }
    void identityRules() {
        QFETCH(int, cPDE);
        QFETCH(QString, shown);
        QFETCH(bool, typeEnabled);
        VirtualClock clock;
        Station st;
        TFrame_Mode_7_Setings &s = *st.form->Frame_Mode_7_Setings1;
        ::Dev.IsConnected = ::Dev.I_IsValid = 1;
        ::Dev.I_cPDE = cPDE;
        ::Dev.DiapNo = 5;
        ::Dev.cAverage = 0;
        ::Dev.cDigits = 2;
        ::Dev.S_P_target = 12.5f, ::Dev.UnitFactor = 0.01f;
        s.Refresh();
        QCOMPARE(s.eb_I_cPDE->text(), shown);
        QCOMPARE(s.cbS_TypePress->isEnabled(), typeEnabled);
        QCOMPARE(s.cbS_DiapNo->currentText(), QString("ВКЛ"));
        // An average of 0 matches no entry, so the box is left with no selection.
        QCOMPARE(s.cbS_cAvatge->currentIndex(), -1);
        // The settings refresh also fills the set point on the regulation frame: 12.5 kPa times
        // 0.01 is 0.125, shown at two decimals as 0.13.
        QCOMPARE(st.form->Frame_Mode_1_Reg1->Edit_P_target->text(), QString("0.13"));
        // Filling the controls from code must not count as an operator's change, so writing stays
        // disabled.
        QVERIFY(!s.Panel_Set->isEnabled());
    }

    void writeSendsTheControlsAndEndsInARead() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_7_Setings &s = *st.form->Frame_Mode_7_Setings1;
        TFrame_Mode_6_Graph &g = *st.form->Frame_Mode_6_Graph1;
        clock.Simulator();
        QVERIFY(clock.RunUntil(Measuring, 15));
        // Calls the timer handler directly to put one point in the graph, so that the count of 0
        // after the write proves it was cleared.
        g.Timer1Timer();
        QCOMPARE(int(g.Data().Count()), 1);
        s.cbS_cDigits->setCurrentIndex(1);
        s.cbS_Unuts->setCurrentIndex(2);
        // The trailing letter must not spoil the number: 0.1 is what reaches rdyPrc_1.
        s.ebS_rdyPrc_1->setText("0.1x");
        Press(s.Label_Set);
        QCOMPARE(::Dev.cDigits, 1);
        QCOMPARE(::Dev.Units, 2);
        QCOMPARE(::Dev.rdyPrc_1, 0.1f);
        QCOMPARE(::Dev.Task, TASK_WRITESET);
        // The write empties the fields at once. The serial number becoming non-empty again then
        // serves as the sign that the read after the write has finished.
        QVERIFY(s.eb_I_sn->text().isEmpty() && s.cbS_cDigits->currentIndex() == -1);
        QVERIFY(!s.Panel_Set->isEnabled() && !s.Panel_Read->isEnabled());
        QCOMPARE(int(g.Data().Count()), 0);  // the graph starts again
        // The library writes, reads back, and the refresh shows what the calibrator holds.
        QVERIFY(clock.RunUntil([&] { return !s.eb_I_sn->text().isEmpty(); }, 15));
        QCOMPARE(s.cbS_cDigits->currentIndex(), 1);
        QCOMPARE(s.cbS_Unuts->currentText(), QString("бар"));
        QCOMPARE(s.ebS_rdyPrc_1->text(), QString("0.100"));
        QVERIFY(s.Panel_Read->isEnabled() && !s.Panel_Set->isEnabled());
        // The measurement must be valid again before the main window is checked for the new unit,
        // which is the last word of its pressure label.
        QVERIFY(clock.RunUntil(Measuring, 10));
        QCOMPARE(st.form->Label_Petl->text().section(' ', -1), QString("бар"));

        // Reading: empty fields until the values come back.
        Press(s.Panel_Read);
        QVERIFY(s.eb_I_sn->text().isEmpty());
        QCOMPARE(::Dev.Task, TASK_READSET);
        QVERIFY(clock.RunUntil([&] { return !s.eb_I_sn->text().isEmpty(); }, 15));
        QCOMPARE(s.cbS_cDigits->currentIndex(), 1);
    }

    void settingsClicksWithoutACalibratorDoNothing() {
        VirtualClock clock;
        Station st;
        TFrame_Mode_7_Setings &s = *st.form->Frame_Mode_7_Setings1;
        // The task is compared with its starting value, so the test does not depend on which task
        // the library holds when idle. The handlers are called directly, which bypasses the
        // disabled state of the panels.
        const int task = ::Dev.Task;
        s.Panel_SetClick();
        s.Panel_ReadClick();
        QCOMPARE(::Dev.Task, task);
    }
};

// Creates the QApplication that widgets need. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
