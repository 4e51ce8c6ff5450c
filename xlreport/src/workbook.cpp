// SPDX-License-Identifier: GPL-3.0-or-later
// Workbook writer on libzip (package) and pugixml (parts).
#include "workbook.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>

namespace xlr {

namespace {

// Rows and columns count from 1 throughout. The last column is XFD: 24 * 676 + 6 * 26 + 4 = 16384.
constexpr int kMaxRow = 1048576;
constexpr int kMaxCol = 16384;
// Counted in characters, not in UTF-8 bytes; cell_text cuts longer texts.
constexpr std::size_t kMaxCellChars = 32767;
// Names are cut while still in Windows-1251, where one byte is one character.
constexpr std::size_t kMaxSheetName = 31;
// What a protocol template can need, with room to spare; a package beyond
// it is refused before anything is inflated (a crafted one would hold the
// program, and the link it drives, for seconds or exhaust its memory).
constexpr zip_uint64_t kMaxPartBytes = 16u << 20;
constexpr zip_uint64_t kMaxPackageBytes = 32u << 20;  // all parts inflated
constexpr zip_int64_t kMaxParts = 256;
// Checked on opening and again before a worksheet is copied, so a saved workbook can be opened
// again.
constexpr std::size_t kMaxSheets = 64;

// Keeps the reason in wb.error and hands the code back, so a caller can refuse in one return
// statement. wb_close leaves wb.error alone, so the reason outlasts the closing.
int fail(Workbook &wb, int code, const std::string &why) {
    wb.error = why;
    return code;
}

// ---- package access --------------------------------------------------

bool read_entry(zip_t *z, const std::string &name, std::string &out) {
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    if (st.size > kMaxPartBytes) return false;
    zip_file_t *f = zip_fopen(z, name.c_str(), 0);
    if (!f) return false;
    out.resize(st.size);
    zip_int64_t got = out.empty() ? 0 : zip_fread(f, out.data(), st.size);
    // Reading on to the end makes libzip compare the checksum.
    char extra;
    const bool at_end = zip_fread(f, &extra, 1) == 0;
    zip_fclose(f);
    return got == static_cast<zip_int64_t>(st.size) && at_end;
}

// The parser takes any bytes; a part that is not UTF-8, or carries control
// characters XML 1.0 forbids, would be written back as a part no other
// program reads.
bool valid_utf8(const std::string &text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        // The decoder returns how many bytes it took, so i moves from character to character and a
        // forbidden control character is tested as a whole code point.
        i += tvmplat::utf8_decode(bytes, i, text.size(), c);
        if (c == tvmplat::kUtf8Malformed) return false;
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

bool ends_with(const std::string &s, const char *tail) {
    const std::size_t n = std::strlen(tail);
    // The length test comes first because s.size() - n would wrap around for a string shorter than
    // the tail.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Every entry reads back with its checksum and every XML part is
// well-formed UTF-8: parts the writer never touches are copied as they are,
// so a damaged one would end up in the protocol.
bool package_whole(zip_t *z, std::uint64_t package_size, std::string &bad,
                   std::map<std::string, pugi::xml_document> &parsed) {
    const zip_int64_t n = zip_get_num_entries(z, 0);
    if (n > kMaxParts) {
        bad = "(" + std::to_string(n) + " parts, more than " + std::to_string(kMaxParts) + ")";
        return false;
    }
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
        total += std::min<zip_uint64_t>(st.size, kMaxPackageBytes + 1);
        if (total > kMaxPackageBytes) {
            bad = "(more than " + std::to_string(kMaxPackageBytes >> 20) + " MiB inflated)";
            return false;
        }
    }
    for (zip_int64_t i = 0; i < n; ++i) {
        const char *name = zip_get_name(z, zip_uint64_t(i), 0);
        std::string text;
        // An entry's stored size beyond the package reads (the stream ends
        // first) but cannot be copied when the package is written back.
        zip_stat_t st;
        const bool sized = zip_stat_index(z, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE) &&
                           st.comp_size <= package_size;
        if (!name || !sized || !read_entry(z, name, text)) {
            bad = name ? name : "an entry without a name";
            return false;
        }
        const std::string entry = name;
        if (!ends_with(entry, ".xml") && !ends_with(entry, ".rels")) continue;
        pugi::xml_document doc;
        if (!valid_utf8(text) ||
            !doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration)) {
            bad = entry;
            return false;
        }
        parsed[entry] = std::move(doc);
    }
    return n > 0;
}

bool load_part(Workbook &wb, XmlPart &part, const std::string &name) {
    if (auto p = wb.parsed.find(name); p != wb.parsed.end()) {
        part.name = name;
        part.doc = std::move(p->second);
        wb.parsed.erase(p);
        return true;
    }
    zip_t *z = wb.zip;
    std::string text;
    if (!read_entry(z, name, text) || !valid_utf8(text)) return false;
    part.name = name;
    return bool(part.doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration));
}

// Relationship targets are relative to xl/ unless absolute.
std::string part_name_of(const char *target) {
    if (target[0] == '/') return target + 1;
    std::string t = target;
    std::string base = "xl/";
    while (t.rfind("../", 0) == 0) {
        t.erase(0, 3);
        base.clear();
    }
    return base + t;
}

// ---- references -----------------------------------------------------

int int_attr(pugi::xml_node n, const char *name) { return n.attribute(name).as_int(0); }

// Moves a row by rewriting the r attributes of the row and its cells: with r = 9, cell C7 becomes
// C9. The column comes from the old reference, so a cell whose reference cannot be read keeps it.
// The caller sees to it that the row still stands in ascending order.
void set_row_number(pugi::xml_node row, int r) {
    row.attribute("r").set_value(r);
    for (pugi::xml_node c = row.child("c"); c; c = c.next_sibling("c")) {
        int cr, cc;
        if (wb_parse_ref(c.attribute("r").value(), cr, cc))
            c.attribute("r").set_value((wb_column_name(cc) + std::to_string(r)).c_str());
    }
}

struct Range {
    int r1, c1, r2, c2;
};

bool parse_range(const char *text, Range &g) {
    const char *colon = std::strchr(text, ':');
    if (!colon) {
        if (!wb_parse_ref(text, g.r1, g.c1)) return false;
        g.r2 = g.r1;
        g.c2 = g.c1;
        return true;
    }
    std::string a(text, colon);
    return wb_parse_ref(a.c_str(), g.r1, g.c1) && wb_parse_ref(colon + 1, g.r2, g.c2);
}

std::string range_text(const Range &g) {
    std::string a = wb_column_name(g.c1) + std::to_string(g.r1);
    // A single cell is written without a colon, the form parse_range also takes.
    if (g.r1 == g.r2 && g.c1 == g.c2) return a;
    return a + ":" + wb_column_name(g.c2) + std::to_string(g.r2);
}

// Rows and cells written without "r" are numbered in sequence: give every
// one its number so that the operations below can rely on it.
void number_rows_and_cells(pugi::xml_node data) {
    int r = 0;
    for (pugi::xml_node row = data.child("row"); row; row = row.next_sibling("row")) {
        int given = int_attr(row, "r");
        r = given > 0 ? given : r + 1;
        if (given <= 0) (row.attribute("r") ? row.attribute("r") : row.append_attribute("r")).set_value(r);
        int c = 0;
        for (pugi::xml_node cell = row.child("c"); cell; cell = cell.next_sibling("c")) {
            int cr, cc;
            if (wb_parse_ref(cell.attribute("r").value(), cr, cc)) {
                c = cc;
                continue;
            }
            ++c;
            pugi::xml_attribute a = cell.attribute("r") ? cell.attribute("r") : cell.append_attribute("r");
            a.set_value((wb_column_name(c) + std::to_string(r)).c_str());
        }
    }
}

// Worksheets are numbered from 1 by callers and from 0 in the vector. The pointer is good until
// wb.sheets changes; adding a sheet may move the elements.
Sheet *sheet_at(Workbook &wb, int sheet) {
    if (sheet < 1 || sheet > int(wb.sheets.size())) return nullptr;
    return &wb.sheets[std::size_t(sheet - 1)];
}

pugi::xml_node sheet_data(Sheet &s) { return s.part->doc.child("worksheet").child("sheetData"); }

// The number in a row's or cell's "r", which the loader gave every one of
// them: looked up without comparing every attribute's name.
const char *ref_attr(pugi::xml_node n) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char *name = a.name();
        if (name[0] == 'r' && name[1] == '\0') return a.value();
    }
    return "";
}

