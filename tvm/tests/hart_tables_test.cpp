// SPDX-License-Identifier: GPL-3.0-or-later
// HART code tables: device types and units from the data files, our own
// unit texts, the response texts and the pressure factors; the generator's
// refusal of malformed data.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <tvmtest/build_paths.h>

#include "tvm/hart_tables.h"
#include "tvmplat/cp1251.hpp"

namespace {

// A null pointer becomes the text "<null>", since building a std::string from null is undefined; a
// lookup that returns null then fails its comparison with a readable message, and null stays
// distinct from an empty text. The result is also a copy, which matters for ToStrResponse, whose
// buffer the next call overwrites.
std::string S(const char *text) { return text ? std::string(text) : std::string("<null>"); }

// These two prefixes are also what TableCoversTheListedPairs searches for, so a changed prefix has
// to be changed there too.
std::string ErrorText(const char *text) { return S("Ошибка прибора: "_cp1251) + text; }
std::string WarningText(const char *text) { return S("Предупреждение: "_cp1251) + text; }

// Rows of a data file after its header, split at tabs.
std::vector<std::vector<std::string>> ReadTsv(const std::string &name) {
    // A file that cannot be opened gives no rows rather than an error.
    std::ifstream in(tvmtest::built::source("tvm/data/hart/") + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        // Two adjacent tabs give an empty field, but a tab at the end of the line adds none:
        // "a\tb\t" splits into two fields. Callers therefore check the field count before they
        // index a row.
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// ---- response texts -----------------------------------------------------

struct ResponseCase {
    int command, code;
    std::string text;
};

TEST(HartResponses, TextsByCommandAndCode) {
    // Texts are compared byte for byte, double blanks included. Command 6 + 256 has to be printed
    // as 262, which shows that the command is not cut to eight bits. The smallest int is written
    // as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    const ResponseCase cases[] = {
        {40, 64, S("команда 40 не поддерживается"_cp1251)},
        {6, 64, S("команда 6 не поддерживается"_cp1251)},  // 64 wins over the table
        {35, 9, ErrorText("Значнеие минимума преобразования основной переменной слишком велико."_cp1251)},
        {34, 8,
         WarningText("Значение времени демпфирования установлено равным ближайшему возможному значению."_cp1251)},
        {0, 5, S("Ошибка HART-команды 0   Код ошибки: 5"_cp1251)},
        {9, 30, WarningText("Ответ на команду  обрезан."_cp1251)},
        {82, 13, ErrorText("Ошибка вычислений.  Подстройка не прошла."_cp1251)},
        {40, 11,
         ErrorText("Прибор находится в многоточечном режиме. Токовый выход зафикисрован на значении 4 мА."_cp1251)},
        {35, 13,
         ErrorText(
             "Значнеия минимума и максимума преобразования основной переменной находятся вне допустимых пределов."_cp1251)},
        {132, 7, ErrorText("Неверное значение языка меню."_cp1251)},
        {133, 8, ErrorText("Неверное значение языка меню."_cp1251)},
        {133, 7, ErrorText("Активен режим защиты от записи."_cp1251)},
        {146, 6, ErrorText("Ошибка чтения/записи параметра в приборе."_cp1251)},
        {1, 8, WarningText("Обновление не прошло."_cp1251)},
        {82, 36, ErrorText("Конфликт в механизме задержанного ответа."_cp1251)},
        {20, 16, ErrorText("Доступ ограничен."_cp1251)},
        // pairs the table does not list
        {127, 6, S("Ошибка HART-команды 127   Код ошибки: 6"_cp1251)},
        {132, 8, S("Ошибка HART-команды 132   Код ошибки: 8"_cp1251)},
        {0, 0, S("Ошибка HART-команды 0   Код ошибки: 0"_cp1251)},
        {255, 255, S("Ошибка HART-команды 255   Код ошибки: 255"_cp1251)},
        {-2147483647 - 1, -2147483647 - 1, S("Ошибка HART-команды -2147483648   Код ошибки: -2147483648"_cp1251)},
        {6 + 256, 2, S("Ошибка HART-команды 262   Код ошибки: 2"_cp1251)},
    };
    // S copies each returned text at once, before the next iteration reuses the buffer behind it.
    for (const auto &c : cases)
        EXPECT_EQ(S(ToStrResponse(c.command, c.code)), c.text) << "command " << c.command << ", code " << c.code;
}

// The table's texts cover exactly 276 (command, code) pairs over these commands.
TEST(HartResponses, TableCoversTheListedPairs) {
    const std::string error = S("Ошибка прибора: "_cp1251), warning = S("Предупреждение: "_cp1251);
    int pairs = 0;
    std::set<int> commands;
    // Tries all 65536 pairs of byte values and counts those whose text begins with one of the two
    // prefixes. The fallback text for unlisted pairs and the "not supported" text for code 64
    // begin differently, so they are not counted.
    for (int command = 0; command <= 255; ++command)
        for (int code = 0; code <= 255; ++code) {
            const std::string text = S(ToStrResponse(command, code));
            // rfind with position 0 can match only at the start of the text, so it works as a
            // prefix test.
            if (text.rfind(error, 0) == 0 || text.rfind(warning, 0) == 0) {
                ++pairs;
                commands.insert(command);
            }
        }
    EXPECT_EQ(pairs, 276);
    // The expected set holds 6 + 18 + 7 + 3 + 24 = 58 commands. Comparing whole sets reports a
    // command that is missing as well as one that should not be there, which the pair count alone
    // could miss if the two balanced out.
    std::set<int> listed = {1, 2, 3, 22, 40, 59};
    for (int c : {6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 34, 35, 36, 37, 38}) listed.insert(c);
    for (int c = 42; c <= 48; ++c) listed.insert(c);
    for (int c = 80; c <= 82; ++c) listed.insert(c);
    for (int c = 122; c <= 146; ++c)
        if (c != 127) listed.insert(c);
    EXPECT_EQ(commands, listed);
}

TEST(HartResponses, SelectorFiftySplitsCommandAndCode) {
    // The text is copied before the next lookup; a kept pointer could end up being compared with
    // its own overwritten buffer.
    const std::string direct = S(ToStrResponse(40, 6));
    // The selector takes both numbers packed into one, command in the high part and code in the
    // low byte: 40 * 256 + 6 = 10246 stands for command 40, code 6.
    EXPECT_EQ(S(GetStrByCode(HART_STR_RESPONSE, 40 * 256 + 6)), direct);
    EXPECT_EQ(direct, ErrorText("Ошибка чтения/записи параметра в приборе."_cp1251));
    EXPECT_EQ(S(GetStrByCode(HART_STR_RESPONSE, 35 * 256 + 9)), S(ToStrResponse(35, 9)));
}

TEST(HartResponses, BufferIsOverwrittenByTheNextCall) {
    const char *first = ToStrResponse(40, 64);
    const char *second = ToStrResponse(0, 5);
    // On two const char pointers EXPECT_EQ compares addresses, not characters, so this proves that
    // both calls return the same buffer.
    EXPECT_EQ(first, second);
    // The first pointer now reads the second call's text, so a caller that needs a response text
    // for longer must copy it.
    EXPECT_EQ(S(first), S("Ошибка HART-команды 0   Код ошибки: 5"_cp1251));
}

// ---- device types ---------------------------------------------------------

struct DeviceCase {
    int code;
    const char *model, *company;
};

TEST(HartDeviceTypes, ModelAndManufacturerByExpandedType) {
    // 0x0303 and 0x0305 lie on either side of an existing row and must still give "n/a": a lookup
    // needs an exact match, not the nearest code.
    const DeviceCase cases[] = {
        {0x0304, "NEWTHERMOX", "AMETEK"},                   // first row
        {0x2606, "3051SOR3051", "ROSEMOUNT"},               // older split form
        {0x62D1, "MINITRAC32SIL", "VEGAGRIESHABERKG"},      // middle
        {0xF9FD, "HART-IP FlowDevice", "FieldComm Group"},  // last row, as the source has it
        {0x0000, "n/a", "n/a"},
        {0x0303, "n/a", "n/a"},
        {0x0305, "n/a", "n/a"},
        {0xFFFF, "n/a", "n/a"},
        {0x10304, "n/a", "n/a"},  // beyond 16 bits: not 0x0304
        {-1, "n/a", "n/a"},
    };
    for (const auto &c : cases) {
        // The trace prints the code in decimal, so a failure for 0x2606 is reported as 9734.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(S(GetDescription(c.code)), c.model);
        EXPECT_EQ(S(GetCompanyName(c.code)), c.company);
        EXPECT_EQ(S(GetStrByCode(HART_STR_MODEL, c.code)), c.model);
        EXPECT_EQ(S(GetStrByCode(HART_STR_COMPANY, c.code)), c.company);
    }
}

TEST(HartDeviceTypes, EveryRowOfTheDataFileIsFound) {
    const auto rows = ReadTsv("common_table_1.tsv");
    // Guards the loop below, which would pass without checking anything if the file were missing
    // or cut short.
    ASSERT_GT(rows.size(), 1000u);
    for (const auto &r : rows) {
        ASSERT_EQ(r.size(), 3u);
        // With base 16, stoi accepts the leading 0x of the column.
        const int code = std::stoi(r[0], nullptr, 16);
        // The columns are code, manufacturer, model, so the description is the third field and the
        // company the second.
        EXPECT_EQ(S(GetDescription(code)), r[2]) << r[0];
        EXPECT_EQ(S(GetCompanyName(code)), r[1]) << r[0];
    }
}

TEST(HartDeviceTypes, CurrentTextsAndTheirLifetime) {
    t01_ExpandedDeviceTypeCodes(0x2606);
    const char *model = GetDescription(0x2606);
    const char *company = GetCompanyName(0x2606);
    // Two further lookups, one for a listed code and one for an unlisted one, try to disturb the
    // texts fetched above. Unlike the response buffer, those pointers must keep their contents.
    t01_ExpandedDeviceTypeCodes(0x0304);
    t01_ExpandedDeviceTypeCodes(0x0000);
    // a record keeps the texts it was given: they never change
    EXPECT_EQ(S(model), "3051SOR3051");
    EXPECT_EQ(S(company), "ROSEMOUNT");
}

// ---- units ----------------------------------------------------------------

TEST(HartUnits, OwnTextsAndGaps) {
    // An expected "" demands a real empty string, because S would turn null into "<null>". The
    // codes -1, 256 and 2147483647 lie outside one byte and must give the empty text as well.
    const std::pair<int, std::string> cases[] = {
        {0, "---"},
        {1, "Inches H2O 68F"},
        {5, S("мм рт.ст."_cp1251)},
        {6, S("фунт/кв.дюйм"_cp1251)},
        {7, S("Бар"_cp1251)},
        {8, S("мБар"_cp1251)},
        {9, S("г/кв.см"_cp1251)},
        {10, S("кгс/см2"_cp1251)},
        {11, S("Па"_cp1251)},
        {12, S("кПа"_cp1251)},
        {13, "Torr"},
        {14, S("атм"_cp1251)},
        {32, S("°C"_cp1251)},
        {33, S("°F"_cp1251)},
        {34, S("°R"_cp1251)},
        {35, S("°K"_cp1251)},
        {176, S("кгс/м2"_cp1251)},
        {237, S("МПа"_cp1251)},
        {239, "Millimeter H2O 4C"},
        {175, "pounds per square inch absolute"},  // the workstation's "psi"
        {170, ""},
        {190, ""},  // no English name in the data
        {143, ""},
        {156, ""},
        {159, ""},
        {191, ""},
        {234, ""},
        {240, ""},
        {255, ""},
        {-1, ""},
        {256, ""},
        {2147483647, ""},
    };
    for (const auto &[code, text] : cases) {
        EXPECT_EQ(S(t02_GetUnitStringFromCode(code)), text) << "code " << code;
        EXPECT_EQ(S(GetStrByCode(HART_STR_UNIT, code)), text) << "code " << code;
    }
}

// Every code of the listed ranges has a text, apart from the expansion codes
// 170..190 that no data source names (175 and 176 have our own).
TEST(HartUnits, ListedRangesHaveTexts) {
    for (int code = 0; code <= 255; ++code) {
        const bool listed = code <= 142 || (code >= 144 && code <= 155) || (code >= 160 && code <= 190) ||
                            (code >= 235 && code <= 239);
        const bool unnamed = code >= 170 && code <= 190 && code != 175 && code != 176;
        // Checks both directions: a text where one is due and none elsewhere. Code 172 is listed
        // but unnamed, so it must be empty; 175 is listed and exempt from the unnamed range, so it
        // must have a text; 143 is not listed, so it must be empty.
        EXPECT_EQ(S(t02_GetUnitStringFromCode(code)).empty(), !listed || unnamed) << code;
    }
}

TEST(HartUnits, EnglishNamesComeFromTheDataFile) {
    // Codes whose text differs from the data file's English name; they are skipped below and
    // checked in OwnTextsAndGaps. A new text of our own needs its code added here, or the
    // comparison with the file fails.
    const std::set<int> own = {5, 6, 7, 8, 9, 10, 11, 12, 14, 32, 33, 34, 35, 176, 237};
    for (const auto &r : ReadTsv("common_table_2.tsv")) {
        ASSERT_EQ(r.size(), 2u);
        const int code = std::stoi(r[0]);
        if (!own.count(code)) {
            EXPECT_EQ(S(t02_GetUnitStringFromCode(code)), r[1]) << code;
        }
    }
}

// ---- pressure factors -----------------------------------------------------

TEST(HartUnits, PressureFactorsToKPa) {
    // A value times its factor gives kPa: 2 bar (code 7) is 2 * 100 = 200 kPa. Codes that are not
    // pressure units, such as 0, -1 and 32 (°C), give 1, which leaves a value unchanged. The
    // factors are compared exactly, without a tolerance.
    const std::pair<int, float> cases[] = {
        {12, 1.0f},  {237, 1000.0f}, {8, 0.1f},    {175, 6.8947587f}, {0, 1.0f},        {-1, 1.0f},
        {7, 100.0f}, {14, 101.325f}, {11, 0.001f}, {9, 0.0980665f},   {13, 0.1333224f}, {32, 1.0f},
    };
    for (const auto &[code, factor] : cases) EXPECT_EQ(HART_to_kPa_factor(code), factor) << code;
    // the units agree with each other: kgf/m2 is mm of water at 4 C, 1/10000
    // of kgf/cm2; mm of water at 68 F is inches of water at 68 F over 25.4
    EXPECT_EQ(HART_to_kPa_factor(176), HART_to_kPa_factor(239));
    // An inch is 25.4 mm, so the ratio must be 1; the tolerance leaves room for rounding in the
    // float factors.
    EXPECT_NEAR(HART_to_kPa_factor(4) * 25.4f / HART_to_kPa_factor(1), 1.0f, 5e-6f);
    EXPECT_FLOAT_EQ(HART_to_kPa_factor(176) * 10000.0f, HART_to_kPa_factor(10));
    // One atmosphere is 760 mm of mercury and about 14.695949 psi, so both products must come to
    // 101.325 kPa.
    EXPECT_NEAR(HART_to_kPa_factor(5) * 760.0f, HART_to_kPa_factor(14), 0.001f);
    EXPECT_NEAR(HART_to_kPa_factor(6) * 14.695949f, HART_to_kPa_factor(14), 0.001f);
}

TEST(HartTables, UnknownSelector) {
    // Code 12 has a unit text, so a selector that wrongly fell through to the unit table would
    // show up here.
    for (int selector : {-1, 3, 49, 51, 1000}) EXPECT_EQ(S(GetStrByCode(selector, 12)), "n/a");
}

// ---- the generator --------------------------------------------------------

class HartTablegen : public ::testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the name, so TearDown has to empty the folder between them.
        dir = std::filesystem::path(testing::TempDir()) / ("hart_tablegen_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // Run starts the generator.
    void Write(const char *name, const std::string &text) { std::ofstream(dir / name, std::ios::binary) << text; }

    // Runs the generator; returns its exit status and fills its messages.
    int Run(std::string &messages) {
        // The quotes let the paths contain blanks, though not a single quote. The closing 2>&1 is
        // needed because popen reads only standard output, and error messages would otherwise be
        // lost.
        const std::string cmd = std::string("'") + tvmtest::built::hart_tablegen + "' '" + (dir / "t1.tsv").string() +
                                "' '" + (dir / "t2.tsv").string() + "' '" + (dir / "out.cpp").string() + "' 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return -1;
        // Output is appended to the caller's string in pieces, so the caller should pass an empty
        // one. Reading to the end before pclose keeps the generator from stalling on a full pipe.
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) messages += buf;
        const int status = pclose(p);
        // A generator killed by a signal gives -1, which matches neither the 0 nor the 1 the tests
        // expect, so a crash cannot pass for a refusal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Output() {
        std::ifstream in(dir / "out.cpp");
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// The generator checks the column order too: RefusesMalformedRows swaps model and manufacturer and
// expects an error.
const std::string kHeader1 = "code_hex\tmanufacturer\tmodel\n";
const std::string kHeader2 = "code\tunit_name\n";

TEST_F(HartTablegen, EscapesTextsAndSortsCodes) {
    // The higher code comes first so that the order check below means something. The first row
    // ends in CR LF and the second in LF alone; the carriage return must not end up in the model
    // text.
    Write("t1.tsv", kHeader1 + "0x0200\tA \"B\"\tC\\D\r\n0x0100\tE\tF\n");
    Write("t2.tsv", kHeader2 + "0\t---\n12\tKilo\"pascal\"\n");
    std::string messages;
    ASSERT_EQ(Run(messages), 0) << messages;
    const std::string out = Output();
    // The generated record puts the model before the manufacturer, the reverse of the input
    // columns, with quotes and backslashes escaped for C++.
    EXPECT_NE(out.find("{0x0200, \"C\\\\D\", \"A \\\"B\\\"\"}"), std::string::npos) << out;
    // If 0x0100 were missing, find would return npos, the largest value, and the comparison would
    // fail as it should.
    EXPECT_LT(out.find("0x0100"), out.find("0x0200"));
    EXPECT_NE(out.find("/* 12 */ \"Kilo\\\"pascal\\\"\""), std::string::npos);
    // Unit 13 has no row in this input, and its place in the table is filled with nullptr.
    EXPECT_NE(out.find("/* 13 */ nullptr"), std::string::npos);
}

struct BadData {
    std::string t1, t2, message;
};

TEST_F(HartTablegen, RefusesMalformedRows) {
    // Each case pairs one bad file with a good one, so the expected message can only come from the
    // file under test.
    const std::string good1 = kHeader1 + "0x0100\tE\tF\n";
    const std::string good2 = kHeader2 + "0\t---\n";
    const BadData cases[] = {
        {kHeader1 + "0x0100\tE\n", good2, "t1.tsv:2: expected 3 tab-separated fields, found 2"},
        {kHeader1 + "0x0100\tE\tF\tG\n", good2, "t1.tsv:2: expected 3 tab-separated fields, found 4"},
        {kHeader1 + "0100\tE\tF\n", good2, "t1.tsv:2: code '0100' must start with 0x"},
        {kHeader1 + "0x01G0\tE\tF\n", good2, "t1.tsv:2: '01G0' is not a code"},
        {kHeader1 + "0x10000\tE\tF\n", good2, "t1.tsv:2: code '10000' is out of range"},
        {kHeader1 + "0x0100\t\tF\n", good2, "t1.tsv:2: manufacturer is empty"},
        {kHeader1 + "0x0100\tE\tF\xC4\n", good2, "t1.tsv:2: model has a byte outside printable ASCII"},
        {kHeader1 + "0x0100\tE\t" + std::string(100, 'M') + "\n", good2,
         "t1.tsv:2: model is longer than 99 characters"},
        {kHeader1 + "0x0100\tE\tF\n0x100\tG\tH\n", good2, "t1.tsv: code 0x0100 is listed twice"},
        {"code\tmodel\tmanufacturer\n0x0100\tE\tF\n", good2, "t1.tsv:1: the header must be"},
        {kHeader1, good2, "t1.tsv: no rows after the header"},
        {good1, kHeader2 + "256\tX\n", "t2.tsv:2: code '256' is out of range"},
        {good1, kHeader2 + "-1\tX\n", "t2.tsv:2: '-1' is not a code"},
        {good1, kHeader2 + "5\tX\n5\tY\n", "t2.tsv:3: code 5 is listed twice"},
        {good1, kHeader2 + "5\tX\tY\n", "t2.tsv:2: expected 2 tab-separated fields, found 3"},
        {good1, "", "t2.tsv: empty (no header)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Removes any output of an earlier case, so the last check of the loop speaks for this run
        // alone.
        std::filesystem::remove(dir / "out.cpp");
        Write("t1.tsv", c.t1);
        Write("t2.tsv", c.t2);
        std::string messages;
        EXPECT_EQ(Run(messages), 1);
        // Only part of the output is matched, since the message may carry the file's full path in
        // front.
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        // A refusal must leave no output file, so that a build cannot pick up a partial table.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));
    }
}

}  // namespace
