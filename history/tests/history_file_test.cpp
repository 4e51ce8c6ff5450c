// SPDX-License-Identifier: GPL-3.0-or-later
// The database file under stress: files that are not ours, from a newer
// program, read-only, a full disk; the first schema upgraded in place; a
// writer killed in the middle of a run; readers while a run is stored.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>
#include <tvmtest/build_paths.h>

#include "support/history_db.h"

namespace {

using histtest::Synthetic;

// The error falls by 0.003 a row and rises by 0.01 a channel, so neighbouring rows and channels
// hold different numbers. Over the four channels and forty rows of kBig it runs from 0.03 (channel
// 3, row 0) down to -0.117 (channel 0, row 39).
float some_err(int c, int row) { return 0.01f * float(c) - 0.003f * float(row); }

// Four channels of forty rows: 1 run + 4 x (1 channel + 40 points) rows.
const Synthetic kBig{.started = 1765886400,
                     .owner = "Лаборатория"_cp1251,
                     .sn = {"S-1", "S-2", "S-3", "S-4"},
                     .model = {"M", "M", "M", "M"},
                     .rows = 40,
                     .err = some_err};
// The sum is 165. KilledWriter also uses it as the row at which to stop a writer that has written
// its last row but not yet committed, so it must follow any change to the channels or rows of
// kBig.
const int kBigRows = 1 + 4 * 41;

// Returns the code of hist_StoreRun without asserting on it, because callers also expect failures
// and some of them run in forked children or a second thread. Channels stays zero, which stores
// all the channels; a mask such as 0x1 would pick one.
int store_big(TvmHistory *h) {
    std::unique_ptr<TDev> d(new TDev);
    histtest::fill_record(*d, kBig);
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    info.Started = kBig.started;
    info.Ended = kBig.started + 60;
    return hist_StoreRun(h, d.get(), &info, nullptr);
}

// Opens the file only to learn the outcome: the code goes out through `code`, the message is
// returned. The message buffer starts empty, and hist_Close also runs after a refused open, when
// the handle is still null.
std::string open_error(const std::string &path, int mode, int *code) {
    TvmHistory *h = nullptr;
    char err[512] = "";
    *code = hist_Open(path.c_str(), mode, &h, err, sizeof err);
    hist_Close(h);
    return err;
}

// Every run whole: four channels of forty rows each; the file sound.
void expect_sound(const histtest::TempDb &db) {
    if (db.store == histtest::Store::File) {
        EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.value("PRAGMA foreign_key_check"), "<none>");
    }
    // Counts the runs that are not exactly 4 channels and 4 x 40 = 160 points; a run cut off at 80
    // points would make the answer 1. It holds only for databases filled by store_big, and it
    // passes when there are no runs, so callers count the runs separately.
    EXPECT_EQ(db.value("SELECT count(*) FROM run r WHERE"
                       " (SELECT count(*) FROM channel c WHERE c.run_id = r.id) <> 4 OR"
                       " (SELECT count(*) FROM point p WHERE p.run_id = r.id) <> 160"),
              "0")
        << "a run stored in part";
}

// ---- files that are not ours ----------------------------------------------

struct BadFile : ::testing::Test {
    histtest::TempDb db;
};

