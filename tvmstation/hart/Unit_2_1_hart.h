// SPDX-License-Identifier: GPL-3.0-or-later
// HART device panel: searches the four channels for transmitters, shows the
// selected device's parameters, writes changes back and resets a device
// (tasks 9, 4, 11, 10).
#ifndef TVMSTATION_UNIT_2_1_HART_H
#define TVMSTATION_UNIT_2_1_HART_H

#include <tvm/tdev.h>

#include <QStringList>
#include <QWidget>
#include <array>

#include "ui_Unit_2_1_hart.h"

class TPanel;
class QLabel;

class TFrame_Mode_2_1_HART : public QWidget, public Ui::TFrame_Mode_2_1_HART {
    Q_OBJECT
public:
    explicit TFrame_Mode_2_1_HART(QWidget *parent = nullptr);
    void Refresh();
    int32_t SelCh = -1;
    QLabel *lab_LateReply;  // "Канал N: ответ получен после окна ожидания"   // selected channel 0..3, -1 none; task 10
                            // reads it by address

    // Index in the unit list of a HART range units code, -1 when not listed.
    static int UnitIndexOfCode(int code);
    static int UnitCodeOfIndex(int index);
    // "" below one step, else the dots still to go of `total`.
    static QString ProgressDots(int steps, int total);
    // A tag, descriptor or message as HART's packed ASCII carries it: ""
    // with the text raised to upper case in packed (Latin-1), else why not,
    // naming the field (at most chars characters, of 0x20 to 0x5F).
    static QString PackedText(const QString &field, const QString &text, int chars, QByteArray *packed);

public slots:
    void pnHartSearchClick();
    void Sel_Ch_Click(TPanel *sender);
    void pnHartResetClick();
    void pnHartWriteClick();

private:
    struct Row {
        TPanel *button;
        QLabel *found, *progress, *mark;
    };
    void StartStopSearch(bool start);
    void ShowDevice(const DeviceInfo &d);
    void ClearDevice();
    void UpdateChannels();
    void ResetChannels();
    void SelectChannel(int channel);
    std::array<Row, 4> rows_;
    void NoteLateReply();
    QStringList lateReplies_;  // the search's notes of answers after the window
    int resetChannel_ = -1;    // a reset sent to this channel, awaiting its end
    THartTexts texts_{};       // the texts the write gives the library (copied as it starts)
};

#endif
