// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenState.h"

#include <QSettings>

#include "ProtocolFolder.h"

namespace station {

// Keeps values in the INI settings file; each call opens its own QSettings, whose destructor
// writes pending changes, and an absent key yields the fallback.
QVariant Remembered(const QString &key, const QVariant &fallback) {
    return QSettings(protocols::SettingsFile(), QSettings::IniFormat).value(key, fallback);
}

void Remember(const QString &key, const QVariant &value) {
    QSettings s(protocols::SettingsFile(), QSettings::IniFormat);
    s.setValue(key, value);
}

}  // namespace station
