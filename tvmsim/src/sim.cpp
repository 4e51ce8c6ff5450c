// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated device: line handling, dispatch to the calibrator, the CMU
// and the HART transmitters, replies at the character time of the line, and
// the scripted faults.
#include "sim.h"

#include <tvmplat/platform.h>

#include <algorithm>
#include <cmath>

namespace tvmsim {

namespace {

constexpr uint32_t kUailBaud = 9600, kHartBaud = 1200;
constexpr int kUailBits = 10, kHartBits = 11;  // 8N1, 8O1
constexpr uint64_t kCmuMeasureUs = 100000;     // CMU measures ten times a second
// Bytes the device takes in ahead of its receiver, like a UART's buffer: a
// host that writes faster than the line carries loses the rest (overruns)
// instead of making the device deaf for as long as the flood takes to pass.
constexpr size_t kRxBufferBytes = 4096;

// Time of n characters on the line, microseconds.
uint64_t CharsUs(uint64_t n, uint32_t baud, int bits) { return (n * uint64_t(bits) * 1000000u + baud / 2) / baud; }

// A pseudo-terminal hides the parity: at the HART speed count the odd parity bit.
int LineBits(const LineView &l) {
    bool parity = l.parity > 0 || (l.parity < 0 && l.baud == 1200);
    return 1 + l.data_bits + (parity ? 1 : 0) + (l.stop_bits == 2 ? 2 : 1);
}

bool IsUailLine(const LineView &l) {
    return l.baud == kUailBaud && l.data_bits == 8 && (l.parity < 0 || l.parity == 0);
}

bool IsHartLine(const LineView &l) {
    return l.baud == kHartBaud && l.data_bits == 8 && (l.parity < 0 || l.parity == 1);
}

bool Matches(int filter, int value) { return filter < 0 || filter == value; }

// The UAIL CRC field of a reply made wrong.
void CorruptUail(std::vector<uint8_t> &b) {
    auto sep = std::find(b.rbegin(), b.rend(), uint8_t(';'));
    if (sep == b.rend() || b.size() < 2) return;
    size_t start = size_t(b.rend() - sep);  // first digit of the CRC
    long crc = 0;
    for (size_t i = start; i + 1 < b.size(); ++i) crc = crc * 10 + (b[i] - '0');
    std::string wrong = std::to_string((crc + 1) & 0xFFFF) + "\r";
    b.resize(start);
    b.insert(b.end(), wrong.begin(), wrong.end());
}

// The HART checksum (longitudinal parity) of a reply made wrong.
void CorruptHart(std::vector<uint8_t> &b) {
    size_t i = 0;
    while (i < b.size() && b[i] == 0xFF) ++i;
    if (i >= b.size()) return;
    size_t adr = (b[i] & 0x80) ? 5 : 1;
    size_t count_at = i + 2 + adr;
    size_t sum_at = count_at < b.size() ? count_at + 1 + b[count_at] : b.size();
    if (sum_at >= b.size()) sum_at = b.size() - 1;
    b[sum_at] ^= 0xA5;
}

}  // namespace

struct Simulator::Pending {
    Simulator *sim;
    uint32_t id;
    uint64_t due_us;
    std::function<void()> fn;
};

Simulator::Simulator(const Scenario &s)
    : sc_(s),
      t0_us_(plat_NowUs()),
      calibrator_(sc_, t0_us_),
      noise_rng_(s.seed ^ 0xC3C3C3C3C3C3C3C3ull),
      cmu_frames_(s.cmu_frames) {
    // A constructor that fails half-way runs no destructor: the events
    // posted so far would fire on a simulator that is gone.
    try {
        for (int c = 0; c < 4; ++c) channels_[c] = std::make_unique<Channel>(sc_.channel[c]);
        ScheduleOwnFrame();
        for (const FaultAction &f : sc_.faults) {
            if (f.at_s <= 0) Apply(f);
            else After(uint64_t(f.at_s * 1e6), [this, f] { Apply(f); });
        }
    } catch (...) {
        CancelAll();
        throw;
    }
}

Simulator::~Simulator() { CancelAll(); }

void Simulator::CancelAll() {
    for (auto &kv : pending_) {
        plat_CancelEvent(kv.first);
        delete kv.second;
    }
    pending_.clear();
}

uint32_t Simulator::After(uint64_t delay_us, std::function<void()> fn) {
    auto p = std::make_unique<Pending>(Pending{this, 0, plat_NowUs() + delay_us, std::move(fn)});
    // The map's node is made before the event is posted: once it is, nothing
    // may fail (the event would fire on a record nobody keeps).
    auto node = pending_.extract(pending_.emplace(0u, p.get()).first);
    p->id = plat_PostEvent(delay_us, &Simulator::RunPending, p.get());
    if (!p->id) return 0;
    node.key() = p->id;
    pending_.insert(std::move(node));
    return p.release()->id;
}

void Simulator::Cancel(uint32_t &id) {
    auto it = pending_.find(id);
    if (it != pending_.end()) {
        plat_CancelEvent(id);
        delete it->second;
        pending_.erase(it);
    }
    id = 0;
}

void Simulator::RunPending(void *ctx) {
    Pending *p = static_cast<Pending *>(ctx);
    p->sim->pending_.erase(p->id);
    std::function<void()> fn = std::move(p->fn);
    delete p;
    fn();
}

// Whatever was on the line in either direction is gone.
void Simulator::ClearLine() {
    txq_.clear();
    rxq_.clear();
    rx_taken_ = 0;
    Cancel(tx_event_);
    Cancel(rx_event_);
    tx_free_us_ = rx_free_us_ = 0;
    ResetReceivers();
}

void Simulator::SetTransport(Transport *t) {
    transport_ = t;
    ClearLine();
}

void Simulator::Sync(uint64_t now) {
    calibrator_.AdvanceTo(now, [this](double p) {
        for (auto &ch : channels_) {
            ch->UpdateContacts(p);
            ch->FollowPressure(p);
        }
    });
}

// ---- line ---------------------------------------------------------------

void Simulator::HostBytes(const uint8_t *data, size_t n, const LineView &line, bool paced) {
    if (!plugged_) return;
    uint64_t now = plat_NowUs();
    if (!paced) {
        for (size_t i = 0; i < n; ++i) LineByte(data[i], line, now);
        return;
    }
    // Bytes understood ahead leave the buffer when they have arrived.
    for (; rx_taken_ > 0 && !rxq_.empty() && rxq_.front().at_us <= now; --rx_taken_) rxq_.pop_front();
    size_t room = kRxBufferBytes - std::min(rxq_.size(), kRxBufferBytes);
    overruns_ += n - std::min(n, room);
    n = std::min(n, room);
    if (n == 0) return;
    uint32_t baud = line.baud ? line.baud : kUailBaud;
    uint64_t start = std::max(rx_free_us_, now);
    for (size_t i = 0; i < n; ++i) rxq_.push_back({data[i], start + CharsUs(i + 1, baud, LineBits(line)), line});
    rx_free_us_ = rxq_.back().at_us;
    if (rx_event_) return;
    if (QuietUntil(rx_free_us_)) TakeAhead();
    else rx_event_ = After(rx_free_us_ - now, [this] { PumpRx(); });
}

// True when nothing the device does by itself (a frame of its own, a
// scripted fault, coming back after an unplug) falls before `until`: the
// bytes still on the wire then meet the device as it will be.
bool Simulator::QuietUntil(uint64_t until) const {
    for (const auto &kv : pending_)
        if (kv.first != tx_event_ && kv.second->due_us <= until) return false;
    return true;
}

// The bytes on the wire understood now, each at its own arrival time: a
// request is answered a turnaround after its last character as before, and
// the device wakes once for the write and once for the reply instead of
// also at the request's end.
void Simulator::TakeAhead() {
    while (rx_taken_ < rxq_.size()) {
        const Timed t = rxq_[rx_taken_++];
        LineByte(t.byte, t.line, t.at_us);
    }
}

// The bytes are taken when the last of a write from the host has arrived,
// one wake-up a request rather than one a byte; each is understood at its
// own arrival time, so a reply still starts a turnaround after its
// request's last character.
void Simulator::PumpRx() {
    rx_event_ = 0;
    uint64_t now = plat_NowUs();
    while (!rxq_.empty() && rxq_.front().at_us <= now) {
        Timed t = rxq_.front();
        rxq_.pop_front();
        if (rx_taken_ > 0) --rx_taken_;  // understood ahead already
        else LineByte(t.byte, t.line, t.at_us);
    }
    if (rxq_.size() > rx_taken_) rx_event_ = After(rxq_.back().at_us - now, [this] { PumpRx(); });
}

void Simulator::LineChanged() { ResetReceivers(); }

void Simulator::ResetReceivers() {
    uail_rx_.Reset();
    for (auto &ch : channels_) ch->HartReset();
}

// One byte has arrived completely.  The calibrator understands it only at
// the UAIL settings; at the HART settings it goes through the modem to the
// loop the CMU has connected; anything else is noise on the line.
void Simulator::LineByte(uint8_t b, const LineView &line, uint64_t now) {
    if (!plugged_) return;
    if (IsUailLine(line)) {
        for (auto &ch : channels_) ch->HartReset();
        if (uail_rx_.Feed(b)) OnUailRequest(now);
        return;
    }
    uail_rx_.Reset();
    int ch = cmu_.hart_channel();
    if (!IsHartLine(line) || ch < 0) {
        for (auto &c : channels_) c->HartReset();
        return;
    }
    Sync(now);
    std::vector<uint8_t> reply;
    int command = -1;
    if (channels_[ch]->HartFeed(b, calibrator_.gauge_kPa(), now, reply, command)) {
        ++requests_;
        if (!reply.empty())
            SendReply(kHartAddress, command, std::move(reply), kHartBaud, kHartBits,
                      channels_[ch]->HartTurnaround_ms(sc_.hart_turnaround_ms), now);
    }
}

void Simulator::OnUailRequest(uint64_t now) {
    const UailRequest &rq = uail_rx_.request();
    if (rq.address != 1 && rq.address != 3) return;  // nobody there
    ++requests_;
    Sync(now);
    int old_route = cmu_.hart_channel();
    Reply r = rq.command < 0    ? StatusReply(kBadFormat)
              : rq.address == 1 ? calibrator_.Handle(rq, now)
                                : cmu_.Handle(rq, *this);
    if (cmu_.hart_channel() != old_route)
        for (auto &ch : channels_) ch->HartReset();
    if (!calibrator_.pc_mode()) ScheduleOwnFrame();
    std::string text = BuildUailReply(rq.address, r.status, r.fields);
    SendReply(rq.address, rq.command, std::vector<uint8_t>(text.begin(), text.end()), kUailBaud, kUailBits,
              sc_.turnaround_ms + r.busy_ms, now);
}

Simulator::ReplyPlan Simulator::TakePlan(int address, int command) {
    ReplyPlan plan;
    auto match = [&](const ReplyRule &r) {
        return r.left > 0 && Matches(r.address, address) && Matches(r.command, command);
    };
    // Each drop rule is "the next count replies" from when it was given: a
    // reply that several of them cover uses one of each.  (Taking them one
    // after another made repeated faults pile up: three "drop count=8" six
    // seconds apart kept a searching host unanswered for a minute.)
    for (ReplyRule &r : rules_)
        if (r.kind == FaultAction::kDrop && match(r)) {
            --r.left;
            plan.drop = true;
        }
    if (!plan.drop)
        for (ReplyRule &r : rules_) {
            if (!match(r)) continue;
            switch (r.kind) {
            case FaultAction::kCorrupt: plan.corrupt = true; break;
            case FaultAction::kDelay: plan.delay_ms += r.ms; break;
            case FaultAction::kTrickle: plan.gap_ms = std::max(plan.gap_ms, r.ms); break;
            case FaultAction::kNoise: plan.noise += r.bytes; break;
            default: continue;
            }
            --r.left;
        }
    rules_.erase(std::remove_if(rules_.begin(), rules_.end(), [](const ReplyRule &r) { return r.left <= 0; }),
                 rules_.end());
    return plan;
}

void Simulator::SendReply(int address, int command, std::vector<uint8_t> bytes, uint32_t baud, int char_bits,
                          double turnaround_ms, uint64_t now) {
    ReplyPlan plan = TakePlan(address, command);
    if (plan.drop || !transport_) return;
    if (plan.corrupt) (address == kHartAddress ? CorruptHart : CorruptUail)(bytes);
    if (plan.noise) {
        std::vector<uint8_t> noise(plan.noise);
        for (uint8_t &n : noise) {
            do n = uint8_t(noise_rng_.Next() % 255);
            while (n == '!');  // never 0xFF or '!'
        }
        bytes.insert(bytes.begin(), noise.begin(), noise.end());
    }
    ++replies_;
    uint64_t start = now + uint64_t((turnaround_ms + plan.delay_ms) * 1000.0);
    Enqueue(bytes, start, baud, char_bits, uint64_t(plan.gap_ms) * 1000u);
}

// A reply is handed over whole when its last character has left the wire
// (a host's serial driver hands on what has arrived in blocks as well): one
// wake-up a reply.  A HART reply's first character comes on its own as soon
// as it has arrived, as a driver hands on the first block of a slow
// frame: a host that listens for the carrier hears it when a real line
// would.  A trickling reply goes byte by byte, each when it has left the
// wire.  A transport that paces itself gets the bytes when they start (all
// at once unless trickling).
void Simulator::Enqueue(const std::vector<uint8_t> &bytes, uint64_t start_us, uint32_t baud, int bits,
                        uint64_t gap_us) {
    if (bytes.empty() || !transport_) return;
    uint64_t now = plat_NowUs();
    bool self = transport_->PacesItself();
    start_us = std::max({start_us, tx_free_us_, now});
    tx_free_us_ = start_us + CharsUs(bytes.size(), baud, bits) + (bytes.size() - 1) * gap_us;
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint64_t end = start_us + CharsUs(i + 1, baud, bits) + i * gap_us;  // left the wire
        uint64_t begin = end - CharsUs(1, baud, bits);
        const bool leading = i == 0 && baud == kHartBaud;
        uint64_t at = self ? (gap_us ? begin : start_us) : (gap_us || leading ? end : tx_free_us_);
        txq_.push_back({bytes[i], at, LineView{}});
    }
    if (!tx_event_) tx_event_ = After(txq_.front().at_us - now, [this] { PumpTx(); });
}

