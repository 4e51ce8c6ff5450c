// SPDX-License-Identifier: GPL-3.0-or-later
// FormReport: the verification, calibration and relay protocols read back
// with openpyxl, the result codes and the messages.
#include "support/report_fixture.h"

#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <sys/inotify.h>
#include <fstream>
#include <sys/stat.h>

#include <tvm/tdev.h>
#include <zip.h>

using namespace xlrtest;

namespace {

// Cell of each header pair 0..20 (the same in both protocols).
const char *const kHeaderCells[21] = {"A4",  "C6",  "E7",  "C8",  "C9",  "F10", "A15", "C15", "D15", "E15", "F15",
                                      "H15", "I15", "J15", "D18", "D19", "D20", "B31", "C31", "D31", "F31"};

// Where the verification and calibration protocols differ. The rows are those of a sheet with up
// to ten points; expect_channel adds the shift for longer tables.
struct Footer {
    char verdict_col;
    int verdict_row;  // verdict_row 0: not written
    char date_col;
    int date_row;
    char fio_col;
    int fio_row;
    const char *columns;  // column of point texts 0..6 ('-' not written)
};
// Text 5 goes to H, not G, because F and G are merged in the point rows. Text 6 has no column
// here.
const Footer kVerification{'A', 44, 'B', 47, 'G', 47, "BCDEFH-"};
// Texts 4 and 5 have no column in this protocol, and text 6 takes F.
const Footer kCalibration{'A', 0, 'B', 46, 'H', 46, "BCDE--F"};

class FormReportTest : public ReportTest {
protected:
    fs::path reports() const { return dir / "reports"; }

    // Writes the record and reads the file back through the path the library reports. The checks
    // are EXPECT and not ASSERT because ASSERT can stand only in a function returning void.
    BookView write_and_read(const TAllTextToExcel &rec) {
        EXPECT_EQ(FormReport(&rec), XLR_OK);
        const std::string path = GetLastReportPath();
        EXPECT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).parent_path(), reports());
        BookView b = read_book(path);
        EXPECT_TRUE(b.ok) << "openpyxl could not read " << path;
        return b;
    }

    // c is the channel number given to fill_channel, counted from 1, and not the index of the
    // sheet. rows is the count the sheet should show, and f says which protocol's places apply.
    void expect_channel(const SheetView &s, int c, int rows, const Footer &f) {
        SCOPED_TRACE("channel " + std::to_string(c) + " with " + std::to_string(rows) + " rows");
        EXPECT_EQ(s.at("A4"), "периодической поверки датчика давления " + std::to_string(c));
        for (int p = 1; p < 21; ++p)
            EXPECT_EQ(s.at(kHeaderCells[p]), "c" + std::to_string(c) + "p" + std::to_string(p)) << kHeaderCells[p];
        // Point r stands in row 32 + r, and text k in the column that f.columns names for it.
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < 7; ++k) {
                const std::string ref = cell(f.columns[k], 32 + r);
                if (f.columns[k] == '-') continue;
                EXPECT_EQ(s.at(ref), "c" + std::to_string(c) + "r" + std::to_string(r) + "k" + std::to_string(k))
                    << ref;
            }
        // The rows after the last point row are the template's (empty).
        for (char col : std::string("BCDEFH")) EXPECT_EQ(s.at(cell(col, 32 + rows)), "") << cell(col, 32 + rows);
        // The template has room for ten points, rows 32 to 41. Each further point pushes the foot
        // down by one: 11 rows move it by 1, and 40 rows by 30, so the date of a verification goes
        // from B47 to B77.
        const int moved = rows > 10 ? rows - 10 : 0;
        // Without a verdict row every cell of the sheet is searched, so a verdict written in a
        // wrong place is found too.
        if (f.verdict_row)
            EXPECT_EQ(s.at(cell(f.verdict_col, f.verdict_row + moved)),
                      "Результаты поверки датчика давления  АИР-20, зав. № " + std::to_string(c) + " положительны.");
        else
            for (const auto &[ref, text] : s.cells)
                EXPECT_EQ(text.find("Результаты поверки"), std::string::npos) << ref;
        EXPECT_EQ(s.at(cell(f.date_col, f.date_row + moved)), "2026.12.16");
        EXPECT_EQ(s.at(cell(f.fio_col, f.fio_row + moved)), "Иванов И. И. " + std::to_string(c));
        // The serial number names the sheet: channel 1 gives "SN-1001".
        EXPECT_EQ(s.name, "SN-" + std::to_string(1000 + c));
    }
};

TEST_F(FormReportTest, VerificationPlacesEveryPairAndTheRowsOfEachCount) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_VERIFICATION);
    // Fewer points than the template's ten rows, exactly ten, the first count that needs an
    // inserted row, and the forty rows a channel of the record can hold.
    const int rows[4] = {3, 10, 11, 40};
    for (int c = 0; c < 4; ++c) fill_channel(rec->Chan[c], c + 1, rows[c]);
    BookView b = write_and_read(*rec);
    ASSERT_EQ(b.sheets.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        // The sheets are counted from 0 and the channel texts from 1, hence c and c + 1.
        expect_channel(b.sheets[std::size_t(c)], c + 1, rows[c], kVerification);
        EXPECT_EQ(b.sheets[std::size_t(c)].state, "visible");
    }
    // 11 rows: the verdict in A45 and the date in B48.
    EXPECT_NE(b.sheets[2].at("A45"), "");
    EXPECT_EQ(b.sheets[2].at("B48"), "2026.12.16");
    // Inserted rows carry the row's merged cells; the footer's merges moved.
    const SheetView &forty = b.sheets[3];
    // Forty points fill rows 32 to 71, and thirty of these rows are inserted copies. Each must
    // carry the F:G merge of the row it was copied from.
    for (int r = 32; r < 72; ++r) EXPECT_TRUE(forty.merged("F" + std::to_string(r) + ":G" + std::to_string(r))) << r;
    // The merge of the verdict moves by thirty rows, from 44 to 74, and must not stay behind at
    // its old place as well.
    EXPECT_TRUE(forty.merged("A74:J74"));
    EXPECT_FALSE(forty.merged("A44:J44"));
    EXPECT_EQ(forty.at("A73"), "Заключение:");
    EXPECT_EQ(forty.at("E30"), "Выходной ток");  // above the insertion: unchanged
    EXPECT_EQ(b.active, 0);
}

TEST_F(FormReportTest, CalibrationWritesUncertaintyAndNoVerdict) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_CALIBRATION);
    // The same counts as for the verification, so that the insertion of rows is checked against
    // the other template's foot too.
    const int rows[4] = {3, 10, 11, 40};
    for (int c = 0; c < 4; ++c) fill_channel(rec->Chan[c], c + 1, rows[c]);
    BookView b = write_and_read(*rec);
    ASSERT_EQ(b.sheets.size(), 4u);
    for (int c = 0; c < 4; ++c) expect_channel(b.sheets[std::size_t(c)], c + 1, rows[c], kCalibration);
    EXPECT_EQ(b.sheets[0].at("H32"), "");        // no tolerance column
    EXPECT_EQ(b.sheets[0].at("F32"), "c1r0k6");  // uncertainty in F
    // Only the beginning of the file name is compared, which shows that the calibration template's
    // name was taken.
    EXPECT_TRUE(fs::path(GetLastReportPath()).filename().string().rfind("Протокол калибровки ДД ", 0) == 0);
}