pugi::xml_node find_or_add_row(pugi::xml_node data, int r) {
    for (pugi::xml_node row = data.child("row"); row; row = row.next_sibling("row")) {
        int rr = std::atoi(ref_attr(row));
        if (rr == r) return row;
        if (rr > r) {
            pugi::xml_node n = data.insert_child_before("row", row);
            n.append_attribute("r").set_value(r);
            return n;
        }
    }
    pugi::xml_node n = data.append_child("row");
    n.append_attribute("r").set_value(r);
    return n;
}

pugi::xml_node find_or_add_cell(pugi::xml_node row, int r, int c) {
    const std::string ref = wb_column_name(c) + std::to_string(r);
    for (pugi::xml_node cell = row.child("c"); cell; cell = cell.next_sibling("c")) {
        int cr, cc;
        if (!wb_parse_ref(ref_attr(cell), cr, cc)) continue;
        if (cc == c) return cell;
        if (cc > c) {
            pugi::xml_node n = row.insert_child_before("c", cell);
            n.append_attribute("r").set_value(ref.c_str());
            return n;
        }
    }
    pugi::xml_node n = row.append_child("c");
    n.append_attribute("r").set_value(ref.c_str());
    return n;
}

// Windows-1251 -> UTF-8 that XML 1.0 can carry: control characters other
// than tab and line breaks have no place in a workbook and become blanks;
// the text is cut to what a cell holds.
std::string cell_text(const char *text, std::size_t n) {
    std::string u(n * 3 + 1, '\0');
    u.resize(plat_Cp1251ToUtf8(text, n, u.data(), u.size()));
    std::size_t chars = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(u[i]);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') u[i] = ' ';
        if ((b & 0xC0) != 0x80 && ++chars > kMaxCellChars) {
            u.resize(i);
            break;
        }
    }
    return u;
}

// Moves the corners that lie at or below row from by the given number of rows. With from = 5 and
// by = 3, A1:F20 becomes A1:F23. The lower limits keep the range on the sheet and its end at or
// after its start. A sheet without a readable dimension is left as it is.
void update_dimension(pugi::xml_node ws, int from, int by) {
    pugi::xml_attribute ref = ws.child("dimension").attribute("ref");
    Range g;
    if (!ref || !parse_range(ref.value(), g)) return;
    if (g.r1 >= from) g.r1 = std::max(1, g.r1 + by);
    if (g.r2 >= from) g.r2 = std::max(g.r1, g.r2 + by);
    ref.set_value(range_text(g).c_str());
}

void set_count(pugi::xml_node list, const char *child) {
    int n = 0;
    for (pugi::xml_node m = list.child(child); m; m = m.next_sibling(child)) ++n;
    // The count attribute is optional, so it is corrected where it stands and not added where it
    // is absent.
    if (list.attribute("count")) list.attribute("count").set_value(n);
}

// Row r is about to receive n copies of itself above it: merged ranges at
// or below it move down, ranges across it grow, ranges inside it are copied.
void insert_merges(pugi::xml_node ws, int r, int n) {
    pugi::xml_node list = ws.child("mergeCells");
    if (!list) return;
    std::vector<Range> copies;
    for (pugi::xml_node m = list.child("mergeCell"); m; m = m.next_sibling("mergeCell")) {
        Range g;
        if (!parse_range(m.attribute("ref").value(), g)) continue;
        if (g.r1 == r && g.r2 == r) copies.push_back(g);
        if (g.r1 >= r) {
            g.r1 += n;
            g.r2 += n;
        } else if (g.r2 >= r) g.r2 += n;
        m.attribute("ref").set_value(range_text(g).c_str());
    }
    for (const Range &g : copies)
        for (int k = 0; k < n; ++k) {
            Range c{r + k, g.c1, r + k, g.c2};
            list.append_child("mergeCell").append_attribute("ref").set_value(range_text(c).c_str());
        }
    set_count(list, "mergeCell");
}

void delete_merges(pugi::xml_node ws, int r) {
    pugi::xml_node list = ws.child("mergeCells");
    if (!list) return;
    for (pugi::xml_node m = list.child("mergeCell"), next; m; m = next) {
        next = m.next_sibling("mergeCell");
        Range g;
        if (!parse_range(m.attribute("ref").value(), g)) continue;
        if (g.r1 == r && g.r2 == r) {
            list.remove_child(m);
            continue;
        }
        if (g.r1 > r) {
            g.r1 -= 1;
            g.r2 -= 1;
        } else if (g.r2 >= r) g.r2 -= 1;
        m.attribute("ref").set_value(range_text(g).c_str());
    }
    set_count(list, "mergeCell");
    if (!list.child("mergeCell")) ws.remove_child(list);
}

// Row breaks below the row move with it.
void shift_breaks(pugi::xml_node ws, int from, int by) {
    // A break's id is the row it follows. With two copies inserted at row 5, break 4 stays above
    // them and break 5 becomes 7.
    for (pugi::xml_node b = ws.child("rowBreaks").child("brk"); b; b = b.next_sibling("brk"))
        if (int_attr(b, "id") >= from) b.attribute("id").set_value(int_attr(b, "id") + by);
}

bool sheet_hidden(const Sheet &s) {
    // A sheet without a state attribute yields an empty string here and counts as visible.
    const char *state = s.entry.attribute("state").value();
    return std::strcmp(state, "hidden") == 0 || std::strcmp(state, "veryHidden") == 0;
}

// ---- sheet names ----------------------------------------------------

