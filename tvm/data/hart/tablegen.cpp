// SPDX-License-Identifier: GPL-3.0-or-later
// Build-time generator of the HART code tables.
//
//   hart_tablegen <common_table_1.tsv> <common_table_2.tsv> <output.cpp>
//
// Reads the device type table (code_hex, manufacturer, model) and the units
// table (code, unit_name) and writes a C++ source with the device types
// sorted by code (searched by binary search at run time) and the English
// unit names indexed by code. Any malformed row stops the build with the
// file, the line and what is wrong; nothing is written then.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Longest text the device record can hold (char[100] with its terminator).
constexpr std::size_t kMaxText = 99;
constexpr int kUnitCodes = 256;

struct DeviceType {
    unsigned code;
    std::string model;
    std::string manufacturer;
};

struct Unit {
    int code;
    std::string name;
};

// A failure with the place it was found at: "file:line: what".
struct BadRow : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Refuse(const std::string &file, int line, const std::string &what) {
    throw BadRow(file + ":" + std::to_string(line) + ": " + what);
}

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Data lines of a table after its header: (line number, fields). A CR left
// by an editor is dropped; empty lines are skipped.
std::vector<std::pair<int, std::vector<std::string>>> ReadRows(const std::string &file, const std::string &header,
                                                               std::size_t columns) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw BadRow(file + ": cannot be opened");
    std::vector<std::pair<int, std::vector<std::string>>> rows;
    std::string line;
    int number = 0;
    bool seenHeader = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!seenHeader) {
            if (line != header) Refuse(file, number, "the header must be '" + header + "'");
            seenHeader = true;
            continue;
        }
        auto fields = SplitTabs(line);
        if (fields.size() != columns)
            Refuse(file, number,
                   "expected " + std::to_string(columns) + " tab-separated fields, found " +
                       std::to_string(fields.size()));
        rows.emplace_back(number, std::move(fields));
    }
    if (!seenHeader) throw BadRow(file + ": empty (no header)");
    if (rows.empty()) throw BadRow(file + ": no rows after the header");
    return rows;
}

// A text must be non-empty printable ASCII that fits the record's fields.
void CheckText(const std::string &file, int line, const char *what, const std::string &text) {
    if (text.empty()) Refuse(file, line, std::string(what) + " is empty");
    if (text.size() > kMaxText)
        Refuse(file, line, std::string(what) + " is longer than " + std::to_string(kMaxText) + " characters");
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) Refuse(file, line, std::string(what) + " has a byte outside printable ASCII");
}

// Whole-field unsigned number in the given base, at most max.
unsigned ParseCode(const std::string &file, int line, const std::string &digits, int base, unsigned max) {
    const char *allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of(allowed) != std::string::npos)
        Refuse(file, line, "'" + digits + "' is not a code");
    const unsigned long value = std::stoul(digits, nullptr, base);
    if (value > max) Refuse(file, line, "code '" + digits + "' is out of range");
    return unsigned(value);
}

std::vector<DeviceType> ReadDeviceTypes(const std::string &file) {
    std::vector<DeviceType> types;
    for (auto &[line, f] : ReadRows(file, "code_hex\tmanufacturer\tmodel", 3)) {
        if (f[0].rfind("0x", 0) != 0) Refuse(file, line, "code '" + f[0] + "' must start with 0x");
        const unsigned code = ParseCode(file, line, f[0].substr(2), 16, 0xFFFF);
        CheckText(file, line, "manufacturer", f[1]);
        CheckText(file, line, "model", f[2]);
        types.push_back({code, f[2], f[1]});
    }
    std::stable_sort(types.begin(), types.end(),
                     [](const DeviceType &a, const DeviceType &b) { return a.code < b.code; });
    for (std::size_t i = 1; i < types.size(); ++i)
        if (types[i].code == types[i - 1].code) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%04X", types[i].code);
            throw BadRow(file + ": code " + hex + " is listed twice");
        }
    return types;
}

std::vector<std::string> ReadUnits(const std::string &file) {
    std::vector<std::string> names(kUnitCodes);
    for (auto &[line, f] : ReadRows(file, "code\tunit_name", 2)) {
        const unsigned code = ParseCode(file, line, f[0], 10, kUnitCodes - 1);
        CheckText(file, line, "unit name", f[1]);
        if (!names[code].empty()) Refuse(file, line, "code " + f[0] + " is listed twice");
        names[code] = f[1];
    }
    return names;
}

// C++ string literal of a checked text.
std::string Literal(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Source(const std::vector<DeviceType> &types, const std::vector<std::string> &units) {
    std::ostringstream s;
    s << "// Generated at build time from common_table_1.tsv and common_table_2.tsv.\n"
         "// Do not edit: change the data files (tvm/data/hart) instead.\n"
         "#include \"tables_data.h\"\n\n"
         "const HartDeviceType hart_device_types[] = {\n";
    char code[16];
    for (const auto &t : types) {
        std::snprintf(code, sizeof code, "0x%04X", t.code);
        s << "    {" << code << ", " << Literal(t.model) << ", " << Literal(t.manufacturer) << "},\n";
    }
    s << "};\n"
         "const std::size_t hart_device_type_count = sizeof hart_device_types / sizeof "
         "hart_device_types[0];\n\n"
         "const char *const hart_unit_names[HART_UNIT_CODES] = {\n";
    for (int c = 0; c < kUnitCodes; ++c)
        s << "    /* " << c << " */ " << (units[c].empty() ? "nullptr" : Literal(units[c])) << ",\n";
    s << "};\n";
    return s.str();
}

// Writes beside the target and renames, so a failed run leaves no half file.
void WriteFile(const std::string &file, const std::string &text) {
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw BadRow(tmp + ": cannot be written");
    }
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw BadRow(file + ": cannot be written");
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: hart_tablegen <common_table_1.tsv> <common_table_2.tsv> <output.cpp>\n";
        return 2;
    }
    try {
        const auto types = ReadDeviceTypes(argv[1]);
        const auto units = ReadUnits(argv[2]);
        WriteFile(argv[3], Source(types, units));
    } catch (const BadRow &e) {
        std::cerr << "hart_tablegen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
