// SPDX-License-Identifier: GPL-3.0-or-later
// Why a file could not be written, in the operator's words: the libraries
// and the C library speak English (or the locale's language), the program
// speaks Russian, and a message must not mix the two.
#ifndef TVMSTATION_WRITEFAILURE_H
#define TVMSTATION_WRITEFAILURE_H

#include <QString>

namespace station {

// The reason for errno value err: "на диске нет места", "нет прав на
// запись" ...; a value without a text of its own gives its number.
QString WriteFailureText(int err);

}  // namespace station

#endif
