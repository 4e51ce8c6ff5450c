// SPDX-License-Identifier: GPL-3.0-or-later
// The HART mode against the real link library and the in-process simulator,
// in virtual time: the device panel, the current output panel and the
// sensor trim panel.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "TPanel.h"
#include "Unit_2_hart.h"
#include "Unit_3_param.h"
#include "station_link.h"

using stationtest::Station;
using stationtest::VirtualClock;

namespace {

// Reads the widget's own hidden flag and not its visibility on screen, so a label that was never
// hidden counts as shown even while the page holding it is closed.
bool Shown(QWidget *w) { return !w->isHidden(); }
// The state the screen waits for at start: link found, a valid measurement and at least one active
// channel. All three are read from the global record, not from the form.
bool Measuring() { return ::Dev.LinkState == LINK_FOUND && ::Dev.IsMeasValid && ::Dev.Cmu_nActive > 0; }
// Marks the end of a task. Starting a task from a panel puts another code in Dev.Task before the
// clock moves, so a wait on this cannot be met by the cycle that ran before the start.
bool InCycle() { return ::Dev.Task == TASK_MEAS && ::Dev.RetCode == RET_CYCLE; }

// Lets pending layout and resize events through before the picture.
void Screenshot(QWidget *w, const QString &name) {
    QCoreApplication::processEvents();
    stationtest::Screenshot(w, name);
}

// Both events are delivered before this returns, so a test can compare Dev.Task or a button's
// state on the next line without running the clock.
void Press(QWidget *w) {
    QTest::mousePress(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
}

// Channel 1: a transmitter at address 0; channel 2: one at address 3;
// channel 3: one with a 20..4 mA output; channel 4: nothing.
const char kThreeDevices[] = R"(
[calibrator]
current_noise = 0
[channel1]
type = hart
device_id = 1234567
lrv = 0
urv = 1600
[channel2]
type = hart
poll_address = 3
[channel3]
type = hart
out_mode = 3
units = 7
lrv = 0
urv = 16
)";

// A transmitter 0..100 kPa with an output error on channel 1.
const char kOneDevice[] = R"(
[calibrator]
current_noise = 0
[channel1]
type = hart
lrv = 0
urv = 100
dac_offset = 0.016
sensor_offset = -0.3
)";

// The transmitter of kOneDevice, write protected: it refuses its trim.
const char kWriteProtected[] = R"(
[calibrator]
current_noise = 0
[channel1]
type = hart
lrv = 0
urv = 100
write_protected = 1
)";

// A running station opened at the HART mode. The clock is declared before the station, so it is
// built first and destroyed last. The panel pointers are borrowed from the form and are valid only
// while st lives.
struct HartScreen {
    VirtualClock clock;
    Station st;
    TFrame_Mode_2_HART *mode;
    TFrame_Mode_2_1_HART *dev;
    TFrame_Mode_2_2_HART *cur;
    TFrame_Mode_2_3_HART *trim;
    tvmsim_Sim *sim = nullptr;

    // Opens the HART mode before the simulator is attached, so the panels see the link come up.
    // The scenario is the text of a bench; a null pointer selects the default one.
    explicit HartScreen(const char *scenario) {
        mode = st.form->Frame_Mode_2_HART1;
        dev = mode->Frame_Mode_2_1_HART1;
        cur = mode->Frame_Mode_2_2_HART1;
        trim = mode->Frame_Mode_2_3_HART1;
        Press(st.form->pn_Mode_2_HART);
        sim = clock.Simulator(7, scenario);
        // The result is dropped on purpose of the scenarios: a bench that never reaches Measuring
        // still gives a usable screen after 15 virtual seconds, and the test itself has to check
        // what it relies on.
        clock.RunUntil(Measuring, 15);
        clock.Run(2);
    }
    // The press must have started the search before any time passes, because && looks at Dev.Task
    // first. False therefore means either a refused start or a search still running after 400
    // virtual seconds.
    bool Search() {
        Press(dev->pnHartSearch);
        return ::Dev.Task == TASK_HART_SEARCH && clock.RunUntil(InCycle, 400);
    }
    // The label keeps its last text after the dialog is hidden, so the text counts only while the
    // dialog is visible. Tests hide the dialog between steps to be sure that the next notice is a
    // new one.
    QString Notice() const { return st.dialog->isVisible() ? st.dialog->Label1->text() : QString(); }
};

}  // namespace

// Each slot is a test of its own and builds its own HartScreen, except progressDotsAndUnitTable
// and trimRangeMessages, which call only static functions. The Dev record is global, so its fields
// are compared directly beside the widgets.
class HartModeTest : public QObject {
    Q_OBJECT
private slots:
    void progressDotsAndUnitTable() {
        // The dots stand for what remains: step 4 of 6 leaves two. At step 0 and at the last step
        // there are none, and the row is cut at 19, as 1 of 30 would otherwise give 29.
        QCOMPARE(TFrame_Mode_2_1_HART::ProgressDots(4, 6), QString(".."));
        QCOMPARE(TFrame_Mode_2_1_HART::ProgressDots(0, 6), QString());
        QCOMPARE(TFrame_Mode_2_1_HART::ProgressDots(6, 6), QString());
        QCOMPARE(TFrame_Mode_2_1_HART::ProgressDots(1, 30), QString(19, '.'));
        QCOMPARE(TFrame_Mode_2_1_HART::UnitCodeOfIndex(7), 175);  // "psi"
        // A code that is not in the list gives -1, which a combo box takes as no selection;
        // unitsOutsideTheListAreKept covers what a write then sends.
        QCOMPARE(TFrame_Mode_2_1_HART::UnitIndexOfCode(6), -1);
        QCOMPARE(TFrame_Mode_2_1_HART::UnitIndexOfCode(237), 1);
    }

