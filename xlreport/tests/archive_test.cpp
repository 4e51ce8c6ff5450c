// SPDX-License-Identifier: GPL-3.0-or-later
// Archive2excell over a list view of our own, and GetVersionDll.
#include "support/report_fixture.h"

#include <ctime>

using namespace xlrtest;

namespace {

// A list view held in memory: items of texts (UTF-8).
struct ListView {
    // The texts are indexed as items[item][col]. text() checks col against columns and not against
    // the row's own length, so each row must hold at least that many texts.
    std::vector<std::vector<std::string>> items;
    int columns = 0;
    int column_questions = 0;

    // The view keeps a bare pointer to this object, so the ListView must stay alive and in place
    // while the view is in use.
    XlListView view() { return {this, &ListView::count, &ListView::column, &ListView::text}; }
    static int32_t count(void *ctx) { return int32_t(static_cast<ListView *>(ctx)->items.size()); }
    static int32_t column(void *ctx, int32_t col) {
        ListView *v = static_cast<ListView *>(ctx);
        // Each question is counted, also the one answered "no", so that a test can see where the
        // library stopped asking.
        ++v->column_questions;
        return col < v->columns;
    }
    static int32_t text(void *ctx, int32_t item, int32_t col, char *buf, int32_t size) {
        ListView *v = static_cast<ListView *>(ctx);
        // Refuses before either index is used, leaving buf as it was.
        if (item < 0 || item >= int32_t(v->items.size()) || col < 0 || col >= v->columns) return -1;
        const std::string &u = v->items[std::size_t(item)][std::size_t(col)];
        // A Windows-1251 text takes one byte per character, never more than its UTF-8 form, so
        // this size is enough. The result is then cut to the length the conversion returns.
        std::string w(u.size() + 1, '\0');
        w.resize(plat_Utf8ToCp1251(u.data(), u.size(), w.data(), w.size()));
        // snprintf ends the text with a zero and keeps at most size - 1 characters of a longer
        // one.
        std::snprintf(buf, std::size_t(size), "%s", w.c_str());
        return 0;
    }
};

ListView make_list(int n, int columns) {
    ListView v;
    v.columns = columns;
    for (int k = 0; k < n; ++k) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) row.push_back("запись " + std::to_string(k) + "/" + std::to_string(c));
        v.items.push_back(row);
    }
    return v;
}

std::string utc_date(const char *fmt) {
    // UTC, as the library's archive name and heading are expected to be. With "%02d_%02d_%d" the
    // 5th of March 2026 gives "05_03_2026".
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char s[64];
    std::snprintf(s, sizeof s, fmt, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return s;
}

class ArchiveTest : public ReportTest {};

TEST_F(ArchiveTest, OneDataRowPerItem) {
    REQUIRE_READER();
    struct Case {
        int items;
        int data_rows;
    };  // rows 5.. that stay for the items
    // No items still leave one empty data row, so data_rows is the item count but at least 1.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {10, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items");
        ListView v = make_list(c.items, 3);
        XlListView lv = v.view();
        ASSERT_EQ(Archive2excell(&lv), 0);
        const std::string path = GetLastReportPath();
        EXPECT_EQ(fs::path(path), dir / (utc_date("Архив SPK от %02d_%02d_%d") + ".xlsx"));
        BookView b = read_book(path);
        ASSERT_TRUE(b.ok);
        const SheetView &s = b.sheets[0];
        EXPECT_EQ(s.at("H2"), utc_date("Архив SPK от %02d.%02d.%04d"));
        // Item k stands in row 5 + k and its column 0 in B, so text 2 of item 1 is read from D6.
        for (int k = 0; k < c.items; ++k)
            for (int col = 0; col < 3; ++col)
                EXPECT_EQ(s.at(std::string(1, char('B' + col)) + std::to_string(5 + k)),
                          "запись " + std::to_string(k) + "/" + std::to_string(col));
        EXPECT_EQ(s.at("E5"), "");  // no fourth column
        // The note below the table sits right after the data rows.
        EXPECT_EQ(s.at("A" + std::to_string(6 + c.data_rows)).rfind("Выгружено", 0), 0u);
        // With three columns the questions are 0, 1 and 2, answered yes, and 3, answered no: four
        // in all.
        EXPECT_EQ(v.column_questions, 4);  // asked until the first failure
    }
}

