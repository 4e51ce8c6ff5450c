// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated HART pressure transmitter as seen from its loop: answers master
// frames addressed to it and drives the loop current for the applied pressure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvmsim {

// Identities taken from the HART Common Tables so that a master finds texts.
constexpr uint16_t kHartTypeDefault = 0xE0CB;  // a revision 7 type listed in the device type table
constexpr uint16_t kHartMfrDefault = 0x602A;
constexpr uint16_t kHartTypeOlder = 0x997F;  // a revision 5 type of maker 0x99, listed in the table
constexpr uint16_t kHartMfrOlder = 0x0099;

struct HartConfig {            // filled from the scenario
    uint8_t poll_address = 0;  // 0..63; nonzero = multidrop, output fixed at 4 mA
    uint8_t revision = 7;      // 5: 12-byte command 0 reply, 7: 22-byte
    uint16_t expanded_device_type = kHartTypeDefault;
    uint32_t device_id = 0x01E240;  // 24 bits
    uint16_t manufacturer_id = kHartMfrDefault;
    bool supports_trim_45_46 = true;  // false: older model answers 45/46 with 64
    bool write_protected = false;
    uint8_t units_code = 12;    // HART units code (12 = kPa)
    float lrv = 0, urv = 1600;  // range in units_code units
    float damping = 0.5f;
    uint8_t transfer_fn = 0;  // 0 linear, 1 square root
    // Sensor limits and minimum span, kPa.
    float sensor_lo = -100, sensor_hi = 2500, min_span = 25;
    std::string tag = "PT-101", descriptor = "PRESSURE XMTR", message = "TVMSIM HART TRANSMITTER";
    // As-built errors, ideal by default. The output stage drives
    // dac_gain * (calib_k * I + calib_c) + dac_offset_mA for the current I it
    // commands after its output trim (45/46)
    // (calib_k/calib_c are the coefficients of commands 122/123); the sensor
    // reads sensor_gain * p + sensor_offset_kPa before its trim.
    float dac_gain = 1, dac_offset_mA = 0;
    float calib_k = 1, calib_c = 0;
    float sensor_gain = 1, sensor_offset_kPa = 0;
    // Output mode of command 128: 0 0..5 mA, 1 4..20 mA, 2 5..0 mA, 3 20..4 mA.
    uint8_t out_mode = 1;
    // The first `busy_replies` requests are answered "device busy" (32).
    uint32_t busy_replies = 0;
    // Preambles in front of each reply (5..20; command 0 reports the number).
    uint8_t reply_preambles = 5;
};

// kPa per unit of a HART pressure units code, 0 for a code that is not a
// pressure unit. Worked out from the units' definitions (standard gravity,
// the densities of water and mercury, the inch and the pound), on purpose
// not copied from the workstation's table.
double HartPressureUnit_kPa(uint8_t code);

// The older model of the default scenario: revision 5, no commands 45/46.
HartConfig HartOlderModelConfig();

class HartDevice {
public:
    explicit HartDevice(const HartConfig &);
    // One complete master frame (delimiter .. checksum, preambles stripped).
    // Returns the slave reply as it goes on the wire (preambles included),
    // or an empty vector when the device does not answer.
    std::vector<uint8_t> HandleFrame(const std::vector<uint8_t> &frame, uint64_t now_us);
    // Current the transmitter drives for the applied pressure (kPa), without
    // noise, limited to 3.8..20.5 mA (fixed-current and multidrop included).
    // Damping is not modelled here: the current follows the pressure at once.
    // The pressure also becomes the one the device measures (see SetPressure).
    double LoopCurrent_mA(double pressure_kPa, uint64_t now_us) const;
    void SetSilent(bool silent);  // fault: stops answering
    void SetBusy(int replies);    // fault: the next replies say "busy", nothing carried out
    const HartConfig &config() const;

    // Pressure applied to the sensor now, kPa: what commands 1, 2, 3 and the
    // sensor trim (82) see. LoopCurrent_mA updates it as well.
    void SetPressure(double pressure_kPa);
    // Live state, for status displays.
    bool FixedCurrent() const;  // output fixed by command 40
    bool Multidrop() const;     // loop current signalling off (polling address != 0)
    uint8_t PollAddress() const;
    double FixedCurrent_mA() const;  // 0 when not fixed
    // Requests of a command the device carried out (answered with response code 0).
    uint32_t Carried(uint8_t command) const { return carried_[command]; }

private:
    struct Request;
    struct Command;
    using Handler = uint8_t (HartDevice::*)(const Request &, std::vector<uint8_t> &);
    struct Command {
        uint8_t number;
        uint8_t min_bytes;  // fewer data bytes: response code 5
        uint8_t flags;      // write-protected / changes the configuration
        Handler handler;
    };
    static const Command kCommands[];

    bool AddressedToMe(const std::vector<uint8_t> &address, bool long_frame, uint8_t command) const;
    uint8_t StatusByte();
    void NoteConfigChange();
    double PvUnitFactor() const;   // kPa per unit of the PV units
    double PvKpa() const;          // digital PV after the sensor trim, kPa
    double RangeFraction() const;  // after the transfer function
    double WantedCurrent() const;  // what the device means to drive, mA
    double OutputStage(double wanted_mA) const;

    uint8_t TrimOutputPoint(const Request &, std::vector<uint8_t> &, double nominal, double &commanded);
    uint8_t CheckTrimVariable(uint8_t code) const;
    uint8_t Cmd0(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd1(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd2(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd3(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd6(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd7(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd8(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd12(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd13(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd14(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd15(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd17(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd18(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd34(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd35(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd38(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd40(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd42(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd44(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd45(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd46(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd47(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd80(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd81(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd82(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd122(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd123(const Request &, std::vector<uint8_t> &);
    uint8_t Cmd128(const Request &, std::vector<uint8_t> &);

    HartConfig cfg_;
    // Configuration and calibration held in the device (pressures in kPa).
    uint8_t poll_address_;
    bool loop_current_on_;
    uint8_t units_;
    double lrv_kpa_, urv_kpa_;
    float damping_;
    uint8_t transfer_fn_;
    std::string tag_, descriptor_, message_;
    uint8_t day_ = 15, month_ = 3, year_ = 121;  // date of command 13, year - 1900
    double out_trim_lo_ = 4, out_trim_hi_ = 20;  // commanded values that give 4 and 20 mA
    float calib_k_, calib_c_;
    double sensor_raw_lo_ = 0, sensor_pv_lo_ = 0, sensor_slope_ = 1;  // sensor trim
    double sensor_trim_lo_, sensor_trim_hi_;                          // last trim points, kPa
    // Live state.
    mutable double pressure_now_ = 0;  // last pressure seen, kPa
    double fixed_mA_ = 0;              // 0: not fixed
    bool silent_ = false;
    uint64_t deaf_until_us_ = 0;  // restarting after command 42
    bool cold_start_ = true;
    bool restarting_ = false;  // command 42 just answered
    bool config_changed_ = false;
    uint32_t busy_left_ = 0;
    uint16_t config_counter_ = 0;
    uint32_t carried_[256] = {};
};

}  // namespace tvmsim