    void searchFillsTheChannelColumnAndShowsTheFirstDevice() {
        HartScreen s(kThreeDevices);
        TFrame_Mode_2_1_HART &d = *s.dev;
        QVERIFY(d.pnHartSearch->isEnabled());
        QVERIFY(!d.pnHartWrite->isEnabled() && !d.pnHartReset->isEnabled());
        Press(d.pnHartSearch);
        // The two buttons change places within the press itself, before the clock runs.
        QVERIFY(Shown(d.pnHartStopSearch) && !Shown(d.pnHartSearch));
        // channel 1 reads its device's information, then channel 2 probes
        QVERIFY(s.clock.RunUntil([&] { return d.lb_state_1->text().startsWith("чтение") && Shown(d.lb_state_1); }, 10));
        // Each wait goes on from the moment the previous one ended, so these lines also check the
        // order: channel 1 is read before channel 2 is probed.
        QVERIFY(s.clock.RunUntil([&] { return d.lb_state_2->text() == "поиск 2 ..." && Shown(d.lb_state_2); }, 30));
        QVERIFY(s.clock.RunUntil(InCycle, 300));

        QVERIFY(Shown(d.lb_state_On_1) && Shown(d.lb_state_On_2) && Shown(d.lb_state_On_3));
        QVERIFY(!Shown(d.lb_state_On_4) && !Shown(d.lb_state_4));
        // One mark per channel serves two causes: channel 2 has address 3, while channel 3 has no
        // address set in the scenario and is marked for its output mode.
        QVERIFY(!Shown(d.lab_BadAdr_1) && Shown(d.lab_BadAdr_2) && Shown(d.lab_BadAdr_3));
        QVERIFY(Shown(d.lab_AttantionAdr));
        // Only the first cause gets its explanation. Channel 2's address comes before channel 3's
        // output mode, so the address text is shown and the one for the current is not;
        // outputModeWarning has the opposite case.
        QVERIFY2(!Shown(d.lab_Attantion_I), "the pass ended at channel 2");
        QVERIFY(Shown(d.pnHartSearch) && !Shown(d.pnHartStopSearch));
        QVERIFY(d.pnCh1->isEnabled() && d.pnCh2->isEnabled() && !d.pnCh4->isEnabled());

        // the first device is selected and shown
        QCOMPARE(d.SelCh, 0);
        QCOMPARE(d.pnCh1->color(), QColor(Qt::white));
        QCOMPARE(d.edDevName->text(), station::FromDev(::Dev.Hart[0].Description));
        // Without this the comparison above would also pass with both texts empty.
        QVERIFY(!d.edDevName->text().isEmpty());
        QCOMPARE(d.cbAdr->currentText(), QString("0"));
        QCOMPARE(d.edDiapMin->text(), QString("0.000"));
        QCOMPARE(d.edDiapMax->text(), QString("1600.000"));
        QCOMPARE(d.cdUnits->currentText(), QString("кПа"));
        QCOMPARE(d.edSN->text(), QString("1234567"));
        // The scenario sets no date, damping or transfer function for channel 1, so these three
        // expectations rest on the simulator's defaults and change with them.
        QCOMPARE(d.edDate->text(), QString("15/3/2021"));
        QCOMPARE(d.edDempf->text(), QString("0.500"));
        QCOMPARE(d.cbFn->currentText(), QString("Линейная"));
        QVERIFY(d.pnHartWrite->isEnabled() && d.pnHartReset->isEnabled());
        Screenshot(s.st.form.get(), "mode2_hart_devices_1214x720");

        // another channel
        Press(d.pnCh3);
        // SelCh counts from zero, so channel 3 is 2. The panel must now show the values of that
        // device: unit code 7 as bar, and the upper end 16 in place of 1600.
        QCOMPARE(d.SelCh, 2);
        QCOMPARE(d.pnCh3->color(), QColor(Qt::white));
        QCOMPARE(d.pnCh1->color(), station::kDarkPanel);
        QCOMPARE(d.cdUnits->currentText(), QString("бар"));
        QCOMPARE(d.edDiapMax->text(), QString("16.000"));
    }

    void noWorkingChannelRefusesTheSearch() {
        HartScreen s("[calibrator]\n");
        QVERIFY(s.dev->pnHartSearch->isEnabled());
        // The button is enabled even with no channel on the bench; the refusal comes only on the
        // press, as a notice, with the task and the buttons left as they were.
        Press(s.dev->pnHartSearch);
        QCOMPARE(s.Notice(), QString("Нет подключенных устройств!"));
        QCOMPARE(::Dev.Task, TASK_MEAS);
        QVERIFY(Shown(s.dev->pnHartSearch) && !Shown(s.dev->pnHartStopSearch));
    }

    void outputModeWarning() {
        HartScreen s("[calibrator]\n[channel2]\ntype = hart\nout_mode = 3\n");
        QVERIFY(s.Search());
        QVERIFY(Shown(s.dev->lab_BadAdr_2));
        // Here the output mode is the only cause, as no address is set, so the explanation is the
        // one for the current.
        QVERIFY(Shown(s.dev->lab_Attantion_I) && !Shown(s.dev->lab_AttantionAdr));
        // The selection goes to the first device found, not to the first channel: channel 2 has
        // index 1.
        QCOMPARE(s.dev->SelCh, 1);
    }