// Capital and small letters of Windows-1251 outside the two runs A..Z and
// А..Я: the spreadsheet programs compare sheet names without letter case
// for every one of them.
struct CasePair {
    unsigned char upper, lower;
};
constexpr CasePair kCasePairs1251[] = {
    {0x80, 0x90},  // Ђ ђ
    {0x81, 0x83},  // Ѓ ѓ
    {0x8A, 0x9A},  // Љ љ
    {0x8C, 0x9C},  // Њ њ
    {0x8D, 0x9D},  // Ќ ќ
    {0x8E, 0x9E},  // Ћ ћ
    {0x8F, 0x9F},  // Џ џ
    {0xA1, 0xA2},  // Ў ў
    {0xA3, 0xBC},  // Ј ј
    {0xA5, 0xB4},  // Ґ ґ
    {0xA8, 0xB8},  // Ё ё
    {0xAA, 0xBA},  // Є є
    {0xAF, 0xBF},  // Ї ї
    {0xB2, 0xB3},  // І і
    {0xBD, 0xBE},  // Ѕ ѕ
};

// In the two runs the small letter is 32 places after the capital: 0xC0 becomes 0xE0. The other
// pairs have uneven distances, 16 for 0xA8 and 0xB8 but 1 for 0xB2 and 0xB3, and need the table.
unsigned char fold_1251(unsigned char b) {
    if (b >= 'A' && b <= 'Z') return b + 32;
    if (b >= 0xC0 && b <= 0xDF) return b + 32;
    for (const CasePair &p : kCasePairs1251)
        if (b == p.upper) return p.lower;
    return b;
}

// Bytes no sheet name may hold: control characters, and 0x98, which is no
// character in Windows-1251.
bool unusable_in_name(unsigned char b) { return b < 0x20 || b == 0x7F || b == 0x98; }

