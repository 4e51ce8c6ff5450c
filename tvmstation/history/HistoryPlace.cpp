// SPDX-License-Identifier: GPL-3.0-or-later
// The history's place kept in the settings file, and the check that no
// password goes there.
#include "HistoryPlace.h"

#include <history/history.h>
#include <libpq-fe.h>

#include <QByteArray>
#include <QSettings>

#include "ProtocolFolder.h"

namespace historyplace {

namespace {

// Keeps a server's connection string and a local file path as two separate settings and answers
// from them where the history is. Chosen prefers the server, while LocalFile looks at the file
// alone and falls back to the default path. Choose does the writing and first turns away a server
// string that Refusal objects to; Quick and Shown derive strings without storing them.
const char kServerKey[] = "history/server";
const char kFileKey[] = "history/file";

QString Setting(const char *key) {
    return QSettings(protocols::SettingsFile(), QSettings::IniFormat).value(key).toString();
}

// A password given in the string itself (key=value or URI form).
bool HoldsPassword(const QByteArray &conninfo) {
    PQconninfoOption *opts = PQconninfoParse(conninfo.constData(), nullptr);
    if (!opts) return false;
    bool found = false;
    // The option array ends at an entry with a null keyword. An empty password value counts as
    // none.
    for (const PQconninfoOption *o = opts; o->keyword; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
    PQconninfoFree(opts);
    return found;
}

}  // namespace

bool IsServer(const QString &where) { return hist_IsServer(where.toUtf8().constData()) != 0; }

QString Label(const QString &where) {
    if (!IsServer(where)) return where;
    char label[512] = "";
    // When no label can be made, a general name is returned rather than the raw string, which may
    // hold a password.
    return hist_ServerLabel(where.toUtf8().constData(), label, sizeof label) ? QString::fromUtf8(label)
                                                                             : QString("сервер PostgreSQL");
}

QString Chosen() {
    const QString server = Setting(kServerKey);
    return server.isEmpty() ? Setting(kFileKey) : server;
}

QString LocalFile() {
    if (const QString file = Setting(kFileKey); !file.isEmpty()) return file;
    char buf[4096];
    return hist_DefaultPath(buf, sizeof buf) ? QString::fromLocal8Bit(buf) : QString();
}

QString Refusal(const QString &conninfo) {
    if (!HoldsPassword(conninfo.toUtf8())) return QString();
    return Label(conninfo) +
           ": пароль в строке подключения не сохраняется. Уберите его из строки и укажите в файле ~/.pgpass "
           "или в переменной окружения PGPASSWORD.";
}

QString Quick(const QString &conninfo) {
    const QString timeout = QString("connect_timeout=%1").arg(kQuickConnectS);
    const bool uri = conninfo.startsWith("postgresql://") || conninfo.startsWith("postgres://");
    if (!uri) return conninfo + " " + timeout;
    return conninfo + (conninfo.contains('?') ? "&" : "?") + timeout;
}

QString Shown(const QString &conninfo) {
    return IsServer(conninfo) && Refusal(conninfo).isEmpty() ? conninfo : QString("postgresql://");
}

bool Choose(const QString &where) {
    if (IsServer(where) && !Refusal(where).isEmpty()) return false;
    QSettings s(protocols::SettingsFile(), QSettings::IniFormat);
    if (IsServer(where)) {
        s.setValue(kServerKey, where);
    } else {
        // The server entry has to go, since Chosen would otherwise keep returning it ahead of the
        // new file.
        s.remove(kServerKey);
        s.setValue(kFileKey, where);
    }
    // Forces the write now, so that status reports its outcome.
    s.sync();
    return s.status() == QSettings::NoError;
}

}  // namespace historyplace
