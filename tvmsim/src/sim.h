// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated device as a whole: the line it listens on, the calibrator,
// the CMU and the four loops, the scripted faults, and its clock (the
// platform's: virtual in tests, real in the standalone program).
#ifndef TVMSIM_SIM_H
#define TVMSIM_SIM_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calibrator.h"
#include "channel.h"
#include "cmu.h"
#include "rng.h"
#include "scenario.h"
#include "uail_wire.h"

namespace tvmsim {

// Line settings as the device can see them; parity -1 = cannot be seen
// (a pseudo-terminal shows only the speed).
struct LineView {
    uint32_t baud = 0;
    int data_bits = 8;
    int parity = -1;  // 0 none, 1 odd, 2 even
    int stop_bits = 1;
};

// Where the device's bytes go.
class Transport {
public:
    virtual ~Transport() = default;
    // True when the transport itself delivers bytes at their character
    // times (a virtual port); otherwise the device hands each byte over when
    // it has left the wire.
    virtual bool PacesItself() const { return false; }
    virtual void Send(const uint8_t *data, size_t n) = 0;
    // Unplugged: the port disappears for the host (and comes back).  False,
    // with the reason, when the port cannot be had back.
    virtual bool SetPlugged(bool plugged, std::string &err) {
        (void)plugged;
        (void)err;
        return true;
    }
};

struct SimStatus {
    double p_kPa;  // reference pressure as reported (no noise)
    double baro_kPa;
    float set_point_kPa;
    int mode;
    bool pc_mode;
    bool plugged;
    float current_mA[4];  // as the CMU measures them (0 for a loop that does not work)
    int state[4];
    uint8_t relays;
    int hart_channel;
    uint64_t requests, replies;
    uint64_t overruns;  // host bytes dropped: the receive buffer was full
    bool port_lost;     // the port could not be had back after an unplug
};

class Simulator : public CmuInputs {
public:
    explicit Simulator(const Scenario &s);
    ~Simulator() override;
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Not owned; null detaches (whatever is still queued is dropped).
    void SetTransport(Transport *t);

    // Bytes from the host at the line settings.  paced: they are still on
    // the wire and arrive one by one at their character times; otherwise
    // they have just arrived.
    void HostBytes(const uint8_t *data, size_t n, const LineView &line, bool paced);
    // The host changed the line settings: frames in progress are lost.
    void LineChanged();

    // Faults and operator actions.
    void Apply(const FaultAction &f);
    void Unplug(double seconds);
    void SetChannelState(int ch, int state);
    void SetHartSilent(int ch, bool silent);
    void SetHartBusy(int ch, int replies);
    const HartDevice *HartAt(int ch) const;     // null without a HART device
    void SetContact(int ch, int k, int value);  // see Channel::ForceContact
    void SetIdentity(int code) { calibrator_.set_identity(code); }
    void SetCmuFrames(bool on) { cmu_frames_ = on; }

    SimStatus Status();
    // Why the port could not be had back after an unplug ("" when it was).
    const std::string &port_error() const { return port_error_; }
    const Scenario &scenario() const { return sc_; }

    // CmuInputs
    CmuFile File1() override;
    uint8_t RelayInputs() override;

private:
    struct ReplyRule {
        FaultAction::Kind kind;
        int left, address, command;
        uint32_t ms, bytes;
    };
    struct ReplyPlan {
        bool drop = false, corrupt = false;
        uint32_t delay_ms = 0, gap_ms = 0, noise = 0;
    };
    struct Timed {
        uint8_t byte;
        uint64_t at_us;
        LineView line;
    };
    struct Pending;

    uint32_t After(uint64_t delay_us, std::function<void()> fn);
    void Cancel(uint32_t &id);
    static void RunPending(void *ctx);

    void Sync(uint64_t now);
    void LineByte(uint8_t b, const LineView &line, uint64_t now);
    void OnUailRequest(uint64_t now);
    void SendReply(int address, int command, std::vector<uint8_t> bytes, uint32_t baud, int char_bits,
                   double turnaround_ms, uint64_t now);
    ReplyPlan TakePlan(int address, int command);
    void Enqueue(const std::vector<uint8_t> &bytes, uint64_t start_us, uint32_t baud, int bits, uint64_t gap_us);
    void PumpTx();
    void PumpRx();
    bool QuietUntil(uint64_t until) const;
    void TakeAhead();
    void ScheduleOwnFrame();
    void SendOwnFrame();
    void ResetReceivers();
    void ClearLine();
    void Replug();
    double CurrentWithNoise(int ch, double p, uint64_t now);

    Scenario sc_;
    uint64_t t0_us_;
    Calibrator calibrator_;
    Cmu cmu_;
    std::unique_ptr<Channel> channels_[4];
    UailRequestReceiver uail_rx_;
    Rng noise_rng_;
    Transport *transport_ = nullptr;
    bool plugged_ = true;
    bool cmu_frames_;
    std::vector<ReplyRule> rules_;

    std::deque<Timed> txq_, rxq_;
    size_t rx_taken_ = 0;  // leading bytes of rxq_ understood ahead of their arrival
    uint64_t tx_free_us_ = 0, rx_free_us_ = 0;
    uint32_t tx_event_ = 0, rx_event_ = 0, frame_event_ = 0, replug_event_ = 0;
    std::map<uint32_t, Pending *> pending_;
    void CancelAll();
    uint64_t requests_ = 0, replies_ = 0, overruns_ = 0;
    std::string port_error_;
};

}  // namespace tvmsim

#endif
