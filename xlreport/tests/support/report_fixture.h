// SPDX-License-Identifier: GPL-3.0-or-later
// Test support for the report library: a fresh program folder with the
// built templates, records filled with recognisable texts, and the
// workbooks read back by an independent reader (python3 + openpyxl).
#ifndef XLREPORT_TESTS_REPORT_FIXTURE_H
#define XLREPORT_TESTS_REPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <tvmplat/platform.h>
#include <xlreport/report.h>

namespace xlrtest {

namespace fs = std::filesystem;

// A Windows-1251 character takes at most three bytes in UTF-8, so three per character and one
// spare hold any text: 4 characters get 13 bytes. The string is then cut to the length the
// conversion returns. The text must not be null, as strlen reads it.
inline std::string utf8(const char *cp1251) {
    std::string u(std::strlen(cp1251) * 3 + 1, '\0');
    u.resize(plat_Cp1251ToUtf8(cp1251, std::strlen(cp1251), u.data(), u.size()));
    return u;
}

// The whole field is cleared first, so a short text leaves no tail of a longer one written before
// it.
inline void set_text(char *field, std::size_t size, const std::string &utf8_text) {
    std::memset(field, 0, size);
    plat_Utf8ToCp1251(utf8_text.data(), utf8_text.size(), field, size);
}
// Takes the size from the field itself, so the field must be an array; a char pointer would give
// the size of the pointer.
#define SET(field, text) ::xlrtest::set_text(field, sizeof(field), text)

// Runs a program by argument vector and returns its standard output.
inline int run_capture(const std::vector<std::string> &argv, std::string &out) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The pipe's write end becomes the child's standard output; standard error still goes
        // where the test's own goes. Closing both original descriptors leaves descriptor 1 as the
        // child's only hold on the pipe.
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char *> v;
        for (const std::string &a : argv) v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        // Returns only on failure, so the argument vector must hold at least the program's name.
        // _exit then leaves without flushing stdio buffers or running exit handlers inherited from
        // the test process.
        execvp(v[0], v.data());
        _exit(127);
    }
    // While the parent held this end open, the read loop would never see the end of the output and
    // would hang.
    close(pipefd[1]);
    char buf[65536];
    ssize_t n;
    out.clear();
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    close(pipefd[0]);
    int status = 0;
    // Waited for only after the pipe is drained: a child with more output than the pipe holds
    // would block in write while the parent blocked here.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The reader prints one line per fact, tabs and line breaks escaped:
//   S <sheet> <name> <state>     C <sheet> <cell> <value>
//   M <sheet> <range>            A <active sheet index>
inline const char *kReaderScript = R"PY(
import sys, openpyxl
def esc(v): return str(v).replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')
wb = openpyxl.load_workbook(sys.argv[1])
print('A\t%d' % wb.index(wb.active))
for i, ws in enumerate(wb.worksheets, 1):
    print('S\t%d\t%s\t%s' % (i, esc(ws.title), ws.sheet_state))
    for m in ws.merged_cells.ranges: print('M\t%d\t%s' % (i, m.coord))
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None: print('C\t%d\t%s\t%s' % (i, c.coordinate, esc(c.value)))
)PY";

struct SheetView {
    std::string name, state;
    std::map<std::string, std::string> cells;
    std::vector<std::string> merges;
    // An absent cell and one with an empty text both give an empty string; only cells that have a
    // value get into the map.
    std::string at(const std::string &ref) const {
        auto it = cells.find(ref);
        return it == cells.end() ? std::string() : it->second;
    }
    bool merged(const std::string &range) const {
        for (const auto &m : merges)
            if (m == range) return true;
        return false;
    }
};

// active counts from 0 and stays -1 until the reader reports it, whereas the reader numbers sheets
// from 1: its sheet 1 is sheets[0].
struct BookView {
    bool ok = false;
    int active = -1;
    std::vector<SheetView> sheets;
};

// Undoes esc() in a single pass from the left, so an escaped backslash followed by "t" comes back
// as those two characters and not as a tab. A lone backslash at the end is kept.
inline std::string unescape(const std::string &s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        char n = s[++i];
        o += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return o;
}

// Empty fields are kept and n tabs give n + 1 fields; even an empty line gives one, so read_book
// may look at f[0] unchecked.
inline std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
        std::size_t t = line.find('\t', start);
        f.push_back(line.substr(start, t == std::string::npos ? std::string::npos : t - start));
        if (t == std::string::npos) return f;
        start = t + 1;
    }
}

