// SPDX-License-Identifier: GPL-3.0-or-later
// UAIL request receiver and reply builder of the simulated devices.
#include "uail_wire.h"

#include <cstring>

namespace tvmsim {

namespace {

// Turns a byte stream into checked UAIL requests and builds the text of the frames the device
// sends. Feed runs a small state machine: 0xFF and then ':' open a body, CR hands it to Complete,
// and only a body with a matching CRC replaces request_, which the caller reads after Feed has
// returned true. Both builders assemble their text from '!' on and leave the CRC and the closing
// CR to WithCrc.
constexpr size_t kMaxRequest = 512;  // longer bodies are line noise

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips the leading '!', which the CRC does not cover, so text must not be empty.
std::string WithCrc(std::string text) {
    uint16_t crc = Crc16Modbus(text.data() + 1, text.size() - 1);
    return text + std::to_string(crc) + "\r";
}

}  // namespace

// Bitwise, least significant bit first; "123456789" gives 0x4B37 and empty input gives 0xFFFF.
uint16_t Crc16Modbus(const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

std::string HexBytes(const uint8_t *bytes, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string HexFloat(float v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return HexBytes(b, 4);
}

bool ParseHexFloat(std::string_view f, float &v) {
    if (f.size() != 8) return false;
    uint8_t b[4];
    for (size_t i = 0; i < 8; ++i) {
        char c = f[i];
        int d = IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        // The even digit writes the high half and clears the low one, so b needs no initial value.
        b[i / 2] = uint8_t((i % 2) ? (b[i / 2] | d) : (d << 4));
    }
    std::memcpy(&v, b, 4);
    return true;
}

bool ParseDecimal(std::string_view f, long &v) {
    bool neg = !f.empty() && f.front() == '-';
    if (neg) f.remove_prefix(1);
    // Nine digits at most keep n within a 32-bit long; a lone '-' is empty by now and fails too.
    if (f.empty() || f.size() > 9) return false;
    long n = 0;
    for (char c : f) {
        if (!IsDigit(c)) return false;
        n = n * 10 + (c - '0');
    }
    v = neg ? -n : n;
    return true;
}

void UailRequestReceiver::Reset() {
    state_ = kIdle;
    body_.clear();
}

bool UailRequestReceiver::Feed(uint8_t byte) {
    if (byte == 0xFF) {  // lead-in: a new frame starts, whatever came before
        state_ = kLeadIn;
        return false;
    }
    switch (state_) {
    case kIdle: return false;
    case kLeadIn:
        if (byte == ':') {
            state_ = kBody;
            body_.clear();
        } else {
            state_ = kIdle;
        }
        return false;
    case kBody:
        if (byte == '\r') {
            state_ = kIdle;
            return Complete();
        }
        // A blank, control or non-ASCII byte drops the whole frame; the receiver then waits for
        // the next 0xFF.
        if (byte <= ' ' || byte >= 0x7F || body_.size() >= kMaxRequest) {
            Reset();
            return false;
        }
        body_ += char(byte);
        return false;
    }
    return false;
}

// Checks the CRC and splits the fields.
bool UailRequestReceiver::Complete() {
    size_t last = body_.rfind(';');
    if (last == std::string::npos) return false;
    std::string_view crc_text(body_.data() + last + 1, body_.size() - last - 1);
    long crc;
    // The '-' test refuses "-0", which ParseDecimal would take as 0.
    if (crc_text.empty() || crc_text.front() == '-' || !ParseDecimal(crc_text, crc) || crc > 0xFFFF ||
        crc != Crc16Modbus(body_.data(), last + 1))
        return false;
    std::vector<std::string> fields;
    size_t start = 0;
    // Each field ends at a ';', so "5;20;A;" gives "5", "20" and "A"; the CRC after last is left
    // out.
    while (start <= last) {
        size_t sep = body_.find(';', start);
        fields.emplace_back(body_, start, sep - start);
        start = sep + 1;
    }
    long adr, cmd;
    if (fields.size() < 2 || !ParseDecimal(fields[0], adr) || adr < 0) return false;
    request_.address = int(adr);
    // A command that is not a number still makes a valid request, with -1 as its command.
    request_.command = ParseDecimal(fields[1], cmd) && cmd >= 0 ? int(cmd) : -1;
    request_.args.assign(fields.begin() + 2, fields.end());
    return true;
}

std::string BuildUailReply(int address, int status, const std::vector<std::string> &fields) {
    std::string t(1, '!');
    t.append(std::to_string(address)).append(";$").append(std::to_string(status)).append(";");
    for (const std::string &f : fields) t += f + ";";
    return WithCrc(t);
}

std::string BuildUailFrame(int address, const std::vector<std::string> &fields) {
    std::string t(1, '!');
    t.append(std::to_string(address)).append(";");
    for (const std::string &f : fields) t += f + ";";
    return WithCrc(t);
}

}  // namespace tvmsim
