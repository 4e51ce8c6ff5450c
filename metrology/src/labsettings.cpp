// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings file read and written, due dates, protocol number formats.
#include "metrology/labsettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "metrology/limits.h"
#include "register_file.h"
#include <tvmplat/input_file.hpp>

namespace metrology {

namespace {

// Where each setting lives in the file.
struct Key {
    const char *section, *key;
};
// LoadLab matches lines against these pairs, while SaveLab writes the same names as literal text.
// A key renamed here must be renamed there too, or a saved value is not read back.
constexpr Key kName{"lab", "name"}, kAddress{"lab", "address"}, kCountry{"lab", "country"},
    kAccreditation{"lab", "accreditation"}, kSignKey{"lab", "sign_key"}, kRule{"decision", "rule"},
    kTurLimit{"decision", "tur_limit"}, kCertNo{"reference", "certificate"}, kCertDue{"reference", "due"},
    kFormat{"protocol", "number_format"}, kCipher{"fund", "cipher"}, kCurrentMpe{"uncertainty", "current_mpe_ma"},
    kCurrentResolution{"uncertainty", "current_resolution_ma"};
// In this section the key is the model itself, so it has no Key entry and LoadLab tests the
// section alone.
constexpr const char *kTypesSection = "types";
// A current figure above 1 mA is no CMU's.
constexpr double kCurrentFigureMax = 1.0;

constexpr double kTurLimitMax = 100.0;
// A settings file is a few lines: anything larger is not one.
constexpr std::size_t kMaxLabFile = 64 * 1024;

std::string Trim(const std::string &s) {
    // The carriage return is in the set so that a file with CRLF line ends reads the same, since
    // getline strips just the line feed. Once a is found, a last such character exists too, so the
    // length cannot underflow.
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool HasControl(const std::string &s) {
    // The bytes are taken as unsigned because UTF-8 letters have bytes from 0x80 up; as signed
    // chars they would be negative and pass for control characters. A line feed counts as control,
    // which keeps a value from spilling onto a second line of the settings file.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool DaysInMonth(int y, int m, int &days) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes the table, and days stays unset on failure.
    if (m < 1 || m > 12) return false;
    // By this rule 2024 and 2000 are leap years and 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    days = kDays[m - 1] + (m == 2 && leap);
    return true;
}

void MakeDirs(const std::string &path) {
    // Starts at 1 to pass over a leading slash and makes one directory for each later slash,
    // parents first; the last component is the file and is not made. Results are ignored because a
    // directory that exists also fails, and a real failure shows when SaveLab creates its file
    // there.
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

}  // namespace

std::string DefaultLabPath() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME. With neither usable the path is
    // empty, which SaveLab refuses with a message of its own.
    if (config && *config == '/') return std::string(config) + "/tvm/lab.ini";
    if (home && *home) return std::string(home) + "/.config/tvm/lab.ini";
    return {};
}

bool ParseDate(const std::string &text, int &year, int &month, int &day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // Digits are tested one by one because atoi would accept signs and spaces: " 1" would
    // otherwise pass as a day.
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return false;
    const int y = std::atoi(text.substr(0, 4).c_str()), m = std::atoi(text.substr(5, 2).c_str()),
              d = std::atoi(text.substr(8, 2).c_str());
    int days = 0;
    // The short-circuit order matters: days is set by DaysInMonth before d is compared with it.
    // 2023-02-29 fails here, as days is 28.
    if (y < 1900 || !DaysInMonth(y, m, days) || d < 1 || d > days) return false;
    // The outputs are written on success only, so a caller must not read them after false.
    year = y, month = m, day = d;
    return true;
}

bool DuePassed(const std::string &due, int year, int month, int day) {
    int y = 0, m = 0, d = 0;
    if (!ParseDate(due, y, m, d)) return false;
    // Packing a date into one number keeps calendar order: 20250401 is greater than 20250331. The
    // comparison is strict, so the due day itself still counts as in time. A due date that is
    // empty or malformed returned false above.
    return year * 10000 + month * 100 + day > y * 10000 + m * 100 + d;
}

bool CertificateOverdue(const LabSettings &lab, int year, int month, int day) {
    return DuePassed(lab.ref_cert_due, year, month, day);
}

std::string FormatProblem(const std::string &format) {
    int counters = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // The index moves to the character after the percent sign; a percent sign at the end has
        // none and is reported.
        if (++i >= format.size()) return "«%» в конце";
        const char c = format[i];
        if (c == '%' || c == 'Y') continue;
        size_t j = i;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        // Up to two width digits may stand before n, so %n, %6n and %06n pass and %006n does not.
        // Moving i to the n lets the loop go on after it.
        if (j < format.size() && format[j] == 'n' && j - i <= 2) {
            ++counters;
            i = j;
            continue;
        }
        return std::string("неизвестный знак «%") + c + "»";
    }
    // Without a counter every protocol of a year would get the same number, and with two the
    // number would stand twice. %Y is optional and may repeat.
    if (counters != 1) return "нужен ровно один счётчик %n (например %Y/%06n)";
    if (HasControl(format) || format.size() > 32) return "не более 32 знаков в одну строку";
    return {};
}

std::string FormatProtocolNumber(const std::string &format, int year, int64_t n) {
    // The format is validated first, and the loop below leans on it: a character always follows a
    // percent sign, and whatever is neither % nor Y is a width ending in n. An empty result means
    // there is no usable format.
    if (format.empty() || !FormatProblem(format).empty()) return {};
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        const char c = format[++i];
        if (c == '%') {
            out += '%';
        } else if (c == 'Y') {
            out += std::to_string(year);
        } else {
            int width = 0;
            while (format[i] >= '0' && format[i] <= '9') width = width * 10 + (format[i++] - '0');
            // The width is a minimum, filled with zeros on the left; a longer number is kept
            // whole. With %Y/%06n, year 2025 and n = 42 give 2025/000042, and with %2n the number
            // 1234 stays 1234.
            std::string digits = std::to_string(n);
            if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
            out += digits;  // format[i] is the 'n'
        }
    }
    return out;
}

