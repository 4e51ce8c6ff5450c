// SPDX-License-Identifier: GPL-3.0-or-later
// The verification parameter files: "Test.dev", "mp.ini" and ".pp" point
// lists.  Fixtures are written here from the format rules (two upper-case
// hex digits per byte, then the byte sum modulo 256), not by the code under
// test.
#include <tvm/tvm_const.h>
#include <tvmplat/cp1251.hpp>
#include <tvmplat/platform.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <QTimer>
#include <QTreeWidget>
#include <QTableWidget>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ParamFiles.h"
#include "Toexcell.h"
#include "Unit_3_param.h"
#include "Z_dialog.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each byte gives its high then its low hex digit, and the low 8 bits of the byte sum follow as
// one more pair. The bytes 12 FF sum to 0x111, so they give "12FF11"; an empty block gives "00".
// Digits are upper case because the writer's output is compared as text.
QByteArray HexStruct(const Bytes &data) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    unsigned sum = 0;
    for (unsigned char b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
        sum += b;
    }
    out += kHex[(sum & 255) >> 4];
    out += kHex[sum & 15];
    return out;
}

// Truncation lets a test reuse a name without the tail of a longer earlier file. The file is
// opened without text mode, so "\r\n" and zero bytes go out unchanged. QVERIFY here marks the test
// failed but returns only from this helper, so the caller runs on.
void WriteFile(const QString &path, const QByteArray &text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A file that cannot be opened reads like an empty one. Callers compare the result with text that
// is not empty, so a missing file still fails the test.
QByteArray ReadFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray DevFile(const QByteArray &value) { return "[Dev]\r\nTest=" + value + "\r\n"; }

// Only the part of TDev that goes into the file is taken, from its offset and for its size. The
// result is a copy, so a block taken before a call can be compared with the record after it.
Bytes BlockOf(const TDev &d) {
    const auto *p = reinterpret_cast<const unsigned char *>(&d) + TDEV_TESTDEV_OFFSET;
    return Bytes(p, p + TDEV_TESTDEV_SIZE);
}

// Zeroing covers the padding between fields too. Blocks are compared byte by byte, so stray
// padding would make equal records look different. The two limits have to be set after the memset
// or it would wipe them.
std::unique_ptr<TDev> NewDev() {
    auto d = std::make_unique<TDev>();
    std::memset(d.get(), 0, sizeof(TDev));
    d->P_min = -100;
    d->P_max = 2500;
    return d;
}

// A block as a program run would leave it: every part filled.
void FillParameters(TDev &d) {
    // The values set from here on are distinct from the form's defaults where the load tests look,
    // for example 23.5 against 22.0 for the temperature. A field that was not loaded therefore
    // shows up.
    d.PovMode = 1;
    std::strcpy(d.Cond.Temp, "23.5");
    std::strcpy(d.Cond.Higr, "41.0");
    std::strcpy(d.Cond.Patm, "99.8");
    // The record holds one-byte Windows-1251 text, so the literal is converted before the copy.
    // The screen tests compare with ordinary Unicode strings, which also checks the conversion on
    // the way back.
    std::strcpy(d.Cond.FIO, "Иванов И.И."_cp1251);
    std::strcpy(d.Cond.OwnerName, "Завод"_cp1251);
    std::strcpy(d.Cond.Class, "A");
    d.Cond.IsPeriodic = 1;
    d.Cond.tRdy = 15;
    d.Cond.Corridor = 0.07f;
    d.Cond.k_Korr = 0.75f;
    for (int c = 0; c < 4; ++c) {
        TSensor &s = d.Sens[c];
        // Channel index 2 is the one left off, so a load has both states to restore; its "нет" is
        // looked for in column 3 of the sensor list.
        s.IsOn = s.IsUsed = c != 2;
        std::strcpy(s.Name, "ДД"_cp1251);
        // Name carries two texts, the second from byte 40. The load test finds this one in row 2
        // of the sensor list, apart from the first.
        std::strcpy(s.Name + 40, "М-1"_cp1251);
        std::strcpy(s.SN, "SN7");
        std::strcpy(s.UnitText, "кПа"_cp1251);
        s.P_lo = s.P_lo_kPa = 0;
        // The upper range differs by channel: 1600, 1610, 1620 and 1630. A value shown in the
        // wrong column is then noticed; column 4 must show 1630.00.
        s.P_hi = s.P_hi_kPa = 1600 + 10 * c;
        s.ErrOk = 0.25f;
        s.Factor = 1;
        s.I_lo = 4;
        s.I_hi = 20;
    }
    d.Pov_Pmin = 0;
    d.Pov_Span = 1600;
    // Seven points run from 0 % for 10 s to 90 % for 16 s, so the last row on the screen reads
    // "90/16". nPoints below has to agree with this loop.
    for (int i = 0; i < 7; ++i) d.Points[i] = TPoint{float(i * 15), float(10 + i)};
    d.nPoints = 7;
    d.RelayPar.On1 = 1;
    d.RelayPar.P1 = 400;
    d.RelayPar.Hyst1 = 20;
    d.RelayPar.Speed = 2;
    for (int i = 0; i < 3; ++i) {
        // Results are marked valid with reference pressures 0, 100 and 200. A load has to drop the
        // marks and keep the numbers, which the test for index 2 sees as 200.
        d.Result[i].IsValid = 1;
        d.Result[i].P_etl = 100.0f * i;
    }
    d.Relay[3].P2_on = TVM_NOVALUE;
    d.PovH_Tune = 1;
}

// One screen with its own record behind the global station::Dev. Members are built in the order
// written, so the record exists before the dialog and the frame, and is destroyed after them. Only
// one may live at a time, because the end of either would clear the shared pointer; tests that
// need several put them in separate blocks.
struct ScreenOnDev {
    std::unique_ptr<TDev> dev = NewDev();
    TZDialog dialog;
    TFrame_Mode_3_Param frame;
    ScreenOnDev() { station::Dev = dev.get(); }
    // The destructor body runs before the members go, so the global pointer is cleared while the
    // record still exists and does not dangle into the next test.
    ~ScreenOnDev() { station::Dev = nullptr; }
};

// Presses the answer of the next question the dialog asks.
void AnswerNextQuestion(TZDialog &dialog, QWidget *answer, bool *asked) {
    // Call this before the action that asks. A zero timer fires on the next pass of an event loop,
    // which is the one run by the question while the action waits inside it. The lambda holds
    // plain pointers, so the button and the flag must outlive the question.
    QTimer::singleShot(0, &dialog, [&dialog, answer, asked] {
        // Without a visible dialog the timer came too early or nothing was asked. The flag then
        // stays false and the caller's check of it fails.
        if (!dialog.isVisible()) return;
        *asked = true;
        QTest::mousePress(answer, Qt::LeftButton);
    });
}

// The rows are read from the cells the operator sees, not from the record. Column 1 is the
// percentage and column 2 the time, so "25/10" means 25 % held for 10 s.
QStringList PointTexts(const TFrame_Mode_3_Param &f) {
    QStringList out;
    for (int k = 0; k < f.ListView_Points->topLevelItemCount(); ++k) {
        const QTreeWidgetItem *it = f.ListView_Points->topLevelItem(k);
        out << it->text(1) + "/" + it->text(2);
    }
    return out;
}

// How often path is opened while f runs (inotify sees every open, so this
// counts the reads of the file whatever reads it).  Closes are watched too:
// inotify merges an event with the same one queued just before it.
template <class F>
int OpensDuring(const QString &path, F f) {
    // A non-blocking descriptor is needed for the loop below: once the queue is empty, read fails
    // and the loop ends. A blocking one would hang the test there.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The file must exist already. The watch belongs to the file itself and not to its name, so
    // opens of another file later moved to that path are not counted. The -1 returned on failure
    // cannot equal an expected count.
    if (fd < 0 || inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE) < 0) return -1;
    f();
    int opens = 0;
    // Events are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buf[4096];
    // One read may return several events. Each is followed by len bytes of name, so the step to
    // the next is the header size plus len. Only opens are counted; the closes merely keep
    // neighbouring opens apart.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        for (char *at = buf; at < buf + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(at)->len)
            opens += (reinterpret_cast<inotify_event *>(at)->mask & IN_OPEN) != 0;
    close(fd);
    return opens;
}

