// SPDX-License-Identifier: GPL-3.0-or-later
// The confirmation and notice dialog reused for every question.
#include "Z_dialog.h"

#include <QKeyEvent>

#include "TPanel.h"
#include "Toexcell.h"

using namespace station;

TZDialog *TZDialog::instance_ = nullptr;

TZDialog::TZDialog(QWidget *parent) : QDialog(parent) {
    setupUi(this);
    setFixedSize(480, 219);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    SetBackColor(this, kLightBack);
    ApplyFonts({{this, 19, false}, {Label1, 19, false}, {pn_Yes, 19, true}, {pn_No, 19, true}, {pn_Exit, 19, true}});
    for (TPanel *p : {pn_Yes, pn_No, pn_Exit}) {
        p->setColor(kDarkPanel);
        connect(p, &TPanel::pressed, this, &TZDialog::pn_ExitMouseDown);
    }
    ownCaption_ = windowTitle();
    if (!instance_) instance_ = this;
}

TZDialog::~TZDialog() {
    if (instance_ == this) instance_ = nullptr;
}

TZDialog *TZDialog::Instance() { return instance_; }

void TZDialog::ShowInfo(const QString &text) {
    setWindowTitle(ownCaption_);
    Label1->setText(text);
    pn_Yes->hide();
    pn_No->hide();
    pn_Exit->show();
    setModal(false);
    show();
    // still not modal: the keys reach it while it is the active window
    activateWindow();
}

// The one dialog serves every notice: an empty caption gives the program's
// own, never a blank title bar or the caption of the notice before.
void TZDialog::ShowInfo(const QString &caption, const QString &text) {
    ShowInfo(text);
    if (!caption.isEmpty()) setWindowTitle(caption);
}

int TZDialog::Ask(const QString &text) {
    setWindowTitle(ownCaption_);
    Label1->setText(text);
    pn_Yes->show();
    pn_No->show();
    pn_Exit->hide();
    // Closing the window counts as "Нет".
    return exec() == QDialog::Accepted ? 1 : 2;
}

// The keyboard answers as the buttons do: Enter and Space press the default
// button ("Да" of a question, "Выход" of a notice), Escape answers "Нет"
// (a notice: closes it). The buttons are panels that take no focus, so the
// dialog itself takes the keys.
void TZDialog::keyPressEvent(QKeyEvent *e) {
    const bool asking = !pn_Yes->isHidden();
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: pn_ExitMouseDown(asking ? pn_Yes : pn_Exit); return;
    case Qt::Key_Escape: pn_ExitMouseDown(asking ? pn_No : pn_Exit); return;
    default: QDialog::keyPressEvent(e);
    }
}

void TZDialog::pn_ExitMouseDown(TPanel *sender) {
    if (sender == pn_Yes) accept();
    else if (sender == pn_No) reject();
    else hide();
}