TEST_F(FormReportTest, ChannelsWithoutDataAreHidden) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_VERIFICATION);
    // The channels with data are the second and the fourth, so that neither the first sheet nor an
    // unbroken run of sheets is the visible one.
    fill_channel(rec->Chan[1], 2, 4);
    fill_channel(rec->Chan[3], 4, 1);
    BookView b = write_and_read(*rec);
    ASSERT_EQ(b.sheets.size(), 4u);
    const char *states[4] = {"hidden", "visible", "hidden", "visible"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(b.sheets[std::size_t(c)].state, states[c]) << c;
    EXPECT_EQ(b.sheets[0].name, "Канал 1");  // nothing to rename it to
    EXPECT_EQ(b.sheets[0].at("A4"), "");     // empty texts are not written
    EXPECT_EQ(b.active, 1);                  // a hidden sheet is never the active one
}

TEST_F(FormReportTest, WithoutAnyDataTheFirstSheetStaysVisible) {
    REQUIRE_READER();
    // The record is a temporary. It lives until the end of this statement, and FormReport has
    // returned by then.
    BookView b = write_and_read(*new_record(XLR_KIND_VERIFICATION));
    ASSERT_EQ(b.sheets.size(), 4u);
    // A workbook needs at least one visible sheet for spreadsheet programs to open it, so the
    // first stays although its channel is empty too.
    EXPECT_EQ(b.sheets[0].state, "visible");
    for (int c = 1; c < 4; ++c) EXPECT_EQ(b.sheets[std::size_t(c)].state, "hidden");
}

// ---- relay protocol ------------------------------------------------------

struct RelayFixture {
    // The report record keeps only a bare pointer to this one, so the fixture must outlive the
    // FormReport call.
    std::unique_ptr<TDev> dev = std::make_unique<TDev>();
    RelayFixture() {
        std::memset(dev.get(), 0, sizeof *dev);
        // The size is checked before the record is read; a record with another size is refused
        // with XLR_BAD_RECORD.
        dev->Size = TDEV_SIZE;
        SET(dev->Cond.OwnerName, "ООО \"Манометр\"");
        SET(dev->I_sn, "TVM-00417");
        dev->I_cPDE = 17;
        SET(dev->Cond.Class, "0.02");
        SET(dev->Cond.Temp, "21.5");
        SET(dev->Cond.Patm, "99.8");
        SET(dev->Cond.Higr, "45");
        SET(dev->Cond.FIO, "Петров П. П.");
        for (int c = 0; c < 4; ++c) {
            SET(dev->Sens[c].SN, "R" + std::to_string(c + 1));
            // The values after each {} are the pressures at which a contact switches on and off,
            // first contact 1 and then contact 2. All have exact binary forms, so the differences
            // 4.500 and 10.375 come out without rounding.
            dev->Relay[c] = {0, {}, 101.25f + c, 96.75f + c, 0, {}, 200.5f, 190.125f};
        }
    }
};

TEST_F(FormReportTest, RelayProtocolReadsTheLinkRecord) {
    REQUIRE_READER();
    RelayFixture f;
    // This large negative value stands for "no reading". It is set for one pressure only, so the
    // other one, 190.125, must still be printed while the difference is left out.
    f.dev->Relay[2].P2_on = -9e31f;  // contact 2 of channel 3 never switched
    // Without its serial number the channel keeps its readings: K22 is empty but K31 is still
    // filled.
    SET(f.dev->Sens[3].SN, "");      // channel 4 without a serial number
    auto rec = new_record(XLR_KIND_RELAY);
    rec->pDev = f.dev.get();
    BookView b = write_and_read(*rec);
    ASSERT_EQ(b.sheets.size(), 1u);
    const SheetView &s = b.sheets[0];
    const std::map<std::string, std::string> fixed = {
        {"B4", "ООО \"Манометр\""},
        {"E9", "TVM-00417"},
        {"G9", "17"},
        {"J9", "0.02"},
        {"C16", "21.5"},
        {"C17", "99.8"},
        {"C18", "45"},
        {"H38", "Петров П. П."},
        {"E22", "R1"},
        {"G22", "R2"},
        {"I22", "R3"},
        {"K22", ""},
        {"E30", "R1"},
        {"E31", "101.250"},
        {"E32", "96.750"},
        {"E33", "4.500"},
        {"E34", "200.500"},
        {"E35", "190.125"},
        {"E36", "10.375"},
        {"G31", "102.250"},
        {"I31", "103.250"},
        {"K31", "104.250"},
        {"K32", "99.750"},
        {"I34", ""},
        {"I35", "190.125"},
        {"I36", ""},  // no value: no text, no hysteresis
    };
    for (const auto &[ref, text] : fixed) EXPECT_EQ(s.at(ref), text) << ref;
    // The date depends on the day of the run, so only its length of ten characters is checked.
    EXPECT_EQ(s.at("D38").size(), 10u);
    EXPECT_EQ(s.name, "R3");  // the last serial number given
}

// Judged contacts: four rows after the results, the tolerances and verdicts
// of tested channels only, the foot four rows lower.
TEST_F(FormReportTest, RelayProtocolAddsRowsForJudgedContacts) {
    REQUIRE_READER();
    RelayFixture f;
    // A channel counts as not tested when all four pressures are without a reading, even though it
    // still has its serial number.
    f.dev->Relay[3] = {0, {}, -9e31f, -9e31f, 0, {}, -9e31f, -9e31f};
    auto rec = new_record(XLR_KIND_RELAY);
    rec->pDev = f.dev.get();
    // The spare texts of a channel carry the judgement: 0 and 1 are the tolerance and verdict of
    // contact 1, and 3 is the verdict of contact 2. They land in rows 37, 38 and 40.
    SET(rec->Chan[0].Spare[0], "±2 / —");
    SET(rec->Chan[0].Spare[1], "годен");
    SET(rec->Chan[1].Spare[1], "не годен");
    SET(rec->Chan[1].Spare[3], "условно");
    SET(rec->Chan[3].Spare[1], "годен");  // channel 4 was not tested: not listed
    BookView b = write_and_read(*rec);
    ASSERT_EQ(b.sheets.size(), 1u);
    const SheetView &s = b.sheets[0];
    // The results still end in row 36. The added rows are 37 to 40, which moves the foot from row
    // 38 to row 42. A text that was not given leaves its cell empty, as in G39 and E40.
    const std::map<std::string, std::string> fixed = {
        {"A36", "Контакт 2: зона возврата, кПа"},
        {"E36", "10.375"},
        {"A37", "Контакт 1: допуск срабатывания / зоны возврата, кПа"},
        {"E37", "±2 / —"},
        {"A38", "Контакт 1: заключение"},
        {"E38", "годен"},
        {"G38", "не годен"},
        {"K38", ""},
        {"A39", "Контакт 2: допуск срабатывания / зоны возврата, кПа"},
        {"G39", ""},
        {"A40", "Контакт 2: заключение"},
        {"G40", "условно"},
        {"E40", ""},
        {"C42", "Дата:"},
        {"F42", "Проверку выполнил:"},
        {"H42", "Петров П. П."},
    };
    for (const auto &[ref, text] : fixed) EXPECT_EQ(s.at(ref), text) << ref;
    EXPECT_EQ(s.at("D42").size(), 10u);
}

