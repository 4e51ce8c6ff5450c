// SPDX-License-Identifier: GPL-3.0-or-later
// The current measuring unit (UAIL address 3): its measurement file, the
// switch inputs and the HART modem routing.
#ifndef TVMSIM_CMU_H
#define TVMSIM_CMU_H

#include <array>
#include <cstdint>

#include "reply.h"
#include "uail_wire.h"

namespace tvmsim {

constexpr size_t kCmuFileSize = 64;
using CmuFile = std::array<uint8_t, kCmuFileSize>;

// What the CMU measures, asked for when a request needs it.
class CmuInputs {
public:
    virtual ~CmuInputs() = default;
    virtual CmuFile File1() = 0;
    virtual uint8_t RelayInputs() = 0;
};

// File 1: 0 u16 size, 2 u16 format, 4 u32 measurement count, 8 u8 HART
// channel (FF none), 9 u8 relay inputs, 16 four f32 loop currents (mA),
// 32 four f32 currents in % of 4..20 mA, 56 u16 channel status word (two
// bits a channel, 0 = working loop).  Little-endian.
struct CmuSnapshot {
    float current_mA[4];
    uint8_t state[4];
    uint8_t relays;
    int hart_channel;
    uint32_t count;
};
CmuFile BuildCmuFile(const CmuSnapshot &s);

class Cmu {
public:
    Reply Handle(const UailRequest &rq, CmuInputs &in);
    int hart_channel() const { return hart_channel_; }

private:
    using Handler = Reply (Cmu::*)(const UailRequest &, CmuInputs &);
    Reply OpenFile(const UailRequest &rq, CmuInputs &in);
    Reply Seek(const UailRequest &rq, CmuInputs &in);
    Reply ReadFile(const UailRequest &rq, CmuInputs &in);
    Reply ReadInputs(const UailRequest &rq, CmuInputs &in);
    Reply RouteHart(const UailRequest &rq, CmuInputs &in);
    static const struct Command {
        int code;
        Handler fn;
    } kCommands[];

    int open_file_ = 0;  // 0: none
    size_t pos_ = 0;
    int hart_channel_ = -1;  // modem not connected
};

}  // namespace tvmsim

#endif
