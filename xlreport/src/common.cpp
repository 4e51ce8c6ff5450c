// SPDX-License-Identifier: GPL-3.0-or-later
// Messages, folders, files and showing, shared by the exports.
#include "common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <tvmplat/c_export.hpp>
#include <tvmplat/input_file.hpp>
#include <tvmplat/platform.h>
#include <xlreport/report.h>

#include "spawn.h"

namespace xlr {

namespace {

// State of the whole process, kept between calls until a setter changes it. An empty string means
// the default: the executable's folder, the usual protocol folder, a dated file name, no last
// workbook.
XlMessageProc g_message_proc = nullptr;
void *g_message_ctx = nullptr;
std::string g_program_dir;
std::string g_protocol_dir;
std::string g_protocol_file;
std::string g_last_path;

// stat follows symbolic links, so a link to a folder counts as one; a missing path gives false.
bool is_dir(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's documents folder as the desktop names it: $XDG_DOCUMENTS_DIR,
// else its entry in user-dirs.dirs, else ~/Documents.
std::string documents_dir() {
    const char *env = std::getenv("XDG_DOCUMENTS_DIR");
    // Only an absolute path is accepted; a relative or empty value falls through to the
    // configuration file.
    if (env && *env == '/') return env;
    const char *h = std::getenv("HOME");
    const std::string home = h && *h ? h : "/tmp";
    const char *conf = std::getenv("XDG_CONFIG_HOME");
    const std::string dirs = (conf && *conf == '/' ? std::string(conf) : home + "/.config") + "/user-dirs.dirs";
    std::string text;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    // An unreadable file is treated like one without the entry, and both end in ~/Documents.
    const std::size_t at = read_file(dirs, text) ? text.find(key) : std::string::npos;
    if (at != std::string::npos) {
        std::string value = text.substr(at + key.size());
        value = value.substr(0, value.find('"'));
        // The file writes paths relative to the home folder as $HOME/...; substr(5) drops those
        // five characters, so "$HOME/Docs" with home "/home/u" gives "/home/u/Docs".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // The home folder itself means "no documents folder".
        if (!value.empty() && value[0] == '/' && value != home && value != home + "/") return value;
    }
    return home + "/Documents";
}

}  // namespace

// Takes a printf format, so outside text must be passed as an argument and not as fmt. Lines are
// cut at 1023 bytes.
void trace(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    plat_OutputDebugString(line);
}

// Both texts are Windows-1251; paths go through to_1251 before they get here. The callback runs
// synchronously on the calling thread.
void message(const char *caption_1251, const char *text_1251) {
    trace("%s: %s", caption_1251, text_1251);
    if (g_message_proc) g_message_proc(0, caption_1251, text_1251, g_message_ctx);
}

std::string to_utf8(const std::string &text_1251) {
    // A Windows-1251 character needs at most 3 bytes in UTF-8, plus one for a terminator: 10 bytes
    // of text get a 31-byte buffer, then cut to the length the converter returns.
    std::string u(text_1251.size() * 3 + 1, '\0');
    u.resize(plat_Cp1251ToUtf8(text_1251.data(), text_1251.size(), u.data(), u.size()));
    return u;
}

std::string to_1251(const std::string &utf8) {
    // Each UTF-8 character takes at least one byte and becomes a single byte in Windows-1251, so
    // the input's size is enough.
    std::string s(utf8.size() + 1, '\0');
    s.resize(plat_Utf8ToCp1251(utf8.data(), utf8.size(), s.data(), s.size()));
    return s;
}

std::string program_dir() {
    if (!g_program_dir.empty()) return g_program_dir;
    std::error_code ec;
    // This link names the running executable, not this shared library, so the folder is that of
    // the host program.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

std::string template_path(const char *folder, const std::string &name_utf8) {
    const std::string file = std::string(folder) + "/" + name_utf8 + ".xlsx";
    const std::string beside = program_dir() + "/" + file;
    const std::string installed = program_dir() + "/../share/tvm/" + file;
    // The installed path is chosen only when the template is missing beside the program and
    // present there. If both are missing, the path beside the program is returned and the error
    // message names it.
    if (access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) return installed;
    return beside;
}

std::string protocol_dir() { return g_protocol_dir.empty() ? output_dir("reports") : g_protocol_dir; }

std::string output_dir(const char *sub) {
    // Beside the program in the build tree; an installed copy (../share/tvm
    // beside it) writes to the documents folder even in a prefix the user owns.
    std::string base = program_dir();
    // Either condition is enough to switch to the documents folder: a program folder that can't be
    // written, or the share/tvm folder of an installed copy.
    if (access(base.c_str(), W_OK) != 0 || is_dir(base + "/../share/tvm")) base = documents_dir();
    return *sub ? base + "/" + sub : base;
}

bool ensure_dir(const std::string &dir) {
    if (!is_dir(dir)) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // The folder itself is checked rather than ec, so it also counts when another process made
        // it in the meantime.
        if (!is_dir(dir)) return false;
    }
    // Creating a file in a folder needs both write and search permission.
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

bool read_file(const std::string &path, std::string &data) {
    // Through the reader of outside files: a template that is a FIFO, a
    // device or a folder is refused without blocking.
    tvmplat::InputFile f = tvmplat::ReadInputFile(path, 256u << 20, tvmplat::InputKind::Binary);
    // On failure data keeps its former contents, so callers must look at the result first.
    if (!f.ok()) return false;
    data = std::move(f.data);
    return true;
}

bool write_file(const std::string &path, const std::string &data, bool exclusive) {
    // With exclusive set, a taken name fails with EEXIST; otherwise the old contents are
    // truncated. O_NOFOLLOW refuses a symbolic link as the last part of the path in both modes.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    int fd = open(path.c_str(), flags, 0644);
    // Returns before the unlink below, so a file that already held the name is not deleted when an
    // exclusive create is refused.
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        // An interrupted write is repeated; a short one only advances done, and the loop writes
        // the rest.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += std::size_t(n);
    }
    // close comes first in the expression so that it runs even after a failed write; it can also
    // report a write error that was delayed until then.
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(path.c_str());
    return ok;
}

// Writes data under a hidden temporary name in dir and returns its path, or "" on failure. Pass
// the folder of the final name, because publish_draft links or renames, which works only within
// one filesystem.
std::string make_draft(const std::string &dir, const std::string &data) {
    static std::mt19937_64 salt{std::random_device{}()};
    for (int k = 0; k < 100; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/.~draft-%d-%016llx.xlsx", int(getpid()),
                      static_cast<unsigned long long>(salt()));
        const std::string path = dir + name;
        if (write_file(path, data, true)) return path;
        // Only a name collision is worth another random number; any other error would repeat, so
        // it ends the attempts at once.
        if (errno != EEXIST) return {};
    }
    return {};
}

namespace {

// Filesystems without hard links: a rename that refuses to replace, else
// an exclusive create of the name and a copy (the name is then seen while
// the copy is made, the one case where it is).
bool publish_without_link(const std::string &draft, const std::string &path) {
    // Here the draft's name itself moves, so there is nothing left to unlink.
    if (renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only errors that say the call or flag is unsupported lead to the copy. EEXIST returns with
    // errno intact, which publish_numbered depends on.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    std::string data;
    if (!read_file(draft, data) || !write_file(path, data, true)) return false;
    unlink(draft.c_str());
    return true;
}

}  // namespace

// link fails when path exists and otherwise makes the finished file appear under it in one step,
// so nobody sees it half-written. On false the draft is normally still there, for another name or
// for the caller to remove.
bool publish_draft(const std::string &draft, const std::string &path) {
    if (link(draft.c_str(), path.c_str()) == 0) {
        unlink(draft.c_str());
        return true;
    }
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK || errno == ENOSYS)
        return publish_without_link(draft, path);
    return false;
}

// Tries "base.xlsx", then "base (2).xlsx" up to "base (999).xlsx", and returns the name it got.
// Moves on only while errno says the name is taken; any other error, or running out of numbers,
// gives "".
std::string publish_numbered(const std::string &draft, const std::string &base, const char *ext) {
    for (int k = 1; k < 1000; ++k) {
        const std::string path = base + (k == 1 ? "" : " (" + std::to_string(k) + ")") + ext;
        if (publish_draft(draft, path)) return path;
        if (errno != EEXIST) return {};
    }
    return {};
}

std::string protocol_file() { return g_protocol_file; }

std::string date_text(const std::tm &t) {
    char s[40];
    std::snprintf(s, sizeof s, "%04d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return s;
}

std::string time_text(const std::tm &t) {
    char s[40];
    std::snprintf(s, sizeof s, "%02d.%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return s;
}

std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

void show_workbook(const std::string &path) {
    const char *no_show = std::getenv("TVM_NO_SHOW");
    const char *x = std::getenv("DISPLAY");
    const char *wl = std::getenv("WAYLAND_DISPLAY");
    // Only the exact value "1" suppresses showing, and an empty display variable counts as unset.
    if ((no_show && std::strcmp(no_show, "1") == 0) || !((x && *x) || (wl && *wl))) {
        trace("xlreport: not shown (no display or TVM_NO_SHOW=1): %s", to_1251(path).c_str());
        return;
    }
    // A viewer that fails to start is only traced: the workbook is already written, so the export
    // still succeeds.
    if (spawn_detached("xdg-open", {path}) != 0)
        trace("xlreport: xdg-open could not be started for %s", to_1251(path).c_str());
}

void set_last_path(const std::string &path) { g_last_path = path; }

}  // namespace xlr

extern "C" {

// ctx is kept as given and passed to each call of proc, so it must stay valid until another
// callback or null is installed.
void SetReportMessageProc(XlMessageProc proc, void *ctx) {
    xlr::g_message_proc = proc;
    xlr::g_message_ctx = ctx;
}

void SetReportProgramDir(const char *dir_utf8) {
    tvmplat::guard_export_void("SetReportProgramDir", [&] {
        // Trailing slashes are then dropped, "/opt/x//" becoming "/opt/x"; the size check keeps a
        // lone "/" from turning into the empty default.
        xlr::g_program_dir = dir_utf8 ? dir_utf8 : "";
        while (xlr::g_program_dir.size() > 1 && xlr::g_program_dir.back() == '/') xlr::g_program_dir.pop_back();
    });
}

void SetReportProtocolDir(const char *dir_utf8) {
    tvmplat::guard_export_void("SetReportProtocolDir", [&] {
        xlr::g_protocol_dir = dir_utf8 ? dir_utf8 : "";
        while (xlr::g_protocol_dir.size() > 1 && xlr::g_protocol_dir.back() == '/') xlr::g_protocol_dir.pop_back();
    });
}

void SetReportProtocolFile(const char *path_utf8) {
    tvmplat::guard_export_void("SetReportProtocolFile", [&] { xlr::g_protocol_file = path_utf8 ? path_utf8 : ""; });
}

// The pointer refers to the library's own string and holds only until the path is next set, which
// Archive2excell does as soon as it starts; copy the text to keep it.
const char *GetLastReportPath(void) { return xlr::g_last_path.c_str(); }
}
