// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings, entered once and used by every run: who the
// laboratory is (also for the digital certificates), its decision rule, the
// calibrator's own certificate and how protocols are numbered.  Kept as an
// INI file in the user's configuration folder; texts are UTF-8.
#ifndef METROLOGY_LABSETTINGS_H
#define METROLOGY_LABSETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "metrology/budget.h"
#include "metrology/decision.h"
#include "metrology/fund.h"

namespace metrology {

// A reference standard of the laboratory: a calibrator, keyed by its
// serial number as the link reads it (TDev::I_sn), with its own
// calibration certificate.  The certificate states its accuracy either as
// an expanded uncertainty with its coverage factor, or as an accuracy
// class, or as a maximum permissible error: exactly one of the three.
struct ReferenceStandard {
    std::string model, serial;
    std::string certificate, issuer;
    std::string date, due;           // YYYY-MM-DD
    double expanded_kPa = 0, k = 0;  // the certificate's U and its k (0: not given)
    std::string accuracy_class;      // "А0", "A" or "B" ("": not given)
    double mpe_kPa = 0;              // maximum permissible error (0: not given)
    double resolution_kPa = 0;       // 0: not given
    double drift_kPa_per_year = 0;   // 0: not given
    std::string type_number;         // its approved type's register number ("": not given)
};

// The instruments that measure the conditions of a run.
enum class AuxKind { Thermometer, Hygrometer, Barometer };

struct AuxInstrument {
    AuxKind kind = AuxKind::Thermometer;
    std::string model, serial;
    std::string certificate, issuer;
    std::string date, due;  // YYYY-MM-DD
};

// The conditions a method document allows (min > max: no limit).
struct Range {
    double min = 1, max = 0;
    bool Given() const { return min <= max; }
    bool Holds(double v) const { return !Given() || (v >= min && v <= max); }
};

struct MethodLimits {
    std::string document;  // as the parameters' methods table names it
    Range temperature_C, humidity_pct, pressure_kPa;
    // true: a run outside the limits goes on with the deviation recorded
    // and printed; false: it does not start.
    bool allowDeviation = false;
};

struct LabSettings {
    // the laboratory
    std::string name;
    std::string address;
    std::string country;        // ISO 3166-1 alpha-2 ("RU"), or empty
    std::string accreditation;  // accreditation id, or empty
    // the key and certificate certificates are signed with: a PEM or
    // PKCS#12 file (its passphrase is never kept here), or empty
    std::string sign_key;
    // decision rule
    Rule rule = Rule::Simple;
    double tur_limit = kDefaultTurLimit;
    // the calibrator's own calibration certificate, for a laboratory that
    // keeps no register (it is whichever calibrator is connected)
    std::string ref_cert_no;
    std::string ref_cert_due;  // YYYY-MM-DD, or empty
    // the register of reference standards: the calibrators, each with its
    // certificate, and the instruments of the conditions
    std::vector<ReferenceStandard> calibrators;
    std::vector<AuxInstrument> auxiliaries;
    // each method document's conditions
    std::vector<MethodLimits> methods;
    // the current measuring unit in the uncertainty budget: its maximum
    // permissible error and its resolution, mA ([uncertainty]
    // current_mpe_ma, current_resolution_ma; docs/metrology.md)
    double current_mpe_mA = 0.001002;
    double current_resolution_mA = 0.0001;
    // protocol numbers: "" leaves protocols without a number; else the
    // format with %Y (year), %n or %0Wn (the counter, zero-padded to W
    // digits) and %% ("%").
    std::string protocol_format;
    // the federal information fund: the verification mark's cipher
    // ([fund] cipher) and the types table ([types], one line a model)
    std::string sign_cipher;
    std::vector<InstrumentType> types;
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
// The same for any due date (false when due is not a date).
bool DuePassed(const std::string &due, int year, int month, int day);

// The register's entry of the calibrator with this serial number (blanks
// around it ignored); null when it has none.
const ReferenceStandard *FindCalibrator(const LabSettings &lab, const std::string &serial);
// The method limits of a document; null when the settings give none.
const MethodLimits *FindMethod(const LabSettings &lab, const std::string &document);

// The accuracy classes the calibrators have, as the parameters screen
// offers them ("А0" with a Cyrillic А, "A", "B").
const std::vector<std::string> &CalibratorClasses();
// A class as typed (Latin or Cyrillic look-alikes) in the form above; ""
// when it is none of them.
std::string CalibratorClass(const std::string &text);

// The operator's name of an entry: "калибратор TVM-12KM зав. № 12K-0990",
// "термометр ТЛ-4 зав. № 123".
std::string EntryName(const ReferenceStandard &r);
std::string EntryName(const AuxInstrument &a);
const char *AuxKindKey(AuxKind k);  // "thermometer" ...: the file's section

// "" when the register's entries are sound, else the first fault, naming
// the entry (the same serial number twice, a certificate dated after its
// due date, U <= 0, k < 1, a class the calibrators do not have, none or
// more than one way of stating the accuracy, a missing serial, certificate
// or due date).
std::string CheckRegister(const LabSettings &lab);

// The register's entries as the settings file's sections (kept with each
// run), and read back from such a text: the entries that are sound.
std::string RegisterText(const LabSettings &lab);
LabSettings RegisterFromText(const std::string &text);

// What an uncertainty budget takes from a calibrator's register entry.
// Exactly one of: expanded_kPa with k, accuracy_class, mpe_kPa; the
// others NaN or "".  NaN: not given.
struct ReferenceFigures {
    double expanded_kPa, k;
    std::string accuracy_class;
    double mpe_kPa;
    double resolution_kPa;
    double drift_kPa_per_year;
    // years from the certificate's date to the run (0 before it; NaN
    // without a date): with the drift rate, the drift since calibration
    double years_since_calibration;
    double drift_kPa() const;  // rate * years, NaN without either
};
ReferenceFigures FiguresOf(const ReferenceStandard &r, int year, int month, int day);
// The budget's reference from the register entry of the connected
// calibrator (p_max_kPa its upper limit, as the link reads it) for a run on
// the given day: the certificate's U and k, else its class, else its
// maximum permissible error; its resolution; its drift since the
// certificate's date.  The label is the certificate's number.  False (out
// as it was) for an entry that states no accuracy the budget knows.
bool SpecOf(const ReferenceStandard &r, double p_max_kPa, int year, int month, int day, ReferenceSpec &out);

// The number of protocol n of the given year; "" when the format is empty
// or bad (FormatProblem says why).
std::string FormatProtocolNumber(const std::string &format, int year, int64_t n);
std::string FormatProblem(const std::string &format);

}  // namespace metrology

#endif
