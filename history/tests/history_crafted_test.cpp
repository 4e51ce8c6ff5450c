// SPDX-License-Identifier: GPL-3.0-or-later
// Runs in a file that was damaged or made by hand: every number that
// indexes the record is checked when the run is read, and a bad run is
// refused by its id while the sound runs beside it still load.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/tests/support/as_user.h"
#include "../../platform/tests/support/program.h"
#include "support/history_db.h"

namespace {

using histtest::Synthetic;

using histtest::tamper;

TEST(CraftedRun, OutOfRangeNumbersAreRefusedByRun) {
    struct Case {
        const char *name;
        const char *sql;      // applied to run 2, channel 1 (stored as 0)
        const char *message;  // what the refusal names
    } cases[] = {
        {"channel 1000",
         "UPDATE channel SET ch = 1000 WHERE run_id = 2 AND ch = 0;"
         "UPDATE point SET ch = 1000 WHERE run_id = 2 AND ch = 0;",
         "channel number 1000"},
        {"channel 100000000",
         "UPDATE channel SET ch = 100000000 WHERE run_id = 2 AND ch = 0;"
         "UPDATE point SET ch = 100000000 WHERE run_id = 2 AND ch = 0;",
         "channel number 100000000"},
        {"negative channel",
         "UPDATE channel SET ch = -1 WHERE run_id = 2 AND ch = 0;"
         "UPDATE point SET ch = -1 WHERE run_id = 2 AND ch = 0;",
         "channel number -1"},
        {"channel beyond 32 bits",
         "UPDATE channel SET ch = 4294967296 WHERE run_id = 2 AND ch = 0;"
         "UPDATE point SET ch = 4294967296 WHERE run_id = 2 AND ch = 0;",
         "channel number"},
        {"row index 50", "UPDATE point SET idx = 50 WHERE run_id = 2 AND ch = 0 AND idx = 4;", "row index 50"},
        {"negative row index", "UPDATE point SET idx = -2147483648 WHERE run_id = 2 AND ch = 0 AND idx = 0;",
         "row index -2147483648"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        histtest::TempDb db;
        TvmHistory *h = db.open();
        ASSERT_NE(h, nullptr);
        Synthetic run{.started = 1765886400, .sn = {"S-1", "S-2"}, .model = {"M", "M"}};
        ASSERT_EQ(histtest::store_synthetic(h, run), 1);
        ASSERT_EQ(histtest::store_synthetic(h, run), 2);
        hist_Close(h);
        tamper(db.path, c.sql);

        h = db.open(HIST_OPEN_READONLY);
        ASSERT_NE(h, nullptr);
        auto dev = std::make_unique<TDev>();
        EXPECT_EQ(hist_LoadDev(h, 2, dev.get()), HIST_E_BADRUN);
        std::string err = hist_LastError(h);
        EXPECT_NE(err.find("run 2"), std::string::npos) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        auto run2 = std::make_unique<HistRun>();
        EXPECT_EQ(hist_LoadRun(h, 2, run2.get()), HIST_E_BADRUN);

        EXPECT_EQ(hist_LoadDev(h, 1, dev.get()), HIST_OK) << "the sound run beside it";
        EXPECT_EQ(dev->Result[4].IsValid, 1);
        hist_Close(h);
    }
}

// Texts from the file reach the terminal with their control characters
// and stray bytes shown as \xHH: an owner name holding an escape sequence
// (a window title, an 8-bit CSI) cannot drive the operator's terminal.
TEST(CraftedRun, TvmhistoryShowsControlCharactersEscaped) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    Synthetic run{.started = 1765886400,
                  .owner =
                      "Own\x1b]0;pwned\x07"
                      "er",
                  .sn = {"S-1"},
                  .model = {"M"}};
    ASSERT_EQ(histtest::store_synthetic(h, run), 1);
    hist_Close(h);
    // bytes that are not UTF-8 (0x9B alone is CSI to an 8-bit terminal), a
    // C1 control written as UTF-8, and a delete
    tamper(db.path,
           "UPDATE channel SET sn = CAST(X'539B324A' AS TEXT), model = CAST(X'4DC29B7F' AS TEXT);"
           "UPDATE run SET operator = 'Иванов';");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    } cases[] = {
        {{"--db", db.path, "list"}, {"Own\\x1B]0;pwned\\x07er", "S\\x9B2J", "M\\xC2\\x9B\\x7F"}},
        {{"--db", db.path, "show", "1"}, {"Owner: Own\\x1B]0;pwned\\x07er", "serial S\\x9B2J", "Operator: Иванов"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[2]);
        astest::Program p("tvmhistory", c.args);
        auto all_shown = [&c](const std::string &out) {
            for (const std::string &e : c.expected)
                if (out.find(e) == std::string::npos) return false;
            return true;
        };
        p.Until(all_shown, 5000);
        ASSERT_EQ(p.Ended(20000), 0) << p.Stderr();
        for (char bad : {'\x1b', '\x07', '\x7f'}) EXPECT_EQ(p.seen.find(bad), std::string::npos) << p.seen;
        EXPECT_EQ(p.seen.find('\x9b'), std::string::npos) << p.seen;
        for (const std::string &e : c.expected) EXPECT_NE(p.seen.find(e), std::string::npos) << e << " in\n" << p.seen;
    }
}

// Days that are not in the calendar are refused, not moved into the next
// month; leap days only in leap years.
TEST(DayFilter, ImpossibleDatesAreRefused) {
    histtest::TempDb db;
    hist_Close(db.open());
    const struct {
        const char *day;
        int status;
    } cases[] = {{"2026-02-31", 2}, {"2026-02-29", 2}, {"2026-04-31", 2}, {"1900-02-29", 2}, {"2026-13-01", 2},
                 {"2024-02-29", 0}, {"2000-02-29", 0}, {"2026-12-31", 0}, {"2026-02-28", 0}};
    for (const auto &c : cases) {
        for (const char *option : {"--from", "--to"}) {
            astest::Program p("tvmhistory", {"--db", db.path, option, c.day, "list"});
            EXPECT_EQ(p.Ended(20000), c.status) << option << " " << c.day << ": " << p.Stderr();
        }
    }
}

// A folder, or a file the user may not read, is said to be that, not a
// file that is not a database.
TEST(WrongPath, FolderAndUnreadableFileNameTheRealCause) {
    histtest::TempDb db;
    hist_Close(db.open());
    for (int mode : {HIST_OPEN_WRITE, HIST_OPEN_READONLY}) {
        TvmHistory *h = nullptr;
        char err[512] = "";
        EXPECT_EQ(hist_Open(db.dir, mode, &h, err, sizeof err), HIST_E_OPEN);
        EXPECT_NE(std::string(err).find("is a folder"), std::string::npos) << err;
        EXPECT_EQ(h, nullptr);
    }
    // root's file, 0600, in a folder others may enter
    ASSERT_EQ(chmod(db.dir, 0755), 0);
    ASSERT_EQ(chmod(db.path.c_str(), 0600), 0);
    const std::string path = db.path;
    astest::AsUser other(astest::TestUid(), [path] {
        TvmHistory *h = nullptr;
        char err[512] = "";
        int rc = hist_Open(path.c_str(), HIST_OPEN_READONLY, &h, err, sizeof err);
        hist_Close(h);
        return std::to_string(rc) + " " + err;
    });
    const std::string answer = other.Answer();
    if (answer.empty()) GTEST_SKIP() << "could not run as another user";
    EXPECT_EQ(answer.rfind(std::to_string(HIST_E_OPEN) + " ", 0), 0u) << answer;
    EXPECT_NE(answer.find("no permission"), std::string::npos) << answer;
}

// The export replaces its file only when it is whole, and never writes
// through a symbolic link.
TEST(CsvExport, FailuresAndLinksLeaveFilesAsTheyWere) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(histtest::store_synthetic(h, Synthetic{.started = 1765886400, .sn = {"S-1"}, .model = {"M"}}), 1);
    hist_Close(h);
    const std::string csv = std::string(db.dir) + "/runs.csv";
    const std::string other = std::string(db.dir) + "/other.txt";
    auto write = [](const std::string &path, const std::string &text) {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    auto read = [](const std::string &path) {
        std::string text;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return text;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
        return text;
    };
    auto export_to = [&db](const std::string &path) {
        astest::Program p("tvmhistory", {"--db", db.path, "export", "--csv", path});
        return p.Ended(20000);
    };

    ASSERT_EQ(export_to(csv), 0);
    const std::string good = read(csv);
    EXPECT_NE(good.find("S-1"), std::string::npos) << good;

    // a link at the target: refused, the linked file untouched
    write(other, "keep me");
    const std::string link = std::string(db.dir) + "/link.csv";
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    EXPECT_EQ(export_to(link), 1);
    EXPECT_EQ(read(other), "keep me");

    // an export that fails half-way: the previous file stays whole
    tamper(db.path, "DROP TABLE point;");
    EXPECT_EQ(export_to(csv), 1);
    EXPECT_EQ(read(csv), good);
    for (const auto &e : std::filesystem::directory_iterator(db.dir))
        EXPECT_EQ(e.path().filename().string().rfind(".tvmhistory-", 0), std::string::npos)
            << "left behind: " << e.path();
}

// What the export refuses: a target that is a device, a FIFO or a folder
// (left as it is, and no hang on the FIFO), a damaged run (by its id, as
// showing it does, to a file and to standard output alike); and a history
// file that is a FIFO or a device is refused at once rather than waited on
// or read without end.
TEST(CsvExport, DevicesFifosAndDamagedRunsAreRefused) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(histtest::store_synthetic(h, Synthetic{.started = 1765886400, .sn = {"S-1"}, .model = {"M"}}), 1);
    hist_Close(h);
    const std::string dir = db.dir;
    ASSERT_EQ(mkfifo((dir + "/fifo.csv").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder.csv").c_str(), 0700), 0);
    std::vector<std::string> targets = {dir + "/fifo.csv", dir + "/folder.csv"};
    // a device node of our own (as /dev/full is one): needs root
    if (mknod((dir + "/full.csv").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) targets.push_back(dir + "/full.csv");
    for (const std::string &t : targets) {
        struct stat before {
        }, after{};
        ASSERT_EQ(lstat(t.c_str(), &before), 0);
        astest::Program p("tvmhistory", {"--db", db.path, "export", "--csv", t});
        EXPECT_EQ(p.Ended(20000), 1) << t;
        EXPECT_NE(p.Stderr().find(t + ": not a regular file; left as it is"), std::string::npos) << t;
        ASSERT_EQ(lstat(t.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << t;
        EXPECT_EQ(after.st_ino, before.st_ino) << t;
    }
    for (const std::string &db_path : {dir + "/fifo.csv", std::string("/dev/zero")}) {
        astest::Program p("tvmhistory", {"--db", db_path, "list"});
        EXPECT_EQ(p.Ended(20000), 1) << db_path << " was waited on";
        EXPECT_NE(p.Stderr().find(db_path + ": not a regular file"), std::string::npos) << db_path;
    }

    tamper(db.path, "UPDATE channel SET ch = 1000 WHERE run_id = 1;UPDATE point SET ch = 1000 WHERE run_id = 1;");
    for (const std::string &t : {dir + "/runs.csv", std::string("-")}) {
        astest::Program p("tvmhistory", {"--db", db.path, "export", "--csv", t});
        EXPECT_EQ(p.Ended(20000), 1) << t;
        EXPECT_EQ(p.seen.find("S-1"), std::string::npos) << t << ": " << p.seen;
        EXPECT_NE(p.Stderr().find("run 1 is damaged and cannot be used: channel number 1000"), std::string::npos) << t;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/runs.csv"));
}

// Texts from the file go into the export with their control characters and
// stray bytes as \xHH: an escape sequence or a CR alone in an owner's name
// reaches no terminal reading `export --csv -` (a line break, quoted, stays).
TEST(CsvExport, ControlCharactersAreWrittenEscaped) {
    histtest::TempDb db;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    Synthetic run{.started = 1765886400,
                  .owner =
                      "Own\x1b]0;pwned\x07"
                      "er\rX",
                  .sn = {"S-1"},
                  .model = {"M"}};
    ASSERT_EQ(histtest::store_synthetic(h, run), 1);
    hist_Close(h);
    tamper(db.path,
           "UPDATE channel SET sn = CAST(X'539B324A' AS TEXT), model = CAST(X'4DC29B7F' AS TEXT);"
           "UPDATE run SET operator = 'Иванов\tИ.';");
    astest::Program p("tvmhistory", {"--db", db.path, "export", "--csv", "-"});
    p.Until([](const std::string &s) { return s.find("Иванов") != std::string::npos && s.size() > 2000; }, 5000);
    ASSERT_EQ(p.Ended(20000), 0) << p.Stderr();
    std::string body = p.seen;
    for (size_t at; (at = body.find("\r\n")) != std::string::npos;) body.erase(at, 2);  // the rows' ends
    for (char bad : {'\x1b', '\x07', '\x7f', '\x9b', '\r', '\n'})
        EXPECT_EQ(body.find(bad), std::string::npos) << int(bad) << " in\n" << p.seen;
    for (const char *shown : {"Own\\x1B]0;pwned\\x07er\\x0DX", "S\\x9B2J", "M\\xC2\\x9B\\x7F", "Иванов\tИ."})
        EXPECT_NE(p.seen.find(shown), std::string::npos) << shown << " in\n" << p.seen;
}

}  // namespace
