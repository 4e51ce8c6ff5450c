// SPDX-License-Identifier: GPL-3.0-or-later
// The device side of UAIL: request receiver and reply builder.
//
// Request:  FF ':' addr ';' cmd ';' {arg ';'} crc CR
// Reply:    '!' addr ';' '$' status ';' {field ';'} crc CR
// crc is CRC-16/MODBUS of the text after ':' / after '!' up to and including
// the last ';', in decimal.
#ifndef TVMSIM_UAIL_WIRE_H
#define TVMSIM_UAIL_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvmsim {

uint16_t Crc16Modbus(const void *data, size_t n);

// Field encodings.
std::string HexBytes(const uint8_t *bytes, size_t n);  // two upper-case digits a byte
std::string HexFloat(float v);                         // memory (little-endian) order
bool ParseHexFloat(std::string_view field, float &v);  // exactly 8 upper-case digits
bool ParseDecimal(std::string_view field, long &v);    // [-]digits, nothing else

struct UailRequest {
    int address = -1;
    int command = -1;  // -1: not a number
    std::vector<std::string> args;
};

class UailRequestReceiver {
public:
    // True when the byte completed a request with a correct CRC.
    bool Feed(uint8_t byte);
    const UailRequest &request() const { return request_; }
    void Reset();

private:
    bool Complete();
    enum State { kIdle, kLeadIn, kBody } state_ = kIdle;
    std::string body_;
    UailRequest request_;
};

std::string BuildUailReply(int address, int status, const std::vector<std::string> &fields);
// A frame the device sends on its own (no status part).
std::string BuildUailFrame(int address, const std::vector<std::string> &fields);

}  // namespace tvmsim

#endif