// Transmitters on channels 1 and 2 (their serial numbers in the record),
// the switch tested on channel 3: only the switch's channel is listed.
TEST_F(FormReportTest, RelayProtocolListsTheTestedChannelsOnly) {
    REQUIRE_READER();
    RelayFixture f;
    const TRelay untested{0, {}, -9e31f, -9e31f, 0, {}, -9e31f, -9e31f};
    // These channels keep the serial numbers R1, R2 and R4, so their columns can be empty only
    // because of the missing readings.
    for (int c : {0, 1, 3}) f.dev->Relay[c] = untested;
    // Only contact 1 has switched: 100.5 - 95.25 gives 5.250 in I33, and the cells of contact 2
    // stay empty.
    f.dev->Relay[2] = {0, {}, 100.5f, 95.25f, 0, {}, -9e31f, -9e31f};
    auto rec = new_record(XLR_KIND_RELAY);
    rec->pDev = f.dev.get();
    BookView b = write_and_read(*rec);
    ASSERT_EQ(b.sheets.size(), 1u);
    const SheetView &s = b.sheets[0];
    for (const char *ref : {"E22", "G22", "K22", "E30", "G30", "K30", "E31", "G31", "K31", "E34"})
        EXPECT_EQ(s.at(ref), "") << ref;
    EXPECT_EQ(s.at("I22"), "R3");
    EXPECT_EQ(s.at("I30"), "R3");
    EXPECT_EQ(s.at("I31"), "100.500");
    EXPECT_EQ(s.at("I33"), "5.250");
    EXPECT_EQ(s.at("I34"), "");
    // The sheet takes the last serial number among the tested channels. R4 comes later but belongs
    // to a channel that was not tested.
    EXPECT_EQ(s.name, "R3");
}

TEST_F(FormReportTest, RelayProtocolWithoutLinkRecordIsRefused) {
    // pDev is not set here, and a relay protocol has no other source for its readings.
    auto rec = new_record(XLR_KIND_RELAY);
    EXPECT_EQ(FormReport(rec.get()), XLR_BAD_RECORD);
    RelayFixture f;
    // A link record is there now, but its size is not TDEV_SIZE, so it is refused in the same way.
    f.dev->Size = 12;
    rec->pDev = f.dev.get();
    EXPECT_EQ(FormReport(rec.get()), XLR_BAD_RECORD);
    EXPECT_FALSE(fs::exists(reports()));
}

// ---- result codes -------------------------------------------------------

std::vector<std::string> *g_trace = nullptr;

// A plain function has no state of its own, so the lines go through g_trace. It must point to a
// living vector for as long as this sink is installed.
void collect_trace(const char *text, void *) { g_trace->push_back(utf8(text)); }

TEST_F(FormReportTest, RecordChecksFailWithoutTouchingFiles) {
    struct Case {
        const char *what;
        int32_t kind;
        int32_t size;
        uint32_t marker;
        const char *line;
    };
    // The marker cases have the right size and the size cases the right marker, so each line names
    // a single cause. The last case also has an unknown kind: the size is judged first, so the
    // result is XLR_BAD_RECORD and not XLR_BAD_KIND.
    const Case cases[] = {
        {"marker", 0, XLR_RECORD_SIZE, 0x55AA, "ERROR! Struct TAllTextToExcel is corrupt (0xAA55)!!"},
        {"marker, calibration", 1, XLR_RECORD_SIZE, 0, "ERROR! Struct TAllTextToExcel is corrupt (0xAA55)!!"},
        {"size", 0, 97968 - 8, XLR_MARKER, "ERROR! Size Struct TAllTextToExcel is wrong!!"},
        {"size and kind 3", 3, 0, XLR_MARKER, "ERROR! Size Struct TAllTextToExcel is wrong!!"},
    };
    std::vector<std::string> lines;
    g_trace = &lines;
    plat_SetDebugSink(collect_trace, nullptr);
    for (const Case &c : cases) {
        auto rec = new_record(c.kind);
        rec->Size = c.size;
        rec->Marker = c.marker;
        // The channel has data, so a record that got past the checks would leave a protocol
        // behind.
        fill_channel(rec->Chan[0], 1, 3);
        lines.clear();
        EXPECT_EQ(FormReport(rec.get()), XLR_BAD_RECORD) << c.what;
        // Exactly two lines are expected in this order: the size the library was built with, then
        // the reason for the refusal.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      " sizeof(struct TTextToExcel_Check)=  " + std::to_string(sizeof(TAllTextToExcel)) + " ", c.line}))
            << c.what;
    }
    // The sink is taken out before the vector it writes to goes out of scope.
    plat_SetDebugSink(nullptr, nullptr);
    EXPECT_EQ(FormReport(nullptr), XLR_BAD_RECORD);
    EXPECT_FALSE(fs::exists(reports()));
    // A wrong record is reported by the result and the trace only; the host's message callback is
    // not called.
    EXPECT_TRUE(messages.empty());
}

TEST_F(FormReportTest, UnknownKindIsReportedWithItsMessage) {
    // The record is valid in size and marker, so it passes those checks and fails on its kind
    // alone.
    auto rec = new_record(3);
    EXPECT_EQ(FormReport(rec.get()), XLR_BAD_KIND);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Неопределённый тип протокола! ");
    EXPECT_FALSE(fs::exists(reports()));
    // A kind below the range is refused just like one above it.
    rec->Kind = -1;
    EXPECT_EQ(FormReport(rec.get()), XLR_BAD_KIND);
}

