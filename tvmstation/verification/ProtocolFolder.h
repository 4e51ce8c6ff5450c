// SPDX-License-Identifier: GPL-3.0-or-later
// Where protocols are written: a folder the operator chose once, else
// "reports" in the documents folder as the desktop names it.
#ifndef TVMSTATION_PROTOCOLFOLDER_H
#define TVMSTATION_PROTOCOLFOLDER_H

#include <QString>

namespace protocols {

// The workstation's own settings file: beside the parameter files named by
// TVM_PARAM_DIR, else $XDG_CONFIG_HOME/tvm/tvmstation.conf (also for a
// build tree, which keeps nothing of the user's).
QString SettingsFile();
// "reports" in the documents folder (xdg-user-dirs' name for it, such as
// "Документы"; ~/Documents when the desktop names none or the home itself).
QString DefaultFolder();
// The folder the operator chose ("" when none).
QString Chosen();
// The folder protocols go to now: the chosen one, else the default.
QString Folder();
// Remembers folder as the operator's choice ("" returns to the default);
// false when the settings file cannot be written.
bool Choose(const QString &folder);

}  // namespace protocols

#endif