// Each row carries the tag and its own number, as in "A прибор 7" and "A МП 7", so a row from
// another writer or in another place is recognised. The tag must hold no space, since WriterOf
// takes the text before the first one.
paramfiles::MethodTable TableOf(const QString &tag) {
    paramfiles::MethodTable rows;
    for (int r = 0; r < paramfiles::kMethodRows; ++r)
        rows[size_t(r)] = {tag + " прибор " + QString::number(r), tag + " МП " + QString::number(r)};
    return rows;
}

// Which writer's table rows holds: its tag, or an empty text when the rows
// are of more than one writer.
QString WriterOf(const paramfiles::MethodTable &rows) {
    // The tag is taken from row 0, and the whole table is then rebuilt from it and compared. An
    // empty row 0 gives an empty tag, but the table for that tag begins with " прибор 0", so the
    // comparison fails and the answer is empty.
    const QString tag = rows[0].device.section(' ', 0, 0);
    const paramfiles::MethodTable whole = TableOf(tag);
    for (size_t r = 0; r < whole.size(); ++r)
        if (rows[r].device != whole[r].device || rows[r].doc != whole[r].doc) return QString();
    return tag;
}

}  // namespace

// The temporary folder is shared by all the slots, and Qt Test runs them in the order they are
// declared. Files of earlier slots are therefore still there for later ones. Slots that depend on
// what else lies in the folder make their own.
class ParamFilesTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path(const char *name) const { return dir.filePath(name); }