    void stoppingASearchSendsTheCycle() {
        HartScreen s(kOneDevice);
        Press(s.dev->pnHartSearch);
        s.clock.Run(1);
        QCOMPARE(::Dev.Task, TASK_HART_SEARCH);
        Press(s.dev->pnHartStopSearch);
        // Stopping a search puts the measuring task in the record at once, so no wait is needed
        // here.
        QCOMPARE(::Dev.Task, TASK_MEAS);
        QVERIFY(Shown(s.dev->pnHartSearch));
    }

    void writeShowsTheReReadValues() {
        HartScreen s(kThreeDevices);
        QVERIFY(s.Search());
        TFrame_Mode_2_1_HART &d = *s.dev;
        d.edDiapMax->clear();
        stationtest::Type(d.edDiapMax, "1000");
        // setText bypasses a field's validator, which typed keys would have to pass, so the
        // conversion itself meets the bad text.
        d.edDempf->setText("abc");  // not a number: written as 0
        d.cbFn->setCurrentIndex(1);
        Press(d.pnHartWrite);
        QCOMPARE(::Dev.Task, TASK_HART_WRITE);
        QCOMPARE(::Dev.HartCh_Cur, 0);
        QCOMPARE(::Dev.Wr_URV, 1000.0f);
        QCOMPARE(::Dev.Wr_Damping, 0.0f);
        // The units were not touched, so the code of the kPa read from the device goes back: 12.
        // Only the low byte of the field is compared.
        QCOMPARE(int(::Dev.Wr_Units & 0xFF), 12);
        // An accepted write empties the field. The 1000.000 expected below can therefore come only
        // from reading the device again, not from what was typed.
        QVERIFY(d.edDiapMax->text().isEmpty());
        QVERIFY(s.clock.RunUntil([&] { return Shown(d.lb_Rec) && d.lb_Rec->text().startsWith("запись ."); }, 5));
        QVERIFY(s.clock.RunUntil(InCycle, 30));
        QCOMPARE(d.edDiapMax->text(), QString("1000.000"));
        QCOMPARE(d.edDempf->text(), QString("0.000"));
        QCOMPARE(d.cbFn->currentText(), QString("Квадратичная"));
        QVERIFY(!Shown(d.lb_Rec));

        // lists without a selection write 255; "psi" writes 175
        d.cbAdr->setCurrentIndex(-1);
        d.cbFn->setCurrentIndex(-1);
        d.cdUnits->setCurrentIndex(7);
        Press(d.pnHartWrite);
        QCOMPARE(int(::Dev.Wr_PollAdr), 255);
        QCOMPARE(int(::Dev.Wr_TransferFn), 255);
        // 175 is above 127: held in a signed byte it would read as -81. The mask gives 175
        // whatever the signedness of the field.
        QCOMPARE(int(::Dev.Wr_Units & 0xFF), 175);
        QVERIFY(s.clock.RunUntil(InCycle, 30));
    }

    // The tag, descriptor and message: shown as the search read them,
    // written (commands 18 and 17) and read back; a new search reads them
    // again.  Lower case is raised as typed.
    void deviceTextsAreWrittenAndReadBack() {
        HartScreen s(kThreeDevices);
        QVERIFY(s.Search());
        TFrame_Mode_2_1_HART &d = *s.dev;
        // The scenario sets none of the three texts, so these are the simulator's defaults.
        QCOMPARE(d.edTag->text(), QString("PT-101"));
        QCOMPARE(d.edDescriptor->text(), QString("PRESSURE XMTR"));
        QCOMPARE(d.edMessage->text(), QString("TVMSIM HART TRANSMITTER"));
        d.edTag->clear();
        stationtest::Type(d.edTag, "pt-7a");
        QCOMPARE(d.edTag->text(), QString("PT-7A"));
        d.edDescriptor->setText("LINE 4 INLET");
        d.edMessage->setText("CHECKED 2027-01-04");
        Press(d.pnHartWrite);
        QCOMPARE(::Dev.Task, TASK_HART_WRITE);
        QVERIFY(s.clock.RunUntil(InCycle, 30));
        // Counts the commands carried to channel index 0: one 18 for the tag and descriptor
        // together, one 17 for the message.
        QCOMPARE(tvmsim_HartCarried(s.sim, 0, 18), 1);
        QCOMPARE(tvmsim_HartCarried(s.sim, 0, 17), 1);
        QCOMPARE(d.edTag->text(), QString("PT-7A"));
        QCOMPARE(d.edDescriptor->text(), QString("LINE 4 INLET"));
        QCOMPARE(d.edMessage->text(), QString("CHECKED 2027-01-04"));
        Screenshot(s.st.form.get(), "mode2_hart_tag_written");
        // unchanged texts are not sent again
        Press(d.pnHartWrite);
        QVERIFY(s.clock.RunUntil(InCycle, 30));
        // The counts run on from the first write, so a 1 here means that the second write sent
        // neither command.
        QCOMPARE(tvmsim_HartCarried(s.sim, 0, 18), 1);
        QCOMPARE(tvmsim_HartCarried(s.sim, 0, 17), 1);
        // The search fetches the texts from the device again, which shows that they were stored
        // there and not merely left in the fields.
        QVERIFY(s.Search());
        QCOMPARE(d.edTag->text(), QString("PT-7A"));
        QCOMPARE(d.edMessage->text(), QString("CHECKED 2027-01-04"));
    }