TEST_F(BadFile, NotSQLiteIsRefusedAndLeftUntouched) {
    struct Case {
        const char *what;
        std::string bytes;
    };
    // The noise is the same on each run of the test: byte 0 is 0 and byte 1 is 0xBB (2654435761 >>
    // 13 is 324027, of which the low eight bits are kept). With a zero first byte it cannot begin
    // like an SQLite header.
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
    // The last case gives the length 16 explicitly because SQLite's magic text includes its
    // closing zero byte, at which a plain string constructor would stop. With the 84 bytes after
    // it the file is 100 bytes, the size of the database header.
    const Case cases[] = {
        {"a text file", "Поверка 2025\nзаписи\n"},
        {"binary noise", noise},
        {"a short file", "SQLite"},
        {"the header and nothing else", std::string("SQLite format 3\0", 16) + std::string(84, '\xff')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        histtest::write_file(db.path, c.bytes);
        for (int mode : {HIST_OPEN_WRITE, HIST_OPEN_READONLY}) {
            int code = 0;
            std::string err = open_error(db.path, mode, &code);
            EXPECT_EQ(code, HIST_E_NOTDB) << err;
            EXPECT_NE(err.find("not an SQLite database"), std::string::npos) << err;
            EXPECT_NE(err.find(db.path), std::string::npos) << "the message names the file";
        }
        // Compared after both modes have tried the file, so a change made by either open shows
        // here. A log beside the file would mean that an open had begun to treat it as a database.
        EXPECT_EQ(histtest::read_file(db.path), c.bytes);
        EXPECT_FALSE(histtest::exists(db.path + "-wal"));
    }
}

TEST_F(BadFile, NewerSchemaIsRefusedAndLeftUntouched) {
    // The file is built through SQLite directly, since hist_Open would lay down the current
    // schema. Its run table has a column this program does not know, so the refusal has to come
    // from the version number and not from a query that fails.
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE run(id INTEGER PRIMARY KEY, future BLOB); INSERT INTO run VALUES (1, x'00');"
                           "PRAGMA user_version = 99;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    std::string before = histtest::read_file(db.path);
    for (int mode : {HIST_OPEN_WRITE, HIST_OPEN_READONLY}) {
        int code = 0;
        std::string err = open_error(db.path, mode, &code);
        EXPECT_EQ(code, HIST_E_NEWER);
        EXPECT_NE(err.find("newer program (schema version 99"), std::string::npos) << err;
    }
    std::string after = histtest::read_file(db.path);
    EXPECT_EQ(after, before);
    // Byte 18 of an SQLite header is the write version: 1 for a rollback journal, 2 for the
    // write-ahead log. The comparison above would fail too, but this names the change that an open
    // for writing is likeliest to make.
    EXPECT_EQ(after[18], 1) << "not switched to the write-ahead log";
}

// As root every file is writable: the check runs as nobody in a child.
TEST_F(BadFile, ReadOnlyFileIsRefusedForWritingAndStillRead) {
    TvmHistory *h = db.open();
    ASSERT_EQ(store_big(h), HIST_OK);
    hist_Close(h);
    ASSERT_TRUE(histtest::exists(db.path + "-shm")) << "kept for readers that cannot create it";
    std::string before = histtest::read_file(db.path);
    // Mode 0444 takes the right to write from the owner as well, so the test also works when it is
    // not run as root. The folder's 0755 lets another user reach the file but create nothing
    // beside it.
    chmod(db.path.c_str(), 0444);
    chmod(db.dir, 0755);

    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    // The child reports through a pipe because a failed expectation inside it would never reach
    // the parent's test result. It leaves by _exit, so the exit handlers and buffered output
    // copied from the parent do not run twice.
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        // The group is dropped before the user: once the process is no longer root it may not
        // change its group. Without root the child keeps its own user, for whom the file is
        // read-only too.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        int code = 0;
        std::string err = open_error(db.path, HIST_OPEN_WRITE, &code);
        TvmHistory *r = nullptr;
        // Stays -1 unless the read-only open succeeds and the count is made, so the parent can
        // tell "could not read" from "read no runs".
        int64_t n = -1;
        int ro = hist_Open(db.path.c_str(), HIST_OPEN_READONLY, &r, nullptr, 0);
        if (ro == HIST_OK) hist_CountRuns(r, nullptr, &n);
        hist_Close(r);
        // The three numbers come first and the free text last, so the parent can cut at the third
        // bar whatever the message holds.
        std::string msg = std::to_string(code) + "|" + std::to_string(ro) + "|" + std::to_string(n) + "|" + err;
        if (write(fd[1], msg.data(), msg.size()) < 0) _exit(4);
        _exit(0);
    }
    // The parent must give up its own writing end, or the read below would wait for ever if the
    // child died without a word.
    close(fd[1]);
    char buf[1024] = "";
    ssize_t got = read(fd[0], buf, sizeof buf - 1);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_GT(got, 0) << "child status " << status;
    std::string msg(buf, size_t(got));
    // The nested finds give the place of the third bar, and the text before it is compared: the
    // write open refused as read-only, the read-only open accepted (0), one run counted.
    EXPECT_EQ(msg.substr(0, msg.find('|', msg.find('|', msg.find('|') + 1) + 1)),
              std::to_string(HIST_E_READONLY) + "|0|1")
        << msg;
    EXPECT_NE(msg.find("read-only; the history is not kept"), std::string::npos) << msg;
    EXPECT_EQ(histtest::read_file(db.path), before);
}

TEST_F(BadFile, FullDiskRefusesTheRunAndKeepsTheOthers) {
    TvmHistory *h = db.open();
    ASSERT_EQ(store_big(h), HIST_OK);
    // Static storage keeps these records off the stack and starts both at zero, so bytes that a
    // load does not set, such as padding, compare equal in the memcmp below. Comparing bytes also
    // lets NaN fields match, which == would not.
    static HistRun before, after;
    ASSERT_EQ(hist_LoadRun(h, 1, &before), HIST_OK);
    // The limit is counted from the present size of the database: two pages more let the store
    // begin, while the 165 rows of a run do not fit. The failure then comes in the middle of the
    // transaction.
    uint32_t pages = uint32_t(std::stoul(db.value("PRAGMA page_count")));
    ASSERT_EQ(hist_SetPageLimit(h, pages + 2), HIST_OK);  // room for a few rows, not a run

    EXPECT_EQ(store_big(h), HIST_E_FULL);
    EXPECT_NE(std::string(hist_LastError(h)).find("the disk is full; the run is not kept"), std::string::npos)
        << hist_LastError(h);
    // Asked on the same handle that has just failed: the unfinished run must be rolled back
    // already, or it would be counted here.
    int64_t n = 0;
    ASSERT_EQ(hist_CountRuns(h, nullptr, &n), HIST_OK);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(hist_LoadRun(h, 1, &after), HIST_OK);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    expect_sound(db);

    ASSERT_EQ(hist_SetPageLimit(h, 0), HIST_OK);  // space again: the program goes on
    EXPECT_EQ(store_big(h), HIST_OK) << hist_LastError(h);
    hist_Close(h);
    expect_sound(db);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "2");
}

