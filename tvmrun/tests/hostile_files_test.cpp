// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile files over every reader of outside files a run takes: the
// procedure, the laboratory's settings, the simulator's scenario, the
// history, the protocol's template.  Each refuses a link to /dev/zero, a
// FIFO, binary data, a file beyond its size and text that is not UTF-8,
// naming the file (and the line, where there is one), without hanging; a
// byte-order mark before good text is no fault.
#include <gtest/gtest.h>
#include <history/history.h>
#include <metrology/labsettings.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tvmsim/tvmsim.h>
#include <unistd.h>
#include <xlreport/report.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runner.h"
#include "support/report_fixture.h"
#include <tvmtest/build_paths.h>

namespace {

namespace fs = std::filesystem;

// Good text for the procedure reader. The text cases put their bad bytes in ';' lines in front of
// it, so those bytes are the one thing left to refuse.
const char kProcedure[] =
    "[run]\nkind = verification\n[sensor1]\nupper = 100\ntolerance = 0.5\n[points]\npoint = 0\n"
    "[conditions]\ntemperature = 20\nhumidity = 50\n";
const char kLab[] = "[lab]\nname = Лаборатория\n";
const char kScenario[] = "[calibrator]\nrate = 60\n";

// Takes the stream over: goes back to its start, reads it whole and closes it, which also removes
// a tmpfile. The caller must not touch f again.
std::string Slurp(FILE *f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

// "" when the reader took the file, else what it said.  A reader answers
// with "A" (accepted) or "R<message>".
using Read = std::function<std::string(const std::string &path)>;

const std::string kAccepted = "A";

std::string ReadProcedure(const std::string &path) {
    FILE *o = tmpfile(), *e = tmpfile();
    const int status = tvmrun::Run({path, "--check"}, o, e);
    Slurp(o);
    const std::string err = Slurp(e);
    return status == tvmrun::kPass ? kAccepted : "R" + err;
}

// A refusal must also report the settings as unusable; otherwise the answer gets a suffix that the
// test looks for and rejects. The name is compared so that a load that loses the value does not
// count as accepted.
std::string ReadLab(const std::string &path) {
    metrology::LabSettings lab;
    std::string err;
    bool unusable = false;
    if (metrology::LoadLab(path, lab, err, &unusable)) return lab.name == "Лаборатория" ? kAccepted : "Rname lost";
    return "R" + err + (unusable ? "" : " (read all the same)");
}

std::string ReadScenario(const std::string &path) {
    char err[512] = "";
    tvmsim_Sim *sim = tvmsim_Create(path.c_str(), err, sizeof err);
    if (!sim) return std::string("R") + err;
    tvmsim_Destroy(sim);
    return kAccepted;
}

std::string ReadHistory(const std::string &path) {
    TvmHistory *h = nullptr;
    char err[512] = "";
    const int rc = hist_Open(path.c_str(), HIST_OPEN_READONLY, &h, err, sizeof err);
    hist_Close(h);
    return rc == HIST_OK ? kAccepted : std::string("R") + err;
}

// The file as the verification protocol's template: path is
// <folder>/template_xml/<the template's name>, <folder> the program's.
std::string ReadTemplate(const std::string &path) {
    // Two steps up from the file: /tmp/d/zero-4/template_xml/x.xlsx gives /tmp/d/zero-4.
    const fs::path bin = fs::path(path).parent_path().parent_path();
    // Static because the callback is passed as a plain function and so can capture nothing;
    // cleared because it outlives the call.
    static std::string said;
    said.clear();
    SetReportMessageProc([](int32_t, const char *, const char *text, void *) { said += xlrtest::utf8(text); }, nullptr);
    SetReportProgramDir(bin.c_str());
    SetReportProtocolDir((bin / "out").c_str());
    auto rec = xlrtest::new_record(XLR_KIND_VERIFICATION);
    xlrtest::fill_channel(rec->Chan[0], 1, 2);
    const int32_t rc = FormReport(rec.get());
    SetReportMessageProc(nullptr, nullptr);
    return rc == XLR_OK ? kAccepted : "R" + said;
}

// The reader in a child, so that a hang is a failure, not a stuck test.
std::string InChild(const Read &reader, const std::string &path) {
    int fd[2];
    if (pipe(fd) != 0) return "Rno pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const std::string answer = reader(path);
        // _exit, not return or exit: the child must not run on into the rest of the test or flush
        // stdio buffers copied from the parent.
        _exit(write(fd[1], answer.data(), answer.size()) < 0 ? 1 : 0);
    }
    // With the parent's write end still open, read would not see end of file when the child exits,
    // and the loop below would run out its whole wait.
    close(fd[1]);
    std::string answer;
    pollfd p{fd[0], POLLIN, 0};
    // Counts idle time alone: 150 polls of 100 ms without data make 15 s, and arriving data
    // neither adds to the count nor resets it.
    for (int waited = 0; waited < 15000;) {
        if (poll(&p, 1, 100) <= 0) {
            waited += 100;
            continue;
        }
        char buf[4096];
        const ssize_t n = read(fd[0], buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, size_t(n));
    }
    close(fd[0]);
    // A second wait of 15 s for the child to exit, in steps of 10 ms. A reader that hangs before
    // answering uses up both, about 30 s, then is killed and reaped; 'H' fails the test's check
    // for 'R'.
    for (int waited = 0; waited < 15000; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return answer;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return "Hhangs";
}

struct HostileFiles : ::testing::Test {
    char dir[64] = "/tmp/tvmrun-hostile-XXXXXX";
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir), nullptr);
        setenv("TVM_NO_SHOW", "1", 1);
    }
    void TearDown() override {
        SetReportProgramDir(nullptr);
        SetReportProtocolDir(nullptr);
        std::system(("rm -rf " + std::string(dir)).c_str());
    }
    // Where a reader's case goes: a file of its own, or the template of a
    // program folder of its own.
    std::string Place(bool asTemplate, const std::string &name) {
        if (!asTemplate) return std::string(dir) + "/" + name;
        const fs::path folder = fs::path(dir) / name / "template_xml";
        fs::create_directories(folder);
        // The file name is fixed, so the case's name goes into the folder. The folder exists on
        // return; the file is left for the caller to make.
        return (folder / "Протокол поверки ДД.xlsx").string();
    }
    std::string Write(const std::string &path, const std::string &bytes) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a child opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(HostileFiles, EveryReaderRefusesThemByName) {
    struct Reader {
        const char *name;
        Read read;
        const char *good;  // null: a binary file, no text cases
        const char *tooLarge;
    };
    const Reader readers[] = {
        {"procedure", ReadProcedure, kProcedure, "larger than 1 MiB"},
        {"lab settings", ReadLab, kLab, "больше 64 КиБ"},
        {"scenario", ReadScenario, kScenario, "larger than 1024 KiB"},
        {"history", ReadHistory, nullptr, nullptr},
        {"template", ReadTemplate, nullptr, nullptr},
    };
    std::string binary(4096, '\0');
    for (size_t k = 0; k < binary.size(); ++k) binary[k] = char((k * 7919) & 0xFF);
    const std::string overLong(2u << 20, ';');
    int n = 0;
    for (const Reader &r : readers) {
        SCOPED_TRACE(r.name);
        const std::string tag = std::to_string(n++);
        struct Case {
            const char *what;
            std::string path;
            int line;          // 0: none to name
            const char *says;  // null: only the path
        };
        std::vector<Case> cases;
        const bool tpl = std::string(r.name) == "template";
        const std::string zero = Place(tpl, "zero-" + tag);
        ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
        cases.push_back({"a link to /dev/zero", zero, 0, nullptr});
        const std::string fifo = Place(tpl, "fifo-" + tag);
        // With no writer, a plain open for reading blocks here, which InChild turns into a
        // failure.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        cases.push_back({"a FIFO", fifo, 0, nullptr});
        cases.push_back({"binary", Write(Place(tpl, "binary-" + tag), binary), r.good ? 1 : 0, nullptr});
        if (r.good) {
            cases.push_back({"over-long", Write(Place(tpl, "long-" + tag), overLong), 0, r.tooLarge});
            // 0xC0 cannot occur in UTF-8. It stands in a comment on the third line, so comments
            // have to be checked as well and lines counted up to it.
            cases.push_back({"not UTF-8 on line 3",
                             Write(Place(tpl, "latin1-" + tag), std::string("; one\n; two\n; \xC0\xE1\xE2\n") + r.good),
                             3, nullptr});
            // C2 9B is well-formed UTF-8 for U+009B, so an encoding check alone lets it through.
            // The literal is split because \x9B would otherwise take in the 2 as a further hex
            // digit.
            cases.push_back({"a C1 control on line 2",
                             Write(Place(tpl, "c1-" + tag), std::string("; one\n; \xC2\x9B"
                                                                        "2J\n") +
                                                                r.good),
                             2, nullptr});
        }
        for (const Case &c : cases) {
            const std::string answer = InChild(r.read, c.path);
            // Empty means the child ended without writing, as after a crash.
            ASSERT_FALSE(answer.empty()) << c.what << ": no answer";
            EXPECT_EQ(answer[0], 'R') << c.what << ": " << answer;
            EXPECT_NE(answer.find(c.path), std::string::npos) << c.what << ": the file is not named: " << answer;
            if (c.line) {
                EXPECT_NE(answer.find(c.path + ":" + std::to_string(c.line) + ":"), std::string::npos)
                    << c.what << ": line " << c.line << " is not named: " << answer;
            }
            if (c.says) {
                EXPECT_NE(answer.find(c.says), std::string::npos) << c.what << ": " << answer;
            }
            EXPECT_EQ(answer.find("read all the same"), std::string::npos) << c.what << ": " << answer;
        }
        if (r.good) {
            const std::string bom = Write(Place(false, "bom-" + tag), std::string("\xEF\xBB\xBF") + r.good);
            EXPECT_EQ(InChild(r.read, bom), kAccepted) << "a byte-order mark before good text";
        }
    }
}

}  // namespace