bool same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_1251(static_cast<unsigned char>(a[i])) != fold_1251(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool name_taken(const std::string &name, const std::vector<std::string> &others) {
    for (const std::string &o : others)
        if (same_name(name, o)) return true;
    return false;
}

std::string to_1251(const std::string &utf8) {
    std::string out(utf8.size() + 1, '\0');
    out.resize(plat_Utf8ToCp1251(utf8.data(), utf8.size(), out.data(), out.size()));
    return out;
}

// Sheet names in formulas: quoted ('a quote inside doubled) unless plain
// (letters, digits, '_', '.', not starting with a digit).
std::string quoted_sheet_ref(const std::string &name) {
    // The name It's becomes 'It''s'! with the exclamation mark that parts the sheet from the
    // cells.
    std::string q = "'";
    for (char ch : name) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    return q + "'!";
}

bool plain_sheet_name(const std::string &name) {
    bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
    // Bytes from 0x80 up count as letters, so a Cyrillic name in UTF-8 passes as plain. A blank or
    // a hyphen makes the name need quotes.
    for (unsigned char ch : name) plain = plain && (std::isalnum(ch) || ch == '_' || ch == '.' || ch >= 0x80);
    return plain;
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text; otherwise a new name that contains the old one
    // would be replaced again without end. from must not be empty, since an empty string is found
    // at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Defined names (print area, print titles) follow a renamed worksheet.
void rename_in_defined_names(pugi::xml_node book, const std::string &from, const std::string &to) {
    // The new reference is quoted only if the name needs it. The old one is looked for in both
    // spellings, because a plain name may stand in a formula with or without quotes. Both names
    // are UTF-8, like the document.
    const std::string new_ref = plain_sheet_name(to) ? to + "!" : quoted_sheet_ref(to);
    for (pugi::xml_node d = book.child("definedNames").child("definedName"); d; d = d.next_sibling("definedName")) {
        std::string f = d.child_value();
        replace_all(f, quoted_sheet_ref(from), new_ref);
        if (plain_sheet_name(from)) replace_all(f, from + "!", new_ref);
        d.text().set(f.c_str());
    }
}

// ---- rows that grow with their texts --------------------------------

// Numbers in the workbook's XML with "." whatever the C library's locale
// (pugixml's own double conversions follow it, and a host program may set
// a locale with a decimal comma).
double number_attr(pugi::xml_attribute a, double none) {
    // A missing attribute, or one that does not begin with a number, gives none. Text after the
    // number is ignored, so "12.5pt" would read as 12.5.
    if (!a) return none;
    const char *t = a.value();
    double v = none;
    const auto r = std::from_chars(t, t + std::strlen(t), v);
    return r.ec == std::errc() ? v : none;
}

void set_number(pugi::xml_attribute a, double v) {
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double. If it failed, the
    // attribute would become empty instead of holding leftover bytes.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    a.set_value(std::string(buf, r.ec == std::errc() ? r.ptr : buf).c_str());
}

// Font size, weight and wrapping of each cell style: rows are made tall
// enough for wrapped texts from these.  A package without styles has none.
void load_styles(Workbook &wb, const std::string &name) {
    XmlPart part;
    if (!load_part(wb, part, name)) return;
    pugi::xml_node sheet = part.doc.child("styleSheet");
    std::vector<CellFont> fonts;
    for (pugi::xml_node f = sheet.child("fonts").child("font"); f; f = f.next_sibling("font")) {
        CellFont font;
        font.size = number_attr(f.child("sz").attribute("val"), 10);
        font.bold = f.child("b") && f.child("b").attribute("val").as_bool(true);
        fonts.push_back(font);
    }
    for (pugi::xml_node x = sheet.child("cellXfs").child("xf"); x; x = x.next_sibling("xf")) {
        const std::size_t id = x.attribute("fontId").as_uint(0);
        CellFont style = id < fonts.size() ? fonts[id] : CellFont{};
        style.wrap = x.child("alignment").attribute("wrapText").as_bool(false);
        wb.styles.push_back(style);
    }
}

// A column entry without a whole min and max in 1..16384 (min <= max) makes
// the spreadsheet programs refuse the workbook: such entries go (the
// columns keep the default width), and <cols> with them once it is empty.
void drop_unusable_columns(XmlPart &part) {
    pugi::xml_node cols = part.doc.child("worksheet").child("cols");
    if (!cols) return;
    auto whole = [](pugi::xml_attribute a, int &v) {
        const char *t = a.value();
        char *end = nullptr;
        const long n = a ? std::strtol(t, &end, 10) : 0;
        if (!a || end == t || *end || n < 1 || n > 16384) return false;
        v = int(n);
        return true;
    };
    for (pugi::xml_node col = cols.child("col"); col;) {
        pugi::xml_node next = col.next_sibling("col");
        int lo = 0, hi = 0;
        if (!whole(col.attribute("min"), lo) || !whole(col.attribute("max"), hi) || lo > hi) {
            cols.remove_child(col);
            part.dirty = true;
        }
        col = next;
    }
    if (!cols.child("col")) {
        part.doc.child("worksheet").remove_child(cols);
        part.dirty = true;
    }
}

// Width of column c in characters, from <cols> or the sheet's default.
double column_chars(pugi::xml_node ws, int c) {
    for (pugi::xml_node col = ws.child("cols").child("col"); col; col = col.next_sibling("col"))
        if (int_attr(col, "min") <= c && c <= int_attr(col, "max")) return number_attr(col.attribute("width"), 8.43);
    pugi::xml_node fmt = ws.child("sheetFormatPr");
    if (pugi::xml_attribute w = fmt.attribute("defaultColWidth")) return number_attr(w, 8.43);
    return number_attr(fmt.attribute("baseColWidth"), 8) + 0.43;
}

const std::vector<MergedRange> &merged_ranges(Sheet &s) {
    if (s.mergedKnown) return s.merged;
    s.merged.clear();
    pugi::xml_node ws = s.part->doc.child("worksheet");
    for (pugi::xml_node m = ws.child("mergeCells").child("mergeCell"); m; m = m.next_sibling("mergeCell")) {
        Range g;
        if (parse_range(m.attribute("ref").value(), g)) s.merged.push_back({g.r1, g.c1, g.r2, g.c2});
    }
    s.mergedKnown = true;
    return s.merged;
}

// Columns the cell's text is laid out in: its merged range, or itself.
// False for a range over several rows (its height is not the row's).
bool cell_columns(Sheet &s, int row, int col, int &c1, int &c2) {
    c1 = c2 = col;
    for (const MergedRange &g : merged_ranges(s)) {
        if (row < g.r1 || row > g.r2 || col < g.c1 || col > g.c2) continue;
        if (g.r1 != g.r2) return false;
        c1 = g.c1;
        c2 = g.c2;
    }
    return true;
}

// The highest row and the widest column a spreadsheet program accepts.
constexpr double kMaxRowPoints = 409.5;
constexpr double kMaxColumnChars = 255;

// Gives column c its own <col> entry of the given width.
void set_column_chars(pugi::xml_node ws, int c, double chars) {
    pugi::xml_node cols = ws.child("cols");
    if (!cols) cols = ws.insert_child_before("cols", ws.child("sheetData"));
    pugi::xml_node at;
    for (pugi::xml_node col = cols.child("col"); col; col = col.next_sibling("col")) {
        const int lo = int_attr(col, "min"), hi = int_attr(col, "max");
        if (hi < c) continue;
        if (lo > c) {
            at = cols.insert_child_before("col", col);
            break;
        }
        // Split a range of columns around c.
        if (lo < c) {
            pugi::xml_node left = cols.insert_copy_before(col, col);
            left.attribute("max").set_value(c - 1);
            col.attribute("min").set_value(c);
        }
        if (hi > c) {
            pugi::xml_node right = cols.insert_copy_after(col, col);
            right.attribute("min").set_value(c + 1);
            col.attribute("max").set_value(c);
        }
        at = col;
        break;
    }
    if (!at) at = cols.append_child("col");
    for (const char *name : {"min", "max", "width", "customWidth"})
        if (!at.attribute(name)) at.append_attribute(name);
    at.attribute("min").set_value(c);
    at.attribute("max").set_value(c);
    set_number(at.attribute("width"), chars);
    at.attribute("customWidth").set_value(1);
}

void fit_row(Workbook &wb, Sheet &s, pugi::xml_node row, pugi::xml_node cell, int col, const char *text,
             std::size_t n) {
    const std::size_t style = cell.attribute("s").as_uint(0);
    if (style >= wb.styles.size() || !wb.styles[style].wrap) return;
    pugi::xml_node ws = s.part->doc.child("worksheet");
    int c1, c2;
    if (!cell_columns(s, int_attr(row, "r"), col, c1, c2)) return;
    double chars = 0;
    for (int c = c1; c <= c2; ++c) chars += column_chars(ws, c);
    const CellFont &font = wb.styles[style];
    auto height = [&](double width) { return row_points(text_lines(text, n, font, cell_points(width)), font); };
    double need = height(chars);
    if (need > kMaxRowPoints && c1 == c2) {
        // A text longer than the highest row shows gets a wider column (the
        // page is fitted to its width when printed).
        double wider = chars;
        while (wider < kMaxColumnChars && height(wider) > kMaxRowPoints)
            wider = std::min(kMaxColumnChars, wider * 1.15);
        set_column_chars(ws, c1, wider);
        need = height(wider);
    }
    need = std::min(need, kMaxRowPoints);
    const double now = row.attribute("ht") ? number_attr(row.attribute("ht"), 15)
                                           : number_attr(ws.child("sheetFormatPr").attribute("defaultRowHeight"), 15);
    if (need <= now) return;
    set_number(row.attribute("ht") ? row.attribute("ht") : row.append_attribute("ht"), need);
    (row.attribute("customHeight") ? row.attribute("customHeight") : row.append_attribute("customHeight")).set_value(1);
}

// ---- page footer ----------------------------------------------------

// Footer codes: "&L", "&C", "&R" start a section, "&&" is an ampersand.
// The three sections keep their other codes (page fields, fonts).
std::map<char, std::string> footer_sections(const std::string &f) {
    std::map<char, std::string> sec;
    char at = 'C';  // text before any section code is centred
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '&' && i + 1 < f.size() && std::strchr("LCR", f[i + 1])) {
            at = f[++i];
            continue;
        }
        sec[at] += f[i];
        if (f[i] == '&' && i + 1 < f.size()) sec[at] += f[++i];
    }
    return sec;
}

// A header or footer holds at most 255 characters in the spreadsheet programs.
constexpr std::size_t kMaxFooterChars = 255;

std::size_t utf8_chars(const std::string &u) {
    std::size_t n = 0;
    // Counts the first byte of each character by leaving out continuation bytes, since the limit
    // is in characters and a Cyrillic letter takes two bytes.
    for (unsigned char b : u) n += (b & 0xC0) != 0x80;
    return n;
}

pugi::xml_node footer_node(pugi::xml_node ws) {
    pugi::xml_node hf = ws.child("headerFooter");
    if (!hf) {
        // Its place in the worksheet's order: before everything that follows
        // the page setup.
        static const char *const later[] = {
            "rowBreaks",  "colBreaks", "customProperties", "cellWatches",     "ignoredErrors",
            "smartTags",  "drawing",   "legacyDrawing",    "legacyDrawingHF", "picture",
            "oleObjects", "controls",  "webPublishItems",  "tableParts",      "extLst"};
        pugi::xml_node next;
        for (pugi::xml_node n = ws.first_child(); n && !next; n = n.next_sibling())
            for (const char *name : later)
                if (std::strcmp(n.name(), name) == 0) next = n;
        hf = next ? ws.insert_child_before("headerFooter", next) : ws.append_child("headerFooter");
    }
    pugi::xml_node odd = hf.child("oddFooter");
    return odd ? odd : hf.append_child("oddFooter");
}
}  // namespace

// ---- references -----------------------------------------------------

