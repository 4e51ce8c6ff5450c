// SPDX-License-Identifier: GPL-3.0-or-later
// Certificates of a stored run written from the history window and the run screen.
#include "HistoryDcc.h"

#include <dcc/dcc.h>
#include <dcc/sign.h>

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

#include "LabPanel.h"

namespace station {

// Writes a certificate for each channel of a completed stored run and builds the text the operator
// reads. WriteDcc loads the lab settings, has take_key unlock the signing key when the run calls
// for one, then exports channel by channel. The folder and passphrase dialogs are replaceable
// function objects, so the same path can run without a screen.
std::function<QString(const QString &)> ChooseDccFolder = [](const QString &start) {
    return QFileDialog::getExistingDirectory(nullptr, "Папка для сертификатов DCC", start);
};

std::function<bool(const QString &, QString &)> AskSignPassphrase = [](const QString &key, QString &pass) {
    bool ok = false;
    pass = QInputDialog::getText(nullptr, "Подпись сертификатов DCC", "Пароль ключа подписи " + key + ":",
                                 QLineEdit::Password, QString(), &ok);
    return ok;
};

namespace {

// The lab's key for an authorised run, when the settings name one: loaded
// with the passphrase, which is then forgotten.  False with the operator's
// message when it cannot be used.
bool take_key(const dcc::LabInfo &lab, dcc::SigningKey &key, QString &why) {
    std::string pass;
    // The environment is tried first; the operator is asked only when it gives no passphrase.
    if (!dcc::PassphraseFromEnvironment(pass)) {
        QString typed;
        if (!AskSignPassphrase || !AskSignPassphrase(QString::fromStdString(lab.SignKey), typed)) {
            why = "Сертификаты DCC не записаны: пароль ключа подписи не введён.";
            return false;
        }
        pass = typed.toStdString();
        typed.fill(QChar(0));
    }
    std::string err;
    const bool ok = key.Load(lab.SignKey, pass, err);
    // Runs before the result is looked at, so a failed load drops the passphrase too.
    dcc::Forget(pass);
    if (!ok) why = "Сертификаты DCC не подписаны и не записаны: " + QString::fromStdString(err);
    return ok;
}

}  // namespace

QString WriteDcc(const QString &dbPath, const HistRun &run, const QString &dir, QStringList *written) {
    if (!run.Complete) return QString("Поверка %1 не завершена: сертификат DCC для неё не выписывается.").arg(run.Id);
    dcc::ExportOptions options;
    dcc::LoadLabInfo(LabPath().toLocal8Bit().toStdString(), options.Lab);  // the "Лаборатория" page's file
    dcc::SigningKey key;
    // Requiring a channel here keeps the operator from being asked for a passphrase when there is
    // nothing to export.
    if (run.ApprovedAt && run.Approver[0] && !options.Lab.SignKey.empty() && run.nChannels > 0) {
        QString why;
        if (!take_key(options.Lab, key, why)) return why;
        // A pointer to the local key: key is declared outside this block because the exports below
        // still use it.
        options.Sign = &key;
    }
    QStringList done, failed;
    for (int k = 0; k < run.nChannels; ++k) {
        std::string path, err;
        // One channel's failure does not stop the others; its text is collected, with the
        // zero-based channel shown from one, so 0 reads as 1.
        if (dcc::Export(dbPath.toStdString(), run.Id, run.Ch[k].Channel, options, dir.toStdString(), &path, err))
            done << QString::fromStdString(path);
        else failed << QString("канал %1: %2").arg(run.Ch[k].Channel + 1).arg(QString::fromStdString(err));
    }
    if (written) *written = done;
    QString text;
    if (!done.isEmpty()) text = "Сертификаты DCC записаны:\n" + done.join("\n");
    if (!done.isEmpty() && options.Sign)
        text += "\nПодписаны ключом лаборатории: " + QString::fromStdString(key.Subject());
    if (!failed.isEmpty()) text += QString(text.isEmpty() ? "" : "\n") + "Не записано: " + failed.join("; ");
    // With no channels both lists are empty and text would be too, so the operator gets a reason
    // instead.
    if (run.nChannels == 0) text = "В поверке нет каналов: сертификат DCC не выписывается.";
    return text;
}

}  // namespace station
