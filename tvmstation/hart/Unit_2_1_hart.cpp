// SPDX-License-Identifier: GPL-3.0-or-later
// HART device panel: search, parameters of the selected device, write, reset.
#include "Unit_2_1_hart.h"

#include <tvm/tvm_const.h>

#include <cstddef>
#include <cstring>

#include "HartTable.h"
#include "TPanel.h"
#include "Toexcell.h"
#include "Z_dialog.h"

using namespace station;

namespace {

// Unit list index <-> HART range units code; "psi" writes 175.
constexpr int kUnitCodes[8] = {12, 237, 7, 10, 176, 4, 5, 175};

const QColor kFoundGreen{128, 255, 128};
const QColor kEditable{238, 238, 238};
const QColor kReadOnly{219, 228, 242};
const QColor kCaptionGrey{212, 208, 200};

// Search, write and reset are offered only in these two tasks. During a search, a write or a reset
// this is false, so Refresh greys their buttons, and a null Dev also counts as not running.
bool CycleRuns() { return Dev && (Dev->Task == TASK_MEAS || Dev->Task == TASK_SETMODE); }

// Dates and serial numbers as decimal numbers without leading zeros.
QString Num(long v) { return QString::number(v); }

// The device's texts: the field on the panel, its name for the operator,
// the characters the device holds, and where the write's argument and the
// device's record keep it.
struct HartTextField {
    QLineEdit *TFrame_Mode_2_1_HART::*edit;
    const char *name;
    int chars;
    size_t inTexts, inInfo;
};
// One row per text drives the upper-casing set up in the constructor, the display in ShowDevice
// and the copy in pnHartWriteClick. A row's length must not exceed the arrays at either offset,
// because both the read and the write go through raw byte addresses that carry no size of their
// own.
const HartTextField kTextFields[] = {
    {&TFrame_Mode_2_1_HART::edTag, "Тег", 8, offsetof(THartTexts, Tag), offsetof(DeviceInfo, Tag)},
    {&TFrame_Mode_2_1_HART::edDescriptor, "Дескриптор", 16, offsetof(THartTexts, Descriptor),
     offsetof(DeviceInfo, Descriptor)},
    {&TFrame_Mode_2_1_HART::edMessage, "Сообщение", 32, offsetof(THartTexts, Message), offsetof(DeviceInfo, Message)},
};

// A device text as the panel shows it: the device pads with spaces.
QString HeldText(const DeviceInfo &d, const HartTextField &f) {
    // The offset gives a bare byte address, so the length goes along from the table. Trimming
    // takes spaces off both ends, so leading spaces held by the device are not shown either.
    return FromDev(reinterpret_cast<const char *>(&d) + f.inInfo, size_t(f.chars)).trimmed();
}

}  // namespace

