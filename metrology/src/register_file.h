// SPDX-License-Identifier: GPL-3.0-or-later
// The register of reference standards in the settings file: its sections
// read line by line, its unsound entries dropped, its text written back.
#ifndef METROLOGY_REGISTER_FILE_H
#define METROLOGY_REGISTER_FILE_H

#include <string>
#include <vector>

#include "metrology/labsettings.h"

namespace metrology {

class RegisterReader {
public:
    explicit RegisterReader(LabSettings &lab) : lab_(lab) {}
    // A section header: [calibrator], [thermometer], [hygrometer],
    // [barometer] and [method <document>] each open a new entry.
    void Section(const std::string &name, int line);
    // Inside one of those sections.
    bool InEntry() const { return kind_ != Kind::None; }
    // A key of the entry; "" or the fault (the key named).
    std::string Value(const std::string &key, const std::string &value);
    // Drops every entry that is not sound (a value that could not be read,
    // a fault CheckRegister names, the same serial number twice) and says
    // why, naming each.
    std::vector<std::string> DropUnsound();

private:
    enum class Kind { None, Calibrator, Aux, Method };
    LabSettings &lab_;
    Kind kind_ = Kind::None;
    // entries with a value that could not be read, by list and index
    std::vector<size_t> badCal_, badAux_, badMethod_;
    bool currentBad_ = false;
    void CloseEntry();
};

}  // namespace metrology

#endif
