// SPDX-License-Identifier: GPL-3.0-or-later
// Loops of the CMU.
#include "channel.h"

#include <algorithm>
#include <cmath>

#include "hart_device.h"
#include "hart_frame.h"

namespace tvmsim {

namespace {

// Turns the pressure at a loop into what the measuring unit sees there: a current, two contact
// bits or a HART answer. FollowPressure and UpdateContacts move the stored hysteresis state as the
// pressure steps; Current_mA and HartFeed then read through Sensed_kPa without moving it. State
// decides first: with a nonzero state the current is 0 and HART bytes are dropped. Forced states
// and contacts override the configured or computed ones until they are released.
constexpr double kMin_mA = 3.8, kMax_mA = 20.5;

HartConfig ToHartConfig(const HartSpec &s) {
    HartConfig c;
    c.poll_address = s.poll_address;
    c.revision = s.revision;
    c.expanded_device_type = s.expanded_device_type;
    c.device_id = s.device_id;
    c.manufacturer_id = s.manufacturer_id;
    c.supports_trim_45_46 = s.supports_trim_45_46;
    c.write_protected = s.write_protected;
    c.units_code = s.units_code;
    c.lrv = s.lrv;
    c.urv = s.urv;
    c.damping = s.damping;
    c.transfer_fn = s.transfer_fn;
    c.sensor_lo = s.sensor_lo;
    c.sensor_hi = s.sensor_hi;
    c.min_span = s.min_span;
    c.tag = s.tag;
    c.descriptor = s.descriptor;
    c.message = s.message;
    c.dac_gain = s.dac_gain;
    c.dac_offset_mA = s.dac_offset_mA;
    c.sensor_gain = s.sensor_gain;
    c.sensor_offset_kPa = s.sensor_offset_kPa;
    c.out_mode = s.out_mode;
    c.busy_replies = s.busy_replies;
    c.reply_preambles = s.reply_preambles;
    return c;
}

// 4-20 mA output of a plain transmitter: range, transfer function, trim.
double PlainCurrent(const ChannelConfig &c, double p) {
    // Range 0 to 100 kPa at 25 kPa gives x = 0.25: 8 mA when linear, 12 mA with the square root (x
    // = 0.5), both before trim.
    double x = (p - c.lrv) / (c.urv - c.lrv);
    // The root is mirrored below the lower range value, so a negative x still lowers the current
    // instead of giving NaN.
    if (c.transfer_fn == 1) x = x >= 0 ? std::sqrt(x) : -std::sqrt(-x);
    double i = (4.0 + 16.0 * x) * c.trim_gain + c.trim_zero_mA;
    return std::clamp(i, kMin_mA, kMax_mA);
}

}  // namespace

// Only a HART channel gets a device and a receiver; the other methods take a null pointer to mean
// that there is none.
Channel::Channel(const ChannelConfig &cfg) : cfg_(cfg) {
    if (cfg.kind == ChannelConfig::kHart) {
        hart_ = std::make_unique<HartDevice>(ToHartConfig(cfg.hart));
        hart_rx_ = std::make_unique<HartFrameReceiver>();
    }
}

// Defined here because the header only forward-declares the two HART classes, and unique_ptr needs
// complete types to delete them.
Channel::~Channel() = default;

// Forced state first, then the configured one; if both are negative, transmitters count as working
// and the other kinds as open loops.
int Channel::State() const {
    if (forced_state_ >= 0) return forced_state_;
    if (cfg_.state >= 0) return cfg_.state;
    return cfg_.kind == ChannelConfig::kPlain || cfg_.kind == ChannelConfig::kHart ? 0 : 1;
}

void Channel::FollowPressure(double p) {
    // Computed before sensed_set_ is raised, so the first call takes the pressure as it is.
    sensed_kPa_ = Sensed_kPa(p);
    sensed_set_ = true;
}

double Channel::Sensed_kPa(double p) const {
    if (!(cfg_.hysteresis_kPa > 0) || !sensed_set_) return p;
    // With a play of 2 and 10 sensed before: 11 gives 11, 9 stays at 10, and 5 gives 7.
    return std::clamp(sensed_kPa_, p, p + cfg_.hysteresis_kPa);
}

double Channel::Current_mA(double p_kPa, uint64_t now_us) const {
    if (State() != 0) return 0.0;
    switch (cfg_.kind) {
    case ChannelConfig::kPlain: return PlainCurrent(cfg_, Sensed_kPa(p_kPa));
    case ChannelConfig::kHart: return hart_->LoopCurrent_mA(Sensed_kPa(p_kPa), now_us);
    default: return 0.0;
    }
}

void Channel::UpdateContacts(double p) {
    for (int k = 0; k < 2; ++k) {
        const SwitchContact &sc = cfg_.contact[k];
        if (cfg_.kind != ChannelConfig::kSwitch || !sc.present) continue;
        if (sc.rising) {
            // Set 100, hysteresis 5: active from 100 up, unchanged between 95 and 100, inactive
            // below 95.
            if (p >= sc.set_kPa) contact_[k] = true;
            else if (p < sc.set_kPa - sc.hysteresis_kPa) contact_[k] = false;
        } else {
            if (p <= sc.set_kPa) contact_[k] = true;
            else if (p > sc.set_kPa + sc.hysteresis_kPa) contact_[k] = false;
        }
    }
}

bool Channel::ContactActive(int k) const { return forced_contact_[k] >= 0 ? forced_contact_[k] == 1 : contact_[k]; }

void Channel::ForceContact(int k, int value) {
    if (k < 0 || k > 1) return;
    // A toggle pins the opposite of what shows now, so the contact stops following the pressure
    // until value 2 releases it.
    if (value == -1) forced_contact_[k] = ContactActive(k) ? 0 : 1;
    else if (value == 2) forced_contact_[k] = -1;
    else forced_contact_[k] = value ? 1 : 0;
}

uint8_t Channel::InputBits() const { return uint8_t((ContactActive(0) ? 0 : 1) | (ContactActive(1) ? 0 : 2)); }

bool Channel::HartReachable() const { return hart_ && State() == 0; }

bool Channel::HartFeed(uint8_t byte, double p_kPa, uint64_t now_us, std::vector<uint8_t> &reply, int &command) {
    if (!HartReachable() || !hart_rx_->Feed(byte)) return false;
    const std::vector<uint8_t> &frame = hart_rx_->frame();
    // The command follows the delimiter and the address, which takes five bytes in a long frame
    // (top bit set) and one in a short frame.
    size_t cmd_at = (!frame.empty() && (frame[0] & 0x80)) ? 6 : 2;
    command = cmd_at < frame.size() ? frame[cmd_at] : -1;
    hart_->SetPressure(Sensed_kPa(p_kPa));  // what commands 1, 2, 3 and the sensor trim see
    reply = hart_->HandleFrame(frame, now_us);
    // Must come last, because frame refers to the receiver's own buffer.
    hart_rx_->Reset();
    return true;
}

double Channel::HartTurnaround_ms(double fallback) const {
    return cfg_.hart.turnaround_ms >= 0 ? cfg_.hart.turnaround_ms : fallback;
}

const HartDevice *Channel::Hart() const { return hart_.get(); }

void Channel::HartReset() {
    if (hart_rx_) hart_rx_->Reset();
}

void Channel::SetHartSilent(bool silent) {
    if (hart_) hart_->SetSilent(silent);
}

void Channel::SetHartBusy(int replies) {
    if (hart_) hart_->SetBusy(replies);
}

}  // namespace tvmsim
