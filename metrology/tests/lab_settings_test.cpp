// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings file, limits typed by the operator and
// protocol numbers.
#include <metrology/labsettings.h>
#include <metrology/limits.h>

#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <dirent.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace metrology;

namespace {

// Exercises the settings file, limit and number parsing, protocol numbers, valid-until dates and
// name checks through the library's own functions. Tests that touch the disk work in a fresh
// folder from TempDir: they either send a filled LabSettings through SaveLab and LoadLab and
// compare the two, or put a hand-written text in place with Write and look at what LoadLab reports
// and keeps. Messages are matched by fragment, so their wording may grow, but the field names and
// line numbers in the fragments must stay. RussianNumbers changes the numeric locale of the whole
// process while it lives, so a test declares it before its first number is written or read.
std::string TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/labsetXXXXXX";
    return mkdtemp(dir);
}

// Copies the stream buffer whole, so line ends survive and can be part of a search. A file that
// cannot be opened gives an empty string.
std::string Read(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next call opens the file. Old content is cut off, which lets a loop reuse one path.
void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// The Russian locale writes "," in printf; the file must not.
struct RussianNumbers {
    // Initialised before the constructor's body runs, so it holds the locale from before the
    // switch. It is a copy because a later setlocale call may overwrite the buffer returned here.
    std::string old = std::setlocale(LC_NUMERIC, nullptr);
    RussianNumbers() { std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"); }
    // Runs also when a failed ASSERT returns early from the test, so later tests don't inherit the
    // decimal comma.
    ~RussianNumbers() { std::setlocale(LC_NUMERIC, old.c_str()); }
};

}  // namespace

// Both ends of the range belong to it: against a limit of 100, "100" passes and "100.01" does not,
// and "0.000001" passes where "0.0000009" does not. "1e400" doesn't fit a double and is refused as
// no number, not as too large.
TEST(Limits, RefusalsNameTheField) {
    struct {
        const char *text;
        bool ok;
        // A fragment the refusal must contain; empty for accepted texts, which leave the loop
        // before it is looked at.
        const char *why;
    } cases[] = {
        {"0.5", true, ""},
        {" 2 ", true, ""},
        {"100", true, ""},
        {"0", false, "нулём"},
        {"-0.1", false, "отрицательным"},
        {"abc", false, "не число"},
        {"0,5", false, "не число"},
        {"", false, "не число"},
        {"1e400", false, "не число"},
        {"nan", false, "не число"},
        {"100.01", false, "больше допустимого (100)"},
        {"0.000001", true, ""},
        {"0.0000009", false, "меньше наименьшего (0.000001)"},
        {"1e-50", false, "меньше наименьшего"},
    };
    for (const auto &c : cases) {
        // Negative limits are refused, so -1 cannot come from a parsed text; finding it afterwards
        // shows that v was not touched.
        double v = -1;
        std::string err;
        EXPECT_EQ(ParseLimit(c.text, "Допуск, %", 100, v, err), c.ok) << c.text;
        if (c.ok) continue;
        // rfind with position 0 can match only at the very start, so this checks that the message
        // begins with the field name.
        EXPECT_EQ(err.rfind("Допуск, %: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.text << " -> " << err;
        EXPECT_EQ(v, -1) << "a refused text leaves the value";
    }
}

TEST(Limits, NumbersWithAPointWhateverTheLocale) {
    RussianNumbers ru;
    EXPECT_EQ(NumberText(2.5), "2.5");
    EXPECT_EQ(NumberText(4), "4");
    // Negative zero equals zero in comparisons, yet printf would show it as "-0"; the sign must
    // not reach the text.
    EXPECT_EQ(NumberText(-0.0), "0");
    double v = 0;
    // Under a locale with a decimal comma strtod would stop at the point and yield 2, so the
    // parser can't lean on the current locale.
    EXPECT_TRUE(ParseNumber("2.5", v));
    EXPECT_EQ(v, 2.5);
}

TEST(LabSettings, WrittenAndReadBack) {
    RussianNumbers ru;
    const std::string path = TempDir() + "/sub/lab.ini";  // the folder is made
    LabSettings lab;
    lab.name = "Лаборатория \"Метрология\"";
    lab.address = "г. Казань, ул. Лесная, 1";
    lab.country = "RU";
    lab.accreditation = "RA.RU.311234";
    lab.rule = Rule::Guarded;
    lab.tur_limit = 2.5;
    lab.ref_cert_no = "С-ВЯ/12-03-2026/123456";
    lab.ref_cert_due = "2027-03-11";
    lab.protocol_format = "%Y/%06n";
    std::string err;
    ASSERT_TRUE(SaveLab(path, lab, err)) << err;
    // Looks at the raw text as well: a writer and a reader that both used the comma would agree
    // with each other and pass the comparisons below.
    EXPECT_NE(Read(path).find("tur_limit = 2.5\n"), std::string::npos);
    LabSettings back;
    ASSERT_TRUE(LoadLab(path, back, err)) << err;
    EXPECT_EQ(back.name, lab.name);
    EXPECT_EQ(back.address, lab.address);
    EXPECT_EQ(back.country, "RU");
    EXPECT_EQ(back.accreditation, lab.accreditation);
    EXPECT_EQ(back.rule, Rule::Guarded);
    EXPECT_EQ(back.tur_limit, 2.5);
    EXPECT_EQ(back.ref_cert_no, lab.ref_cert_no);
    EXPECT_EQ(back.ref_cert_due, "2027-03-11");
    EXPECT_EQ(back.protocol_format, "%Y/%06n");
}

// Saving writes a file of its own beside the settings and renames it: a
// link planted under the name of the former temporary file is never
// written through, and nothing is left behind.
TEST(LabSettings, SavingNeverWritesThroughAPlantedName) {
    const std::string dir = TempDir(), path = dir + "/lab.ini", victim = dir + "/victim";
    Write(victim, "keep\n");
    // SaveLab runs in this same process, so getpid gives the number such a name would carry, for
    // example lab.ini.tmp4242. The link leads to victim, whose text would change if the file were
    // opened through it.
    ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp" + std::to_string(getpid())).c_str()), 0);
    LabSettings lab;
    lab.name = "Лаборатория";
    std::string err;
    ASSERT_TRUE(SaveLab(path, lab, err)) << err;
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep\n");
    LabSettings back;
    ASSERT_TRUE(LoadLab(path, back, err)) << err;
    EXPECT_EQ(back.name, "Лаборатория");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type and leaves the permissions: the owner writes, everyone reads. A
    // file created by mkstemp starts as 0600, so a save that goes through one has to widen the
    // mode.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    int files = 0;
    // If the folder can't be opened, the loop is skipped and the count of 0 fails the check below.
    for (DIR *d = opendir(dir.c_str()); d;) {
        const dirent *e = readdir(d);
        if (!e) {
            closedir(d);
            break;
        }
        // Names starting with a dot, "." and ".." among them, are not counted. The planted link
        // counts as an entry of its own, apart from the file it leads to.
        files += e->d_name[0] != '.';
    }
    EXPECT_EQ(files, 3) << "lab.ini, the victim and the planted link, nothing more";
}

TEST(LabSettings, MissingFileGivesTheDefaults) {
    LabSettings lab;
    // Set to something other than the default first, so the check shows that LoadLab resets the
    // object and doesn't merely leave it alone.
    lab.rule = Rule::Tur;
    std::string err;
    ASSERT_TRUE(LoadLab(TempDir() + "/none.ini", lab, err));
    EXPECT_EQ(lab.rule, Rule::Simple);
    EXPECT_EQ(lab.tur_limit, 4.0);
    EXPECT_TRUE(lab.protocol_format.empty());
    EXPECT_TRUE(lab.ref_cert_due.empty());
}

// Every fault is named, each with the file and its line, not only the
// first; a line that is neither a section nor a key = value is one.
TEST(LabSettings, EveryFaultIsNamedWithItsLine) {
    const std::string path = TempDir() + "/lab.ini";
    Write(path, "[lab]\nname = Лаб\nЛаборатория давления\n[decision]\nrule = strict\ntur_limit = four\n");
    LabSettings lab;
    std::string err;
    // Starts as true so that the false expected below must have been written by LoadLab.
    bool unusable = true;
    EXPECT_FALSE(LoadLab(path, lab, err, &unusable));
    EXPECT_FALSE(unusable) << "the sound values are read";
    for (const std::string line : {":3: не раздел", ":5: rule", ":6: tur_limit"})
        EXPECT_NE(err.find(path + line), std::string::npos) << line << " in\n" << err;
    EXPECT_EQ(lab.name, "Лаб");
}

TEST(LabSettings, ABadValueIsNamedAndOnlyItFallsBack) {
    const std::string path = TempDir() + "/lab.ini";
    using Set = void (*)(LabSettings &);
    // Among the number formats, %Y/%Y has no counter, %n-%n has two and %x is not a known code.
    struct {
        const char *line;
        const char *named;
        Set set;  // the same value given to SaveLab (null: a text only the file can hold)
    } cases[] = {
        {"[decision]\nrule = strict", "rule", nullptr},
        {"[decision]\ntur_limit = four", "tur_limit", nullptr},
        {"[decision]\ntur_limit = 0", "Предел TUR", [](LabSettings &l) { l.tur_limit = 0; }},
        {"[decision]\ntur_limit = -3", "Предел TUR", [](LabSettings &l) { l.tur_limit = -3; }},
        {"[reference]\ndue = 2027-02-30", "Срок действия свидетельства",
         [](LabSettings &l) { l.ref_cert_due = "2027-02-30"; }},
        {"[lab]\ncountry = rus", "Код страны", [](LabSettings &l) { l.country = "rus"; }},
        {"[protocol]\nnumber_format = %Y/%Y", "Формат номера протокола",
         [](LabSettings &l) { l.protocol_format = "%Y/%Y"; }},
        {"[protocol]\nnumber_format = %n-%n", "Формат номера протокола",
         [](LabSettings &l) { l.protocol_format = "%n-%n"; }},
        {"[protocol]\nnumber_format = N%x%n", "Формат номера протокола",
         [](LabSettings &l) { l.protocol_format = "N%x%n"; }},
    };
    for (const auto &c : cases) {
        Write(path, std::string("[lab]\nname = Лаб\n") + c.line + "\n");
        LabSettings lab;
        std::string err;
        EXPECT_FALSE(LoadLab(path, lab, err)) << c.line;
        EXPECT_NE(err.find(c.named), std::string::npos) << c.line << " -> " << err;
        EXPECT_EQ(lab.name, "Лаб") << "the sound values stay";
        // The refused value must have been replaced by one that CheckLab accepts, so what was
        // loaded can be saved again.
        EXPECT_TRUE(CheckLab(lab).empty()) << c.line;
        if (!c.set) continue;
        // Starts from the defaults with one field spoiled, so the refusal can be put down to that
        // field.
        LabSettings bad;
        c.set(bad);
        err.clear();
        EXPECT_FALSE(SaveLab(path + ".new", bad, err)) << c.line;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        // The save goes to a path of its own because lab.ini exists already; access failing here
        // means that no file was created.
        EXPECT_NE(access((path + ".new").c_str(), F_OK), 0) << "nothing written";
    }
}

TEST(LabSettings, CertificateDueDay) {
    LabSettings lab;
    EXPECT_FALSE(CertificateOverdue(lab, 2099, 1, 1)) << "no due date: never overdue";
    lab.ref_cert_due = "2026-12-16";
    EXPECT_FALSE(CertificateOverdue(lab, 2026, 12, 15));
    EXPECT_FALSE(CertificateOverdue(lab, 2026, 12, 16)) << "the due day is still valid";
    EXPECT_TRUE(CertificateOverdue(lab, 2026, 12, 17));
    EXPECT_TRUE(CertificateOverdue(lab, 2027, 1, 1));
    int y, m, d;
    // 2028 is a leap year and 2027 is not, so the same day of February is a date in one and
    // refused in the other.
    EXPECT_TRUE(ParseDate("2028-02-29", y, m, d));
    EXPECT_FALSE(ParseDate("2027-02-29", y, m, d));
    EXPECT_FALSE(ParseDate("2027-13-01", y, m, d));
    EXPECT_FALSE(ParseDate("27-01-01", y, m, d));
}

TEST(ProtocolNumber, Formats) {
    EXPECT_EQ(FormatProtocolNumber("%Y/%06n", 2026, 123), "2026/000123");
    // The 6 in %06n is a least width, not a limit: 123 gains three zeros, while 1234567 keeps its
    // seven digits.
    EXPECT_EQ(FormatProtocolNumber("%Y/%06n", 2026, 1234567), "2026/1234567");
    EXPECT_EQ(FormatProtocolNumber("П-%n", 2026, 7), "П-7");
    EXPECT_EQ(FormatProtocolNumber("%n%%", 2026, 7), "7%");
    EXPECT_EQ(FormatProtocolNumber("", 2026, 7), "");
    EXPECT_EQ(FormatProtocolNumber("%Y", 2026, 7), "") << "without a counter numbers would repeat";
}

// The federal information fund's part of the settings: the types table,
// the cipher and the calibrator's register type number (in its entry of
// the reference register), written and read
// back; a model twice, an interval of 0 or below, a line not of the form
// refused when read, naming the line, the good lines kept.
TEST(LabSettings, TypesTableAndCipher) {
    const std::string path = TempDir() + "/lab.ini";
    LabSettings lab;
    lab.sign_cipher = "АБВ";
    ReferenceStandard cal;
    cal.model = "ЭЛМЕТРО-Паскаль-04";
    cal.serial = "12-0457";
    cal.certificate = "С-1/2026";
    cal.date = "2026-01-10";
    cal.due = "2027-01-09";
    cal.accuracy_class = "А0";
    cal.type_number = "54321-13";
    lab.calibrators = {cal};
    lab.types = {{"АИР-20/М2", "12345-06", "АИР-20/М2-ДИ", 12}, {"Метран-150", "32854-13", "150TG", 60}};
    std::string err;
    ASSERT_TRUE(SaveLab(path, lab, err)) << err;
    LabSettings back;
    ASSERT_TRUE(LoadLab(path, back, err)) << err;
    EXPECT_EQ(back.sign_cipher, "АБВ");
    ASSERT_NE(FindCalibrator(back, "12-0457"), nullptr);
    EXPECT_EQ(FindCalibrator(back, "12-0457")->type_number, "54321-13");
    ASSERT_EQ(back.types.size(), 2u);
    EXPECT_EQ(back.types[1].model, "Метран-150");
    EXPECT_EQ(back.types[1].mitype_number, "32854-13");
    EXPECT_EQ(back.types[1].modification, "150TG");
    EXPECT_EQ(back.types[1].interval_months, 60);
    // Spaces around the model are ignored, but the rest must match whole: "АИР-20" is not found
    // although a listed model begins with it.
    ASSERT_NE(FindType(back.types, " АИР-20/М2 "), nullptr);
    EXPECT_EQ(FindType(back.types, "АИР-20/М2")->interval_months, 12);
    EXPECT_EQ(FindType(back.types, "АИР-20"), nullptr);

    Write(path,
          "[fund]\ncipher = АБВ\n[types]\n"
          "A = 1-01; a; 12\n"    // 4
          "B = 2-02; b; 0\n"     // 5: no interval
          "A = 3-03; c; 24\n"    // 6: the model again
          "C = 4-04; c; -6\n"    // 7
          "D = ; d; 12\n"        // 8: no register number
          "E = 5-05; e\n"        // 9: a part missing
          "F = 6-06; f; 1,5\n"   // 10
          "G = 7-07; g; 36\n");  // 11
    LabSettings bad;
    EXPECT_FALSE(LoadLab(path, bad, err));
    for (int line : {5, 6, 7, 8, 9, 10})
        EXPECT_NE(err.find(path + ":" + std::to_string(line) + ": "), std::string::npos) << line << "\n" << err;
    EXPECT_NE(err.find(":6: тип «A» указан второй раз"), std::string::npos) << err;
    EXPECT_NE(err.find(":5: тип «B»: межповерочный интервал — целое число месяцев больше нуля"), std::string::npos)
        << err;
    EXPECT_EQ(err.find(":4:"), std::string::npos) << err;
    EXPECT_EQ(err.find(":11:"), std::string::npos) << err;
    ASSERT_EQ(bad.types.size(), 2u);
    EXPECT_EQ(bad.types[0].mitype_number, "1-01");  // the first A stays
    EXPECT_EQ(bad.types[1].model, "G");

    // АБВ is accepted above; these differ from it in script, length, case or the letter Ё.
    for (const char *cipher : {"AB", "АБВГ", "Ёж", "аб", "ЁЖ"}) {
        Write(path, std::string("[fund]\ncipher = ") + cipher + "\n");
        EXPECT_FALSE(LoadLab(path, bad, err)) << cipher;
        EXPECT_NE(err.find("Шифр знака поверки"), std::string::npos) << cipher << err;
        EXPECT_EQ(bad.sign_cipher, "");
    }
}

// Valid-until dates: the day before the interval ends; a day the month
// lacks counts as its end.
TEST(Fund, ValidUntilAndNames) {
    // 2024-01-31 plus 24 months is 2026-01-31, less a day 2026-01-30. 2026-08-31 plus 6 would be
    // 31 February, so the month's last day, 2027-02-28, stands and no further day is taken off.
    // 2024-02-29 plus 48 does exist in 2028, so there the day is taken off and gives the 28th. An
    // interval of 0 or a date that doesn't exist gives an empty text.
    const struct {
        const char *date;
        int months;
        const char *until;
    } cases[] = {
        {"2027-01-04", 12, "2028-01-03"},
        {"2026-12-16", 12, "2027-12-15"},
        {"2024-01-31", 24, "2026-01-30"},
        {"2026-08-31", 6, "2027-02-28"},
        {"2024-02-29", 12, "2025-02-28"},
        {"2024-02-29", 48, "2028-02-28"},
        {"2026-03-01", 1, "2026-03-31"},
        {"2026-01-01", 12, "2026-12-31"},
        {"2026-05-31", 1, "2026-06-30"},
        {"2026-12-31", 2, "2027-02-28"},
        {"2026-01-15", 0, ""},
        {"2026-02-30", 12, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(ValidUntil(c.date, c.months), c.until) << c.date << " + " << c.months;
    for (const char *good : {"Иванов И.И.", "Салтыков-Щедрин М.Е.", "Ёлкин Ё.Ё."})
        EXPECT_TRUE(IsVerifierName(good)) << good;
    // Spacing is strict here: a doubled, missing or trailing space is refused and not trimmed.
    // Both initials need their points, and the surname comes first, in Cyrillic with a capital.
    for (const char *bad : {"Иванов И.", "Иванов  И.И.", "иванов И.И.", "Иванов Иван Иванович", "И.И. Иванов",
                            "Ivanov I.I.", "Иванов И.И", "Иванов И.И. ", "Иванов-И.И.", ""})
        EXPECT_FALSE(IsVerifierName(bad)) << bad;
}