void Simulator::PumpTx() {
    tx_event_ = 0;
    uint64_t now = plat_NowUs();
    std::vector<uint8_t> out;
    while (!txq_.empty() && txq_.front().at_us <= now) {
        out.push_back(txq_.front().byte);
        txq_.pop_front();
    }
    if (!out.empty() && transport_ && plugged_) transport_->Send(out.data(), out.size());
    if (!txq_.empty()) tx_event_ = After(txq_.front().at_us - now, [this] { PumpTx(); });
}

// While not under PC control the CMU reports its measurement on its own,
// a frame every period from the start.  Under PC control no frame is due
// and nothing wakes the device for one: the host's command that gives the
// control back starts the frames again, at the instants they had.
void Simulator::ScheduleOwnFrame() {
    if (frame_event_) return;
    const uint64_t period = uint64_t(sc_.frame_period_ms * 1000);
    const uint64_t now = plat_NowUs();
    const uint64_t next = now < t0_us_ ? now + period : t0_us_ + ((now - t0_us_) / period + 1) * period;
    frame_event_ = After(next - now, [this] { SendOwnFrame(); });
}

void Simulator::SendOwnFrame() {
    frame_event_ = 0;
    if (calibrator_.pc_mode()) return;
    frame_event_ = After(uint64_t(sc_.frame_period_ms * 1000), [this] { SendOwnFrame(); });
    if (!cmu_frames_ || !plugged_ || !transport_) return;
    CmuFile f = File1();
    uint16_t status = uint16_t(f[56] | (f[57] << 8));
    std::string text = BuildUailFrame(3, {HexBytes(f.data() + 16, 16), std::to_string(status), std::to_string(f[9])});
    Enqueue(std::vector<uint8_t>(text.begin(), text.end()), plat_NowUs(), kUailBaud, kUailBits, 0);
}