TEST_F(FormReportTest, MissingTemplateIsReportedWithItsPath) {
    // Only the calibration template is removed, so the path in the message must be the one that
    // belongs to the record's kind.
    fs::remove(dir / "template_xml" / "Протокол калибровки ДД.xlsx");
    auto rec = new_record(XLR_KIND_CALIBRATION);
    fill_channel(rec->Chan[0], 1, 3);
    EXPECT_EQ(FormReport(rec.get()), XLR_NO_TEMPLATE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Недоступен файл шаблона   " + (dir / "template_xml" / "Протокол калибровки ДД.xlsx").string());
    // The template is looked for before the folder is made, so a failed call leaves no empty
    // folder.
    EXPECT_FALSE(fs::exists(reports()));
}

TEST_F(FormReportTest, ReportsFolderIsCreatedWhenMissing) {
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 3);
    ASSERT_FALSE(fs::exists(reports()));
    EXPECT_EQ(FormReport(rec.get()), XLR_OK);
    EXPECT_TRUE(fs::is_directory(reports()));
    // One file and no more: the draft that the protocol is written to is gone as well.
    EXPECT_EQ(files_in(reports()).size(), 1u);
}

// The host names the folder (made when missing, a trailing "/" ignored);
// an empty name returns to "reports" beside the program.
TEST_F(FormReportTest, ProtocolFolderOfTheHostIsUsedUntilCleared) {
    auto rec = new_record(XLR_KIND_CALIBRATION);
    fill_channel(rec->Chan[0], 1, 3);
    // Neither of the two folders exists yet, so the library has to make the whole path.
    const fs::path chosen = dir / "Документы" / "Протоколы";
    SetReportProtocolDir((chosen.string() + "/").c_str());
    EXPECT_EQ(FormReport(rec.get()), XLR_OK);
    // Clearing the folder does not touch the path of the protocol already written, which the next
    // check still reads.
    SetReportProtocolDir("");
    EXPECT_EQ(fs::path(GetLastReportPath()).parent_path(), chosen);
    EXPECT_FALSE(fs::exists(reports()));
    EXPECT_EQ(FormReport(rec.get()), XLR_OK);
    EXPECT_EQ(fs::path(GetLastReportPath()).parent_path(), reports());
    // Still one file: the second protocol went to "reports" and not to the chosen folder.
    EXPECT_EQ(files_in(chosen).size(), 1u);
}

TEST_F(FormReportTest, UnwritableReportsFolderGives104) {
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 3);
    {  // a file where the folder should be
        // A plain file of that name keeps the folder from being made, whichever user runs the
        // test.
        std::FILE *f = std::fopen(reports().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_EQ(FormReport(rec.get()), XLR_CANNOT_CREATE);
    ASSERT_EQ(messages.size(), 1u);
    // The end of the file name changes from run to run, so the message is compared only up to the
    // fixed part of it.
    EXPECT_EQ(messages[0].text.rfind("Невозожно создать файл   " + reports().string() + "/Протокол поверки ДД ", 0), 0u)
        << messages[0].text;
    EXPECT_TRUE(fs::is_regular_file(reports()));

    // a folder this user may not write (a child without root's override)
    fs::remove(reports());
    fs::create_directory(reports());
    // The folder can be read and entered but not written to.
    chmod(reports().c_str(), 0555);
    // The child may run as another user and must still be able to reach the templates and the
    // folder below this one.
    chmod(dir.c_str(), 0777);
    pid_t pid = fork();
    if (pid == 0) {
        // Permission bits do not stop root, so the child gives up its rights first. The group goes
        // before the user, since after setuid it could no longer be changed. Exit code 3 tells a
        // failure here from a failed check.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // _exit ends the child at once, without running the test program's exit handlers a second
        // time. Code 0 means that the call was refused and nothing, not even a draft, was left in
        // the folder.
        _exit(FormReport(rec.get()) == XLR_CANNOT_CREATE && fs::is_empty(reports()) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Write permission is given back, because without it an ordinary user could not remove entries
    // from the folder.
    chmod(reports().c_str(), 0755);
}

TEST_F(FormReportTest, ProtocolsInTheSameSecondGetTheirOwnFiles) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_VERIFICATION);
    std::vector<std::string> paths;
    for (int k = 0; k < 3; ++k) {
        // Each protocol gets its own text, "c1p1" to "c3p1", so the later reading shows that none
        // was overwritten by the next.
        fill_channel(rec->Chan[0], 1 + k, 2);
        ASSERT_EQ(FormReport(rec.get()), XLR_OK);
        paths.push_back(GetLastReportPath());
    }
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[1], paths[2]);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(read_book(paths[std::size_t(k)]).sheets.at(0).at("C6"), "c" + std::to_string(1 + k) + "p1");
}

// The host's file: written there when the name is new; anything of that
// name (a file, a link to a file or a device, a dangling link, a FIFO) is
// left as it is and the protocol refused, with no draft left in the folder.
TEST_F(FormReportTest, ProtocolFileOfTheHostIsANewNameOnly) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 2);
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const fs::path target = out / "line 3.xlsx";
    SetReportProtocolFile(target.c_str());
    ASSERT_EQ(FormReport(rec.get()), XLR_OK);
    EXPECT_EQ(GetLastReportPath(), target.string());
    EXPECT_EQ(read_book(target).sheets.at(0).at("C6"), "c1p1");
    // The protocol is the only file, so its draft was renamed and not copied.
    EXPECT_EQ(files_in(out).size(), 1u);
    EXPECT_FALSE(fs::exists(reports()));

    // The link case points to this file. Writing through the link would change its content, which
    // is read again after every case.
    const fs::path aside = dir / "aside.txt";
    std::ofstream(aside) << "kept";
    struct Case {
        const char *what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a file", [&] { std::ofstream(target) << "kept"; }},
        {"a link to a file", [&] { fs::create_symlink(aside, target); }},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", target); }},
        {"a dangling link", [&] { fs::create_symlink(dir / "nowhere.xlsx", target); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(target.c_str(), 0600), 0); }},
    };
    for (const Case &c : cases) {
        // fs::remove takes away the link itself and not what it points to, so aside.txt survives.
        // In the first round it removes the protocol written above.
        fs::remove(target);
        c.plant();
        // symlink_status does not follow links, so a link is seen as a link even if its target
        // does not exist.
        const fs::file_status before = fs::symlink_status(target);
        messages.clear();
        EXPECT_EQ(FormReport(rec.get()), XLR_CANNOT_CREATE) << c.what;
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0].text, "Невозожно создать файл   " + target.string()) << c.what;
        EXPECT_EQ(fs::symlink_status(target).type(), before.type()) << c.what;
        // The one entry is the planted one: no draft beside it, and nothing written under another
        // name.
        EXPECT_EQ(files_in(out).size(), 1u) << c.what;
        std::ifstream in(aside);
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "kept") << c.what;
    }
    // Its folder is never made.
    SetReportProtocolFile((dir / "missing" / "p.xlsx").c_str());
    EXPECT_EQ(FormReport(rec.get()), XLR_CANNOT_CREATE);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // An empty name ends the choice, and protocols go to "reports" again.
    SetReportProtocolFile("");
    EXPECT_EQ(FormReport(rec.get()), XLR_OK);
    EXPECT_EQ(fs::path(GetLastReportPath()).parent_path(), reports());
}