namespace {

// One check per field: "" or the message naming it, and how a bad value
// goes back to its default.
struct FieldCheck {
    // Both are plain function pointers, so the lambdas in kChecks must not capture anything. The
    // check must accept what reset leaves behind, or SaveLab would refuse settings that LoadLab
    // has just repaired.
    std::string (*check)(const LabSettings &);
    void (*reset)(LabSettings &);
};

std::string CheckText(const std::string &text, const char *field) {
    // size() counts UTF-8 bytes, not characters; a Cyrillic letter takes two of them.
    if (HasControl(text) || text.size() > 240) return std::string(field) + ": не более 80 знаков в одну строку";
    return {};
}

// The table serves two callers: CheckLab stops at the first message and changes nothing, while
// LoadLab runs every row and resets what fails. The row order is therefore the order in which
// faults are reported.
const FieldCheck kChecks[] = {
    {[](const LabSettings &l) { return CheckText(l.name, "Наименование лаборатории"); },
     [](LabSettings &l) { l.name.clear(); }},
    {[](const LabSettings &l) { return CheckText(l.address, "Адрес лаборатории"); },
     [](LabSettings &l) { l.address.clear(); }},
    {[](const LabSettings &l) {
         const std::string &c = l.country;
         const bool ok = c.empty() || (c.size() == 2 && c[0] >= 'A' && c[0] <= 'Z' && c[1] >= 'A' && c[1] <= 'Z');
         return ok ? std::string() : std::string("Код страны: две латинские заглавные буквы (ISO 3166), например RU");
     },
     [](LabSettings &l) { l.country.clear(); }},
    {[](const LabSettings &l) { return CheckText(l.accreditation, "Номер аккредитации"); },
     [](LabSettings &l) { l.accreditation.clear(); }},
    {[](const LabSettings &l) {
         // Written as a condition to be met, so a NaN fails it like any number out of range.
         const bool ok = l.tur_limit > 0 && l.tur_limit <= kTurLimitMax;
         return ok ? std::string() : "Предел TUR: число больше нуля, не больше " + NumberText(kTurLimitMax);
     },
     [](LabSettings &l) { l.tur_limit = kDefaultTurLimit; }},
    {[](const LabSettings &l) {
         const bool ok = l.sign_cipher.empty() || IsSignCipher(l.sign_cipher);
         return ok ? std::string() : std::string("Шифр знака поверки: от одной до трёх заглавных русских букв А–Я");
     },
     [](LabSettings &l) { l.sign_cipher.clear(); }},
    {[](const LabSettings &l) {
         for (size_t i = 0; i < l.types.size(); ++i) {
             const InstrumentType &t = l.types[i];
             // The forbidden characters are the ones the file format uses: '=' ends the model,
             // brackets mark a section, and ';' starts a comment or parts the fields of the value.
             // A model holding one would not come back the same from a saved file.
             if (t.interval_months <= 0 || t.mitype_number.empty() || t.model.empty() ||
                 HasControl(t.model + t.mitype_number + t.modification) ||
                 t.model.find_first_of("=[];") != std::string::npos || t.mitype_number.find(';') != std::string::npos ||
                 t.modification.find(';') != std::string::npos)
                 return "Типы СИ, строка " + std::to_string(i + 1) + ": модель, номер в госреестре и интервал > 0";
             // Each model is looked for only among the rows above it, so the message names the
             // second occurrence, counted from 1.
             if (FindType(std::vector<InstrumentType>(l.types.begin(), l.types.begin() + long(i)), t.model))
                 return "Типы СИ, строка " + std::to_string(i + 1) + ": модель «" + t.model + "» второй раз";
         }
         return std::string();
     },
     [](LabSettings &l) { l.types.clear(); }},
    {[](const LabSettings &l) {
         const bool ok = l.current_mpe_mA > 0 && l.current_mpe_mA <= kCurrentFigureMax;
         return ok ? std::string() : "Погрешность измерения тока: число больше нуля, не больше 1 мА";
     },
     [](LabSettings &l) { l.current_mpe_mA = LabSettings{}.current_mpe_mA; }},
    {[](const LabSettings &l) {
         const bool ok = l.current_resolution_mA >= 0 && l.current_resolution_mA <= kCurrentFigureMax;
         return ok ? std::string() : "Разрешение измерения тока: число от 0 до 1 мА";
     },
     [](LabSettings &l) { l.current_resolution_mA = LabSettings{}.current_resolution_mA; }},
    {[](const LabSettings &l) { return CheckText(l.ref_cert_no, "Свидетельство эталона"); },
     [](LabSettings &l) { l.ref_cert_no.clear(); }},
    {[](const LabSettings &l) {
         int y, m, d;
         const bool ok = l.ref_cert_due.empty() || ParseDate(l.ref_cert_due, y, m, d);
         return ok ? std::string() : std::string("Срок действия свидетельства: дата ГГГГ-ММ-ДД");
     },
     [](LabSettings &l) { l.ref_cert_due.clear(); }},
    {[](const LabSettings &l) {
         // An empty format is allowed and means none is set, though FormatProblem alone would
         // reject it for lacking a counter.
         if (l.protocol_format.empty()) return std::string();
         const std::string why = FormatProblem(l.protocol_format);
         return why.empty() ? why : "Формат номера протокола: " + why;
     },
     [](LabSettings &l) { l.protocol_format.clear(); }},
};

}  // namespace

