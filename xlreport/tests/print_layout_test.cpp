// SPDX-License-Identifier: GPL-3.0-or-later
// Printed protocols: every kind of workbook, filled with the longest texts
// its fields carry, converted to PDF by LibreOffice and read back with
// poppler's pdftotext.  Every label and value must be found whole (its words
// in order, wrapped lines allowed), and every page must carry the point
// table's heading, the sensor's serial number, the date and "Лист N из M".
// Page images are kept in <build>/tests/report-pages for a person to look at.
#include "support/report_fixture.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include <tvm/tdev.h>
#include <tvmtest/build_paths.h>

using namespace xlrtest;

namespace {

// A text of exactly n characters made of words (Cyrillic and Latin, capitals
// and digits), distinct per seed: the worst a field of that size can carry.
std::string long_text(std::size_t n, int seed) {
    static const char *const words[] = {"Всероссийский", "научно-исследовательский",
                                        "ИНСТИТУТ",      "метрологии",
                                        "Ш-2026",        "ЖЩЮЫ",
                                        "давления",      "WMQ",
                                        "отдел",         "№17",
                                        "измерений"};
    std::string t = std::to_string(seed) + "-";
    for (int k = seed;; ++k) {
        const std::string w = std::string(" ") + words[std::size_t(k) % std::size(words)];
        // Count characters, not bytes: the fields hold Windows-1251.
        auto chars = [](const std::string &s) {
            std::size_t c = 0;
            for (unsigned char b : s) c += (b & 0xC0) != 0x80;
            return c;
        };
        if (chars(t + w) > n) {
            while (chars(t) < n) t += "Щ";
            return t;
        }
        t += w;
    }
}

// A token without blanks of n characters (serial numbers, class).
std::string token(std::size_t n, int seed) {
    std::string t = "W" + std::to_string(seed) + "-";
    while (t.size() < n) t += char('0' + t.size() % 10);
    return t;
}

struct Word {
    int page;
    double x0, y0, x1, y1;
    std::string text;
};

std::string unxml(std::string s) {
    const std::pair<const char *, const char *> ents[] = {{"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""},
                                                          {"&#39;", "'"}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto &[from, to] : ents)
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
            s.replace(at, std::strlen(from), to);
    return s;
}

// Words with their boxes, from pdftotext -bbox.
std::vector<Word> pdf_words(const std::string &pdf, int &pages) {
    std::string out;
    run_capture({"pdftotext", "-bbox", pdf, "-"}, out);
    std::vector<Word> words;
    pages = 0;
    static const std::regex word_re(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    static const std::regex page_re(R"re(<page width="([\d.]+)")re");
    std::istringstream in(out);
    double width = 1e9;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (line.find("<page ") != std::string::npos) {
            ++pages;
            if (std::regex_search(line, m, page_re)) width = std::stod(m[1]);
        }
        // a word beyond the page's edge is not printed: it does not count
        if (std::regex_search(line, m, word_re) && std::stod(m[3]) <= width + 0.5)
            words.push_back({pages, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), unxml(m[5])});
    }
    return words;
}

// The text of one page as pdftotext -layout lays it out.
std::string page_layout(const std::string &pdf, int page) {
    std::string out;
    run_capture({"pdftotext", "-layout", "-f", std::to_string(page), "-l", std::to_string(page), pdf, "-"}, out);
    return out;
}

std::string without_blanks(const std::string &s) {
    std::string o;
    for (unsigned char c : s)
        if (!std::isspace(c)) o += char(c);
    return o;
}

// The text, blanks aside, as a chain of words on one page: each next word
// follows on the same line, or starts a following line under the words so
// far (a wrapped cell).  A cut-off text lacks its end and is not found.
bool found_whole(const std::string &text, const std::vector<Word> &words, int page) {
    const std::string target = without_blanks(text);
    if (target.empty()) return true;
    for (const Word &first : words) {
        if (first.page != page || first.text.empty()) continue;
        // The first word may carry a neighbour's text before the value.
        std::size_t pos = std::string::npos;
        for (std::size_t k = 0; k < first.text.size() && pos == std::string::npos; ++k) {
            const std::string tail = first.text.substr(k);
            if (target.compare(0, tail.size(), tail) == 0 || tail.rfind(target, 0) == 0)
                pos = std::min(tail.size(), target.size());
        }
        if (pos == std::string::npos) continue;
        const Word *cur = &first;
        double left = first.x0, right = first.x1;
        while (pos < target.size()) {
            const Word *next = nullptr;
            for (const Word &w : words) {
                if (w.page != page || &w == cur || w.text.empty()) continue;
                const std::string rest = target.substr(pos);
                if (rest.compare(0, std::min(rest.size(), w.text.size()), w.text, 0,
                                 std::min(rest.size(), w.text.size())) != 0)
                    continue;
                const double h = cur->y1 - cur->y0;
                // The next word to the right continues the line; a wide blank
                // (a stretched line) is allowed when no other cell's word
                // stands between.
                auto right_of_cur = [&](const Word &u) {
                    return u.page == page && &u != cur && std::fabs(u.y0 - cur->y0) < 0.3 * h && u.x0 >= cur->x1 - 0.5;
                };
                bool nearest = right_of_cur(w);
                for (const Word &u : words)
                    if (nearest && &u != &w && right_of_cur(u) && u.x0 < w.x0) nearest = false;
                const bool same_line = nearest && w.x0 - cur->x1 < 4 * h;
                const bool next_line = w.y0 - cur->y0 > 0.5 * h && w.y0 - cur->y0 < 1.8 * h && w.x0 < right + 2 &&
                                       w.x1 > left - 2;
                if (same_line || (next_line && !next)) next = &w;
                if (same_line) break;
            }
            if (!next) break;
            pos += std::min(next->text.size(), target.size() - pos);
            left = std::min(left, next->x0);
            right = std::max(right, next->x1);
            cur = next;
        }
        if (pos >= target.size()) return true;
    }
    return false;
}

std::string date_today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char s[40];
    std::snprintf(s, sizeof s, "%04d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return s;
}

// Texts printed over one another: a text that ran out of its cell (a row
// too low for its lines, a footer section over its neighbour).
std::string overlapping(const std::vector<Word> &words, int page) {
    for (std::size_t a = 0; a < words.size(); ++a)
        for (std::size_t b = a + 1; b < words.size(); ++b) {
            const Word &p = words[a], &q = words[b];
            if (p.page != page || q.page != page) continue;
            const double w = std::min(p.x1, q.x1) - std::max(p.x0, q.x0);
            const double h = std::min(p.y1, q.y1) - std::max(p.y0, q.y0);
            // Lines of text boxes touch by their leading: a quarter of a line is more.
            if (w > 0.5 && h > 0.25 * std::min(p.y1 - p.y0, q.y1 - q.y0)) return p.text + " / " + q.text;
        }
    return {};
}

struct Printed {
    std::string name;  // kind and rows, for messages and page images
    std::string workbook;
    std::vector<int> heading_rows;  // rows repeated on every page
    // Per visible worksheet: the serial number its footer names.
    std::vector<std::string> serials;
    std::string date;
};

class PrintLayoutTest : public ReportTest {
protected:
    TDev dev{};