// ---- CMU measurements ----------------------------------------------------

double Simulator::CurrentWithNoise(int ch, double p, uint64_t now) {
    if (channels_[ch]->State() != 0) return 0.0;
    return channels_[ch]->Current_mA(p, now) + noise_rng_.Gauss(sc_.current_noise_mA);
}

CmuFile Simulator::File1() {
    uint64_t now = plat_NowUs();
    Sync(now);
    CmuSnapshot s{};
    for (int c = 0; c < 4; ++c) {
        s.current_mA[c] = float(CurrentWithNoise(c, calibrator_.gauge_kPa(), now));
        s.state[c] = uint8_t(channels_[c]->State());
    }
    s.relays = RelayInputs();
    s.hart_channel = cmu_.hart_channel();
    s.count = uint32_t((now - t0_us_) / kCmuMeasureUs);
    return BuildCmuFile(s);
}

uint8_t Simulator::RelayInputs() {
    Sync(plat_NowUs());
    uint8_t byte = 0;
    for (int c = 0; c < 4; ++c) byte = uint8_t(byte | (channels_[c]->InputBits() << (2 * c)));
    return byte;
}

// ---- faults ----------------------------------------------------------------

void Simulator::Apply(const FaultAction &f) {
    switch (f.kind) {
    case FaultAction::kDrop:
    case FaultAction::kCorrupt:
    case FaultAction::kDelay:
    case FaultAction::kTrickle:
    case FaultAction::kNoise: rules_.push_back({f.kind, f.count, f.address, f.command, f.ms, f.bytes}); break;
    case FaultAction::kUnplug: Unplug(f.seconds); break;
    case FaultAction::kChannelState: SetChannelState(f.channel, f.value); break;
    case FaultAction::kHartSilent: SetHartSilent(f.channel, f.ValueOr(1) != 0); break;
    case FaultAction::kHartBusy: SetHartBusy(f.channel, f.count); break;
    case FaultAction::kFlip: SetContact(f.channel, f.contact, f.ValueOr(-1)); break;
    case FaultAction::kCmuSilent: SetCmuFrames(f.ValueOr(1) == 0); break;
    case FaultAction::kIdentity: SetIdentity(f.value); break;
    }
}

