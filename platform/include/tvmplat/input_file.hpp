// SPDX-License-Identifier: GPL-3.0-or-later
// The one reader of the files the programs take from outside (procedures,
// lab settings, scenarios, profiles, ...): a regular file (never a folder,
// a FIFO that would block, a device that never ends), at most a size limit,
// and for a text strict UTF-8 without control characters but tab, CR and
// LF, a leading byte-order mark dropped.  A fault says what is wrong and,
// for the text, on which line.
#ifndef TVMPLAT_INPUT_FILE_HPP
#define TVMPLAT_INPUT_FILE_HPP

#include <cstddef>
#include <string>

namespace tvmplat {

enum class InputFault {
    None,
    Missing,     // no such file (a caller may take its defaults)
    Unreadable,  // open or read failed: sys_errno says why
    Folder,
    NotRegular,  // a FIFO, a device or a socket
    TooLarge,
    NotText,  // binary data or not UTF-8 (line says where)
};

enum class InputKind { Text, Binary };

struct InputFile {
    InputFault fault = InputFault::None;
    int line = 0;       // line of a NotText fault (from 1)
    int sys_errno = 0;  // of Missing and Unreadable
    std::string data;   // the file's bytes; a text without its byte-order mark

    bool ok() const { return fault == InputFault::None; }
};

// Reads the whole file; the file is opened without blocking and its type
// checked on the open descriptor, so a FIFO or a swapped name never hangs.
InputFile ReadInputFile(const std::string &path, std::size_t limit, InputKind kind = InputKind::Text);

// The fault in words (English, without the path): "is a folder, not a
// file", "is not a regular file (a FIFO, a device or a socket)", "is larger
// than 1 MiB", "line 3: not a text file (binary data or not UTF-8)", ...
std::string InputFaultText(const InputFile &f, std::size_t limit);

// "1 MiB", "64 KiB", "900 bytes".
std::string SizeText(std::size_t bytes);

// Strict UTF-8 without control characters but tab, CR and LF: 0 when the
// text is one, else the line (from 1) of the first byte that is not.
int FirstNonTextLine(const std::string &text);

}  // namespace tvmplat

#endif
