// SPDX-License-Identifier: GPL-3.0-or-later
// The verification parameter files: "Test.dev" (the verification area of
// the record as one profile struct), "mp.ini" (measurement-method documents)
// and ".pp" point lists.  No widgets: the screens and the tests use these.
#ifndef TVMSTATION_PARAMFILES_H
#define TVMSTATION_PARAMFILES_H

#include <tvm/tdev.h>

#include <QList>
#include <QString>
#include <array>
#include <cstddef>

namespace paramfiles {

// ---- "Test.dev" ------------------------------------------------------------
inline constexpr const char *kDevSection = "Dev";
inline constexpr const char *kDevKey = "Test";
inline constexpr size_t kBlockSize = TDEV_TESTDEV_SIZE;  // 6024

// Reads the block into the record's verification area; false (record
// untouched) for a missing file or key, another length, bad hex or a bad
// checksum.  A block that reads is made safe (SanitizeBlock).
bool ReadTestDev(const QString &path, TDev &dev);
bool WriteTestDev(const QString &path, const TDev &dev);
// Texts cut to their fields, unknown modes and non-finite numbers cleared,
// nPoints brought into the table: a foreign or hostile file stays harmless.
void SanitizeBlock(TDev &dev);
void InvalidateResults(TDev &dev);
// Five points 0, 25, 50, 75, 100 % with 10 s each.
void SetDefaultPoints(TDev &dev);

// ---- limits beside the block -------------------------------------------------
// What the operator judges by that the block has no room for, kept in
// "Test.dev" beside it (section [Limits]): a relay check's tolerances of each
// contact's switching pressure and reset difference, kPa, 0: not judged;
// each sensor's hysteresis limit, % of span, 0: its tolerance.
inline constexpr const char *kLimitsSection = "Limits";
inline constexpr float kMaxHystLimit = 100.0f;  // % of span: the whole span
struct Limits {
    float relayTol[2] = {0, 0}, relayResetTol[2] = {0, 0};
    float hystLimit[4] = {0, 0, 0, 0};
};
// A missing file or key, or a value that is not a number above 0 (for a
// hysteresis limit: not above kMaxHystLimit), reads as 0.
Limits ReadLimits(const QString &path);
// No limits, and none in the file: the file is not touched.
bool WriteLimits(const QString &path, const Limits &limits);

// ---- "mp.ini" ----------------------------------------------------------------
inline constexpr int kMethodRows = 50;
struct MethodRow {
    QString device, doc;
};
using MethodTable = std::array<MethodRow, kMethodRows>;
// "mp.ini" in the folder of path.
QString MethodsPathFor(const QString &path);
MethodTable ReadMethods(const QString &iniPath);
bool WriteMethods(const QString &iniPath, const MethodTable &rows);

// ---- ".pp" point lists -------------------------------------------------------
struct PointRow {
    QString value, time;
};
// Sections Step_0, Step_1 ... while they have a "Value" key, at most
// TDEV_POINTS rows; *cut tells that the file had more.
QList<PointRow> ReadPointList(const QString &path, bool *cut = nullptr);
bool WritePointList(const QString &path, const QList<PointRow> &rows);

// ---- checks before a file is read ---------------------------------------------
enum class FileKind { TestDev, Methods, PointList };
// "" when the file is missing (the caller's defaults) or fit to be read,
// else what is wrong with it for the operator, naming the file and, for its
// contents, the line: a regular file of sensible size, Windows-1251 text,
// and only the sections, keys and values the kind of file has.
QString CheckFile(const QString &path, FileKind kind);

// ---- texts --------------------------------------------------------------------
// Windows-1251 text cut to size - 1 bytes and zero-filled into a field.
void PutText(char *field, size_t size, const QString &text);
template <size_t N>
void PutText(char (&field)[N], const QString &text) {
    PutText(field, N, text);
}

}  // namespace paramfiles

#endif