    // A device slower than the reply window is not found, but the panel
    // says that channel's answer came late, once, until the next search.
    void anAnswerAfterTheWindowIsShown() {
        // Only channel 2 is slow, so channel 1 is still found and the search has a normal result
        // beside the late one.
        HartScreen s("[calibrator]\n[channel1]\ntype = hart\n[channel2]\ntype = hart\nturnaround_ms = 300\n");
        QVERIFY(s.Search());
        TFrame_Mode_2_1_HART &d = *s.dev;
        // isVisibleTo asks whether the label would show if the panel did, so the check does not
        // depend on the window being on screen.
        QVERIFY(d.lab_LateReply->isVisibleTo(&d));
        QCOMPARE(d.lab_LateReply->text(), QString("Канал 2: ответ получен после окна ожидания"));
        QVERIFY(!d.pnCh2->isEnabled());
        Screenshot(s.st.form.get(), "mode2_hart_late_reply");
        QVERIFY(s.Search());
        // The whole text is compared, so a second search that added its line to the first would
        // fail here.
        QCOMPARE(d.lab_LateReply->text(), QString("Канал 2: ответ получен после окна ожидания"));
    }

    // Texts HART cannot carry are refused on the panel, naming the field,
    // and nothing is sent.
    void deviceTextsHartCannotCarryAreRefused() {
        // Each text breaks one rule only: nine characters for a limit of eight, seventeen for
        // sixteen, and two that are short enough but hold a character that HART's packed text
        // lacks. For the Cyrillic word the first such letter is the one named.
        struct Case {
            const char *field;
            QString text, said;
        } const cases[] = {
            {"tag", "ABCDEFGHI", "Тег: не более 8 символов."},
            {"descriptor", "ABCDEFGHIJKLMNOPQ", "Дескриптор: не более 16 символов."},
            {"tag", "ДАТЧИК",
             "Тег: символ «Д» не передаётся по HART: допустимы латинские буквы, цифры, пробел и знаки."},
            {"message", "OK~",
             "Сообщение: символ «~» не передаётся по HART: допустимы латинские буквы, цифры, пробел и знаки."},
        };
        HartScreen s(kThreeDevices);
        QVERIFY(s.Search());
        TFrame_Mode_2_1_HART &d = *s.dev;
        for (const Case &c : cases) {
            QLineEdit *e = QString(c.field) == "tag"          ? d.edTag
                           : QString(c.field) == "descriptor" ? d.edDescriptor
                                                              : d.edMessage;
            // The old text is put back after each case, so the next refusal can come only from its
            // own field.
            const QString before = e->text();
            e->setText(c.text);
            Press(d.pnHartWrite);
            QCOMPARE(s.Notice(), c.said);
            QVERIFY2(::Dev.Task != TASK_HART_WRITE, c.field);
            // Hidden so that the next case cannot pass on this notice.
            s.st.dialog->hide();
            e->setText(before);
        }
        // Two virtual seconds let a command that was queued in spite of the refusal reach the
        // simulator and be counted.
        s.clock.Run(2);
        QCOMPARE(tvmsim_HartCarried(s.sim, 0, 18), 0);
        QCOMPARE(tvmsim_HartCarried(s.sim, 0, 17), 0);
    }

    // A write-protected device is told so and nothing is sent: the panel
    // keeps what it shows.
    void writeProtectedDeviceIsNotWritten() {
        HartScreen s(kWriteProtected);
        // Write protection does not stop the reading, so the device is found and its fields are
        // filled as usual.
        QVERIFY(s.Search());
        TFrame_Mode_2_1_HART &d = *s.dev;
        d.edTag->setText("PT-9");
        d.edDiapMax->setText("50");
        Press(d.pnHartWrite);
        QCOMPARE(s.Notice(), QString("Прибор в канале 1 защищён от записи: параметры не записаны."));
        QVERIFY(::Dev.Task != TASK_HART_WRITE);
        // A refused write leaves the typed values in place, unlike an accepted one, which empties
        // the fields until they are read again.
        QCOMPARE(d.edTag->text(), QString("PT-9"));
        QCOMPARE(d.edDiapMax->text(), QString("50"));
        s.clock.Run(3);
        QCOMPARE(tvmsim_HartCarried(s.sim, 0, 18), 0);
        // Command 35 writes the range. It is counted beside 18 because both the tag and the upper
        // end were edited.
        QCOMPARE(tvmsim_HartCarried(s.sim, 0, 35), 0);
    }

    // A range written and read back is the one the sensor trim proposes and
    // checks against; the parameters screen shows the damping read back.
    void trimFollowsTheRangeWritten() {
        HartScreen s(kOneDevice);
        QVERIFY(s.Search());
        TFrame_Mode_2_1_HART &d = *s.dev;
        TFrame_Mode_2_3_HART &t = *s.trim;
        d.edDiapMax->clear();
        stationtest::Type(d.edDiapMax, "200");
        d.edDempf->setText("2.5");
        Press(d.pnHartWrite);
        QVERIFY(s.clock.RunUntil(InCycle, 30));
        // The new end must reach both places: the HART data of the device and the sensor range in
        // kPa, from which the trim works.
        QCOMPARE(::Dev.Hart[0].URV, 200.0f);
        QCOMPARE(::Dev.Sens[0].P_hi_kPa, 200.0f);
        QTest::mousePress(s.mode->StaticText_Sens, Qt::LeftButton);
        QCOMPARE(t.ed_max->text(), QString("200.000"));
        // 200 lies beyond 12 % of the old span around the old end (100).
        Press(t.pnTune);
        // Against the old range 0..100 the highest P max accepted is 112, so 200 gets through only
        // if the check uses the range just written.
        QVERIFY2(!s.st.dialog->isVisible(), qPrintable(s.Notice()));
        QCOMPARE(::Dev.Task, TASK_HART_TRIM);
        QCOMPARE(::Dev.Trim_Pmax, 200.0f);
        // Stopped at once: the test needs only the accepted start, not the trim itself.
        Press(t.pnCheckStop);
        QCOMPARE(::Dev.Task, TASK_MEAS);
        TFrame_Mode_3_Param &par = *s.st.form->Frame_Mode_3_Param1;
        QCOMPARE(par.ListView_Sens->topLevelItem(TFrame_Mode_3_Param::kRowDamping)->text(1), QString("2.5"));
    }

