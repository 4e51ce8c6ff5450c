// The workbook writer's operations on a small package, checked on the
// saved XML: row and cell numbers, merged ranges, dimension, row breaks,
// sheet names and visibility.
#include <gtest/gtest.h>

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

const char *kContentTypes = R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
const char *kWorkbook = R"(<?xml version="1.0" encoding="UTF-8"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="One" sheetId="1" r:id="rId1"/><sheet name="Two" sheetId="2" r:id="rId2"/></sheets>
<definedNames><definedName name="_xlnm.Print_Area" localSheetId="0">One!$A$1:$D$5</definedName>
<definedName name="_xlnm.Print_Titles" localSheetId="1">Two!$1:$2</definedName></definedNames></workbook>)";
const char *kRels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="worksheet" Target="/xl/worksheets/sheet2.xml"/></Relationships>)";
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
const char *kSheet2 = R"(<?xml version="1.0" encoding="UTF-8"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetViews><sheetView workbookViewId="0"/></sheetViews><sheetData/></worksheet>)";

class WorkbookTest : public ::testing::Test {
protected:
    std::string path;
    Workbook wb;

    void SetUp() override {
        char tmpl[] = "/tmp/xlreport-wb-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        int err = 0;
        zip_t *z = zip_open(path.c_str(), ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        const std::pair<const char *, const char *> parts[] = {
            {"[Content_Types].xml", kContentTypes}, {"xl/workbook.xml", kWorkbook},
            {"xl/_rels/workbook.xml.rels", kRels}, {"xl/worksheets/sheet1.xml", kSheet1},
            {"xl/worksheets/sheet2.xml", kSheet2}};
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
    pugi::xml_node ws(int sheet = 1) { return wb.sheets[std::size_t(sheet - 1)].part->doc.child("worksheet"); }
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
    std::vector<std::string> merges() {
        std::vector<std::string> v;
        for (pugi::xml_node m = ws().child("mergeCells").child("mergeCell"); m; m = m.next_sibling("mergeCell"))
            v.push_back(m.attribute("ref").value());
        return v;
    }
    using Strings = std::vector<std::string>;
};

TEST_F(WorkbookTest, RowsAndCellsWithoutNumbersAreNumberedInSequence) {
    EXPECT_EQ(rows(), (Strings{"1: A1=1", "2: A2=2 B2=3", "4: C4=4", "5: D5=5"}));
}

TEST_F(WorkbookTest, InsertedCopiesMoveRowsMergesDimensionAndBreaks) {
    ASSERT_EQ(wb_insert_row_copies(wb, 1, 2, 3), WB_OK);
    reopen();
    EXPECT_EQ(rows(), (Strings{"1: A1=1", "2: A2=2 B2=3", "3: A3=2 B3=3", "4: A4=2 B4=3",
                               "5: A5=2 B5=3", "7: C7=4", "8: D8=5"}));
    EXPECT_EQ(merges(), (Strings{"A5:B5", "A1:A6", "C7:D8", "A2:B2", "A3:B3", "A4:B4"}));
    EXPECT_EQ(std::string(ws().child("dimension").attribute("ref").value()), "A1:D8");
    EXPECT_EQ(ws().child("rowBreaks").child("brk").attribute("id").as_int(), 6);
    EXPECT_EQ(ws().child("mergeCells").attribute("count").as_int(), 6);
    EXPECT_STREQ(ws().child("sheetData").child("row").next_sibling().child("c").attribute("s").value(), "3");
}

TEST_F(WorkbookTest, DeletedRowTakesItsMergesAlong) {
    ASSERT_EQ(wb_delete_row(wb, 1, 2), WB_OK);
    reopen();
    EXPECT_EQ(rows(), (Strings{"1: A1=1", "3: C3=4", "4: D4=5"}));
    EXPECT_EQ(merges(), (Strings{"A1:A2", "C3:D4"}));
    EXPECT_EQ(std::string(ws().child("dimension").attribute("ref").value()), "A1:D4");
    EXPECT_EQ(ws().child("rowBreaks").child("brk").attribute("id").as_int(), 2);
}

TEST_F(WorkbookTest, CellsAreWrittenInOrderAsInlineStrings) {
    ASSERT_EQ(wb_write_cell(wb, 1, 3, 2, "b3", 2), WB_OK);
    ASSERT_EQ(wb_write_cell(wb, 1, 2, 1, " x", 2), WB_OK);   // replaces the number
    ASSERT_EQ(wb_write_cell(wb, 1, 4, 1, "a4", 2), WB_OK);   // before C4
    ASSERT_EQ(wb_write_cell(wb, 2, 1, 1, "\xC6", 1), WB_OK);  // Windows-1251 'Ж'
    EXPECT_EQ(wb_write_cell(wb, 3, 1, 1, "x", 1), WB_NO_SUCH_SHEET);
    EXPECT_EQ(wb_write_cell(wb, 1, 0, 1, "x", 1), WB_BAD_ARGUMENT);
    EXPECT_EQ(wb_write_cell(wb, 1, 1, 16385, "x", 1), WB_BAD_ARGUMENT);
    reopen();
    EXPECT_EQ(rows(), (Strings{"1: A1=1", "2: A2= B2=3", "3: B3=", "4: A4= C4=4", "5: D5=5"}));
    pugi::xml_node a2 = ws().child("sheetData").child("row").next_sibling("row").child("c");
    EXPECT_STREQ(a2.attribute("t").value(), "inlineStr");
    EXPECT_STREQ(a2.attribute("s").value(), "3");
    EXPECT_STREQ(a2.child("is").child_value("t"), " x");
    EXPECT_STREQ(a2.child("is").child("t").attribute("xml:space").value(), "preserve");
    EXPECT_STREQ(ws(2).child("sheetData").child("row").child("c").child("is").child_value("t"), "Ж");
}

TEST_F(WorkbookTest, HiddenSheetsAndTheActiveOne) {
    ASSERT_EQ(wb_hide_sheet(wb, 1), WB_OK);
    EXPECT_NE(wb_hide_sheet(wb, 2), WB_OK);   // the last visible one stays
    ASSERT_EQ(wb_select_sheet(wb, 1), WB_OK);
    reopen();
    pugi::xml_node book = wb.book.doc.child("workbook");
    EXPECT_STREQ(book.child("sheets").child("sheet").attribute("state").value(), "hidden");
    EXPECT_FALSE(book.child("sheets").child("sheet").next_sibling("sheet").attribute("state"));
    EXPECT_EQ(book.child("bookViews").child("workbookView").attribute("activeTab").as_int(), 1);
    EXPECT_EQ(std::string(book.first_child().name()), "bookViews");   // before <sheets>
    EXPECT_EQ(ws(2).child("sheetViews").child("sheetView").attribute("tabSelected").as_int(), 1);
    EXPECT_FALSE(ws(1).child("sheetViews").child("sheetView").attribute("tabSelected"));
}

TEST_F(WorkbookTest, RowsBeyondTheWorksheetAreRefused) {
    EXPECT_EQ(wb_insert_row_copies(wb, 1, 2, 1048576), WB_BAD_ARGUMENT);
    EXPECT_EQ(wb_insert_row_copies(wb, 1, 0, 1), WB_BAD_ARGUMENT);
    EXPECT_EQ(wb_insert_row_copies(wb, 1, 2, 0), WB_OK);
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(WorkbookTest, RenamedSheetsKeepTheirPrintAreas) {
    ASSERT_EQ(wb_rename_sheet(wb, 1, "SN 1'a", 6), WB_OK);
    ASSERT_EQ(wb_rename_sheet(wb, 2, "Two:x", 5), WB_OK);
    EXPECT_EQ(wb_sheet_name(wb, 2), "Two_x");
    EXPECT_NE(wb_rename_sheet(wb, 2, "", 0), WB_OK);
    reopen();
    pugi::xml_node names = wb.book.doc.child("workbook").child("definedNames");
    EXPECT_STREQ(names.child("definedName").child_value(), "'SN 1''a'!$A$1:$D$5");
    EXPECT_STREQ(names.child("definedName").next_sibling().child_value(), "Two_x!$1:$2");
    EXPECT_EQ(wb_sheet_name(wb, 1), "SN 1'a");
}

TEST(SheetNameTest, RulesOfTheSpreadsheetPrograms) {
    struct Case { const char *given; std::vector<std::string> others; const char *expected; };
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
        {"no\x98" "char", {}, "no_char"},   // 0x98 is no character in Windows-1251
        {"   ", {}, ""},
        {"", {}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wb_sheet_name_fix(c.given, std::strlen(c.given), c.others), c.expected) << c.given;
}

// Every capital letter of Windows-1251 against its small letter, both ways:
// the second name is taken as the same sheet.
TEST(SheetNameTest, LetterCaseOfEveryWindows1251Letter) {
    std::vector<std::pair<unsigned char, unsigned char>> pairs = {
        {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F},
        {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3},
        {0xBD, 0xBE}};
    for (int c = 0; c < 26; ++c) pairs.push_back({(unsigned char)('A' + c), (unsigned char)('a' + c)});
    for (int c = 0; c < 32; ++c) pairs.push_back({(unsigned char)(0xC0 + c), (unsigned char)(0xE0 + c)});
    for (auto [up, low] : pairs) {
        const std::string upper = std::string("S") + char(up);
        const std::string lower = std::string("S") + char(low);
        EXPECT_EQ(wb_sheet_name_fix(upper.data(), upper.size(), {lower}), upper + " (2)") << int(up);
        EXPECT_EQ(wb_sheet_name_fix(lower.data(), lower.size(), {upper}), lower + " (2)") << int(low);
    }
    // Letters that only look alike are different names: Latin I and Ukrainian І.
    EXPECT_EQ(wb_sheet_name_fix("SI", 2, {"S\xB2"}), "SI");
}

TEST(CellRefTest, ColumnsAndReferences) {
    struct Case { const char *ref; bool ok; int row, col; };
    const Case cases[] = {{"A1", true, 1, 1}, {"$B$32", true, 32, 2}, {"XFD1048576", true, 1048576, 16384},
                          {"XFE1", false, 0, 0}, {"A1048577", false, 0, 0}, {"A0", false, 0, 0},
                          {"1A", false, 0, 0}, {"", false, 0, 0}, {"a1", false, 0, 0}, {"B2:C3", false, 0, 0}};
    for (const Case &c : cases) {
        int row = 0, col = 0;
        EXPECT_EQ(wb_parse_ref(c.ref, row, col), c.ok) << c.ref;
        if (c.ok) {
            EXPECT_EQ(std::make_pair(row, col), std::make_pair(c.row, c.col)) << c.ref;
        }
    }
    EXPECT_EQ(wb_column_name(1), "A");
    EXPECT_EQ(wb_column_name(26), "Z");
    EXPECT_EQ(wb_column_name(27), "AA");
    EXPECT_EQ(wb_column_name(16384), "XFD");
}

}  // namespace

namespace {

// A package of the given parts (name, text), written to a fresh file.
std::string make_package(const std::vector<std::pair<std::string, std::string>> &parts) {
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
    std::string sheets, rels;
    std::vector<std::pair<std::string, std::string>> parts = {{"[Content_Types].xml", kContentTypes}};
    int parts_made = 0;
    for (int k = 1; k <= n; ++k) {
        const std::string id = std::to_string(k);
        sheets += "<sheet name=\"S" + id + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
        const int p = part_of(k);
        rels += "<Relationship Id=\"rId" + id + "\" Type=\"worksheet\" Target=\"worksheets/sheet" +
                std::to_string(p) + ".xml\"/>";
        if (p > parts_made) {
            parts_made = p;
            std::string sheet = kSheet2;
            sheet.insert(sheet.rfind("</worksheet>"), std::string(pad, ' '));
            parts.push_back({"xl/worksheets/sheet" + std::to_string(p) + ".xml", sheet});
        }
    }
    parts.push_back({"xl/workbook.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas.openxmlformats.org/"
                     "spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships\"><sheets>" + sheets + "</sheets></workbook>"});
    parts.push_back({"xl/_rels/workbook.xml.rels",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats."
                     "org/package/2006/relationships\">" + rels + "</Relationships>"});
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
    auto extra = [](int n) {
        std::vector<std::pair<std::string, std::string>> p = workbook_of(2, [](int k) { return k; });
        for (int i = 0; i < n; ++i) p.push_back({"xl/media/x" + std::to_string(i) + ".bin", "x"});
        return p;
    };
    auto three_big = workbook_of(3, [](int k) { return k; }, std::size_t(12) << 20);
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