    void fill_longest(TTextToExcel_Channel &ch, int c, int rows) {
        ch.HasData = rows > 0;
        ch.nRows = rows;
        SET(ch.Title, "периодической поверки датчика давления");
        set_text(ch.Owner, XLR_TEXT, long_text(79, 10 * c + 1));
        set_text(ch.Device, XLR_TEXT, long_text(39, 10 * c + 2) + "  " + long_text(38, 10 * c + 3));
        set_text(ch.SerialNo, XLR_TEXT, serial(c));
        SET(ch.Signal, "ток");
        set_text(ch.MethodDoc, XLR_TEXT, long_text(79, 10 * c + 4));
        for (int k = 0; k < 4; ++k) set_text(ch.Spare[k], XLR_TEXT, long_text(40, 10 * c + 5 + k));
        SET(ch.RefModel, "TVM-160");
        set_text(ch.RefSerial, XLR_TEXT, token(30, c));
        SET(ch.RefRange, "-101...250000 кПа");
        set_text(ch.RefClass, XLR_TEXT, token(11, c));
        SET(ch.Temp, "+23.5±.5");
        SET(ch.Higr, "100.0±10");
        SET(ch.Patm, "101.3250");
        for (auto &head : ch.UnitHead) SET(head, "кгс/см2 (избыточное)");
        for (int r = 0; r < rows; ++r) {
            char t[7][32];
            std::snprintf(t[0], 32, "-100000.0...6%07d.0", r);
            std::snprintf(t[1], 32, "6%07d.%04d", r, c);
            std::snprintf(t[2], 32, "-6%07d.%04d", r, c);
            std::snprintf(t[3], 32, "-2%02d.%04d", r, c);
            std::snprintf(t[4], 32, "-1%03d.%03d", r, c);
            std::snprintf(t[5], 32, "1%02d.%03d", r, c);
            std::snprintf(t[6], 32, "6%04d.%04d", r, c);
            for (int k = 0; k < 7; ++k) set_text(ch.PointRows[r][k], XLR_TEXT, t[k]);
        }
        set_text(ch.Conclusion, sizeof ch.Conclusion, long_text(159, 10 * c + 9));
        SET(ch.Date, "2026.12.16");
        set_text(ch.FIO, XLR_TEXT, long_text(32, 10 * c));
        set_text(ch.SheetName, XLR_TEXT, serial(c));
    }
    static std::string serial(int c) { return token(20, 1000 + c); }

