// SPDX-License-Identifier: GPL-3.0-or-later
// The register of reference standards: its entries found, checked, read
// from and written to the settings file, and the figures a budget takes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

#include "metrology/labsettings.h"
#include "metrology/limits.h"
#include "register_file.h"

namespace metrology {

namespace {

// Keeps the register of reference standards, auxiliary instruments and method limits: parses it
// line by line, checks it, writes it back and turns a calibrator into figures for an uncertainty
// budget. RegisterReader is fed headers and values in file order and fills the lists of a
// LabSettings; DropUnsound then ends the reading and removes entries that failed. CheckRegister
// runs the same checks, through FaultsOf, without changing anything. In an entry zero or empty
// means not stated; FiguresOf turns that into this NaN, so that SpecOf can tell an absent figure
// from a real one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Trimmed(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The length is in bytes, and a line break counts as bad because each value takes one line of the
// file.
bool BadText(const std::string &s) {
    if (s.size() > 240) return true;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// key is the section name in the settings file, and name is the word shown in messages. It is
// lower case because it may stand inside a sentence; Capital raises it at the start of one.
struct AuxName {
    AuxKind kind;
    const char *key, *name;
};
constexpr AuxName kAuxNames[] = {{AuxKind::Thermometer, "thermometer", "термометр"},
                                 {AuxKind::Hygrometer, "hygrometer", "гигрометр"},
                                 {AuxKind::Barometer, "barometer", "барометр"}};

// The kind is looked up by value, so the order of the table is free. A kind without a row falls
// back to the first one, which keeps the returned reference valid.
const AuxName &AuxOf(AuxKind k) {
    for (const AuxName &a : kAuxNames)
        if (a.kind == k) return a;
    return kAuxNames[0];
}

std::string Named(const char *what, const std::string &model, const std::string &serial) {
    std::string text = what;
    if (!model.empty()) text += " " + model;
    return text + (serial.empty() ? std::string(" без заводского номера") : " зав. № " + serial);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysOf(int y, int m, int d) {
    // The year is counted from March, so the leap day comes last and month lengths follow one
    // formula. For 1970-01-01, y becomes 1969, era 4, yoe 369 and doy 306; 584388 + 134685 + 92 -
    // 3 + 306 is 719468, and taking off the constant gives day 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// A certificate's dates: "" or the fault, the entry named.
std::string CheckDates(const std::string &who, const std::string &date, const std::string &due) {
    int y, m, d, dy, dm, dd;
    // The certificate's date is optional but the due date is not. y, m and d are set only when a
    // date is given, which is why the comparison below tests date again.
    if (!date.empty() && !ParseDate(date, y, m, d)) return who + ": дата свидетельства — ГГГГ-ММ-ДД";
    if (due.empty()) return who + ": не задан срок действия свидетельства";
    if (!ParseDate(due, dy, dm, dd)) return who + ": срок действия свидетельства — ГГГГ-ММ-ДД";
    // Equal dates pass; only a due date before the certificate's own date is a fault.
    if (!date.empty() && DaysOf(y, m, d) > DaysOf(dy, dm, dd))
        return who + ": дата свидетельства " + date + " позже срока его действия " + due;
    return {};
}

// The texts are passed as pointers to avoid copies, so the list is good only for the length of the
// call.
std::string CheckTexts(const std::string &who, std::initializer_list<const std::string *> texts) {
    for (const std::string *t : texts)
        if (BadText(*t)) return who + ": текст не более 80 знаков в одну строку";
    return {};
}

// How the certificate states the accuracy: exactly one way, each sound.
std::string CheckAccuracy(const std::string &who, const ReferenceStandard &r) {
    // Either U or k alone selects the first way, so a k without U is reported as a missing U and
    // not overlooked. With U = 0.05, k = 2 and class B the count is 2, and the entry is refused.
    const bool byU = r.expanded_kPa != 0 || r.k != 0, byClass = !r.accuracy_class.empty(), byMpe = r.mpe_kPa != 0;
    if (int(byU) + int(byClass) + int(byMpe) != 1)
        return who +
               ": укажите одно — расширенную неопределённость U с k, класс точности или предел "
               "допускаемой погрешности";
    // The tests are negated comparisons so that NaN fails them as well.
    if (byU && !(r.expanded_kPa > 0)) return who + ": расширенная неопределённость U должна быть больше нуля";
    if (byU && !(r.k >= 1)) return who + ": коэффициент охвата k не может быть меньше 1";
    if (byClass && CalibratorClass(r.accuracy_class).empty())
        return who + ": класса точности «" + r.accuracy_class + "» у калибраторов нет (А0, A или B)";
    if (byMpe && !(r.mpe_kPa > 0)) return who + ": предел допускаемой погрешности должен быть больше нуля";
    if (!(r.resolution_kPa >= 0)) return who + ": разрешение не может быть отрицательным";
    if (!(r.drift_kPa_per_year >= 0)) return who + ": дрейф не может быть отрицательным";
    return {};
}

std::string CheckCalibrator(const ReferenceStandard &r) {
    const std::string who = EntryName(r);
    // The first fault found is the one returned, so the order here decides what the operator is
    // told. An entry gives at most one message of its own.
    if (std::string why = CheckTexts(who, {&r.model, &r.serial, &r.certificate, &r.issuer, &r.type_number});
        !why.empty())
        return why;
    if (Trimmed(r.serial).empty()) return who + ": не задан заводской номер";
    if (Trimmed(r.certificate).empty()) return who + ": не задан номер свидетельства";
    if (std::string why = CheckDates(who, r.date, r.due); !why.empty()) return why;
    return CheckAccuracy(who, r);
}

std::string CheckAux(const AuxInstrument &a) {
    const std::string who = EntryName(a);
    if (std::string why = CheckTexts(who, {&a.model, &a.serial, &a.certificate, &a.issuer}); !why.empty()) return why;
    if (Trimmed(a.serial).empty()) return who + ": не задан заводской номер";
    if (Trimmed(a.certificate).empty()) return who + ": не задан номер свидетельства";
    return CheckDates(who, a.date, a.due);
}

std::string CheckMethod(const MethodLimits &m) {
    const std::string who = "Методика «" + m.document + "»";
    // A bad document name is reported without quoting it, as it may be blank or hold control
    // characters.
    if (BadText(m.document) || Trimmed(m.document).empty()) return "Методика: не задан документ";
    for (const Range *r : {&m.temperature_C, &m.humidity_pct, &m.pressure_kPa})
        if (r->Given() && !(std::isfinite(r->min) && std::isfinite(r->max)))
            return who + ": пределы условий — числа «от..до»";
    return {};
}

// The faults of each entry in the order of the file; the same serial
// number (or document) twice is a fault of every entry that has it.
template <class T, class Check, class KeyOf>
std::vector<std::string> Faults(const std::vector<T> &list, Check check, KeyOf key, const char *twice,
                                std::vector<bool> &bad) {
    std::vector<std::string> out;
    // bad runs parallel to the list and is sized here, whatever it held before. DropMarked relies
    // on the equal length.
    bad.assign(list.size(), false);
    for (size_t i = 0; i < list.size(); ++i) {
        if (std::string why = check(list[i]); !why.empty()) {
            out.push_back(why);
            bad[i] = true;
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string k = key(list[i]);
        // An entry without a serial number or document is already at fault in the first pass, and
        // two blanks must not count as duplicates of each other.
        if (k.empty()) continue;
        for (size_t j = i + 1; j < list.size(); ++j)
            if (key(list[j]) == k) {
                // The message is given only while entry i is still unmarked. With one serial at
                // positions 0, 2 and 3, the pair 0 and 2 reports it, the pair 0 and 3 stays
                // silent, and all three are marked. The part of the key after the separator is the
                // readable name.
                if (!bad[i]) out.push_back(k.substr(k.find('\x1f') + 1) + twice);
                bad[i] = bad[j] = true;
            }
    }
    return out;
}

std::string CalibratorKey(const ReferenceStandard &r) {
    const std::string sn = Trimmed(r.serial);
    // The key starts with the separator and an empty kind, since calibrators are compared only
    // among themselves.
    return sn.empty() ? sn : "\x1f" + std::string("калибратор зав. № ") + sn;
}
std::string AuxKey(const AuxInstrument &a) {
    const std::string sn = Trimmed(a.serial);
    // The kind goes into the key, so a thermometer and a hygrometer may share a serial number
    // while two thermometers may not.
    return sn.empty() ? sn : std::string(AuxOf(a.kind).key) + "\x1f" + AuxOf(a.kind).name + " зав. № " + sn;
}
std::string MethodKey(const MethodLimits &m) {
    const std::string d = Trimmed(m.document);
    return d.empty() ? d : "\x1f" + std::string("методика «") + d + "»";
}

// text holds the messages of all three lists, while each vector of flags matches its own list
// index by index.
struct AllFaults {
    std::vector<std::string> text;
    std::vector<bool> cal, aux, method;
};

// The entry's name leads a fault; the operator reads it as a sentence.
std::string Capital(const std::string &text) {
    // A table is used because these letters take two bytes in UTF-8 and a bytewise toupper would
    // not change them. Text that starts with none of the words is returned as it is.
    static const struct {
        const char *lower, *upper;
    } kCaps[] = {{"калибратор", "Калибратор"},
                 {"термометр", "Термометр"},
                 {"гигрометр", "Гигрометр"},
                 {"барометр", "Барометр"},
                 {"методика", "Методика"}};
    for (const auto &c : kCaps)
        if (text.rfind(c.lower, 0) == 0) return c.upper + text.substr(std::string(c.lower).size());
    return text;
}

AllFaults FaultsOf(const LabSettings &lab) {
    AllFaults f;
    auto add = [&f](std::vector<std::string> more) { f.text.insert(f.text.end(), more.begin(), more.end()); };
    // The order of these calls is the order of the messages, so CheckRegister reports a
    // calibrator's fault before a method's.
    add(Faults(lab.calibrators, CheckCalibrator, CalibratorKey, ": внесён в реестр эталонов дважды", f.cal));
    add(Faults(lab.auxiliaries, CheckAux, AuxKey, ": внесён в реестр дважды", f.aux));
    add(Faults(lab.methods, CheckMethod, MethodKey, ": пределы условий заданы дважды", f.method));
    for (std::string &t : f.text) t = Capital(t);
    return f;
}

template <class T>
void DropMarked(std::vector<T> &list, const std::vector<bool> &bad) {
    // The kept entries move up, so indexes taken before the call no longer fit the list after it.
    std::vector<T> kept;
    for (size_t i = 0; i < list.size(); ++i)
        if (!bad[i]) kept.push_back(list[i]);
    list.swap(kept);
}

bool ReadRange(const std::string &text, Range &out) {
    const size_t dots = text.find("..");
    double a, b;
    // For 15..25 the dots are at 2, giving 15 and 25; ParseNumber allows blanks around either
    // number. Reversed ends are refused, and out is left alone on failure.
    if (dots == std::string::npos || !ParseNumber(text.substr(0, dots), a) || !ParseNumber(text.substr(dots + 2), b) ||
        a > b)
        return false;
    out.min = a, out.max = b;
    return true;
}

std::string RangeText(const Range &r) { return r.Given() ? NumberText(r.min) + ".." + NumberText(r.max) : ""; }

}  // namespace

const std::vector<std::string> &CalibratorClasses() {
    static const std::vector<std::string> classes = {"А0", "A", "B"};
    return classes;
}

std::string CalibratorClass(const std::string &text) {
    // What an operator may type for them: Latin and Cyrillic look-alikes.
    static const struct {
        const char *typed, *cls;
    } kSpellings[] = {{"А0", "А0"}, {"A0", "А0"}, {"а0", "А0"}, {"a0", "А0"}, {"A", "A"}, {"А", "A"},
                      {"a", "A"},   {"а", "A"},   {"B", "B"},   {"В", "B"},   {"b", "B"}, {"в", "B"}};
    // Look-alike letters differ in their bytes, so a class typed by hand must pass through here
    // before it is compared with CalibratorClasses. Anything not in the table gives an empty
    // string, which CheckAccuracy reports as an unknown class.
    const std::string t = Trimmed(text);
    for (const auto &s : kSpellings)
        if (t == s.typed) return s.cls;
    return {};
}

const ReferenceStandard *FindCalibrator(const LabSettings &lab, const std::string &serial) {
    const std::string sn = Trimmed(serial);
    // A blank serial finds nothing, so it cannot match an entry that has none. The pointer
    // returned leads into lab.calibrators and dies when that list changes.
    if (sn.empty()) return nullptr;
    for (const ReferenceStandard &r : lab.calibrators)
        if (Trimmed(r.serial) == sn) return &r;
    return nullptr;
}

const MethodLimits *FindMethod(const LabSettings &lab, const std::string &document) {
    const std::string doc = Trimmed(document);
    if (doc.empty()) return nullptr;
    for (const MethodLimits &m : lab.methods)
        if (Trimmed(m.document) == doc) return &m;
    return nullptr;
}

std::string EntryName(const ReferenceStandard &r) { return Named("калибратор", Trimmed(r.model), Trimmed(r.serial)); }
std::string EntryName(const AuxInstrument &a) { return Named(AuxOf(a.kind).name, Trimmed(a.model), Trimmed(a.serial)); }
const char *AuxKindKey(AuxKind k) { return AuxOf(k).key; }

std::string CheckRegister(const LabSettings &lab) {
    AllFaults f = FaultsOf(lab);
    // Only the first message is returned, enough for SaveLab to refuse; DropUnsound hands back the
    // full list.
    return f.text.empty() ? std::string() : f.text.front();
}

double ReferenceFigures::drift_kPa() const {
    // The drift is unknown unless both the rate and the age are known. A rate of 0.02 kPa per year
    // over 1.5 years gives 0.03 kPa.
    return std::isfinite(drift_kPa_per_year) && std::isfinite(years_since_calibration)
               ? drift_kPa_per_year * years_since_calibration
               : kNaN;
}

ReferenceFigures FiguresOf(const ReferenceStandard &r, int year, int month, int day) {
    // The values are given by position, so they depend on the order of the members in
    // ReferenceFigures.
    ReferenceFigures f{kNaN, kNaN, "", kNaN, kNaN, kNaN, kNaN};
    // At most one statement of accuracy is taken, U with its k before the class and the class
    // before the limit. A checked entry has just one of them, so the order matters only for
    // unchecked ones.
    if (r.expanded_kPa > 0) f.expanded_kPa = r.expanded_kPa, f.k = r.k;
    else if (!r.accuracy_class.empty()) f.accuracy_class = CalibratorClass(r.accuracy_class);
    else if (r.mpe_kPa > 0) f.mpe_kPa = r.mpe_kPa;
    if (r.resolution_kPa > 0) f.resolution_kPa = r.resolution_kPa;
    if (r.drift_kPa_per_year > 0) f.drift_kPa_per_year = r.drift_kPa_per_year;
    int y, m, d;
    // A date after the given day counts as age zero, not as a negative drift. From 2024-01-01 to
    // 2025-01-01 there are 366 days, which is about 1.002 years. Without a readable date the age
    // stays NaN.
    if (ParseDate(r.date, y, m, d))
        f.years_since_calibration = std::max(0.0, double(DaysOf(year, month, day) - DaysOf(y, m, d)) / 365.25);
    return f;
}

bool SpecOf(const ReferenceStandard &r, double p_max_kPa, int year, int month, int day, ReferenceSpec &out) {
    const ReferenceFigures f = FiguresOf(r, year, month, day);
    ReferenceSpec ref;
    if (std::isfinite(f.expanded_kPa)) {
        ref.cert_U_kPa = f.expanded_kPa;
        ref.cert_k = f.k;
    } else if (!f.accuracy_class.empty()) {
        // p_max_kPa is passed on because the class has to be turned into figures for a particular
        // range; when that fails, so does the whole call.
        if (!ClassSpec(f.accuracy_class, p_max_kPa, ref)) return false;
    } else if (std::isfinite(f.mpe_kPa) && p_max_kPa > 0) {
        // a limit in kPa over the whole range
        ref.p_max_kPa = p_max_kPa;
        // The limit becomes a share of the range: 0.05 kPa over 100 kPa is 0.0005. The branch
        // condition keeps the divisor above zero.
        ref.mpe_range = f.mpe_kPa / p_max_kPa;
        ref.mpe_reading = 0;
    } else {
        return false;
    }
    ref.label = Trimmed(r.certificate);
    // A figure that is not known is not copied, so the spec keeps its own default and no NaN gets
    // into the budget.
    if (std::isfinite(f.resolution_kPa)) ref.resolution_kPa = f.resolution_kPa;
    if (std::isfinite(f.drift_kPa())) ref.drift_kPa = f.drift_kPa();
    // Everything is built in ref and copied at the end, so out is unchanged when the call returns
    // false.
    out = ref;
    return true;
}

// ---- the settings file ------------------------------------------------

void RegisterReader::CloseEntry() {
    // The flag belongs to the last entry of the current kind, hence the index size() - 1. The
    // index is noted rather than the entry erased, so the later checks still see it and can name
    // it.
    if (!currentBad_) return;
    if (kind_ == Kind::Calibrator) badCal_.push_back(lab_.calibrators.size() - 1);
    if (kind_ == Kind::Aux) badAux_.push_back(lab_.auxiliaries.size() - 1);
    if (kind_ == Kind::Method) badMethod_.push_back(lab_.methods.size() - 1);
    currentBad_ = false;
}

void RegisterReader::Section(const std::string &name, int) {
    // This must come before a new entry is added, or the flag of the old entry would be booked on
    // the new one.
    CloseEntry();
    // A section that is not the register's leaves the kind at None, so the values under it go to
    // the caller's own settings.
    kind_ = Kind::None;
    if (name == "calibrator") {
        lab_.calibrators.emplace_back();
        kind_ = Kind::Calibrator;
        return;
    }
    for (const AuxName &a : kAuxNames)
        if (name == a.key) {
            lab_.auxiliaries.emplace_back();
            lab_.auxiliaries.back().kind = a.kind;
            kind_ = Kind::Aux;
            return;
        }
    // The section name carries the document after a blank, as in [method X]; the seven characters
    // cut off are the word and that blank.
    if (name.rfind("method ", 0) == 0) {
        lab_.methods.emplace_back();
        lab_.methods.back().document = Trimmed(name.substr(7));
        kind_ = Kind::Method;
    }
}

namespace {

// The keys every certificate has.
template <class T>
bool CertificateKey(T &e, const std::string &key, const std::string &value) {
    std::string *field = key == "model"         ? &e.model
                         : key == "serial"      ? &e.serial
                         : key == "certificate" ? &e.certificate
                         : key == "issuer"      ? &e.issuer
                         : key == "date"        ? &e.date
                         : key == "due"         ? &e.due
                                                : nullptr;
    // The result tells whether the key was one of these. A calibrator goes on to its own keys when
    // it was not, while an auxiliary instrument has no others.
    if (field) *field = value;
    return field != nullptr;
}

}  // namespace

std::string RegisterReader::Value(const std::string &key, const std::string &value) {
    std::string why;
    auto number = [&](double &out) {
        if (!ParseNumber(value, out) || !std::isfinite(out)) why = key + ": не число (пишется с точкой)";
    };
    if (kind_ == Kind::Calibrator) {
        ReferenceStandard &r = lab_.calibrators.back();
        // A key known here takes any text; dates and blanks are judged later in CheckCalibrator,
        // when the entry is complete.
        if (CertificateKey(r, key, value)) return {};
        if (key == "expanded_uncertainty") number(r.expanded_kPa);
        else if (key == "k") number(r.k);
        else if (key == "class") r.accuracy_class = value;
        else if (key == "mpe") number(r.mpe_kPa);
        else if (key == "resolution") number(r.resolution_kPa);
        else if (key == "drift") number(r.drift_kPa_per_year);
        else if (key == "type_number") r.type_number = value;
    } else if (kind_ == Kind::Aux) {
        CertificateKey(lab_.auxiliaries.back(), key, value);
    } else if (kind_ == Kind::Method) {
        MethodLimits &m = lab_.methods.back();
        Range *r = key == "temperature" ? &m.temperature_C
                   : key == "humidity"  ? &m.humidity_pct
                   : key == "pressure"  ? &m.pressure_kPa
                                        : nullptr;
        // An empty value leaves the range as not given, which is no fault.
        if (r && !value.empty() && !ReadRange(value, *r)) why = key + ": пределы «от..до», например 15..25";
        if (key == "outside") {
            if (value == "record") m.allowDeviation = true;
            else if (value == "refuse") m.allowDeviation = false;
            else why = "outside: refuse или record";
        }
    }
    // One unreadable value condemns the whole entry. The figure keeps its earlier value, so a
    // mistyped drift would stay at 0, pass CheckAccuracy and quietly drop out of the budget.
    // Unknown keys leave why empty and are ignored.
    if (!why.empty()) currentBad_ = true;
    return why;
}

std::vector<std::string> RegisterReader::DropUnsound() {
    // No header follows the last entry, so it has to be closed here. Call this once, after the
    // last line: the noted indexes are not cleared and would not fit the shortened lists.
    CloseEntry();
    kind_ = Kind::None;
    // The checks run over the full lists, unreadable entries included, so a duplicate of such an
    // entry is still found. The flags for unreadable values are then added to the same vectors.
    AllFaults f = FaultsOf(lab_);
    for (size_t i : badCal_) f.cal[i] = true;
    for (size_t i : badAux_) f.aux[i] = true;
    for (size_t i : badMethod_) f.method[i] = true;
    // The messages look entries up by index, so they must be made before the lists are shortened
    // below.
    for (size_t i : badCal_)
        f.text.push_back(Capital(EntryName(lab_.calibrators[i])) + ": значение не прочитано, запись не используется");
    for (size_t i : badAux_)
        f.text.push_back(Capital(EntryName(lab_.auxiliaries[i])) + ": значение не прочитано, запись не используется");
    for (size_t i : badMethod_)
        f.text.push_back("Методика «" + lab_.methods[i].document + "»: значение не прочитано, пределы не используются");
    DropMarked(lab_.calibrators, f.cal);
    DropMarked(lab_.auxiliaries, f.aux);
    DropMarked(lab_.methods, f.method);
    return f.text;
}

LabSettings RegisterFromText(const std::string &text) {
    // Lines are split as in LoadLab, but only register sections are used and no faults are
    // returned: an unsound entry is simply absent from the result.
    LabSettings lab;
    RegisterReader reg(lab);
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        line = Trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            reg.Section(Trimmed(line.substr(1, line.size() - 2)), n);
            continue;
        }
        const size_t eq = line.find('=');
        // A line without '=' or outside a register entry is skipped.
        if (eq != std::string::npos && reg.InEntry())
            reg.Value(Trimmed(line.substr(0, eq)), Trimmed(line.substr(eq + 1)));
    }
    reg.DropUnsound();
    return lab;
}

std::string RegisterText(const LabSettings &lab) {
    std::ostringstream out;
    auto line = [&out](const char *key, const std::string &value) {
        // An empty value gets no line at all and reads back as empty, since that is what a new
        // entry starts with.
        if (!value.empty()) out << key << " = " << value << "\n";
    };
    auto number = [&line](const char *key, double v) {
        // Zero stands for not stated, so it is left out too. CheckAccuracy counts on this when it
        // asks which way the accuracy was given.
        if (v != 0) line(key, NumberText(v));
    };
    for (const ReferenceStandard &r : lab.calibrators) {
        out << "\n[calibrator]\n";
        line("model", r.model), line("serial", r.serial), line("certificate", r.certificate);
        line("issuer", r.issuer), line("date", r.date), line("due", r.due);
        number("expanded_uncertainty", r.expanded_kPa), number("k", r.k), line("class", r.accuracy_class);
        number("mpe", r.mpe_kPa), number("resolution", r.resolution_kPa), number("drift", r.drift_kPa_per_year);
        line("type_number", r.type_number);
    }
    for (const AuxInstrument &a : lab.auxiliaries) {
        // The kind is stored in the section name alone, where RegisterReader::Section picks it up
        // again.
        out << "\n[" << AuxKindKey(a.kind) << "]\n";
        line("model", a.model), line("serial", a.serial), line("certificate", a.certificate);
        line("issuer", a.issuer), line("date", a.date), line("due", a.due);
    }
    for (const MethodLimits &m : lab.methods) {
        out << "\n[method " << m.document << "]\n";
        line("temperature", RangeText(m.temperature_C)), line("humidity", RangeText(m.humidity_pct));
        // outside is written for both settings, so the file shows what happens when conditions
        // leave the range. A range that is not given becomes an empty text and gets no line.
        line("pressure", RangeText(m.pressure_kPa)), line("outside", m.allowDeviation ? "record" : "refuse");
    }
    return out.str();
}

}  // namespace metrology
