// SPDX-License-Identifier: GPL-3.0-or-later
// The one confirmation and notice dialog, reused for every question.
#ifndef TVMSTATION_Z_DIALOG_H
#define TVMSTATION_Z_DIALOG_H

#include <QDialog>

#include "ui_Z_dialog.h"

class TPanel;

class TZDialog : public QDialog, public Ui::TZDialog {
    Q_OBJECT
public:
    explicit TZDialog(QWidget *parent = nullptr);
    ~TZDialog() override;
    static TZDialog *Instance();  // created at program start

    // A notice under the program's caption, or under caption when not empty.
    void ShowInfo(const QString &text);
    void ShowInfo(const QString &caption, const QString &text);
    // Modal question: 1 when "Да" was pressed, 2 for "Нет" or closing.
    int Ask(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *e) override;

private slots:
    void pn_ExitMouseDown(TPanel *sender);

private:
    static TZDialog *instance_;
    QString ownCaption_;  // the form's title, "АРМ TVM-12"
};

#endif