    Printed protocol(int32_t kind, int rows_a, int rows_b) {
        // the protocol's number and the reference's certificate, as long as they come
        const std::string number = token(40, 90), certificate = long_text(170, 91);
        std::string n1251(number.size() * 2 + 1, '\0'), c1251(certificate.size() * 2 + 1, '\0');
        n1251.resize(plat_Utf8ToCp1251(number.data(), number.size(), n1251.data(), n1251.size()));
        c1251.resize(plat_Utf8ToCp1251(certificate.data(), certificate.size(), c1251.data(), c1251.size()));
        SetReportLabNote(n1251.c_str(), c1251.c_str());
        auto rec = new_record(kind);
        fill_longest(rec->Chan[0], 1, rows_a);
        fill_longest(rec->Chan[2], 3, rows_b);
        EXPECT_EQ(FormReport(rec.get()), XLR_OK);
        SetReportLabNote(nullptr, nullptr);
        return {std::string(kind == XLR_KIND_VERIFICATION ? "verification" : "calibration"),
                GetLastReportPath(),
                {30, 31},
                {serial(1), serial(3)},
                "2026.12.16"};
    }

    Printed relay() {
        dev.Size = TDEV_SIZE;
        auto full = [](char *field, std::size_t size, const std::string &utf8_text) {
            // Filled to the last byte: a field without a terminator.
            std::string t(size + 8, '\0');
            plat_Utf8ToCp1251(utf8_text.data(), utf8_text.size(), t.data(), t.size());
            std::memcpy(field, t.data(), size);
        };
        full(dev.Cond.OwnerName, sizeof dev.Cond.OwnerName, long_text(80, 71));
        full(dev.I_sn, sizeof dev.I_sn, token(30, 72));
        dev.I_cPDE = -2147483647;
        full(dev.Cond.Class, sizeof dev.Cond.Class, token(11, 73));
        full(dev.Cond.Temp, sizeof dev.Cond.Temp, "+23.5±.5");
        full(dev.Cond.Patm, sizeof dev.Cond.Patm, "101.3250");
        full(dev.Cond.Higr, sizeof dev.Cond.Higr, "100.0±10");
        full(dev.Cond.FIO, sizeof dev.Cond.FIO, long_text(32, 74));
        std::vector<std::string> serials;
        for (int c = 0; c < 4; ++c) {
            full(dev.Sens[c].SN, sizeof dev.Sens[c].SN, token(20, 2000 + c));
            serials.push_back(token(20, 2000 + c));
            TRelay &r = dev.Relay[c];
            r.P1_on = -99999.999f + float(c);
            r.P1_off = 159999.999f - float(c);
            r.P2_on = -12345.678f;
            r.P2_off = 98765.432f;
        }
        const std::string certificate = long_text(170, 92);
        std::string c1251(certificate.size() * 2 + 1, '\0');
        c1251.resize(plat_Utf8ToCp1251(certificate.data(), certificate.size(), c1251.data(), c1251.size()));
        SetReportLabNote(nullptr, c1251.c_str());
        auto rec = new_record(XLR_KIND_RELAY);
        rec->pDev = &dev;
        EXPECT_EQ(FormReport(rec.get()), XLR_OK);
        SetReportLabNote(nullptr, nullptr);
        // One worksheet; its footer names all four serial numbers.
        return {"relay", GetLastReportPath(), {}, {serials[0]}, date_today()};
    }

