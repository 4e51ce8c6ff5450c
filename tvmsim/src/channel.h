// SPDX-License-Identifier: GPL-3.0-or-later
// One loop of the CMU: what is connected to it (nothing, a plain 4-20 mA
// transmitter, a HART transmitter, a pressure switch) and its CMU state.
#ifndef TVMSIM_CHANNEL_H
#define TVMSIM_CHANNEL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "scenario.h"

namespace tvmsim {

class HartDevice;
class HartFrameReceiver;

class Channel {
public:
    explicit Channel(const ChannelConfig &cfg);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    ChannelConfig::Kind kind() const { return cfg_.kind; }

    // CMU state: 0 working loop, 1 open loop, 2 and 3 faults.
    int State() const;
    void ForceState(int state) { forced_state_ = state; }  // -1: as configured

    // Loop current without measuring noise; 0 when the loop does not work.
    double Current_mA(double p_kPa, uint64_t now_us) const;

    // Switch contacts (k = 0, 1); active follows the pressure with hysteresis.
    void UpdateContacts(double p_kPa);
    // A transmitter's sensing element follows the pressure through its play
    // (hysteresis_kPa): rising it senses the pressure, falling it stays up to
    // the play above it.  Called at every step of the pressure.
    void FollowPressure(double p_kPa);
    // The pressure the transmitter senses when p_kPa is there.
    double Sensed_kPa(double p_kPa) const;
    bool ContactActive(int k) const;
    // value -1 toggle, 0 force inactive, 1 force active, 2 follow the pressure
    void ForceContact(int k, int value);
    uint8_t InputBits() const;  // bit 0 contact 1, bit 1 contact 2; 0 = active

    // HART: only while the loop works and a device is there.
    bool HartReachable() const;
    // Feeds one line byte; when it completes a frame, reply gets the device's
    // answer (empty when it does not answer) and command the frame's command.
    bool HartFeed(uint8_t byte, double p_kPa, uint64_t now_us, std::vector<uint8_t> &reply, int &command);
    void HartReset();
    void SetHartSilent(bool silent);
    void SetHartBusy(int replies);
    // The device's reply turnaround, or fallback when the scenario gives none.
    double HartTurnaround_ms(double fallback) const;
    const HartDevice *Hart() const;  // null without a HART device

private:
    const ChannelConfig cfg_;
    int forced_state_ = -1;
    bool contact_[2] = {false, false};
    double sensed_kPa_ = 0;
    bool sensed_set_ = false;
    int forced_contact_[2] = {-1, -1};
    std::unique_ptr<HartDevice> hart_;
    std::unique_ptr<HartFrameReceiver> hart_rx_;
};

}  // namespace tvmsim

#endif
