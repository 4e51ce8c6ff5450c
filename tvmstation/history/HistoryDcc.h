// SPDX-License-Identifier: GPL-3.0-or-later
// Digital calibration certificates of a stored run from the screens: one
// file per channel into a folder the operator chooses.
#ifndef TVMSTATION_HISTORYDCC_H
#define TVMSTATION_HISTORYDCC_H

#include <history/history.h>

#include <QString>
#include <QStringList>
#include <functional>

namespace station {

// Asks for the folder (start: where to begin); empty: cancelled.  The
// desktop's folder dialog unless a test sets another.
extern std::function<QString(const QString &start)> ChooseDccFolder;

// Asks for the passphrase of the signing key at key_path; false: cancelled.
// A password field unless a test sets another.
extern std::function<bool(const QString &key_path, QString &passphrase)> AskSignPassphrase;

// Writes the certificate of every channel of the stored run into dir; the
// text for the operator: the files written, or why not.  *written (may be
// null) gets the paths.  An authorised run's certificates are signed when
// the lab settings name a key (its passphrase from TVM_SIGN_PASSPHRASE, else
// asked for); a key that cannot be used writes none.
QString WriteDcc(const QString &dbPath, const HistRun &run, const QString &dir, QStringList *written = nullptr);

}  // namespace station

#endif
