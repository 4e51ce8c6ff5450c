// SPDX-License-Identifier: GPL-3.0-or-later
// The laboratory's settings file, limits typed by the operator and
// protocol numbers.
#include <metrology/labsettings.h>
#include <metrology/limits.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace metrology;

namespace {

std::string TempDir() {
    char dir[] = "/tmp/labsetXXXXXX";
    return mkdtemp(dir);
}

std::string Read(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// The Russian locale writes "," in printf; the file must not.
struct RussianNumbers {
    std::string old = std::setlocale(LC_NUMERIC, nullptr);
    RussianNumbers() { std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"); }
    ~RussianNumbers() { std::setlocale(LC_NUMERIC, old.c_str()); }
};

}  // namespace

TEST(Limits, RefusalsNameTheField) {
    struct {
        const char *text;
        bool ok;
        const char *why;
    } cases[] = {
        {"0.5", true, ""},   {" 2 ", true, ""},          {"100", true, ""},
        {"0", false, "нулём"}, {"-0.1", false, "отрицательным"}, {"abc", false, "не число"},
        {"0,5", false, "не число"}, {"", false, "не число"}, {"1e400", false, "не число"},
        {"nan", false, "не число"}, {"100.01", false, "больше допустимого (100)"},
        {"0.000001", true, ""}, {"0.0000009", false, "меньше наименьшего (0.000001)"},
        {"1e-50", false, "меньше наименьшего"},
    };
    for (const auto &c : cases) {
        double v = -1;
        std::string err;
        EXPECT_EQ(ParseLimit(c.text, "Допуск, %", 100, v, err), c.ok) << c.text;
        if (c.ok) continue;
        EXPECT_EQ(err.rfind("Допуск, %: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.text << " -> " << err;
        EXPECT_EQ(v, -1) << "a refused text leaves the value";
    }
}

TEST(Limits, NumbersWithAPointWhateverTheLocale) {
    RussianNumbers ru;
    EXPECT_EQ(NumberText(2.5), "2.5");
    EXPECT_EQ(NumberText(4), "4");
    EXPECT_EQ(NumberText(-0.0), "0");
    double v = 0;
    EXPECT_TRUE(ParseNumber("2.5", v));
    EXPECT_EQ(v, 2.5);
}

TEST(LabSettings, WrittenAndReadBack) {
    RussianNumbers ru;
    const std::string path = TempDir() + "/sub/lab.ini";   // the folder is made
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

TEST(LabSettings, MissingFileGivesTheDefaults) {
    LabSettings lab;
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
    struct {
        const char *line;
        const char *named;
        Set set;   // the same value given to SaveLab (null: a text only the file can hold)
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
        EXPECT_TRUE(CheckLab(lab).empty()) << c.line;
        if (!c.set) continue;
        LabSettings bad;
        c.set(bad);
        err.clear();
        EXPECT_FALSE(SaveLab(path + ".new", bad, err)) << c.line;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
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
    EXPECT_TRUE(ParseDate("2028-02-29", y, m, d));
    EXPECT_FALSE(ParseDate("2027-02-29", y, m, d));
    EXPECT_FALSE(ParseDate("2027-13-01", y, m, d));
    EXPECT_FALSE(ParseDate("27-01-01", y, m, d));
}

TEST(ProtocolNumber, Formats) {
    EXPECT_EQ(FormatProtocolNumber("%Y/%06n", 2026, 123), "2026/000123");
    EXPECT_EQ(FormatProtocolNumber("%Y/%06n", 2026, 1234567), "2026/1234567");
    EXPECT_EQ(FormatProtocolNumber("П-%n", 2026, 7), "П-7");
    EXPECT_EQ(FormatProtocolNumber("%n%%", 2026, 7), "7%");
    EXPECT_EQ(FormatProtocolNumber("", 2026, 7), "");
    EXPECT_EQ(FormatProtocolNumber("%Y", 2026, 7), "") << "without a counter numbers would repeat";
}