TEST_F(ArchiveTest, LongTextsAreCutTo1023Characters) {
    REQUIRE_READER();
    ListView v = make_list(1, 2);
    // text() keeps size - 1 characters, so 1023 of the 5000 are what a buffer of 1024 bytes
    // yields.
    v.items[0][0] = std::string(5000, 'x');
    // These characters have a meaning in XML and must come back unchanged from the cell.
    v.items[0][1] = "<&>\"'";
    XlListView lv = v.view();
    ASSERT_EQ(Archive2excell(&lv), 0);
    BookView b = read_book(GetLastReportPath());
    EXPECT_EQ(b.sheets.at(0).at("B5"), std::string(1023, 'x'));
    EXPECT_EQ(b.sheets.at(0).at("C5"), "<&>\"'");
}

TEST_F(ArchiveTest, ExistingArchiveOfTheDayIsOverwritten) {
    REQUIRE_READER();
    // Both archives get the name of the same day. The longer one goes first, so a row left over
    // from it would show in B6.
    ListView first = make_list(5, 1), second = make_list(1, 1);
    second.items[0][0] = "второй";
    XlListView a = first.view(), b = second.view();
    ASSERT_EQ(Archive2excell(&a), 0);
    ASSERT_EQ(Archive2excell(&b), 0);
    BookView book = read_book(GetLastReportPath());
    EXPECT_EQ(book.sheets.at(0).at("B5"), "второй");
    EXPECT_EQ(book.sheets.at(0).at("B6"), "");
}

TEST_F(ArchiveTest, FailuresGiveTheirResults) {
    // A view without callbacks is refused like a missing one, before anything is asked of it.
    XlListView none{nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(Archive2excell(nullptr), -1);
    EXPECT_EQ(Archive2excell(&none), -1);

    ListView v = make_list(2, 2);
    XlListView lv = v.view();
    const fs::path tpl = dir / "xls_template" / "Архив SPK.xlsx";
    // With the template moved away there is nothing to copy, and the message names the path that
    // was tried.
    fs::rename(tpl, dir / "saved.xlsx");
    EXPECT_EQ(Archive2excell(&lv), XLR_ARCH_NO_COPY);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Ошибка формирования протокола");
    EXPECT_EQ(messages[0].text, "Недоступен файл шаблона \n " + tpl.string());

    // Now a file of that name exists but is not a workbook: another result, and no archive of the
    // day may remain.
    std::FILE *f = std::fopen(tpl.c_str(), "wb");
    std::fputs("garbage", f);
    std::fclose(f);
    EXPECT_EQ(Archive2excell(&lv), XLR_ARCH_OPEN_FAILED);
    EXPECT_FALSE(fs::exists(dir / (utc_date("Архив SPK от %02d_%02d_%d") + ".xlsx")));
}

TEST(VersionTest, BufferMustHoldTheTextAndOneMore) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    // The text has 28 characters and 29 bytes with its terminator, yet 29 is refused and the
    // buffer stays untouched; 30 is the least size taken.
    EXPECT_EQ(GetVersionDll(buf, 29), -1);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(GetVersionDll(buf, 30), 0);
    EXPECT_EQ(std::strlen(buf), 28u);
    EXPECT_EQ(std::string(buf).rfind("Build: ", 0), 0u);
    // "Build: Mmm dd yyyy  hh:mm:ss"
    const std::string text = buf;
    // "Build: " fills places 0 to 6, the date 7 to 17 and the two spaces 18 and 19. The time
    // starts at 20, which puts its colons at 22 and 25.
    EXPECT_EQ(text.substr(18, 2), "  ");
    EXPECT_EQ(text[22], ':');
    EXPECT_EQ(text[25], ':');
    EXPECT_EQ(GetVersionDll(nullptr, 64), -1);
    EXPECT_EQ(GetVersionDll(buf, -5), -1);
}

}  // namespace
