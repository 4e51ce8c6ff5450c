// SPDX-License-Identifier: GPL-3.0-or-later
// Showing a protocol (xdg-open) and its PDF copy (soffice): argument
// vectors checked with stand-in programs on PATH; a real LibreOffice, where
// installed, converts every kind of workbook the library writes.
#include "support/report_fixture.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include <tvm/tdev.h>

using namespace xlrtest;

namespace {

class ShowPdfTest : public ReportTest {
protected:
    fs::path tools;
    std::map<std::string, std::string> saved_env;  // variables the tests change

    void SetUp() override {
        ReportTest::SetUp();
        tools = dir / "tools";
        fs::create_directory(tools);
        for (const char *name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"})
            if (const char *v = std::getenv(name)) saved_env[name] = v;
    }
    void TearDown() override {
        for (const char *name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"}) {
            auto it = saved_env.find(name);
            // A variable without an entry was unset before the test, so it is unset again; setting
            // it to an empty string would leave a different environment behind.
            it == saved_env.end() ? unsetenv(name) : setenv(name, it->second.c_str(), 1);
        }
        ReportTest::TearDown();
    }
    std::string saved(const char *name) { return saved_env.count(name) ? saved_env[name] : ""; }
    // A stand-in program: writes its arguments, one per line, to <name>.args.
    void stand_in(const char *name, const std::string &extra = "") {
        const fs::path script = tools / name;
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (tools / name).string() << ".args\"\n"
                              << extra;
        chmod(script.c_str(), 0755);
        setenv("PATH", (tools.string() + ":" + saved("PATH")).c_str(), 1);
    }
    std::vector<std::string> args_of(const char *name, int wait_ms) {
        const fs::path log = tools / (std::string(name) + ".args");
        // Polls in steps of 10 ms, as the program may still be starting when the library call has
        // returned. If no log appears within wait_ms, the stream below fails to open and the
        // result is an empty vector, which the tests read as "not started".
        for (int waited = 0; waited < wait_ms && !fs::exists(log); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it finish writing
        std::vector<std::string> v;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    }
    // Channels 0 and 2 get 12 and 2 rows, while channel 1 between them stays zeroed with HasData
    // unset. The check is an EXPECT because gtest's ASSERT macros return without a value and
    // cannot stand in a function that returns a string.
    std::string write_protocol(int32_t kind) {
        auto rec = new_record(kind);
        fill_channel(rec->Chan[0], 1, 12);
        fill_channel(rec->Chan[2], 3, 2);
        TDev dev{};
        dev.Size = TDEV_SIZE;
        std::strcpy(dev.Sens[0].SN, "R1");
        dev.Relay[0].P1_on = 100.0f;
        dev.Relay[0].P1_off = -9e31f;
        // The record only points at this local, so both have to live until FormReport is done;
        // neither is used after that.
        rec->pDev = &dev;
        EXPECT_EQ(FormReport(rec.get()), XLR_OK);
        return GetLastReportPath();
    }
};

TEST_F(ShowPdfTest, ShownWithXdgOpenByArgumentVector) {
    stand_in("xdg-open");
    setenv("DISPLAY", ":77", 1);
    // ReportTest::SetUp has set this variable, and while it is set nothing is shown, as the next
    // test checks.
    unsetenv("TVM_NO_SHOW");
    const std::string path = write_protocol(XLR_KIND_VERIFICATION);
    const std::vector<std::string> args = args_of("xdg-open", 5000);
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], path);  // one argument, blanks and all
    // Guards the check above: without a blank in the path, a single argument would prove nothing
    // about word splitting.
    EXPECT_NE(path.find(' '), std::string::npos);
}

TEST_F(ShowPdfTest, NotShownWithoutDisplayOrWhenSwitchedOff) {
    stand_in("xdg-open");
    struct Case {
        const char *display;
        const char *wayland;
        const char *no_show;
    };
    // Each case has one reason not to show: the first lacks a display but is not switched off, the
    // other two have an X or a Wayland display and are switched off.
    const Case cases[] = {{nullptr, nullptr, nullptr}, {":77", nullptr, "1"}, {nullptr, "wayland-0", "1"}};
    for (const Case &c : cases) {
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
        c.no_show ? setenv("TVM_NO_SHOW", c.no_show, 1) : unsetenv("TVM_NO_SHOW");
        write_protocol(XLR_KIND_CALIBRATION);
    }
    // One wait serves all three cases, since a start in whichever of them would leave the same
    // log.
    EXPECT_TRUE(args_of("xdg-open", 300).empty());
}

// soffice reads '%' in a path as a URL escape (and converts nothing): it is
// given a copy under a plain name in a private folder, whatever the
// workbook's folder is called; the PDF lands beside the workbook.
TEST_F(ShowPdfTest, PdfBesideTheWorkbookWhateverTheFolderIsCalled) {
    // $7 and $8 are the output folder and the workbook, args[6] and args[7] in the checks below;
    // report.xlsx thus gives report.pdf in the private folder.
    stand_in("soffice", "b=$(basename \"$8\" .xlsx)\necho '%PDF-1.4' > \"$7/$b.pdf\"\n");
    for (const char *folder : {"", "lab;50%20%", "100% проверка; копия"}) {
        SCOPED_TRACE(folder);
        const fs::path program = *folder ? dir / folder : dir;
        if (*folder) {
            fs::create_directory(program);
            for (const char *sub : {"template_xml", "xls_template"})
                fs::copy(dir / sub, program / sub, fs::copy_options::recursive);
            SetReportProgramDir(program.c_str());
        }
        const std::string path = write_protocol(XLR_KIND_VERIFICATION);
        ASSERT_EQ(path.rfind(program.string() + "/", 0), 0u) << path;
        // Drops the log of the round before, otherwise args_of would return at once with the old
        // arguments. On the first round there is nothing to remove, which is no error.
        fs::remove(tools / "soffice.args");
        ASSERT_EQ(ConvertReportToPdf(path.c_str()), 0);
        const std::vector<std::string> args = args_of("soffice", 1000);
        ASSERT_EQ(args.size(), 8u);
        const std::string own = args[6];  // the private folder
        // The profile lies beside the output folder under one parent, so the check that this
        // parent is gone covers both.
        EXPECT_EQ(args[0], "-env:UserInstallation=file://" + fs::path(own).parent_path().string() + "/profile");
        EXPECT_EQ(own.rfind("/tmp/tvm-soffice-", 0), 0u);
        EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
                  (std::vector<std::string>{"--headless", "--norestore", "--convert-to", "pdf", "--outdir", own,
                                            own + "/report.xlsx"}));
        for (const std::string &a : args) EXPECT_EQ(a.find_first_of("%;"), std::string::npos) << a;
        const fs::path pdf = fs::path(path).replace_extension(".pdf");
        ASSERT_TRUE(fs::exists(pdf));
        std::ifstream in(pdf);
        std::string head;
        std::getline(in, head);
        EXPECT_EQ(head, "%PDF-1.4");
        EXPECT_FALSE(fs::exists(fs::path(own).parent_path())) << "the private folder is left behind";
        EXPECT_EQ(files_in(fs::path(path).parent_path()).size(), 2u);  // the workbook and its PDF
    }
}

