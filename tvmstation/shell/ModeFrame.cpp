// SPDX-License-Identifier: GPL-3.0-or-later
// The work frames' common base.
#include "ModeFrame.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Toexcell.h"

// Gives work frames a common active flag, changed together with visibility by SetActive, and a
// caption screen.
TModeFrame::TModeFrame(QWidget *parent) : QWidget(parent) {}

void TModeFrame::SetActive(bool flag) {
    active = flag;
    setVisible(flag);
    if (flag) raise();
}

void TModeFrame::ShowPlaceholder(const QString &caption) {
    station::SetBackColor(this, station::kLightBack);
    // A widget holds only one layout, so this suits a frame that has none yet.
    auto *box = new QVBoxLayout(this);
    auto *label = new QLabel(caption, this);
    label->setObjectName("Label_Caption");
    label->setAlignment(Qt::AlignCenter);
    box->addWidget(label);
    station::ApplyFonts({{label, 24, true}});
}
