// SPDX-License-Identifier: GPL-3.0-or-later
// Reasons for failed writes in the operator's language.
#include "WriteFailure.h"

#include <cerrno>
#include <iterator>

namespace station {

namespace {

// Turns an errno value into a Russian reason by searching a small fixed table, with a numbered
// text for values the table lacks.
struct Reason {
    int err;
    const char *text;
};

const Reason kReasons[] = {
    {ENOSPC, "на диске нет места"},
    {EDQUOT, "на диске нет места (исчерпана квота)"},
    {EFBIG, "файл слишком велик"},
    {EACCES, "нет прав на запись"},
    {EPERM, "нет прав на запись"},
    {EROFS, "диск только для чтения"},
    {ENOENT, "нет такой папки"},
    {ENOTDIR, "путь к файлу проходит через файл, а не папку"},
    {EISDIR, "это папка"},
    {EIO, "ошибка ввода-вывода"},
    {ENAMETOOLONG, "слишком длинное имя"},
};

}  // namespace

QString WriteFailureText(int err) {
    for (const Reason &r : kReasons)
        if (r.err == err) return QString::fromUtf8(r.text);
    // For example, EBUSY is 16 on Linux and has no entry, so it gives "ошибка записи (код 16)".
    return QString("ошибка записи (код %1)").arg(err);
}

}  // namespace station