// A writer killed while it writes (power lost, SIGKILL) leaves no file under
// a protocol's name that is less than the whole protocol: the template's
// copy is filled under a hidden name and takes its name at the end.
TEST_F(FormReportTest, WriterKilledHalfWayLeavesNoProtocolNameBehind) {
    auto rec = new_record(XLR_KIND_VERIFICATION);
    // Forty rows make the workbook clearly larger than its template, which the size check below
    // relies on.
    fill_channel(rec->Chan[0], 1, 40);
    // The folder must exist before it can be watched, so it is not left to FormReport.
    fs::create_directory(reports());
    // How far the writer has come when it is killed differs from run to run, hence several rounds.
    for (int round = 0; round < 5; ++round) {
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The watch is set before the child starts, so the first file cannot appear unseen.
        ASSERT_GE(inotify_add_watch(watch, reports().c_str(), IN_CREATE), 0);
        const pid_t pid = fork();
        if (pid == 0) _exit(FormReport(rec.get()) == XLR_OK ? 0 : 1);
        // Stopped the moment the first file appears in the folder.
        char ev[4096];
        // The read waits until something is created in the folder. The event itself is not looked
        // at; its arrival is the signal.
        ASSERT_GT(read(watch, ev, sizeof ev), 0);
        // SIGKILL cannot be caught, so the child has no chance to clean up. If it had already
        // finished, the signal changes nothing and its normal exit status remains.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(watch);
        for (const fs::path &f : files_in(reports())) {
            // A name starting with a dot is a draft. It may hold any part of the workbook and is
            // removed so that the next round starts with an empty folder.
            if (f.filename().string().rfind('.', 0) == 0) {  // a draft: hidden
                fs::remove(f);
                continue;
            }
            // A protocol's name holds a whole protocol (the process was
            // killed only after it was done).
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << f;
            // A protocol with forty filled rows must be larger than the template it was copied
            // from; a bare copy would not be.
            EXPECT_GT(fs::file_size(f), fs::file_size(dir / "template_xml" / "Протокол поверки ДД.xlsx")) << f;
            fs::remove(f);
        }
    }
}

TEST_F(FormReportTest, MessagesWithoutCallbackGoToTheTrace) {
    // Removes the host's callback, so the message has only the debug trace to go to.
    SetReportMessageProc(nullptr, nullptr);
    std::vector<std::string> lines;
    // A lambda without captures can be passed as a plain function pointer. The vector travels as
    // the context argument instead.
    plat_SetDebugSink(
        [](const char *text, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(utf8(text)); },
        &lines);
    auto rec = new_record(7);
    EXPECT_EQ(FormReport(rec.get()), XLR_BAD_KIND);
    plat_SetDebugSink(nullptr, nullptr);
    bool seen = false;
    // The message is searched for inside the lines, since a trace line may hold more than the
    // message.
    for (const std::string &l : lines) seen = seen || l.find("Неопределённый тип протокола!") != std::string::npos;
    EXPECT_TRUE(seen);
}

// ---- bad input ------------------------------------------------------------

TEST_F(FormReportTest, SpecialAndOverlongTextsAreWrittenAsTheyAre) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_VERIFICATION);
    TTextToExcel_Channel &ch = rec->Chan[0];
    fill_channel(ch, 1, 12);
    // A text made of XML markup, with an entity and the end mark of a CDATA section, must come
    // back as the same characters.
    SET(ch.Owner, "<a href=\"x\">&amp; 'q' ]]> №5</a>");
    // The whole field is filled, so the reader must stop at the field's size. The 80 letters in E7
    // show that it does not run on into the next field.
    std::memset(ch.Device, 'W', sizeof ch.Device);           // no terminator in the field
    std::memset(ch.Conclusion, 0xC6, sizeof ch.Conclusion);  // 160 x 'Ж', no terminator
    std::memset(ch.Date, 'D', sizeof ch.Date);
    std::memset(ch.FIO, 0, sizeof ch.FIO);
    // The literal is in pieces because a hex escape takes every hex digit that follows: "\x01b"
    // would be one character. The two control characters come back as spaces, and the tab stays.
    std::strcpy(ch.FIO,
                "a\x01"
                "b\x1f"
                "c\td");                              // control characters
    std::memset(ch.PointRows[11][6], 'U', XLR_TEXT);  // last row, unplaced column
    // Only the first letter of "c1r11k0" is replaced, so B43, the row of point 11, must read
    // "=1r11k0" as a text.
    ch.PointRows[11][0][0] = '=';                     // never a formula
    BookView b = write_and_read(*rec);
    const SheetView &s = b.sheets.at(0);
    EXPECT_EQ(s.at("C6"), "<a href=\"x\">&amp; 'q' ]]> №5</a>");
    EXPECT_EQ(s.at("E7"), std::string(80, 'W'));
    std::string zh;
    for (int i = 0; i < 160; ++i) zh += "Ж";
    // Twelve points are two more than the template's rows, which moves the verdict from A44 to A46
    // and the date and name from row 47 to 49.
    EXPECT_EQ(s.at("A46"), zh);
    EXPECT_EQ(s.at("B49"), std::string(80, 'D'));
    EXPECT_EQ(s.at("G49"), "a b c\td");
    EXPECT_EQ(s.at("B43"), "=1r11k0");
}

TEST_F(FormReportTest, RowCountsOutsideTheRecordAreBounded) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 40);
    // A count above the record's forty rows is taken as forty: the last point is in B71, B72 is
    // empty, and the verdict stands in A74, as for a full table.
    rec->Chan[0].nRows = 100000;
    fill_channel(rec->Chan[1], 2, 3);
    // A negative count is taken as no points. Nothing is written from row 32 on, although the
    // record holds texts there, and the verdict stays in A44.
    rec->Chan[1].nRows = -7;
    BookView b = write_and_read(*rec);
    EXPECT_EQ(b.sheets.at(0).at("B71"), "c1r39k0");
    EXPECT_EQ(b.sheets.at(0).at("B72"), "");
    EXPECT_EQ(b.sheets.at(0).at("A74").rfind("Результаты поверки", 0), 0u);
    EXPECT_EQ(b.sheets.at(1).at("B32"), "");
    EXPECT_EQ(b.sheets.at(1).at("A44").rfind("Результаты поверки", 0), 0u);
}

TEST_F(FormReportTest, SheetNamesFollowTheWorkbookRules) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_VERIFICATION);
    for (int c = 0; c < 4; ++c) fill_channel(rec->Chan[c], c + 1, 1);
    // Each forbidden character is replaced by one underscore, so the pair "*[" gives two.
    SET(rec->Chan[0].SheetName, "A:B/C?D*[E]\\F");
    // A sheet name may have 31 characters, and this one is cut right after "длинным", which is the
    // 31st.
    SET(rec->Chan[1].SheetName, "Датчик давления с очень длинным заводским номером");
    // Names are compared without regard to case, so this one clashes with the first and gets "
    // (2)". Its own small letters are kept.
    SET(rec->Chan[2].SheetName, "a:b/c?d*[e]\\f");  // the same as the first once mended
    // A sheet name may not begin or end with an apostrophe; both become underscores.
    SET(rec->Chan[3].SheetName, "'quoted'");
    BookView b = write_and_read(*rec);
    ASSERT_EQ(b.sheets.size(), 4u);
    EXPECT_EQ(b.sheets[0].name, "A_B_C_D__E__F");
    EXPECT_EQ(b.sheets[1].name, "Датчик давления с очень длинным");
    EXPECT_EQ(b.sheets[2].name, "a_b_c_d__e__f (2)");
    EXPECT_EQ(b.sheets[3].name, "_quoted_");
}