// setupUi must come first, since it creates the widgets that everything below refers to. The final
// clearing needs lab_LateReply, which is made here and not by the form, so that label has to exist
// before ResetChannels hides it.
TFrame_Mode_2_1_HART::TFrame_Mode_2_1_HART(QWidget *parent) : QWidget(parent) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    rows_ = {Row{pnCh1, lb_state_On_1, lb_state_1, lab_BadAdr_1}, Row{pnCh2, lb_state_On_2, lb_state_2, lab_BadAdr_2},
             Row{pnCh3, lb_state_On_3, lb_state_3, lab_BadAdr_3}, Row{pnCh4, lb_state_On_4, lb_state_4, lab_BadAdr_4}};
    for (int c = 0; c < 4; ++c) {
        Row &r = rows_[size_t(c)];
        // Tags count from 1 to 4 while rows and channels count from 0; Sel_Ch_Click takes the 1
        // off again.
        r.button->setTag(c + 1);
        StyleHartButton(r.button, kDarkPanel);
        connect(r.button, &TPanel::clicked, this, &TFrame_Mode_2_1_HART::Sel_Ch_Click);
        SetBackColor(r.found, kFoundGreen);
        r.found->setAutoFillBackground(true);
        SetTextColor(r.mark, Qt::red);
        for (QWidget *w : {static_cast<QWidget *>(r.found), static_cast<QWidget *>(r.progress)})
            w->setMinimumWidth(120);
    }
    ApplyFonts({{lab_BadAdr_1, 22, true},
                {lab_BadAdr_2, 22, true},
                {lab_BadAdr_3, 22, true},
                {lab_BadAdr_4, 22, true},
                {lb_Rec, 16, true},
                {lab_AttantionAdr, 16, true},
                {lab_Attantion_I, 16, true}});
    for (QLabel *l :
         {lb_state_On_1, lb_state_On_2, lb_state_On_3, lb_state_On_4, lb_state_1, lb_state_2, lb_state_3, lb_state_4})
        ApplyFonts({{l, 15, false}});
    for (QLabel *l : {lab_AttantionAdr, lab_Attantion_I}) SetTextColor(l, Qt::red);

    StyleHartButton(pnHartSearch, kDarkPanel);
    StyleHartButton(pnHartStopSearch, Qt::red);
    StyleHartButton(pnHartWrite, kDarkPanel);
    StyleHartButton(pnHartReset, kDarkPanel);
    connect(pnHartSearch, &TPanel::clicked, this, &TFrame_Mode_2_1_HART::pnHartSearchClick);
    connect(pnHartStopSearch, &TPanel::clicked, this, &TFrame_Mode_2_1_HART::pnHartSearchClick);
    connect(pnHartWrite, &TPanel::clicked, this, &TFrame_Mode_2_1_HART::pnHartWriteClick);
    connect(pnHartReset, &TPanel::clicked, this, &TFrame_Mode_2_1_HART::pnHartResetClick);

    // The parameter grid: grey captions, value fields by kind.
    for (QLineEdit *cap :
         {edCap_DevName, edCap_Adr, edCap_SensDiap, edCap_SensSpan, edCap_DiapMin, edCap_DiapMax, edCap_Units, edCap_SN,
          edCap_Date, edCap_Dempf, edCap_Fn, edCap_Tag, edCap_Descriptor, edCap_Message}) {
        SetBackColor(cap, kCaptionGrey);
        cap->setFocusPolicy(Qt::NoFocus);
    }
    for (QLineEdit *e : {edDevName, edSensDiap, edSensSpan, edSN, edDate}) SetBackColor(e, kReadOnly);
    for (QLineEdit *e : {edDiapMin, edDiapMax, edDempf}) {
        SetBackColor(e, kEditable);
        InstallNumberFilter(e, {}, true);
    }
    for (const HartTextField &f : kTextFields) {
        QLineEdit *e = this->*f.edit;
        SetBackColor(e, kEditable);
        // HART's packed ASCII has no lower case: letters are raised as typed
        connect(e, &QLineEdit::textEdited, e, [e](const QString &text) {
            // setText puts the cursor at the end, so without saving the position a letter typed in
            // the middle would throw the operator to the end of the field. setText does not emit
            // textEdited, so the handler does not call itself.
            const int at = e->cursorPosition();
            e->setText(text.toUpper());
            e->setCursorPosition(at);
        });
    }
    // The index in this list is the address itself, and ShowDevice and pnHartWriteClick use it
    // without conversion. Inserting or sorting items would change the address written.
    for (int a = 0; a <= 63; ++a) cbAdr->addItem(QString::number(a));
    // The names must stand in the order of kUnitCodes, because a unit is translated to and from
    // its code by position alone.
    cdUnits->addItems(UnitNames);
    // The position is the transfer function code: 0 for the first item, 1 for the second.
    cbFn->addItems({"Линейная", "Квадратичная"});
    for (QWidget *w : findChildren<QWidget *>())
        if (qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w)) ApplyFonts({{w, 15, false}});
    // answers after the reply window, said once per channel by the search
    lab_LateReply = new QLabel(this);
    lab_LateReply->setObjectName("lab_LateReply");
    lab_LateReply->setWordWrap(true);
    ApplyFonts({{lab_LateReply, 15, true}});
    SetTextColor(lab_LateReply, Qt::red);
    lab_LateReply->hide();
    WarningStack->addWidget(lab_LateReply, 1, 0);
    ClearDevice();
    ResetChannels();
    lb_Rec->hide();
    pnHartStopSearch->hide();
}