    void unitsOutsideTheListAreKept() {
        HartScreen s("[calibrator]\n[channel1]\ntype = hart\nunits = 6\nlrv = 0\nurv = 100\n");
        QVERIFY(s.Search());
        QCOMPARE(s.dev->cdUnits->currentIndex(), -1);
        Press(s.dev->pnHartWrite);
        // With no unit selected the device's own code 6 is written back. The address and transfer
        // function lists differ: without a selection they write 255.
        QCOMPARE(int(::Dev.Wr_Units & 0xFF), 6);
        QVERIFY(s.clock.RunUntil(InCycle, 30));
    }

    // A reset asks first ("Нет" sends nothing) and says when it is done.
    void resetAsksFirstAndSaysWhenDone() {
        HartScreen s(kOneDevice);
        QVERIFY(s.Search());
        bool asked = false;
        // Must be armed before the press: the question is modal, so the press does not return
        // until it is answered.
        stationtest::AnswerNextQuestion(s.st.dialog, "pn_No", &asked);
        Press(s.dev->pnHartReset);
        QVERIFY(asked);
        // Read from the label and not through Notice(), which is empty once the answer has closed
        // the dialog.
        QCOMPARE(s.st.dialog->Label1->text(), QString("Выполнить сброс прибора в канале 1?"));
        QVERIFY(::Dev.Task != TASK_HART_RESET);
        QVERIFY(s.dev->pnHartReset->isEnabled());

        // Cleared so that the check after the second press proves a second question.
        asked = false;
        stationtest::AnswerNextQuestion(s.st.dialog, "pn_Yes", &asked);
        Press(s.dev->pnHartReset);
        QVERIFY(asked);
        QVERIFY(!s.dev->pnHartReset->isEnabled());
        QCOMPARE(::Dev.Task, TASK_HART_RESET);
        // The record holds the address of the panel's SelCh and not a copy of its value, so that
        // member has to outlive the task.
        QCOMPARE(::Dev.pTaskArg, static_cast<void *>(&s.dev->SelCh));
        QVERIFY(s.clock.RunUntil(InCycle, 5));
        // 42 is the HART command for a device reset; it shows which answer was received last.
        QCOMPARE(int(::Dev.Hart[0].RxCmd), 42);
        QVERIFY(s.dev->pnHartReset->isEnabled());
        QCOMPARE(s.Notice(), QString("Прибор в канале 1 сброшен."));
    }

    void currentCheckFillsTheTableAndEnds() {
        HartScreen s(kOneDevice);
        QVERIFY(s.Search());
        TFrame_Mode_2_2_HART &c = *s.cur;
        // The mode opens on the current output page, with the sensor page hidden.
        QVERIFY(Shown(s.mode->pn_I) && !Shown(s.mode->pn_S));
        QCOMPARE(c.pn_OnOff_1->caption(), QString("Да"));
        QCOMPARE(c.pn_OnOff_2->caption(), QString());  // a working loop without a device
        QVERIFY(!c.pn_OnOff_2->isEnabled());
        QVERIFY(c.pnCheck->isEnabled() && c.pnTune->isEnabled());

        Press(c.pnCheck);
        QCOMPARE(::Dev.Task, TASK_HART_CHECK_I);
        QVERIFY(Shown(c.pnCheckStop) && !Shown(c.pnCheck) && !Shown(c.pnTune));
        // The check sets a current and then measures it, and the same label tells both steps. The
        // channel's name is shown only during the first.
        QVERIFY(s.clock.RunUntil([&] { return c.lab_InfoDo->text() == "Уст. тока 12 мА"; }, 30));
        QCOMPARE(c.lab_InfoCh->text(), QString("Канал 1"));
        QVERIFY(s.clock.RunUntil([&] { return c.lab_InfoDo->text() == "Измерение тока"; }, 10));
        QVERIFY(!Shown(c.lab_InfoCh));
        QVERIFY(s.clock.RunUntil(InCycle, 60));
        QCOMPARE(s.Notice(), QString("Проверка завершена"));
        // The output error is a constant offset, so the three points show the same share of the 16
        // mA span: 0.016 / 16 * 100 = 0.100.
        for (TPanel *cell : {c.pn_r0_c0, c.pn_r0_c1, c.pn_r0_c2})
            QCOMPARE(cell->caption(), QString("0.100"));  // 0.016 mA of 16 mA
        QVERIFY(Shown(c.pnCheck) && Shown(c.pnTune) && !Shown(c.pnCheckStop));
        Screenshot(s.st.form.get(), "mode2_hart_current_1214x720");
        s.st.form->resize(s.st.form->minimumSize());
        QCoreApplication::processEvents();
        Screenshot(s.st.form.get(), "mode2_hart_current_min");
        s.st.form->resize(1214, 720);

        // the trim, then "СТОП" in the middle of a second check keeps the values
        s.st.dialog->hide();
        Press(c.pnTune);
        QCOMPARE(::Dev.Task, TASK_HART_TUNE_I);
        QVERIFY(s.clock.RunUntil(InCycle, 120));
        QCOMPARE(s.Notice(), QString("Подстройка завершена"));
        // The trim has removed the offset, and the table shows the new error without a separate
        // check.
        QCOMPARE(c.pn_r0_c2->caption(), QString("0.000"));
        Press(c.pnCheck);
        // Waits until the second check is past its first step, so that the stop interrupts a check
        // that is really under way.
        QVERIFY(s.clock.RunUntil([&] { return ::Dev.HartStep == 1; }, 30));
        const QString first = c.pn_r0_c0->caption();
        Press(c.pnCheckStop);
        // Unlike a search, a current check does not stop straight into the measuring task: it goes
        // through an exit task, and the cycle has to be waited for.
        QCOMPARE(::Dev.Task, TASK_HART_EXIT_I);
        QVERIFY(s.clock.RunUntil(InCycle, 30));
        QCOMPARE(c.pn_r0_c0->caption(), first);

        // a channel switched off shows no values and cannot start a check alone
        Press(c.pn_OnOff_1);
        QCOMPARE(c.pn_OnOff_1->caption(), QString("нет"));
        QCOMPARE(c.pn_r0_c0->caption(), QString());
        // Channel 1 holds the only device, so with it switched off nothing is left to check.
        QVERIFY(!c.pnCheck->isEnabled());
        s.clock.Run(2);  // the next change of the record redraws the other panel
        // The switch on the current panel applies to the sensor trim panel too, but that one is
        // redrawn only as the record changes.
        QCOMPARE(s.trim->pn_OnOff_1->caption(), QString("нет"));
    }

