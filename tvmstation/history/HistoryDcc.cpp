// SPDX-License-Identifier: GPL-3.0-or-later
// Certificates of a stored run written from the history window and the run screen.
#include "HistoryDcc.h"

#include <dcc/dcc.h>

#include <QFileDialog>

#include "LabPanel.h"

namespace station {

// Turns a finished stored run into certificate files, one export per channel, and sums up the
// outcome in one text for the operator. The folder question is a replaceable function object kept
// apart from the writing, so WriteDcc itself opens no dialog.
std::function<QString(const QString &)> ChooseDccFolder = [](const QString &start) {
    return QFileDialog::getExistingDirectory(nullptr, "Папка для сертификатов DCC", start);
};

QString WriteDcc(const QString &dbPath, const HistRun &run, const QString &dir, QStringList *written) {
    // The refusal returns before *written is touched, so the caller's list keeps what it held.
    if (!run.Complete)
        return QString("Поверка %1 не завершена: сертификат DCC для неё не выписывается.").arg(run.Id);
    dcc::LabInfo lab;
    dcc::LoadLabInfo(LabPath().toLocal8Bit().toStdString(), lab);  // the "Лаборатория" page's file
    QStringList done, failed;
    // A failed channel is noted with its reason and the loop goes on, so one run can fill both
    // lists.
    for (int k = 0; k < run.nChannels; ++k) {
        std::string path, err;
        if (dcc::Export(dbPath.toStdString(), run.Id, run.Ch[k].Channel, lab, dir.toStdString(), &path, err))
            done << QString::fromStdString(path);
        else
            failed << QString("канал %1: %2").arg(run.Ch[k].Channel + 1).arg(QString::fromStdString(err));
    }
    if (written) *written = done;
    QString text;
    if (!done.isEmpty()) text = "Сертификаты DCC записаны:\n" + done.join("\n");
    if (!failed.isEmpty()) text += QString(text.isEmpty() ? "" : "\n") + "Не записано: " + failed.join("; ");
    if (run.nChannels == 0) text = "В поверке нет каналов: сертификат DCC не выписывается.";
    return text;
}

}  // namespace station