// Code 7 is found at index 2. A code outside the table gives -1, which as a combo box index means
// no selection, so ShowDevice leaves the unit list blank.
int TFrame_Mode_2_1_HART::UnitIndexOfCode(int code) {
    for (int i = 0; i < 8; ++i)
        if (kUnitCodes[i] == code) return i;
    return -1;
}

// An empty selection arrives as -1 and comes back as -1; pnHartWriteClick then falls back on the
// unit code the device already has.
int TFrame_Mode_2_1_HART::UnitCodeOfIndex(int index) { return index >= 0 && index < 8 ? kUnitCodes[index] : -1; }

// The row of dots shrinks as the work goes on: step 5 of 17 leaves 12 dots, step 17 leaves none.
// Both numbers are capped at 20 separately, so step 25 of 30 compares 20 with 20 and gives an
// empty text instead of 5 dots.
QString TFrame_Mode_2_1_HART::ProgressDots(int steps, int total) {
    if (steps < 1) return QString();
    steps = std::min(steps, 20);
    total = std::min(total, 20);
    return total - steps > 0 ? QString(total - steps, '.') : QString();
}

// Meant to be called repeatedly: each call reads the task and return code from Dev and brings the
// panel into line, so the click handlers only start a task and leave its progress and result to be
// picked up here.
void TFrame_Mode_2_1_HART::Refresh() {
    if (!Dev) return;
    SetEnabledDeep(pnHartSearch, CycleRuns() && Dev->Cmu_IsValid);
    // Both buttons need a selected channel, which pnHartSearchClick drops, so they stay grey after
    // a search starts until a device is selected again.
    const bool ready = CycleRuns() && SelCh >= 0;
    SetEnabledDeep(pnHartReset, ready);
    SetEnabledDeep(pnHartWrite, ready);
    if (Dev->Task == TASK_HART_SEARCH) {
        NoteLateReply();
        UpdateChannels();
        if (Dev->RetCode == RET_HART_SEARCHED && Dev->HartFirstCh >= 0 && Dev->HartFirstCh < 4)
            ShowDevice(Dev->Hart[Dev->HartFirstCh]);
    } else if (Dev->Task == TASK_HART_WRITE) {
        // With progress at 3 the label has 14 dots; before the first step it shows the word alone.
        lb_Rec->setText("запись " + ProgressDots(Dev->HartProgress, 17));
        lb_Rec->show();
        if (Dev->RetCode == RET_HART_WRITTEN) {
            UpdateChannels();
            // UpdateChannels may have moved the selection to HartFirstCh, so SelCh is read after
            // that call. This also refills the fields that pnHartWriteClick emptied.
            if (SelCh >= 0) ShowDevice(Dev->Hart[SelCh]);
        }
    } else {
        lb_Rec->hide();
    }
    // The reset's chain has ended in the cycle: the transmitter's answer to
    // command 42 tells whether it was done.
    if (resetChannel_ >= 0 && Dev->Task == TASK_MEAS) {
        const int c = resetChannel_;
        // The mark is taken off before the message goes up, so a further Refresh while it is open
        // does not report the same reset again.
        resetChannel_ = -1;
        if (TZDialog *d = TZDialog::Instance())
            d->ShowInfo(Dev->Hart[c].RxCmd == 42 ? QString("Прибор в канале %1 сброшен.").arg(c + 1)
                                                 : QString("Прибор в канале %1 не ответил на сброс.").arg(c + 1));
    }
}

