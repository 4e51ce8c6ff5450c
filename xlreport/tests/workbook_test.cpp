// SPDX-License-Identifier: GPL-3.0-or-later
// The workbook writer's operations on a small package, checked on the
// saved XML: row and cell numbers, merged ranges, dimension, row breaks,
// sheet names and visibility.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <zip.h>

#include "workbook.h"

namespace fs = std::filesystem;
using namespace xlr;

namespace {

// A number of the workbook's XML, "." whatever the locale the tests run in
// (0 when missing, as pugixml gives it).
double Num(pugi::xml_attribute a) {
    // In a locale with a decimal comma strtod would stop at the point and read "12.75" as 12;
    // from_chars knows no locale. Where it finds no number it leaves v at 0.
    double v = 0;
    const char *t = a.value();
    std::from_chars(t, t + std::strlen(t), v);
    return v;
}

// No Override entries at the start, so the test of copied sheets can expect exactly those the
// copies add.
const char *kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
// localSheetId counts sheets from 0: the print area belongs to One and the print titles to Two.
// Renaming and copying have to carry both along.
const char *kWorkbook = R"(<?xml version="1.0" encoding="UTF-8"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="One" sheetId="1" r:id="rId1"/><sheet name="Two" sheetId="2" r:id="rId2"/></sheets>
<definedNames><definedName name="_xlnm.Print_Area" localSheetId="0">One!$A$1:$D$5</definedName>
<definedName name="_xlnm.Print_Titles" localSheetId="1">Two!$1:$2</definedName></definedNames></workbook>)";
// The two worksheet targets are written differently on purpose of coverage: one relative to xl/,
// one absolute from the package root. Both must lead to their parts for wb_open to succeed.
const char *kRels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="worksheet" Target="/xl/worksheets/sheet2.xml"/>
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
// Cell styles: 0 plain, 1 wrapped 10 pt, 2 wrapped bold 14 pt.
const char *kStyles = R"(<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<fonts count="2"><font><sz val="10"/><name val="Arial"/></font><font><b/><sz val="14"/><name val="Arial"/></font></fonts>
<cellXfs count="3"><xf fontId="0"/><xf fontId="0"><alignment wrapText="1"/></xf><xf fontId="1"><alignment wrapText="1"/></xf></cellXfs>
</styleSheet>)";
// Row 2 and its cells carry no numbers (they follow row 1); row 5 is explicit.
const char *kSheet1 = R"(<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<sheetViews><sheetView workbookViewId="0"/></sheetViews>
<dimension ref="A1:D5"/>
<sheetData>
<row r="1"><c r="A1"><v>1</v></c></row>
<row><c s="3"><v>2</v></c><c><v>3</v></c></row>
<row r="4"><c r="C4"><v>4</v></c></row>
<row r="5"><c r="D5"><v>5</v></c></row>
</sheetData>
<mergeCells count="3"><mergeCell ref="A2:B2"/><mergeCell ref="A1:A3"/><mergeCell ref="C4:D5"/></mergeCells>
<rowBreaks count="1"><brk id="3" max="16383" man="1"/></rowBreaks>
</worksheet>)";
// Column A 10 characters wide, B 20; wrapped cells alone, merged across
// columns and across rows, in a row set higher, and not wrapped.
const char *kSheet2 = R"(<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetViews><sheetView workbookViewId="0"/></sheetViews>
<sheetFormatPr defaultRowHeight="15"/>
<cols><col min="1" max="1" width="10" customWidth="1"/><col min="2" max="2" width="20" customWidth="1"/></cols>
<sheetData><row r="2"><c r="A2" s="1"/></row><row r="3"><c r="A3" s="1"/></row><row r="4" ht="40" customHeight="1"><c r="A4" s="1"/></row>
<row r="5"><c r="A5" s="1"/></row><row r="7"><c r="A7"/></row><row r="8"><c r="A8" s="2"/></row><row r="9"><c r="A9" s="1"/></row>
<row r="10"><c r="A10" s="1"/></row><row r="11"><c r="B11" s="1"/><c r="C11" s="1"/></row></sheetData>
<mergeCells count="2"><mergeCell ref="A3:B3"/><mergeCell ref="A5:A6"/></mergeCells>
<pageMargins left="0.6" right="0.4" top="0.5" bottom="0.7" header="0.3" footer="0.3"/>
<pageSetup paperSize="9" orientation="portrait"/>
<headerFooter><oddFooter>&amp;RPage &amp;P of &amp;N</oddFooter></headerFooter></worksheet>)";

// Each test gets a package of its own on disk, already opened in wb. Edits act on wb in memory;
// reopen() takes them through the file, so that checks after it see what was really saved.
class WorkbookTest : public ::testing::Test {
protected:
    std::string path;
    Workbook wb;