TEST_F(ShowPdfTest, PdfFailuresAreReported) {
    const std::string path = write_protocol(XLR_KIND_VERIFICATION);
    EXPECT_EQ(ConvertReportToPdf((dir / "none.xlsx").c_str()), -3);
    EXPECT_EQ(ConvertReportToPdf(nullptr), -3);
    // Only the still empty tools folder is searched, which hides a LibreOffice installed on the
    // machine.
    setenv("PATH", tools.c_str(), 1);  // no soffice at all
    EXPECT_EQ(ReportPdfAvailable(), 0);
    EXPECT_EQ(ConvertReportToPdf(path.c_str()), -1);
    stand_in("soffice", "exit 1\n");  // runs, makes nothing
    EXPECT_EQ(ConvertReportToPdf(path.c_str()), -2);
    const fs::path pdf = fs::path(path).replace_extension(".pdf");
    EXPECT_FALSE(fs::exists(pdf));
    // A PDF made before stays as it was when a new one cannot be made.
    std::ofstream(pdf) << "%PDF-1.4 earlier\n";
    EXPECT_EQ(ConvertReportToPdf(path.c_str()), -2);
    std::ifstream in(pdf);
    std::string head;
    std::getline(in, head);
    EXPECT_EQ(head, "%PDF-1.4 earlier");
}

// With LibreOffice installed, every kind of workbook converts cleanly.
TEST_F(ShowPdfTest, LibreOfficeConvertsEveryProtocol) {
    if (!ReportPdfAvailable())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed: the real conversion is not tried";
    std::vector<std::string> paths;
    for (int32_t kind : {XLR_KIND_VERIFICATION, XLR_KIND_CALIBRATION, XLR_KIND_RELAY})
        paths.push_back(write_protocol(kind));
    // Two items; the second callback answers 1 for columns below 3, and the last writes
    // "item/col", such as "1/2", cut to the buffer by snprintf.
    XlListView two_items{nullptr, [](void *) { return int32_t(2); },
                         [](void *, int32_t col) { return int32_t(col < 3); },
                         [](void *, int32_t item, int32_t col, char *buf, int32_t size) {
                             std::snprintf(buf, std::size_t(size), "%d/%d", item, col);
                             return int32_t(0);
                         }};
    ASSERT_EQ(Archive2excell(&two_items), 0);
    paths.push_back(GetLastReportPath());
    // And in a folder whose name soffice would take for URL escapes.
    const fs::path odd = dir / "lab;50%20%";
    fs::create_directory(odd);
    for (const char *sub : {"template_xml", "xls_template"})
        fs::copy(dir / sub, odd / sub, fs::copy_options::recursive);
    SetReportProgramDir(odd.c_str());
    paths.push_back(write_protocol(XLR_KIND_RELAY));
    ASSERT_EQ(paths.back().rfind(odd.string(), 0), 0u);
    for (const std::string &p : paths) {
        EXPECT_EQ(ConvertReportToPdf(p.c_str()), 0) << p;
        const fs::path pdf = fs::path(p).replace_extension(".pdf");
        ASSERT_TRUE(fs::exists(pdf)) << pdf;
        std::ifstream in(pdf, std::ios::binary);
        // Four bytes are read into five zeroed ones, so the text stays terminated, and a shorter
        // file compares unequal.
        char head[5] = {};
        in.read(head, 4);
        EXPECT_EQ(std::string(head), "%PDF") << pdf;
    }
}

}  // namespace
