// SPDX-License-Identifier: GPL-3.0-or-later
// Procedure files read from INI and checked field by field, each fault with its line.
#include "procfile.h"

#include <tvmplat/input_file.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace tvmrun {

// The names stand in the order of Kind's enumerators, because the value is the index. A new kind
// needs its name at the same place here, as nothing checks the range.
const char *KindName(Kind kind) {
    static const char *const names[] = {"verification", "calibration", "relay", "hart"};
    return names[int(kind)];
}

namespace {

// ---- the INI text ---------------------------------------------------------------

struct Entry {
    // The line the key stands on, counted from 1, so that a fault found long after parsing can
    // still point to it.
    int line;
    std::string key, value;
};

// Entries keep the file's order and may repeat a key. CheckKeys reports repeats, Get takes the
// first, and All takes them in order, which is how the list of points keeps its sequence.
struct Section {
    int line = 0;
    std::vector<Entry> entries;
};

// Cuts spaces and tabs only. A text of nothing else gives an empty string, and the carriage return
// of a Windows line end is left for Parse to remove.
std::string Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// Changes ASCII letters only, whatever the locale. The bytes of UTF-8 letters are all above 'z' or
// negative as char, so they pass through unchanged.
std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// ---- values -------------------------------------------------------------------------

// A decimal number with "." whatever the locale; the whole text, finite.
// One beyond what a double holds is still a number, only out of any range
// (1e400 as infinity, 1e-400 as 0), and says so.
bool ToNumber(const std::string &text, double &out) {
    const char *b = text.data(), *e = b + text.size();
    // std::from_chars takes a minus sign but no plus, so a leading "+" is stepped over first.
    if (b != e && *b == '+') ++b;
    double v = 0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    // Anything left after the number fails the whole text, so "12 kPa" and "1,5" are refused and
    // not read as 12 and 1. An empty text stops at its start with an error code and is refused
    // further down.
    if (r.ptr != e) return false;
    if (r.ec == std::errc::result_out_of_range) {
        const size_t exp = text.find_first_of("eE");
        // from_chars does not tell overflow from underflow by its code alone, so the exponent's
        // sign decides. "1e-400" has a minus after the "e" and becomes 0, "-1e400" has one only in
        // front and becomes minus infinity.
        const bool tiny = exp != std::string::npos && text.find('-', exp) != std::string::npos;
        v = tiny ? 0.0 : text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        out = v;
        return true;
    }
    // from_chars also reads "inf" and "nan" as values; typed out like that they are not numbers
    // here.
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// A number that fits a float: false with why = "is not a number" or "is out of range".
bool ToFloat(const std::string &text, float &out, bool *outOfRange = nullptr) {
    double v = 0;
    if (outOfRange) *outOfRange = false;
    if (!ToNumber(text, v)) return false;
    // Infinity from ToNumber fails this comparison too, so both 1e39, which a double holds but a
    // float does not, and 1e400 are reported as out of range and not as bad text.
    if (!(std::fabs(v) <= double(std::numeric_limits<float>::max()))) {
        if (outOfRange) *outOfRange = true;
        return false;
    }
    out = float(v);
    return true;
}

// Decimal digits with an optional sign, and the whole text must be used. It fails both on "12.5"
// and on a number beyond 32 bits; Integer tells the two apart. out is written only on success.
bool ToInt(const std::string &text, int32_t &out) {
    const char *b = text.data(), *e = b + text.size();
    if (b != e && *b == '+') ++b;
    int32_t v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    out = v;
    return true;
}

bool ToBool(const std::string &text, bool &out) {
    const std::string t = Lower(text);
    if (t == "yes" || t == "true" || t == "1" || t == "on" || t == "да") return out = true, true;
    if (t == "no" || t == "false" || t == "0" || t == "off" || t == "нет") return out = false, true;
    return false;
}

// ---- reading the sections -------------------------------------------------------------

class Reader {
public:
    // Keeps a reference to the caller's list, so faults from parsing and from each later check
    // collect in one place and the list must outlive the reader.
    explicit Reader(std::vector<Fault> &faults) : faults_(faults) {}

    void Fail(int line, std::string text) { faults_.push_back({line, std::move(text)}); }

    bool Parse(const std::string &text) {
        Section *cur = nullptr;
        std::string curName;
        int no = 0;
        // The bound includes text.size(), so a last line without a newline is read like the
        // others. When no newline is left, nl is the text's end and pos goes one past it, which
        // ends the loop. A final newline gives one more empty line, which is skipped.
        for (size_t pos = 0; pos <= text.size();) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string line = Trim(std::string_view(text).substr(pos, nl - pos));
            // Trimmed again after the carriage return goes, because blanks may stand in front of
            // it: "hold = 20 \r" ends as "hold = 20".
            if (!line.empty() && line.back() == '\r') line = Trim(line.substr(0, line.size() - 1));
            pos = nl + 1;
            ++no;
            // A comment takes a whole line. A ";" or "#" after a value stays part of that value.
            if (line.empty() || line[0] == ';' || line[0] == '#') continue;
            if (line.front() == '[') {
                if (line.back() != ']') {
                    Fail(no, "a section name ends with ']'");
                    cur = nullptr;
                    continue;
                }
                curName = Lower(Trim(line.substr(1, line.size() - 2)));
                // A repeated section is reported and its entries are dropped, so the first one's
                // values stand. The lookup of its line cannot create a section, because count has
                // just found it.
                if (sections_.count(curName)) {
                    Fail(no, "section [" + curName + "] appears twice (first at line " +
                                 std::to_string(sections_[curName].line) + ")");
                    cur = nullptr;
                    continue;
                }
                // A std::map does not move its elements when others are inserted, so this pointer
                // stays good while the rest of the file is read.
                cur = &sections_[curName];
                cur->line = no;
                continue;
            }
            const size_t eq = line.find('=');
            if (eq == std::string::npos) {
                Fail(no, "not a [section] or a key = value line");
                continue;
            }
            if (!cur) {
                // curName still holds the name of a section refused as a repeat, so its keys are
                // passed over without a fault for each. With no name read yet the key is reported.
                if (curName.empty()) Fail(no, "key '" + Trim(line.substr(0, eq)) + "' outside a section");
                continue;
            }
            // Only the first "=" separates, so a value may hold more of them.
            std::string value = Trim(line.substr(eq + 1));
            // One pair of quotes is taken off after trimming, which lets a value keep blanks at
            // its ends. The size check keeps a lone quote from counting as both the opening and
            // the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            cur->entries.push_back({no, Lower(Trim(line.substr(0, eq))), value});
        }
        return true;
    }

    bool Has(const std::string &name) const { return sections_.count(name) != 0; }
    int LineOf(const std::string &name) const {
        auto it = sections_.find(name);
        return it == sections_.end() ? 0 : it->second.line;
    }
    const std::map<std::string, Section> &Sections() const { return sections_; }

    // Keys of a section: every key known, none twice (except repeatable ones).
    void CheckKeys(const std::string &name, const std::vector<const char *> &known,
                   std::initializer_list<const char *> repeatable = {}) {
        // An absent section is no fault here; whether it is needed is for each reader to say.
        auto it = sections_.find(name);
        if (it == sections_.end()) return;
        std::map<std::string, int> seen;
        for (const Entry &e : it->second.entries) {
            const bool isKnown = std::any_of(known.begin(), known.end(), [&](const char *k) { return e.key == k; });
            const bool isRep = std::any_of(repeatable.begin(), repeatable.end(),
                                           [&](const char *k) { return e.key == k; });
            if (!isKnown && !isRep) {
                Fail(e.line, "[" + name + "] unknown key '" + e.key + "'");
                continue;
            }
            if (!isRep && seen.count(e.key)) {
                Fail(e.line, "[" + name + "] key '" + e.key + "' given twice (first at line " +
                                 std::to_string(seen[e.key]) + ")");
                continue;
            }
            // Only the first place of a key is kept, so a third use is also reported against the
            // first line.
            seen.emplace(e.key, e.line);
        }
    }

    // Returns the first entry of that key, or null when the section or key is absent. The pointer
    // leads into sections_, which nothing changes after Parse, so the readers may hold it while
    // they check.
    const Entry *Get(const std::string &name, const char *key) const {
        auto it = sections_.find(name);
        if (it == sections_.end()) return nullptr;
        for (const Entry &e : it->second.entries)
            if (e.key == key) return &e;
        return nullptr;
    }
    std::vector<const Entry *> All(const std::string &name, const char *key) const {
        std::vector<const Entry *> out;
        auto it = sections_.find(name);
        if (it == sections_.end()) return out;
        for (const Entry &e : it->second.entries)
            if (e.key == key) out.push_back(&e);
        return out;
    }

    // A text that fits a field of the record (size - 1 bytes in Windows-1251).
    void Text(const std::string &sec, const char *key, size_t fieldSize, std::string &out) {
        const Entry *e = Get(sec, key);
        if (!e) return;
        // Cp1251Unfit gives back what does not fit, or an empty text when all of it does. It is
        // asked before the length, since the length counts characters in Windows-1251 and not
        // UTF-8 bytes.
        if (const std::string bad = procedure::Cp1251Unfit(e->value); !bad.empty()) {
            Fail(e->line, "[" + sec + "] " + key + ": " + bad + " has no Windows-1251 form; the record cannot hold it");
            return;
        }
        // One byte of the field is kept for the terminator: a field of 40 takes 39 characters. On
        // any fault out keeps the value it had, so a default survives.
        if (procedure::Cp1251Length(e->value) > fieldSize - 1) {
            Fail(e->line, "[" + sec + "] " + key + ": longer than " + std::to_string(fieldSize - 1) + " characters");
            return;
        }
        out = e->value;
    }
    // A number in [lo, hi] (open at an end where open says so).
    bool Number(const std::string &sec, const char *key, float &out, float lo, float hi, const char *range,
                bool required = false, bool loOpen = false) {
        // True means the key was there and its value was stored. False covers both an absent key
        // and a faulty one, and out is then unchanged; a caller that must tell them apart asks Get
        // as well, as ReadSensor does for "lower".
        const Entry *e = Get(sec, key);
        if (!e) {
            if (required) Fail(LineOf(sec), "[" + sec + "] " + key + " is missing");
            return false;
        }
        float v = 0;
        bool huge = false;
        if (!ToFloat(e->value, v, &huge)) {
            Fail(e->line,
                 "[" + sec + "] " + key + ": " +
                     (huge ? e->value + " is out of range (" + range + ")" : "'" + e->value + "' is not a number"));
            return false;
        }
        // loOpen shuts out the lower end itself: with lo 0 and hi 100, the value 0 is refused and
        // 100 is accepted. Without it both ends are allowed.
        if (v < lo || v > hi || (loOpen && v == lo)) {
            Fail(e->line, "[" + sec + "] " + key + ": " + e->value + " is out of range (" + range + ")");
            return false;
        }
        out = v;
        return true;
    }
    void Integer(const std::string &sec, const char *key, int32_t &out, int32_t lo, int32_t hi) {
        const Entry *e = Get(sec, key);
        if (!e) return;
        int32_t v = 0;
        double whole = 0;
        // Digits beyond 32 bits are a whole number out of range.
        const bool fits = ToInt(e->value, v);
        // Sorts out why ToInt failed. "3000000000" has only digits and reads as a number, so it is
        // out of range; "12.5" and "1e3" hold a point or an exponent and are called not whole.
        const bool huge = !fits && e->value.find_first_of(".eE") == std::string::npos && ToNumber(e->value, whole);
        if (!fits && !huge) {
            Fail(e->line, "[" + sec + "] " + key + ": '" + e->value + "' is not a whole number");
            return;
        }
        if (huge || v < lo || v > hi) {
            Fail(e->line, "[" + sec + "] " + key + ": " + e->value + " is out of range (" + std::to_string(lo) +
                              " to " + std::to_string(hi) + ")");
            return;
        }
        out = v;
    }
    void Flag(const std::string &sec, const char *key, bool &out) {
        const Entry *e = Get(sec, key);
        if (!e) return;
        if (!ToBool(e->value, out)) Fail(e->line, "[" + sec + "] " + key + ": '" + e->value + "' is not yes or no");
    }

private:
    std::vector<Fault> &faults_;
    std::map<std::string, Section> sections_;
};

const std::string kSensorSection[4] = {"sensor1", "sensor2", "sensor3", "sensor4"};

// Runs before the other section readers, because they choose their keys and required values by
// p.kind. When the kind is missing or unknown it stays at the default of Procedure, and the fault
// recorded here marks the result as unusable.
void ReadRun(Reader &r, Procedure &p) {
    r.CheckKeys("run", {"kind", "owner", "operator", "method", "class", "periodic", "rule", "tur_limit", "inspection",
                        "functional_check", "deviations", "conformity", "location", "owner_address", "operator_role"});
    if (!r.Has("run")) {
        r.Fail(0, "section [run] is missing (it names the kind of run)");
        return;
    }
    const Entry *kind = r.Get("run", "kind");
    if (!kind) {
        r.Fail(r.LineOf("run"), "[run] kind is missing (verification, calibration, relay or hart)");
    } else {
        const std::string k = Lower(kind->value);
        if (k == "verification") p.kind = Kind::Verification;
        else if (k == "calibration") p.kind = Kind::Calibration;
        else if (k == "relay") p.kind = Kind::Relay;
        else if (k == "hart") p.kind = Kind::Hart;
        else r.Fail(kind->line, "[run] kind: '" + kind->value + "' is not verification, calibration, relay or hart");
    }
    procedure::Conditions &c = p.params.cond;
    r.Text("run", "owner", sizeof(TCond::OwnerName), c.owner);
    r.Text("run", "operator", sizeof(TCond::FIO), c.fio);
    r.Text("run", "class", sizeof(TCond::Class), c.cls);
    r.Flag("run", "periodic", c.periodic);
    r.Text("run", "method", 40, p.methodDoc);
    if (const Entry *rule = r.Get("run", "rule")) {
        // ruleGiven tells a rule named in the file from the default, and turLimitGiven below does
        // the same for the limit. Both stay apart from the values themselves.
        p.ruleGiven = metrology::RuleFromKey(Lower(rule->value), p.rule);
        if (!p.ruleGiven) r.Fail(rule->line, "[run] rule: '" + rule->value + "' is not simple, guarded or tur");
    }
    p.turLimitGiven = r.Number("run", "tur_limit", p.turLimit, 0, 100, "above 0, at most 100", false, true);
    // the texts the history keeps with the run, at the lengths it shows them
    procedure::RunStatements &st = p.statements;
    const struct {
        const char *key;
        size_t size;
        std::string *out;
    } texts[] = {{"inspection", 241, &st.inspection},    {"functional_check", 241, &st.functional},
                 {"deviations", 481, &st.deviations},    {"conformity", 161, &st.conformitySpec},
                 {"location", 241, &st.location},        {"owner_address", 241, &st.ownerAddress},
                 {"operator_role", 81, &st.operatorRole}};
    for (const auto &t : texts) r.Text("run", t.key, t.size, *t.out);
    // Tested after the texts are read, since it needs both the stored text and the kind. A
    // conformity text that Text refused is empty here and gets no second fault.
    if (!st.conformitySpec.empty() && p.kind != Kind::Calibration)
        if (const Entry *e = r.Get("run", "conformity"))
            r.Fail(e->line,
                   "[run] conformity: only a calibration names the normative document it states conformity against");
}

void ReadConditions(Reader &r, Procedure &p) {
    r.CheckKeys("conditions", {"temperature", "humidity", "pressure", "ready_time", "corridor", "k_korr"});
    procedure::Conditions &c = p.params.cond;
    // The ambient values go into the protocol as typed; they must read as
    // numbers.  Temperature and humidity are measured for each run, never
    // a default; the atmospheric pressure is the calibrator's barometer's,
    // the one given here only where it reads none.
    float unused = 0;
    // Emptied first, so that a value missing from the file or refused below leaves an empty text
    // and not a default that would look measured.
    c.temp.clear(), c.higr.clear(), c.patm.clear();
    // Number only checks here and its float is thrown away; Text then stores the typed characters.
    // "21.50" therefore reaches the protocol as "21.50" and not as 21.5.
    if (r.Number("conditions", "temperature", unused, -60, 100, "-60 to 100 °C", true))
        r.Text("conditions", "temperature", sizeof(TCond::Temp), c.temp);
    if (r.Number("conditions", "humidity", unused, 0, 100, "0 to 100 %", true))
        r.Text("conditions", "humidity", sizeof(TCond::Higr), c.higr);
    if (r.Number("conditions", "pressure", unused, 50, 150, "50 to 150 kPa"))
        r.Text("conditions", "pressure", sizeof(TCond::Patm), c.patm);
    // The remaining settings are optional and keep their defaults when absent.
    r.Integer("conditions", "ready_time", c.tRdy, 1, 3600);
    r.Number("conditions", "corridor", c.corridor, 0, 100, "above 0, at most 100 %", false, true);
    r.Number("conditions", "k_korr", c.kKorr, 0, 1, "above 0, at most 1", false, true);
}

// What the federal information fund's export takes of this instrument in
// this run; the history's export checks the texts again before it writes.
const std::initializer_list<const char *> kFundKeys = {
    "mitype_number", "modification", "manufacture_year", "inventory_number",
    "sticker",       "sign_pass",    "sign_mi",          "calibration_results"};

// Shared by both branches of ReadSensor, so the fund's keys mean the same for every kind of run.
// The texts are taken as they stand, without the record's length and alphabet checks that Text
// makes.
void ReadFund(Reader &r, const std::string &sec, procedure::SensorFund &f) {
    auto text = [&](const char *key, std::string &out) {
        if (const Entry *e = r.Get(sec, key)) out = e->value;
    };
    text("mitype_number", f.mitypeNumber);
    text("modification", f.modification);
    text("inventory_number", f.inventoryNo);
    text("sticker", f.stickerNum);
    if (const Entry *e = r.Get(sec, "sticker"))
        if (e->value.size() != 11 || e->value.find_first_not_of("0123456789") != std::string::npos)
            r.Fail(e->line, "[" + sec + "] sticker: '" + e->value + "' is not a sticker number of 11 digits");
    r.Integer(sec, "manufacture_year", f.manufactureYear, 1900, 2100);
    r.Flag(sec, "sign_pass", f.signPass);
    r.Flag(sec, "sign_mi", f.signMi);
    r.Flag(sec, "calibration_results", f.calibration);
}

// Joins a section's own keys with the fund's for CheckKeys. Only pointers are copied, and they
// lead to string literals, which live as long as the program.
std::vector<const char *> WithFund(std::initializer_list<const char *> keys) {
    std::vector<const char *> all(keys);
    all.insert(all.end(), kFundKeys.begin(), kFundKeys.end());
    return all;
}

// ch counts from 0 to 3 and picks both the section name and the channel's places in the
// parameters, the limits and the method documents. An absent section leaves the channel as it was.
void ReadSensor(Reader &r, Procedure &p, int ch) {
    const std::string &sec = kSensorSection[ch];
    if (!r.Has(sec)) return;
    procedure::Sensor &s = p.params.sens[size_t(ch)];
    // A name, range or unit given for a HART run is reported as an unknown key, and the branch
    // ends before s.on is set. That is why ParseProcedure counts sections and not switched-on
    // sensors.
    if (p.kind == Kind::Hart) {
        // The device itself gives its name, serial number and range.
        r.CheckKeys(sec, WithFund({"tolerance", "hysteresis_limit", "method"}));
        ReadFund(r, sec, s.fund);
        r.Number(sec, "tolerance", s.errOk, 0, 100, "above 0, at most 100 %", true, true);
        r.Number(sec, "hysteresis_limit", p.hystLimit[size_t(ch)], 0, 100, "above 0, at most 100 %", false, true);
        r.Text(sec, "method", 40, p.methodDocs[size_t(ch)]);
        return;
    }
    r.CheckKeys(sec, WithFund({"name", "model", "serial", "lower", "upper", "unit", "transfer", "tolerance",
                               "hysteresis_limit", "method"}));
    // CheckRanges and ReadRelay go by this flag, so both must run after the sensors are read.
    s.on = true;
    ReadFund(r, sec, s.fund);
    r.Text(sec, "name", 40, s.name);
    r.Text(sec, "model", 40, s.model);
    r.Text(sec, "serial", sizeof(TSensor::SN), s.sn);
    r.Text(sec, "method", 40, p.methodDocs[size_t(ch)]);
    if (const Entry *unit = r.Get(sec, "unit")) {
        // The fault lists the accepted names from kUnits itself, so a unit added to that table
        // appears in the message without a change here.
        if (procedure::UnitIndex(unit->value) < 0) {
            std::string list;
            for (const procedure::Unit &u : procedure::kUnits) list += std::string(list.empty() ? "" : ", ") + u.name;
            r.Fail(unit->line, "[" + sec + "] unit: '" + unit->value + "' is not one of " + list);
        } else {
            s.unit = unit->value;
        }
    }
    if (const Entry *fn = r.Get(sec, "transfer")) {
        const std::string t = Lower(fn->value);
        if (t == "linear" || t == "sqrt") s.sqrt = t == "sqrt";
        else r.Fail(fn->line, "[" + sec + "] transfer: '" + fn->value + "' is not linear or sqrt");
    }
    const float big = 1e7f;
    const bool lo = r.Number(sec, "lower", s.pLo, -big, big, "a pressure in the sensor's unit");
    const bool hi = r.Number(sec, "upper", s.pHi, -big, big, "a pressure in the sensor's unit", true);
    // The ends are compared only when upper was read and lower was either read or left at its
    // default. A faulty lower has its own fault already, and a second one about the order would
    // mislead. Equal ends are refused too, as 0 to 0 has no span.
    if ((lo || !r.Get(sec, "lower")) && hi && !(s.pHi > s.pLo))
        r.Fail(r.Get(sec, "upper")->line, "[" + sec + "] upper must be above lower");
    // A relay check may leave the tolerance out, while a verification or calibration must give it.
    if (p.kind == Kind::Relay) {
        r.Number(sec, "tolerance", s.errOk, 0, 100, "above 0, at most 100 %", false, true);
    } else {
        r.Number(sec, "tolerance", s.errOk, 0, 100, "above 0, at most 100 %", true, true);
        r.Number(sec, "hysteresis_limit", p.hystLimit[size_t(ch)], 0, 100, "above 0, at most 100 %", false, true);
    }
}

// The sensors taking part must share a range (within 5 % of the first one's span).
void CheckRanges(Reader &r, const Procedure &p) {
    // The first sensor switched on is the reference, and each later one is compared with it alone.
    // With sensors 2, 3 and 4 on, the pairs are 2 with 3 and 2 with 4, and the fault goes to the
    // later one.
    int ref = -1;
    for (int ch = 0; ch < 4; ++ch) {
        if (!p.params.sens[size_t(ch)].on) continue;
        if (ref < 0) {
            ref = ch;
            continue;
        }
        TDev scratch{};
        // Apply does the comparison, so the rule for ranges is kept in one place. It works on a
        // throwaway device with the widest limits a float holds and on a copy with just the two
        // sensors, so p is not touched.
        scratch.P_min = -std::numeric_limits<float>::max();
        scratch.P_max = std::numeric_limits<float>::max();
        procedure::Parameters two;
        two.sens[size_t(ref)] = p.params.sens[size_t(ref)];
        two.sens[size_t(ch)] = p.params.sens[size_t(ch)];
        procedure::Range range = procedure::Range::Ok;
        procedure::Apply(scratch, two, &range);
        if (range == procedure::Range::Differ)
            r.Fail(r.LineOf(kSensorSection[ch]), "[" + kSensorSection[ch] + "] its range differs from [" +
                                                     kSensorSection[ref] + "] by more than 5 % of the span");
    }
}

void ReadPoints(Reader &r, Procedure &p) {
    r.CheckKeys("points", {"hold"}, {"point"});
    if (!r.Has("points")) {
        // A relay check is the one kind that needs no points; giving it some is a fault below.
        if (p.kind != Kind::Relay) r.Fail(0, "section [points] is missing");
        return;
    }
    if (p.kind == Kind::Relay) {
        r.Fail(r.LineOf("points"), "[points]: a relay check ramps through the set points; it has no point list");
        return;
    }
    float hold = 10;
    // Read before the points, so "hold" counts for all of them wherever it stands in the section.
    // When absent or faulty it leaves 10 s.
    r.Number("points", "hold", hold, kMinHoldSeconds, 86400, "10 to 86400 s");
    const std::vector<const Entry *> points = r.All("points", "point");
    if (points.empty()) r.Fail(r.LineOf("points"), "[points] has no point");
    // The fault points to the first entry beyond the limit. The loop below still goes through all
    // of them, so their own faults show up in the same pass.
    if (points.size() > size_t(TDEV_POINTS))
        r.Fail(points[size_t(TDEV_POINTS)]->line,
               "[points] " + std::to_string(points.size()) + " points; at most " + std::to_string(TDEV_POINTS));
    for (const Entry *e : points) {
        // "PERCENT" or "PERCENT, HOLD"
        const size_t comma = e->value.find(',');
        // Without a comma the position is npos and substr takes the whole text.
        const std::string prcText = Trim(e->value.substr(0, comma));
        const std::string holdText = comma == std::string::npos ? std::string() : Trim(e->value.substr(comma + 1));
        // Starts with the section's hold, and a hold of the point's own replaces it. With hold =
        // 20, "50" gives 50 % for 20 s and "50, 30" gives 50 % for 30 s; "50," has an empty second
        // part and keeps 20 s.
        TPoint pt{0, hold};
        bool huge = false;
        if (!ToFloat(prcText, pt.Prc, &huge)) {
            r.Fail(e->line, "[points] point: " +
                                (huge ? prcText + " % is outside 0 to 100 %" : "'" + prcText + "' is not a number"));
            continue;
        }
        if (pt.Prc < 0 || pt.Prc > 100) {
            r.Fail(e->line, "[points] point: " + prcText + " % is outside 0 to 100 %");
            continue;
        }
        if (!holdText.empty()) {
            if (!ToFloat(holdText, pt.Time, &huge)) {
                r.Fail(e->line, "[points] point: hold " + (huge ? holdText + " s is outside 10 to 86400 s"
                                                                : "'" + holdText + "' is not a number"));
                continue;
            }
            if (pt.Time < kMinHoldSeconds || pt.Time > 86400) {
                r.Fail(e->line, "[points] point: hold " + holdText + " s is outside 10 to 86400 s");
                continue;
            }
        }
        // Reached only by a point with no fault, so the list holds valid points in file order,
        // though it may be shorter than the file's when faults were reported.
        p.points.push_back(pt);
    }
}

void ReadRelay(Reader &r, Procedure &p) {
    r.CheckKeys("relay", {"relay1", "setpoint1", "hysteresis1", "tolerance1", "reset_tolerance1", "relay2", "setpoint2",
                          "hysteresis2", "tolerance2", "reset_tolerance2", "speed"});
    if (!r.Has("relay")) {
        if (p.kind == Kind::Relay) r.Fail(0, "section [relay] is missing");
        return;
    }
    if (p.kind != Kind::Relay) {
        r.Fail(r.LineOf("relay"), "[relay] belongs to a relay check only");
        return;
    }
    procedure::Relay &rel = p.params.relay;
    const float big = 1e6f;
    // The two flags are read before the set points, because a set point is required just for a
    // relay that is switched on.
    r.Flag("relay", "relay1", rel.on1);
    r.Flag("relay", "relay2", rel.on2);
    r.Number("relay", "setpoint1", rel.p1, -big, big, "kPa", rel.on1);
    r.Number("relay", "setpoint2", rel.p2, -big, big, "kPa", rel.on2);
    r.Number("relay", "hysteresis1", rel.hyst1, 0, big, "0 or more kPa");
    r.Number("relay", "hysteresis2", rel.hyst2, 0, big, "0 or more kPa");
    r.Number("relay", "speed", rel.speed, 0, 1000, "above 0 kPa/s", false, true);
    // Tolerances: above 0 and within the switch's span (the sensor's range
    // as given, else the calibrator's widest).
    float span = 0;
    // Takes the widest span among the sensors switched on, so spans of 100 and 104 allow
    // tolerances up to 104. Sensors whose upper end is not above the lower are left out.
    for (const procedure::Sensor &s : p.params.sens)
        if (s.on && s.pHi > s.pLo) span = std::max(span, s.pHi - s.pLo);
    if (!(span > 0)) span = 2600;
    const std::string within = "above 0, at most the span " + std::to_string(int(span)) + " kPa";
    r.Number("relay", "tolerance1", rel.tol[0], 0, span, within.c_str(), false, true);
    r.Number("relay", "tolerance2", rel.tol[1], 0, span, within.c_str(), false, true);
    r.Number("relay", "reset_tolerance1", rel.resetTol[0], 0, span, within.c_str(), false, true);
    r.Number("relay", "reset_tolerance2", rel.resetTol[1], 0, span, within.c_str(), false, true);
    // A relay check with both switches off would have nothing to test.
    if (!rel.on1 && !rel.on2) r.Fail(r.LineOf("relay"), "[relay] neither relay1 nor relay2 is switched on");
}

void ReadHart(Reader &r, Procedure &p) {
    r.CheckKeys("hart", {"trim", "as_found", "trim_corridor", "trim_time"});
    // The section is optional even for a HART run, which then keeps the defaults for trimming.
    if (!r.Has("hart")) return;
    if (p.kind != Kind::Hart) {
        r.Fail(r.LineOf("hart"), "[hart] belongs to a HART verification only");
        return;
    }
    r.Flag("hart", "trim", p.hartTrim);
    r.Flag("hart", "as_found", p.hartAsFound);
    // Checked once both flags are read, so their order in the file does not matter.
    if (p.hartAsFound && !p.hartTrim)
        r.Fail(r.Get("hart", "as_found")->line, "[hart] as_found: the points as found and as left need trim = yes");
    r.Number("hart", "trim_corridor", p.trimCorridor, 0, 100, "above 0, at most 100 %", false, true);
    r.Integer("hart", "trim_time", p.trimTime, kMinHoldSeconds, 3600);
}

}  // namespace