    // HART on channels 1 and 2, a plain transmitter on 3, a switch on 4
    void mixedBenchChecksAndTrims() {
        HartScreen s(nullptr);  // the default bench
        QVERIFY(s.Search());
        TFrame_Mode_2_2_HART &c = *s.cur;
        QCOMPARE(c.pn_OnOff_3->caption(), QString());
        // The check and the trim run in turn on the same bench and must leave the same picture:
        // six values for the two HART channels and an empty row for the plain transmitter.
        for (TPanel *b : {c.pnCheck, c.pnTune}) {
            s.st.dialog->hide();
            Press(b);
            QVERIFY(s.clock.RunUntil(InCycle, 200));
            QCOMPARE(s.Notice(), QString(b == c.pnCheck ? "Проверка завершена" : "Подстройка завершена"));
            for (TPanel *cell : {c.pn_r0_c0, c.pn_r0_c1, c.pn_r0_c2, c.pn_r1_c0, c.pn_r1_c1, c.pn_r1_c2})
                QVERIFY2(!cell->caption().isEmpty(), qPrintable(cell->objectName()));
            QCOMPARE(c.pn_r2_c0->caption(), QString());
            // Zero means that the device is no longer held at a fixed current. A loop left fixed
            // would stop following the pressure.
            QCOMPARE(tvmsim_HartFixedCurrent(s.sim, 0), 0.0);
            QCOMPARE(tvmsim_HartFixedCurrent(s.sim, 1), 0.0);
        }
    }

    void failedCheckNamesTheChannel() {
        HartScreen s(kOneDevice);
        QVERIFY(s.Search());
        TFrame_Mode_2_2_HART &c = *s.cur;
        // The number is far above what one check can use up, so repeated requests go unanswered as
        // well.
        tvmsim_DropReplies(s.sim, 1000, TVMSIM_HART, 40);  // the device's answers to command 40 are lost
        Press(c.pnCheck);
        QVERIFY(s.clock.RunUntil(InCycle, 60));
        QCOMPARE(s.Notice(), QString("Канал 1: Сбой установки фиксированного входа! Проверьте, что адрес прибора 0 и "
                                     "токовый выход включён."));
        QCOMPARE(s.st.dialog->windowTitle(), QString("АРМ TVM-12"));  // never a blank title bar
        QVERIFY(Shown(c.pnCheck) && !Shown(c.pnCheckStop));
        // the panel says it too, after the notice is closed and while the cycle runs on
        s.st.dialog->hide();
        s.clock.Run(3);
        QCOMPARE(c.lab_InfoDo->text(), s.st.dialog->Label1->text());
        QVERIFY(c.lab_InfoDo->isVisibleTo(&c));
        // Only the answers are lost, so the device may still have obeyed. The failed check must
        // release the current all the same.
        QCOMPARE(tvmsim_HartFixedCurrent(s.sim, 0), 0.0);
        Screenshot(s.st.form.get(), "mode2_hart_current_failed");
        Screenshot(s.st.dialog, "mode2_hart_current_failed_notice");
        // the next start clears it (the device is still silent: it comes back)
        s.st.dialog->hide();
        Press(c.pnCheck);
        // Checked before the clock runs: the start itself clears the old failure. The device is
        // still silent, so the same kind of text is back after the wait below.
        QVERIFY(!c.lab_InfoDo->text().contains("Сбой"));
        QVERIFY(s.clock.RunUntil(InCycle, 60));
        QCOMPARE(c.lab_InfoDo->text(), s.st.dialog->Label1->text());
    }

