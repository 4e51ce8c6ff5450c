// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario: what the simulated calibrator, its CMU and the four loops are,
// and the faults scheduled for a run.  Read from an INI text; the default
// scenario is itself such a text (DefaultScenarioText).
#ifndef TVMSIM_SCENARIO_H
#define TVMSIM_SCENARIO_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvmsim {

// A scripted fault, from a scenario [fault] section, the console or the API.
struct FaultAction {
    enum Kind {
        kDrop,          // drop the next `count` replies
        kCorrupt,       // corrupt the CRC / checksum of the next `count` replies
        kDelay,         // delay the next `count` replies by `ms`
        kTrickle,       // send the next `count` replies with `ms` between bytes
        kNoise,         // `bytes` of noise before the next `count` replies
        kUnplug,        // the port goes away for `seconds`
        kChannelState,  // CMU state of `channel` := `value` (-1 = as configured)
        kHartSilent,    // HART device of `channel` stops (value 1) / resumes (0)
        kFlip,          // contact `contact` of `channel`: value -1 toggle, 0/1 force, 2 release
        kCmuSilent,     // CMU frames on its own: 1 silent, 0 on
        kIdentity,      // identity code := value
        kHartBusy,      // HART device of `channel` answers its next `count` requests "busy" (32)
    };
    Kind kind = kDrop;
    double at_s = 0;  // scenario only: seconds after the start
    int count = 1;
    int address = -1;  // reply filter: -1 any, 1, 3, kHartAddress
    int command = -1;  // reply filter: -1 any
    uint32_t ms = 0;
    uint32_t bytes = 8;
    double seconds = 1;
    int channel = -1;    // 0..3
    int contact = -1;    // 0..1
    int value = kUnset;  // flip: toggle; hart_silent, cmu_silent: 1
    static constexpr int kUnset = -0x7FFFFFFF;
    int ValueOr(int def) const { return value == kUnset ? def : value; }
};

constexpr int kHartAddress = 256;  // reply filter value for HART replies

// Parses one "key = value" of a fault ("action" included); "" or an error.
std::string SetFaultKey(FaultAction &f, std::string_view key, std::string_view value);
// Checks that the fault names what its action needs; "" or an error.
std::string CheckFault(const FaultAction &f);
// "action key=value ..." as typed at the console; "" or an error.
std::string ParseFaultCommand(std::string_view text, FaultAction &f);

struct SwitchContact {
    bool present = false;
    double set_kPa = 0;
    double hysteresis_kPa = 0;
    bool rising = true;  // active at or above the set point
};

struct HartSpec {
    uint8_t poll_address = 0;
    uint8_t revision = 7;
    uint16_t expanded_device_type = 0xE0CB;
    uint32_t device_id = 0x01E240;
    uint16_t manufacturer_id = 0x602A;
    bool supports_trim_45_46 = true;
    bool write_protected = false;
    uint8_t units_code = 12;
    float lrv = 0, urv = 1600;
    float damping = 0.5f;
    uint8_t transfer_fn = 0;
    float sensor_lo = -100, sensor_hi = 2500, min_span = 16;
    std::string tag = "PT-101", descriptor = "PRESSURE XMTR", message = "TVMSIM HART TRANSMITTER";
    // as-built errors of the output stage and the sensor
    float dac_gain = 1, dac_offset_mA = 0, sensor_gain = 1, sensor_offset_kPa = 0;
    uint8_t out_mode = 1;         // 0 0..5, 1 4..20, 2 5..0, 3 20..4 mA
    uint32_t busy_replies = 0;    // first requests answered "device busy"
    double turnaround_ms = -1;    // reply turnaround; -1: the simulator's hart_turnaround_ms
    uint8_t reply_preambles = 5;  // preambles in front of each reply, 5..20
};

struct ChannelConfig {
    enum Kind { kNone, kPlain, kHart, kSwitch };
    Kind kind = kNone;
    int state = -1;  // CMU state 0..3; -1: 0 with a transmitter, else 1
    // plain 4-20 mA transmitter (kPa)
    double lrv = 0, urv = 1600;
    int transfer_fn = 0;  // 0 linear, 1 square root
    double trim_zero_mA = 0, trim_gain = 1;
    // A transmitter's sensing element with play: on a falling pressure it
    // senses up to this much more than there is (kPa, 0: none).
    double hysteresis_kPa = 0;
    HartSpec hart;
    SwitchContact contact[2];
};

struct CalibratorSettings {
    int type_press = 2;                    // 0 absolute, 1 gauge, 2 gauge and vacuum
    int units = 0;                         // 0..7
    int digits = 3;                        // 0..5
    int range_switch = 0;                  // 0..1
    int average = 1;                       // 1..30
    int mode = 0;                          // 0..2
    float set_point = 0;                   // kPa
    float ready1 = 0.05f, ready2 = 0.02f;  // % of span
};

struct Scenario {
    // device and line
    uint64_t seed = 1;
    int identity = 84;
    bool cmu_frames = true;  // CMU frames on its own while PC mode is off
    double frame_period_ms = 500;
    double turnaround_ms = 2;  // UAIL
    double hart_turnaround_ms = 25;
    double store_ms = 400;  // settings write (command 17) takes this long
    // calibrator identity
    std::string serial = "12K-0457";
    std::string date = "14.03.2023";
    double p_min = -100, p_max = 2500;
    int version[3] = {2, 5, 17};
    CalibratorSettings settings;
    // pressure physics
    double rate_kPa_s = 40;  // regulation rate limit
    double settle_s = 1.5;   // time constant of the final approach
    double vent_rate_kPa_s = 250;
    double vent_s = 0.5;
    double leak_s = 30000;     // mode 0: time constant of the leak
    double jitter_kPa = 0.02;  // regulation jitter (the loops see it too)
    double noise_kPa = 0.005;  // reference sensor noise
    double baro_kPa = 101.3, baro_drift_kPa = 0.3, baro_period_s = 7200;
    double current_noise_mA = 0.0015;  // CMU measuring noise
    ChannelConfig channel[4];
    std::vector<FaultAction> faults;
};

// The default scenario as an INI text (the README shows the format).
const char *DefaultScenarioText();

// Parses an INI text over the built-in calibrator defaults; channels not
// described are empty.  On error returns false and sets err to a message
// naming the line and the key ("<name>:<line>: ...").
bool ParseScenario(std::string_view text, const std::string &name, Scenario &out, std::string &err);
Scenario DefaultScenario();

}  // namespace tvmsim

#endif
