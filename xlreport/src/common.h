// SPDX-License-Identifier: GPL-3.0-or-later
// What the protocols and the archive export share: messages and trace,
// folders and file names, texts from fixed fields, showing a workbook.
#ifndef XLREPORT_COMMON_H
#define XLREPORT_COMMON_H

#include <cstddef>
#include <ctime>
#include <string>

namespace xlr {

// Trace line (Windows-1251, printf format).
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A message the operator must see: the program's callback, and the trace.
void message(const char *caption_1251, const char *text_1251);

std::string to_utf8(const std::string &text_1251);
std::string to_1251(const std::string &utf8);

// Length of a text inside a fixed field (no terminator needed).
inline std::size_t field_len(const char *field, std::size_t size) {
    std::size_t n = 0;
    while (n < size && field[n]) ++n;
    return n;
}

// Program folder (UTF-8, no trailing separator).
std::string program_dir();
// Template "<folder>/<name>.xlsx": beside the program, else in the
// installed data folder; the first candidate when neither exists.
std::string template_path(const char *folder, const std::string &name_utf8);
// Folder for files the library writes: the program folder (plus sub) while
// it is writable, else the user's documents folder (plus sub).
std::string output_dir(const char *sub);
// Where FormReport writes: the host's folder, else "reports" in output_dir.
std::string protocol_dir();
// Creates the folder when missing; false when it is not a writable folder.
bool ensure_dir(const std::string &dir);

// Whole-file read and write; write_file creates exclusively when exclusive.
bool read_file(const std::string &path, std::string &data);
bool write_file(const std::string &path, const std::string &data, bool exclusive);

// A file is made whole under a hidden name in the folder it goes to (a
// draft) and takes its name only at the end: a process killed half-way
// leaves no file under a protocol's name, and concurrent writers never
// replace one another.  The draft's path, or "" (errno says why).
std::string make_draft(const std::string &dir, const std::string &data);
// Gives the draft the name path without replacing anything of that name
// (file, link, device, FIFO): false with errno EEXIST when it is taken.
bool publish_draft(const std::string &draft, const std::string &path);
// publish_draft as "<base><ext>", else "<base> (2)<ext>" ...; the name
// taken, or "" (the draft stays).
std::string publish_numbered(const std::string &draft, const std::string &base, const char *ext);

// The file the next protocols go to, set by the host ("": a dated name in
// protocol_dir()).
std::string protocol_file();

// "%04d.%02d.%02d" and "%02d.%02d.%02d" of a broken-down time.
std::string date_text(const std::tm &t);
std::string time_text(const std::tm &t);
std::tm local_now();

// Opens the workbook with the desktop's default application unless there
// is no display or TVM_NO_SHOW=1.
void show_workbook(const std::string &path);

void set_last_path(const std::string &path);

}  // namespace xlr

#endif
