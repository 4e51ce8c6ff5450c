// SPDX-License-Identifier: GPL-3.0-or-later
// tvmhistory export --dcc: which channels, where the files go, the
// laboratory from its settings file, refusals and exit statuses.
#include "support/history_db.h"

#include <cstdlib>
#include <vector>

#include <pugixml.hpp>
#include <tvmtest/build_paths.h>

namespace {

using histtest::run_command;

// Wraps the text in single quotes so that the shell takes spaces, angle brackets, & and Cyrillic
// as they are. A single quote inside s is not escaped and would end the quoting, so callers pass
// paths and texts that hold none.
std::string shq(const std::string &s) { return "'" + s + "'"; }

// pugixml does not resolve namespaces: the XPath matches the literal prefix dcc:, so it finds
// nothing in a file that binds another prefix. The load result is not checked, and a missing file
// or node gives an empty string. Two missing files therefore compare equal, and a caller that
// compares identifiers has to check the length as well.
std::string uid(const std::string &file) {
    pugi::xml_document doc;
    doc.load_file(file.c_str());
    return doc.select_node("//dcc:coreData/dcc:uniqueIdentifier").node().text().get();
}

// xmllint against the copied schemas of a release ("3.3.0" in dcc/schema/3.3.0/).
std::string valid_dcc(const std::string &path, const std::string &version = "3.3.0") {
    // Release 3.3.0 has a folder of its own, while another version is looked up directly in
    // dcc/schema: "3.2.0" gives dcc/schema/dcc-3.2.0.xsd. Since --nonet forbids fetching, schemas
    // imported from the web have to resolve through the catalog.xml beside the schema.
    const std::string dir = tvmtest::built::source(version == "3.3.0" ? "dcc/schema/3.3.0" : "dcc/schema");
    int st = -1;
    std::string out = run_command("XML_CATALOG_FILES=" + shq(dir + "/catalog.xml") +
                                      " xmllint --nonet --noout --schema " + shq(dir + "/dcc-" + version + ".xsd") +
                                      " " + shq(path) + " 2>&1",
                                  &st);
    // On failure the text of xmllint comes back instead of a flag, so a failed comparison with
    // "valid" prints the schema errors themselves.
    return st == 0 ? "valid" : out;
}

std::string schema_version(const std::string &file) {
    pugi::xml_document doc;
    doc.load_file(file.c_str());
    return doc.document_element().attribute("schemaVersion").value();
}

// googletest builds a new fixture for each test, so each has its own history and folder. The
// handle h stays open while the command works on the same history from another process, unless a
// test closes it. Such a test must also set h to null, because TearDown passes on whatever h
// holds.
struct DccCommand : ::testing::Test {
    histtest::TempDb db;
    TvmHistory *h = nullptr;
    std::string dir;

    void SetUp() override {
        h = db.open();
        ASSERT_NE(h, nullptr);
        dir = db.dir;
    }
    void TearDown() override { hist_Close(h); }

    // Stores a made-up run with a serial number for each of the first two channels; a test passes
    // null for a channel it wants left out. So run(nullptr, "B-2") has channel 2 alone and can be
    // exported to a file without --channel. With complete at 0 the run counts as interrupted and
    // gets no certificate.
    int64_t run(const char *sn0, const char *sn1, int complete = 1) {
        histtest::Synthetic s;
        s.sn[0] = sn0;
        s.sn[1] = sn1;
        s.complete = complete;
        return histtest::store_synthetic(h, s);
    }

    // The command with its own configuration folder; output and status.
    // as: a prefix that runs it as another user ("runuser -u nobody -- ").
    std::string tvmhistory(const std::string &args, int *status, const std::string &as = "") {
        // The prefix stands before env, so the variable is set after the change of user and
        // reaches the program whatever runuser does to the environment. Error output is merged
        // into the result, so the tests that compare the whole text also fail on an unexpected
        // warning.
        return run_command(as + "env XDG_CONFIG_HOME=" + shq(dir + "/config") + " " + shq(tvmtest::built::tvmhistory) +
                               " --db " + shq(db.path) + " " + args + " 2>&1",
                           status);
    }

    std::string valid(const std::string &path, const std::string &version = "3.3.0") {
        return valid_dcc(path, version);
    }
};

TEST_F(DccCommand, OneChannelToAFileWithTheLaboratory) {
    // mkdir makes one level at a time, so config has to exist before config/tvm. The settings file
    // must be in place before the command runs, as the laboratory's name is read from it.
    mkdir((dir + "/config").c_str(), 0700);
    mkdir((dir + "/config/tvm").c_str(), 0700);
    histtest::write_file(dir + "/config/tvm/lab.ini", "[lab]\nname = Лаборатория давления № 2\n");
    int64_t id = run(nullptr, "B-2");
    int st = -1;
    std::string file = dir + "/one.xml";
    // On success the command prints the path of each file it wrote, one to a line, and nothing
    // else.
    EXPECT_EQ(tvmhistory("export --dcc " + std::to_string(id) + " " + shq(file), &st), file + "\n");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(valid(file), "valid");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(file.c_str()));
    EXPECT_STREQ(doc.select_node("//dcc:calibrationLaboratory/dcc:contact/dcc:name/dcc:content").node().text().get(),
                 "Лаборатория давления № 2");
    EXPECT_STREQ(doc.select_node("//dcc:item//dcc:identification/dcc:value").node().text().get(), "B-2");
}