// Debian's python3 with openpyxl; empty when there is none.
inline std::string reader_python() {
    // Worked out on the first call and kept for the whole run, a failed search included, so Python
    // is not started again for each test.
    static std::string found = [] {
        for (const char *p : {"/usr/bin/python3", "python3"}) {
            std::string out;
            if (run_capture({p, "-c", "import openpyxl"}, out) == 0) return std::string(p);
        }
        return std::string();
    }();
    return found;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body or
// SetUp; in a helper it would end only the helper.
#define REQUIRE_READER()                                                                 \
    do {                                                                                 \
        if (::xlrtest::reader_python().empty())                                          \
            GTEST_SKIP() << "python3-openpyxl is not installed (scripts/install-deps): " \
                            "the workbooks cannot be read back";                         \
    } while (0)

// ok stays false when the reader fails or reports no sheet, so callers should check it before they
// index sheets.
inline BookView read_book(const std::string &path) {
    BookView b;
    std::string out;
    if (run_capture({reader_python(), "-c", kReaderScript, path}, out) != 0) return b;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::vector<std::string> f = split_tabs(out.substr(start, end - start));
        start = end + 1;
        if (f[0] == "A" && f.size() == 2) b.active = std::atoi(f[1].c_str());
        if (f[0] == "S" && f.size() == 4) b.sheets.push_back({unescape(f[2]), f[3], {}, {}});
        // The reader prints the A line first and each S line before the M and C lines of its
        // sheet. This skips the A line, whose index would be no sheet number; for the later lines
        // the sheet has already been added.
        if (b.sheets.empty()) continue;
        SheetView &s = b.sheets[std::size_t(std::atoi(f[1].c_str()) - 1)];
        if (f[0] == "M" && f.size() == 3) s.merges.push_back(f[2]);
        if (f[0] == "C" && f.size() == 4) s.cells[f[2]] = unescape(f[3]);
    }
    b.ok = !b.sheets.empty();
    return b;
}

struct Message {
    std::string caption, text;  // UTF-8
};

// A program folder of its own per test, with the built templates.
class ReportTest : public ::testing::Test {
protected:
    fs::path dir;
    std::vector<Message> messages;

    void SetUp() override {
        const char *bin = std::getenv("TVM_TEST_BIN");
        ASSERT_NE(bin, nullptr) << "TVM_TEST_BIN names the build's bin folder";
        // mkdtemp writes the folder's name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/xlreport-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char *sub : {"template_xml", "xls_template"})
            fs::copy(fs::path(bin) / sub, dir / sub, fs::copy_options::recursive);
        SetReportProgramDir(dir.c_str());
        SetReportMessageProc(&ReportTest::on_message, this);
        setenv("TVM_NO_SHOW", "1", 1);
    }
    // The library holds a pointer to this test object as the message context; it is withdrawn
    // here, before gtest destroys the object.
    void TearDown() override {
        SetReportMessageProc(nullptr, nullptr);
        SetReportProgramDir(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Static because the library takes a plain function pointer; the object comes back through
    // ctx.
    static void on_message(int32_t, const char *caption, const char *text, void *ctx) {
        static_cast<ReportTest *>(ctx)->messages.push_back({utf8(caption), utf8(text)});
    }
    std::vector<fs::path> files_in(const fs::path &sub) const {
        std::vector<fs::path> v;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(sub, ec)) v.push_back(e.path());
        return v;
    }
};

// All bytes are zeroed, so channels that a test does not fill have HasData and nRows at 0 and pDev
// is null.
inline std::unique_ptr<TAllTextToExcel> new_record(int32_t kind) {
    auto rec = std::make_unique<TAllTextToExcel>();
    std::memset(rec.get(), 0, sizeof *rec);
    rec->Kind = kind;
    rec->Size = XLR_RECORD_SIZE;
    rec->Marker = XLR_MARKER;
    return rec;
}

// Recognisable texts: header pair p of channel c reads "c<c>p<p>", point
// row r column k reads "c<c>r<r>k<k>".
inline void fill_channel(TTextToExcel_Channel &ch, int c, int rows) {
    // The position in this list is the p of the text: p6 is Spare[0], p10 RefModel, p17
    // UnitHead[0]. The pointers have lost the array sizes, hence the explicit XLR_TEXT below.
    // Title loses its p0 text again to the sentence set afterwards.
    char *fields[] = {ch.Title,       ch.Owner,       ch.Device,     ch.SerialNo, ch.Signal,   ch.MethodDoc,
                      ch.Spare[0],    ch.Spare[1],    ch.Spare[2],   ch.Spare[3], ch.RefModel, ch.RefSerial,
                      ch.RefRange,    ch.RefClass,    ch.Temp,       ch.Higr,     ch.Patm,     ch.UnitHead[0],
                      ch.UnitHead[1], ch.UnitHead[2], ch.UnitHead[3]};
    for (int p = 0; p < 21; ++p) set_text(fields[p], XLR_TEXT, "c" + std::to_string(c) + "p" + std::to_string(p));
    SET(ch.Title, "периодической поверки датчика давления " + std::to_string(c));
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < XLR_ROW_TEXTS; ++k)
            set_text(ch.PointRows[r][k], XLR_TEXT,
                     "c" + std::to_string(c) + "r" + std::to_string(r) + "k" + std::to_string(k));
    // With rows 0 the channel has its header texts but no data. The count is not checked against
    // PointRows, so callers must stay within that array.
    ch.HasData = rows > 0;
    ch.nRows = rows;
    SET(ch.Conclusion, "Результаты поверки датчика давления  АИР-20, зав. № " + std::to_string(c) + " положительны.");
    SET(ch.Date, "2026.12.16");
    SET(ch.FIO, "Иванов И. И. " + std::to_string(c));
    SET(ch.SheetName, "SN-" + std::to_string(1000 + c));
}

inline std::string cell(char col, int row) { return std::string(1, col) + std::to_string(row); }

}  // namespace xlrtest

#endif
