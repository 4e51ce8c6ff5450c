// SPDX-License-Identifier: GPL-3.0-or-later
// Serial port backends behind the handle table of serial.cpp.
//
// A backend opens a port into an object of its own and serves the calls on
// it through a table of operations; serial.cpp maps our handles onto
// (operations, object) pairs.  Every operation returns -1 on failure.
#ifndef TVMPLAT_SERIAL_BACKEND_H
#define TVMPLAT_SERIAL_BACKEND_H

#include <sys/types.h>

#include <string>
#include <vector>
#include <sys/stat.h>

#include "tvmplat/platform.h"

namespace serial {

struct Ops {
    int (*close)(void *port);  // also frees the object
    int (*set_line)(void *port, const plat_Line *line);
    int (*get_line)(void *port, plat_Line *line);
    int (*purge)(void *port);
    int (*clear_errors)(void *port);
    int (*bytes_waiting)(void *port);
    int (*write)(void *port, const void *data, uint32_t n);
    int (*read)(void *port, void *buf, uint32_t n);
};

extern const Ops real_ops;
extern const Ops virtual_ops;

// Null when the port is missing, busy or refuses the settings.
void *real_open(int com, const plat_Line *line);
void *virtual_open(int com, const plat_Line *line);

// True while COM n is bound to an in-process device (it then takes
// precedence over the port directory).
bool virtual_bound(int com);

bool line_valid(const plat_Line *line);

// False, with a line on the trace, for a terminal that belongs to a session
// (port_guard.cpp); the line is said once while COM n keeps that device.
bool terminal_free(int com, const std::string &path, dev_t rdev);

// Says text once on the trace (and standard error) for slot 0 (the port
// directory) or a COM number; "" forgets what was said, so it comes again.
void report_once(int slot, const std::string &text, bool to_stderr);

// Without XDG_RUNTIME_DIR the default port directory lies in a folder made
// under a folder everybody can write (plat_RuntimeDir): that folder must be
// the user's own (not a link) and nobody else's to write, or another user
// could swap the port directory (the rule scripts/run-station applies).
// Why dir, that default, is refused; "" when it is not or the folder is missing.
std::string runtime_folder_refusal(const char *dir);

// Why a port that refused to open (EACCES) refused: its owner, group and
// mode, and the cause for this user (who: the user's id and groups).
struct Who {
    uid_t uid;
    std::vector<gid_t> groups;  // the primary group included
};
std::string denied_text(const std::string &path, const struct stat &st, const Who &who);

}  // namespace serial

#endif
