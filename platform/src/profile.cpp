// SPDX-License-Identifier: GPL-3.0-or-later
// Profile (INI) files with the Windows profile rules.
//
// The file is read afresh for every call (the files are small and written
// rarely), so another program's edits are seen at once.  A file is kept as
// its list of lines; a write changes only the lines of its key or section and
// replaces the file atomically, so comments, unknown lines, other sections
// and their order survive, and a crash never leaves half a file behind.
//
// Reading, line by line (leading and trailing blanks ignored):
//   "[name]"      starts a section (the name is trimmed);
//   "key=value"   key and value trimmed, a value quoted as a whole in "" or ''
//                 loses the quotes (as on Windows);
//   anything else (blank, ";comment", junk, keys before the first section,
//   lines with a zero byte or longer than kMaxLine) is skipped.
// The first match wins when a section or key occurs more than once.
//
// Writing keeps the file's line ends (CRLF when its first line ends so; LF
// for a new file).  A value or name that would break the line structure
// (a line break, '=' in a key, ']' in a section name, a key starting with
// ';' or '[') is refused rather than written into another key's place.
#include "tvmplat/platform.h"
#include "tvmplat/profile_keys.h"
#include "tvmplat/c_export.hpp"
#include "tvmplat/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr size_t kMaxFile = size_t(16) << 20;  // larger files are not profiles
constexpr size_t kMaxLine = size_t(1) << 16;   // a 32 KiB struct still fits

// ---- lines -----------------------------------------------------------------

std::string_view trim(std::string_view s) {
    const char *blanks = " \t\r\v\f";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool same_name(std::string_view a, std::string_view b) {  // ASCII, any case
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == '"' || v.front() == '\''))
        return v.substr(1, v.size() - 2);
    return v;
}

enum class Kind { other, section, key };

struct Parsed {
    Kind kind = Kind::other;
    std::string_view name, value;
};

Parsed parse_line(std::string_view raw) {
    Parsed p;
    if (raw.size() > kMaxLine || raw.find('\0') != std::string_view::npos) return p;
    std::string_view t = trim(raw);
    if (t.empty() || t.front() == ';') return p;
    if (t.front() == '[') {
        size_t close = t.find(']');
        if (close == std::string_view::npos) return p;
        p.kind = Kind::section;
        p.name = trim(t.substr(1, close - 1));
        return p;
    }
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return p;
    p.name = trim(t.substr(0, eq));
    if (p.name.empty()) return p;
    p.kind = Kind::key;
    p.value = unquote(trim(t.substr(eq + 1)));
    return p;
}

// ---- the file --------------------------------------------------------------

struct Profile {
    std::vector<std::string> lines;  // without line ends
    bool crlf = false;
    bool exists = false;
    mode_t mode = 0;
};

// Reads path into p through the reader of outside files (bytes: the texts
// are Windows-1251).  A missing file is an empty profile; false when the
// file exists but cannot serve as one (unreadable, not a regular file, too
// large); a FIFO never blocks the read.
bool load(const char *path, Profile &p) {
    const tvmplat::InputFile f = tvmplat::ReadInputFile(path, kMaxFile, tvmplat::InputKind::Binary);
    using tvmplat::InputFault;
    if (f.fault == InputFault::Missing) return true;
    if (!f.ok()) {
        // errno names the cause for the caller's message.
        errno = f.fault == InputFault::Folder       ? EISDIR
                : f.fault == InputFault::TooLarge   ? EFBIG
                : f.fault == InputFault::NotRegular ? EINVAL
                                                    : f.sys_errno;
        return false;
    }
    struct stat st;
    if (stat(path, &st) != 0) return false;
    const std::string &text = f.data;
    p.exists = true;
    p.mode = st.st_mode & 07777;
    size_t first_end = text.find('\n');
    p.crlf = first_end != std::string::npos && first_end > 0 && text[first_end - 1] == '\r';
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        size_t len = end - pos;
        if (len > 0 && text[end - 1] == '\r') --len;
        p.lines.emplace_back(text, pos, len);
        pos = end + 1;
    }
    return true;
}