std::string wb_column_name(int col) {
    // There is no digit for zero, hence the col - 1 in both steps. For 28, 27 % 26 = 1 gives B,
    // then 27 / 26 = 1 gives A: "AB". Zero or less gives an empty name.
    std::string s;
    for (; col > 0; col = (col - 1) / 26) s.insert(s.begin(), char('A' + (col - 1) % 26));
    return s;
}

// Reads "AB12" or "$AB$12" as column 28, row 12. Small letters, a missing part, trailing
// characters and numbers beyond the sheet are refused. row and col are overwritten even on
// failure, so callers look at them only after true.
bool wb_parse_ref(const char *ref, int &row, int &col) {
    const char *p = ref;
    if (*p == '$') ++p;
    col = 0;
    while (*p >= 'A' && *p <= 'Z') {
        col = col * 26 + (*p++ - 'A' + 1);
        // Tested after each letter, and the row after each digit, so that a long run of characters
        // is refused before the int can overflow.
        if (col > kMaxCol) return false;
    }
    if (*p == '$') ++p;
    row = 0;
    while (*p >= '0' && *p <= '9') {
        row = row * 10 + (*p++ - '0');
        if (row > kMaxRow) return false;
    }
    return *p == '\0' && col > 0 && row > 0;
}

// ---- open, save -------------------------------------------------------

int wb_open(Workbook &wb, const std::string &path) {
    wb_close(wb);
    int err = 0;
    wb.zip = zip_open(path.c_str(), 0, &err);
    if (!wb.zip) return fail(wb, WB_NOT_A_PACKAGE, "not a zip archive: " + path);
    wb.path = path;
    if (zip_name_locate(wb.zip, "[Content_Types].xml", 0) < 0)
        return fail(wb, WB_MISSING_PART, "no [Content_Types].xml");
    std::error_code size_error;
    const std::uintmax_t package_size = std::filesystem::file_size(path, size_error);
    if (std::string bad; !package_whole(wb.zip, size_error ? 0 : package_size, bad, wb.parsed))
        return fail(wb, WB_MISSING_PART, "damaged part " + bad);
    XmlPart &rels = wb.rels;
    if (!load_part(wb, wb.book, "xl/workbook.xml") || !wb.book.doc.child("workbook"))
        return fail(wb, WB_MISSING_PART, "no readable xl/workbook.xml");
    if (!load_part(wb, rels, "xl/_rels/workbook.xml.rels"))
        return fail(wb, WB_MISSING_PART, "no readable xl/_rels/workbook.xml.rels");
    if (!load_part(wb, wb.types, "[Content_Types].xml") || !wb.types.doc.child("Types"))
        return fail(wb, WB_MISSING_PART, "no readable [Content_Types].xml");
    std::map<std::string, std::string> targets;
    for (pugi::xml_node r = rels.doc.child("Relationships").child("Relationship"); r;
         r = r.next_sibling("Relationship"))
        targets[r.attribute("Id").value()] = part_name_of(r.attribute("Target").value());
    for (pugi::xml_node r = rels.doc.child("Relationships").child("Relationship"); r;
         r = r.next_sibling("Relationship"))
        if (ends_with(r.attribute("Type").value(), "/styles"))
            load_styles(wb, part_name_of(r.attribute("Target").value()));
    pugi::xml_node list = wb.book.doc.child("workbook").child("sheets");
    std::set<std::string> loaded;  // each worksheet has a part of its own
    for (pugi::xml_node s = list.child("sheet"); s; s = s.next_sibling("sheet")) {
        auto t = targets.find(s.attribute("r:id").value());
        if (t == targets.end()) return fail(wb, WB_MISSING_PART, "a worksheet without its part");
        if (wb.sheets.size() == kMaxSheets)
            return fail(wb, WB_MISSING_PART, "more than " + std::to_string(kMaxSheets) + " worksheets");
        if (!loaded.insert(t->second).second)
            return fail(wb, WB_MISSING_PART, "two worksheets on one part " + t->second);
        Sheet sheet;
        sheet.entry = s;
        sheet.part = std::make_unique<XmlPart>();
        if (!load_part(wb, *sheet.part, t->second) || !sheet_data(sheet))
            return fail(wb, WB_MISSING_PART, "no readable worksheet " + t->second);
        number_rows_and_cells(sheet_data(sheet));
        drop_unusable_columns(*sheet.part);
        wb.sheets.push_back(std::move(sheet));
    }
    wb.parsed.clear();
    if (wb.sheets.empty()) return fail(wb, WB_MISSING_PART, "no worksheets");
    return WB_OK;
}

void wb_close(Workbook &wb) {
    if (wb.zip) zip_discard(wb.zip);
    wb.zip = nullptr;
    wb.sheets.clear();
    wb.book.doc.reset();
    wb.book.dirty = false;
    for (XmlPart *p : {&wb.rels, &wb.types}) {
        p->doc.reset();
        p->dirty = false;
    }
    wb.saved.clear();
    wb.styles.clear();
    wb.path.clear();
    wb.parsed.clear();
}

