// SPDX-License-Identifier: GPL-3.0-or-later
// Binding libtvm.so: the first candidate that loads, SetTask, the record's size and tag.
#include "LinkBinding.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "Toexcell.h"

namespace station {

TDev *Dev = nullptr;
SetTaskFn SetTask = nullptr;

namespace {

void *OpenFirst(const QStringList &candidates) {
    QStringList reasons;
    for (const QString &path : candidates) {
        if (path.isEmpty()) continue;
        if (void *lib = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL)) return lib;
        reasons << QString::fromLocal8Bit(dlerror());
    }
    // The message box names no file; the details go to standard error.
    for (const QString &r : reasons) std::fprintf(stderr, "tvmstation: %s\n", qPrintable(r));
    return nullptr;
}

// The record's tag as text; a record without one reads as empty.
QString SignatureText(const TDev *d) {
    if (!d->Signature) return QString();
    return FromDev(d->Signature, 64);
}

}  // namespace

QStringList LinkCandidates() {
    const QString dir = QCoreApplication::applicationDirPath();
    return {QStringLiteral(TVM_STATION_LINK_PATH), dir + "/libtvm.so", QDir::cleanPath(dir + "/../lib/tvm/libtvm.so"),
            "libtvm.so"};
}

int LoadLink(const QStringList &candidates, const LinkMessageFn &message) {
    Dev = nullptr;
    SetTask = nullptr;
    void *lib = OpenFirst(candidates);
    if (!lib) {
        message("Error load library tvm.dll !");
        return -1;
    }
    auto fn = reinterpret_cast<SetTaskFn>(dlsym(lib, "SetTask"));
    if (!fn) {
        message("Function SetTask not found !");
        return -2;
    }
    TDev *d = nullptr;
    fn(2, &d);
    // A library that gives no record fails the size check.
    if (!d || d->Size != sizeof(TDev)) {
        message("Size of struct TDev incorrect !");
        return -3;
    }
    const QString tag = SignatureText(d);
    if (tag != TDEV_SIGNATURE) {
        message("Singature of struct TDev incorrect !  (" + tag + ")");
        return -4;
    }
    SetTask = fn;
    Dev = d;
    return 0;
}

int32_t RunTask(int32_t task, void *arg) { return SetTask ? SetTask(task, arg) : -1; }

}  // namespace station
