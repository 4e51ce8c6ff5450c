// SPDX-License-Identifier: GPL-3.0-or-later
// Where the station's history is kept: the operator's choice from
// "База..." (a file, or a lab's PostgreSQL server by its connection
// string) in the settings file, and the file on this computer that stores
// every run first when the history is a server.
#ifndef TVMSTATION_HISTORYPLACE_H
#define TVMSTATION_HISTORYPLACE_H

#include <QString>

namespace historyplace {

// The history chosen last: the server's connection string, else the file
// ("" when nothing was chosen).
QString Chosen();
// The file runs are stored in on this computer: the file chosen last,
// else the default history file ("" without a home folder).
QString LocalFile();
// Remembers where as the choice (a server keeps the file chosen before
// as the local one); false when the settings file cannot be written.
// A connection string is kept only without a password (Refusal).
bool Choose(const QString &where);
// Why a connection string may not be kept ("" when it may): a password
// in it would be written to the settings in the clear.
QString Refusal(const QString &conninfo);
// The server or the file for the operator: host, port and database of a
// server, never its password.
QString Label(const QString &where);
bool IsServer(const QString &where);
// The connection string the GUI thread connects with: connecting is given
// up after kQuickConnectS seconds (libpq takes the last connect_timeout).
constexpr int kQuickConnectS = 2;
QString Quick(const QString &conninfo);
// What the operator may be shown of a connection string: the string
// without a password in it, else only the scheme "postgresql://".
QString Shown(const QString &conninfo);

}  // namespace historyplace

#endif