std::string CheckLab(const LabSettings &lab) {
    for (const FieldCheck &f : kChecks)
        if (std::string why = f.check(lab); !why.empty()) return why;
    return {};
}

// The file as a whole in the settings' own words; "" when it can be read.
std::string FileFault(const tvmplat::InputFile &f) {
    using tvmplat::InputFault;
    // Missing gives no message because LoadLab treats an absent file as default settings. The
    // NotText text begins with the line number, which LoadLab joins to the path with a bare colon
    // to give path:line.
    switch (f.fault) {
    case InputFault::None:
    case InputFault::Missing: return {};
    case InputFault::Unreadable: return std::string("не читается (") + std::strerror(f.sys_errno) + ")";
    case InputFault::Folder: return "это папка, а не файл настроек";
    case InputFault::NotRegular: return "не обычный файл (FIFO, устройство или сокет); не читается";
    case InputFault::TooLarge: return "больше " + std::to_string(kMaxLabFile / 1024) + " КиБ; не файл настроек";
    case InputFault::NotText: return std::to_string(f.line) + ": не текст (двоичные данные или не UTF-8)";
    }
    return {};
}

namespace {

// A line of the types table into types; a bad line or a model named twice
// is named by where (file:line) and left out.
template <class Fault>
void ReadTypeLine(const std::string &model, const std::string &value, const std::string &where,
                  std::vector<InstrumentType> &types, Fault &fault) {
    InstrumentType t;
    std::string why;
    // ParseTypeLine fills t, so the duplicate and control character tests must come after it. Of
    // two lines with one model the first is kept.
    if (!ParseTypeLine(model, value, t, why)) return fault(where + ": " + why);
    if (FindType(types, t.model)) return fault(where + ": тип «" + t.model + "» указан второй раз");
    if (HasControl(t.model + t.mitype_number + t.modification))
        return fault(where + ": тип «" + t.model + "»: управляющие символы");
    types.push_back(t);
}

}  // namespace