    // The notice keeps the program's caption after one with a caption of its own.
    void noticesOfTheCurrentOutputKeepTheCaption() {
        HartScreen s(kOneDevice);
        QVERIFY(s.Search());
        // Gives the dialog a foreign caption first, so that the check of windowTitle below would
        // notice one left over.
        s.st.dialog->ShowInfo("Ошибка параметра", "P min  больше допустомого!");
        s.st.dialog->hide();
        Press(s.cur->pnCheck);
        QVERIFY(s.clock.RunUntil(InCycle, 60));
        QCOMPARE(s.Notice(), QString("Проверка завершена"));
        QCOMPARE(s.st.dialog->windowTitle(), QString("АРМ TVM-12"));
        ::Dev.Cmu_nActive = 0;
        s.st.dialog->ShowInfo("Ошибка параметра", "x");
        // The function does more than answer: when it returns false it has already shown the
        // notice that says why.
        QVERIFY(!TFrame_Mode_2_2_HART::PreconditionsMet());
        QCOMPARE(s.Notice(), QString("Нет подключенных устройств!"));
        QCOMPARE(s.st.dialog->windowTitle(), QString("АРМ TVM-12"));
    }

    // A transmitter that refuses its trim point (write protected): the
    // library's text for the refusal, in the notice and on the panel.
    void refusedSensorTrimIsShownOnItsPanel() {
        HartScreen s(kWriteProtected);
        QVERIFY(s.Search());
        TFrame_Mode_2_3_HART &t = *s.trim;
        QTest::mousePress(s.mode->StaticText_Sens, Qt::LeftButton);
        t.ed_T->setText("2");
        Press(t.pnTune);
        QCOMPARE(::Dev.Task, TASK_HART_TRIM);
        // The wait is on the task alone, up to 300 virtual seconds, as the pressure has to be set
        // before the device can refuse its point.
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        const QString refused =
            "Канал 1: Ошибка прибора: Активен режим защиты от записи. Снимите защиту от записи на приборе и повторите.";
        QCOMPARE(s.Notice(), refused);
        QCOMPARE(s.st.dialog->windowTitle(), QString("АРМ TVM-12"));
        s.st.dialog->hide();
        // The panel's text must survive three seconds of the ordinary cycle, not just the moment
        // of the failure.
        s.clock.Run(3);
        QCOMPARE(t.lab_InfoDo->text(), refused);
        QVERIFY(t.lab_InfoDo->isVisibleTo(&t));
        Screenshot(s.st.form.get(), "mode2_hart_sensor_refused");
        // a new start clears it
        Press(t.pnTune);
        QCOMPARE(::Dev.Task, TASK_HART_TRIM);
        // Compared straight after the press, before the device can refuse again.
        QVERIFY(t.lab_InfoDo->text() != refused);
        Press(t.pnCheckStop);
    }