// A real full disk (a small ext4 filesystem of the test's own, mounted in a
// mount namespace of a child): the stores that fail say so in words,
// whichever of SQLite's paths met the full disk (on ext4 the write-ahead
// log's index cannot be made, which SQLite calls "disk I/O error"), and the
// run stored before stays.  Needs root and mkfs.ext4; skipped without them.
TEST(FullDisk, RealFullFilesystemIsSaidInWords) {
    // mkdtemp writes the unique name into this array. The folder is the mount point, and the image
    // lies beside it as "<dir>.img", because whatever is inside the folder is hidden once the
    // filesystem is mounted over it.
    char dir[] = "/tmp/hist-full-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string image = std::string(dir) + ".img";
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        // Ends the child: it sends one message and leaves, so the code after a call to it is not
        // reached. The parent therefore gets "skip", "no first run" or the full report, never two
        // of them.
        auto say = [&](const std::string &m) {
            if (write(fd[1], m.data(), m.size()) < 0) _exit(4);
            _exit(0);
        };
        // The order matters. The child first gets its own mount namespace, then marks all mounts
        // private, since a shared one would pass the new mount on to the rest of the system; only
        // then is the image made and mounted. A failure at any step ends in a skip.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            std::system(("truncate -s 4M '" + image + "' && mkfs.ext4 -q '" + image +
                         "' 2>/dev/null && mount -o loop '" + image + "' '" + dir + "' 2>/dev/null")
                            .c_str()) != 0)
            say("skip");
        const std::string path = std::string(dir) + "/history.sqlite3";
        TvmHistory *h = nullptr;
        if (hist_Open(path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK || store_big(h) != HIST_OK)
            say("no first run");
        // The rest of the filesystem taken, again after each close (a
        // closed log gives its room back).
        auto fill = [&] {
            // Opened for appending, so each call lengthens the same filler instead of starting it
            // over. The small block takes up the last free bytes too: the loop ends when a write
            // gives nothing more, and a filler that cannot be opened ends it at once.
            const int filler = open((std::string(dir) + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            static char block[512];
            while (write(filler, block, sizeof block) > 0) {
            }
            close(filler);
        };
        fill();
        std::string seen;
        int failed = 0;
        // Three tries on the handle that stored the first run. A store that still succeeds is not
        // counted, so the parent's total of five would fall short.
        for (int k = 0; k < 3; ++k) {
            const int rc = store_big(h);
            if (rc == HIST_OK) continue;
            ++failed;
            seen += std::to_string(rc) + " " + hist_LastError(h) + "\n";
        }
        int64_t n = 0;
        hist_CountRuns(h, nullptr, &n);
        hist_Close(h);
        // Opened again on the full disk, its log and its index made anew.
        for (int k = 0; k < 2; ++k) {
            fill();
            // Holds the message of the open if that is what failed. If the open succeeds and the
            // store fails, the handle's message is copied here before hist_Close, because it can
            // only be asked of an open handle.
            char why[256] = "";
            TvmHistory *again = nullptr;
            int rc = hist_Open(path.c_str(), HIST_OPEN_WRITE, &again, why, sizeof why);
            if (rc == HIST_OK) {
                rc = store_big(again);
                if (rc != HIST_OK) std::snprintf(why, sizeof why, "%s", hist_LastError(again));
            }
            hist_Close(again);
            // Counted without looking at rc. A store that succeeded here would still fail the
            // test, because its line would not begin with the code HIST_E_FULL that the parent
            // looks for.
            ++failed;
            seen += std::to_string(rc) + " " + why + "\n";
        }
        umount2(dir, MNT_DETACH);
        say(std::to_string(failed) + "|" + std::to_string(n) + "|" + seen);
    }
    close(fd[1]);
    std::string msg;
    char buf[4096];
    // Read to the end of the pipe, since the report holds several messages and may come in pieces.
    // The loop ends when the child, the last holder of the writing end, exits.
    for (ssize_t got; (got = read(fd[0], buf, sizeof buf)) > 0;) msg.append(buf, size_t(got));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Cleaned up before the checks below, which may leave the test early by a skip or a failure.
    // The folder is empty here, as the filesystem was mounted only in the child's namespace.
    rmdir(dir);
    unlink(image.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (msg == "skip") GTEST_SKIP() << "no private mount here (needs root)";
    // Five failures, three on the open handle and two after opening again, and one run kept. The
    // first bar is then at index 1, so the search from index 2 finds the second at 3 and the lines
    // begin at 4.
    ASSERT_EQ(msg.substr(0, 4), "5|1|") << msg;
    std::istringstream lines(msg.substr(msg.find('|', 2) + 1));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind(std::to_string(HIST_E_FULL) + " ", 0), 0u) << line;
        EXPECT_NE(line.find("the disk is full"), std::string::npos) << line;
        EXPECT_EQ(line.find("I/O"), std::string::npos) << line;
    }
}