// A table of runs, one of each kind with two channels, written into a
// folder in each release: every certificate validates offline against its
// schema.
TEST_F(DccCommand, EveryKindOfRunValidatesInBothReleases) {
    const int32_t kinds[] = {HIST_KIND_VERIFICATION, HIST_KIND_CALIBRATION, HIST_KIND_RELAY, HIST_KIND_HART};
    std::vector<int64_t> ids;
    for (int32_t kind : kinds) {
        histtest::Synthetic s;
        s.kind = kind;
        s.sn[0] = "A-1";
        s.sn[1] = "B-2";
        // The owner's name carries <, & and >, which would break the XML if they were written
        // unescaped.
        s.owner = "ООО «Ромашка» <&>"_cp1251;
        ids.push_back(histtest::store_synthetic(h, s));
    }
    for (const char *version : {"3.3.0", "3.2.0"}) {
        // The file names hold the run and the channel but not the release, so each release needs
        // its own folder; in a shared one the second export would land on the files of the first.
        const std::string out = dir + "/table-" + version;
        mkdir(out.c_str(), 0700);
        for (int64_t id : ids) {
            int st = -1;
            std::string said = tvmhistory(
                "export --dcc " + std::to_string(id) + " --dcc-version " + version + " " + shq(out), &st);
            EXPECT_EQ(st, 0) << said;
        }
        int files = 0;
        for (int64_t id : ids)
            for (int ch = 0; ch < 2; ++ch) {
                SCOPED_TRACE(std::string(version) + " run " + std::to_string(id) + " channel " +
                             std::to_string(ch + 1));
                // The loop counts channels from 0 and the file names from 1: ch 1 of run 4 is
                // run-4-channel-2.dcc.xml.
                const std::string file = out + "/run-" + std::to_string(id) + "-channel-" + std::to_string(ch + 1) +
                                         ".dcc.xml";
                EXPECT_EQ(schema_version(file), version);
                EXPECT_EQ(valid(file, version), "valid");
                ++files;
            }
        // Four runs with two channels each. The counter follows the paths checked above, not the
        // contents of the folder, so a kind added to the list changes this number.
        EXPECT_EQ(files, 8);
    }
}

// The printed protocol inside the certificate: dcc:document with the PDF's
// bytes in base64, read back whole; a file that is not a PDF is refused.
TEST_F(DccCommand, ThePrintedProtocolGoesInside) {
    int64_t id = run(nullptr, "B-2");
    std::string pdf = "%PDF-1.4\n";
    // 7 and 256 share no factor, so 256 consecutive values of i give each byte once, zero and line
    // feed included. With the 9 bytes of the header the file has 3009 bytes, which is 4012
    // characters of base64 without padding.
    for (int i = 0; i < 3000; ++i) pdf += char(i * 7 % 256);  // every byte value, more than one line of base64
    histtest::write_file(dir + "/protocol.pdf", pdf);
    int st = -1;
    const std::string file = dir + "/with.xml";
    EXPECT_EQ(
        tvmhistory("export --dcc " + std::to_string(id) + " --document " + shq(dir + "/protocol.pdf") + " " + shq(file),
                   &st),
        file + "\n");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(valid(file), "valid");
    // Python's own XML and base64 modules read the document back, so the check does not lean on
    // the code that wrote it. A failed assert ends the script with a status other than 0. The
    // expected fileName is the bare name, without the folder given on the command line.
    histtest::write_file(dir + "/decode.py",
                         "import base64, sys, xml.etree.ElementTree as ET\n"
                         "ns = {'dcc': 'https://ptb.de/dcc'}\n"
                         "d = ET.parse(sys.argv[1]).getroot().find('dcc:document', ns)\n"
                         "assert d.findtext('dcc:mimeType', namespaces=ns) == 'application/pdf'\n"
                         "assert d.findtext('dcc:fileName', namespaces=ns) == 'protocol.pdf'\n"
                         "sys.stdout.buffer.write(base64.b64decode(d.findtext('dcc:dataBase64', namespaces=ns)))\n");
    // Error output is not merged here: the result is compared with the PDF byte for byte, and one
    // stray message would spoil it.
    EXPECT_EQ(run_command("python3 " + shq(dir + "/decode.py") + " " + shq(file), &st), pdf);
    EXPECT_EQ(st, 0);

    histtest::write_file(dir + "/notes.txt", "not a PDF");
    const std::string refused = dir + "/refused.xml";
    std::string out = tvmhistory(
        "export --dcc " + std::to_string(id) + " --document " + shq(dir + "/notes.txt") + " " + shq(refused), &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("notes.txt: not a PDF file; nothing written"), std::string::npos) << out;
    // access returns 0 only for a path that exists, so a nonzero result means the refused export
    // left no file behind.
    EXPECT_NE(access(refused.c_str(), F_OK), 0);
}