void Simulator::Unplug(double seconds) {
    plugged_ = false;
    ClearLine();
    std::string err;
    if (transport_) transport_->SetPlugged(false, err);
    Cancel(replug_event_);
    replug_event_ = After(uint64_t(std::max(seconds, 0.0) * 1e6), [this] { Replug(); });
}

// The port may have been taken meanwhile: then the device stays away and
// says why, instead of claiming a port it does not hold.
void Simulator::Replug() {
    replug_event_ = 0;
    port_error_.clear();
    if (transport_ && !transport_->SetPlugged(true, port_error_)) return;
    port_error_.clear();
    plugged_ = true;
}

void Simulator::SetChannelState(int ch, int state) {
    if (ch >= 0 && ch < 4) channels_[ch]->ForceState(state);
}

const HartDevice *Simulator::HartAt(int ch) const { return ch >= 0 && ch < 4 ? channels_[ch]->Hart() : nullptr; }

void Simulator::SetHartSilent(int ch, bool silent) {
    if (ch >= 0 && ch < 4) channels_[ch]->SetHartSilent(silent);
}

void Simulator::SetHartBusy(int ch, int replies) {
    if (ch >= 0 && ch < 4) channels_[ch]->SetHartBusy(replies);
}

void Simulator::SetContact(int ch, int k, int value) {
    if (ch < 0 || ch > 3) return;
    Sync(plat_NowUs());
    channels_[ch]->ForceContact(k, value);
}

SimStatus Simulator::Status() {
    uint64_t now = plat_NowUs();
    Sync(now);
    SimStatus s{};
    double baro = calibrator_.Baro(now);
    s.p_kPa = calibrator_.gauge_kPa() + (calibrator_.type_press() == 0 ? baro : 0.0);
    s.baro_kPa = baro;
    s.set_point_kPa = calibrator_.set_point();
    s.mode = calibrator_.mode();
    s.pc_mode = calibrator_.pc_mode();
    s.plugged = plugged_;
    for (int c = 0; c < 4; ++c) {
        s.state[c] = channels_[c]->State();
        s.current_mA[c] = float(channels_[c]->Current_mA(calibrator_.gauge_kPa(), now));
    }
    s.relays = RelayInputs();
    s.hart_channel = cmu_.hart_channel();
    s.requests = requests_;
    s.replies = replies_;
    s.overruns = overruns_;
    s.port_lost = !port_error_.empty();
    return s;
}

}  // namespace tvmsim
