// SPDX-License-Identifier: GPL-3.0-or-later
// CMU commands: 40 open a file, 41 position, 42 read a byte block, 1 read a
// parameter (10 = switch inputs), 5 connect the HART modem to a channel.
#include "cmu.h"

#include <algorithm>
#include <cstring>

namespace tvmsim {

namespace {

// Answers the measuring unit's numbered commands by looking them up in a table of handlers. File
// access is stateful: OpenFile rewinds, Seek moves the position and ReadFile advances it, the last
// two being refused while no file is open. Measurements are fetched through CmuInputs only when a
// read needs them, and RouteHart just records the channel that hart_channel() reports.
constexpr long kRelayParameter = 10;
constexpr long kMaxRead = 256;

void Put16(CmuFile &f, size_t at, uint16_t v) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

void Put32(CmuFile &f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void PutFloat(CmuFile &f, size_t at, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    Put32(f, at, u);
}

bool OneInt(const UailRequest &rq, long &v) { return rq.args.size() == 1 && ParseDecimal(rq.args[0], v); }

}  // namespace

CmuFile BuildCmuFile(const CmuSnapshot &s) {
    // Zero-filled first, so the bytes between the fields (10 to 15, 48 to 55, 58 to 63) read as 0.
    CmuFile f{};
    Put16(f, 0, uint16_t(kCmuFileSize));
    Put16(f, 2, 1);
    Put32(f, 4, s.count);
    f[8] = s.hart_channel < 0 ? 0xFF : uint8_t(s.hart_channel);
    f[9] = s.relays;
    uint16_t status = 0;
    for (int c = 0; c < 4; ++c) {
        PutFloat(f, 16 + 4 * size_t(c), s.current_mA[c]);
        // 12 mA gives 50 %; a dead loop at 0 mA gives -25 %.
        PutFloat(f, 32 + 4 * size_t(c), (s.current_mA[c] - 4.0f) / 16.0f * 100.0f);
        // State 2 on channel 1 sets 2 << 2 = 8; the mask keeps a larger state out of the
        // neighbouring channel's bits.
        status = uint16_t(status | ((s.state[c] & 3u) << (2 * c)));
    }
    Put16(f, 56, status);
    return f;
}

const Cmu::Command Cmu::kCommands[] = {
    {1, &Cmu::ReadInputs}, {5, &Cmu::RouteHart}, {40, &Cmu::OpenFile}, {41, &Cmu::Seek}, {42, &Cmu::ReadFile},
};

Reply Cmu::Handle(const UailRequest &rq, CmuInputs &in) {
    for (const Command &c : kCommands)
        if (c.code == rq.command) return (this->*c.fn)(rq, in);
    return StatusReply(kUnknownCommand);
}

Reply Cmu::OpenFile(const UailRequest &rq, CmuInputs &) {
    long file;
    if (!OneInt(rq, file)) return StatusReply(kBadFormat);
    // A number other than 1 also closes the file that was open.
    open_file_ = file == 1 ? 1 : 0;
    pos_ = 0;
    return StatusReply(open_file_ ? kOk : kFileNotFound);
}

Reply Cmu::Seek(const UailRequest &rq, CmuInputs &) {
    long offset, origin;
    if (rq.args.size() != 2 || !ParseDecimal(rq.args[0], offset) || !ParseDecimal(rq.args[1], origin))
        return StatusReply(kBadFormat);
    if (!open_file_) return StatusReply(kAccessError);
    // An offset equal to the file size is accepted here, but the next read is then refused.
    if (origin != 0 || offset < 0 || offset > long(kCmuFileSize)) return StatusReply(kBadArgument);
    pos_ = size_t(offset);
    return StatusReply(kOk);
}

Reply Cmu::ReadFile(const UailRequest &rq, CmuInputs &in) {
    long count;
    if (!OneInt(rq, count)) return StatusReply(kBadFormat);
    if (!open_file_) return StatusReply(kAccessError);
    if (count < 1 || count > kMaxRead || pos_ >= kCmuFileSize) return StatusReply(kBadArgument);
    // A read across the end is shortened: 16 bytes asked at position 60 give 4.
    size_t n = std::min(size_t(count), kCmuFileSize - pos_);
    // The file is built anew for each block, so blocks read one after another may hold different
    // measurements.
    CmuFile f = in.File1();
    Reply r{kOk, {HexBytes(f.data() + pos_, n)}, 0};
    pos_ += n;
    return r;
}

Reply Cmu::ReadInputs(const UailRequest &rq, CmuInputs &in) {
    long param;
    if (!OneInt(rq, param)) return StatusReply(kBadFormat);
    if (param != kRelayParameter) return StatusReply(kParamNotFound);
    return Reply{kOk, {std::to_string(in.RelayInputs())}, 0};
}

Reply Cmu::RouteHart(const UailRequest &rq, CmuInputs &) {
    long ch;
    if (!OneInt(rq, ch)) return StatusReply(kBadFormat);
    if (ch < 0 || ch > 3) return StatusReply(kOutOfRange);
    hart_channel_ = int(ch);
    return StatusReply(kOk);
}

}  // namespace tvmsim