// 3.3.0 unless asked otherwise; a release not written is refused.
TEST_F(DccCommand, ReleaseOnRequest) {
    int64_t id = run(nullptr, "B-2");
    // The option is joined directly to the file name, hence the space at the end of each one. The
    // empty option tests the default.
    struct Case {
        std::string option, version;
    } cases[] = {{"", "3.3.0"}, {"--dcc-version 3.3.0 ", "3.3.0"}, {"--dcc-version 3.2.0 ", "3.2.0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        int st = -1;
        // The first two cases give the same name, cert-3.3.0.xml, so the second export also shows
        // that an existing file is replaced without complaint.
        std::string file = dir + "/cert-" + c.version + ".xml";
        EXPECT_EQ(tvmhistory("export --dcc " + std::to_string(id) + " " + c.option + shq(file), &st), file + "\n");
        EXPECT_EQ(st, 0);
        EXPECT_EQ(schema_version(file), c.version);
        EXPECT_EQ(valid(file, c.version), "valid");
    }
    int st = -1;
    std::string out = tvmhistory("export --dcc " + std::to_string(id) + " --dcc-version 3.1.0 " + shq(dir + "/x.xml"),
                                 &st);
    EXPECT_NE(out.find("bad option --dcc-version 3.1.0"), std::string::npos) << out;
    EXPECT_EQ(st, 2);
    EXPECT_NE(access((dir + "/x.xml").c_str(), F_OK), 0);
}

TEST_F(DccCommand, SeveralChannelsNeedAChoiceOrAFolder) {
    int64_t id = run("A-1", "B-2");
    std::string ids = std::to_string(id);
    int st = -1;
    // Without a choice the command must not pick a channel by itself: it lists the channels found,
    // exits with 2 and leaves x.xml unwritten. The same path then works once --channel 2 is given.
    EXPECT_EQ(tvmhistory("export --dcc " + ids + " " + shq(dir + "/x.xml"), &st),
              "tvmhistory: run " + ids + " has channels 1, 2: choose one with --channel, or give a folder\n");
    EXPECT_EQ(st, 2);
    EXPECT_FALSE(histtest::exists(dir + "/x.xml"));

    EXPECT_EQ(tvmhistory("export --dcc " + ids + " --channel 2 " + shq(dir + "/x.xml"), &st), dir + "/x.xml\n");
    EXPECT_EQ(st, 0);

    mkdir((dir + "/out").c_str(), 0700);
    std::string a = dir + "/out/run-" + ids + "-channel-1.dcc.xml", b = dir + "/out/run-" + ids + "-channel-2.dcc.xml";
    // Given a folder, the same run needs no choice. The paths are printed in channel order, and
    // the comparison depends on that order.
    EXPECT_EQ(tvmhistory("export --dcc " + ids + " " + shq(dir + "/out"), &st), a + "\n" + b + "\n");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(valid(a), "valid");
    EXPECT_EQ(valid(b), "valid");
}

TEST_F(DccCommand, RefusalsAndStatuses) {
    int64_t broken = run("A-1", nullptr, 0);
    int64_t one = run("A-1", nullptr);
    // Status 1 stands for a well-formed request that the history cannot satisfy, status 2 for a
    // command line that is wrong in itself. Channel 3 is a number the command takes but this run
    // lacks, so it gives 1; channel 5 is refused as an argument and gives 2.
    struct Case {
        std::string args, out;
        int status;
    } cases[] = {
        {"export --dcc " + std::to_string(broken) + " " + shq(dir),
         "tvmhistory: run " + std::to_string(broken) + " was interrupted: no certificate for an incomplete run\n", 1},
        {"export --dcc " + std::to_string(one) + " --channel 3 " + shq(dir),
         "tvmhistory: run " + std::to_string(one) + " has no channel 3\n", 1},
        {"export --dcc 999 " + shq(dir), "tvmhistory: no run 999\n", 1},
        {"export --dcc " + std::to_string(one) + " --channel 5 " + shq(dir), "", 2},
        {"export --dcc x " + shq(dir), "", 2},
        {"export --dcc " + std::to_string(one), "tvmhistory: export needs --dcc ID [--channel N] FILE|DIR\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        int st = -1;
        std::string out = tvmhistory(c.args, &st);
        // An empty expected text means that only the status is fixed for this case.
        if (!c.out.empty()) {
            EXPECT_EQ(out, c.out);
        }
        EXPECT_EQ(st, c.status);
    }
    // The cases use this folder as their target, so a certificate written by mistake would show up
    // in the list. The -shm and -wal files belong to SQLite's write-ahead log and are there
    // because h is still open; closing it earlier would change the list.
    EXPECT_EQ(run_command("ls " + shq(dir)), "history.sqlite3\nhistory.sqlite3-shm\nhistory.sqlite3-wal\n")
        << "nothing written";
}

TEST_F(DccCommand, ReadOnlyHistoryGivesAKeptIdentifierButMakesNoNewOne) {
    int64_t id = run("A-1", "B-2");
    std::string ids = std::to_string(id);
    int st = -1;
    // Exporting channel 1 while the history is still writable makes its identifier and stores it.
    // Channel 2 is left alone on purpose, so that it has none when the file turns read-only.
    EXPECT_EQ(tvmhistory("export --dcc " + ids + " --channel 1 " + shq(dir + "/a.xml"), &st), dir + "/a.xml\n");
    hist_Close(h);
    // TearDown closes h again, so the handle closed here must not stay in it.
    h = nullptr;
    chmod(db.path.c_str(), 0444);
    // root writes read-only files: the command runs as nobody then, which
    // needs to reach the build's programs (a clone in a private folder
    // keeps them from it)
    const std::string as = geteuid() == 0 ? "runuser -u nobody -- " : "";
    if (!as.empty() && std::system((as + "test -x " + shq(tvmtest::built::tvmhistory)).c_str()) != 0)
        GTEST_SKIP() << "user nobody cannot run " << tvmtest::built::tvmhistory
                     << " (a folder on its way is closed to others)";
    // Only the history is meant to be read-only. The folder is opened to all so that nobody can
    // enter it and create b.xml; otherwise the export could fail for a reason that has nothing to
    // do with the identifier.
    chmod(dir.c_str(), 0777);
    EXPECT_EQ(tvmhistory("export --dcc " + ids + " --channel 1 " + shq(dir + "/b.xml"), &st, as), dir + "/b.xml\n");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(uid(dir + "/a.xml"), uid(dir + "/b.xml"));
    // 36 is the length of a UUID in text form. It rules out that the two identifiers above were
    // equal only because both were empty.
    EXPECT_EQ(uid(dir + "/a.xml").size(), 36u);
    // No identifier was ever stored for channel 2. A new one could not be kept, and a later export
    // would give the same channel another, so the command refuses.
    std::string out = tvmhistory("export --dcc " + ids + " --channel 2 " + shq(dir + "/c.xml"), &st, as);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(out, "tvmhistory: " + db.path +
                       ": cannot keep the certificate's identifier (read-only; the history is not kept); nothing "
                       "written\n");
    EXPECT_FALSE(histtest::exists(dir + "/c.xml"));
    chmod(db.path.c_str(), 0644);
}

// The certificates of a run in the lab's server history, each channel into
// a folder, with the identifiers the server keeps.
TEST(DccCommandServer, ExportsFromTheLabsServer) {
    histtest::TempDb db(histtest::Store::Server);
    // A nonempty skip text gives the reason why the server store cannot be used here; the test is
    // then skipped, not failed.
    if (!db.skip.empty()) GTEST_SKIP() << db.skip;
    TvmHistory *h = db.open();
    ASSERT_NE(h, nullptr);
    const std::string id = std::to_string(histtest::store_synthetic(h, {.sn = {"A-1", "B-2"}}));
    hist_Close(h);
    const std::string dir = db.dir;
    int st = -1;
    const std::string out = run_command("env XDG_CONFIG_HOME=" + shq(dir + "/config") + " " +
                                            shq(tvmtest::built::tvmhistory) + " --db " + shq(db.path) +
                                            " export --dcc " + id + " " + shq(dir) + " 2>&1",
                                        &st);
    const std::string one = dir + "/run-" + id + "-channel-1.dcc.xml", two = dir + "/run-" + id + "-channel-2.dcc.xml";
    EXPECT_EQ(out, one + "\n" + two + "\n");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(valid_dcc(one), "valid");
    // The table counts channels from 0 and the file names from 1, so ch = 0 belongs to channel-1.
    // Equality with the stored row shows that the identifier in the certificate is the one that
    // was kept.
    EXPECT_EQ(uid(one), db.value("SELECT uuid FROM dcc_id WHERE run_id = " + id + " AND ch = 0"));
    EXPECT_EQ(uid(two), db.value("SELECT uuid FROM dcc_id WHERE run_id = " + id + " AND ch = 1"));
}

}  // namespace