// Goes on after a fault, so one pass reports as many as it can. out is filled as far as the text
// allows, so the caller may use it only when the returned list is empty.
std::vector<Fault> ParseProcedure(const std::string &text, Procedure &out) {
    std::vector<Fault> faults;
    out = Procedure{};
    // A byte-order mark (an editor's) is no part of the first line.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return ParseProcedure(text.substr(3), out);
    // Gives the first line that is not text, or 0 when there is none. Such a file is refused
    // before parsing, which would otherwise report a fault for nearly every line.
    if (const int line = tvmplat::FirstNonTextLine(text)) {
        faults.push_back({line, "not a text file (binary data or not UTF-8)"});
        return faults;
    }
    Reader r(faults);
    r.Parse(text);
    static const char *const known[] = {"run",     "conditions", "sensor1", "sensor2", "sensor3",
                                        "sensor4", "points",     "relay",   "hart"};
    for (const auto &section : r.Sections()) {
        const std::string &name = section.first;
        // The section's header is reported once, and its keys are not looked at.
        if (std::none_of(std::begin(known), std::end(known), [&](const char *k) { return name == k; }))
            r.Fail(section.second.line, "unknown section [" + name + "]");
    }
    ReadRun(r, out);
    ReadConditions(r, out);
    bool anySensor = false;
    for (int ch = 0; ch < 4; ++ch) {
        ReadSensor(r, out, ch);
        anySensor |= r.Has(kSensorSection[ch]);
    }
    if (!anySensor) r.Fail(0, "no [sensor1] .. [sensor4] section: no channel takes part");
    // A HART run has no ranges in the file to compare, since the device reports them.
    if (out.kind != Kind::Hart) CheckRanges(r, out);
    ReadPoints(r, out);
    ReadRelay(r, out);
    ReadHart(r, out);
    std::stable_sort(faults.begin(), faults.end(), [](const Fault &a, const Fault &b) { return a.line < b.line; });
    return faults;
}

std::vector<Fault> ReadProcedure(const std::string &path, Procedure &out) {
    // Reset here as well, because the refusals below return without reaching ParseProcedure, and
    // the caller's earlier procedure must not remain.
    out = Procedure{};
    const tvmplat::InputFile f = tvmplat::ReadInputFile(path, kMaxProcedureBytes);
    using tvmplat::InputFault;
    switch (f.fault) {
    case InputFault::None: return ParseProcedure(f.data, out);
    case InputFault::Folder: return {{0, "is a folder, not a procedure file"}};
    case InputFault::TooLarge: return {{0, "is larger than 1 MiB; not a procedure file"}};
    case InputFault::NotText: return {{f.line, "not a text file (binary data or not UTF-8)"}};
    default: return {{0, tvmplat::InputFaultText(f, kMaxProcedureBytes)}};
    }
}

}  // namespace tvmrun