TEST_F(BadFile, FolderIsCreatedAndDefaultPathFollowsXdg) {
    std::string deep = std::string(db.dir) + "/a/b/history.sqlite3";
    TvmHistory *h = nullptr;
    char err[256] = "";
    ASSERT_EQ(hist_Open(deep.c_str(), HIST_OPEN_WRITE, &h, err, sizeof err), HIST_OK) << err;
    hist_Close(h);
    EXPECT_TRUE(histtest::exists(deep));

    int code = 0;
    open_error(std::string(db.dir) + "/missing.sqlite3", HIST_OPEN_READONLY, &code);
    EXPECT_EQ(code, HIST_E_OPEN) << "reading never creates a database";
    EXPECT_FALSE(histtest::exists(std::string(db.dir) + "/missing.sqlite3"));

    char path[512];
    // The value is copied because setenv may invalidate the pointer that getenv gave. Afterwards
    // `old` serves only to tell whether the variable was set and has to be put back.
    const char *old = getenv("XDG_DATA_HOME");
    std::string keep = old ? old : "";
    setenv("XDG_DATA_HOME", "/data/x", 1);
    ASSERT_GT(hist_DefaultPath(path, sizeof path), 0u);
    EXPECT_STREQ(path, "/data/x/tvm/history.sqlite3");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/op", 1);
    ASSERT_GT(hist_DefaultPath(path, sizeof path), 0u);
    EXPECT_STREQ(path, "/home/op/.local/share/tvm/history.sqlite3");
    EXPECT_EQ(hist_DefaultPath(path, 10), 0u) << "too small a buffer";
    if (old) setenv("XDG_DATA_HOME", keep.c_str(), 1);
}

// ---- upgrade -------------------------------------------------------------------