private slots:
    void blockIsWrittenAsHexWithItsByteSum() {
        auto d = NewDev();
        FillParameters(*d);
        QVERIFY(paramfiles::WriteTestDev(path("Test.dev"), *d));
        const QByteArray text = ReadFile(path("Test.dev"));
        QVERIFY(text.contains("[Dev]"));
        // The expected text comes from the record as it is in memory. It is looked for inside the
        // file, so other lines the writer may add do not matter.
        QVERIFY2(text.contains("Test=" + HexStruct(BlockOf(*d))), "upper-case hex and the byte sum");
    }

    void fullBlockRoundTrips() {
        auto src = NewDev();
        FillParameters(*src);
        WriteFile(path("rt.dev"), DevFile(HexStruct(BlockOf(*src))));
        // The target starts zeroed, so any byte the reader fails to set differs from the filled
        // source. Reading a fixture made by HexStruct keeps an error shared by writer and reader
        // from cancelling out.
        auto dst = NewDev();
        QVERIFY(paramfiles::ReadTestDev(path("rt.dev"), *dst));
        QVERIFY(BlockOf(*dst) == BlockOf(*src));
        // Lower-case digits, as some writers give them, read the same.
        WriteFile(path("lc.dev"), DevFile(HexStruct(BlockOf(*src)).toLower()));
        auto lc = NewDev();
        QVERIFY(paramfiles::ReadTestDev(path("lc.dev"), *lc));
        QVERIFY(BlockOf(*lc) == BlockOf(*src));
    }

    void unreadableBlocksLeaveTheRecordAlone_data() {
        QTest::addColumn<QByteArray>("file");
        Bytes block(TDEV_TESTDEV_SIZE, 0x11);
        const QByteArray good = HexStruct(block);
        QByteArray badSum = good;
        // The last digit of the checksum is swapped for another, whatever it was: '0' becomes '1'
        // and anything else becomes '0'. The data before it stays good.
        badSum[badSum.size() - 1] = badSum.back() == '0' ? '1' : '0';
        QByteArray badHex = good;
        // 'G' is the first letter past the hex digits. Position 10 is the high digit of byte 5,
        // well inside the data.
        badHex[10] = 'G';
        // HexStruct adds a correct checksum to the short and the long block too, so the length is
        // the only thing that can make the reader refuse them.
        QTest::newRow("one byte short") << DevFile(HexStruct(Bytes(TDEV_TESTDEV_SIZE - 1, 0x11)));
        QTest::newRow("one byte more") << DevFile(HexStruct(Bytes(TDEV_TESTDEV_SIZE + 1, 0x11)));
        QTest::newRow("bad checksum") << DevFile(badSum);
        QTest::newRow("bad hex digit") << DevFile(badHex);
        // Dropping one digit leaves half a byte at the end of otherwise good text.
        QTest::newRow("odd number of digits") << DevFile(good.left(good.size() - 1));
        QTest::newRow("other section") << QByteArray("[Other]\r\nTest=" + good + "\r\n");
        QTest::newRow("empty value") << DevFile("");
        // The length is given because the text holds zero bytes that would end it early; 16 counts
        // the 15 characters and the closing zero. The literal is split after "\x7f" because E is a
        // hex digit and would be taken into the escape.
        QTest::newRow("not an ini") << QByteArray(
            "\x7f"
            "ELF\x01\x02\x00\x00garbage",
            16);
    }
    void unreadableBlocksLeaveTheRecordAlone() {
        QFETCH(QByteArray, file);
        WriteFile(path("bad.dev"), file);
        auto d = NewDev();
        // A filled record is used so that even a partial write, or a reset to zero, would change
        // the block and be seen.
        FillParameters(*d);
        const Bytes before = BlockOf(*d);
        QVERIFY(!paramfiles::ReadTestDev(path("bad.dev"), *d));
        QVERIFY(BlockOf(*d) == before);
    }

    void loadUsesDefaultsForAnUnreadableFile() {
        ScreenOnDev s;
        // The list is emptied first, so the five rows expected below can only come from the load.
        s.frame.ListView_Points->clear();
        // 100 zero bytes with their correct sum "00": well-formed text that fails only because the
        // block is too short.
        WriteFile(path("short.dev"), DevFile(HexStruct(Bytes(100, 0))));
        // The mark is set beforehand so that the test can see the defaults clear it.
        s.dev->Result[4].IsValid = 1;
        QVERIFY(!s.frame.LoadFromFile(path("short.dev")));
        QCOMPARE(s.dev->nPoints, 5);
        QCOMPARE(PointTexts(s.frame), (QStringList{"0/10", "25/10", "50/10", "75/10", "100/10"}));
        QCOMPARE(s.dev->Result[4].IsValid, uint8_t(0));
        QCOMPARE(s.frame.ed_Temp->text(), QString("22.0"));             // the form's default stays
        QCOMPARE(station::FromDev(s.dev->Cond.Temp), QString("22.0"));  // and is the record's now
        QCOMPARE(s.dev->Cond.k_Korr, 0.8f);
        // A missing file takes the same way as an unreadable one: the load answers false and the
        // five default points stand.
        QVERIFY(!s.frame.LoadFromFile(path("missing.dev")));
        QCOMPARE(s.dev->nPoints, 5);
    }

    void loadRestoresTheScreenWithResultsInvalid() {
        auto src = NewDev();
        FillParameters(*src);
        WriteFile(path("Test.dev"), DevFile(HexStruct(BlockOf(*src))));
        ScreenOnDev s;
        QVERIFY(s.frame.LoadFromFile(path("Test.dev")));
        // Results from an earlier run must not pass for current ones, so every mark is cleared,
        // while the measured number checked next is kept.
        for (const TResult &r : s.dev->Result) QCOMPARE(r.IsValid, uint8_t(0));
        QCOMPARE(s.dev->Result[2].P_etl, 200.0f);
        QCOMPARE(s.frame.ed_Temp->text(), QString("23.5"));
        QCOMPARE(s.frame.ed_FIO->text(), QString("Иванов И.И."));
        QVERIFY(s.frame.rb_Periodic->isChecked());
        QCOMPARE(s.frame.ed_tRdy->text(), QString("15"));
        QCOMPARE(s.frame.ed_Corridor->text(), QString("0.07"));
        QCOMPARE(s.frame.ed_kKorr->text(), QString("0.750"));
        // Column 3 is channel index 2, the one FillParameters left off; column 0 holds the row
        // titles, so the channels start at column 1.
        QCOMPARE(s.frame.ListView_Sens->topLevelItem(0)->text(3), QString("нет"));
        QCOMPARE(s.frame.ListView_Sens->topLevelItem(2)->text(1), QString("М-1"));
        QCOMPARE(s.frame.ListView_Sens->topLevelItem(4)->text(4), QString("1630.00"));
        QCOMPARE(PointTexts(s.frame).size(), 7);
        QCOMPARE(PointTexts(s.frame).back(), QString("90/16"));
        QVERIFY(s.frame.chk_Relay1->isChecked() && !s.frame.chk_Relay2->isChecked());
        QCOMPARE(s.frame.ed_P1->text(), QString("400.000"));
        QCOMPARE(s.dev->PovH_Tune, uint8_t(1));
    }

    // A block with a good checksum but hostile contents.
    void hostileBlockStaysInsideItsFields_data() {
        QTest::addColumn<int>("nPoints");
        QTest::addColumn<int>("expected");
        // A count above 90 is expected to become 9, so 91 and 1000000 end alike. 70 is not above
        // 90 and is cut to the 50 places of the table. Zero and negative counts bring the five
        // default points.
        QTest::newRow("huge") << 1000000 << 9;
        QTest::newRow("above 90") << 91 << 9;
        QTest::newRow("beyond the table") << 70 << 50;
        QTest::newRow("negative: defaults") << -3 << 5;
        QTest::newRow("zero: defaults") << 0 << 5;
    }
    void hostileBlockStaysInsideItsFields() {
        QFETCH(int, nPoints);
        QFETCH(int, expected);
        auto src = NewDev();
        auto *b = reinterpret_cast<unsigned char *>(src.get()) + TDEV_TESTDEV_OFFSET;
        // The fill has to come before the single fields below, which overwrite parts of it. As
        // every text byte is 'A', a reader that trusts the terminator would run on into the next
        // field.
        std::memset(b, 'A', TDEV_TESTDEV_SIZE);  // no terminator in any text
        src->PovMode = 77;
        src->nPoints = nPoints;
        src->iPoint = 1 << 30;
        // The percentage is not a number and the time is close to the largest float, so neither
        // can be shown or used as it stands.
        for (TPoint &p : src->Points) p = TPoint{std::nanf(""), 3e38f};
        src->Cond.k_Korr = INFINITY;
        WriteFile(path("hostile.dev"), DevFile(HexStruct(BlockOf(*src))));
        ScreenOnDev s;
        // The load succeeds, because length and checksum are right. Only the contents are bad, and
        // they are put right field by field, as the following checks show.
        QVERIFY(s.frame.LoadFromFile(path("hostile.dev")));
        QCOMPARE(s.dev->PovMode, 0);
        QCOMPARE(s.dev->nPoints, expected);
        QVERIFY(s.dev->iPoint <= s.dev->nPoints);
        QCOMPARE(PointTexts(s.frame).size(), expected);
        QCOMPARE(s.dev->Cond.k_Korr, 0.0f);
        QCOMPARE(s.frame.ed_Temp->text().size(), 7);
        QCOMPARE(s.frame.ed_Owner->text().size(), 78);  // the field takes 78
        // 39 characters are what a 40-byte half of Name holds beside its terminator.
        QCOMPARE(s.frame.ListView_Sens->topLevelItem(1)->text(1).size(), 39);
        QCOMPARE(std::strlen(s.dev->Sens[0].SN), size_t(19));
        // An expected count of 5 marks the rows where the defaults replaced the file's points. In
        // the others the points came from the file, and their NaN must have been replaced.
        if (expected != 5) QVERIFY(!std::isnan(s.dev->Points[0].Prc));
    }

    // A file as the program leaves it on Windows (the same fields through
    // the screen, factors in double, today's date) is loaded here and saved
    // again without a change: the same bytes, the chosen class included.
    void unchangedParametersSaveTheSameBytes() {
        auto src = NewDev();
        FillParameters(*src);
        std::strcpy(src->Cond.Class, "B");
        const QDate today = QDateTime::currentDateTimeUtc().date();
        std::strcpy(src->Cond.Date,
                    QString::asprintf("%02d.%02d.%d", today.day(), today.month(), today.year()).toLatin1().constData());
        // A unit as the sensor stores it: its name, the factor that turns it into kPa, and the
        // upper range in that unit.
        struct Unit {
            const char *text;
            float factor;
            float hi;
        };
        // The ranges describe the same pressure: 1.6 МПа times 1000 and 16 бар times 100 both make
        // 1600 kPa. Factors other than 1 show whether the screen gives back exactly the same
        // floats.
        const Unit units[4] = {{"кПа"_cp1251, 1.0f, 1600},
                               {"МПа"_cp1251, 1000.0f, 1.6f},
                               {"кПа"_cp1251, 1.0f, 1600},
                               {"бар"_cp1251, 100.0f, 16}};
        for (int c = 0; c < 4; ++c) {
            TSensor &s = src->Sens[c];
            std::strcpy(s.UnitText, units[c].text);
            s.Factor = units[c].factor;
            s.P_hi = units[c].hi;
            s.P_hi_kPa = s.P_hi * s.Factor;
            // FillParameters leaves this text empty, but the block compared below must hold what a
            // save writes.
            std::strcpy(s.I_UnitText, "мА"_cp1251);
        }
        src->iPoint = 0;
        // Loading clears these marks, so a fixture with them set could not come back with the same
        // bytes.
        for (TResult &r : src->Result) r.IsValid = 0;
        // A folder of its own, because saving also writes "mp.ini" beside the block file.
        QTemporaryDir here;
        const QString file = here.filePath("Test.dev");
        const QByteArray written = DevFile(HexStruct(BlockOf(*src)));
        WriteFile(file, written);
        {
            ScreenOnDev s;
            QVERIFY(s.frame.LoadFromFile(file));
            QCOMPARE(s.frame.cb_Class->currentText(), QString("B"));
            QVERIFY(s.frame.SaveToFile(file));
            QCOMPARE(station::FromDev(s.dev->Cond.Class), QString("B"));
            QCOMPARE(s.dev->Sens[1].Factor, 1000.0f);
        }
        // The whole file is compared and not just the block, so a save with no limits set must not
        // add a section either.
        const QByteArray again = ReadFile(file);
        // Gives the index of the first difference, or -1 when the texts are equal. If one text is
        // the start of the other, the answer is the shorter length, so extra or missing text at
        // the end counts as well.
        const int at = [&] {
            for (int i = 0; i < std::min(written.size(), again.size()); ++i)
                if (written[i] != again[i]) return i;
            return written.size() == again.size() ? -1 : int(std::min(written.size(), again.size()));
        }();
        // first differing byte of the block, for a readable failure
        QVERIFY2(at < 0, qPrintable(QString("differs at block byte %1").arg((at - 10) / 2)));

        // A class typed by hand comes back as typed.
        {
            ScreenOnDev s;
            QVERIFY(s.frame.LoadFromFile(file));
            s.frame.cb_Class->setEditText("0.05");
            QVERIFY(s.frame.SaveToFile(file));
        }
        // A new screen reads the class from the file, so the text cannot be left over from the
        // combo box it was typed into.
        ScreenOnDev s;
        QVERIFY(s.frame.LoadFromFile(file));
        QCOMPARE(s.frame.cb_Class->currentText(), QString("0.05"));
    }

    void methodsWithKeysForRowsZeroAndSeven() {
        // Only rows 0 and 7 have keys, so the rows between must stay empty without ending the
        // reading. The spaces around "Метран-150" have to be trimmed, which the grid check below
        // confirms.
        WriteFile(path("mp.ini"),
                  "[MP_list]\r\ndevice_0=АИР-20\r\ndoc_0=МП 1\r\ndevice_7=  Метран-150 \r\n"
                  "doc_7=МИ 4212-012-2015 с длинным хвостом обозначения документа\r\n"_cp1251);
        const paramfiles::MethodTable rows = paramfiles::ReadMethods(path("mp.ini"));
        QCOMPARE(rows[0].device, QString("АИР-20"));
        QCOMPARE(rows[7].doc.left(10), QString("МИ 4212-01"));
        for (int r = 0; r < paramfiles::kMethodRows; ++r)
            if (r != 0 && r != 7) QVERIFY(rows[size_t(r)].device.isEmpty() && rows[size_t(r)].doc.isEmpty());

        ScreenOnDev s;
        s.frame.LoadFromFile(path("Test.dev"));  // no block: the methods still load
        QCOMPARE(s.frame.Grid_Methods->item(7, 0)->text(), QString("Метран-150"));
        // The sensor's name is only part of the device name "Метран-150", yet it finds the row.
        // The document text is cut to 39 characters, so its last word stops at "обоз".
        QCOMPARE(s.frame.MethodDocFor("Метран"), QString("МИ 4212-012-2015 с длинным хвостом обоз"));
        QCOMPARE(s.frame.MethodDocFor("АИР"), QString("МП 1"));
        // An empty text is part of any name, but it must not pick the first method in the table.
        QCOMPARE(s.frame.MethodDocFor(""), QString());
        QCOMPARE(s.frame.MethodDocFor("Сапфир"), QString());
    }

    void largeMethodsFileIsReadOnce() {
        // size bytes of notes, then the rows.
        auto bigFile = [](int size) {
            // The rows stand at the very end, so a reader that stops early on a large file would
            // miss them.
            const QByteArray tail = "[MP_list]\r\n" + QByteArray("device_49=Последний\r\ndoc_0=Первый\r\n"_cp1251);
            QByteArray text = "[Notes]\r\n";
            const QByteArray line = "; " + QByteArray(4000, 'x') + "\r\n";
            while (text.size() + line.size() + tail.size() <= size) text += line;
            // The loop stops when one more line of 4004 bytes would not fit. This line fills what
            // is left, less 2 bytes for its line end, so that the file comes out at exactly the
            // size asked for.
            text += QByteArray(size - text.size() - tail.size() - 2, 'y') + "\r\n";
            return text + tail;
        };
        // 16 MiB, the most a profile file may hold.
        const QByteArray full = bigFile(16 << 20);
        QCOMPARE(full.size(), 16 << 20);
        WriteFile(path("mp.ini"), full);
        paramfiles::MethodTable rows;
        // One open has to serve all the rows. Looking up each key by itself would open and scan
        // the 16 MiB file again for each device and document.
        QCOMPARE(OpensDuring(path("mp.ini"), [&] { rows = paramfiles::ReadMethods(path("mp.ini")); }), 1);
        QCOMPARE(rows[49].device, QString("Последний"));
        QCOMPARE(rows[0].doc, QString("Первый"));
        // Saving reads it once and replaces it once; a save that would grow
        // the file past the limit (and so lose it to the next read) fails.
        QCOMPARE(OpensDuring(path("mp.ini"), [&] { QVERIFY(!paramfiles::WriteMethods(path("mp.ini"), TableOf("A"))); }),
                 1);
        // The refused save must leave the old file byte for byte, not a shortened or half-written
        // one.
        QVERIFY(ReadFile(path("mp.ini")) == full);
        // 65536 bytes below the limit leave room for the table, so the same save now succeeds.
        WriteFile(path("mp.ini"), bigFile((16 << 20) - 65536));
        QCOMPARE(OpensDuring(path("mp.ini"), [&] { QVERIFY(paramfiles::WriteMethods(path("mp.ini"), TableOf("A"))); }),
                 1);
        QCOMPARE(WriterOf(paramfiles::ReadMethods(path("mp.ini"))), QString("A"));
    }

    void methodKeysAsTheKeyReadsSeeThem() {
        // Names in any case, the first of a repeated key, only plain row numbers.
        WriteFile(path("mp.ini"),
                  "[mp_list]\r\nDEVICE_1=один\r\ndevice_1=два\r\ndevice_01=три\r\n"
                  "device_+2=четыре\r\ndevice_50=пять\r\ndoc_2 = \"шесть\" \r\n"
                  "[Other]\r\ndoc_3=семь\r\n"_cp1251);
        // "DEVICE_1" comes first and wins over the "device_1" after it. "device_01" and
        // "device_+2" are not plain numbers, and 50 lies past the last row, 49. The quotes and
        // spaces around "шесть" are dropped, and "doc_3" does not count because it stands in
        // another section.
        const paramfiles::MethodTable rows = paramfiles::ReadMethods(path("mp.ini"));
        QCOMPARE(rows[1].device, QString("один"));
        QCOMPARE(rows[2].device, QString());
        QCOMPARE(rows[2].doc, QString("шесть"));
        QCOMPARE(rows[3].doc, QString());
        // A long value is cut where the reading has always cut it.
        WriteFile(path("mp.ini"), "[MP_list]\r\ndoc_0=" + QByteArray(5000, 'z') + "\r\n");
        // Of the 5000 characters 1023 remain, as many as a buffer of 1024 holds with its
        // terminator.
        QCOMPARE(paramfiles::ReadMethods(path("mp.ini"))[0].doc, QString(1023, 'z'));
        QCOMPARE(paramfiles::ReadMethods(path("absent.ini"))[0].doc, QString());
    }

    void twoProgramsSavingMethodsAtOnceLeaveOneWholeTable() {
        QTemporaryDir here;
        const QString ini = here.filePath("mp.ini");
        // A whole table exists before the writers start, so the reading loop has no excuse for an
        // empty or mixed one.
        QVERIFY(paramfiles::WriteMethods(ini, TableOf("A")));
        // Two saving programs, and this one reading while they save.
        pid_t writers[2];
        for (int w = 0; w < 2; ++w) {
            writers[w] = fork();
            if (writers[w] == 0) {
                const paramfiles::MethodTable mine = TableOf(w ? "B" : "A");
                bool ok = true;
                // "&=" does not skip its right side, so all 60 saves are made even after one has
                // failed, and a single failure is still remembered.
                for (int round = 0; round < 60; ++round) ok &= paramfiles::WriteMethods(ini, mine);
                // The child must not return into the test: it would run the rest of it and remove
                // the shared folder. _exit also skips the exit handlers inherited from the parent
                // and passes the outcome on as the exit code.
                _exit(ok ? 0 : 1);
            }
        }
        QStringList mixed;
        int status[2] = {-1, -1};
        // -1 stands for a writer still running. With WNOHANG, waitpid answers 0 until the child
        // ends; after that the status is 0 for success, or 256 for exit code 1, and the loop
        // leaves that writer alone.
        while (status[0] < 0 || status[1] < 0) {
            const paramfiles::MethodTable seen = paramfiles::ReadMethods(ini);
            // Row 0 and row 49 are kept for the message, as a mixed table often shows both writers
            // there.
            if (WriterOf(seen).isEmpty()) mixed << seen[0].device + " / " + seen[49].doc;
            for (int w = 0; w < 2; ++w)
                if (status[w] < 0 && waitpid(writers[w], &status[w], WNOHANG) == 0) status[w] = -1;
        }
        QCOMPARE(status[0], 0);
        QCOMPARE(status[1], 0);
        QVERIFY2(mixed.isEmpty(), qPrintable(mixed.join("; ")));
        QVERIFY(!WriterOf(paramfiles::ReadMethods(ini)).isEmpty());
        // Hidden entries are listed too, so a temporary or lock file left by the saves would fail
        // the test.
        QCOMPARE(QDir(here.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"mp.ini"});
    }

    void failedSavesAreToldInTheDialogWithFileAndReason() {
        // A folder that cannot take the files: its path runs through a file.
        WriteFile(path("plain"), "x");
        // A path through a plain file fails for every user, root included, which a folder without
        // write permission would not.
        const QString file = path("plain") + "/Test.dev";
        {
            ScreenOnDev s;
            QVERIFY(!s.frame.SaveToFileOrSay(file, false));
            QVERIFY(s.dialog.isVisible());
            // The methods are saved before the block, so "mp.ini" is the file the message names
            // although "Test.dev" was asked for.
            QCOMPARE(s.dialog.Label1->text(), "Параметры поверки не сохранены: " + path("plain") +
                                                  "/mp.ini: путь к файлу проходит через файл, а не папку");
        }
        {
            // Closing the program: the dialog waits for the operator.
            ScreenOnDev s;
            QString shown;
            bool modal = false;
            // The save below does not return while its dialog waits, so the checks run from a
            // timer inside that wait. Hiding the dialog lets the call go on; without it the test
            // would hang.
            QTimer::singleShot(0, [&] {
                shown = s.dialog.Label1->text();
                modal = s.dialog.isModal() && s.dialog.isVisible();
                s.dialog.hide();
            });
            QVERIFY(!s.frame.SaveToFileOrSay(file, true));
            QVERIFY(modal);
            QVERIFY(shown.startsWith("Параметры поверки не сохранены: "));
        }
        {
            // "mp.ini" written, "Test.dev" not: the dialog names "Test.dev".
            QTemporaryDir here;
            // A folder named "Test.dev" blocks the second file only: "mp.ini" can still be written
            // beside it.
            QVERIFY(QDir(here.path()).mkdir("Test.dev"));
            ScreenOnDev s;
            QVERIFY(!s.frame.SaveToFileOrSay(here.filePath("Test.dev"), false));
            QCOMPARE(s.dialog.Label1->text(),
                     "Параметры поверки не сохранены: " + here.filePath("Test.dev") + ": это папка");
            QVERIFY(QFile::exists(here.filePath("mp.ini")));
        }
        {
            ScreenOnDev s;
            // A good save must leave the dialog hidden, so the dialog seen after the failed point
            // list belongs to that list alone.
            QVERIFY(s.frame.SaveToFileOrSay(path("Test.dev"), false));
            QVERIFY(!s.dialog.isVisible());
            QVERIFY(!s.frame.SavePointList(path("plain") + "/list.pp"));
            QCOMPARE(s.dialog.Label1->text(), "Точки поверки не сохранены: " + path("plain") +
                                                  "/list.pp: путь к файлу проходит через файл, а не папку");
            QVERIFY(s.dialog.isVisible());
        }
    }

    void saveWritesBothFilesAndTheNextLoadRestores() {
        QTemporaryDir here;
        const QString file = here.filePath("Test.dev");
        {
            // The inner block destroys this screen before the next one loads, so whatever is found
            // there came from the files.
            ScreenOnDev s;
            s.frame.Grid_Methods->setItem(3, 0, new QTableWidgetItem("Сапфир"));
            s.frame.Grid_Methods->setItem(3, 1, new QTableWidgetItem("МИ 1997"));
            s.frame.ed_FIO->setText("Петров");
            s.frame.ed_Tol2->setText("1.5");
            s.frame.ed_ResetTol1->setText("0.25");
            // Column 3 is the third channel, so the value must come back as hystLimit[2] and under
            // the key "hysteresis_limit3".
            s.frame.ListView_Sens->topLevelItem(TFrame_Mode_3_Param::kRowHystLimit)->setText(3, "0.35");
            QVERIFY(s.frame.SaveToFile(file));
        }
        char buf[64] = "";
        // The key is read straight from the file, without ReadMethods, so an error shared by its
        // writer and reader would show. The bytes are Windows-1251, hence the converted literal in
        // the comparison.
        plat_GetPrivateProfileString("MP_list", "doc_3", "", buf, sizeof buf,
                                     QFile::encodeName(here.filePath("mp.ini")));
        QCOMPARE(QByteArray(buf), QByteArray("МИ 1997"_cp1251));
        ScreenOnDev s;
        QVERIFY(s.frame.LoadFromFile(file));
        QCOMPARE(s.frame.ed_FIO->text(), QString("Петров"));
        QCOMPARE(s.frame.MethodDocFor("Сапфир"), QString("МИ 1997"));
        QCOMPARE(s.dev->nPoints, 5);
        // The relay tolerances beside the block, numbers with "." whatever the locale.
        QCOMPARE(s.frame.AppliedLimits().relayTol[1], 1.5f);
        QCOMPARE(s.frame.AppliedLimits().relayResetTol[0], 0.25f);
        // A tolerance left empty reads as 0, which stands for no limit, and its field is shown
        // empty rather than as "0".
        QCOMPARE(s.frame.AppliedLimits().relayTol[0], 0.0f);
        QCOMPARE(s.frame.ed_Tol2->text(), QString("1.5"));
        QCOMPARE(s.frame.ed_Tol1->text(), QString());
        plat_GetPrivateProfileString("Limits", "relay_reset_tolerance1", "", buf, sizeof buf, QFile::encodeName(file));
        QCOMPARE(QByteArray(buf), QByteArray("0.25"));
        // Each sensor's hysteresis limit, channel 3's set, the others empty (the tolerance).
        QCOMPARE(s.frame.AppliedLimits().hystLimit[2], 0.35f);
        QCOMPARE(s.frame.AppliedLimits().hystLimit[0], 0.0f);
        QCOMPARE(s.frame.ListView_Sens->topLevelItem(TFrame_Mode_3_Param::kRowHystLimit)->text(3), QString("0.35"));
        QCOMPARE(s.frame.ListView_Sens->topLevelItem(TFrame_Mode_3_Param::kRowHystLimit)->text(1), QString());
        plat_GetPrivateProfileString("Limits", "hysteresis_limit3", "", buf, sizeof buf, QFile::encodeName(file));
        QCOMPARE(QByteArray(buf), QByteArray("0.35"));
    }

    // Limits a hand or another program wrote: what is not a number above 0 is no limit.
    void limitsThatDoNotReadAreNoLimits() {
        QTemporaryDir here;
        const QString file = here.filePath("Test.dev");
        // Each line is refused for its own reason: not a number, a comma for the point, a negative
        // number, nan, zero, and 100.5, which is above 100. Only "hysteresis_limit4" is
        // acceptable.
        WriteFile(file,
                  "[Limits]\nrelay_tolerance1=abc\nrelay_tolerance2=2,5\nrelay_reset_tolerance1=-3\n"
                  "relay_reset_tolerance2=nan\nhysteresis_limit1=0\nhysteresis_limit2=100.5\n"
                  "hysteresis_limit3=0,2\nhysteresis_limit4=100\n");
        const paramfiles::Limits l = paramfiles::ReadLimits(file);
        for (float v : {l.relayTol[0], l.relayTol[1], l.relayResetTol[0], l.relayResetTol[1], l.hystLimit[0],
                        l.hystLimit[1], l.hystLimit[2]})
            QCOMPARE(v, 0.0f);
        QCOMPARE(l.hystLimit[3], 100.0f);  // the whole span is still a limit
        QCOMPARE(paramfiles::ReadLimits(here.filePath("missing.dev")).relayTol[0], 0.0f);
    }

    void pointListStopsAtTheFirstMissingSection() {
        // "Step_2" is missing, so the reading ends after two points and "Step_3" is not moved up
        // to fill the gap.
        WriteFile(path("gap.pp"),
                  "[Step_0]\r\nValue=0\r\nTime=10\r\n[Step_1]\r\nValue=50\r\nTime=20\r\n"
                  "[Step_3]\r\nValue=100\r\nTime=10\r\n");
        ScreenOnDev s;
        QVERIFY(s.frame.LoadPointList(path("gap.pp")));
        QCOMPARE(PointTexts(s.frame), (QStringList{"0/10", "50/20"}));
        // A section without a time reads it as 0; one without a value ends the list.
        WriteFile(path("notime.pp"), "[Step_0]\r\nValue=30\r\n[Step_1]\r\nTime=10\r\n");
        QVERIFY(s.frame.LoadPointList(path("notime.pp")));
        QCOMPARE(PointTexts(s.frame), (QStringList{"30/0"}));
        // A missing file empties the list. This differs from a file that exists but has a fault,
        // which leaves the old rows in place.
        QVERIFY(!s.frame.LoadPointList(path("none.pp")));
        QCOMPARE(PointTexts(s.frame), QStringList());
    }

    // Each parameter file is looked at before it is read: a fault names the
    // file and its line, and nothing of that file is taken.
    void badParameterFilesAreNamedWithTheirLine_data() {
        // The kind travels as an int, because a test data column of the enum's own type would
        // first need registering with Qt's type system.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("said");  // after "<file>, " (empty: fit to read)
        using K = paramfiles::FileKind;
        const QByteArray ok = "[Step_0]\r\nValue=0\r\nTime=10\r\n";
        QTest::newRow("points: fit") << int(K::PointList) << ok << QString();
        QTest::newRow("points: not a number") << int(K::PointList) << ok + "[Step_1]\r\nValue=5O\r\n"
                                              << QString("строка 5: Value: «5O» не число");
        QTest::newRow("points: unknown key") << int(K::PointList) << ok + "Speed=3\r\n"
                                             << QString("строка 4: неизвестный ключ Speed в разделе [Step_0]");
        QTest::newRow("points: unknown section") << int(K::PointList) << QByteArray("[Steps]\r\nValue=1\r\n")
                                                 << QString("строка 1: неизвестный раздел [Steps]");
        QTest::newRow("points: binary") << int(K::PointList) << ok + "Value=\x01\x02\r\n"
                                        << QString(
                                               "строка 4: не текст в кодировке Windows-1251 (управляющие символы или "
                                               "двоичные данные)");
        // The three bytes are the UTF-8 byte order mark; the rest of the file would pass.
        QTest::newRow("points: UTF-8") << int(K::PointList) << "\xEF\xBB\xBF" + ok
                                       << QString("строка 1: файл в кодировке UTF-8, ожидается Windows-1251");
        QTest::newRow("points: no section")
            << int(K::PointList) << QByteArray("Value=1\r\n") << QString("строка 1: ключ Value вне раздела");
        QTest::newRow("methods: fit") << int(K::Methods)
                                      << QByteArray("[MP_list]\r\ndevice_0=\xC0\xC8\xD0\r\ndoc_0=\xCC\xC8\r\n")
                                      << QString();
        QTest::newRow("methods: a line of nothing") << int(K::Methods) << QByteArray("[MP_list]\r\n\xCC\xC8 1997\r\n")
                                                    << QString("строка 2: ожидается [раздел] или «ключ = значение»");
        QTest::newRow("block: not hex") << int(K::TestDev) << DevFile("12ZZ")
                                        << QString("строка 2: Test: не шестнадцатеричные данные");
        QTest::newRow("block: limit not a number")
            << int(K::TestDev) << DevFile("00") + "[Limits]\r\nhysteresis_limit1=x\r\n"
            << QString("строка 4: hysteresis_limit1: «x» не число");
    }
    void badParameterFilesAreNamedWithTheirLine() {
        QFETCH(int, kind);
        QFETCH(QByteArray, text);
        QFETCH(QString, said);
        const QString file = path("checked.ini");
        WriteFile(file, text);
        // The check returns an empty text for a file that is fit to read, otherwise the path, the
        // line and the reason.
        const QString fault = paramfiles::CheckFile(file, paramfiles::FileKind(kind));
        QCOMPARE(fault, said.isEmpty() ? QString() : file + ", " + said);
    }

    // A point list that does not check is not loaded: the list stays as it
    // was and the operator reads why.
    void aBadPointListLeavesTheListAlone() {
        ScreenOnDev s;
        WriteFile(path("good.pp"), "[Step_0]\r\nValue=0\r\nTime=10\r\n[Step_1]\r\nValue=100\r\nTime=10\r\n");
        QVERIFY(s.frame.LoadPointList(path("good.pp")));
        WriteFile(path("bad.pp"), "[Step_0]\r\nValue=0\r\nTime=ten\r\n");
        // The fault is in the first section, after a valid "Value". Not even that point may be
        // taken, and the two rows loaded before must stay.
        QVERIFY(!s.frame.LoadPointList(path("bad.pp")));
        QCOMPARE(PointTexts(s.frame), (QStringList{"0/10", "100/10"}));
        QVERIFY(s.dialog.isVisible());
        QCOMPARE(s.dialog.Label1->text(),
                 "Точки поверки не загружены: " + path("bad.pp") + ", строка 3: Time: «ten» не число");
        // a FIFO in its place never blocks the screen
        const QString fifo = path("fifo.pp");
        // Opening a FIFO for reading waits until someone writes to it. The kind of file therefore
        // has to be found out first, or this test and the screen would hang.
        QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(!s.frame.LoadPointList(fifo));
        QVERIFY(s.dialog.Label1->text().contains("not a regular file"));
        QCOMPARE(PointTexts(s.frame), (QStringList{"0/10", "100/10"}));
    }

    void pointListOfMoreThanFiftyIsCutWithAMessage() {
        QByteArray text;
        // All 60 sections are good, so the size of the table is the only reason to cut the list.
        // The value equals the section number, which makes the last point kept, number 49, easy to
        // check.
        for (int n = 0; n < 60; ++n)
            text += "[Step_" + QByteArray::number(n) + "]\r\nValue=" + QByteArray::number(n) + "\r\nTime=10\r\n";
        WriteFile(path("long.pp"), text);
        ScreenOnDev s;
        QVERIFY(s.frame.LoadPointList(path("long.pp")));
        QCOMPARE(PointTexts(s.frame).size(), TDEV_POINTS);
        QVERIFY(s.dialog.isVisible());
        QVERIFY(s.dialog.Label1->text().contains("50"));
        QCOMPARE(s.frame.CopyPoints(), TDEV_POINTS);
        QCOMPARE(s.dev->Points[49].Prc, 49.0f);
        // Rows added on screen beyond the table are not copied past it.
        s.dialog.hide();
        QTest::mouseClick(s.frame.pn_Add, Qt::LeftButton);
        // The list now has 51 rows, but the copy stops at the table's 50 places and says so in the
        // dialog.
        QCOMPARE(s.frame.CopyPoints(), TDEV_POINTS);
        QVERIFY(s.dialog.isVisible());
        QCOMPARE(s.dev->nPoints, TDEV_POINTS);
    }

    // Row 5 (100 %) selected, the operator types 75 in "Уставка, %" meaning
    // a new point: the row is replaced only when the operator agrees, and
    // "+" adds a point with the field's value (it added 0 and had turned
    // row 5 into the typed text without a word).
    void pointEditorAsksBeforeReplacingAndAddsTheFieldsValue() {
        ScreenOnDev s;
        QTreeWidget *l = s.frame.ListView_Points;
        QCOMPARE(PointTexts(s.frame), (QStringList{"0/10", "25/10", "50/10", "75/10", "100/10"}));
        // Selecting a row copies its values into the edit fields, and typing there then applies to
        // that row.
        l->topLevelItem(4)->setSelected(true);
        QCOMPARE(s.frame.ed_Value->text(), QString("100"));
        bool asked = false;
        // The answer has to be queued before the typing, because the question comes up in the
        // middle of it and waits.
        AnswerNextQuestion(s.dialog, s.dialog.pn_No, &asked);
        s.frame.ed_Value->setFocus();
        s.frame.ed_Value->selectAll();
        QTest::keyClicks(s.frame.ed_Value, "75");
        QVERIFY(asked);
        QCOMPARE(s.frame.ed_Value->text(), QString("75"));
        QTest::mouseClick(s.frame.pn_Add, Qt::LeftButton);
        // After "No" the old row still reads 100/10, and the typed 75 goes into a new row at the
        // end.
        QCOMPARE(PointTexts(s.frame), (QStringList{"0/10", "25/10", "50/10", "75/10", "100/10", "75/10"}));
        // Nothing stays selected after "+", so further typing cannot change the row just added.
        QVERIFY(l->selectedItems().isEmpty());
        // the new row takes the fields at once; an old row only when agreed
        l->topLevelItem(5)->setSelected(true);
        s.frame.ed_Value->selectAll();
        QTest::keyClicks(s.frame.ed_Value, "80");
        QCOMPARE(PointTexts(s.frame).last(), QString("80/10"));
        l->clearSelection();
        l->topLevelItem(0)->setSelected(true);
        asked = false;
        AnswerNextQuestion(s.dialog, s.dialog.pn_Yes, &asked);
        s.frame.ed_Value->selectAll();
        QTest::keyClicks(s.frame.ed_Value, "5");
        QVERIFY(asked);
        QCOMPARE(PointTexts(s.frame).first(), QString("5/10"));
        // "+" with a field that holds no number: 0 % and 10 s, as before
        l->clearSelection();
        s.frame.ed_Value->clear();
        // The 3 typed here does not reach the new row, which gets 10 s.
        s.frame.ed_Time->setText("3");
        QTest::mouseClick(s.frame.pn_Add, Qt::LeftButton);
        QCOMPARE(PointTexts(s.frame).last(), QString("0/10"));
    }

    void defaultListIsSavedAsFiveSections() {
        ScreenOnDev s;
        // The five default points are on the screen from the start, so nothing has to be loaded
        // before saving.
        QVERIFY(s.frame.SavePointList(path("default.pp")));
        const QByteArray file = QFile::encodeName(path("default.pp"));
        for (int n = 0; n < 5; ++n) {
            const QByteArray section = "Step_" + QByteArray::number(n);
            char v[16] = "", t[16] = "";
            plat_GetPrivateProfileString(section, "Value", "", v, sizeof v, file);
            plat_GetPrivateProfileString(section, "Time", "", t, sizeof t, file);
            // The default points are evenly spaced: n times 25 gives 0, 25, 50, 75 and 100.
            QCOMPARE(QByteArray(v), QByteArray::number(n * 25));
            QCOMPARE(QByteArray(t), QByteArray("10"));
        }
        char v[4] = "";
        // The return value is the number of characters copied; 0 with an empty default means there
        // is no sixth section.
        QCOMPARE(plat_GetPrivateProfileString("Step_5", "Value", "", v, sizeof v, file), 0u);
        s.frame.ListView_Points->clear();
        // An empty list is refused before a file is created, so no list without points is left
        // behind.
        QVERIFY(!s.frame.SavePointList(path("empty.pp")));
        QVERIFY(!QFile::exists(path("empty.pp")));
    }
};

// Supplies main with the application object the widgets need and runs the private slots. The class
// is declared in this source file, so its generated moc code has to be included after it.
QTEST_MAIN(ParamFilesTest)
#include "param_files_test.moc"
