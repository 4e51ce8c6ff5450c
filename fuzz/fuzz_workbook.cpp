// SPDX-License-Identifier: GPL-3.0-or-later
// The report library's workbook reader and editor on crafted parts: refused or edited and saved, never a crash.
//
// The input is the worksheet, the workbook, its relationships and the
// styles, in that order, separated by "\n----\n"; parts not given are a
// plain one-sheet workbook's.  They are packed into a real package (so
// that the parts reach the XML code rather than failing the zip checks),
// opened, edited as a protocol is, and saved.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "workbook.h"

namespace {

const char *const kDefaults[] = {
    // xl/worksheets/sheet1.xml
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
    "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"
    "<row r=\"3\" ht=\"15\"><c r=\"B3\" s=\"1\"/></row></sheetData>"
    "<headerFooter><oddFooter>&amp;L&amp;P</oddFooter></headerFooter></worksheet>",
    // xl/workbook.xml
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
    // xl/_rels/workbook.xml.rels
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>",
    // xl/styles.xml
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts><font><sz val=\"10\"/><name val=\"Arial\"/></font></fonts>"
    "<cellXfs><xf fontId=\"0\"/><xf fontId=\"0\"><alignment wrapText=\"1\"/></xf></cellXfs></styleSheet>",
};
const char *const kNames[] = {"xl/worksheets/sheet1.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                              "xl/styles.xml"};
const char kTypes[] = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";

std::string ScratchFile() {
    char dir[] = "/tmp/fuzz-workbook-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    return std::string(dir) + "/book.xlsx";
}

bool Pack(const std::string &path, const std::vector<std::string> &parts) {
    int err = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    // libzip reads the buffers at zip_close: they must outlive it.
    auto add = [z](const char *name, std::string_view text) {
        zip_source_t *src = zip_source_buffer(z, text.data(), text.size(), 0);
        if (src && zip_file_add(z, name, src, ZIP_FL_OVERWRITE) < 0) zip_source_free(src);
    };
    add("[Content_Types].xml", kTypes);
    for (size_t k = 0; k < parts.size(); ++k) add(kNames[k], parts[k]);
    return zip_close(z) == 0 || (zip_discard(z), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = ScratchFile();
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> parts(std::begin(kDefaults), std::end(kDefaults));
    size_t at = 0;
    for (size_t k = 0; k < parts.size() && at <= input.size(); ++k) {
        const size_t end = std::min(input.find("\n----\n", at), input.size());
        parts[k] = input.substr(at, end - at);
        at = end + 6;
    }
    if (!Pack(path, parts)) return 0;

    xlr::Workbook wb;
    if (xlr::wb_open(wb, path) != xlr::WB_OK) {
        xlr::wb_close(wb);
        return 0;
    }
    const int sheets = xlr::wb_sheet_count(wb);
    for (int s = 1; s <= sheets && s <= 4; ++s) {
        static const char kText[] = "\xcf\xf0\xee\xf2\xee\xea\xee\xeb 12345 <&> \"x\" long enough to wrap a cell";
        xlr::wb_write_cell(wb, s, 3, 2, kText, sizeof kText - 1);
        xlr::wb_write_cell(wb, s, 1, 1, "1.5", 3);
        xlr::wb_insert_row_copies(wb, s, 3, 2);
        xlr::wb_delete_row(wb, s, 2);
        xlr::wb_rename_sheet(wb, s, "\xd1\xcd 1001", 7);
        xlr::wb_set_footer(wb, s, 'C', "\xc7\xe0\xe2. \xb9 7", 9);
        xlr::wb_sheet_name(wb, s);
    }
    if (sheets > 1) xlr::wb_hide_sheet(wb, 2);
    xlr::wb_select_sheet(wb, 1);
    xlr::wb_save(wb);
    return 0;
}
