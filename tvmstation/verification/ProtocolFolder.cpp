// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol folder: the operator's choice kept in the settings file.
#include "ProtocolFolder.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace protocols {

namespace {
const char kKey[] = "protocols/folder";
}

// An empty TVM_PARAM_DIR counts as unset, so the path never starts from the root by accident of an
// empty prefix.
QString SettingsFile() {
    if (const QString own = qEnvironmentVariable("TVM_PARAM_DIR"); !own.isEmpty()) return own + "/tvmstation.conf";
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/tvm/tvmstation.conf";
}

QString DefaultFolder() {
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A desktop that names the home itself has no documents folder.
    if (docs.isEmpty() || QDir::cleanPath(docs) == QDir::cleanPath(QDir::homePath()))
        docs = QDir::homePath() + "/Documents";
    return QDir::cleanPath(docs) + "/reports";
}

QString Chosen() {
    // The settings are opened anew on each call; no copy of the choice is held here that Choose
    // would have to update.
    const QString folder = QSettings(SettingsFile(), QSettings::IniFormat).value(kKey).toString();
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

QString Folder() {
    const QString chosen = Chosen();
    return chosen.isEmpty() ? DefaultFolder() : chosen;
}

bool Choose(const QString &folder) {
    QSettings s(SettingsFile(), QSettings::IniFormat);
    // The key is removed rather than stored empty, and Folder then falls back to DefaultFolder.
    if (folder.isEmpty()) s.remove(kKey);
    else s.setValue(kKey, QDir::cleanPath(folder));
    // Without sync the write would wait for the destructor, after status had already been
    // returned.
    s.sync();
    return s.status() == QSettings::NoError;
}

}  // namespace protocols