    // A transmitter whose answers to the trim points are lost is not
    // reported as trimmed: the panel names the channel and the failure.
    void unansweredSensorTrimIsAFailure() {
        HartScreen s(kThreeDevices);
        QVERIFY(s.Search());
        TFrame_Mode_2_3_HART &t = *s.trim;
        QTest::mousePress(s.mode->StaticText_Sens, Qt::LeftButton);
        t.ed_T->setText("10");
        // 82 is the command that carries the trim points. The rest of the HART exchange still
        // works, so the failure belongs to the trim and not to a lost device.
        tvmsim_DropReplies(s.sim, 1000, TVMSIM_HART, 82);
        Press(t.pnTune);
        QCOMPARE(::Dev.Task, TASK_HART_TRIM);
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 300));
        const QString failed =
            "Канал 1: Сбой подстройки сенсора. Проверьте давление и герметичность, затем повторите подстройку сенсора.";
        QCOMPARE(s.Notice(), failed);
        s.st.dialog->hide();
        QCOMPARE(t.lab_InfoDo->text(), failed);
    }

    void checkRefusals() {
        HartScreen s(kThreeDevices);
        QVERIFY(s.Search());
        TFrame_Mode_2_2_HART &c = *s.cur;
        // channel 2's device is at address 3
        Press(c.pnCheck);
        // The notice names channel 2 because its address is 3. The task and the buttons stay as
        // they were.
        QCOMPARE(s.Notice(), QString("Операция невозможна. Прибор в канале 2 имеет адрес отличный от нуля!"));
        QCOMPARE(::Dev.Task, TASK_MEAS);
        QVERIFY(Shown(c.pnCheck));
        // switched off, it no longer blocks
        s.st.dialog->hide();
        Press(c.pn_OnOff_2);
        // Called directly, so the same rules are tested without starting a check.
        QVERIFY(TFrame_Mode_2_2_HART::PreconditionsMet());
        ::Dev.Cmu_nActive = 0;
        QVERIFY(!TFrame_Mode_2_2_HART::PreconditionsMet());
        QCOMPARE(s.Notice(), QString("Нет подключенных устройств!"));
    }

    void trimRangeMessages() {
        // The range is 0..100 and the allowance 12 % of its span, 12 to either side, ends
        // included: P min from -12 to 12 and P max from 88 to 112. An empty message means
        // accepted. In the last case both ends are wrong, and the message for P max is the one
        // given.
        const struct {
            float pmin, pmax;
            const char *message;
        } cases[] = {
            {-12, 88, ""},
            {12, 112, ""},
            {13, 100, "P min  больше допустомого!"},
            {-13, 100, "P min  меньше допустомого!"},
            {0, 87, "P max  меньше допустомого!"},
            {0, 113, "P max  больше допустомого!"},
            {-20, 130, "P max  больше допустомого!"},
        };
        for (const auto &c : cases)
            QCOMPARE(TFrame_Mode_2_3_HART::TrimRangeMessage(0, 100, c.pmin, c.pmax), QString(c.message));
    }

    void sensorTrimFromItsPanel() {
        HartScreen s(kOneDevice);
        QVERIFY(s.Search());
        TFrame_Mode_2_3_HART &t = *s.trim;
        QTest::mousePress(s.mode->StaticText_Sens, Qt::LeftButton);
        QVERIFY(Shown(s.mode->pn_S) && !Shown(s.mode->pn_I));
        QCOMPARE(t.ed_min->text(), QString("0.000"));  // proposed from the device found first
        QCOMPARE(t.ed_max->text(), QString("100.000"));

        // refused: P min too high
        t.ed_min->setText("13");
        Press(t.pnTune);
        QCOMPARE(s.st.dialog->windowTitle(), QString("Ошибка параметра"));
        QCOMPARE(s.Notice(), QString("P min  больше допустомого!"));
        QCOMPARE(::Dev.Task, TASK_MEAS);
        s.st.dialog->hide();
        // Lets the panel redraw from the record, which must not bring up the stop button after a
        // refusal.
        s.clock.Run(2);
        QVERIFY(Shown(t.pnTune));

        // accepted
        t.ed_min->setText("0");
        t.ed_T->setText("10.9");
        Press(t.pnTune);
        QCOMPARE(::Dev.Task, TASK_HART_TRIM);
        // The fraction is cut off and not rounded: 10.9 gives 10, where rounding would give 11.
        QCOMPARE(::Dev.Trim_Time, 10);
        QCOMPARE(::Dev.Trim_Pmax, 100.0f);
        QCOMPARE(::Dev.TrimOn[0], 1u);
        // The upper point comes after the lower one, so by now the lower point's cell must be
        // filled.
        QVERIFY(s.clock.RunUntil([&] { return t.lab_InfoDo->text() == "Установка Pmax"; }, 120));
        // Trimmed, so that a caption made of spaces does not pass for a value.
        QVERIFY(!t.pn_r0_c0->caption().trimmed().isEmpty());
        // it ends regulating at P max: the operator is asked to vent, and
        // "Да" vents
        QString question;
        QTimer answer;
        // The question blocks whoever asked it, so it is answered from a timer. The lambda holds
        // references to locals of this test.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            // A plain notice may be visible as well; only a modal dialog is a question and gets an
            // answer.
            if (!s.st.dialog->isVisible() || !s.st.dialog->isModal()) return;
            question = s.st.dialog->Label1->text();
            QTest::mousePress(s.st.dialog->pn_Yes, Qt::LeftButton);
        });
        answer.start(5);
        QVERIFY(s.clock.RunUntil([] { return ::Dev.Task == TASK_MEAS; }, 200));
        // The timer works in real time and not in the clock's virtual time, so the event loop is
        // run for up to five real seconds until the question has been caught.
        QTRY_VERIFY_WITH_TIMEOUT(!question.isEmpty(), 5000);  // asked from the event loop
        // Stopped so that no later dialog is answered by it.
        answer.stop();
        QCOMPARE(question, QString("Подстройка завершена. Выполнить сброс давления?"));
        // The answer has switched the calibrator to venting, and the pressure then has to fall
        // from about 100 to below 5.
        QCOMPARE(int(::Dev.Mode), 2);
        QVERIFY(s.clock.RunUntil([] { return ::Dev.P_etl < 5 && ::Dev.Task == TASK_MEAS; }, 60));
        QVERIFY(!t.pn_r0_c1->caption().trimmed().isEmpty());
        QCOMPARE(t.pn_r1_c0->caption(), QString());
        Screenshot(s.st.form.get(), "mode2_hart_sensor_1214x720");

        // "СТОП" switches regulation off
        s.st.dialog->hide();
        Press(t.pnTune);
        QCOMPARE(::Dev.Task, TASK_HART_TRIM);
        s.clock.Run(3);
        Press(t.pnCheckStop);
        QCOMPARE(::Dev.Task, TASK_MEAS);
        // Stopping must leave regulation off as well as end the task, or the pressure would go on
        // being held.
        QCOMPARE(int(::Dev.Mode), 0);
        QVERIFY(Shown(t.pnTune));

        // a calibrator that restarts takes the trim's results with it
        QVERIFY(!(t.pn_r0_c0->caption() + t.pn_r0_c1->caption()).trimmed().isEmpty());
        tvmsim_Unplug(s.sim, 3000);
        // The loss of the link is awaited first. Otherwise Measuring could be met at once by the
        // record from before the unplugging.
        QVERIFY(s.clock.RunUntil([] { return !::Dev.IsConnected; }, 30));
        QVERIFY(s.clock.RunUntil(Measuring, 60));
        s.clock.Run(2);
        // The check before the unplugging found text in at least one of these cells, so empty
        // captions here mean that the results were cleared.
        for (TPanel *cell : {t.pn_r0_c0, t.pn_r0_c1}) QCOMPARE(cell->caption(), QString());
    }
};

// The test class is declared in this source file, so the moc output has to be included after it to
// supply its meta-object.
QTEST_MAIN(HartModeTest)
#include "hart_mode_test.moc"
