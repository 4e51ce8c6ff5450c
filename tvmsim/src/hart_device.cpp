// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated HART transmitter: the commands it answers and the loop current it drives.
#include "hart_device.h"

#include <algorithm>
#include <cmath>

#include "hart_frame.h"

namespace tvmsim {

namespace {

// Simulates the transmitter end of a HART loop, both its replies and its current. HandleFrame
// filters a frame by silence, restart time and address, checks it against the command table and
// runs the handler, then adds the status byte. Pressure passes through PvKpa (sensor error and
// sensor trim), RangeFraction, WantedCurrent and OutputStage (output trim, calibration, DAC error)
// to become the loop current. Handlers change the same trims, range and modes that this path
// reads, so a command shows in the next current. SetPressure or LoopCurrent_mA must supply the
// pressure before measurements mean anything.
constexpr double kOutMin_mA = 3.8, kOutMax_mA = 20.5;
constexpr uint64_t kRestart_us = 1'000'000;  // silent after a reset
// The linear piece has slope 0.02 / 0.0004 = 50 and meets the root at 0.02, so the output has no
// step there.
constexpr double kSqrtCutoff = 0.0004;       // below: linear, so that 0 gives 4 mA smoothly
constexpr float kSensorTemperature_C = 23.0f;
constexpr uint8_t kUnitsDegC = 32;
constexpr uint8_t kPvVariable = 0, kPvCode = 246;  // device variable 0, "primary variable"

// Response codes used here (HART command-specific codes).
enum : uint8_t {
    // Several names share a number because its meaning depends on the command: 9 is a range value
    // too high, a counter mismatch or a process value too high.
    kRcInvalidSelection = 2,
    kRcTooLarge = 3,
    kRcTooSmall = 4,
    kRcTooFewBytes = 5,
    kRcWriteProtected = 7,
    kRcLrvTooHigh = 9,
    kRcLrvTooLow = 10,
    kRcUrvTooHigh = 11,
    kRcUrvTooLow = 12,
    kRcBothOutOfLimits = 13,
    kRcBadUnits = 18,
    kRcBadSpan = 29,
    kRcMultidrop = 11,
    kRcBadLoopMode = 12,
    kRcCounterMismatch = 9,
    kRcProcessTooHigh = 9,
    kRcProcessTooLow = 10,
    kRcExcessCorrection = 11,
    kRcComputation = 13,
    kRcNoSuchVariable = 17,
    kRcTrimNotSupported = 19,
    kRcBusy = 32,
    kRcNotImplemented = 64,
};

// Command flags.
enum : uint8_t { kProtected = 1, kChangesConfig = 2 };

// Field device status bits.
enum : uint8_t {
    kStPvOutOfLimits = 0x01,
    kStSaturated = 0x04,
    kStFixed = 0x08,
    kStColdStart = 0x20,
    kStConfigChanged = 0x40,
};

// Physical constants the pressure units are defined by (SI).
constexpr double kGravity = 9.80665;              // standard gravity, m/s2
constexpr double kInch = 0.0254, kFoot = 0.3048;  // m
constexpr double kPound = 0.45359237;             // kg
constexpr double kWater68F = 998.2071;            // kg/m3 at 20 C (68 F)
constexpr double kWater60F = 999.0;               // kg/m3 at 15.6 C (60 F)
constexpr double kWater4C = 999.972;              // kg/m3 at its densest
constexpr double kMercury0C = 13595.1;            // kg/m3
constexpr double kAtmosphere = 101325.0;          // Pa

// A column of a liquid of density rho and height h, in kPa.
constexpr double Column(double rho, double h) { return rho * kGravity * h / 1000; }

// Pressure units the device accepts, kPa per unit.
struct PressureUnit {
    uint8_t code;
    double kpa;
};
// Each factor is kPa per unit, so multiplying goes to kPa and dividing comes back; code 1 is about
// 0.2486. Only scale is held here: codes 6 and 175 have the same factor, with no shift between
// gauge and absolute pressure. Factors must stay above zero, since 0 is the answer for an unknown
// code.
constexpr PressureUnit kPressureUnits[] = {
    {1, Column(kWater68F, kInch)},                     // inH2O at 68 F
    {2, Column(kMercury0C, kInch)},                    // inHg at 0 C
    {3, Column(kWater68F, kFoot)},                     // ftH2O at 68 F
    {4, Column(kWater68F, 0.001)},                     // mmH2O at 68 F
    {5, Column(kMercury0C, 0.001)},                    // mmHg at 0 C
    {6, kPound *kGravity / (kInch * kInch) / 1000},    // psi
    {7, 100.0},                                        // bar
    {8, 0.1},                                          // mbar
    {9, 0.001 * kGravity / 1e-4 / 1000},               // gf/cm2
    {10, kGravity / 1e-4 / 1000},                      // kgf/cm2
    {11, 0.001},                                       // Pa
    {12, 1.0},                                         // kPa
    {13, kAtmosphere / 760 / 1000},                    // torr
    {14, kAtmosphere / 1000},                          // atm
    {145, Column(kWater60F, kInch)},                   // inH2O at 60 F
    {175, kPound *kGravity / (kInch * kInch) / 1000},  // psi absolute
    {176, kGravity / 1000},                            // kgf/m2
    {237, 1000.0},                                     // MPa
    {238, Column(kWater4C, kInch)},                    // inH2O at 4 C
    {239, Column(kWater4C, 0.001)},                    // mmH2O at 4 C
};

double PressureFactor(uint8_t code) { return HartPressureUnit_kPa(code); }

bool Within(double x, double lo, double hi) { return x >= lo && x <= hi; }  // false for NaN

// HART sends the high byte first, the reverse of the CMU file.
void PutU16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PutU24(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PutBytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Command 0 fields that do not come from the configuration.
constexpr uint8_t kMinPreambles = 5, kDeviceRevision = 1, kSoftwareRevision = 3;
constexpr uint8_t kHwRevSignalling = (2 << 3) | 0;  // hardware 2, Bell 202 current
constexpr uint8_t kDeviceVariables = 2, kDeviceProfile = 1;

}  // namespace

double HartPressureUnit_kPa(uint8_t code) {
    for (const auto &u : kPressureUnits)
        if (u.code == code) return u.kpa;
    // Callers use 0 as the test for an unsupported unit and must check before dividing by it.
    return 0;
}

HartConfig HartOlderModelConfig() {
    HartConfig c;
    // A revision below 7 shortens the replies of commands 0, 6, 15 and 38 and makes command 7
    // unimplemented.
    c.revision = 5;
    c.expanded_device_type = kHartTypeOlder;
    c.manufacturer_id = kHartMfrOlder;
    c.device_id = 0x00D431;
    c.supports_trim_45_46 = false;
    c.tag = "PT-102";
    c.message = "TVMSIM HART OLDER MODEL";
    return c;
}

struct HartDevice::Request {
    // Borrowed from the parsed frame in HandleFrame, so it is valid only while the handler runs;
    // keep copies, not the pointer.
    const uint8_t *data;
    size_t n;
    uint64_t now_us;
    // Does no bounds check: the table's minimum length must cover the four bytes read at this
    // offset.
    float Float(size_t at) const { return HartGetFloat(data + at); }
};

// Each row holds the command number, the least number of data bytes, the flags and the handler.
// Handlers index their data up to that minimum without checking, so raise it when a handler reads
// further. Optional bytes, as in commands 6 and 38, are tested in the handler instead.
// kChangesConfig makes a successful command raise the changed flag and the counter; command 38
// lacks it because it clears that flag.
const HartDevice::Command HartDevice::kCommands[] = {
    {0, 0, 0, &HartDevice::Cmd0},
    {1, 0, 0, &HartDevice::Cmd1},
    {2, 0, 0, &HartDevice::Cmd2},
    {3, 0, 0, &HartDevice::Cmd3},
    {6, 1, kProtected | kChangesConfig, &HartDevice::Cmd6},
    {7, 0, 0, &HartDevice::Cmd7},
    {8, 0, 0, &HartDevice::Cmd8},
    {12, 0, 0, &HartDevice::Cmd12},
    {13, 0, 0, &HartDevice::Cmd13},
    {14, 0, 0, &HartDevice::Cmd14},
    {15, 0, 0, &HartDevice::Cmd15},
    {17, 24, kProtected | kChangesConfig, &HartDevice::Cmd17},
    {18, 21, kProtected | kChangesConfig, &HartDevice::Cmd18},
    {34, 4, kProtected | kChangesConfig, &HartDevice::Cmd34},
    {35, 9, kProtected | kChangesConfig, &HartDevice::Cmd35},
    {38, 0, kProtected, &HartDevice::Cmd38},
    {40, 4, kProtected, &HartDevice::Cmd40},
    {42, 0, 0, &HartDevice::Cmd42},
    {44, 1, kProtected | kChangesConfig, &HartDevice::Cmd44},
    {45, 4, kProtected | kChangesConfig, &HartDevice::Cmd45},
    {46, 4, kProtected | kChangesConfig, &HartDevice::Cmd46},
    {47, 1, kProtected | kChangesConfig, &HartDevice::Cmd47},
    {80, 1, 0, &HartDevice::Cmd80},
    {81, 1, 0, &HartDevice::Cmd81},
    {82, 7, kProtected | kChangesConfig, &HartDevice::Cmd82},
    {122, 0, 0, &HartDevice::Cmd122},
    {123, 8, kProtected | kChangesConfig, &HartDevice::Cmd123},
    {128, 0, 0, &HartDevice::Cmd128},
};

// Members are initialised in the order of their declaration, so poll_address_ must be declared
// before loop_current_on_, which reads it. Address 0 starts with the loop current on, other
// addresses with it off. An unknown unit falls back to code 12 (kPa) and an unknown transfer
// function to linear.
HartDevice::HartDevice(const HartConfig &cfg)
    : cfg_(cfg),
      poll_address_(cfg.poll_address & 0x3F),
      loop_current_on_(poll_address_ == 0),
      units_(PressureFactor(cfg.units_code) > 0 ? cfg.units_code : 12),
      damping_(cfg.damping),
      transfer_fn_(cfg.transfer_fn <= 1 ? cfg.transfer_fn : 0),
      tag_(cfg.tag),
      descriptor_(cfg.descriptor),
      message_(cfg.message),
      calib_k_(cfg.calib_k),
      calib_c_(cfg.calib_c),
      sensor_trim_lo_(cfg.sensor_lo),
      sensor_trim_hi_(cfg.sensor_hi) {
    // The address and the replies carry the identifier in three bytes, so higher bits could not be
    // matched.
    cfg_.device_id &= 0xFFFFFF;
    busy_left_ = cfg.busy_replies;
    // The configured range is in the configured unit and is kept in kPa from here on: 1 with code
    // 7 becomes 100. The sensor limits and the minimum span are used as kPa already. units_ must
    // be set before this.
    lrv_kpa_ = double(cfg.lrv) * PvUnitFactor();
    urv_kpa_ = double(cfg.urv) * PvUnitFactor();
}

const HartConfig &HartDevice::config() const { return cfg_; }
void HartDevice::SetSilent(bool silent) { silent_ = silent; }
void HartDevice::SetBusy(int replies) { busy_left_ = std::max(replies, 0); }
void HartDevice::SetPressure(double pressure_kPa) { pressure_now_ = pressure_kPa; }
// A stored 0 means no fixed current, so 0 mA cannot be a fixed value.
bool HartDevice::FixedCurrent() const { return fixed_mA_ != 0; }
double HartDevice::FixedCurrent_mA() const { return fixed_mA_; }
bool HartDevice::Multidrop() const { return !loop_current_on_; }
uint8_t HartDevice::PollAddress() const { return poll_address_; }

// --- frames -----------------------------------------------------------------

bool HartDevice::AddressedToMe(const std::vector<uint8_t> &a, bool long_frame, uint8_t command) const {
    // The master bit and the burst bit are not part of either address.
    if (!long_frame) return command == 0 && (a[0] & 0x3F) == poll_address_;
    uint16_t type = cfg_.expanded_device_type;
    uint32_t id = cfg_.device_id;
    // Only the low six bits of the first type byte are compared: type 0x26A1 matches a first
    // address byte of 0xA6, where the master bit is set.
    return (a[0] & 0x3F) == ((type >> 8) & 0x3F) && a[1] == (type & 0xFF) && a[2] == uint8_t(id >> 16) &&
           a[3] == uint8_t(id >> 8) && a[4] == uint8_t(id);
}

// An empty result means no answer: silenced, still restarting, unparsable, or meant for another
// device. A short-frame request is taken only for command 0, so a master has to learn the long
// address first. Refused commands, by contrast, do get a reply with a response code.
std::vector<uint8_t> HartDevice::HandleFrame(const std::vector<uint8_t> &frame, uint64_t now_us) {
    if (silent_ || now_us < deaf_until_us_) return {};
    HartMasterFrame request;
    if (!HartParseMasterFrame(frame, request)) return {};
    if (!AddressedToMe(request.address, request.long_frame, request.command)) return {};

    const Command *cmd = nullptr;
    for (const auto &c : kCommands)
        if (c.number == request.command) cmd = &c;
    // Commands 45 and 46 stay in the table for other configurations, so a device without them has
    // to be told apart here.
    bool trim_refused = !cfg_.supports_trim_45_46 && (request.command == 45 || request.command == 46);

    std::vector<uint8_t> data;
    // The order of the checks matters. A busy reply is used up by a frame addressed to this
    // device, whatever its command. The null test must precede the uses of cmd, and the length
    // test must precede the handler, which relies on it. Write protection is reported only for a
    // request that is long enough.
    uint8_t rc;
    if (busy_left_ > 0) --busy_left_, rc = kRcBusy;
    else if (!cmd || trim_refused) rc = kRcNotImplemented;
    else if (request.data.size() < cmd->min_bytes) rc = kRcTooFewBytes;
    else if ((cmd->flags & kProtected) && cfg_.write_protected) rc = kRcWriteProtected;
    else rc = (this->*cmd->handler)(Request{request.data.data(), request.data.size(), now_us}, data);

    // The change is noted before the status is built, so the reply to a successful write already
    // carries the configuration-changed bit.
    if (rc != 0) data.clear();  // errors carry no data
    else if (cmd && cmd->flags & kChangesConfig) NoteConfigChange();
    // Refused and busy requests are not counted.
    if (rc == 0) ++carried_[request.command];

    uint8_t status = StatusByte();
    // After command 42 the handler has set restarting_, so its own reply shows the old flag, this
    // line arms cold_start_, the next reply reports it and the one after no longer does.
    cold_start_ = restarting_;  // reported once; set again for the first reply after a reset
    restarting_ = false;
    return HartBuildReply(request, rc, status, data, cfg_.reply_preambles);
}

void HartDevice::NoteConfigChange() {
    config_changed_ = true;
    ++config_counter_;
}

uint8_t HartDevice::StatusByte() {
    uint8_t s = 0;
    if (cold_start_) s |= kStColdStart;
    if (config_changed_) s |= kStConfigChanged;
    if (FixedCurrent()) s |= kStFixed;
    // Saturation is judged on the unclamped value, since the clamped one could not exceed the
    // limits: a fraction of 1.05 gives 20.8 mA, above 20.5. With a fixed or switched-off loop
    // current the pressure does not drive the output, so the bit stays clear.
    if (loop_current_on_ && !FixedCurrent()) {
        double i = 4 + 16 * RangeFraction();
        if (!Within(i, kOutMin_mA, kOutMax_mA)) s |= kStSaturated;
    }
    // A NaN pressure also counts as out of limits, because Within is false for it.
    if (!Within(PvKpa(), cfg_.sensor_lo, cfg_.sensor_hi)) s |= kStPvOutOfLimits;
    return s;
}

// --- measurement and output -------------------------------------------------

double HartDevice::PvUnitFactor() const { return PressureFactor(units_); }

double HartDevice::PvKpa() const {
    // The sensor's own error is applied first; the sensor trim then maps this raw value onto the
    // reported one. With a lower point of raw 0 and value 1 and a slope of 1.01, raw 50 reads
    // 51.5.
    double raw = double(cfg_.sensor_gain) * pressure_now_ + cfg_.sensor_offset_kPa;
    return sensor_pv_lo_ + sensor_slope_ * (raw - sensor_raw_lo_);
}

double HartDevice::RangeFraction() const {
    double span = urv_kpa_ - lrv_kpa_;
    // A reversed range works too: from 100 down to 0, a pressure of 25 gives -75 / -100 = 0.75. A
    // zero span gives 0 instead of a division by zero.
    double f = span != 0 ? (PvKpa() - lrv_kpa_) / span : 0;
    if (transfer_fn_ != 1) return f;
    // Square root with a linear piece near zero, where the root is too steep.
    if (f < kSqrtCutoff) return f * (std::sqrt(kSqrtCutoff) / kSqrtCutoff);
    // Reached only from the cutoff up, so negative fractions take the linear branch and the root
    // gets no negative argument.
    return std::sqrt(f);
}

double HartDevice::WantedCurrent() const {
    // Switched off, the loop current parks at 4 mA, and this takes precedence over a fixed
    // current.
    if (!loop_current_on_) return 4.0;
    if (FixedCurrent()) return fixed_mA_;
    // output span by mode: currents at 0 % and at 100 % of range
    static constexpr double kSpan[4][2] = {{0, 5}, {4, 20}, {5, 0}, {20, 4}};
    // Modes above 3 use 4 to 20 mA. Mode 3 is reversed: a fraction of 0.25 gives 20 - 16 * 0.25 =
    // 16 mA.
    const double *span = kSpan[cfg_.out_mode < 4 ? cfg_.out_mode : 1];
    return std::clamp(span[0] + (span[1] - span[0]) * RangeFraction(), kOutMin_mA, kOutMax_mA);
}

double HartDevice::OutputStage(double wanted_mA) const {
    // Output trim (commands 45/46) maps 4 and 20 mA onto the commanded values
    // that give them; the coefficients of 122/123 and the DAC follow.
    double commanded = out_trim_lo_ + (wanted_mA - 4) * (out_trim_hi_ - out_trim_lo_) / 16;
    // The coefficients work on the trimmed value, and the simulated DAC error comes last. Trim
    // values of 4.1 and 20 turn a wanted 12 mA into 4.1 + 8 * 15.9 / 16 = 12.05 before this line.
    double x = double(calib_k_) * commanded + calib_c_;
    return double(cfg_.dac_gain) * x + cfg_.dac_offset_mA;
}

double HartDevice::LoopCurrent_mA(double pressure_kPa, uint64_t /*now_us*/) const {
    // Stored even though the method is const, so asking for the current also sets the pressure
    // that later commands and the status byte see.
    pressure_now_ = pressure_kPa;
    double i = OutputStage(WantedCurrent());
    // Tested before the clamp, which would let NaN through.
    if (std::isnan(i)) return kOutMin_mA;
    return std::clamp(i, kOutMin_mA, kOutMax_mA);
}

// --- commands ---------------------------------------------------------------

uint8_t HartDevice::Cmd0(const Request &, std::vector<uint8_t> &d) {
    d.push_back(254);
    PutU16(d, cfg_.expanded_device_type);
    d.push_back(kMinPreambles);
    d.push_back(cfg_.revision);
    d.push_back(kDeviceRevision);
    d.push_back(kSoftwareRevision);
    d.push_back(kHwRevSignalling);
    d.push_back(0);  // flags
    PutU24(d, cfg_.device_id);
    // Revisions below 7 end here with 12 bytes; later ones go on to 22.
    if (cfg_.revision < 7) return 0;
    d.push_back(cfg_.reply_preambles);
    d.push_back(kDeviceVariables);
    PutU16(d, config_counter_);
    d.push_back(0);  // extended field device status
    PutU16(d, cfg_.manufacturer_id);
    PutU16(d, cfg_.manufacturer_id);  // private label distributor: the maker itself
    d.push_back(kDeviceProfile);
    return 0;
}

uint8_t HartDevice::Cmd1(const Request &, std::vector<uint8_t> &d) {
    d.push_back(units_);
    HartPutFloat(d, float(PvKpa() / PvUnitFactor()));
    return 0;
}

uint8_t HartDevice::Cmd2(const Request &, std::vector<uint8_t> &d) {
    // The current as the device believes it to be, before OutputStage. Trim and DAC errors
    // therefore show on the loop but not in this reply, which lets a meter reading reveal them.
    HartPutFloat(d, float(WantedCurrent()));
    HartPutFloat(d, float(RangeFraction() * 100));
    return 0;
}

uint8_t HartDevice::Cmd3(const Request &, std::vector<uint8_t> &d) {
    HartPutFloat(d, float(WantedCurrent()));
    d.push_back(units_);
    HartPutFloat(d, float(PvKpa() / PvUnitFactor()));
    d.push_back(kUnitsDegC);
    HartPutFloat(d, kSensorTemperature_C);
    return 0;
}

// HART 5 knows only the address: the loop current is on at address 0 and
// the reply is the address alone; later revisions take and echo the mode.
uint8_t HartDevice::Cmd6(const Request &r, std::vector<uint8_t> &d) {
    uint8_t address = r.data[0];
    bool hart5 = cfg_.revision < 7;
    uint8_t highest = hart5 ? 15 : 63;
    // Nothing has been stored yet, so a refused address or mode leaves the old setting in force.
    if (address > highest) return kRcInvalidSelection;
    // Without the mode byte the address decides, as older masters expect.
    uint8_t mode = r.n >= 2 && !hart5 ? r.data[1] : (address == 0);
    if (mode > 1) return kRcBadLoopMode;
    poll_address_ = address;
    loop_current_on_ = mode == 1;
    // A fixed current must not survive the loop being switched off, or the status byte would go on
    // reporting it.
    if (!loop_current_on_) fixed_mA_ = 0;
    if (hart5) {
        d.push_back(poll_address_);
        return 0;
    }
    return Cmd7(r, d);
}

uint8_t HartDevice::Cmd7(const Request &, std::vector<uint8_t> &d) {
    if (cfg_.revision < 7) return kRcNotImplemented;  // a HART 7 command
    d.push_back(poll_address_);
    d.push_back(loop_current_on_ ? 1 : 0);
    return 0;
}

uint8_t HartDevice::Cmd8(const Request &, std::vector<uint8_t> &d) {
    d.insert(d.end(), {65, 64, 0, 0});  // pressure, temperature, unused, unused
    return 0;
}

uint8_t HartDevice::Cmd12(const Request &, std::vector<uint8_t> &d) {
    // Packing puts four characters into three bytes, so 32 characters take 24 bytes, the length
    // command 17 writes.
    PutBytes(d, HartPackAscii(message_, 32));
    return 0;
}

uint8_t HartDevice::Cmd13(const Request &, std::vector<uint8_t> &d) {
    // 6 bytes of tag, 12 of descriptor and 3 of date, the same layout that command 18 takes.
    PutBytes(d, HartPackAscii(tag_, 8));
    PutBytes(d, HartPackAscii(descriptor_, 16));
    d.insert(d.end(), {day_, month_, year_});
    return 0;
}

uint8_t HartDevice::Cmd14(const Request &, std::vector<uint8_t> &d) {
    double f = PvUnitFactor();
    PutU24(d, cfg_.device_id);  // sensor serial number
    d.push_back(units_);
    // The limits are held in kPa and converted to the unit now selected, upper limit first.
    HartPutFloat(d, float(cfg_.sensor_hi / f));
    HartPutFloat(d, float(cfg_.sensor_lo / f));
    HartPutFloat(d, float(cfg_.min_span / f));
    return 0;
}

uint8_t HartDevice::Cmd15(const Request &, std::vector<uint8_t> &d) {
    double f = PvUnitFactor();
    d.push_back(0);  // alarm selection: high
    d.push_back(transfer_fn_);
    d.push_back(units_);
    // Upper range value before the lower one, the order command 35 also reads.
    HartPutFloat(d, float(urv_kpa_ / f));
    HartPutFloat(d, float(lrv_kpa_ / f));
    HartPutFloat(d, damping_);
    d.push_back(cfg_.write_protected ? 1 : 0);
    d.push_back(uint8_t(cfg_.manufacturer_id));  // private label distributor
    if (cfg_.revision >= 7) d.push_back(0);      // analog channel flags
    return 0;
}

uint8_t HartDevice::Cmd17(const Request &r, std::vector<uint8_t> &d) {
    message_ = HartUnpackAscii(r.data, 24);
    // The reply echoes the packed bytes as received, not a fresh packing of the stored text.
    d.assign(r.data, r.data + 24);
    return 0;
}

uint8_t HartDevice::Cmd18(const Request &r, std::vector<uint8_t> &d) {
    tag_ = HartUnpackAscii(r.data, 6);
    descriptor_ = HartUnpackAscii(r.data + 6, 12);
    day_ = r.data[18];
    month_ = r.data[19];
    year_ = r.data[20];
    d.assign(r.data, r.data + 21);
    return 0;
}

uint8_t HartDevice::Cmd34(const Request &r, std::vector<uint8_t> &d) {
    float damping = r.Float(0);
    // Written as a negation so that NaN is refused here as well.
    if (!(damping >= 0)) return kRcTooSmall;
    if (damping > 32) return kRcTooLarge;
    damping_ = damping;
    HartPutFloat(d, damping_);
    return 0;
}

uint8_t HartDevice::Cmd35(const Request &r, std::vector<uint8_t> &d) {
    double f = PressureFactor(r.data[0]);
    if (f == 0) return kRcBadUnits;
    // The unit sent applies to these two values only; units_ stays as it is. With code 7, values
    // of 1 and 0 become 100 and 0 kPa.
    double urv = r.Float(1) * f, lrv = r.Float(5) * f;
    bool lrv_ok = Within(lrv, cfg_.sensor_lo, cfg_.sensor_hi);
    bool urv_ok = Within(urv, cfg_.sensor_lo, cfg_.sensor_hi);
    if (!lrv_ok && !urv_ok) return kRcBothOutOfLimits;
    if (!lrv_ok) return lrv > cfg_.sensor_hi ? kRcLrvTooHigh : kRcLrvTooLow;
    if (!urv_ok) return urv > cfg_.sensor_hi ? kRcUrvTooHigh : kRcUrvTooLow;
    // The absolute difference lets a reversed range through as long as its span is wide enough.
    // Both values are stored only after the last check, so a refusal keeps the old range.
    if (std::fabs(urv - lrv) < cfg_.min_span) return kRcBadSpan;
    lrv_kpa_ = lrv;
    urv_kpa_ = urv;
    d.assign(r.data, r.data + 9);
    return 0;
}

uint8_t HartDevice::Cmd38(const Request &r, std::vector<uint8_t> &d) {
    // A later-revision master may send the counter it last read; a mismatch means that the
    // configuration changed since then, and the flag stays up. Without those two bytes the flag is
    // cleared unchecked.
    if (cfg_.revision >= 7 && r.n >= 2 && (r.data[0] << 8 | r.data[1]) != config_counter_) return kRcCounterMismatch;
    // Only the flag is cleared; the counter keeps its value, so masters can still compare it.
    config_changed_ = false;
    if (cfg_.revision >= 7) PutU16(d, config_counter_);
    return 0;
}

uint8_t HartDevice::Cmd40(const Request &r, std::vector<uint8_t> &d) {
    if (!loop_current_on_) return kRcMultidrop;
    float current = r.Float(0);
    if (current != 0) {
        // The limit is narrowed to float because 3.8 as a float lies slightly below 3.8 as a
        // double, and a request for exactly 3.8 mA would otherwise be refused. The negation also
        // refuses NaN.
        if (!(current >= float(kOutMin_mA))) return kRcTooSmall;
        if (current > float(kOutMax_mA)) return kRcTooLarge;
    }
    fixed_mA_ = current;  // 0 leaves fixed-current mode
    HartPutFloat(d, current);
    return 0;
}

uint8_t HartDevice::Cmd42(const Request &r, std::vector<uint8_t> &) {
    fixed_mA_ = 0;
    // The reply to this command still goes out; frames arriving during the following second get
    // none. The trims, range and texts are left alone.
    deaf_until_us_ = r.now_us + kRestart_us;
    restarting_ = true;
    return 0;
}

uint8_t HartDevice::Cmd44(const Request &r, std::vector<uint8_t> &d) {
    if (PressureFactor(r.data[0]) == 0) return kRcInvalidSelection;
    units_ = r.data[0];  // range values are kept in kPa, so they convert by themselves
    d.push_back(units_);
    return 0;
}

// The meter reading sent refers to the nominal end point whatever the output
// shows now: the commanded value for that point moves by the error seen,
// scaled by the output coefficient the device knows of.
uint8_t HartDevice::TrimOutputPoint(const Request &r, std::vector<uint8_t> &d, double nominal, double &commanded) {
    if (!loop_current_on_) return kRcMultidrop;
    float measured = r.Float(0);
    // Only readings within 1 mA of the nominal point are accepted, 3 to 5 or 19 to 21 mA; the
    // negation catches NaN.
    if (!(measured >= nominal - 1)) return kRcTooSmall;
    if (measured > nominal + 1) return kRcTooLarge;
    double k = calib_k_ != 0 ? double(calib_k_) : 1.0;
    // With a coefficient of 1 and a DAC offset of 0.1, the 4 mA point reads 4.1. Sending 4.1 moves
    // the commanded value from 4 to 3.9, which comes out as 4.0. Sending the same reading again
    // would shift it again, so measure anew before each trim.
    commanded += (nominal - measured) / k;
    HartPutFloat(d, measured);
    return 0;
}

// The trim value is passed by reference and corrected in place; the next call of OutputStage uses
// it.
uint8_t HartDevice::Cmd45(const Request &r, std::vector<uint8_t> &d) { return TrimOutputPoint(r, d, 4, out_trim_lo_); }

uint8_t HartDevice::Cmd46(const Request &r, std::vector<uint8_t> &d) { return TrimOutputPoint(r, d, 20, out_trim_hi_); }

uint8_t HartDevice::Cmd47(const Request &r, std::vector<uint8_t> &d) {
    if (r.data[0] > 1) return kRcInvalidSelection;
    transfer_fn_ = r.data[0];
    d.push_back(transfer_fn_);
    return 0;
}

uint8_t HartDevice::CheckTrimVariable(uint8_t code) const {
    // Zero lets commands 80 to 82 go on; another result goes straight out as their response code.
    if (code == kPvVariable || code == kPvCode) return 0;
    return code == 1 ? kRcTrimNotSupported : kRcNoSuchVariable;  // 1: sensor temperature
}

uint8_t HartDevice::Cmd80(const Request &r, std::vector<uint8_t> &d) {
    if (uint8_t rc = CheckTrimVariable(r.data[0])) return rc;
    double f = PvUnitFactor();
    d.push_back(r.data[0]);
    d.push_back(units_);
    // The last accepted trim points, or the sensor limits until a trim has been done.
    HartPutFloat(d, float(sensor_trim_lo_ / f));
    HartPutFloat(d, float(sensor_trim_hi_ / f));
    return 0;
}

uint8_t HartDevice::Cmd81(const Request &r, std::vector<uint8_t> &d) {
    if (uint8_t rc = CheckTrimVariable(r.data[0])) return rc;
    double f = PvUnitFactor();
    d.push_back(r.data[0]);
    d.push_back(3);  // lower and upper trim points supported
    d.push_back(units_);
    // Both points may lie anywhere within the sensor limits, so the same pair is sent twice,
    // followed by the minimum span.
    for (double v : {cfg_.sensor_lo, cfg_.sensor_hi, cfg_.sensor_lo, cfg_.sensor_hi, cfg_.min_span})
        HartPutFloat(d, float(v / f));
    return 0;
}

// Lower point: shifts the zero, keeping the slope. Upper point: turns the
// slope about the lower point. Either way the PV reads the value sent now.
uint8_t HartDevice::Cmd82(const Request &r, std::vector<uint8_t> &d) {
    if (uint8_t rc = CheckTrimVariable(r.data[0])) return rc;
    uint8_t point = r.data[1];
    if (point != 1 && point != 2) return kRcInvalidSelection;
    double f = PressureFactor(r.data[2]);
    if (f == 0) return kRcBadUnits;
    double value = r.Float(3) * f;
    if (!(value >= cfg_.sensor_lo)) return kRcProcessTooLow;
    if (value > cfg_.sensor_hi) return kRcProcessTooHigh;
    double max_correction = 0.1 * (cfg_.sensor_hi - cfg_.sensor_lo);
    // The correction is measured against the present reading, trims included. A sensor from 0 to
    // 100 kPa allows at most 10 kPa.
    if (std::fabs(value - PvKpa()) > max_correction) return kRcExcessCorrection;
    // The untrimmed reading, computed as in PvKpa; the two formulas must stay the same or the trim
    // will miss its target.
    double raw = double(cfg_.sensor_gain) * pressure_now_ + cfg_.sensor_offset_kPa;
    if (point == 1) {
        // This moves the whole line, including the upper point, so trim the lower point first. Raw
        // 0.5 with value 0 makes the reading 0 there.
        sensor_raw_lo_ = raw;
        sensor_pv_lo_ = value;
        sensor_trim_lo_ = value;
    } else {
        // The two points must lie a minimum span apart, which also keeps the divisor below away
        // from zero when that span is positive.
        if (std::fabs(raw - sensor_raw_lo_) < cfg_.min_span) return kRcComputation;
        // Lower point raw 0.5, value 0; at raw 50.5 a value of 51 gives 51 / 50 = 1.02, and PvKpa
        // then returns 51. The slope is checked before it is stored, so a refusal leaves the trim
        // unchanged.
        double slope = (value - sensor_pv_lo_) / (raw - sensor_raw_lo_);
        if (!Within(slope, 0.9, 1.1)) return kRcExcessCorrection;
        sensor_slope_ = slope;
        sensor_trim_hi_ = value;
    }
    d.assign(r.data, r.data + 7);
    return 0;
}

uint8_t HartDevice::Cmd122(const Request &, std::vector<uint8_t> &d) {
    HartPutFloat(d, calib_k_);
    HartPutFloat(d, calib_c_);
    return 0;
}

uint8_t HartDevice::Cmd123(const Request &r, std::vector<uint8_t> &d) {
    if (!loop_current_on_) return kRcMultidrop;
    float k = r.Float(0), c = r.Float(4);
    // The negations refuse NaN too. The gain must be above zero, since a zero gain would cut the
    // output off from the pressure.
    if (!(k > 0) || !(c >= -20)) return kRcTooSmall;
    if (k > 10 || c > 20) return kRcTooLarge;
    calib_k_ = k;
    calib_c_ = c;
    d.assign(r.data, r.data + 8);
    return 0;
}

// Output settings: the output mode, alarm direction high, output limits.
uint8_t HartDevice::Cmd128(const Request &, std::vector<uint8_t> &d) {
    d.push_back(cfg_.out_mode);
    d.push_back(0);
    // The same limits that WantedCurrent and LoopCurrent_mA clamp to.
    HartPutFloat(d, float(kOutMin_mA));
    HartPutFloat(d, float(kOutMax_mA));
    return 0;
}

}  // namespace tvmsim
