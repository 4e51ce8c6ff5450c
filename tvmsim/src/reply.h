// SPDX-License-Identifier: GPL-3.0-or-later
// What a simulated UAIL device answers to one request.
#ifndef TVMSIM_REPLY_H
#define TVMSIM_REPLY_H

#include <string>
#include <vector>

namespace tvmsim {

// UAIL status codes the simulated devices use.
enum UailStatus {
    kOk = 0,
    kUnknownCommand = 1,
    kBadFormat = 2,
    kParamNotFound = 3,
    kAccessError = 5,
    kOutOfRange = 6,
    kFileNotFound = 7,
    kBadArgument = 12,
};

struct Reply {
    int status = kOk;
    std::vector<std::string> fields;
    double busy_ms = 0;  // extra time the device takes before answering
};

inline Reply StatusReply(int status) { return Reply{status, {}, 0}; }

}  // namespace tvmsim

#endif