namespace {

// The text of a changed part, kept until the package is written.
const std::string &part_text(Workbook &wb, XmlPart &part) {
    struct Writer : pugi::xml_writer {
        std::string *out;
        void write(const void *data, std::size_t size) override { out->append(static_cast<const char *>(data), size); }
    } w;
    w.out = &wb.saved.emplace_back();
    part.doc.save(w, "", pugi::format_raw, pugi::encoding_utf8);
    return *w.out;
}

// A part written anew, at deflate's fastest level: a protocol's parts are
// the same short cells over and over, packed almost as small as at the
// best level in a fifth of the time.
bool add_fresh(zip_t *out, const std::string &name, const std::string &text, time_t mtime) {
    zip_source_t *src = zip_source_buffer(out, text.data(), text.size(), 0);
    if (!src) return false;
    const zip_int64_t index = zip_file_add(out, name.c_str(), src, 0);
    if (index < 0) {
        zip_source_free(src);
        return false;
    }
    return zip_set_file_compression(out, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) == 0 &&
           zip_file_set_mtime(out, zip_uint64_t(index), mtime, 0) == 0;
}

// A part the writer did not touch, copied as it is stored (not inflated).
bool add_copy(zip_t *out, zip_t *in, zip_uint64_t i, const char *name, time_t mtime) {
    zip_source_t *src = zip_source_zip(out, in, i, ZIP_FL_COMPRESSED, 0, -1);
    if (!src) return false;
    const zip_int64_t index = zip_file_add(out, name, src, 0);
    if (index < 0) {
        zip_source_free(src);
        return false;
    }
    return zip_file_set_mtime(out, zip_uint64_t(index), mtime, 0) == 0;
}

// Everything a source holds.
bool read_source(zip_source_t *src, std::string &out) {
    zip_stat_t st;
    if (zip_source_stat(src, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(src) != 0) return false;
    out.resize(st.size);
    const zip_int64_t got = out.empty() ? 0 : zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    return got == zip_int64_t(out.size());
}

// The file at path replaced whole by bytes: written beside it under a new
// name, then put in its place.
bool replace_file(const std::string &path, const std::string &bytes, std::string &why) {
    const std::string next = path + ".new";
    const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = next + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const bool written = done == bytes.size();
    const int saved = errno;
    if (close(fd) != 0 || !written || std::rename(next.c_str(), path.c_str()) != 0) {
        why = next + ": " + std::strerror(written ? errno : saved);
        unlink(next.c_str());
        return false;
    }
    return true;
}

// The package written anew beside the one opened, its parts in the same
// order (a changed part where it was, new ones at the end), then put in its
// place. (The library's own replacement of a part deflates at the best
// level whatever is asked: 4 of a protocol's 11 ms.)
bool write_package(Workbook &wb, std::string &why) {
    std::map<std::string, const std::string *> fresh;
    std::vector<std::string> order;  // parts the package does not hold yet
    auto take = [&](XmlPart &part) {
        if (!part.dirty) return;
        fresh[part.name] = &part_text(wb, part);
        if (zip_name_locate(wb.zip, part.name.c_str(), 0) < 0) order.push_back(part.name);
    };
    take(wb.book);
    take(wb.rels);
    take(wb.types);
    for (Sheet &s : wb.sheets) take(*s.part);
    // Made in memory and written out whole: the library's own temporary
    // file would take its random name from the system's cryptography,
    // whose start costs a protocol process a millisecond.
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t *memory = zip_source_buffer_create(nullptr, 0, 0, &e);
    zip_t *out = memory ? zip_open_from_source(memory, ZIP_TRUNCATE, &e) : nullptr;
    if (!out) {
        why = zip_error_strerror(&e);
        zip_error_fini(&e);
        if (memory) zip_source_free(memory);
        return false;
    }
    zip_error_fini(&e);
    zip_source_keep(memory);  // still wanted after the archive is closed
    bool ok = true;
    const zip_int64_t n = zip_get_num_entries(wb.zip, 0);
    for (zip_int64_t i = 0; ok && i < n; ++i) {
        const char *name = zip_get_name(wb.zip, zip_uint64_t(i), 0);
        zip_stat_t st;
        ok = name && zip_stat_index(wb.zip, zip_uint64_t(i), 0, &st) == 0;
        if (!ok) break;
        const time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : time(nullptr);
        const auto f = fresh.find(name);
        ok = f != fresh.end() ? add_fresh(out, name, *f->second, mtime)
                              : add_copy(out, wb.zip, zip_uint64_t(i), name, mtime);
    }
    for (const std::string &name : order) ok = ok && add_fresh(out, name, *fresh[name], time(nullptr));
    if (!ok || zip_close(out) != 0) {
        why = zip_strerror(out);
        zip_discard(out);
        zip_source_free(memory);
        return false;
    }
    std::string bytes;
    ok = read_source(memory, bytes);
    zip_source_free(memory);
    if (!ok) {
        why = "the package made in memory cannot be read";
        return false;
    }
    return replace_file(wb.path, bytes, why);
}

}  // namespace

int wb_save(Workbook &wb) {
    if (!wb.zip) return fail(wb, WB_BAD_ARGUMENT, "no workbook open");
    std::string why;
    const bool ok = write_package(wb, why);
    wb_close(wb);
    if (!ok) return fail(wb, WB_WRITE_FAILED, "cannot write the workbook: " + why);
    return WB_OK;
}

// ---- operations ------------------------------------------------------

int wb_sheet_count(const Workbook &wb) { return int(wb.sheets.size()); }

int wb_write_cell(Workbook &wb, int sheet, int row, int col, const char *text, std::size_t n) {
    Sheet *s = sheet_at(wb, sheet);
    if (!s) return fail(wb, WB_NO_SUCH_SHEET, "no worksheet " + std::to_string(sheet));
    if (row < 1 || row > kMaxRow || col < 1 || col > kMaxCol || !text) return fail(wb, WB_BAD_ARGUMENT, "no such cell");
    // Rows are written to many times each: looked up once.
    if (s->rowOf.size() <= std::size_t(row)) s->rowOf.resize(std::size_t(row) + 1);
    pugi::xml_node &known = s->rowOf[std::size_t(row)];
    if (!known) known = find_or_add_row(sheet_data(*s), row);
    pugi::xml_node row_node = known;
    pugi::xml_node cell = find_or_add_cell(row_node, row, col);
    cell.remove_attribute("t");
    while (pugi::xml_node v = cell.first_child()) cell.remove_child(v);
    cell.append_attribute("t").set_value("inlineStr");
    pugi::xml_node t = cell.append_child("is").append_child("t");
    const std::string u = cell_text(text, n);
    // Blanks at the ends and line breaks survive only when preserved.
    if (!u.empty() && (std::isspace(static_cast<unsigned char>(u.front())) ||
                       std::isspace(static_cast<unsigned char>(u.back())) || u.find('\n') != std::string::npos))
        t.append_attribute("xml:space").set_value("preserve");
    t.text().set(u.c_str());
    fit_row(wb, *s, row_node, cell, col, text, n);
    s->part->dirty = true;
    return WB_OK;
}

int wb_insert_row_copies(Workbook &wb, int sheet, int row, int n) {
    Sheet *s = sheet_at(wb, sheet);
    if (!s) return fail(wb, WB_NO_SUCH_SHEET, "no worksheet " + std::to_string(sheet));
    if (n <= 0) return WB_OK;
    pugi::xml_node data = sheet_data(*s);
    int last = 0;
    for (pugi::xml_node r = data.child("row"); r; r = r.next_sibling("row")) last = int_attr(r, "r");
    if (row < 1 || n > kMaxRow - std::max(last, row)) return fail(wb, WB_BAD_ARGUMENT, "rows beyond the worksheet");
    pugi::xml_node original;
    for (pugi::xml_node r = data.last_child(); r; r = r.previous_sibling("row")) {
        int rr = int_attr(r, "r");
        if (rr < row) break;
        if (rr == row) original = r;
        set_row_number(r, rr + n);
    }
    if (original)
        for (int k = 0; k < n; ++k) set_row_number(data.insert_copy_before(original, original), row + k);
    pugi::xml_node ws = s->part->doc.child("worksheet");
    insert_merges(ws, row, n);
    s->mergedKnown = false;
    s->rowOf.clear();
    update_dimension(ws, row, n);
    shift_breaks(ws, row, n);
    s->part->dirty = true;
    return WB_OK;
}

int wb_delete_row(Workbook &wb, int sheet, int row) {
    Sheet *s = sheet_at(wb, sheet);
    if (!s) return fail(wb, WB_NO_SUCH_SHEET, "no worksheet " + std::to_string(sheet));
    if (row < 1 || row > kMaxRow) return fail(wb, WB_BAD_ARGUMENT, "no such row");
    pugi::xml_node data = sheet_data(*s);
    for (pugi::xml_node r = data.child("row"), next; r; r = next) {
        next = r.next_sibling("row");
        int rr = int_attr(r, "r");
        if (rr == row) data.remove_child(r);
        else if (rr > row) set_row_number(r, rr - 1);
    }
    pugi::xml_node ws = s->part->doc.child("worksheet");
    delete_merges(ws, row);
    s->mergedKnown = false;
    s->rowOf.clear();
    update_dimension(ws, row + 1, -1);
    shift_breaks(ws, row + 1, -1);
    s->part->dirty = true;
    return WB_OK;
}

// The name is UTF-8, as stored in the document; an empty string means that there is no such
// worksheet. For comparing, callers turn it into Windows-1251 first.
std::string wb_sheet_name(const Workbook &wb, int sheet) {
    if (sheet < 1 || sheet > int(wb.sheets.size())) return {};
    return wb.sheets[std::size_t(sheet - 1)].entry.attribute("name").value();
}

// Turns a wish into a name the programs accept and others does not contain yet; name, others and
// result are in Windows-1251. Forbidden characters become '_'. An empty result means that no name
// could be made, and callers must refuse it.
std::string wb_sheet_name_fix(const char *name, std::size_t n, const std::vector<std::string> &others) {
    std::string s(name, n);
    for (char &ch : s) {
        if (unusable_in_name(static_cast<unsigned char>(ch)) || std::strchr(":\\/?*[]", ch)) ch = '_';
    }
    if (!s.empty() && s.front() == '\'') s.front() = '_';
    if (s.size() > kMaxSheetName) s.resize(kMaxSheetName);
    // After the cut, because cutting may bring an apostrophe to the end, where it is not allowed.
    if (!s.empty() && s.back() == '\'') s.back() = '_';
    const bool blank = s.find_first_not_of(' ') == std::string::npos;
    if (blank) return {};
    if (!name_taken(s, others)) return s;
    for (int k = 2; k < 1000; ++k) {
        const std::string suffix = " (" + std::to_string(k) + ")";
        // The base is shortened so that the suffix fits: " (2)" takes 4 of the 31 characters and
        // leaves 27, " (10)" leaves 26.
        std::string t = s.substr(0, kMaxSheetName - suffix.size()) + suffix;
        if (!name_taken(t, others)) return t;
    }
    return {};
}

int wb_rename_sheet(Workbook &wb, int sheet, const char *name, std::size_t n) {
    Sheet *s = sheet_at(wb, sheet);
    if (!s) return fail(wb, WB_NO_SUCH_SHEET, "no worksheet " + std::to_string(sheet));
    std::vector<std::string> others;
    for (int k = 1; k <= wb_sheet_count(wb); ++k)
        if (k != sheet) others.push_back(to_1251(wb_sheet_name(wb, k)));
    // The sheet's own name is not among the others, so changing just its letter case does not earn
    // it a " (2)".
    const std::string fixed = wb_sheet_name_fix(name, n, others);
    if (fixed.empty()) return fail(wb, WB_BAD_ARGUMENT, "no usable sheet name");
    std::string u(fixed.size() * 3 + 1, '\0');
    u.resize(plat_Cp1251ToUtf8(fixed.data(), fixed.size(), u.data(), u.size()));
    // Must come before the entry gets its new name, since the old one is read from that entry.
    rename_in_defined_names(wb.book.doc.child("workbook"), s->entry.attribute("name").value(), u);
    s->entry.attribute("name").set_value(u.c_str());
    wb.book.dirty = true;
    return WB_OK;
}

namespace {

// A package name no part has yet: xl/worksheets/sheetN.xml.
std::string free_sheet_part(Workbook &wb) {
    for (int k = int(wb.sheets.size()) + 1;; ++k) {
        const std::string name = "xl/worksheets/sheet" + std::to_string(k) + ".xml";
        // The archive is asked first, then the sheets in memory: a copy made since opening is not
        // in the archive until saving, and a second copy would otherwise get its name.
        bool taken = zip_name_locate(wb.zip, name.c_str(), 0) >= 0;
        for (const Sheet &s : wb.sheets) taken = taken || s.part->name == name;
        if (!taken) return name;
    }
}

// A relationship id the workbook's relationships do not use yet.
std::string free_rel_id(const XmlPart &rels) {
    std::set<std::string> used;
    for (pugi::xml_node r = rels.doc.child("Relationships").child("Relationship"); r;
         r = r.next_sibling("Relationship"))
        used.insert(r.attribute("Id").value());
    for (int k = 1;; ++k)
        if (!used.count("rId" + std::to_string(k))) return "rId" + std::to_string(k);
}

}  // namespace

namespace {

// A name for a new worksheet (UTF-8), fixed against the others; "" none.
std::string new_sheet_name(Workbook &wb, const char *name, std::size_t n) {
    std::vector<std::string> others;
    for (int k = 1; k <= wb_sheet_count(wb); ++k) others.push_back(to_1251(wb_sheet_name(wb, k)));
    const std::string fixed = name ? wb_sheet_name_fix(name, n, others) : std::string();
    if (fixed.empty()) return {};
    std::string u(fixed.size() * 3 + 1, '\0');
    u.resize(plat_Cp1251ToUtf8(fixed.data(), fixed.size(), u.data(), u.size()));
    return u;
}

// Enters a new worksheet part at the end of the workbook under the UTF-8
// name u: its relationship, content type and <sheet> entry.
Sheet &append_sheet(Workbook &wb, Sheet sheet, const std::string &u) {
    const std::string rid = free_rel_id(wb.rels);
    pugi::xml_node rel = wb.rels.doc.child("Relationships").append_child("Relationship");
    rel.append_attribute("Id").set_value(rid.c_str());
    rel.append_attribute("Type").set_value(
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet");
    rel.append_attribute("Target").set_value(sheet.part->name.substr(3).c_str());  // beside workbook.xml
    wb.rels.dirty = true;
    pugi::xml_node type = wb.types.doc.child("Types").append_child("Override");
    type.append_attribute("PartName").set_value(("/" + sheet.part->name).c_str());
    type.append_attribute("ContentType")
        .set_value("application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
    wb.types.dirty = true;

    pugi::xml_node list = wb.book.doc.child("workbook").child("sheets");
    int id = 0;
    for (pugi::xml_node e = list.child("sheet"); e; e = e.next_sibling("sheet"))
        id = std::max(id, e.attribute("sheetId").as_int(0));
    sheet.entry = list.append_child("sheet");
    sheet.entry.append_attribute("name").set_value(u.c_str());
    sheet.entry.append_attribute("sheetId").set_value(id + 1);
    sheet.entry.append_attribute("r:id").set_value(rid.c_str());
    wb.book.dirty = true;
    wb.sheets.push_back(std::move(sheet));
    return wb.sheets.back();
}

}  // namespace

int wb_copy_sheet(Workbook &wb, int sheet, const char *name, std::size_t n) {
    Sheet *src = sheet_at(wb, sheet);
    if (!src) return fail(wb, WB_NO_SUCH_SHEET, "no worksheet " + std::to_string(sheet));
    if (wb.sheets.size() == kMaxSheets)
        return fail(wb, WB_BAD_ARGUMENT, "more than " + std::to_string(kMaxSheets) + " worksheets");
    const std::string u = new_sheet_name(wb, name, n);
    if (u.empty()) return fail(wb, WB_BAD_ARGUMENT, "no usable sheet name");

    Sheet copy;
    copy.part = std::make_unique<XmlPart>();
    copy.part->name = free_sheet_part(wb);
    copy.part->doc.reset(src->part->doc);
    copy.part->dirty = true;
    // Only the worksheet chosen at the end is selected.
    copy.part->doc.child("worksheet").child("sheetViews").child("sheetView").remove_attribute("tabSelected");
    const std::string from = src->entry.attribute("name").value();
    const int index = int(wb.sheets.size());
    append_sheet(wb, std::move(copy), u);

    // The print titles of the source, now naming the copy.
    pugi::xml_node book = wb.book.doc.child("workbook");
    const std::string to_ref = plain_sheet_name(u) ? u + "!" : quoted_sheet_ref(u);
    pugi::xml_node names = book.child("definedNames");
    std::vector<pugi::xml_node> own;
    for (pugi::xml_node d = names.child("definedName"); d; d = d.next_sibling("definedName"))
        if (d.attribute("localSheetId") && d.attribute("localSheetId").as_int(-1) == sheet - 1) own.push_back(d);
    for (pugi::xml_node d : own) {
        pugi::xml_node c = names.append_copy(d);
        c.attribute("localSheetId").set_value(index);
        std::string f = c.child_value();
        replace_all(f, quoted_sheet_ref(from), to_ref);
        if (plain_sheet_name(from)) replace_all(f, from + "!", to_ref);
        c.text().set(f.c_str());
    }
    return index + 1;
}

int wb_add_sheet(Workbook &wb, const char *xml, const char *name, std::size_t n) {
    if (wb.sheets.size() == kMaxSheets)
        return fail(wb, WB_BAD_ARGUMENT, "more than " + std::to_string(kMaxSheets) + " worksheets");
    const std::string u = new_sheet_name(wb, name, n);
    if (u.empty()) return fail(wb, WB_BAD_ARGUMENT, "no usable sheet name");
    Sheet sheet;
    sheet.part = std::make_unique<XmlPart>();
    sheet.part->name = free_sheet_part(wb);
    if (!xml || !sheet.part->doc.load_string(xml) || !sheet.part->doc.child("worksheet").child("sheetData"))
        return fail(wb, WB_BAD_ARGUMENT, "not a worksheet");
    sheet.part->dirty = true;
    append_sheet(wb, std::move(sheet), u);
    return int(wb.sheets.size());
}

int wb_hide_sheet(Workbook &wb, int sheet) {
    Sheet *s = sheet_at(wb, sheet);
    if (!s) return fail(wb, WB_NO_SUCH_SHEET, "no worksheet " + std::to_string(sheet));
    int visible = 0;
    for (const Sheet &o : wb.sheets) visible += !sheet_hidden(o);
    if (sheet_hidden(*s)) return WB_OK;
    // A workbook needs one visible worksheet; the programs refuse it otherwise.
    if (visible <= 1) return fail(wb, WB_BAD_ARGUMENT, "the last visible worksheet stays");
    (s->entry.attribute("state") ? s->entry.attribute("state") : s->entry.append_attribute("state")).set_value("hidden");
    wb.book.dirty = true;
    return WB_OK;
}

int wb_select_sheet(Workbook &wb, int sheet) {
    if (!sheet_at(wb, sheet)) return fail(wb, WB_NO_SUCH_SHEET, "no worksheet " + std::to_string(sheet));
    // A hidden worksheet cannot be the active one: take the next visible.
    int active = sheet - 1;
    const int count = wb_sheet_count(wb);
    for (int k = 0; k < count && sheet_hidden(wb.sheets[std::size_t(active)]); ++k) active = (active + 1) % count;
    pugi::xml_node book = wb.book.doc.child("workbook");
    pugi::xml_node views = book.child("bookViews");
    if (!views) views = book.insert_child_before("bookViews", book.child("sheets"));
    pugi::xml_node view = views.child("workbookView");
    if (!view) view = views.append_child("workbookView");
    view.remove_attribute("firstSheet");
    (view.attribute("activeTab") ? view.attribute("activeTab") : view.append_attribute("activeTab")).set_value(active);
    wb.book.dirty = true;
    for (int k = 0; k < count; ++k) {
        XmlPart &p = *wb.sheets[std::size_t(k)].part;
        pugi::xml_node sv = p.doc.child("worksheet").child("sheetViews").child("sheetView");
        if (!sv) continue;
        sv.remove_attribute("tabSelected");
        if (k == active) sv.append_attribute("tabSelected").set_value(1);
        p.dirty = true;
    }
    return WB_OK;
}

// Replaces one of the three footer sections and keeps the other two with their codes. The text is
// taken literally: an ampersand in it is doubled and cannot start a code.
int wb_set_footer(Workbook &wb, int sheet, char section, const char *text, std::size_t n) {
    Sheet *s = sheet_at(wb, sheet);
    if (!s) return fail(wb, WB_NO_SUCH_SHEET, "no worksheet " + std::to_string(sheet));
    if (!text || (section != 'L' && section != 'C' && section != 'R'))
        return fail(wb, WB_BAD_ARGUMENT, "no such footer section");
    pugi::xml_node odd = footer_node(s->part->doc.child("worksheet"));
    std::map<char, std::string> sec = footer_sections(odd.child_value());
    sec[section].clear();
    // Puts the footer together in the order left, centre, right and leaves out empty sections. It
    // reads sec at the time of the call: once without the new text to measure the rest, once with
    // it.
    auto whole = [&] {
        std::string f;
        for (char k : {'L', 'C', 'R'})
            if (!sec[k].empty()) f += std::string("&") + k + sec[k];
        return f;
    };
    const std::string own = whole();
    // The text, its ampersands doubled, as far as the footer has room.
    const std::string u = cell_text(text, n);
    // The 2 is for the section's own code. If the others make up "&CPage &P", 9 characters, 255 -
    // 9 - 2 = 244 remain. The test before the subtraction keeps the unsigned result from wrapping
    // around.
    std::size_t room = utf8_chars(own) + 2 < kMaxFooterChars ? kMaxFooterChars - utf8_chars(own) - 2 : 0;
    for (std::size_t i = 0; i < u.size();) {
        std::size_t len = 1;
        while (i + len < u.size() && (static_cast<unsigned char>(u[i + len]) & 0xC0) == 0x80) ++len;
        const std::string ch = u[i] == '&' ? "&&" : u.substr(i, len);
        const std::size_t chars = ch == "&&" ? 2 : 1;
        // Stops before a character that does not fit whole. With room for one left, a doubled
        // ampersand is dropped, as half of it would start a code.
        if (chars > room) break;
        room -= chars;
        sec[section] += ch;
        i += len;
    }
    odd.text().set(whole().c_str());
    s->part->dirty = true;
    return WB_OK;
}

}  // namespace xlr