// Runs during both search and write, and needs a non-null Dev, which Refresh has checked. The rows
// of found devices and the current channel's progress are updated on each call; the buttons, the
// warnings and the selection change only once the return code says the task is over.
void TFrame_Mode_2_1_HART::UpdateChannels() {
    for (int c = 0; c < 4; ++c) {
        const DeviceInfo &h = Dev->Hart[c];
        // A channel without a device keeps what its row already shows, such as the search text,
        // until the closing pass.
        if (!h.IsOn) continue;
        Row &r = rows_[size_t(c)];
        r.progress->hide();
        r.found->show();
        SetEnabledDeep(r.button, true);
        // A device at address 0 with output mode 1 gets no mark; address 3, or any other output
        // mode, brings it up.
        r.mark->setVisible(h.PollAdr > 0 || h.OutMode != 1);
    }
    const int cur = Dev->HartCh_Cur;
    // While the current channel has no device yet, its row names the address being polled.
    if (cur >= 0 && cur < 4 && !Dev->Hart[cur].IsOn) {
        rows_[size_t(cur)].progress->setText("поиск " + Num(Dev->HartPollAdr) + " ...");
        rows_[size_t(cur)].progress->show();
    }
    // Once a device answers, the reading text takes the place of the polling text, with the dots
    // counted from 7: progress 2 leaves 5. The loop above may just have hidden this label because
    // the device is now on, so it has to be shown again here. Returning keeps the closing pass
    // from running while parameters are still being read.
    if (Dev->RetCode == RET_HART_FOUND) {
        if (cur >= 0 && cur < 4) {
            rows_[size_t(cur)].progress->setText("чтение" + ProgressDots(Dev->HartProgress, 7));
            rows_[size_t(cur)].progress->show();
        }
        return;
    }
    if (Dev->RetCode != RET_HART_WRITTEN && Dev->RetCode != RET_HART_SEARCHED) return;
    bool adr = false, out = false;
    for (int c = 0; c < 4; ++c) {
        const DeviceInfo &h = Dev->Hart[c];
        Row &r = rows_[size_t(c)];
        r.button->setEnabled(h.IsOn);  // the button only, not its label
        r.found->setVisible(h.IsOn);
        r.progress->hide();
        // the first device with a remark ends this pass
        if (h.PollAdr != 0 && h.IsOn) {
            adr = true;
            break;
        }
        if (h.OutMode != 1) {
            out = true;
            break;
        }
    }
    // The task has ended by itself, so the buttons are swapped here directly; StartStopSearch
    // would also send a new task.
    pnHartSearch->show();
    pnHartStopSearch->hide();
    lab_AttantionAdr->setVisible(adr);
    lab_Attantion_I->setVisible(out);
    if (Dev->HartFirstCh >= 0 && Dev->HartFirstCh < 4) SelectChannel(Dev->HartFirstCh);
}

// The search tells of an answer after the window in its status text.
void TFrame_Mode_2_1_HART::NoteLateReply() {
    // Refresh comes here many times with the same status, so a text already in the list is
    // dropped. The whole text is compared: a different wording for the same channel adds another
    // line. ResetChannels empties the list, so a new search can report the same text again.
    const QString status = Dev->StrStatus ? FromDev(Dev->StrStatus) : QString();
    if (!status.contains("после окна ожидания") || lateReplies_.contains(status)) return;
    lateReplies_ << status;
    lab_LateReply->setText(lateReplies_.join("\n"));
    lab_LateReply->show();
}

// Touches only widgets and the notes, not Dev or SelCh, so the constructor can call it before
// there is a device; a caller that wants the selection gone must clear SelCh itself.
void TFrame_Mode_2_1_HART::ResetChannels() {
    for (Row &r : rows_) {
        r.found->hide();
        r.progress->hide();
        r.mark->hide();
        SetEnabledDeep(r.button, false);
        r.button->setColor(kDarkPanel);
        r.button->setFontColor(Qt::white);
    }
    lab_AttantionAdr->hide();
    lateReplies_.clear();
    lab_LateReply->hide();
}

