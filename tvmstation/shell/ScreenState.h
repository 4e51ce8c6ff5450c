// SPDX-License-Identifier: GPL-3.0-or-later
// What the operator set on a screen and expects to find again at the next
// start of the program: kept in the workstation's settings file.
#ifndef TVMSTATION_SCREENSTATE_H
#define TVMSTATION_SCREENSTATE_H

#include <QString>
#include <QVariant>

namespace station {

QVariant Remembered(const QString &key, const QVariant &fallback);
void Remember(const QString &key, const QVariant &value);

}  // namespace station

#endif