    void SetUp() override {
        char tmpl[] = "/tmp/xlreport-wb-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // mkstemp is wanted for the unique name only; libzip opens the file by path, and
        // ZIP_TRUNCATE makes it start an archive afresh in the empty file.
        close(fd);
        path = tmpl;
        int err = 0;
        zip_t *z = zip_open(path.c_str(), ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        const std::pair<const char *, const char *> parts[] = {
            {"[Content_Types].xml", kContentTypes}, {"xl/workbook.xml", kWorkbook},
            {"xl/_rels/workbook.xml.rels", kRels},  {"xl/worksheets/sheet1.xml", kSheet1},
            {"xl/worksheets/sheet2.xml", kSheet2},  {"xl/styles.xml", kStyles}};
        // The last 0 of zip_source_buffer leaves the text's ownership here. libzip reads it only
        // in zip_close, so it has to live until then, as these constants do.
        for (const auto &[name, text] : parts)
            ASSERT_GE(zip_file_add(z, name, zip_source_buffer(z, text, std::strlen(text), 0), 0), 0);
        ASSERT_EQ(zip_close(z), 0);
        ASSERT_EQ(wb_open(wb, path), WB_OK) << wb.error;
    }
    void TearDown() override {
        wb_close(wb);
        unlink(path.c_str());
    }
    // Saves, opens again and gives the rows "r: refs" and the merged ranges.
    void reopen() {
        ASSERT_EQ(wb_save(wb), WB_OK) << wb.error;
        ASSERT_EQ(wb_open(wb, path), WB_OK) << wb.error;
    }
    // Sheets are numbered from 1, as in the wb_ calls; the vector behind them counts from 0.
    pugi::xml_node ws(int sheet = 1) { return wb.sheets[std::size_t(sheet - 1)].part->doc.child("worksheet"); }
    // Gives sheet 1 in document order, one string per row such as "2: A2=2 B2=3". Only <v> is
    // read, so a cell that holds an inline string shows nothing after its "=".
    std::vector<std::string> rows() {
        std::vector<std::string> v;
        for (pugi::xml_node r = ws().child("sheetData").child("row"); r; r = r.next_sibling("row")) {
            std::string line = std::string(r.attribute("r").value()) + ":";
            for (pugi::xml_node c = r.child("c"); c; c = c.next_sibling("c"))
                line += std::string(" ") + c.attribute("r").value() + "=" + c.child_value("v");
            v.push_back(line);
        }
        return v;
    }
    // In the order of the file, so the expected lists pin down where new ranges are added as well
    // as which ones exist.
    std::vector<std::string> merges() {
        std::vector<std::string> v;
        for (pugi::xml_node m = ws().child("mergeCells").child("mergeCell"); m; m = m.next_sibling("mergeCell"))
            v.push_back(m.attribute("ref").value());
        return v;
    }
    using Strings = std::vector<std::string>;
};

TEST_F(WorkbookTest, RowsAndCellsWithoutNumbersAreNumberedInSequence) {
    // Checked without a save, so the numbers are there as soon as wb_open returns. The row without
    // a number becomes 2 after row 1 and its cells A2 and B2; row 3, which the XML does not have,
    // is not invented.
    EXPECT_EQ(rows(), (Strings{"1: A1=1", "2: A2=2 B2=3", "4: C4=4", "5: D5=5"}));
}

TEST_F(WorkbookTest, InsertedCopiesMoveRowsMergesDimensionAndBreaks) {
    // Three copies of row 2 push the later rows down by 3: 4 becomes 7, 5 becomes 8, and the break
    // after row 3 moves to 6.
    ASSERT_EQ(wb_insert_row_copies(wb, 1, 2, 3), WB_OK);
    reopen();
    EXPECT_EQ(rows(), (Strings{"1: A1=1", "2: A2=2 B2=3", "3: A3=2 B3=3", "4: A4=2 B4=3", "5: A5=2 B5=3", "7: C7=4",
                               "8: D8=5"}));
    // The merges read as if the copies went in above the row: its own A2:B2 is now A5:B5, and the
    // copies' ranges in rows 2 to 4 follow at the end. A1:A3 spans the place and stretches to
    // A1:A6; C4:D5 lies below it and only moves.
    EXPECT_EQ(merges(), (Strings{"A5:B5", "A1:A6", "C7:D8", "A2:B2", "A3:B3", "A4:B4"}));
    EXPECT_EQ(std::string(ws().child("dimension").attribute("ref").value()), "A1:D8");
    EXPECT_EQ(ws().child("rowBreaks").child("brk").attribute("id").as_int(), 6);
    EXPECT_EQ(ws().child("mergeCells").attribute("count").as_int(), 6);
    // The copied cell keeps the style index of its source.
    EXPECT_STREQ(ws().child("sheetData").child("row").next_sibling().child("c").attribute("s").value(), "3");
}

TEST_F(WorkbookTest, DeletedRowTakesItsMergesAlong) {
    // A2:B2 lies wholly in the deleted row and goes. A1:A3 only crosses it and shrinks to A1:A2,
    // while C4:D5 below moves up to C3:D4. The break goes from 3 to 2 in the same way.
    ASSERT_EQ(wb_delete_row(wb, 1, 2), WB_OK);
    reopen();
    EXPECT_EQ(rows(), (Strings{"1: A1=1", "3: C3=4", "4: D4=5"}));
    EXPECT_EQ(merges(), (Strings{"A1:A2", "C3:D4"}));
    EXPECT_EQ(std::string(ws().child("dimension").attribute("ref").value()), "A1:D4");
    EXPECT_EQ(ws().child("rowBreaks").child("brk").attribute("id").as_int(), 2);
}

TEST_F(WorkbookTest, CellsAreWrittenInOrderAsInlineStrings) {
    // Arguments are sheet, row, column, text and its length in bytes. Row 3 does not exist yet and
    // has to be created between rows 2 and 4, since the format wants rows and cells in ascending
    // order.
    ASSERT_EQ(wb_write_cell(wb, 1, 3, 2, "b3", 2), WB_OK);
    ASSERT_EQ(wb_write_cell(wb, 1, 2, 1, " x", 2), WB_OK);    // replaces the number
    ASSERT_EQ(wb_write_cell(wb, 1, 4, 1, "a4", 2), WB_OK);    // before C4
    ASSERT_EQ(wb_write_cell(wb, 2, 1, 1, "\xC6", 1), WB_OK);  // Windows-1251 'Ж'
    // The refusals: a third sheet in a book of two, row 0 where rows count from 1, and column
    // 16385, one past the last column XFD.
    EXPECT_EQ(wb_write_cell(wb, 3, 1, 1, "x", 1), WB_NO_SUCH_SHEET);
    EXPECT_EQ(wb_write_cell(wb, 1, 0, 1, "x", 1), WB_BAD_ARGUMENT);
    EXPECT_EQ(wb_write_cell(wb, 1, 1, 16385, "x", 1), WB_BAD_ARGUMENT);
    reopen();
    // The written cells show nothing after "=" because their text is in <is>; for A2 this also
    // proves that the old number is gone.
    EXPECT_EQ(rows(), (Strings{"1: A1=1", "2: A2= B2=3", "3: B3=", "4: A4= C4=4", "5: D5=5"}));
    pugi::xml_node a2 = ws().child("sheetData").child("row").next_sibling("row").child("c");
    EXPECT_STREQ(a2.attribute("t").value(), "inlineStr");
    EXPECT_STREQ(a2.attribute("s").value(), "3");
    EXPECT_STREQ(a2.child("is").child_value("t"), " x");
    // Without this attribute a spreadsheet program may drop the leading blank of " x".
    EXPECT_STREQ(a2.child("is").child("t").attribute("xml:space").value(), "preserve");
    EXPECT_STREQ(ws(2).child("sheetData").child("row").child("c").child("is").child_value("t"), "Ж");
}

TEST_F(WorkbookTest, HiddenSheetsAndTheActiveOne) {
    ASSERT_EQ(wb_hide_sheet(wb, 1), WB_OK);
    EXPECT_NE(wb_hide_sheet(wb, 2), WB_OK);  // the last visible one stays
    // Sheet 1 is hidden by now, so the selection falls on the next visible one: activeTab, counted
    // from 0, is 1, and only sheet 2 has tabSelected.
    ASSERT_EQ(wb_select_sheet(wb, 1), WB_OK);
    reopen();
    pugi::xml_node book = wb.book.doc.child("workbook");
    EXPECT_STREQ(book.child("sheets").child("sheet").attribute("state").value(), "hidden");
    // A sheet without a state attribute is visible, so the refused call must not have left one.
    EXPECT_FALSE(book.child("sheets").child("sheet").next_sibling("sheet").attribute("state"));
    EXPECT_EQ(book.child("bookViews").child("workbookView").attribute("activeTab").as_int(), 1);
    EXPECT_EQ(std::string(book.first_child().name()), "bookViews");  // before <sheets>
    EXPECT_EQ(ws(2).child("sheetViews").child("sheetView").attribute("tabSelected").as_int(), 1);
    EXPECT_FALSE(ws(1).child("sheetViews").child("sheetView").attribute("tabSelected"));
}

TEST_F(WorkbookTest, RowsBeyondTheWorksheetAreRefused) {
    // Row 5 moved down by 1048576 would lie beyond the last row a worksheet can have, which is
    // 1048576 itself. Zero copies are no error and change nothing; the count of four rows at the
    // end shows that the refused calls changed nothing either.
    EXPECT_EQ(wb_insert_row_copies(wb, 1, 2, 1048576), WB_BAD_ARGUMENT);
    EXPECT_EQ(wb_insert_row_copies(wb, 1, 0, 1), WB_BAD_ARGUMENT);
    EXPECT_EQ(wb_insert_row_copies(wb, 1, 2, 0), WB_OK);
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(WorkbookTest, RenamedSheetsKeepTheirPrintAreas) {
    // The first name keeps its inner apostrophe; the colon of the second is not allowed in sheet
    // names and becomes "_". An empty name is refused.
    ASSERT_EQ(wb_rename_sheet(wb, 1, "SN 1'a", 6), WB_OK);
    ASSERT_EQ(wb_rename_sheet(wb, 2, "Two:x", 5), WB_OK);
    EXPECT_EQ(wb_sheet_name(wb, 2), "Two_x");
    EXPECT_NE(wb_rename_sheet(wb, 2, "", 0), WB_OK);
    reopen();
    pugi::xml_node names = wb.book.doc.child("workbook").child("definedNames");
    // In a reference, a sheet name with a blank or an apostrophe stands in single quotes with the
    // inner apostrophe doubled. Two_x needs no quotes and gets none.
    EXPECT_STREQ(names.child("definedName").child_value(), "'SN 1''a'!$A$1:$D$5");
    EXPECT_STREQ(names.child("definedName").next_sibling().child_value(), "Two_x!$1:$2");
    EXPECT_EQ(wb_sheet_name(wb, 1), "SN 1'a");
}

// A copy is a worksheet of its own in the saved package: its part, its
// relationship and content type, a new id, its own print titles, a name
// that does not clash, and cells written to it stay out of its source.
TEST_F(WorkbookTest, CopiedSheetIsAWorksheetOfItsOwn) {
    EXPECT_EQ(wb_copy_sheet(wb, 3, "x", 1), WB_NO_SUCH_SHEET);
    EXPECT_EQ(wb_copy_sheet(wb, 2, "", 0), WB_BAD_ARGUMENT);
    // A successful copy returns the number of the new sheet, 3 and then 4, so a caller can write
    // to it directly.
    ASSERT_EQ(wb_copy_sheet(wb, 2, "Two", 3), 3) << wb.error;  // the name is taken: made unique
    ASSERT_EQ(wb_copy_sheet(wb, 1, "One b", 5), 4) << wb.error;
    ASSERT_EQ(wb_write_cell(wb, 3, 2, 1, "copy", 4), WB_OK);
    reopen();
    ASSERT_EQ(wb_sheet_count(wb), 4);
    EXPECT_EQ(wb_sheet_name(wb, 3), "Two (2)");
    EXPECT_EQ(wb_sheet_name(wb, 4), "One b");
    // The first row of this template is row 2, so the first cell is the A2 written above.
    EXPECT_STREQ(ws(3).child("sheetData").child("row").child("c").child("is").child_value("t"), "copy");
    EXPECT_FALSE(ws(2).child("sheetData").child("row").child("c").child("is")) << "the source is untouched";
    EXPECT_STREQ(ws(3).child("pageSetup").attribute("paperSize").value(), "9") << "its page set-up copied";
    pugi::xml_node book = wb.book.doc.child("workbook");
    std::vector<std::string> ids, titles;
    for (pugi::xml_node s = book.child("sheets").child("sheet"); s; s = s.next_sibling("sheet"))
        ids.push_back(s.attribute("sheetId").value());
    EXPECT_EQ(ids, (Strings{"1", "2", "3", "4"}));
    // Each copy gets its own entry, with its own index from 0 and its own sheet name in the
    // reference; one that still pointed at the source would print the wrong sheet. The new names
    // contain blanks and are therefore quoted.
    for (pugi::xml_node d = book.child("definedNames").child("definedName"); d; d = d.next_sibling("definedName"))
        titles.push_back(std::string(d.attribute("localSheetId").value()) + " " + d.child_value());
    EXPECT_EQ(titles, (Strings{"0 One!$A$1:$D$5", "1 Two!$1:$2", "2 'Two (2)'!$1:$2", "3 'One b'!$A$1:$D$5"}));
    // The package lists the new parts for the spreadsheet programs.
    int err = 0;
    // Opened with libzip directly, so the check of the stored part names does not lean on wb_open.
    zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    EXPECT_GE(zip_name_locate(z, "xl/worksheets/sheet3.xml", 0), 0);
    EXPECT_GE(zip_name_locate(z, "xl/worksheets/sheet4.xml", 0), 0);
    zip_close(z);
    std::vector<std::string> types;
    for (pugi::xml_node o = wb.types.doc.child("Types").child("Override"); o; o = o.next_sibling("Override"))
        types.push_back(o.attribute("PartName").value());
    EXPECT_EQ(types, (Strings{"/xl/worksheets/sheet3.xml", "/xl/worksheets/sheet4.xml"}));
}

// Row heights in points: a line of 10 pt text takes 12.75 and a row 2.25
// more; column A leaves 47.5 points for the text (8 digits fit, 9 do not).
TEST_F(WorkbookTest, RowsGrowWithTheLinesOfWrappedTexts) {
    // Expected heights are lines × line height + 2.25. For 10 pt, 2 lines give 2 × 12.75 + 2.25 =
    // 27.75, 3 give 40.5 and 4 give 53.25; one line of bold 14 pt gives 17.85 + 2.25 = 20.1.
    struct Case {
        int row;
        std::string text;
        double height; /* 0: as the template has it */
    };
    const Case cases[] = {
        {2, "0000000 0000000", 27.75},      // two words, a line each
        {3, "0000000 0000000", 0},          // side by side in A3:B3
        {4, "0000000 0000000", 40},         // a higher row is never lowered
        {5, std::string(200, '0'), 0},      // merged across rows: not the row's own height
        {7, std::string(200, '0'), 0},      // not wrapped
        {8, "0", 20.1},                     // bold 14 pt: 17.85 a line
        {9, "00000000000000000000", 40.5},  // a word wider than the cell breaks: 8 + 8 + 4
        {10, "0\n0\r\n0\n0", 53.25},        // line breaks of both kinds
    };
    // Every text goes into column A; only the row, with its style, merge or preset height, makes
    // the cases differ.
    for (const Case &c : cases) ASSERT_EQ(wb_write_cell(wb, 2, c.row, 1, c.text.data(), c.text.size()), WB_OK);
    reopen();
    for (const Case &c : cases) {
        // Looked up by number and not by position, as the template has gaps: there is no row 6.
        pugi::xml_node row =
            ws(2).child("sheetData").find_child_by_attribute("row", "r", std::to_string(c.row).c_str());
        // Num gives 0 for a missing attribute, so a height of 0 in the table means that no ht was
        // written. customHeight must go with ht, or a program may work out the height anew.
        EXPECT_NEAR(Num(row.attribute("ht")), c.height, 0.01) << "row " << c.row;
        EXPECT_EQ(row.attribute("customHeight").as_bool(), c.height > 0) << "row " << c.row;
    }
    // A text beyond the highest row (409.5) widens its column instead, up
    // to the widest (255); merged cells keep their columns.
    const std::string longest(4000, '0'), beyond(40000, '0');
    // A3 is merged with B3, so its row may rise to the limit but no column may widen for it. B11
    // and C11 are single cells in one row and show the widening, the second up to its own limit.
    ASSERT_EQ(wb_write_cell(wb, 2, 3, 1, longest.data(), longest.size()), WB_OK);
    ASSERT_EQ(wb_write_cell(wb, 2, 11, 2, longest.data(), longest.size()), WB_OK);
    ASSERT_EQ(wb_write_cell(wb, 2, 11, 3, beyond.data(), beyond.size()), WB_OK);
    reopen();
    // One <col> element may stand for a run of columns from min to max, so the range is tested and
    // not just min. The result is 0 where no element covers the column.
    auto col = [this](int c) {
        for (pugi::xml_node n = ws(2).child("cols").child("col"); n; n = n.next_sibling("col"))
            if (n.attribute("min").as_int() <= c && c <= n.attribute("max").as_int()) return Num(n.attribute("width"));
        return 0.0;
    };
    EXPECT_EQ(col(1), 10);
    // 31 lines because (409.5 - 2.25) / 12.75 = 31.9, and a digit takes 23616 / 4000 = 5.904
    // points. The lower bound shows that the text fits, the upper one that the column is not
    // widened by much more than it needs.
    EXPECT_GT(col(2), 146);  // 23616 points of text in 31 lines of 762 points
    EXPECT_LT(col(2), 146 * 1.15);
    // Ten times the text of B11 would need about ten times its width, far above 255, so the column
    // stops at that limit.
    EXPECT_EQ(col(3), 255);
    pugi::xml_node row11 = ws(2).child("sheetData").find_child_by_attribute("row", "r", "11");
    EXPECT_EQ(Num(row11.attribute("ht")), 409.5);
    EXPECT_EQ(Num(ws(2).child("sheetData").find_child_by_attribute("row", "r", "3").attribute("ht")), 409.5);
}

// Calls text_lines and text_points directly, without a workbook: text with its length in bytes,
// font, and the room in points.
TEST(TextFitTest, LinesBreakWhereTheProgramsBreakThem) {
    const CellFont regular;
    struct Case {
        const char *text;
        double width;
        int lines;
    };
    // With 5.904 points a digit, four take 23.6 and fit into 25, a fifth would make 29.5; ten
    // digits therefore break 4 + 4 + 2. In the hyphen case "-" ends the first line, and the rest,
    // with 16 digits or 94.5 points besides its dots, does not fit into 90 and takes two more.
    // Where there is room enough, hyphens break nothing, and an empty text still counts as one
    // line.
    const Case cases[] = {
        {"", 50, 1},
        {"000 000", 100, 1},
        {"000 000", 25, 2},
        {"000  \t 000", 25, 2},             // runs of blanks end one line
        {"0000000000", 25, 3},              // 4 + 4 + 2 digits
        {"-100000.0...60000000.0", 90, 3},  // LibreOffice ends a line after a hyphen
        {"W-1 W-2 W-3", 1000, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text_lines(c.text, std::strlen(c.text), regular, c.width), c.lines) << c.text << " in " << c.width;
    // Capitals and bold take more room than digits.
    const char *wide = "\xD8\xD8\xD8\xD8";  // ШШШШ
    // The length is in bytes of Windows-1251, one per letter, so four letters are compared with
    // four digits.
    EXPECT_GT(text_points(wide, 4, regular), text_points("0000", 4, regular));
    EXPECT_GT(text_points("0000", 4, CellFont{10, true, false}), text_points("000", 3, CellFont{10, true, false}));
}

TEST_F(WorkbookTest, FooterSectionsKeepThePageFields) {
    auto footer = [this](int sheet) { return std::string(ws(sheet).child("headerFooter").child_value("oddFooter")); };
    // "&" starts a code in footer texts, so a literal one has to be doubled on the way in; "SN &
    // Co" is stored as "SN && Co".
    ASSERT_EQ(wb_set_footer(wb, 2, 'L', "SN & Co", 7), WB_OK);
    ASSERT_EQ(wb_set_footer(wb, 2, 'C', "\xC4", 1), WB_OK);  // Windows-1251 'Д'
    EXPECT_EQ(wb_set_footer(wb, 2, 'X', "x", 1), WB_BAD_ARGUMENT);
    // A worksheet without a footer gets one, in its place before the row breaks.
    ASSERT_EQ(wb_set_footer(wb, 1, 'R', "r", 1), WB_OK);
    reopen();
    // Sections come out in the order left, centre, right, whatever the order of the calls. The &P
    // and &N of the template's right section are fields and must not be doubled.
    EXPECT_EQ(footer(2), "&LSN && Co&CД&RPage &P of &N");
    EXPECT_EQ(footer(1), "&Rr");
    EXPECT_EQ(std::string(ws(1).child("headerFooter").next_sibling().name()), "rowBreaks");
    // Emptied sections go; a long text is cut where the footer is full.
    ASSERT_EQ(wb_set_footer(wb, 2, 'C', "", 0), WB_OK);
    const std::string longer(400, 'x');
    ASSERT_EQ(wb_set_footer(wb, 2, 'L', longer.data(), longer.size()), WB_OK);
    reopen();
    // The whole footer may have 255 characters. "&L" takes 2 and the untouched "&RPage &P of &N"
    // takes 15, which leaves 238 for the text; only the section being set is cut, not the others.
    EXPECT_EQ(footer(2), "&L" + std::string(255 - 2 - 15, 'x') + "&RPage &P of &N");
}

TEST(PackageTest, PartsThatCannotBeWrittenBackAreRefused) {
    // A part with a control character XML 1.0 forbids, and a part whose
    // stored size reaches beyond the package: both read, neither saves.
    struct Case {
        const char *name;
        bool control;
        bool stored_size;
    };
    for (const Case &c : {Case{"control character", true, false}, Case{"stored size", false, true}}) {
        char tmpl[] = "/tmp/xlreport-pkg-XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        // Puts the control character in the place of the 5 in cell D5; the other case uses the
        // sheet as it is, so each case has a single defect.
        const std::string sheet = c.control
                                      ? std::string(kSheet1).replace(std::string(kSheet1).find("<v>5"), 4, "<v>\x01")
                                      : std::string(kSheet1);
        int err = 0;
        zip_t *z = zip_open(tmpl, ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        const std::pair<const char *, std::string> parts[] = {
            {"[Content_Types].xml", kContentTypes}, {"xl/workbook.xml", kWorkbook},
            {"xl/_rels/workbook.xml.rels", kRels},  {"xl/worksheets/sheet1.xml", sheet},
            {"xl/worksheets/sheet2.xml", kSheet2},  {"xl/styles.xml", kStyles}};
        // Bound by reference: libzip reads the bytes only in zip_close, and a copy made for each
        // pass of the loop would be gone by then.
        for (const auto &[name, text] : parts)
            ASSERT_GE(zip_file_add(z, name, zip_source_buffer(z, text.data(), text.size(), 0), 0), 0);
        ASSERT_EQ(zip_close(z), 0);
        if (c.stored_size) {
            // The central directory's compressed size of the first entry.
            std::FILE *f = std::fopen(tmpl, "r+b");
            // 64 KiB take in this small package whole; the string is then cut to the bytes really
            // read.
            std::string bytes(1 << 16, '\0');
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
            // "PK\x01\x02" starts an entry of the central directory, and the first one found
            // belongs to the first part added, [Content_Types].xml.
            const std::size_t central = bytes.find("PK\x01\x02");
            ASSERT_NE(central, std::string::npos);
            // The compressed size is the four-byte field at offset 20 of such an entry, low byte
            // first. The bytes written make it 0x0FFFFFF0, about 268 million, in a file of a few
            // KiB.
            std::fseek(f, long(central + 20), SEEK_SET);
            const unsigned char huge[4] = {0xF0, 0xFF, 0xFF, 0x0F};
            std::fwrite(huge, 1, 4, f);
            std::fclose(f);
        }
        Workbook wb;
        EXPECT_NE(wb_open(wb, tmpl), WB_OK) << c.name;
        // Closed after a refused open too, so wb_close has to cope with a workbook that was not
        // fully loaded.
        wb_close(wb);
        unlink(tmpl);
    }
}

// wb_sheet_name_fix turns a wanted name into one the programs accept and that none of the others
// already has. Names here are Windows-1251 bytes.
TEST(SheetNameTest, RulesOfTheSpreadsheetPrograms) {
    struct Case {
        const char *given;
        std::vector<std::string> others;
        const char *expected;
    };
    // A name may have 31 characters. A number added for uniqueness counts towards them, so a full
    // name is cut to 27 before " (2)". Names that differ only in case clash, and the number rises
    // until it is free: "Two" beside "two" and "Two (2)" gives "Two (3)". Blanks alone give an
    // empty name, which the rename and copy calls refuse. The literal with \x98 is split because
    // the "c" after it would be read as another hex digit.
    const Case cases[] = {
        {"SN 12", {}, "SN 12"},
        {"a:b\\c/d?e*f[g]h", {}, "a_b_c_d_e_f_g_h"},
        {"'x'", {}, "_x_"},
        {"1234567890123456789012345678901234", {}, "1234567890123456789012345678901"},
        {"Two", {"two"}, "Two (2)"},
        {"Two", {"two", "Two (2)"}, "Two (3)"},
        {"\xC4\xE0\xF2\xF7\xE8\xEA", {"\xE4\xE0\xF2\xF7\xE8\xEA"}, "\xC4\xE0\xF2\xF7\xE8\xEA (2)"},  // Датчик / датчик
        {"1234567890123456789012345678901", {"1234567890123456789012345678901"}, "123456789012345678901234567 (2)"},
        {"tab\there", {}, "tab_here"},
        {"del\x7Fhere", {}, "del_here"},
        {"no\x98"
         "char",
         {},
         "no_char"},  // 0x98 is no character in Windows-1251
        {"   ", {}, ""},
        {"", {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wb_sheet_name_fix(c.given, std::strlen(c.given), c.others), c.expected) << c.given;
}

// Every capital letter of Windows-1251 against its small letter, both ways:
// the second name is taken as the same sheet.
TEST(SheetNameTest, LetterCaseOfEveryWindows1251Letter) {
    // The pairs at irregular distances are listed, capital first. The 26 Latin and 32 Cyrillic
    // letters added below lie at a constant distance of 0x20 and are counted out.
    std::vector<std::pair<unsigned char, unsigned char>> pairs = {
        {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2},
        {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
    for (int c = 0; c < 26; ++c) pairs.push_back({(unsigned char)('A' + c), (unsigned char)('a' + c)});
    for (int c = 0; c < 32; ++c) pairs.push_back({(unsigned char)(0xC0 + c), (unsigned char)(0xE0 + c)});
    for (auto [up, low] : pairs) {
        const std::string upper = std::string("S") + char(up);
        const std::string lower = std::string("S") + char(low);
        // Both directions are tried because the given name and the names in use are folded
        // separately. The result keeps the spelling that was given and adds only the number.
        EXPECT_EQ(wb_sheet_name_fix(upper.data(), upper.size(), {lower}), upper + " (2)") << int(up);
        EXPECT_EQ(wb_sheet_name_fix(lower.data(), lower.size(), {upper}), lower + " (2)") << int(low);
    }
    // Letters that only look alike are different names: Latin I and Ukrainian І.
    EXPECT_EQ(wb_sheet_name_fix("SI", 2, {"S\xB2"}), "SI");
}

TEST(CellRefTest, ColumnsAndReferences) {
    struct Case {
        const char *ref;
        bool ok;
        int row, col;
    };
    // XFD1048576 is the last cell of a worksheet; one column or one row further is refused. "$"
    // signs are accepted and ignored, whereas small letters, ranges and a row before the column
    // are not references here.
    const Case cases[] = {{"A1", true, 1, 1},    {"$B$32", true, 32, 2},    {"XFD1048576", true, 1048576, 16384},
                          {"XFE1", false, 0, 0}, {"A1048577", false, 0, 0}, {"A0", false, 0, 0},
                          {"1A", false, 0, 0},   {"", false, 0, 0},         {"a1", false, 0, 0},
                          {"B2:C3", false, 0, 0}};
    for (const Case &c : cases) {
        int row = 0, col = 0;
        EXPECT_EQ(wb_parse_ref(c.ref, row, col), c.ok) << c.ref;
        // The outputs are compared only for accepted references; what they hold after a refusal is
        // left open.
        if (c.ok) {
            EXPECT_EQ(std::make_pair(row, col), std::make_pair(c.row, c.col)) << c.ref;
        }
    }
    // Letters count in base 26 without a zero: after Z, 26, comes AA, 27. XFD is 24 × 676 + 6 × 26
    // + 4 = 16384.
    EXPECT_EQ(wb_column_name(1), "A");
    EXPECT_EQ(wb_column_name(26), "Z");
    EXPECT_EQ(wb_column_name(27), "AA");
    EXPECT_EQ(wb_column_name(16384), "XFD");
}

}  // namespace

namespace {

// A package of the given parts (name, text), written to a fresh file.
std::string make_package(const std::vector<std::pair<std::string, std::string>> &parts) {
    // Returns the path of a new file in /tmp that the caller has to unlink. The parts belong to
    // the caller and so outlive zip_close, which is when libzip reads them.
    char tmpl[] = "/tmp/xlreport-crafted-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    int err = 0;
    zip_t *z = zip_open(tmpl, ZIP_TRUNCATE, &err);
    for (const auto &[name, text] : parts)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), 0);
    zip_close(z);
    return tmpl;
}

// A workbook of n sheets; sheet k on part part_of(k).
std::vector<std::pair<std::string, std::string>> workbook_of(int n, int (*part_of)(int), std::size_t pad = 0) {
    // part_of says which part sheet k points at: k itself gives each sheet its own, a constant 1
    // puts all sheets on one. pad adds that many blanks to each worksheet part.
    std::string sheets, rels;
    std::vector<std::pair<std::string, std::string>> parts = {{"[Content_Types].xml", kContentTypes}};
    int parts_made = 0;
    for (int k = 1; k <= n; ++k) {
        const std::string id = std::to_string(k);
        sheets += "<sheet name=\"S" + id + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
        const int p = part_of(k);
        rels += "<Relationship Id=\"rId" + id + "\" Type=\"worksheet\" Target=\"worksheets/sheet" + std::to_string(p) +
                ".xml\"/>";
        // A part is written when its number first exceeds the highest so far, so a shared part
        // goes in once. part_of must therefore not skip numbers: 1, 3, 2 would leave part 2
        // unwritten.
        if (p > parts_made) {
            parts_made = p;
            std::string sheet = kSheet2;
            // Blanks before the closing tag keep the XML well-formed and compress to almost
            // nothing, so a small file inflates to a large part.
            sheet.insert(sheet.rfind("</worksheet>"), std::string(pad, ' '));
            parts.push_back({"xl/worksheets/sheet" + std::to_string(p) + ".xml", sheet});
        }
    }
    parts.push_back({"xl/workbook.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/"
                     "spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships\"><sheets>" +
                         sheets + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats."
                     "org/package/2006/relationships\">" +
                         rels + "</Relationships>"});
    return parts;
}

// Templates made to exhaust memory or time are refused before they are
// inflated or parsed; what a protocol template needs still opens.
TEST(CraftedTemplate, LimitsOfWhatATemplateCanNeed) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> parts;
        bool opens;
        const char *error;
    };
    auto own = [](int k) { return k; };
    auto one = [](int) { return 1; };
    // Two sheets make five parts with the content types, the workbook and its relationships; 300
    // more give 305, over the limit of 256.
    auto extra = [](int n) {
        std::vector<std::pair<std::string, std::string>> p = workbook_of(2, [](int k) { return k; });
        for (int i = 0; i < n; ++i) p.push_back({"xl/media/x" + std::to_string(i) + ".bin", "x"});
        return p;
    };
    // 12 MiB apiece, below the 20 MiB of the single part in the table. These are refused with a
    // different message, for their 36 MiB together.
    auto three_big = workbook_of(
        3, [](int k) { return k; }, std::size_t(12) << 20);
    // error is a piece of the expected message, so a refusal for another reason fails the test.
    // The 3000 sheets must be reported as sharing a part and not as too many, which fixes the
    // order of the two checks; 65 is the first count over the limit of 64.
    const Case cases[] = {
        {"eight sheets of their own", workbook_of(8, own), true, ""},
        {"3000 sheets on one part", workbook_of(3000, one), false, "two worksheets on one part"},
        {"two sheets on one part", workbook_of(2, one), false, "two worksheets on one part"},
        {"65 sheets", workbook_of(65, own), false, "more than 64 worksheets"},
        {"a part of 20 MiB", workbook_of(1, own, std::size_t(20) << 20), false, "damaged part"},
        {"three parts of 12 MiB", three_big, false, "MiB inflated"},
        {"300 parts", extra(300), false, "parts, more than 256"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make_package(c.parts);
        Workbook wb;
        const int r = wb_open(wb, path);
        EXPECT_EQ(r == WB_OK, c.opens) << wb.error;
        if (!c.opens) {
            EXPECT_NE(wb.error.find(c.error), std::string::npos) << wb.error;
        }
        wb_close(wb);
        unlink(path.c_str());
    }
}

}  // namespace