void TFrame_Mode_2_1_HART::pnHartSearchClick() {
    ClearDevice();
    SelCh = -1;
    // Search and stop share this handler, and the button still visible tells which was pressed. It
    // has to be read before StartStopSearch swaps them.
    const bool start = pnHartSearch->isVisible();
    ResetChannels();
    // Only a start is refused here; a stop goes through regardless. The old results are already
    // cleared by now, so after a refusal the panel stays empty.
    if (start && (!Dev || Dev->Cmu_nActive <= 0)) {
        if (TZDialog *d = TZDialog::Instance()) d->ShowInfo("Нет подключенных устройств!");
        return;
    }
    StartStopSearch(start);
}

void TFrame_Mode_2_1_HART::StartStopSearch(bool start) {
    // Stopping is simply a return to the measuring task.
    RunTask(start ? TASK_HART_SEARCH : TASK_MEAS);
    pnHartSearch->setVisible(!start);
    pnHartStopSearch->setVisible(start);
}

void TFrame_Mode_2_1_HART::Sel_Ch_Click(TPanel *sender) { SelectChannel(sender->tag() - 1); }

// Reached from a click and from the end of a search or write. Selecting reloads the fields from
// Dev, so values typed but not written are lost, even when the same channel is selected again.
void TFrame_Mode_2_1_HART::SelectChannel(int channel) {
    if (!Dev || channel < 0 || channel > 3) return;
    SelCh = channel;
    ShowDevice(Dev->Hart[channel]);
    for (int c = 0; c < 4; ++c) {
        TPanel *b = rows_[size_t(c)].button;
        b->setColor(c == channel ? QColor(Qt::white) : kDarkPanel);
        b->setFontColor(c == channel ? QColor(Qt::black) : QColor(Qt::white));
    }
}

void TFrame_Mode_2_1_HART::ShowDevice(const DeviceInfo &d) {
    edDevName->setText(FromDev(d.Description, sizeof d.Description));
    // An address above 63 is not in the list and leaves it blank instead of showing a wrong one.
    cbAdr->setCurrentIndex(d.PollAdr <= 63 ? d.PollAdr : -1);
    edSensDiap->setText(FormatValue(d.SensorLo, 3) + "..." + FormatValue(d.SensorHi, 3));
    edSensSpan->setText(FormatValue(d.MinSpan, 3));
    edDiapMin->setText(FormatValue(d.LRV, 3));
    edDiapMax->setText(FormatValue(d.URV, 3));
    cdUnits->setCurrentIndex(UnitIndexOfCode(d.RangeUnitCode));
    edSN->setText(Num(long(d.DeviceId)));
    edDate->setText(Num(d.Day) + "/" + Num(d.Month) + "/" + Num(d.Year));
    edDempf->setText(FormatValue(d.Damping, 3));
    cbFn->setCurrentIndex(d.TransferFn <= 1 ? d.TransferFn : -1);
    for (const HartTextField &f : kTextFields) (this->*f.edit)->setText(HeldText(d, f));
    // a text wider than its field shows its beginning
    for (QLineEdit *e : {edDevName, edSensDiap, edSensSpan, edDiapMin, edDiapMax, edSN, edDate, edDempf, edTag,
                         edDescriptor, edMessage})
        e->setCursorPosition(0);
}

void TFrame_Mode_2_1_HART::ClearDevice() {
    for (QLineEdit *e : {edDevName, edSensDiap, edSensSpan, edDiapMin, edDiapMax, edSN, edDate, edDempf, edTag,
                         edDescriptor, edMessage})
        e->clear();
    // Index -1 shows an empty box; index 0 would look like a real address, unit or function.
    for (QComboBox *c : {cbAdr, cdUnits, cbFn}) c->setCurrentIndex(-1);
}

void TFrame_Mode_2_1_HART::pnHartResetClick() {
    if (SelCh < 0 || SelCh > 3) return;
    // A reset restarts the transmitter: its loop current jumps meanwhile.
    TZDialog *d = TZDialog::Instance();
    // Only the answer 1 goes on; any other leaves the device and the panel untouched.
    if (d && d->Ask(QString("Выполнить сброс прибора в канале %1?").arg(SelCh + 1)) != 1) return;
    SetEnabledDeep(pnHartReset, false);
    // Remembered apart from SelCh, because the operator may select another channel before Refresh
    // reports the outcome.
    resetChannel_ = SelCh;
    // The task gets the address of the member, which outlives this call; a local copy would be
    // gone once the handler returns.
    RunTask(TASK_HART_RESET, &SelCh);
}