// Removes a part from a package, or replaces it with other text.
bool damage_part(const fs::path &pkg, const char *part, const char *replacement) {
    // A null replacement deletes the part; otherwise its content is exchanged. The result is false
    // if the package does not open, the part is not in it or the change cannot be stored.
    int err = 0;
    zip_t *z = zip_open(pkg.c_str(), 0, &err);
    if (!z) return false;
    zip_int64_t index = zip_name_locate(z, part, 0);
    bool ok = index >= 0;
    if (ok && replacement) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so the text must live until then.
        zip_source_t *src = zip_source_buffer(z, replacement, std::strlen(replacement), 0);
        ok = src && zip_file_replace(z, zip_uint64_t(index), src, 0) == 0;
    } else if (ok) {
        ok = zip_delete(z, zip_uint64_t(index)) == 0;
    }
    // zip_close is called first and stores the change, so it runs even if an earlier step has
    // failed.
    return zip_close(z) == 0 && ok;
}

// A damaged template gives its result and leaves no workbook behind.
TEST_F(FormReportTest, DamagedTemplatesGiveClearResults) {
    const fs::path tpl = dir / "template_xml" / "Протокол поверки ДД.xlsx";
    const fs::path good = dir / "good.xlsx";
    // Each case starts from this whole copy, so the damage of one case does not carry over into
    // the next.
    fs::copy_file(tpl, good);
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 3);

    // A case gives either bytes, which become the whole file, or a part to change in a good
    // package: text replaces the part, and a null text deletes it.
    struct Case {
        const char *what;
        const char *bytes;
        const char *part;
        const char *text;
        int32_t result;
    };
    // What is not a zip archive gives XLR_OPEN_FAILED; an archive whose parts are missing or
    // unusable gives XLR_NO_WORKSHEET. The broken sheet2 belongs to a channel without data, so the
    // sheets of empty channels are checked as well.
    const Case cases[] = {
        {"not a zip", "PK\x03\x04 this is not a workbook", nullptr, nullptr, XLR_OPEN_FAILED},
        {"empty file", "", nullptr, nullptr, XLR_OPEN_FAILED},
        {"no workbook part", nullptr, "xl/workbook.xml", nullptr, XLR_NO_WORKSHEET},
        {"no worksheet part", nullptr, "xl/worksheets/sheet1.xml", nullptr, XLR_NO_WORKSHEET},
        {"no relationships", nullptr, "xl/_rels/workbook.xml.rels", nullptr, XLR_NO_WORKSHEET},
        {"no content types", nullptr, "[Content_Types].xml", nullptr, XLR_NO_WORKSHEET},
        {"broken worksheet", nullptr, "xl/worksheets/sheet2.xml", "<worksheet><sheetData>", XLR_NO_WORKSHEET},
        {"worksheet without data", nullptr, "xl/worksheets/sheet1.xml", "<worksheet/>", XLR_NO_WORKSHEET},
        {"workbook without sheets", nullptr, "xl/workbook.xml", "<workbook><sheets/></workbook>", XLR_NO_WORKSHEET},
    };
    for (const Case &c : cases) {
        fs::remove(tpl);
        if (c.bytes) {
            std::FILE *f = std::fopen(tpl.c_str(), "wb");
            std::fputs(c.bytes, f);
            std::fclose(f);
        } else {
            fs::copy_file(good, tpl);
            ASSERT_TRUE(damage_part(tpl, c.part, c.text)) << c.what;
        }
        messages.clear();
        EXPECT_EQ(FormReport(rec.get()), c.result) << c.what;
        // One failure gives one message, whichever step it came from.
        EXPECT_EQ(messages.size(), 1u) << c.what;
        EXPECT_TRUE(files_in(reports()).empty()) << c.what;
    }
}

}  // namespace

namespace {

// Installed layout: templates in ../share/tvm beside bin/, and protocols in
// the user's documents folder, also when the prefix is writable.
TEST_F(FormReportTest, InstalledLayoutFindsTemplatesAndWritesToDocuments) {
    const fs::path bin = dir / "prefix" / "bin";
    const fs::path share = dir / "prefix" / "share" / "tvm";
    fs::create_directories(bin);
    fs::create_directories(share);
    // The templates are moved and not copied, so they can be found only in share/tvm.
    fs::rename(dir / "template_xml", share / "template_xml");
    SetReportProgramDir(bin.c_str());
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 3);
    // While this variable is set it names the documents folder, and "reports" is made below it.
    setenv("XDG_DOCUMENTS_DIR", (dir / "docs").c_str(), 1);
    ASSERT_EQ(FormReport(rec.get()), XLR_OK);
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(fs::path(GetLastReportPath()).parent_path(), dir / "docs" / "reports");
    EXPECT_FALSE(fs::exists(bin / "reports"));

    const fs::path home = dir / "home";
    fs::create_directories(home);
    // The child may run as another user and needs to pass through this folder to the templates and
    // to its home.
    chmod(dir.c_str(), 0755);
    // The home is handed to the user the child changes to, so that it can make Documents there.
    // This takes effect only when the test runs as root.
    chown(home.c_str(), 65534, 65534);
    // The program's folder is now read-only, as it is for an ordinary user of an installed
    // program.
    chmod(bin.c_str(), 0555);
    pid_t pid = fork();
    if (pid == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // The variables are set in the child only, so the parent's environment stays as it was.
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
        // With neither the variable nor a user-dirs.dirs file, the protocols go to Documents in
        // the home folder.
        const bool ok = FormReport(rec.get()) == XLR_OK &&
                        fs::path(GetLastReportPath()).parent_path() == home / "Documents" / "reports";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(bin.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // The documents folder the desktop names in user-dirs.dirs.
    struct Case {
        const char *user_dirs;
        fs::path expected;
    };
    // The first case has another entry before the one that matters, and "$HOME" has to be replaced
    // in the value. In the second the value is the home itself, which means that no documents
    // folder is set, so Documents is used.
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home / "Dokumente" / "reports"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home / "Documents" / "reports"},  // the home itself: none
    };
    const char *h = std::getenv("HOME");
    // The value is copied because setenv may make the pointer from getenv invalid.
    const std::string saved_home = h ? h : "";
    setenv("HOME", home.c_str(), 1);
    // If set, this variable would take the place of ~/.config, and the file written below would
    // not be read.
    unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home / ".config");
    for (const Case &c : cases) {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete when FormReport reads it.
        std::ofstream(home / ".config" / "user-dirs.dirs", std::ios::trunc) << c.user_dirs;
        EXPECT_EQ(FormReport(rec.get()), XLR_OK);
        EXPECT_EQ(fs::path(GetLastReportPath()).parent_path(), c.expected);
    }
    setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace

namespace {

// Every entry of the package reads back with its checksum.
bool package_reads_back(const std::string &path) {
    int err = 0;
    // ZIP_CHECKCONS makes libzip also compare the local headers with the central directory, which
    // a plain open does not do.
    zip_t *z = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
    if (!z) return false;
    // A package without entries does not pass.
    bool ok = zip_get_num_entries(z, 0) > 0;
    char buf[4096];
    for (zip_int64_t i = 0; ok && i < zip_get_num_entries(z, 0); ++i) {
        zip_file_t *f = zip_fopen_index(z, zip_uint64_t(i), 0);
        ok = f != nullptr;
        zip_int64_t n = 0;
        // The content is not needed; libzip compares the checksum when an entry is read to its
        // end. 0 means the end was reached and a negative number an error.
        while (ok && (n = zip_fread(f, buf, sizeof buf)) > 0) {
        }
        ok = ok && n == 0;
        // The entry is closed also after a failed read, and a failure to close it counts too.
        if (f) ok = zip_fclose(f) == 0 && ok;
    }
    // Nothing was changed, so the archive is let go without being written.
    zip_discard(z);
    return ok;
}

std::string read_part(const fs::path &pkg, const char *part) {
    int err = 0;
    zip_t *z = zip_open(pkg.c_str(), ZIP_RDONLY, &err);
    std::string text;
    zip_stat_t st;
    // A package that does not open, a missing part and a short read all give an empty text.
    if (z && zip_stat(z, part, 0, &st) == 0) {
        text.resize(st.size);
        zip_file_t *f = zip_fopen(z, part, 0);
        if (!f || zip_fread(f, text.data(), st.size) != zip_int64_t(st.size)) text.clear();
        if (f) zip_fclose(f);
    }
    if (z) zip_discard(z);
    return text;
}

// Templates damaged at random (a seeded sequence), as packages and as the
// XML of a worksheet: every call ends in a result, and every workbook it
// leaves is a whole package that openpyxl reads.
TEST_F(FormReportTest, RandomlyDamagedTemplatesNeverLeaveBrokenWorkbooks) {
    REQUIRE_READER();
    const fs::path tpl = dir / "template_xml" / "Протокол поверки ДД.xlsx";
    const fs::path good = dir / "good.xlsx";
    fs::copy_file(tpl, good);
    std::string package;
    {
        std::ifstream in(good, std::ios::binary);
        package.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string sheet = read_part(good, "xl/worksheets/sheet1.xml");
    // Shows that the part was really read; damage() also needs a text that is not empty, since it
    // divides by its size.
    ASSERT_GT(sheet.size(), 1000u);
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 12);
    // A fixed seed makes every run damage the same places, so a failing round can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator in 32-bit arithmetic, where overflow simply wraps. Its
        // lowest bits repeat after a few steps, so eight of them are dropped.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    auto damage = [&next](std::string text) {
        // Changes one to four bytes. A place may be hit twice or get the value it already had, so
        // a round can also leave the text as it was.
        for (int k = 1 + int(next() % 4); k > 0; --k) {
            const std::size_t at = next() % text.size();
            text[at] = char(next());
        }
        return text;
    };
    int written = 0, read_back = 0;
    for (int round = 0; round < 80; ++round) {
        // Even rounds damage the bytes of the package itself. Odd rounds damage the worksheet's
        // XML and pack it again, so its checksum is right and the damage gets as far as the XML
        // parser.
        if (round % 2 == 0) {
            std::ofstream(tpl, std::ios::binary | std::ios::trunc) << damage(package);
        } else {
            fs::copy_file(good, tpl, fs::copy_options::overwrite_existing);
            const std::string bad = damage(sheet);
            // damage_part measures the text with strlen, so a zero byte among the damage also cuts
            // the part short there.
            ASSERT_TRUE(damage_part(tpl, "xl/worksheets/sheet1.xml", bad.c_str()));
        }
        const int32_t r = FormReport(rec.get());
        // Success is allowed, because the damage may fall where it does no harm. Other results,
        // such as a missing template, would be wrong here.
        ASSERT_TRUE(r == XLR_OK || r == XLR_OPEN_FAILED || r == XLR_NO_WORKSHEET) << "round " << round << ": " << r;
        if (r != XLR_OK) continue;
        ++written;
        EXPECT_TRUE(package_reads_back(GetLastReportPath())) << "round " << round;
        // Every workbook is checked as a package, but only the first six are also read with
        // openpyxl.
        if (read_back++ < 6) {
            EXPECT_TRUE(read_book(GetLastReportPath()).ok) << "round " << round;
        }
    }
    // One file for each success: the refused rounds left nothing behind, drafts included, and no
    // protocol replaced another.
    EXPECT_EQ(files_in(reports()).size(), std::size_t(written));
}

}  // namespace

// ---- the laboratory's note ----------------------------------------------------

TEST_F(FormReportTest, LabNoteCarriesTheNumberAndTheCertificateUntilCleared) {
    REQUIRE_READER();
    // The number is plain ASCII and is passed as it is; the Cyrillic line goes through SET like
    // the texts of a record.
    const std::string number = "2026/000123";
    char line[240];
    SET(line, "Свидетельство о поверке эталона № С-1, действительно до 2026-01-31 (просрочено)");
    // The note is not part of the record. It stays in force for the protocols written after this
    // call, here a verification and a relay protocol.
    SetReportLabNote(number.c_str(), line);
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 3);
    // Channel 2 between them stays empty, so its sheet shows what the template has in A3.
    fill_channel(rec->Chan[2], 3, 3);
    BookView b = write_and_read(*rec);
    for (int c : {0, 2}) {
        EXPECT_EQ(b.sheets[std::size_t(c)].at("A3"), "ПРОТОКОЛ № 2026/000123") << c;
        EXPECT_EQ(b.sheets[std::size_t(c)].at("A16"),
                  "Свидетельство о поверке эталона № С-1, действительно до 2026-01-31 (просрочено)");
    }
    EXPECT_EQ(b.sheets[1].at("A3"), "ПРОТОКОЛ № ________") << "a sheet without data keeps the template";
    RelayFixture f;
    auto relay = new_record(XLR_KIND_RELAY);
    relay->pDev = f.dev.get();
    BookView r = write_and_read(*relay);
    EXPECT_EQ(r.sheets[0].at("A2"), "№ 2026/000123");
    EXPECT_EQ(r.sheets[0].at("A10").rfind("Свидетельство о поверке эталона", 0), 0u);
    // Cleared: the templates' own texts again.
    SetReportLabNote(nullptr, "");
    BookView plain = write_and_read(*rec);
    EXPECT_EQ(plain.sheets[0].at("A3"), "ПРОТОКОЛ № ________");
    EXPECT_EQ(plain.sheets[0].at("A16"), "");
}