TEST_F(BadFile, FirstSchemaUpgradedInPlace) {
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.path.c_str(), &raw), SQLITE_OK);
    // Checked for being non-empty because SQLite runs an empty script without error, and the test
    // would then go on with a file that has no tables.
    std::string v1 = histtest::read_file(tvmtest::built::source("history/tests/data/schema_v1.sql"));
    ASSERT_FALSE(v1.empty());
    ASSERT_EQ(sqlite3_exec(raw, v1.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    // The run has id 7 and its only channel is number 2, so the checks below can tell kept numbers
    // from ones dealt out anew: the channel is found at Ch[0] but must still say 2.
    ASSERT_EQ(sqlite3_exec(raw,
                           "INSERT INTO run VALUES (7, 9, 1, 1700000000, 1700000600, 'Петров', 'ООО Старое', '20.0',"
                           " '40.0', '101.0', 'A', '01.11.2023', 0, 10, 0.05, 0.8, 'TVM-12K', '11-0001', '2020',"
                           " 205, -100, 2500, 0, 400, 0, 0, 0, 0, 0, 0, 1, 1);"
                           "INSERT INTO channel VALUES (7, 2, 'Датчик', 'АИР-20', 'OLD-1', 'кПа', 'мА', 'МИ 1997',"
                           " 0, 400, 0, 400, 1, 0.5, 0, 4, 20, 0, 1, 0.25);"
                           "INSERT INTO point VALUES (7, 2, 0, 0, 4.0, 0.4, 0.4, 0.1, 0.01),"
                           " (7, 2, 1, 400, 20.04, 401, 401, 0.25, 0.02);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);

    // A read-only open cannot upgrade, so the old file is refused with a code of its own. This
    // must come before db.open() below, which opens for writing and moves the file to the current
    // schema for good.
    int code = 0;
    std::string err = open_error(db.path, HIST_OPEN_READONLY, &code);
    EXPECT_EQ(code, HIST_E_OLDER);
    EXPECT_NE(err.find("schema version 1 is older"), std::string::npos) << err;
    EXPECT_EQ(db.value("PRAGMA user_version"), "1") << "reading does not upgrade";

    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hist_SchemaVersion(h), HIST_SCHEMA_VERSION);
    static HistRun r;
    ASSERT_EQ(hist_LoadRun(h, 7, &r), HIST_OK) << hist_LastError(h);
    EXPECT_STREQ(r.Operator, "Петров");
    EXPECT_EQ(r.ErrorCode, 0) << "a column the first version did not have";
    EXPECT_EQ(r.DecisionRule, HIST_RULE_SIMPLE) << "runs from before the rules were judged simply";
    EXPECT_STREQ(r.ProtocolNo, "");
    EXPECT_EQ(r.RefCertOverdue, 0);
    EXPECT_EQ(std::string(r.Uuid).size(), 36u) << "a run from before the identities gets one: " << r.Uuid;
    // In the text form of a UUID the version digit stands at index 14, after eight digits, a
    // hyphen, four digits and a hyphen; 4 marks a random one.
    EXPECT_EQ(r.Uuid[14], '4') << r.Uuid;
    ASSERT_EQ(r.nChannels, 1);
    EXPECT_EQ(r.Ch[0].Channel, 2);
    EXPECT_STREQ(r.Ch[0].SN, "OLD-1");
    EXPECT_EQ(r.Ch[0].Hart.IsOn, 0);
    ASSERT_EQ(r.Ch[0].nPoints, 2);
    EXPECT_FLOAT_EQ(r.Ch[0].Points[1].I, 20.04f);
    // Missing numbers are read back as NaN, which is unequal even to itself, so they are tested
    // with isnan and not by comparison. The missing direction flag below is -1 instead, as 0 would
    // be a real answer.
    EXPECT_TRUE(std::isnan(r.Ch[0].Points[1].SetPct)) << "no set pressure kept before hysteresis";
    EXPECT_EQ(r.Ch[0].Points[1].HystUp, -1);
    EXPECT_TRUE(std::isnan(r.Ch[0].HystLimit)) << "old runs were not judged on hysteresis";
    EXPECT_EQ(r.Ch[0].Verdict, HIST_VERDICT_PASS) << "an old verdict is left as stored";
    ASSERT_EQ(store_big(h), HIST_OK) << hist_LastError(h);
    hist_Close(h);

    h = db.open();  // a second open finds nothing to do
    EXPECT_EQ(hist_SchemaVersion(h), HIST_SCHEMA_VERSION);
    // "АИР" is only part of the stored "АИР-20" and "Старое" only part of "ООО Старое", so these
    // filters have to match inside the text. The run added by store_big matches none of the three,
    // hence a count of 1 each time.
    for (HistFilter f :
         {HistFilter{"OLD-1", nullptr, nullptr, 0, 0, 0, 0, 0}, HistFilter{nullptr, "АИР", nullptr, 0, 0, 0, 0, 0},
          HistFilter{nullptr, nullptr, "Старое", 0, 0, 0, 0, 0}}) {
        int64_t n = 0;
        EXPECT_EQ(hist_CountRuns(h, &f, &n), HIST_OK);
        EXPECT_EQ(n, 1) << "the old run found by its serial number, model and owner";
    }
    hist_Close(h);
    EXPECT_EQ(db.value("SELECT count(*) FROM run"), "2");
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'channel_sn'"), "1");
    EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
}

// ---- a writer killed -----------------------------------------------------------

// A child stores `whole` runs, then stops inside the next one after row
// `at` and says so; the parent kills it there with SIGKILL.
pid_t start_writer(const std::string &path, int whole, int at, int tell) {
    // The parent returns at once with the child's id; the child never returns to the test. It
    // opens its own handle after the fork, because an SQLite connection must not be carried over
    // into a child process.
    pid_t pid = fork();
    if (pid != 0) return pid;
    TvmHistory *h = nullptr;
    if (hist_Open(path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) _exit(2);
    for (int i = 0; i < whole; ++i)
        if (store_big(h) != HIST_OK) _exit(3);
    // The hook is a plain function pointer and its lambda can capture nothing, so the row and the
    // pipe reach it through statics. They belong to the child's copy of memory and are set before
    // the hook is installed.
    static int stop_at;
    static int fd;
    stop_at = at;
    fd = tell;
    // Installed only after the whole runs are stored, so it cannot stop in one of them. It is
    // called with the number of rows written so far in the run: 1 after the run's own row, 165
    // after the last.
    hist_SetStoreHook(
        h,
        [](int32_t row, void *) {
            if (row != stop_at) return;
            // The byte tells the parent that the row has been reached. Then the child sleeps
            // inside hist_StoreRun with its transaction open; the loop is needed because pause
            // returns after a handled signal.
            if (write(fd, "x", 1) != 1) _exit(4);
            for (;;) pause();
        },
        nullptr);
    store_big(h);
    _exit(0);
}

// A station's process killed while it stores, in either store.
struct KilledWriter : histtest::BothStores<> {};

TEST_P(KilledWriter, InsideARunLeavesAllOrNothing) {
    struct Case {
        const char *what;
        int at;
    };
    const Case cases[] = {{"after the run's own row", 1}, {"in the middle", 80}, {"before the commit", kBigRows}};
    // The cases share one database. Each writer commits one run and is killed in its second, so
    // the expected count goes 1, 2, 3, and the later writers also have to open what a killed one
    // left behind.
    int whole = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int fd[2];
        ASSERT_EQ(pipe(fd), 0);
        pid_t pid = start_writer(db.path, 1, c.at, fd[1]);
        // With the parent's copy closed, a writer that exits early makes the read return 0 and
        // fails the assertion instead of hanging the test.
        close(fd[1]);
        char x = 0;
        ASSERT_EQ(read(fd[0], &x, 1), 1) << "the writer stopped where it was told";
        close(fd[0]);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        // Waiting makes sure that the process is gone, and its file locks with it, before the
        // database is looked at. The status then proves that it died by the signal and did not
        // finish by itself.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        ++whole;
        // Looked at before expect_sound opens the file: a clean close of the last connection may
        // remove the log, and then its absence would say nothing about the kill.
        if (db.store == histtest::Store::File) {
            EXPECT_TRUE(histtest::exists(db.path + "-wal")) << "killed with the log open";
        }
        expect_sound(db);
        EXPECT_EQ(db.value("SELECT count(*) FROM run"), std::to_string(whole)) << "the killed run left nothing";
    }
    TvmHistory *h = db.open();  // the program starts again and goes on
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(store_big(h), HIST_OK);
    hist_Close(h);
    expect_sound(db);
}

// Killed at moments nobody chose: whatever the moment, whole runs only.
TEST_P(KilledWriter, AtAnyMomentLeavesWholeRuns) {
    hist_Close(db.open());  // the schema first: a kill inside its creation is another case
    for (int round = 0; round < 4; ++round) {
        int fd[2];
        ASSERT_EQ(pipe(fd), 0);
        pid_t pid = fork();
        if (pid == 0) {
            TvmHistory *h = nullptr;
            if (hist_Open(db.path.c_str(), HIST_OPEN_WRITE, &h, nullptr, 0) != HIST_OK) _exit(2);
            if (write(fd[1], "x", 1) != 1) _exit(4);  // opened: the clock starts now
            // The child stores until it is killed, and the results are ignored because only what
            // the database holds afterwards counts.
            for (;;) store_big(h);
        }
        close(fd[1]);
        char x = 0;
        ASSERT_EQ(read(fd[0], &x, 1), 1) << "the writer opened the store";
        close(fd[0]);
        // The waits are 60, 100, 140 and 180 ms, so the kills fall at different points of the
        // storing. How many runs are in by then depends on the machine, so each round checks only
        // that they are whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + 40 * round));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        SCOPED_TRACE(round);
        expect_sound(db);
    }
    EXPECT_NE(db.value("SELECT count(*) FROM run"), "0") << "the writer got some runs in";
}

// Runs each KilledWriter test once for each store in kStores, with the store's name in the test's
// name.
INSTANTIATE_TEST_SUITE_P(Stores, KilledWriter, ::testing::ValuesIn(histtest::kStores), histtest::store_name);

// ---- readers while a run is stored ---------------------------------------------

struct Readers {
    // What the store hook needs, handed to it through its context pointer. `other` is a second
    // connection, opened before the store begins, and `last_id` is the newest committed run.
    // `checked` proves that the hook ran, since its expectations would otherwise be skipped
    // without a sign.
    std::string path;
    TvmHistory *other;
    int64_t last_id;
    bool checked = false;
};

// A file from before the identifiers were part of the schema may hold the
// table already, made by a certificate export: the upgrade keeps what it
// holds, so certificates made again keep their identifiers.
TEST_F(BadFile, UpgradeKeepsCertificateIdsExportedBefore) {
    TvmHistory *h = db.open();
    const int64_t id = histtest::store_synthetic(h, {.sn = {"A-1", "B-2"}});
    hist_Close(h);
    const std::string kept = "0d9c4a5e-1f2b-4c3d-8e4f-5a6b7c8d9e0f";
    // Takes a current file back to version 8: what later versions added is removed, so that the
    // upgrade can add it again, and the lowered user_version makes the next open run those steps.
    // The table made here holds an identifier for channel 0 only.
    ASSERT_NO_FATAL_FAILURE(histtest::tamper(
        db.path, std::string(histtest::kBefore13) +
                     "DROP TABLE dcc_id; DROP TABLE audit; PRAGMA user_version = 8;"
                     "ALTER TABLE point DROP COLUMN verdict; ALTER TABLE point DROP COLUMN tur;"
                     "DROP TABLE outbox; CREATE TABLE outbox (run_id INTEGER PRIMARY KEY REFERENCES run(id));"
                     "CREATE TABLE dcc_id (run_id INTEGER NOT NULL, ch INTEGER NOT NULL, uuid TEXT NOT NULL,"
                     " PRIMARY KEY (run_id, ch)) WITHOUT ROWID;"
                     "INSERT INTO dcc_id VALUES (" +
                     std::to_string(id) + ", 0, '" + kept + "');"));

    h = db.open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hist_SchemaVersion(h), HIST_SCHEMA_VERSION);
    char uuid[37] = "";
    ASSERT_EQ(hist_CertificateId(h, id, 0, uuid, sizeof uuid), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(uuid, kept);
    // Channel 1 had no row in the old table, so it must get a new identifier. The buffer still
    // holds the one for channel 0, so a call that left it alone would fail the comparison.
    ASSERT_EQ(hist_CertificateId(h, id, 1, uuid, sizeof uuid), HIST_OK) << hist_LastError(h);
    EXPECT_NE(uuid, kept);
    hist_Close(h);
}

// Before schema 12 the guarded rule kept "inside the guard band" as 3 on
// both sides of the tolerance.  Opening such a file reads a 3 whose stored
// values lie beyond the tolerance as a conditional fail (4), the rest as a
// conditional pass; rows stored then have no verdict of their own.
TEST_F(BadFile, UpgradeSplitsTheGuardBandsVerdictBySide) {
    TvmHistory *h = db.open();
    static TDev d;
    histtest::Synthetic s;
    s.sn[0] = "A";
    s.sn[1] = "B";
    // With a tolerance of 0.5 the guard band reaches from 0.49375 to 0.50625. Channel 0 at 0.5 is
    // inside it on the passing side, and channel 1 at 0.505 is beyond the tolerance but still
    // inside the band.
    s.err = [](int c, int) { return c == 0 ? 0.5f : 0.505f; };  // U = 0.00625 % of span
    histtest::fill_record(d, s);
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    info.DecisionRule = HIST_RULE_GUARDED;
    int64_t a = 0, b = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &a), HIST_OK) << hist_LastError(h);
    info.Channels = 0x1;  // channel A alone
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &b), HIST_OK) << hist_LastError(h);
    hist_Close(h);
    // Writes each 4 back as 3, for channels and runs alike, so the side can only be worked out
    // again from the stored values.
    ASSERT_NO_FATAL_FAILURE(histtest::tamper(
        db.path, std::string(histtest::kBefore13) +
                     "ALTER TABLE point DROP COLUMN verdict; ALTER TABLE point DROP COLUMN tur; DROP TABLE audit;"
                     "UPDATE channel SET verdict = 3 WHERE verdict = 4; UPDATE run SET verdict = 3 WHERE verdict = 4;"
                     "PRAGMA user_version = 10;"));
    // Two channels of the first run and one of the second. This shows that all of them really were
    // in the guard band before the upgrade; any other verdict would make the checks below
    // meaningless.
    ASSERT_EQ(db.value("SELECT group_concat(verdict) FROM (SELECT verdict FROM channel ORDER BY run_id, ch)"), "3,3,3");
    h = db.open();
    ASSERT_NE(h, nullptr);
    static HistRun r;
    ASSERT_EQ(hist_LoadRun(h, a, &r), HIST_OK) << hist_LastError(h);
    EXPECT_EQ(r.Ch[0].Verdict, HIST_VERDICT_CONDITIONAL_PASS);
    EXPECT_EQ(r.Ch[1].Verdict, HIST_VERDICT_CONDITIONAL_FAIL);
    EXPECT_EQ(r.Verdict, HIST_VERDICT_CONDITIONAL_FAIL);
    EXPECT_EQ(r.Ch[0].Points[0].Verdict, HIST_VERDICT_NONE) << "not kept then";
    EXPECT_TRUE(std::isnan(r.Ch[0].Points[0].Tur));
    ASSERT_EQ(hist_LoadRun(h, b, &r), HIST_OK);
    // This run holds channel A alone, so its verdict is a conditional pass, while the first run
    // took the worse verdict of its channel B.
    EXPECT_EQ(r.Verdict, HIST_VERDICT_CONDITIONAL_PASS);
    hist_Close(h);
}