QString TFrame_Mode_2_1_HART::PackedText(const QString &field, const QString &text, int chars, QByteArray *packed) {
    // Raised before it is measured, because upper case can be longer: "ß" becomes "SS", so a text
    // that fits as typed may exceed the limit.
    const QString upper = text.toUpper();
    if (upper.size() > chars) return QString("%1: не более %2 символов.").arg(field).arg(chars);
    // Cyrillic letters, braces and the tilde fall outside the range and are refused, naming the
    // first such character. What passes is one Latin-1 byte per character, so the conversion below
    // loses nothing and packed never exceeds chars bytes. On refusal packed is left as it was.
    for (const QChar c : upper)
        if (c.unicode() < 0x20 || c.unicode() > 0x5F)
            return QString("%1: символ «%2» не передаётся по HART: допустимы латинские буквы, цифры, пробел и знаки.")
                .arg(field, QString(c));
    if (packed) *packed = upper.toLatin1();
    return QString();
}

// The texts are checked before anything in Dev or on the panel changes, so a refused text leaves
// all fields as typed for correction.
void TFrame_Mode_2_1_HART::pnHartWriteClick() {
    if (!Dev || SelCh < 0 || SelCh > 3) return;
    TZDialog *d = TZDialog::Instance();
    // A protected device would refuse each command: nothing is sent.
    if (Dev->Hart[SelCh].WriteProtect) {
        if (d) d->ShowInfo(QString("Прибор в канале %1 защищён от записи: параметры не записаны.").arg(SelCh + 1));
        return;
    }
    // Clearing comes before Size is set, or it would wipe it. It also removes the previous write's
    // texts: a tag "AB" leaves six zero bytes behind it, not the tail of a longer old tag.
    std::memset(&texts_, 0, sizeof texts_);
    texts_.Size = sizeof texts_;
    for (const HartTextField &f : kTextFields) {
        QByteArray packed;
        const QString why = PackedText(QString::fromUtf8(f.name), (this->*f.edit)->text(), f.chars, &packed);
        if (!why.isEmpty()) {
            if (d) d->ShowInfo(why);
            return;
        }
        // PackedText has limited the length to f.chars, so the copy stays within its field. No
        // terminator is added; a full field has none.
        std::memcpy(reinterpret_cast<char *>(&texts_) + f.inTexts, packed.constData(), size_t(packed.size()));
    }
    // A list without a selection writes 255, the byte of -1.
    Dev->Wr_PollAdr = uint8_t(cbAdr->currentIndex());
    Dev->Wr_LRV = ReadEditNumber(edDiapMin);
    Dev->Wr_URV = ReadEditNumber(edDiapMax);
    Dev->Wr_Damping = ReadEditNumber(edDempf);
    Dev->Wr_TransferFn = uint8_t(cbFn->currentIndex());
    const int code = UnitCodeOfIndex(cdUnits->currentIndex());
    // With no unit selected, as for a device whose code is not in the table, the code it already
    // has is written back, so the write does not change its units.
    const uint8_t units = code >= 0 ? uint8_t(code) : (SelCh >= 0 ? Dev->Hart[SelCh].RangeUnitCode : 0);
    // Only the low byte is replaced and the higher bits are kept: 0x1207 with code 12 becomes
    // 0x120C.
    Dev->Wr_Units = (Dev->Wr_Units & ~0xFFu) | units;
    // Must follow the reading of the fields above, as it empties them.
    ClearDevice();
    SetEnabledDeep(pnHartWrite, false);
    Dev->HartCh_Cur = SelCh;
    RunTask(TASK_HART_WRITE, &texts_);
}