// ---- hysteresis beside the record -------------------------------------------

namespace {

// A record with the size and marker the library checks for. All its texts are empty, which stands
// for "no pair" in every row.
std::unique_ptr<TAllHystToExcel> new_hysteresis() {
    auto h = std::make_unique<TAllHystToExcel>();
    std::memset(h.get(), 0, sizeof *h);
    h->Size = XLR_HYST_SIZE;
    h->Marker = XLR_MARKER;
    return h;
}

// Pairs closing on rows `rows` of channel c: value "h<c>r<row>", limit "L<c>".
void set_pairs(TAllHystToExcel &h, int c, std::initializer_list<int> rows) {
    // c is the index of the channel from 0, unlike the number given to fill_channel, so the pairs
    // of Chan[0] read "h0r6" beside point texts such as "c1r6k0". The limit is set once for the
    // channel, the values only for the rows listed.
    SET(h.Chan[c].Limit, "L" + std::to_string(c));
    for (int r : rows) set_text(h.Chan[c].Rows[r], XLR_TEXT, "h" + std::to_string(c) + "r" + std::to_string(r));
}

}  // namespace

// Each pair on the point row of its way down, its limit beside it; rows
// without a pair, a channel without pairs and the rows below the record's
// stay empty.  Twelve rows: the two inserted rows take their pairs too.
TEST_F(FormReportTest, VerificationShowsEachHysteresisPairOnItsRowWithTheLimit) {
    REQUIRE_READER();
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 12);
    fill_channel(rec->Chan[1], 2, 3);
    auto hyst = new_hysteresis();
    // Points 6 and 8 lie in the template's own rows, 10 and 11 in the two inserted ones, which are
    // rows 42 and 43 of the sheet.
    set_pairs(*hyst, 0, {6, 8, 10, 11});
    // The last two arguments are the as-found record and its hysteresis; here there is neither.
    ASSERT_EQ(FormReportHyst(rec.get(), hyst.get(), nullptr, nullptr), XLR_OK);
    BookView b = read_book(GetLastReportPath());
    ASSERT_TRUE(b.ok);
    const SheetView &s = b.sheets[0];
    EXPECT_EQ(s.at("I30"), "Вариация, %");
    EXPECT_EQ(s.at("J30"), "Допуск вариации, %");
    // One row more than the record has points, so the row below the table is checked as empty too.
    for (int r = 0; r < 13; ++r) {
        const bool pair = r == 6 || r == 8 || r == 10 || r == 11;
        EXPECT_EQ(s.at(cell('I', 32 + r)), pair ? "h0r" + std::to_string(r) : "") << r;
        // The limit appears only beside a pair, not in every row of a channel that has one.
        EXPECT_EQ(s.at(cell('J', 32 + r)), pair ? "L0" : "") << r;
    }
    expect_channel(s, 1, 12, kVerification);  // the record's own cells as they were
    for (int r = 0; r < 3; ++r) EXPECT_EQ(b.sheets[1].at(cell('I', 32 + r)), "") << r;
    EXPECT_EQ(b.sheets[1].at("J32"), "");
}

// The as-found sheet carries the as-found pairs; the calibration protocol
// has no place for them.
TEST_F(FormReportTest, HysteresisOfBothRecordsAndNoneInTheCalibration) {
    REQUIRE_READER();
    auto left = new_record(XLR_KIND_VERIFICATION), found = new_record(XLR_KIND_VERIFICATION);
    fill_channel(left->Chan[0], 1, 5);
    fill_channel(found->Chan[0], 1, 5);
    // The as-found record has the same serial number, so it gets a sheet name of its own that
    // tells the two sheets apart.
    SET(found->Chan[0].SheetName, "SN-1001 до настройки");
    auto hl = new_hysteresis(), hf = new_hysteresis();
    set_pairs(*hl, 0, {3});
    set_pairs(*hf, 0, {4});
    // Replaces the "L0" from set_pairs, so that J36 shows which of the two records the limit came
    // from.
    SET(hf->Chan[0].Limit, "found");
    ASSERT_EQ(FormReportHyst(left.get(), hl.get(), found.get(), hf.get()), XLR_OK);
    BookView b = read_book(GetLastReportPath());
    ASSERT_TRUE(b.ok);
    // The four sheets of the first record and one more at the end, for the only as-found channel
    // with data.
    ASSERT_EQ(b.sheets.size(), 5u);
    // Point 3 is in row 35 and point 4 in row 36. Each sheet must show its own pair and leave the
    // other's row empty.
    EXPECT_EQ(b.sheets[0].at("I35"), "h0r3");
    EXPECT_EQ(b.sheets[0].at("I36"), "");
    EXPECT_EQ(b.sheets[4].name, "SN-1001 до настройки");
    EXPECT_EQ(b.sheets[4].at("I35"), "");
    EXPECT_EQ(b.sheets[4].at("I36"), "h0r4");
    EXPECT_EQ(b.sheets[4].at("J36"), "found");

    auto cal = new_record(XLR_KIND_CALIBRATION);
    fill_channel(cal->Chan[0], 1, 5);
    // The hysteresis record is accepted with a calibration, but none of its texts may appear.
    ASSERT_EQ(FormReportHyst(cal.get(), hl.get(), nullptr, nullptr), XLR_OK);
    BookView c = read_book(GetLastReportPath());
    ASSERT_TRUE(c.ok);
    // Every cell is searched. A pair's text is looked for anywhere in a cell, while the limit is
    // compared with the whole cell, being too short to search for.
    for (const auto &[ref, text] : c.sheets[0].cells)
        EXPECT_TRUE(text.find("h0r") == std::string::npos && text != "L0") << ref << " " << text;
}

// A hysteresis record that is not one of this library is refused before a
// file is made, as a wrong record is.
TEST_F(FormReportTest, ForeignHysteresisRecordIsRefused) {
    auto rec = new_record(XLR_KIND_VERIFICATION);
    fill_channel(rec->Chan[0], 1, 3);
    auto hyst = new_hysteresis();
    hyst->Size = XLR_HYST_SIZE - 4;
    EXPECT_EQ(FormReportHyst(rec.get(), hyst.get(), nullptr, nullptr), XLR_BAD_RECORD);
    // The size is right again, so only the marker is wrong now.
    hyst->Size = XLR_HYST_SIZE;
    hyst->Marker = 0x55AA;
    // The record stands in for the as-found one too, which puts the wrong hysteresis in the last
    // place: both places are checked.
    EXPECT_EQ(FormReportHyst(rec.get(), nullptr, rec.get(), hyst.get()), XLR_BAD_RECORD);
    EXPECT_FALSE(fs::exists(reports()));
}
