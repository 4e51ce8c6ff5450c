// SPDX-License-Identifier: GPL-3.0-or-later
// The one reader of outside files: type, size and encoding checked before
// a caller looks at a byte.
#include <tvmplat/input_file.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvmplat {

namespace {

InputFile Fault(InputFault f, int sys = 0) {
    InputFile out;
    out.fault = f;
    out.sys_errno = sys;
    return out;
}

InputFault TypeFault(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return InputFault::Folder;
    return S_ISREG(st.st_mode) ? InputFault::None : InputFault::NotRegular;
}

// Length of the UTF-8 sequence at s[i] (shortest form, no surrogates, at
// most U+10FFFF), 0 when there is none.
std::size_t SequenceAt(const std::string &s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0;
    return n;
}

}  // namespace

int FirstNonTextLine(const std::string &text) {
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') ++line;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return line;
            ++i;
            continue;
        }
        const std::size_t n = SequenceAt(text, i);
        // C1 controls (U+0080..U+009F) are no text either.
        if (n == 0 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) return line;
        i += n;
    }
    return 0;
}

InputFile ReadInputFile(const std::string &path, std::size_t limit, InputKind kind) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return Fault(errno == ENOENT ? InputFault::Missing : InputFault::Unreadable, errno);
    if (const InputFault f = TypeFault(st); f != InputFault::None) return Fault(f);
    if (std::size_t(st.st_size) > limit) return Fault(InputFault::TooLarge);
    // Non-blocking, no controlling terminal: a name swapped for a FIFO or a
    // terminal in between is caught on the descriptor below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fault(errno == ENOENT ? InputFault::Missing : InputFault::Unreadable, errno);
    InputFile out;
    if (fstat(fd, &st) != 0) out = Fault(InputFault::Unreadable, errno);
    else if (const InputFault f = TypeFault(st); f != InputFault::None) out = Fault(f);
    char buf[65536];
    while (out.ok()) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out = Fault(InputFault::Unreadable, errno);
        if (n <= 0) break;
        // A file that grows while it is read is held to the limit too.
        if (out.data.size() + std::size_t(n) > limit) out = Fault(InputFault::TooLarge);
        else out.data.append(buf, std::size_t(n));
    }
    close(fd);
    if (!out.ok() || kind == InputKind::Binary) return out;
    if (out.data.rfind("\xEF\xBB\xBF", 0) == 0) out.data.erase(0, 3);
    if (const int line = FirstNonTextLine(out.data)) {
        out = Fault(InputFault::NotText);
        out.line = line;
    }
    return out;
}

std::string SizeText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string InputFaultText(const InputFile &f, std::size_t limit) {
    switch (f.fault) {
    case InputFault::None: return {};
    case InputFault::Missing:
    case InputFault::Unreadable: return std::strerror(f.sys_errno);
    case InputFault::Folder: return "is a folder, not a file";
    case InputFault::NotRegular: return "is not a regular file (a FIFO, a device or a socket)";
    case InputFault::TooLarge: return "is larger than " + SizeText(limit);
    case InputFault::NotText: return "line " + std::to_string(f.line) + ": not a text file (binary data or not UTF-8)";
    }
    return {};
}

}  // namespace tvmplat
