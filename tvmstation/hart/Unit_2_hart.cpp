// SPDX-License-Identifier: GPL-3.0-or-later
// HART mode: the device panel and the chosen lower panel.
#include "Unit_2_hart.h"

#include <QEvent>
#include <QMouseEvent>

#include "Toexcell.h"

using namespace station;

// Shows the device panel above one of two lower panels, picked by two captions that work as tabs.
// A mouse press on a caption reaches eventFilter, which passes the label to Type_Click; Refresh
// goes to all three panels, whichever lower one is showing.
TFrame_Mode_2_HART::TFrame_Mode_2_HART(QWidget *parent) : TModeFrame(parent) {
    setupUi(this);
    SetBackColor(this, kLightBack);
    // Below its full size the mode scrolls instead of clipping its panels.
    SetBackColor(ScrollContent, kLightBack);
    for (QLabel *tab : {StaticText_I, StaticText_Sens}) {
        tab->setMinimumSize(170, 30);
        tab->setLineWidth(2);
        tab->installEventFilter(this);
        tab->setCursor(Qt::PointingHandCursor);
    }
    ApplyFonts({{StaticText_I, 17, true}, {StaticText_Sens, 17, true}});
    // Puts the tabs in a definite state before the first click: one lower panel visible, its
    // caption sunken, the other raised.
    Type_Click(StaticText_I);
}

void TFrame_Mode_2_HART::Refresh() {
    Frame_Mode_2_1_HART1->Refresh();
    Frame_Mode_2_2_HART1->Refresh();
    Frame_Mode_2_3_HART1->Refresh();
}

void TFrame_Mode_2_HART::Type_Click(QLabel *sender) {
    const std::pair<QLabel *, QWidget *> tabs[] = {{StaticText_I, pn_I}, {StaticText_Sens, pn_S}};
    for (const auto &[caption, panel] : tabs) {
        const bool chosen = caption == sender;
        panel->setVisible(chosen);
        caption->setFrameStyle(QFrame::Panel | (chosen ? QFrame::Sunken : QFrame::Raised));
    }
}

bool TFrame_Mode_2_HART::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress) {
        // The cast gives null for a non-label, which equals neither caption, so that press goes on
        // to the base class.
        if (auto *label = qobject_cast<QLabel *>(watched); label == StaticText_I || label == StaticText_Sens) {
            Type_Click(label);
            return true;
        }
    }
    return TModeFrame::eventFilter(watched, event);
}