bool write_all(int fd, const std::string &data) {
    for (size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Writes the lines to a new file beside path, then renames it over path.
bool store(const std::string &path, const Profile &p) {
    std::string data;
    for (const std::string &l : p.lines) {
        data += l;
        data += p.crlf ? "\r\n" : "\n";
    }
    if (data.size() > kMaxFile) return errno = EFBIG, false;  // it would read back as missing
    // A hidden name in the same folder, so the rename stays on one filesystem.
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = folder + "." + base.substr(0, 200) + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = (!p.exists || fchmod(fd, p.mode) == 0) && write_all(fd, data) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// The path a write replaces: a symlink's target, so the link survives.
std::optional<std::string> write_target(const char *file) {
    struct stat st;
    if (lstat(file, &st) != 0 || !S_ISLNK(st.st_mode)) return std::string(file);
    char *real = realpath(file, nullptr);
    if (!real) return std::nullopt;
    std::string target(real);
    free(real);
    return target;
}

// ---- lookups and edits -----------------------------------------------------

// Calls f(index, parsed) for every key line inside the sections named
// section, in file order, until f returns true.
template <class F>
void for_each_key(const Profile &p, std::string_view section, F f) {
    bool inside = false;
    for (size_t i = 0; i < p.lines.size(); ++i) {
        Parsed l = parse_line(p.lines[i]);
        if (l.kind == Kind::section) inside = same_name(l.name, section);
        else if (l.kind == Kind::key && inside && f(i, l)) return;
    }
}

std::optional<std::string_view> find_value(const Profile &p, std::string_view section, std::string_view key) {
    std::optional<std::string_view> found;
    for_each_key(p, section, [&](size_t, const Parsed &l) {
        if (same_name(l.name, key)) found = l.value;
        return found.has_value();
    });
    return found;
}

// Index of the first header of the section, or npos.
size_t find_section(const Profile &p, std::string_view section) {
    for (size_t i = 0; i < p.lines.size(); ++i) {
        Parsed l = parse_line(p.lines[i]);
        if (l.kind == Kind::section && same_name(l.name, section)) return i;
    }
    return std::string::npos;
}

// Where a new key of the section at header goes: after its last non-blank
// line, so blank lines before the next section stay there.
size_t insert_position(const Profile &p, size_t header) {
    size_t at = header + 1;
    for (size_t i = header + 1; i < p.lines.size(); ++i) {
        if (parse_line(p.lines[i]).kind == Kind::section) break;
        if (!trim(p.lines[i]).empty()) at = i + 1;
    }
    return at;
}

// Returns whether anything changed.
bool set_key(Profile &p, std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + std::string(value);
    size_t at = std::string::npos;
    for_each_key(p, section, [&](size_t i, const Parsed &l) {
        if (same_name(l.name, key)) at = i;
        return at != std::string::npos;
    });
    if (at != std::string::npos) {
        if (p.lines[at] == line) return false;
        p.lines[at] = std::move(line);
        return true;
    }
    size_t header = find_section(p, section);
    if (header == std::string::npos) {
        p.lines.push_back("[" + std::string(section) + "]");
        p.lines.push_back(std::move(line));
    } else {
        p.lines.insert(p.lines.begin() + std::ptrdiff_t(insert_position(p, header)), std::move(line));
    }
    return true;
}

std::string lower_name(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Sets every pair with one pass over the file (a per-key set_key would parse
// the whole file once per key).  Keys new to the section go, in order, where
// set_key would put a single one.  Returns whether anything changed.
bool set_keys(Profile &p, std::string_view section,
              const std::vector<std::pair<std::string_view, std::string_view>> &pairs) {
    std::unordered_map<std::string, size_t> at;  // lower-case key -> its first line
    for_each_key(p, section, [&](size_t i, const Parsed &l) {
        at.emplace(lower_name(l.name), i);
        return false;
    });
    std::vector<std::string> added;
    std::unordered_map<std::string, size_t> added_at;
    bool changed = false;
    for (const auto &[key, value] : pairs) {
        std::string line = std::string(key) + "=" + std::string(value);
        const std::string name = lower_name(trim(key));
        if (auto it = at.find(name); it != at.end()) {
            if (p.lines[it->second] != line) {
                p.lines[it->second] = std::move(line);
                changed = true;
            }
        } else if (auto jt = added_at.find(name); jt != added_at.end()) {
            added[jt->second] = std::move(line);
        } else {
            added_at.emplace(name, added.size());
            added.push_back(std::move(line));
        }
    }
    if (added.empty()) return changed;
    size_t header = find_section(p, section);
    if (header == std::string::npos) {
        p.lines.push_back("[" + std::string(section) + "]");
        p.lines.insert(p.lines.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    } else {
        p.lines.insert(p.lines.begin() + std::ptrdiff_t(insert_position(p, header)),
                       std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    }
    return true;
}

bool delete_key(Profile &p, std::string_view section, std::string_view key) {
    std::vector<size_t> doomed;
    for_each_key(p, section, [&](size_t i, const Parsed &l) {
        if (same_name(l.name, key)) doomed.push_back(i);
        return false;
    });
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) p.lines.erase(p.lines.begin() + std::ptrdiff_t(*it));
    return !doomed.empty();
}

bool delete_section(Profile &p, std::string_view section) {
    std::vector<std::string> kept;
    bool inside = false, changed = false;
    for (std::string &line : p.lines) {
        Parsed l = parse_line(line);
        if (l.kind == Kind::section) inside = same_name(l.name, section);
        if (inside) changed = true;
        else kept.push_back(std::move(line));
    }
    p.lines = std::move(kept);
    return changed;
}

// ---- checks on what is written -------------------------------------------

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool valid_section(std::string_view s) {
    return !has_line_break(s) && s.find(']') == std::string_view::npos && s.size() + 2 <= kMaxLine;
}

bool valid_key(std::string_view k) {
    std::string_view t = trim(k);
    return !t.empty() && t.front() != ';' && t.front() != '[' && !has_line_break(k) &&
           k.find('=') == std::string_view::npos;
}

// ---- struct values ---------------------------------------------------------

const char kHex[] = "0123456789ABCDEF";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string encode_struct(const unsigned char *data, uint32_t size) {
    std::string out;
    out.reserve(size_t(size) * 2 + 2);
    unsigned sum = 0;
    for (uint32_t i = 0; i <= size; ++i) {
        unsigned char b = i < size ? data[i] : static_cast<unsigned char>(sum);
        sum += b;
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Decodes size bytes plus the checksum; false on a wrong length, a bad digit
// or a wrong checksum.
bool decode_struct(std::string_view text, uint32_t size, std::vector<unsigned char> &out) {
    if (text.size() != size_t(size) * 2 + 2) return false;
    out.resize(size_t(size) + 1);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    unsigned sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum += out[i];
    return static_cast<unsigned char>(sum) == out[size];
}

int32_t parse_int(std::string_view v, int32_t def) {
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    if (i >= v.size() || v[i] < '0' || v[i] > '9') return def;
    int64_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        if (n <= int64_t(INT32_MAX) + 1) n = n * 10 + (v[i] - '0');
    n = negative ? -n : n;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return int32_t(n);
}

std::optional<std::string> read_value(const char *section, const char *key, const char *file) {
    if (!section || !key || !file) return std::nullopt;
    Profile p;
    if (!load(file, p)) return std::nullopt;
    auto v = find_value(p, section, key);
    if (!v) return std::nullopt;
    return std::string(*v);
}

// Loads the file, applies edit, stores it when something changed.
template <class Edit>
int modify(const char *file, Edit edit) {
    auto target = write_target(file);
    if (!target) return 0;
    Profile p;
    if (!load(target->c_str(), p)) return 0;
    // The rename would replace a read-only file too; refuse like Windows.
    if (p.exists && access(target->c_str(), W_OK) != 0) return 0;
    if (!edit(p)) return 1;
    return store(*target, p) ? 1 : 0;
}

}  // namespace

// The exported functions' bodies; the C boundary is below.
namespace {
namespace body {

uint32_t GetPrivateProfileString(const char *section, const char *key, const char *def, char *buf, uint32_t size,
                                 const char *file) {
    if (!buf || size == 0) return 0;
    auto v = read_value(section, key, file);
    std::string_view text = v ? std::string_view(*v) : std::string_view(def ? def : "");
    size_t n = std::min(text.size(), size_t(size) - 1);
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return uint32_t(n);
}

int WritePrivateProfileString(const char *section, const char *key, const char *value, const char *file) {
    if (!section || !file || !valid_section(section)) return 0;
    if (!key) return modify(file, [&](Profile &p) { return delete_section(p, section); });
    if (!valid_key(key)) return 0;
    if (!value) return modify(file, [&](Profile &p) { return delete_key(p, section, key); });
    if (has_line_break(value) || strlen(key) + 1 + strlen(value) > kMaxLine) return 0;
    return modify(file, [&](Profile &p) { return set_key(p, section, key, value); });
}

uint32_t GetPrivateProfileSection(const char *section, char *buf, uint32_t size, const char *file) {
    if (!buf || size < 2) return 0;
    buf[0] = buf[1] = '\0';
    Profile p;
    if (!section || !file || !load(file, p)) return 0;
    size_t used = 0;
    bool cut = false;
    for_each_key(p, section, [&](size_t, const Parsed &l) {
        const size_t need = l.name.size() + 1 + l.value.size() + 1;
        if (used + need + 1 > size) return cut = true;
        // An empty value has no data to copy (its pointer may be null).
        std::copy_n(l.name.data(), l.name.size(), buf + used);
        buf[used + l.name.size()] = '=';
        std::copy_n(l.value.data(), l.value.size(), buf + used + l.name.size() + 1);
        used += need;
        buf[used - 1] = '\0';
        return false;
    });
    buf[used] = '\0';
    return cut ? size - 2 : uint32_t(used);
}

int WritePrivateProfileKeys(const char *section, const char *pairs, const char *file) {
    if (!section || !pairs || !file || !valid_section(section)) return 0;
    std::vector<std::pair<std::string_view, std::string_view>> list;
    for (const char *at = pairs; *at; at += strlen(at) + 1) {
        std::string_view entry(at);
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) return 0;
        std::string_view key = entry.substr(0, eq), value = entry.substr(eq + 1);
        if (!valid_key(key) || has_line_break(value) || entry.size() > kMaxLine) return 0;
        list.emplace_back(key, value);
    }
    return modify(file, [&](Profile &p) { return set_keys(p, section, list); });
}

int32_t GetPrivateProfileInt(const char *section, const char *key, int32_t def, const char *file) {
    auto v = read_value(section, key, file);
    return v ? parse_int(*v, def) : def;
}

int WritePrivateProfileStruct(const char *section, const char *key, const void *data, uint32_t size, const char *file) {
    if (!key || !data || size == 0 || size_t(size) * 2 + 2 + strlen(key) + 1 > kMaxLine) return 0;
    std::string text = encode_struct(static_cast<const unsigned char *>(data), size);
    return plat_WritePrivateProfileString(section, key, text.c_str(), file);
}

int GetPrivateProfileStruct(const char *section, const char *key, void *data, uint32_t size, const char *file) {
    if (!data || size == 0) return 0;
    auto v = read_value(section, key, file);
    std::vector<unsigned char> bytes;
    if (!v || !decode_struct(*v, size, bytes)) return 0;
    memcpy(data, bytes.data(), size);
    return 1;
}

}  // namespace body
}  // namespace

// No exception (memory running out while a file is read or rewritten)
// leaves the library: a read then gives nothing (the default for a number),
// a write reports failure and leaves the file as it was.
extern "C" {

uint32_t plat_GetPrivateProfileString(const char *section, const char *key, const char *def, char *buf, uint32_t size,
                                      const char *file) {
    uint32_t n = tvmplat::guard_export("GetPrivateProfileString", UINT32_MAX, [&] {
        return body::GetPrivateProfileString(section, key, def, buf, size, file);
    });
    if (n != UINT32_MAX) return n;
    if (buf && size) buf[0] = '\0';
    return 0;
}

int plat_WritePrivateProfileString(const char *section, const char *key, const char *value, const char *file) {
    return tvmplat::guard_export("WritePrivateProfileString", 0,
                                 [&] { return body::WritePrivateProfileString(section, key, value, file); });
}

uint32_t plat_GetPrivateProfileSection(const char *section, char *buf, uint32_t size, const char *file) {
    uint32_t n = tvmplat::guard_export("GetPrivateProfileSection", UINT32_MAX,
                                       [&] { return body::GetPrivateProfileSection(section, buf, size, file); });
    if (n != UINT32_MAX) return n;
    if (buf && size >= 2) buf[0] = buf[1] = '\0';
    return 0;
}

int plat_WritePrivateProfileKeys(const char *section, const char *pairs, const char *file) {
    return tvmplat::guard_export("WritePrivateProfileKeys", 0,
                                 [&] { return body::WritePrivateProfileKeys(section, pairs, file); });
}

int32_t plat_GetPrivateProfileInt(const char *section, const char *key, int32_t def, const char *file) {
    return tvmplat::guard_export("GetPrivateProfileInt", def,
                                 [&] { return body::GetPrivateProfileInt(section, key, def, file); });
}

int plat_WritePrivateProfileStruct(const char *section, const char *key, const void *data, uint32_t size,
                                   const char *file) {
    return tvmplat::guard_export("WritePrivateProfileStruct", 0,
                                 [&] { return body::WritePrivateProfileStruct(section, key, data, size, file); });
}

int plat_GetPrivateProfileStruct(const char *section, const char *key, void *data, uint32_t size, const char *file) {
    return tvmplat::guard_export("GetPrivateProfileStruct", 0,
                                 [&] { return body::GetPrivateProfileStruct(section, key, data, size, file); });
}

}  // extern "C"