bool LoadLab(const std::string &path, LabSettings &out, std::string &err, bool *unusable) {
    // The output is at its defaults before anything can fail, so a caller has usable settings
    // whatever is returned. err is only appended to and decides the final result, so it must come
    // in empty.
    out = LabSettings{};
    if (unusable) *unusable = false;
    const tvmplat::InputFile file = tvmplat::ReadInputFile(path, kMaxLabFile);
    if (file.fault == tvmplat::InputFault::Missing) return true;
    if (const std::string why = FileFault(file); !why.empty()) {
        err = path + (file.fault == tvmplat::InputFault::NotText ? ":" : ": ") + why;
        if (unusable) *unusable = true;
        return false;
    }
    // Every fault is named, each on a line of its own.
    auto fault = [&err](const std::string &what) { err += (err.empty() ? "" : "\n") + what; };
    std::istringstream in(file.data);
    std::string line, section;
    LabSettings lab;
    // The reader fills the register lists of this same lab, which must outlive it.
    RegisterReader reg(lab);
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            // The reader hears of every section, even those not its own, because a header is what
            // closes the register entry before it.
            reg.Section(section, lineNo);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            fault(path + ":" + std::to_string(lineNo) + ": не раздел [...] и не строка «ключ = значение»");
            continue;
        }
        // Only the first '=' splits the line, so a value may contain more of them.
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        auto is = [&](const Key &k) { return section == k.section && key == k.key; };
        // Inside a register entry the reader takes every key. It goes first because names such as
        // certificate and due also occur under [reference]. Outside it, an unknown key is ignored
        // without a fault.
        if (reg.InEntry()) {
            if (std::string why = reg.Value(key, value); !why.empty())
                fault(path + ":" + std::to_string(lineNo) + ": " + why);
        } else if (section == kTypesSection) {
            ReadTypeLine(key, value, path + ":" + std::to_string(lineNo), lab.types, fault);
        } else if (is(kName)) lab.name = value;
        else if (is(kCipher)) lab.sign_cipher = value;
        else if (is(kAddress)) lab.address = value;
        else if (is(kCountry)) lab.country = value;
        else if (is(kAccreditation)) lab.accreditation = value;
        else if (is(kSignKey)) lab.sign_key = value;
        else if (is(kCertNo)) lab.ref_cert_no = value;
        else if (is(kCertDue)) lab.ref_cert_due = value;
        else if (is(kFormat)) lab.protocol_format = value;
        else if (is(kRule)) {
            if (!RuleFromKey(value, lab.rule)) {
                fault(path + ":" + std::to_string(lineNo) + ": rule: simple, guarded, guarded_korr или tur");
                lab.rule = Rule::Simple;
            }
        } else if (is(kCurrentMpe) || is(kCurrentResolution)) {
            double &v = is(kCurrentMpe) ? lab.current_mpe_mA : lab.current_resolution_mA;
            // ParseNumber leaves v alone on failure, so the reset is needed: if the key stands
            // twice, the earlier value would otherwise survive.
            if (!ParseNumber(value, v)) {
                fault(path + ":" + std::to_string(lineNo) + ": " + key + ": не число");
                v = is(kCurrentMpe) ? LabSettings{}.current_mpe_mA : LabSettings{}.current_resolution_mA;
            }
        } else if (is(kTurLimit)) {
            if (!ParseNumber(value, lab.tur_limit)) {
                fault(path + ":" + std::to_string(lineNo) + ": tur_limit: не число");
                lab.tur_limit = kDefaultTurLimit;
            }
        }
    }
    // A bad value goes back to its default; the rest is kept.
    for (const FieldCheck &f : kChecks)
        if (std::string why = f.check(lab); !why.empty()) {
            fault(path + ": " + why);
            f.reset(lab);
        }
    // A register entry that is not sound is not used: its calibrator is
    // then not in the register, and runs with it do not start.
    for (const std::string &why : reg.DropUnsound()) fault(path + ": " + why);
    // The settings are handed over even when faults were found, with the bad parts defaulted or
    // dropped. False with unusable still false means a partly read file; with unusable true
    // nothing was read.
    out = lab;
    return err.empty();
}