// A run stored now keeps each row's verdict and TUR as judged.
TEST_F(BadFile, RowsKeepTheirVerdictAndTur) {
    TvmHistory *h = db.open();
    static TDev d;
    histtest::Synthetic s;
    s.sn[0] = "A";
    s.err = [](int, int row) { return row == 2 ? 0.6f : 0.1f; };
    histtest::fill_record(d, s);
    HistRunInfo info{};
    info.Kind = HIST_KIND_CHECK;
    info.Complete = 1;
    info.DecisionRule = HIST_RULE_TUR;
    int64_t id = 0;
    ASSERT_EQ(hist_StoreRun(h, &d, &info, &id), HIST_OK) << hist_LastError(h);
    static HistRun r;
    ASSERT_EQ(hist_LoadRun(h, id, &r), HIST_OK);
    // Asserted before Points[2] is read. Row 2 is the one given an error of 0.6, beyond the
    // tolerance of 0.5; the other rows have 0.1.
    ASSERT_GT(r.Ch[0].nPoints, 2);
    EXPECT_EQ(r.Ch[0].Points[0].Verdict, HIST_VERDICT_PASS);
    EXPECT_EQ(r.Ch[0].Points[2].Verdict, HIST_VERDICT_FAIL);
    // The uncertainty of the row is doubled and turned into percent of the span, the unit of the
    // 0.5 tolerance, so that the TUR is the plain quotient of the two.
    const float U = 2 * d.Result[0].Ch[0].U * 100 / d.Pov_Span;
    EXPECT_NEAR(r.Ch[0].Points[0].Tur, 0.5f / U, 1e-3f);
    hist_Close(h);
}

