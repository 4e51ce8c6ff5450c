// SPDX-License-Identifier: GPL-3.0-or-later
// The binding of the link library libtvm.so: loaded at run time, its one
// export SetTask and the shared record checked by size and tag.
#ifndef TVMSTATION_LINKBINDING_H
#define TVMSTATION_LINKBINDING_H

#include <tvm/tdev.h>

#include <QString>
#include <QStringList>
#include <functional>

namespace station {

using SetTaskFn = int32_t (*)(int32_t task, void *arg);

extern TDev *Dev;          // null until bound, and after a failed check
extern SetTaskFn SetTask;  // null until bound

// Shows one of the four binding messages (a modal error box in the program).
using LinkMessageFn = std::function<void(const QString &)>;

// Binds the library: the first file of candidates that loads, "SetTask",
// the record's size and tag.  0 on success, -1 no library, -2 no SetTask,
// -3 wrong size, -4 wrong tag (the message has been shown).
int LoadLink(const QStringList &candidates, const LinkMessageFn &message);
// Where the program looks for libtvm.so: the build-time path (when set),
// beside the program, the installed library folder, the plain name.
QStringList LinkCandidates();

// Task with a null or 32-bit argument; does nothing while unbound.
int32_t RunTask(int32_t task, void *arg = nullptr);

}  // namespace station

#endif
