// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings, entered once and used by every run: who the
// laboratory is (also for the digital certificates), its decision rule, the
// calibrator's own certificate and how protocols are numbered.  Kept as an
// INI file in the user's configuration folder; texts are UTF-8.
#ifndef METROLOGY_LABSETTINGS_H
#define METROLOGY_LABSETTINGS_H

#include <cstdint>
#include <string>

#include "metrology/decision.h"

namespace metrology {

struct LabSettings {
    // the laboratory
    std::string name;
    std::string address;
    std::string country;         // ISO 3166-1 alpha-2 ("RU"), or empty
    std::string accreditation;   // accreditation id, or empty
    // decision rule
    Rule rule = Rule::Simple;
    double tur_limit = kDefaultTurLimit;
    // the calibrator's own calibration certificate
    std::string ref_cert_no;
    std::string ref_cert_due;    // YYYY-MM-DD, or empty
    // protocol numbers: "" leaves protocols without a number; else the
    // format with %Y (year), %n or %0Wn (the counter, zero-padded to W
    // digits) and %% ("%").
    std::string protocol_format;
};

// $XDG_CONFIG_HOME/tvm/lab.ini, else $HOME/.config/tvm/lab.ini; "" when
// neither is set.
std::string DefaultLabPath();

// A missing file gives the defaults and true; a file that cannot be read or
// holds a bad value gives false, err naming every fault (one a line, with
// the file and its line), and out holds the defaults for what was bad.  A
// file that is no settings file at all (a folder, a FIFO, a device, larger
// than 64 KiB, not UTF-8 text) is not read: *unusable says so.
bool LoadLab(const std::string &path, LabSettings &out, std::string &err, bool *unusable = nullptr);
// Checks, then writes atomically (a temporary file renamed over the old
// one; the folder is created); false with err.
bool SaveLab(const std::string &path, const LabSettings &lab, std::string &err);

// "" when every field is acceptable, else a message naming the first bad
// field (the operator's words, UTF-8).
std::string CheckLab(const LabSettings &lab);

// A calendar date "YYYY-MM-DD".
bool ParseDate(const std::string &text, int &year, int &month, int &day);
// The certificate is past its due date on the given day (the due day
// itself is still valid); false without a due date.
bool CertificateOverdue(const LabSettings &lab, int year, int month, int day);

// The number of protocol n of the given year; "" when the format is empty
// or bad (FormatProblem says why).
std::string FormatProtocolNumber(const std::string &format, int year, int64_t n);
std::string FormatProblem(const std::string &format);

}  // namespace metrology

#endif
