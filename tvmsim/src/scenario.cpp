// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario INI reader.  Sections: [simulator], [calibrator], [channel1] ..
// [channel4], and any number of sections whose name starts with "fault"
// (each one fault).  Lines "key = value", ";" or "#" comments, blank lines.
// Names compare case-insensitively.  Every problem is reported with the line
// and the key, and the whole scenario is refused.
#include "scenario.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

namespace tvmsim {

namespace {

using Setter = std::function<std::string(std::string_view)>;
using KeyTable = std::vector<std::pair<const char *, Setter>>;

// Returns a view into the caller's text and copies nothing. Removing '\r' at the end lets files
// with CRLF line ends parse like those with LF.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Changes only A..Z, so names compare the same way under any C locale.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char &c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

std::string Quote(std::string_view v) {
    std::string q(1, '\'');
    return q.append(v).append(1, '\'');
}

// With "." whatever the C library's locale: the model also runs inside
// programs that set a locale with a decimal comma.
bool ToDouble(std::string_view v, double &out) {
    // std::from_chars does not accept a leading '+', so it is removed here.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    double d = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    // The whole text must be used up, so "12kPa" fails. from_chars also reads "inf" and "nan",
    // which isfinite refuses; the range checks of the callers rely on that, because a NaN would
    // pass both comparisons.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d)) return false;
    out = d;
    return true;
}

// Decimal, or hexadecimal with 0x.
bool ToLong(std::string_view v, long long &out) {
    std::string s(v);
    if (s.empty()) return false;
    char *end = nullptr;
    // strtoll reports overflow only through errno, which it does not clear on success, so it is
    // cleared first. `out` is written only when the whole text was a number that fits.
    errno = 0;
    long long n = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    out = n;
    return true;
}

std::string Range(double lo, double hi) {
    std::ostringstream o;
    o << "must be " << lo << " .. " << hi;
    return o.str();
}

// Makes the function that checks and stores one key. It returns "" on success or the reason for
// the refusal, and leaves dst alone on refusal. dst is held by reference, so a key table may be
// used only while the scenario it was built for is alive and in place.
Setter Num(double &dst, double lo, double hi) {
    return [&dst, lo, hi](std::string_view v) -> std::string {
        double d;
        if (!ToDouble(v, d)) return Quote(v) + " is not a number";
        if (d < lo || d > hi) return Quote(v) + " out of range, " + Range(lo, hi);
        dst = d;
        return "";
    };
}

// The limits are tested on the double, before the value is rounded to float.
Setter Flt(float &dst, double lo, double hi) {
    return [&dst, lo, hi](std::string_view v) -> std::string {
        double d;
        if (!ToDouble(v, d)) return Quote(v) + " is not a number";
        if (d < lo || d > hi) return Quote(v) + " out of range, " + Range(lo, hi);
        dst = float(d);
        return "";
    };
}

template <class T>
Setter Int(T &dst, long long lo, long long hi) {
    // The range is tested as long long before the cast to T. The limits must therefore fit T, or a
    // value that passed would be changed by the cast: 0..255 suits a uint8_t, 0..65535 does not.
    return [&dst, lo, hi](std::string_view v) -> std::string {
        long long n;
        if (!ToLong(v, n)) return Quote(v) + " is not an integer";
        if (n < lo || n > hi) return Quote(v) + " out of range, " + Range(double(lo), double(hi));
        dst = T(n);
        return "";
    };
}

bool ToBool(std::string_view v, bool &out) {
    std::string s = Lower(v);
    // The comma expression stores the value and then returns true for "understood"; the function's
    // result is not the value read.
    if (s == "1" || s == "yes" || s == "on" || s == "true") return out = true, true;
    if (s == "0" || s == "no" || s == "off" || s == "false") return out = false, true;
    return false;
}

Setter Bool(bool &dst) {
    return [&dst](std::string_view v) -> std::string { return ToBool(v, dst) ? "" : Quote(v) + " is not yes/no"; };
}

Setter Text(std::string &dst, size_t max) {
    return [&dst, max](std::string_view v) -> std::string {
        // The parser has already trimmed the value, so quotes are the way to keep blanks at either
        // end. They are taken off before the length test and do not count towards max.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.size() > max) return "text longer than " + std::to_string(max) + " characters";
        // A ';' after a text value is therefore an error and does not begin a comment.
        if (v.find(';') != std::string_view::npos) return "text may not contain ';'";
        dst = std::string(v);
        return "";
    };
}

// One of the words, stored as its index.
template <class T>
Setter Word(T &dst, std::vector<const char *> words) {
    // The input is lowered but the words are not, so the words must be given in lower case. The
    // order of the list is part of the meaning, because the index is what gets stored: "sqrt" in
    // {"linear", "sqrt"} stores 1.
    return [&dst, words](std::string_view v) -> std::string {
        std::string s = Lower(v);
        for (size_t i = 0; i < words.size(); ++i)
            if (s == words[i]) return dst = T(i), "";
        std::string list;
        for (const char *w : words) list.append(list.empty() ? "" : "|").append(w);
        return Quote(v) + " is not one of " + list;
    };
}

Setter Version(int (&dst)[3]) {
    return [&dst](std::string_view v) -> std::string {
        int parts[3];
        std::string s(v);
        char tail;
        // The extra %c detects trailing text: "2.5.17" fills three items and is accepted,
        // "2.5.17b" fills four and is refused. The parts go to a local array first, so a bad
        // version leaves dst as it was.
        if (std::sscanf(s.c_str(), "%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &tail) != 3 || parts[0] < 0 ||
            parts[1] < 0 || parts[1] > 99 || parts[2] < 0)
            return Quote(v) + " is not a version a.b.c";
        for (int i = 0; i < 3; ++i) dst[i] = parts[i];
        return "";
    };
}

// The limits here are the only range checks on these values in the reader. A key that is not given
// keeps the value it has in a newly constructed Scenario.
KeyTable SimulatorKeys(Scenario &s) {
    return {
        {"seed", Int(s.seed, 0, INT64_MAX)},
        {"identity", Int(s.identity, 0, 65535)},
        {"cmu_frames", Bool(s.cmu_frames)},
        {"frame_period_ms", Num(s.frame_period_ms, 50, 60000)},
        {"turnaround_ms", Num(s.turnaround_ms, 0, 1000)},
        {"hart_turnaround_ms", Num(s.hart_turnaround_ms, 0, 1000)},
        {"store_ms", Num(s.store_ms, 0, 10000)},
    };
}

// Each setter looks at its own key alone, so the order of the lines does not matter. Conditions
// between keys, such as p_min below p_max, wait for CrossCheck.
KeyTable CalibratorKeys(Scenario &s) {
    CalibratorSettings &c = s.settings;
    return {
        {"serial", Text(s.serial, 29)},
        {"date", Text(s.date, 32)},
        {"p_min", Num(s.p_min, -101.325, 1e6)},
        {"p_max", Num(s.p_max, -101.325, 1e6)},
        {"version", Version(s.version)},
        {"type_press", Int(c.type_press, 0, 2)},
        {"units", Int(c.units, 0, 7)},
        {"digits", Int(c.digits, 0, 5)},
        {"range_switch", Int(c.range_switch, 0, 1)},
        {"average", Int(c.average, 1, 30)},
        {"mode", Int(c.mode, 0, 2)},
        {"set_point", Flt(c.set_point, -1e6, 1e6)},
        {"ready1", Flt(c.ready1, 0, 100)},
        {"ready2", Flt(c.ready2, 0, 100)},
        {"rate", Num(s.rate_kPa_s, 0.01, 1e5)},
        {"settle_s", Num(s.settle_s, 0.01, 1000)},
        {"vent_rate", Num(s.vent_rate_kPa_s, 0.01, 1e5)},
        {"vent_s", Num(s.vent_s, 0.01, 1000)},
        {"leak_s", Num(s.leak_s, 1, 1e9)},
        {"jitter", Num(s.jitter_kPa, 0, 1000)},
        {"noise", Num(s.noise_kPa, 0, 1000)},
        {"baro", Num(s.baro_kPa, 50, 120)},
        {"baro_drift", Num(s.baro_drift_kPa, 0, 10)},
        {"baro_period_s", Num(s.baro_period_s, 1, 1e7)},
        {"current_noise", Num(s.current_noise_mA, 0, 1)},
    };
}

// Builds the table for one channel. All keys are accepted whatever the type, so a plain channel
// may carry HART keys, and "type" need not come first. What a type requires is tested in
// CrossCheck after the last line.
KeyTable ChannelKeys(ChannelConfig &c) {
    HartSpec &h = c.hart;
    KeyTable t = {
        {"type", Word(c.kind, {"none", "plain", "hart", "switch"})},
        {"state",
         [&c](std::string_view v) -> std::string {
             // "auto" is stored as -1, outside the 0..3 that can be given as a number, so the two
             // cannot be confused.
             if (Lower(v) == "auto") return c.state = -1, "";
             return Int(c.state, 0, 3)(v);
         }},
        {"lrv",
         [&c](std::string_view v) {
             // The channel and its HART part each hold the range. Both are set from the one key,
             // and the copy is made only after the value passed, so they stay in step.
             std::string e = Num(c.lrv, -1e6, 1e6)(v);
             if (e.empty()) c.hart.lrv = float(c.lrv);
             return e;
         }},
        {"urv",
         [&c](std::string_view v) {
             std::string e = Num(c.urv, -1e6, 1e6)(v);
             if (e.empty()) c.hart.urv = float(c.urv);
             return e;
         }},
        {"transfer",
         [&c](std::string_view v) {
             // The index is kept as 0 linear, 1 square root, which is the coding
             // HartConfig::transfer_fn uses, so it can be copied as it is.
             std::string e = Word(c.transfer_fn, {"linear", "sqrt"})(v);
             if (e.empty()) c.hart.transfer_fn = uint8_t(c.transfer_fn);
             return e;
         }},
        {"trim_zero", Num(c.trim_zero_mA, -4, 4)},
        {"trim_gain", Num(c.trim_gain, 0.5, 1.5)},
        {"hysteresis", Num(c.hysteresis_kPa, 0, 1e6)},
        {"poll_address", Int(h.poll_address, 0, 63)},
        {"revision",
         [&h](std::string_view v) -> std::string {
             long long n;
             // Only two separate values are allowed, which a lo..hi range cannot express, so Int
             // does not serve here.
             if (!ToLong(v, n) || (n != 5 && n != 7)) return Quote(v) + " is not 5 or 7";
             h.revision = uint8_t(n);
             return "";
         }},
        {"device_type", Int(h.expanded_device_type, 0, 0xFFFF)},
        {"device_id", Int(h.device_id, 0, 0xFFFFFF)},
        {"manufacturer", Int(h.manufacturer_id, 0, 0xFFFF)},
        {"trim_45_46", Bool(h.supports_trim_45_46)},
        {"write_protected", Bool(h.write_protected)},
        {"units", Int(h.units_code, 1, 250)},
        {"damping", Flt(h.damping, 0, 60)},
        {"sensor_lo", Flt(h.sensor_lo, -1e6, 1e6)},
        {"sensor_hi", Flt(h.sensor_hi, -1e6, 1e6)},
        {"min_span", Flt(h.min_span, 0, 1e6)},
        {"tag", Text(h.tag, 8)},
        {"descriptor", Text(h.descriptor, 16)},
        {"message", Text(h.message, 32)},
        {"dac_gain", Flt(h.dac_gain, 0.5, 1.5)},
        {"dac_offset", Flt(h.dac_offset_mA, -4, 4)},
        {"sensor_gain", Flt(h.sensor_gain, 0.5, 1.5)},
        {"sensor_offset", Flt(h.sensor_offset_kPa, -1e4, 1e4)},
        {"out_mode", Int(h.out_mode, 0, 3)},
        {"busy", Int(h.busy_replies, 0, 1000000)},
        {"turnaround_ms", Num(h.turnaround_ms, 0, 300)},
        {"preambles", Int(h.reply_preambles, 5, 20)},
    };
    for (int k = 0; k < 2; ++k) {
        // The reference names the contact itself, not the loop variable, so the setters below stay
        // valid after the loop has ended.
        SwitchContact &sc = c.contact[k];
        // Static because the key table stores only the pointers and is used after this function
        // returns.
        static const char *names[2][3] = {{"contact1", "hysteresis1", "direction1"},
                                          {"contact2", "hysteresis2", "direction2"}};
        t.push_back({names[k][0], [&sc](std::string_view v) {
                         std::string e = Num(sc.set_kPa, -1e6, 1e6)(v);
                         // Giving the switching point is what makes a contact exist. Hysteresis or
                         // direction alone leaves it absent, and CrossCheck refuses a switch with
                         // neither contact present.
                         if (e.empty()) sc.present = true;
                         return e;
                     }});
        t.push_back({names[k][1], Num(sc.hysteresis_kPa, 0, 1e6)});
        t.push_back({names[k][2], [&sc](std::string_view v) -> std::string {
                         int w = 0;
                         std::string e = Word(w, {"rising", "falling"})(v);
                         // The index 0 is "rising", so the flag is the reverse of the stored word.
                         if (e.empty()) sc.rising = w == 0;
                         return e;
                     }});
    }
    return t;
}

// State of one pass over the text. Run splits lines, BeginSection selects the key table or opens a
// new fault, Key stores one value, EndSection checks a finished fault, and CrossCheck runs once at
// the end. A false result from any of them stops the pass with err set, so only the first problem
// is reported. Values go straight into s, which is half filled after a failure.
struct Parser {
    Parser(std::string n, Scenario &sc, std::string &e) : name(std::move(n)), s(sc), err(e) {}
    std::string name;
    Scenario &s;
    std::string &err;
    std::string section;  // lower case, "" before the first
    int section_line = 0;
    KeyTable keys;
    FaultAction *fault = nullptr;
    std::map<std::string, int> seen;  // "section.key" -> line
    std::map<std::string, int> sections_seen;

    // Always returns false, so that callers can report and leave in one statement.
    bool Fail(int line, const std::string &msg) {
        err = name + ":" + std::to_string(line) + ": " + msg;
        return false;
    }

    bool EndSection() {
        if (fault) {
            std::string e = CheckFault(*fault);
            // A missing key has no line of its own, so the message names the line of the section
            // header.
            if (!e.empty()) return Fail(section_line, "[" + section + "]: " + e);
        }
        fault = nullptr;
        return true;
    }

    bool BeginSection(std::string_view raw, int line) {
        // The finished fault has to be checked before the new one is appended: growing the vector
        // can move its elements and leave `fault` dangling. The section name and line are also
        // still the old ones at this point, as the message needs.
        if (!EndSection()) return false;
        section = Lower(Trim(raw));
        section_line = line;
        // Any name with this prefix will do, and the same name may be repeated; each header adds
        // one more fault. Such sections skip the "given twice" test below.
        if (section.rfind("fault", 0) == 0) {
            s.faults.emplace_back();
            fault = &s.faults.back();
            keys.clear();
            // Forgets the keys of an earlier section with the same name, so a second [fault] may
            // have its own "at". '/' is the character after '.', so the range from "fault." up to
            // "fault/" covers every entry that begins with "fault.".
            seen.erase(seen.lower_bound(section + "."), seen.lower_bound(section + "/"));
            return true;
        }
        if (sections_seen.count(section))
            return Fail(line,
                        "[" + section + "] given twice (first on line " + std::to_string(sections_seen[section]) + ")");
        sections_seen[section] = line;
        if (section == "simulator") return keys = SimulatorKeys(s), true;
        if (section == "calibrator") return keys = CalibratorKeys(s), true;
        // The channels are numbered from 1 in the text and from 0 in the array: [channel4] fills
        // s.channel[3].
        for (int c = 0; c < 4; ++c)
            if (section == "channel" + std::to_string(c + 1)) return keys = ChannelKeys(s.channel[c]), true;
        return Fail(line, "unknown section [" + std::string(Trim(raw)) +
                              "] (simulator, calibrator, channel1..channel4, fault...)");
    }

    bool Key(std::string_view k, std::string_view v, int line) {
        std::string key = Lower(k);
        if (section.empty()) return Fail(line, "key '" + key + "' outside a section");
        // Prefixing the section lets the same key appear in several sections: "channel1.lrv" and
        // "channel2.lrv" are separate entries. CrossCheck looks lines up under the same names.
        std::string id = section + "." + key;
        if (seen.count(id))
            return Fail(line, "[" + section + "] key '" + key + "' given twice (first on line " +
                                  std::to_string(seen[id]) + ")");
        seen[id] = line;
        std::string e;
        // Fault keys have no table, since SetFaultKey also serves faults given as a single
        // command.
        if (fault) {
            e = SetFaultKey(*fault, key, v);
        } else {
            const Setter *set = nullptr;
            for (auto &kv : keys)
                if (key == kv.first) set = &kv.second;
            if (!set) return Fail(line, "[" + section + "] unknown key '" + key + "'");
            e = (*set)(v);
        }
        if (!e.empty()) return Fail(line, "[" + section + "] key '" + key + "': " + e);
        return true;
    }

    // 0 means the key was not in the text, as happens when a default value takes part in a failed
    // check.
    int LineOf(const std::string &section_key) const {
        auto it = seen.find(section_key);
        return it == seen.end() ? 0 : it->second;
    }

    // Checks that need several keys; names the line of the key concerned.
    bool CrossCheck() {
        // Equal limits are refused too, and this comes before the set point test, which relies on
        // a proper range.
        if (s.p_min >= s.p_max)
            return Fail(LineOf("calibrator.p_max"), "[calibrator] key 'p_max': must be above p_min");
        float sp = s.settings.set_point;
        if (sp < s.p_min || sp > s.p_max)
            return Fail(LineOf("calibrator.set_point"), "[calibrator] key 'set_point': outside p_min .. p_max");
        for (int c = 0; c < 4; ++c) {
            const ChannelConfig &ch = s.channel[c];
            std::string sec = "channel" + std::to_string(c + 1);
            // The range matters only to the two transmitter kinds. A switch or an unused channel
            // may have lrv equal to urv.
            bool transmitter = ch.kind == ChannelConfig::kPlain || ch.kind == ChannelConfig::kHart;
            // Only equality is refused, so a reversed range such as lrv = 1600, urv = 0 is
            // accepted.
            if (transmitter && ch.lrv == ch.urv)
                return Fail(LineOf(sec + ".urv"), "[" + sec + "] key 'urv': equals lrv");
            if (ch.kind == ChannelConfig::kHart && ch.hart.sensor_lo >= ch.hart.sensor_hi)
                return Fail(LineOf(sec + ".sensor_hi"), "[" + sec + "] key 'sensor_hi': must be above sensor_lo");
            if (ch.kind == ChannelConfig::kSwitch && !ch.contact[0].present && !ch.contact[1].present)
                return Fail(LineOf(sec + ".type"), "[" + sec + "] key 'type': a switch needs contact1 or contact2");
        }
        return true;
    }

    bool Run(std::string_view text) {
        int line = 0;
        while (!text.empty()) {
            size_t nl = text.find('\n');
            // Without a newline, nl is npos and substr takes the rest, so a last line that lacks
            // its line end is still read.
            std::string_view raw = text.substr(0, nl);
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
            ++line;
            std::string_view l = Trim(raw);
            // Comments are recognised only at the start of a line; "seed = 1 ; note" passes "1 ;
            // note" to the setter, which refuses it.
            if (l.empty() || l.front() == ';' || l.front() == '#') continue;
            if (l.front() == '[') {
                // This also catches a lone "[", for which the length l.size() - 2 below would wrap
                // around.
                if (l.back() != ']') return Fail(line, "section header without ']'");
                if (!BeginSection(l.substr(1, l.size() - 2), line)) return false;
                continue;
            }
            // Splits at the first '=', so a text value may contain more of them: "tag = A=B"
            // stores "A=B".
            size_t eq = l.find('=');
            if (eq == std::string_view::npos)
                return Fail(line, "expected 'key = value' in [" + section + "]: " + Quote(l));
            std::string_view k = Trim(l.substr(0, eq));
            if (k.empty()) return Fail(line, "missing key before '='");
            if (!Key(k, Trim(l.substr(eq + 1)), line)) return false;
        }
        // The last section has no header after it to close it, so its fault is checked here. The
        // checks across keys need all sections read, hence the order.
        return EndSection() && CrossCheck();
    }
};

// Read by the same parser as a user's file, so an edit must keep to the same keys and limits. The
// commands and units appear as their codes, and numbers with 0x are read as hexadecimal.
const char kDefault[] = R"(; tvmsim default scenario
[simulator]
seed = 1
identity = 84
cmu_frames = on

[calibrator]
serial = 12K-0457
date = 14.03.2023
p_min = -100
p_max = 2500
version = 2.5.17

; HART transmitter 0..1600 kPa
[channel1]
type = hart
poll_address = 0
revision = 7
device_type = 0xE0CB
manufacturer = 0x602A
device_id = 0x01E240
units = 12
lrv = 0
urv = 1600
sensor_lo = -100
sensor_hi = 2500
tag = PT-101
descriptor = PRESSURE XMTR
message = TVMSIM HART TRANSMITTER

; older HART transmitter: no output trim (commands 45, 46)
[channel2]
type = hart
poll_address = 0
revision = 5
device_type = 0x997F
manufacturer = 0x0099
device_id = 0x00D431
trim_45_46 = no
units = 12
lrv = 0
urv = 1600
sensor_lo = -100
sensor_hi = 2500
tag = PT-102
descriptor = PRESSURE XMTR
message = TVMSIM HART OLDER MODEL

; plain 4-20 mA transmitter
[channel3]
type = plain
lrv = 0
urv = 1600

; pressure switch with two contacts
[channel4]
type = switch
contact1 = 400
hysteresis1 = 10
direction1 = rising
contact2 = 1000
hysteresis2 = 25
direction2 = rising
)";

}  // namespace

// Sets one key of a fault and returns "" or the reason for refusal. Keys act at once and in the
// order given; since "value" is read according to the action, "action" has to come before it.
// Whether the fault is complete is left to CheckFault.
std::string SetFaultKey(FaultAction &f, std::string_view key, std::string_view value) {
    std::string k = Lower(key);
    if (k == "action") {
        // The index is cast to FaultAction::Kind, so this list must keep the order of that
        // enumeration. A new action also has to be added to the message below, which is written
        // out separately.
        static const char *actions[] = {"drop",          "corrupt",     "delay", "trickle",    "noise",    "unplug",
                                        "channel_state", "hart_silent", "flip",  "cmu_silent", "identity", "hart_busy"};
        std::string v = Lower(value);
        for (int i = 0; i < int(std::size(actions)); ++i)
            if (v == actions[i]) return f.kind = FaultAction::Kind(i), "";
        return Quote(value) +
               " is not one of drop|corrupt|delay|trickle|noise|unplug|channel_state|"
               "hart_silent|flip|cmu_silent|identity|hart_busy";
    }
    if (k == "at") return Num(f.at_s, 0, 1e7)(value);
    if (k == "count") return Int(f.count, 1, 1000000)(value);
    if (k == "address") {
        if (Lower(value) == "hart") return f.address = kHartAddress, "";
        // -1 stands for any address; the command filter is separate and takes 0..255.
        if (Lower(value) == "any") return f.address = -1, "";
        long long n;
        if (!ToLong(value, n) || (n != 1 && n != 3)) return Quote(value) + " is not 1, 3, hart or any";
        return f.address = int(n), "";
    }
    if (k == "command") return Int(f.command, 0, 255)(value);
    if (k == "ms") return Int(f.ms, 0, 600000)(value);
    if (k == "bytes") return Int(f.bytes, 1, 512)(value);
    if (k == "seconds") return Num(f.seconds, 0.001, 1e6)(value);
    if (k == "channel") {
        std::string e = Int(f.channel, 1, 4)(value);
        // Written from 1, stored from 0: channel=4 is kept as 3. The decrement must happen only
        // after success, because a negative index means "not given" to CheckFault.
        if (e.empty()) --f.channel;
        return e;
    }
    if (k == "contact") {
        std::string e = Int(f.contact, 1, 2)(value);
        if (e.empty()) --f.contact;
        return e;
    }
    if (k == "value") {
        std::string v = Lower(value);
        // For a flip, the four words become -1 toggle, 0 off, 1 on and 2 auto; numbers are not
        // accepted.
        if (f.kind == FaultAction::kFlip) {
            if (v == "toggle") return f.value = -1, "";
            if (v == "off") return f.value = 0, "";
            if (v == "on") return f.value = 1, "";
            if (v == "auto") return f.value = 2, "";
            return Quote(value) + " is not toggle|on|off|auto";
        }
        // "auto" has a different code here than for a flip, -1 instead of 2, matching the "state"
        // key of a channel.
        if (f.kind == FaultAction::kChannelState && v == "auto") return f.value = -1, "";
        bool b;
        // Words such as "on" and "off" become 1 and 0. The texts "1" and "0" are taken here as
        // well with the same result as a number; anything else, such as 84, goes on to the integer
        // reader.
        if (ToBool(value, b)) return f.value = b ? 1 : 0, "";
        return Int(f.value, 0, 65535)(value);
    }
    return "unknown key '" + k + "' (action, at, count, address, command, ms, bytes, seconds, channel, contact, value)";
}

// Run after all keys of a fault are set, since the keys may come in several orders and each action
// needs different ones. Actions not listed have no required keys.
std::string CheckFault(const FaultAction &f) {
    switch (f.kind) {
    case FaultAction::kChannelState:
        // -1 is a valid value here ("auto"), so absence is recognised by kUnset and not by the
        // sign.
        if (f.channel < 0 || f.value == FaultAction::kUnset) return "channel_state needs channel and value";
        // SetFaultKey lets numbers up to 65535 through because other actions use them, so the
        // narrower limit is applied here.
        if (f.value < -1 || f.value > 3) return "channel_state value must be 0..3 or auto";
        break;
    case FaultAction::kIdentity:
        if (f.value == FaultAction::kUnset) return "identity needs value";
        break;
    case FaultAction::kHartSilent:
        if (f.channel < 0) return "hart_silent needs channel";
        break;
    case FaultAction::kHartBusy:
        if (f.channel < 0) return "hart_busy needs channel";
        break;
    case FaultAction::kFlip:
        if (f.channel < 0 || f.contact < 0) return "flip needs channel and contact";
        break;
    case FaultAction::kDelay:
    case FaultAction::kTrickle:
        // 0 is both the value of a key set to 0 and a refusal here, so "ms=0" is not accepted for
        // these two actions.
        if (f.ms == 0) return "needs ms";
        break;
    default: break;
    }
    return "";
}

// Reads a fault from one line, for example "flip channel=4 contact=1 value=on": the bare action
// first, then key=value words. Words are split at blanks, so there can be none around '='. A key
// given twice is not refused; the later one wins. f is reset at the start and may be partly filled
// when an error is returned.
std::string ParseFaultCommand(std::string_view text, FaultAction &f) {
    f = FaultAction{};
    bool first = true;
    while (true) {
        text = Trim(text);
        if (text.empty()) break;
        size_t end = text.find_first_of(" \t");
        std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
        std::string e;
        size_t eq = word.find('=');
        // Taking the action first ensures that f.kind is known before any "value" is read.
        if (first) e = SetFaultKey(f, "action", word);
        else if (eq == std::string_view::npos) e = "expected key=value, got " + Quote(word);
        else e = SetFaultKey(f, word.substr(0, eq), word.substr(eq + 1));
        if (!e.empty()) return e;
        first = false;
    }
    // Reached with `first` still true only when the text was empty or blank.
    if (first) return "no fault given";
    return CheckFault(f);
}

const char *DefaultScenarioText() { return kDefault; }

// Parses into a local scenario and copies it out at the end, so a refused text leaves `out`
// exactly as it was and only err changes. err is not cleared on success, so callers should go by
// the result. `name` is used just as the prefix of messages, as in "name:12: ...".
bool ParseScenario(std::string_view text, const std::string &name, Scenario &out, std::string &err) {
    Scenario s;
    Parser p(name, s, err);
    if (!p.Run(text)) return false;
    out = s;
    return true;
}

Scenario DefaultScenario() {
    Scenario s;
    std::string err;
    // The result is not examined, so kDefault has to stay parseable; otherwise the member defaults
    // of Scenario would be returned.
    ParseScenario(kDefault, "<default>", s, err);
    return s;
}

}  // namespace tvmsim