    Printed archive(int items) {
        struct List {
            int items;
        } list{items};
        XlListView view{&list, [](void *ctx) { return int32_t(static_cast<List *>(ctx)->items); },
                        [](void *, int32_t col) { return int32_t(col < 7); },
                        [](void *, int32_t item, int32_t col, char *buf, int32_t size) {
                            // Date, time, event, parameter, value, unit, note; the first
                            // item has the longest text a list gives (1023) in every column.
                            const std::size_t lengths[7] = {10, 8, 60, 40, 14, 10, 300};
                            const std::string t = item == 0  ? long_text(1023, col)
                                                  : col == 0 ? "16.12.2026"
                                                  : col == 1 ? "23:59:59"
                                                             : long_text(lengths[col], 100 * item + col);
                            std::string w(t.size() + 1, '\0');
                            w.resize(plat_Utf8ToCp1251(t.data(), t.size(), w.data(), w.size()));
                            std::snprintf(buf, std::size_t(size), "%s", w.c_str());
                            return int32_t(0);
                        }};
        EXPECT_EQ(Archive2excell(&view), 0);
        const fs::path kept = dir / ("archive-" + std::to_string(items) + ".xlsx");
        fs::rename(GetLastReportPath(), kept);
        return {"archive", kept.string(), {4}, {}, ""};
    }
};

TEST_F(PrintLayoutTest, EveryPageIdentifiedAndNothingCutOff) {
    REQUIRE_READER();
    if (!ReportPdfAvailable())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed: the printed protocols are not checked";
    std::string out;
    if (run_capture({"pdftotext", "-v"}, out) == 127)
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed: the printed protocols are not checked";

    std::vector<Printed> printed = {protocol(XLR_KIND_VERIFICATION, 5, 40), protocol(XLR_KIND_CALIBRATION, 5, 40),
                                    relay(), archive(5), archive(40)};
    // One LibreOffice run converts them all, with a profile of its own.
    const fs::path pdf_dir = dir / "pdf";
    fs::create_directory(pdf_dir);
    std::vector<std::string> argv = {"soffice",      "-env:UserInstallation=file://" + (dir / "profile").string(),
                                     "--headless",   "--norestore",
                                     "--convert-to", "pdf",
                                     "--outdir",     pdf_dir.string()};
    for (const Printed &p : printed) argv.push_back(p.workbook);
    ASSERT_EQ(run_capture(argv, out), 0) << out;

    const fs::path pages_dir = fs::path(tvmtest::built::build("tests/report-pages"));
    fs::create_directories(pages_dir);
    for (const Printed &p : printed) {
        const std::string pdf = (pdf_dir / fs::path(p.workbook).filename().replace_extension(".pdf")).string();
        SCOPED_TRACE(p.name + ": " + pdf);
        ASSERT_TRUE(fs::exists(pdf));
        int pages = 0;
        const std::vector<Word> words = pdf_words(pdf, pages);
        ASSERT_GT(pages, 0);
        // a relay check is one table: its statements and signature stay with it
        if (p.name == "relay") {
            EXPECT_EQ(pages, 1);
        }
        const BookView book = read_book(p.workbook);
        ASSERT_TRUE(book.ok);

        // Which worksheet each page prints: the one whose serial number its footer names.
        std::vector<const SheetView *> visible;
        for (const SheetView &s : book.sheets)
            if (s.state == "visible") visible.push_back(&s);
        std::vector<int> sheet_of(std::size_t(pages) + 1, 0);
        for (int page = 1; page <= pages; ++page)
            for (std::size_t s = 0; s < p.serials.size(); ++s)
                if (found_whole("Зав. № " + p.serials[s], words, page)) sheet_of[std::size_t(page)] = int(s);

        for (int page = 1; page <= pages; ++page) {
            SCOPED_TRACE("page " + std::to_string(page) + " of " + std::to_string(pages));
            const std::string layout = page_layout(pdf, page);
            EXPECT_EQ(overlapping(words, page), "");
            EXPECT_NE(without_blanks(layout).find(
                          without_blanks("Лист " + std::to_string(page) + " из " + std::to_string(pages))),
                      std::string::npos)
                << layout;
            if (!p.serials.empty()) {  // the footer
                bool named = false;
                for (const std::string &sn : p.serials) named = named || found_whole("Зав. № " + sn, words, page);
                EXPECT_TRUE(named) << "no serial number on the page";
            }
            if (!p.date.empty()) {
                EXPECT_TRUE(found_whole(p.date, words, page));
            }
            const SheetView &sheet = *visible[std::size_t(sheet_of[std::size_t(page)])];
            for (int row : p.heading_rows)
                for (const auto &[ref, text] : sheet.cells) {
                    int r = std::atoi(ref.c_str() + ref.find_first_of("0123456789"));
                    if (r == row) {
                        EXPECT_TRUE(found_whole(text, words, page)) << "heading " << ref << ": " << text;
                    }
                }
        }
        // Every label and every value of every printed worksheet, whole.
        for (std::size_t s = 0; s < visible.size(); ++s)
            for (const auto &[ref, text] : visible[s]->cells) {
                bool whole = false;
                for (int page = 1; page <= pages && !whole; ++page)
                    whole = sheet_of[std::size_t(page)] == int(s) && found_whole(text, words, page);
                EXPECT_TRUE(whole) << visible[s]->name << "!" << ref << " not whole: " << text;
            }
        // Page images for a person to look at.
        const std::string stem = (pages_dir / (p.name + "-" + fs::path(p.workbook).stem().string().substr(0, 0) +
                                               std::to_string(&p - printed.data())))
                                     .string();
        run_capture({"pdftoppm", "-png", "-r", "60", pdf, stem}, out);
        fs::copy_file(pdf, stem + ".pdf", fs::copy_options::overwrite_existing);
    }
}

}  // namespace