TEST_F(BadFile, ReadersWhileARunIsStoredSeeWholeRunsOnly) {
    TvmHistory *h = db.open();
    ASSERT_EQ(store_big(h), HIST_OK);
    ASSERT_EQ(store_big(h), HIST_OK);
    Readers rd{db.path, db.open(), 2};
    ASSERT_NE(rd.other, nullptr);

    hist_SetStoreHook(
        h,
        [](int32_t row, void *ctx) {
            // Row 80 of 165 is well inside the transaction. The hook runs on the storing thread
            // within hist_StoreRun, so nothing is committed until all the reads below are done.
            if (row != 80) return;
            Readers &r = *static_cast<Readers *>(ctx);
            r.checked = true;
            // a second instance of the program
            int64_t n = 0;
            EXPECT_EQ(hist_CountRuns(r.other, nullptr, &n), HIST_OK) << hist_LastError(r.other);
            EXPECT_EQ(n, 2);
            static HistRun run;
            ASSERT_EQ(hist_LoadRun(r.other, r.last_id, &run), HIST_OK);
            ASSERT_EQ(run.nChannels, 4);
            for (const HistChannel &c : run.Ch) EXPECT_EQ(c.nPoints, 40);
            // Run 3 is the one being stored; the other connection must not find it at all, not
            // even in part.
            EXPECT_EQ(hist_LoadRun(r.other, 3, &run), HIST_E_NOTFOUND);
            // the command line
            std::string db = " --db '" + r.path + "' ";
            int st = -1;
            std::string out = histtest::run_command(tvmtest::built::tvmhistory + db + "list 2>&1", &st);
            EXPECT_EQ(st, 0) << out;
            // The list prints one line for each run, so a third line would be the unfinished one.
            // The export further down has one line for each point: 1 + 2 x 160 = 321.
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
            out = histtest::run_command(tvmtest::built::tvmhistory + db + "show 2 2>&1", &st);
            EXPECT_EQ(st, 0) << out;
            EXPECT_NE(out.find("Channel 4: "), std::string::npos) << out;
            out = histtest::run_command(tvmtest::built::tvmhistory + db + "export --csv - 2>&1", &st);
            EXPECT_EQ(st, 0);
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 2 * 160) << "header and two whole runs";
        },
        &rd);
    ASSERT_EQ(store_big(h), HIST_OK) << hist_LastError(h);
    EXPECT_TRUE(rd.checked);
    int64_t n = 0;
    EXPECT_EQ(hist_CountRuns(rd.other, nullptr, &n), HIST_OK);
    EXPECT_EQ(n, 3) << "the new run once it is committed";
    hist_Close(rd.other);
    hist_Close(h);
}