bool SaveLab(const std::string &path, const LabSettings &lab, std::string &err) {
    // All checks run before the disk is touched, so refused settings leave the old file as it was.
    if (std::string bad = CheckLab(lab); !bad.empty()) {
        err = bad;
        return false;
    }
    if (std::string bad = CheckRegister(lab); !bad.empty()) {
        err = bad;
        return false;
    }
    if (path.empty()) {
        err = "не задан каталог настроек (HOME)";
        return false;
    }
    MakeDirs(path);
    std::ostringstream text;
    // The names here must match the Key constants and what RegisterReader accepts. sign_key is
    // left out when empty, while other empty values are written as blank lines to fill in. The
    // current figures get nine decimals, so 0.00000025 mA is kept in full.
    text << "; laboratory settings of the TVM workstation (UTF-8)\n"
         << "[lab]\nname = " << lab.name << "\naddress = " << lab.address << "\ncountry = " << lab.country
         << "\naccreditation = " << lab.accreditation
         << (lab.sign_key.empty() ? std::string() : "\nsign_key = " + lab.sign_key)
         << "\n\n[decision]\nrule = " << RuleKey(lab.rule) << "\ntur_limit = " << NumberText(lab.tur_limit)
         << "\n\n[reference]\ncertificate = " << lab.ref_cert_no << "\ndue = " << lab.ref_cert_due
         << "\n\n[uncertainty]\ncurrent_mpe_ma = " << NumberText(lab.current_mpe_mA, 9)
         << "\ncurrent_resolution_ma = " << NumberText(lab.current_resolution_mA, 9)
         << "\n\n[protocol]\nnumber_format = " << lab.protocol_format << "\n\n[fund]\ncipher = " << lab.sign_cipher
         << "\n\n; model = register number; modification; verification interval in months\n[types]\n";
    for (const InstrumentType &t : lab.types) text << t.model << " = " << TypeLineValue(t) << "\n";
    text << RegisterText(lab);
    // A new file of our own beside it (mkstemp: never through a name someone
    // planted), written whole, then renamed over the settings.
    std::string tmp = path + ".XXXXXX";
    // mkstemp replaces the X characters inside tmp, so from here on tmp holds the real name that
    // is renamed or removed below.
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        err = path + ": не записывается (" + std::strerror(errno) + ")";
        return false;
    }
    const std::string data = text.str();
    bool written = fchmod(fd, 0644) == 0;
    for (size_t at = 0; written && at < data.size();) {
        // write may take only part of the data, so at advances by what was accepted and the loop
        // goes on from there. An interrupted call is retried, and a return of zero counts as
        // failure so the loop cannot spin.
        const ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) at += size_t(n);
    }
    // The data must reach the disk before the rename, or a power loss could leave the settings
    // name on an incomplete file.
    written = written && fsync(fd) == 0;
    // close can report a write error that came late, so its result counts too.
    if (close(fd) != 0) written = false;
    if (!written) {
        err = path + ": не записывается (" + std::strerror(errno) + ")";
        std::remove(tmp.c_str());
        return false;
    }
    // The rename replaces the old file in one step, so a reader sees either the old settings or
    // the new ones. It works because the temporary file lies in the same directory, hence on the
    // same file system.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        err = path + ": не записывается (" + std::strerror(errno) + ")";
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace metrology
