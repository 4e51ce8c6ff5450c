// SPDX-License-Identifier: GPL-3.0-or-later
// Profile (INI) files: texts, integers and structs with the Windows rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>
#include <tvmplat/profile_keys.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises the profile calls for texts, integers, structs, whole sections and key lists, checking
// both what they return and the exact bytes left on disk. Each test works in a fresh temporary
// folder that is removed afterwards. put() and contents() reach the file directly, while get() and
// set() go through the platform calls, so one side can be checked against the other. entries()
// counts what lies in the folder, which reveals temporary files left by a write.
struct Profile : ::testing::Test {
    fs::path dir;
    std::string file;

    void SetUp() override {
        char tmpl[] = "/tmp/tvm-profile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = (dir / "test.ini").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Replaces the whole file. The stream is a temporary, so it is closed and its bytes are
    // written out by the end of the statement, before a later read.
    void put(const std::string &bytes, const std::string &path = "") {
        std::ofstream(path.empty() ? file : path, std::ios::binary) << bytes;
    }
    std::string contents(const std::string &path = "") {
        std::ifstream in(path.empty() ? file : path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The default "<def>" tells a missing key from one with an empty value. The buffer has room
    // for the 12050 characters of the largest struct, and its 0x7F filling shows that the zero at
    // n came from the call.
    std::string get(const char *section, const char *key, const char *def = "<def>", const std::string &path = "") {
        std::vector<char> buf(20000, '\x7F');
        uint32_t n = plat_GetPrivateProfileString(section, key, def, buf.data(), uint32_t(buf.size()),
                                                  (path.empty() ? file : path).c_str());
        EXPECT_EQ(buf[n], '\0');
        return std::string(buf.data(), n);
    }
    int set(const char *section, const char *key, const char *value) {
        return plat_WritePrivateProfileString(section, key, value, file.c_str());
    }
    size_t entries() { return size_t(std::distance(fs::directory_iterator(dir), {})); }
};

TEST_F(Profile, TextsRoundTripByteForByteAndNamesIgnoreCase) {
    std::string every_byte;  // 0x21..0xFF: no blanks at the ends, nothing to trim
    for (int b = 0x21; b < 0x100; ++b) every_byte += char(b);
    struct Row {
        const char *section, *key;
        std::string value;
    } rows[] = {
        {"MP_list", "device_0", "Метран-150"_cp1251},
        {"MP_list", "doc_0", "МИ 1997-89 № 2"_cp1251},
        {"Step_0", "Value", "25"},
        {"Step_0", "Time", "10"},
        {"Bytes", "all", every_byte},
        {"Bytes", "inner blanks", "a  b\tc"},
        {"Bytes", "empty", ""},
        {"Канал"_cp1251, "Ключ"_cp1251, "значение"_cp1251},
    };
    // All rows are written before the first is read back, so a write that damaged an earlier key
    // or section would show.
    for (const Row &r : rows) ASSERT_EQ(set(r.section, r.key, r.value.c_str()), 1) << r.key;
    for (const Row &r : rows) EXPECT_EQ(get(r.section, r.key), r.value) << r.key;
    EXPECT_EQ(get("mp_LIST", "DEVICE_0"), rows[0].value);
    EXPECT_EQ(get("step_0", "vAlUe"), "25");
    // Rewriting a key replaces it in place instead of adding a second one.
    ASSERT_EQ(set("STEP_0", "VALUE", "50"), 1);
    EXPECT_EQ(get("Step_0", "Value"), "50");
    // contents() looks at the raw file: get() alone could not tell a replaced line from a stale
    // second copy.
    EXPECT_EQ(contents().find("Value=25"), std::string::npos);
    EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(Profile, MissingFileSectionOrKeyReadsAsDefault) {
    put("loose=1\n[Dev]\nTest=ABCD\n[Other]\nkey=v\n");
    std::string missing = (dir / "none.ini").string();
    struct Case {
        const char *what, *section, *key, *path;
    } cases[] = {
        {"missing file", "Dev", "Test", missing.c_str()},
        {"missing folder", "Dev", "Test", "/nonexistent-tvm-dir/x.ini"},
        {"missing section", "Nope", "Test", file.c_str()},
        {"missing key", "Dev", "Nope", file.c_str()},
        {"key of another section", "Dev", "key", file.c_str()},
        {"key before any section", "", "loose", file.c_str()},
        {"null section", nullptr, "Test", file.c_str()},
        {"null key", "Dev", nullptr, file.c_str()},
        {"null file", "Dev", "Test", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char buf[16] = "junk";
        // The return value is the length of the default without its zero, 4 for "dflt".
        EXPECT_EQ(plat_GetPrivateProfileString(c.section, c.key, "dflt", buf, sizeof buf, c.path), 4u);
        EXPECT_STREQ(buf, "dflt");
        // A null default counts as an empty text.
        EXPECT_EQ(plat_GetPrivateProfileString(c.section, c.key, nullptr, buf, sizeof buf, c.path), 0u);
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(plat_GetPrivateProfileInt(c.section, c.key, -5, c.path), -5);
        unsigned char data[2] = {1, 2};
        EXPECT_EQ(plat_GetPrivateProfileStruct(c.section, c.key, data, 2, c.path), 0);
        // A failed struct read leaves the caller's bytes as they were.
        EXPECT_EQ(data[1], 2);
    }
    // Reading must not create the file it failed to find.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(Profile, ValueIsCutToTheBufferAndNullBufferReadsNothing) {
    put("[S]\nk=abcdef\n");
    char buf[4];
    // Four bytes hold "abc" and the zero; the return value counts what was copied, not the full
    // length of 6.
    EXPECT_EQ(plat_GetPrivateProfileString("S", "k", "", buf, sizeof buf, file.c_str()), 3u);
    EXPECT_STREQ(buf, "abc");
    // A size of 1 has room for the terminator alone.
    EXPECT_EQ(plat_GetPrivateProfileString("S", "k", "", buf, 1, file.c_str()), 0u);
    EXPECT_STREQ(buf, "");
    buf[0] = 'x';
    // With size 0 not even the terminator may be written, so the 'x' stays.
    EXPECT_EQ(plat_GetPrivateProfileString("S", "k", "", buf, 0, file.c_str()), 0u);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(plat_GetPrivateProfileString("S", "k", "", nullptr, 10, file.c_str()), 0u);
}

TEST_F(Profile, FileWrittenOnWindowsReadsAndKeepsItsShapeOnWrite) {
    const std::string windows =
        "; parameters\r\n"
        "[ MP_list ]\r\n"
        "  device_0 =  \xCC\xE5\xF2\xF0\xE0\xED  \r\n"
        "doc_0=\"  quoted  \"\r\n"
        "DEVICE_1\t=\tx = y\r\n"
        "\r\n"
        "[Step_0]\r\n"
        "Value=0\r\n"
        "Time=10";  // last line without a line end
    put(windows);
    // Blanks around the section name, the key and the value are not part of them, so "[ MP_list ]"
    // and "  device_0 =  " still match.
    EXPECT_EQ(get("MP_list", "device_0"), "\xCC\xE5\xF2\xF0\xE0\xED");
    // One pair of quotes is taken off after trimming, which is how a value keeps blanks at its
    // ends.
    EXPECT_EQ(get("MP_list", "doc_0"), "  quoted  ");
    // The line splits at its first '='; the second one belongs to the value.
    EXPECT_EQ(get("mp_list", "device_1"), "x = y");
    EXPECT_EQ(get("Step_0", "Time"), "10");
    EXPECT_EQ(plat_GetPrivateProfileInt("Step_0", "Time", -1, file.c_str()), 10);

    ASSERT_EQ(set("MP_list", "doc_1", "ГОСТ"_cp1251), 1);
    ASSERT_EQ(set("Step_0", "Time", "15"), 1);
    // Untouched lines keep their odd spacing and quotes. doc_1 goes after the section's last key,
    // ahead of the blank line, and takes the file's CR LF. The rewritten last line gains the line
    // end it lacked.
    EXPECT_EQ(contents(),
              "; parameters\r\n"
              "[ MP_list ]\r\n"
              "  device_0 =  \xCC\xE5\xF2\xF0\xE0\xED  \r\n"
              "doc_0=\"  quoted  \"\r\n"
              "DEVICE_1\t=\tx = y\r\n"
              "doc_1=\xC3\xCE\xD1\xD2\r\n"
              "\r\n"
              "[Step_0]\r\n"
              "Value=0\r\n"
              "Time=15\r\n");
}

TEST_F(Profile, WritingKeepsOtherSectionsKeysCommentsAndOrder) {
    put("[A]\na=1\n;note\nb=2\n\n[B]\nx=9\n\n[C]\nc=3\n");
    struct Step {
        const char *section, *key, *value;
    } steps[] = {
        {"B", "x", "10"},         // replaced in place
        {"b", "y", "11"},         // appended after the section's last line
        {"D", "d", "4"},          // new section at the end
        {"A", "b", nullptr},      // key deleted
        {"C", nullptr, nullptr},  // section deleted
    };
    for (const Step &s : steps) ASSERT_EQ(set(s.section, s.key, s.value), 1) << s.section;
    // Traced: x is replaced where it stood and y lands before the blank line that ends [B]. [D] is
    // added while [C] still exists, so once [C] goes, the blank line that stood before it
    // separates [B] from [D]. The note in [A] outlives the key below it.
    EXPECT_EQ(contents(), "[A]\na=1\n;note\n\n[B]\nx=10\ny=11\n\n[D]\nd=4\n");
}

TEST_F(Profile, DeletingKeysAndSections) {
    put("[S]\nk=1\nK=2\nkeep=3\n[T]\nk=4\n[s]\nk=5\n");
    // Three lines go: k=1 and K=2 in [S] and k=5 in [s]. The k in [T] is a different key and
    // stays.
    ASSERT_EQ(set("s", "k", nullptr), 1);  // every copy, in every section of the name
    EXPECT_EQ(get("S", "k"), "<def>");
    EXPECT_EQ(get("S", "keep"), "3");
    EXPECT_EQ(get("T", "k"), "4");
    ASSERT_EQ(set("T", nullptr, nullptr), 1);
    EXPECT_EQ(get("T", "k"), "<def>");
    // Deleting the last key of a section keeps its header, hence the empty [s]; deleting a
    // section, as with [T], takes the header too.
    EXPECT_EQ(contents(), "[S]\nkeep=3\n[s]\n");

    // Deleting what is not there succeeds and creates no file.
    std::string none = (dir / "none.ini").string();
    EXPECT_EQ(plat_WritePrivateProfileString("S", "k", nullptr, none.c_str()), 1);
    EXPECT_EQ(plat_WritePrivateProfileString("S", nullptr, nullptr, none.c_str()), 1);
    EXPECT_FALSE(fs::exists(none));
}

TEST_F(Profile, IntegersAreTheLeadingDecimalNumber) {
    // Quotes and outer blanks are gone before the number is read. Parsing stops at the first
    // character that is not a digit, so "12abc" gives 12 and "0x10" gives 0. Without a digit the
    // default -1 comes back, and numbers beyond 32 bits stop at the nearest limit.
    struct Case {
        const char *value;
        int32_t want;
    } cases[] = {
        {"12", 12},
        {" -7 ", -7},
        {"+3", 3},
        {"12abc", 12},
        {"\"42\"", 42},
        {"abc", -1},
        {"", -1},
        {"-", -1},
        {"0x10", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(set("N", "v", c.value), 1);
        EXPECT_EQ(plat_GetPrivateProfileInt("N", "v", -1, file.c_str()), c.want) << c.value;
    }
}

TEST_F(Profile, StructIsUpperCaseHexWithChecksumAndRoundTrips6024Bytes) {
    const unsigned char small[3] = {0x01, 0xAB, 0xFF};  // sum 0x1AB
    ASSERT_EQ(plat_WritePrivateProfileStruct("Dev", "Small", small, 3, file.c_str()), 1);
    // The three bytes in hex, then the low byte of their sum: 0x01 + 0xAB + 0xFF = 0x1AB gives the
    // closing AB.
    EXPECT_EQ(get("Dev", "Small"), "01ABFFAB");

    std::vector<unsigned char> block(6024), back(6024, 0);
    // i * 7 alone repeats after 256 bytes; adding i / 256 makes neighbouring runs of 256 differ,
    // so a block read back shifted by a whole run would not compare equal.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7 + i / 256);
    ASSERT_EQ(plat_WritePrivateProfileStruct("Dev", "Test", block.data(), 6024, file.c_str()), 1);
    std::string text = get("Dev", "Test");
    // Two digits for each of 6024 bytes make 12048, and the checksum adds 2.
    EXPECT_EQ(text.size(), 12050u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ASSERT_EQ(plat_GetPrivateProfileStruct("Dev", "Test", back.data(), 6024, file.c_str()), 1);
    EXPECT_EQ(back, block);
    EXPECT_EQ(get("Dev", "Small"), "01ABFFAB");  // the other key survived

    // Lower-case digits (hand-edited or another writer) read as well.
    ASSERT_EQ(set("Dev", "Lower", "01abffab"), 1);
    unsigned char got[3] = {};
    ASSERT_EQ(plat_GetPrivateProfileStruct("dev", "lower", got, 3, file.c_str()), 1);
    EXPECT_EQ(0, memcmp(got, small, 3));
}

TEST_F(Profile, StructOfWrongLengthOrChecksumFailsAndLeavesTargetUntouched) {
    // The two length cases carry a correct checksum, so only the length can refuse them: 0x01 +
    // 0xAB = 0xAC in "01ABAC", and the extra 00 in "01ABFF00AB" leaves the sum at AB.
    struct Case {
        const char *what, *value;
    } cases[] = {
        {"one byte short", "01ABAC"},
        {"one byte long", "01ABFF00AB"},
        {"odd length", "01ABFFAB0"},
        {"wrong checksum", "01ABFFAC"},
        {"digit that is not hex", "01AGFFAB"},
        {"blank inside", "01AB FFAB"},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(set("Dev", "Test", c.value), 1);
        // 0x5A is not a byte of the stored values, so even a partly decoded block would show in
        // the target.
        unsigned char target[3] = {0x5A, 0x5A, 0x5A};
        EXPECT_EQ(plat_GetPrivateProfileStruct("Dev", "Test", target, 3, file.c_str()), 0);
        EXPECT_EQ(target[0], 0x5A);
        EXPECT_EQ(target[1], 0x5A);
        EXPECT_EQ(target[2], 0x5A);
    }
    // A block saved with another record size is refused the same way.
    std::vector<unsigned char> old(6020, 1), target(6024, 0x5A);
    ASSERT_EQ(plat_WritePrivateProfileStruct("Dev", "Test", old.data(), 6020, file.c_str()), 1);
    // The stored text is valid for 6020 bytes, but its length is 12042 where a 6024-byte read
    // expects 12050.
    EXPECT_EQ(plat_GetPrivateProfileStruct("Dev", "Test", target.data(), 6024, file.c_str()), 0);
    EXPECT_EQ(target, std::vector<unsigned char>(6024, 0x5A));
    // A null block or a size of 0 is refused for reads and writes alike, even though the key holds
    // a good 6020-byte struct.
    EXPECT_EQ(plat_GetPrivateProfileStruct("Dev", "Test", nullptr, 6020, file.c_str()), 0);
    EXPECT_EQ(plat_GetPrivateProfileStruct("Dev", "Test", target.data(), 0, file.c_str()), 0);
    EXPECT_EQ(plat_WritePrivateProfileStruct("Dev", "Test", nullptr, 4, file.c_str()), 0);
    EXPECT_EQ(plat_WritePrivateProfileStruct("Dev", "Test", old.data(), 0, file.c_str()), 0);
}

TEST_F(Profile, MalformedFilesReadAsMissingKeys) {
    std::string junk;
    // 131 is odd, so the sequence runs through all 256 byte values before repeating; the junk thus
    // contains zero bytes, line ends and brackets too.
    for (int i = 0; i < 4096; ++i) junk += char((i * 131 + 7) % 256);
    const char utf16_bytes[] = "\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0v\0";
    // The text has zero bytes inside, so its length must be given; the 1 taken off is the
    // literal's own closing zero.
    std::string utf16(utf16_bytes, sizeof utf16_bytes - 1);
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"binary junk", junk},
        {"junk around a zero byte", std::string("[S]\nk=v\0w\n", 11)},
        {"over-long line", "[S]\nk=" + std::string(70000, 'x') + "\n"},
        {"no sections", "k=v\nx=y\n"},
        {"unclosed section header", "[S\nk=v\n"},
        {"UTF-16 file", utf16},
        {"only line ends", "\r\n\n\r\n"},
        {"empty file", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.bytes);
        // Missing in all cases, including the two where [S] and k= stand in plain sight but the
        // line holds a zero byte or 70000 characters of value.
        EXPECT_EQ(get("S", "k"), "<def>");
        unsigned char target = 0x5A;
        EXPECT_EQ(plat_GetPrivateProfileStruct("S", "k", &target, 1, file.c_str()), 0);
        EXPECT_EQ(target, 0x5A);
    }
    // A write into junk adds its key and keeps the junk as it was.
    put("k=v\n\x01\x02\x03junk\n");
    // The k=v at the top belongs to no section, so it is not the key being set: the write appends
    // [S] with a k of its own.
    ASSERT_EQ(set("S", "k", "1"), 1);
    EXPECT_EQ(get("S", "k"), "1");
    EXPECT_EQ(contents(), "k=v\n\x01\x02\x03junk\n[S]\nk=1\n");
    // Not a regular file: a folder, and a FIFO that must not block the read.
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(get("S", "k", "<def>", fifo), "<def>");
    EXPECT_EQ(get("S", "k", "<def>", dir.string()), "<def>");
    // A folder cannot be replaced by a file, so the write reports failure.
    EXPECT_EQ(plat_WritePrivateProfileString("S", "k", "v", dir.string().c_str()), 0);
}

TEST_F(Profile, WritesThatWouldBreakTheFileAreRefused) {
    put("[S]\nk=v\n");
    const std::string before = contents();
    // If written as given, these texts would read back as something else: the first value would
    // end at x and open a section [Evil], and the key "a=b" would split into key a with a value
    // starting at b.
    struct Case {
        const char *what, *section, *key, *value;
    } cases[] = {
        {"line break in a value", "S", "k", "x\n[Evil]\nk=1"},
        {"carriage return in a value", "S", "k", "x\rk2=1"},
        {"'=' in a key", "S", "a=b", "v"},
        {"key read as a comment", "S", ";k", "v"},
        {"key read as a section", "S", "[k", "v"},
        {"empty key", "S", " ", "v"},
        {"']' in a section", "S]x", "k", "v"},
        {"line break in a section", "S\n[T", "k", "v"},
        {"null section", nullptr, "k", "v"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(c.section, c.key, c.value), 0);
        // Compared after every case, so a refusal that had already touched the file is caught at
        // the entry that caused it.
        EXPECT_EQ(contents(), before);
    }
    EXPECT_EQ(plat_WritePrivateProfileString("S", "k", "v", nullptr), 0);
    EXPECT_EQ(plat_WritePrivateProfileString("S", "k", "v", "/nonexistent-tvm-dir/x.ini"), 0);
    // The refused writes must not leave a temporary file behind either.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Profile, ReplacesTheFileAtomicallyKeepingModeAndLinks) {
    // A new file is created; a later write keeps its permissions.
    ASSERT_EQ(set("S", "k", "1"), 1);
    // Set by hand after the file is created, so the mode checked below must have been carried over
    // to the replacement.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    struct stat st1, st2, st3;
    ASSERT_EQ(stat(file.c_str(), &st1), 0);
    ASSERT_EQ(set("S", "k", "2"), 1);
    ASSERT_EQ(stat(file.c_str(), &st2), 0);
    EXPECT_EQ(st2.st_mode & 07777, 0640u);
    EXPECT_NE(st2.st_ino, st1.st_ino);  // a new file renamed into place
    // A write that changes nothing leaves the file alone.
    ASSERT_EQ(set("S", "k", "2"), 1);
    ASSERT_EQ(stat(file.c_str(), &st3), 0);
    // An unchanged inode number means no new file was renamed over this one.
    EXPECT_EQ(st3.st_ino, st2.st_ino);
    EXPECT_EQ(entries(), 1u);

    // Through a symlink: the target is replaced, the link stays a link.
    fs::create_directory(dir / "real");
    std::string target = (dir / "real" / "mp.ini").string();
    put("[S]\nk=old\n", target);
    std::string link = (dir / "link.ini").string();
    fs::create_symlink(target, link);
    ASSERT_EQ(plat_WritePrivateProfileString("S", "k", "new", link.c_str()), 1);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contents(target), "[S]\nk=new\n");
    // The link's target lies in another folder, so this looks for a leftover temporary file there,
    // where entries() does not count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), {}), 1);
}

TEST_F(Profile, ReadOnlyFileIsNotReplaced) {
    put("[S]\nk=v\n");
    // The folder stays writable, and a rename needs only that. The refusal therefore has to come
    // from looking at the file's own mode.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    int written;
    if (geteuid() != 0) {
        written = set("S", "k", "new");
    } else {  // root writes anything: try as an ordinary user who owns the folder
        // mkdtemp makes the folder accessible to its owner alone, so the ordinary user must own it
        // to reach the file.
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        // Root given up with setuid cannot be regained, so this happens in a child and the test
        // process keeps its rights.
        pid_t pid = fork();
        // The group goes first, since setgid needs the rights that setuid gives away. The exit
        // status carries the result of set(); 99 marks a failed change of user and so cannot pass
        // for the expected 0.
        if (pid == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 ? set("S", "k", "new") : 99);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        written = WEXITSTATUS(status);
    }
    EXPECT_EQ(written, 0);
    EXPECT_EQ(contents(), "[S]\nk=v\n");
}

// The list a section read gives, as one string with '|' for each zero byte.
std::string SectionText(const char *section, const std::string &path, uint32_t size = 4096) {
    std::vector<char> buf(size, '\x7F');
    const uint32_t n = plat_GetPrivateProfileSection(section, buf.data(), size, path.c_str());
    std::string out(buf.data(), size_t(n) + 1);
    for (char &c : out)
        if (c == '\0') c = '|';
    return out;
}

TEST_F(Profile, SectionReadListsItsKeysAsTheKeyReadsSeeThem) {
    put("[Other]\r\nx=1\r\n[mp_LIST]\r\n ; note\r\n Device_0 = \"АИР\" \r\njunk\r\ndoc_0=МП=1\r\n"
        "[Other]\r\ny=2\r\n[MP_list]\r\ndevice_0=second\r\n"_cp1251);
    // Both sections of the name are merged in file order, and a key present twice is listed twice.
    // The comment and the line without '=' are left out, blanks and quotes are stripped, and key
    // names keep the file's spelling.
    EXPECT_EQ(SectionText("MP_list", file), "Device_0=АИР|doc_0=МП=1|device_0=second||"_cp1251);
    EXPECT_EQ(SectionText("Other", file), "x=1|y=2||");
    EXPECT_EQ(SectionText("None", file), "|");
    EXPECT_EQ(SectionText("S", (dir / "missing.ini").string()), "|");
    // Cut after a whole entry, with the Windows return value size - 2.
    for (uint32_t size : {13u, 14u, 24u}) {
        std::vector<char> buf(size, '\x7F');
        EXPECT_EQ(plat_GetPrivateProfileSection("MP_list", buf.data(), size, file.c_str()), size - 2);
        const std::string first = size == 13 ? "" : std::string("Device_0=АИР"_cp1251) + '\0';  // 13 bytes
        // Looks one byte past the entry, where the zero that closes the list must stand right
        // after the cut.
        EXPECT_EQ(std::string(buf.data(), first.size() + 1), first + '\0') << size;
    }
    char two[2] = {'x', 'x'};
    // A size of 1 returns 0 and writes nothing, so the buffer keeps its 'x'.
    EXPECT_EQ(plat_GetPrivateProfileSection("MP_list", two, 1, file.c_str()), 0u);
    EXPECT_EQ(two[0], 'x');
    EXPECT_EQ(plat_GetPrivateProfileSection("MP_list", nullptr, 100, file.c_str()), 0u);
}

TEST_F(Profile, SeveralKeysAreSetInOneReplacementOrNotAtAll) {
    put("; head\r\n[S]\r\nb=old\r\nkeep=1\r\n\r\n[T]\r\nt=1\r\n");
    struct stat before, after;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // Entries end in a zero, and the literal's own zero after the last one closes the list.
    const char pairs[] = "a=1\0B=new\0c=x=y\0a=2\0";
    ASSERT_EQ(plat_WritePrivateProfileKeys("s", pairs, file.c_str()), 1);
    // Known keys keep their place, new ones follow the section's last line
    // in the given order, a repeated key takes its last value.
    EXPECT_EQ(contents(), "; head\r\n[S]\r\nB=new\r\nkeep=1\r\na=2\r\nc=x=y\r\n\r\n[T]\r\nt=1\r\n");
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // A new section goes at the end; an empty list changes nothing.
    ASSERT_EQ(plat_WritePrivateProfileKeys("New", "k=v\0", file.c_str()), 1);
    EXPECT_EQ(get("New", "k"), "v");
    const std::string now = contents();
    // An empty list counts as success, unlike the null list below.
    EXPECT_EQ(plat_WritePrivateProfileKeys("New", "", file.c_str()), 1);
    EXPECT_EQ(contents(), now);

    // One bad entry refuses the whole list.
    // A list as its bytes, with the literal's zero as the closing one.
    auto list = [](auto &literal) { return std::string(literal, sizeof literal); };
    struct Bad {
        const char *what;
        std::string pairs;
    };
    const Bad bad[] = {
        {"no '='", list("a=1\0novalue\0")},
        {"line break in a value", list("a=1\0b=x\ny\0")},
        {"key starting with ';'", list("a=1\0;b=2\0")},
        {"key starting with '['", list("a=1\0[b=2\0")},
        {"empty key", list("a=1\0=2\0")},
    };
    // Each list starts with a valid a=1, while [S] holds a=2 by now, so applying the good entries
    // before meeting the bad one would change the file.
    for (const Bad &b : bad) {
        EXPECT_EQ(plat_WritePrivateProfileKeys("S", b.pairs.c_str(), file.c_str()), 0) << b.what;
        EXPECT_EQ(contents(), now) << b.what;
    }
    // The section name is checked as well: a ']' would end the header early.
    EXPECT_EQ(plat_WritePrivateProfileKeys("S]", "a=1\0", file.c_str()), 0);
    EXPECT_EQ(plat_WritePrivateProfileKeys("S", nullptr, file.c_str()), 0);
    EXPECT_EQ(contents(), now);
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