// Two program instances storing at once: the second waits for the first's
// transaction and then stores its own.
TEST_F(BadFile, SecondWriterWaitsForTheFirst) {
    struct Ctx {
        TvmHistory *second = nullptr;
        std::thread t;
        // Starts as a value other than HIST_OK, so a thread that never stored anything cannot pass
        // for a success.
        int rc = 1;
    } ctx;
    ctx.second = db.open();
    TvmHistory *first = db.open();
    ASSERT_NE(ctx.second, nullptr);
    hist_SetStoreHook(
        first,
        [](int32_t row, void *p) {
            Ctx &c = *static_cast<Ctx *>(p);
            if (row != 80) return;
            // The second store starts while the first holds its transaction. The hook must not
            // join the thread here: the first store commits only after the hook returns, and each
            // would wait for the other. The join therefore comes after store_big(first).
            c.t = std::thread([&c] { c.rc = store_big(c.second); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it is waiting now
        },
        &ctx);
    EXPECT_EQ(store_big(first), HIST_OK);
    ctx.t.join();
    EXPECT_EQ(ctx.rc, HIST_OK) << hist_LastError(ctx.second);
    hist_Close(first);
    hist_Close(ctx.second);
    expect_sound(db);
    EXPECT_EQ(db.value("SELECT group_concat(id) FROM run"), "1,2") << "the first run first";
}

// ---- the command line on bad input ------------------------------------------

TEST_F(BadFile, CommandLineSaysWhatIsWrong) {
    TvmHistory *h = db.open();
    ASSERT_EQ(store_big(h), HIST_OK);
    hist_Close(h);
    std::string junk = std::string(db.dir) + "/junk.sqlite3";
    histtest::write_file(junk, "not a database at all");
    // Declared before the cases because one of them keeps a bare pointer into this string, which
    // must live as long as they do.
    const std::string current = "schema version " + std::to_string(HIST_SCHEMA_VERSION);
    struct Case {
        std::string args;
        int status;
        const char *says;
    };
    // Status 2 stands for a command line that is wrong in itself, 1 for a sound command that could
    // not be carried out, 0 for success. The quote in the --sn case must be taken as plain text.
    // The last case finds the stored run by its day: 1765886400 is noon UTC on 2025-12-16.
    const Case cases[] = {
        {"--db '" + junk + "' list", 1, "not an SQLite database"},
        {"--db '" + db.path + "' show 99", 1, "no run 99"},
        {"--db '" + db.path + "' list --verdict maybe", 2, "bad option --verdict maybe"},
        {"--db '" + db.path + "' list --from 2025-13-01", 2, "bad option --from"},
        {"--db '" + db.path + "' export", 2, "export needs --csv FILE"},
        {"--db '" + db.path + "' export --csv '" + db.dir + "/no/such/dir/x.csv'", 1, "No such file"},
        {"--db '" + db.path + "' list --sn \"S-1' OR 1=1 --\"", 0, ""},
        {"--db '" + std::string(db.dir) + "/missing.sqlite3' upgrade", 1, "no history database there"},
        {"--db '" + db.path + "' upgrade", 0, current.c_str()},
        {"--db '" + db.path + "' list --from 2025-12-16 --to 2025-12-16 --verdict pass --kind verification", 0,
         "verification"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        int st = -1;
        // Standard error is joined to the output, so one search finds the expected words wherever
        // the program prints them.
        std::string out = histtest::run_command(std::string(tvmtest::built::tvmhistory) + " " + c.args + " 2>&1", &st);
        EXPECT_EQ(st, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_EQ(histtest::read_file(junk), "not a database at all");
}

}  // namespace
