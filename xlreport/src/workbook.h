// SPDX-License-Identifier: GPL-3.0-or-later
// The workbook writer: the operations the protocols need on an Office Open
// XML workbook (.xlsx), done on the package's XML parts.  Worksheets are
// numbered from 1; rows and columns from 1.  Texts are Windows-1251.
#ifndef XLREPORT_WORKBOOK_H
#define XLREPORT_WORKBOOK_H

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "textfit.h"

struct zip;

namespace xlr {

enum WbResult {
    WB_OK = 0,
    WB_NOT_A_PACKAGE = -1,  // not a zip archive
    WB_MISSING_PART = -2,   // a required part is missing or not well-formed
    WB_NO_SUCH_SHEET = -3,
    WB_BAD_ARGUMENT = -4,
    WB_WRITE_FAILED = -5,
};

struct XmlPart {
    std::string name;  // entry name in the package
    pugi::xml_document doc;
    bool dirty = false;
};

struct MergedRange {
    int r1, c1, r2, c2;
};

struct Sheet {
    std::unique_ptr<XmlPart> part;
    pugi::xml_node entry;  // <sheet> element in xl/workbook.xml
    // The merged ranges as parsed, for the cells written one by one; made
    // again after rows are inserted or deleted.
    std::vector<MergedRange> merged;
    bool mergedKnown = false;
    // The <row> element of each row number written to (null: not looked up
    // yet or none); forgotten when rows move.
    std::vector<pugi::xml_node> rowOf;
};

struct Workbook {
    struct zip *zip = nullptr;
    XmlPart book;   // xl/workbook.xml
    XmlPart rels;   // xl/_rels/workbook.xml.rels
    XmlPart types;  // [Content_Types].xml
    std::vector<Sheet> sheets;
    std::deque<std::string> saved;  // buffers libzip reads at close
    std::vector<CellFont> styles;   // by cell style index (xl/styles.xml)
    std::string error;              // why the last operation failed (UTF-8)
    std::string path;               // the package as opened, written anew by wb_save
    // While opening: every XML part as the check of the package parsed it,
    // taken by the parts the workbook keeps (not inflated and parsed twice).
    std::map<std::string, pugi::xml_document> parsed;
};

int wb_open(Workbook &wb, const std::string &path);
void wb_close(Workbook &wb);  // discards unsaved changes
int wb_save(Workbook &wb);    // writes the changed parts and closes

int wb_sheet_count(const Workbook &wb);
// Writes a text; a cell whose style wraps makes its row tall enough for
// every line (never lower than the row was).
int wb_write_cell(Workbook &wb, int sheet, int row, int col, const char *text, std::size_t n);
int wb_insert_row_copies(Workbook &wb, int sheet, int row, int n);
int wb_delete_row(Workbook &wb, int sheet, int row);
int wb_rename_sheet(Workbook &wb, int sheet, const char *name, std::size_t n);
int wb_hide_sheet(Workbook &wb, int sheet);
// Adds a copy of a worksheet as it is now, with its print titles, at the
// end under a name of its own (Windows-1251, fixed as wb_sheet_name_fix
// does); returns the new worksheet's number, or a WB_* code below 0.
int wb_copy_sheet(Workbook &wb, int sheet, const char *name, std::size_t n);
// Adds a worksheet made from its XML text (a <worksheet> with its
// <sheetData>) at the end under a name of its own, as wb_copy_sheet does;
// returns its number, or a WB_* code below 0.
int wb_add_sheet(Workbook &wb, const char *xml, const char *name, std::size_t n);
int wb_select_sheet(Workbook &wb, int sheet);
std::string wb_sheet_name(const Workbook &wb, int sheet);  // UTF-8
// Sets one section ('L', 'C' or 'R') of the printed page footer to a
// Windows-1251 text; the other sections (page fields) stay.
int wb_set_footer(Workbook &wb, int sheet, char section, const char *text, std::size_t n);

// Sheet-name rules of the spreadsheet programs, on Windows-1251 text:
// forbidden characters replaced, at most 31 characters, no duplicates
// (case-insensitive) among others.  Empty result: nothing usable.
std::string wb_sheet_name_fix(const char *name, std::size_t n, const std::vector<std::string> &others);

// "A".."XFD" <-> 1..16384; cell reference "B32" <-> row/col.
std::string wb_column_name(int col);
bool wb_parse_ref(const char *ref, int &row, int &col);

}  // namespace xlr

#endif
