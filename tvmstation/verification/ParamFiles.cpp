// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter files: "Test.dev", "mp.ini" and ".pp" point lists.
#include "ParamFiles.h"

#include <metrology/limits.h>
#include <tvmplat/input_file.hpp>
#include <tvmplat/platform.h>
#include <tvmplat/profile_keys.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <cstring>
#include <vector>

namespace paramfiles {

namespace {

QByteArray PathBytes(const QString &path) { return QFile::encodeName(path); }

unsigned char *BlockOf(TDev &dev) { return reinterpret_cast<unsigned char *>(&dev) + TDEV_TESTDEV_OFFSET; }
const unsigned char *BlockOf(const TDev &dev) {
    return reinterpret_cast<const unsigned char *>(&dev) + TDEV_TESTDEV_OFFSET;
}

template <size_t N>
void Terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

void Finite(float &v) {
    if (!std::isfinite(v)) v = 0.0f;
}

void SanitizeSensor(TSensor &s) {
    s.Name[39] = '\0';  // the type name, then the model at Name + 40
    Terminate(s.Name);
    Terminate(s.SN);
    Terminate(s.UnitText);
    Terminate(s.I_UnitText);
    for (float *v : {&s.ErrOk, &s.Damping, &s.P_lo, &s.P_lo_kPa, &s.P_hi, &s.P_hi_kPa, &s.I_lo, &s.I_hi, &s.Factor})
        Finite(*v);
    s.IsOn = s.IsOn != 0;
    s.IsUsed = s.IsUsed != 0;
    s.TransferFn = s.TransferFn != 0;
}

void SanitizeCond(TCond &c) {
    Terminate(c.Temp);
    Terminate(c.Higr);
    Terminate(c.Patm);
    Terminate(c.Date);
    Terminate(c.FIO);
    Terminate(c.OwnerName);
    Terminate(c.Class);
    Finite(c.Corridor);
    Finite(c.k_Korr);
    c.IsPeriodic = c.IsPeriodic != 0;
}

int32_t PointCount(int32_t stored) {
    // The screen has always read a stored count above 90 as 9; one that
    // does not fit the table is cut to it.
    if (stored > 90) return 9;
    return std::clamp<int32_t>(stored, 0, TDEV_POINTS);
}

QString Cp1251ToQString(const char *bytes) {
    const size_t n = std::strlen(bytes);
    std::vector<char> out(n * 3 + 1);
    const size_t len = plat_Cp1251ToUtf8(bytes, n, out.data(), out.size());
    return QString::fromUtf8(out.data(), qsizetype(len));
}

QByteArray ToCp1251(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out(utf8.size() + 1, '\0');
    const size_t len = plat_Utf8ToCp1251(utf8.constData(), size_t(utf8.size()), out.data(), size_t(out.size()));
    out.truncate(qsizetype(len));
    return out;
}

QString ReadKey(const char *section, const QByteArray &key, const char *def, const QByteArray &file) {
    char buf[1024] = "";
    plat_GetPrivateProfileString(section, key.constData(), def, buf, sizeof buf, file.constData());
    return Cp1251ToQString(buf);
}

bool HasKey(const char *section, const char *key, const QByteArray &file) {
    // A key that is there never reads as a default holding a line break.
    char buf[4] = "";
    plat_GetPrivateProfileString(section, key, "\n", buf, sizeof buf, file.constData());
    return std::strcmp(buf, "\n") != 0;
}

}  // namespace

// ---- "Test.dev" ------------------------------------------------------------

bool ReadTestDev(const QString &path, TDev &dev) {
    std::vector<unsigned char> block(kBlockSize);
    if (!plat_GetPrivateProfileStruct(kDevSection, kDevKey, block.data(), uint32_t(kBlockSize),
                                      PathBytes(path).constData()))
        return false;
    std::memcpy(BlockOf(dev), block.data(), kBlockSize);
    SanitizeBlock(dev);
    return true;
}

bool WriteTestDev(const QString &path, const TDev &dev) {
    return plat_WritePrivateProfileStruct(kDevSection, kDevKey, BlockOf(dev), uint32_t(kBlockSize),
                                          PathBytes(path).constData()) == 1;
}

void SanitizeBlock(TDev &dev) {
    if (dev.PovMode != 0 && dev.PovMode != 1) dev.PovMode = 0;
    SanitizeCond(dev.Cond);
    for (TSensor &s : dev.Sens) SanitizeSensor(s);
    Finite(dev.Pov_Pmin);
    Finite(dev.Pov_Span);
    for (TPoint &p : dev.Points) {
        Finite(p.Prc);
        Finite(p.Time);
    }
    dev.nPoints = PointCount(dev.nPoints);
    dev.iPoint = std::clamp<int32_t>(dev.iPoint, 0, dev.nPoints);
    TRelayPar &r = dev.RelayPar;
    for (float *v : {&r.P1, &r.P2, &r.Hyst1, &r.Hyst2, &r.Speed, &r.P_Scan}) Finite(*v);
    r.On1 = r.On1 != 0;
    r.On2 = r.On2 != 0;
    dev.PovH_Tune = dev.PovH_Tune != 0;
}

void InvalidateResults(TDev &dev) {
    for (TResult &r : dev.Result) r.IsValid = 0;
}

void SetDefaultPoints(TDev &dev) {
    static const float kPrc[] = {0, 25, 50, 75, 100};
    int32_t n = 0;
    for (float prc : kPrc) dev.Points[n++] = TPoint{prc, 10.0f};
    dev.nPoints = n;
    dev.iPoint = 0;
}

// ---- limits beside the block -------------------------------------------------

namespace {

// Each limit with its key and the largest value it reads as, in the order
// the file lists them.
template <typename L, typename Fn>
void ForEachLimit(L &limits, Fn &&fn) {
    constexpr float kAnyKPa = 1e9f;
    for (int k = 0; k < 2; ++k) {
        fn("relay_tolerance" + QByteArray::number(k + 1), limits.relayTol[k], kAnyKPa);
        fn("relay_reset_tolerance" + QByteArray::number(k + 1), limits.relayResetTol[k], kAnyKPa);
    }
    for (int c = 0; c < 4; ++c) fn("hysteresis_limit" + QByteArray::number(c + 1), limits.hystLimit[c], kMaxHystLimit);
}

}  // namespace

Limits ReadLimits(const QString &path) {
    Limits limits;
    const QByteArray file = PathBytes(path);
    ForEachLimit(limits, [&](const QByteArray &key, float &value, float max) {
        double v = 0;
        const bool read = metrology::ParseNumber(ReadKey(kLimitsSection, key, "", file).toStdString(), v);
        value = read && std::isfinite(v) && v > 0 && v <= max ? float(v) : 0.0f;
    });
    return limits;
}

bool WriteLimits(const QString &path, const Limits &limits) {
    // Without limits a file that never had them stays as it was, byte for
    // byte (the other program reads and writes the same file).
    bool any = false, present = false;
    ForEachLimit(limits, [&](const QByteArray &key, const float &value, float) {
        any |= value > 0;
        present |= HasKey(kLimitsSection, key.constData(), PathBytes(path));
    });
    if (!any && !present) return true;
    QByteArray pairs;
    ForEachLimit(limits, [&](const QByteArray &key, const float &value, float) {
        pairs += key + "=" + QByteArray::fromStdString(value > 0 ? metrology::NumberText(value) : "0") + '\0';
    });
    pairs += '\0';
    return plat_WritePrivateProfileKeys(kLimitsSection, pairs.constData(), PathBytes(path).constData()) == 1;
}

// ---- "mp.ini" ----------------------------------------------------------------

QString MethodsPathFor(const QString &path) { return QFileInfo(path).absolutePath() + "/mp.ini"; }

namespace {

// The whole section in one read of the file: a large "mp.ini" read once per
// key froze the screen (and the link it drives) for most of a minute.
std::vector<char> ReadSection(const char *section, const QString &iniPath) {
    const QByteArray file = PathBytes(iniPath);
    // The list is never longer than the file; one retry covers a file that
    // grew between the size and the read.
    qint64 size = std::clamp<qint64>(QFileInfo(iniPath).size(), 0, qint64(16) << 20) + 2;
    for (int attempt = 0; attempt < 2; ++attempt, size *= 2) {
        std::vector<char> buf(static_cast<size_t>(size));
        const uint32_t n = plat_GetPrivateProfileSection(section, buf.data(), uint32_t(buf.size()), file.constData());
        if (n + 2 != buf.size()) return buf;
    }
    return {'\0', '\0'};
}

}  // namespace

MethodTable ReadMethods(const QString &iniPath) {
    MethodTable rows;
    std::array<bool, kMethodRows * 2> seen{};  // the first of a repeated key counts
    const std::vector<char> list = ReadSection("MP_list", iniPath);
    for (const char *at = list.data(); *at; at += std::strlen(at) + 1) {
        const QByteArray entry(at);
        const qsizetype eq = entry.indexOf('=');
        const QByteArray key = entry.left(eq).toLower();
        const bool device = key.startsWith("device_"), doc = key.startsWith("doc_");
        if (!device && !doc) continue;
        bool ok = false;
        const int n = key.mid(device ? 7 : 4).toInt(&ok);
        // Only the plain spelling "device_7": not "device_07" or "device_+7".
        if (!ok || n < 0 || n >= kMethodRows || QByteArray::number(n) != key.mid(device ? 7 : 4)) continue;
        bool &first = seen[size_t(n * 2 + (doc ? 1 : 0))];
        if (first) continue;
        first = true;
        // A value reads as far as the per-key read has always cut it.
        const QString value = Cp1251ToQString(entry.mid(eq + 1).left(1023).constData());
        (device ? rows[size_t(n)].device : rows[size_t(n)].doc) = value;
    }
    return rows;
}

bool WriteMethods(const QString &iniPath, const MethodTable &rows) {
    // All rows in one replacement of the file: two programs saving at once
    // leave one whole table, never rows of both.
    QByteArray pairs;
    // A line break would split the line and a zero byte end the list: blanks.
    auto value = [](QString t) { return ToCp1251(t.replace('\r', ' ').replace('\n', ' ').replace(QChar(0), ' ')); };
    for (int n = 0; n < kMethodRows; ++n) {
        pairs += "device_" + QByteArray::number(n) + "=" + value(rows[size_t(n)].device) + '\0';
        pairs += "doc_" + QByteArray::number(n) + "=" + value(rows[size_t(n)].doc) + '\0';
    }
    pairs += '\0';
    return plat_WritePrivateProfileKeys("MP_list", pairs.constData(), PathBytes(iniPath).constData()) == 1;
}

// ---- ".pp" point lists -------------------------------------------------------

QList<PointRow> ReadPointList(const QString &path, bool *cut) {
    QList<PointRow> rows;
    const QByteArray file = PathBytes(path);
    if (cut) *cut = false;
    for (int n = 0;; ++n) {
        const QByteArray section = "Step_" + QByteArray::number(n);
        if (!HasKey(section.constData(), "Value", file)) break;
        if (n == TDEV_POINTS) {
            if (cut) *cut = true;
            break;
        }
        rows.append({ReadKey(section.constData(), "Value", "0", file).left(32),
                     ReadKey(section.constData(), "Time", "0", file).left(32)});
    }
    return rows;
}

bool WritePointList(const QString &path, const QList<PointRow> &rows) {
    const QByteArray file = PathBytes(path);
    bool ok = true;
    for (int n = 0; n < rows.size(); ++n) {
        const QByteArray section = "Step_" + QByteArray::number(n);
        ok &= plat_WritePrivateProfileString(section.constData(), "Value", ToCp1251(rows[n].value).constData(),
                                             file.constData()) == 1;
        ok &= plat_WritePrivateProfileString(section.constData(), "Time", ToCp1251(rows[n].time).constData(),
                                             file.constData()) == 1;
    }
    return ok;
}

// ---- checks before a file is read ---------------------------------------------

namespace {

constexpr size_t kMaxParamFile = size_t(4) << 20;  // a Test.dev is some 13 KB, the others smaller

enum class Value { Text, Number, Hex };

// What a kind of file holds: its sections, and in each the keys with the
// values they take (patterns over the whole name, as the files spell them).
struct KeyRule {
    const char *key;
    Value value;
};
struct SectionRule {
    const char *section;
    std::vector<KeyRule> keys;
};
struct FileRule {
    FileKind kind;
    std::vector<SectionRule> sections;
};

const std::vector<FileRule> &FileRules() {
    static const std::vector<FileRule> rules = {
        {FileKind::TestDev,
         {{"Dev", {{"Test", Value::Hex}}},
          {"Limits", {{"relay_(reset_)?tolerance[12]", Value::Number}, {"hysteresis_limit[1-4]", Value::Number}}}}},
        {FileKind::Methods, {{"MP_list", {{"(device|doc)_\\d{1,2}", Value::Text}}}}},
        {FileKind::PointList, {{"Step_\\d{1,3}", {{"Value", Value::Number}, {"Time", Value::Number}}}}},
    };
    return rules;
}

bool Matches(const char *pattern, const QString &name) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern), QRegularExpression::CaseInsensitiveOption)
        .match(name)
        .hasMatch();
}

// Windows-1251 text: every byte but the control characters (tab aside) and
// the one code the page leaves out.
bool IsCp1251Text(const std::string &line) {
    for (const unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7F || c == 0x98) return false;
    return true;
}

QString ValueFault(Value kind, const QString &key, const QString &value) {
    const QString v = value.trimmed();
    if (kind == Value::Number) {
        double number = 0;
        if (!metrology::ParseNumber(v.toStdString(), number) || !std::isfinite(number))
            return QString("%1: «%2» не число").arg(key, v.left(40));
    }
    if (kind == Value::Hex && !QRegularExpression("^[0-9A-Fa-f]*$").match(v).hasMatch())
        return QString("%1: не шестнадцатеричные данные").arg(key);
    return QString();
}

QString LineFault(const FileRule &rule, const SectionRule *&section, QString &sectionName, const std::string &bytes) {
    if (!IsCp1251Text(bytes)) return "не текст в кодировке Windows-1251 (управляющие символы или двоичные данные)";
    const QString line = Cp1251ToQString(bytes.c_str()).trimmed();
    if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) return QString();
    if (line.startsWith('[')) {
        if (!line.endsWith(']')) return "нет закрывающей скобки раздела";
        const QString name = line.mid(1, line.size() - 2).trimmed();
        sectionName = name.left(40);
        section = nullptr;
        for (const SectionRule &r : rule.sections)
            if (Matches(r.section, name)) section = &r;
        return section ? QString() : QString("неизвестный раздел [%1]").arg(name.left(40));
    }
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) return "ожидается [раздел] или «ключ = значение»";
    const QString key = line.left(eq).trimmed();
    if (!section) return QString("ключ %1 вне раздела").arg(key.left(40));
    for (const KeyRule &k : section->keys)
        if (Matches(k.key, key)) return ValueFault(k.value, key, line.mid(eq + 1));
    return QString("неизвестный ключ %1 в разделе [%2]").arg(key.left(40), sectionName);
}

}  // namespace

QString CheckFile(const QString &path, FileKind kind) {
    const tvmplat::InputFile f = tvmplat::ReadInputFile(PathBytes(path).toStdString(), kMaxParamFile,
                                                        tvmplat::InputKind::Binary);
    if (f.fault == tvmplat::InputFault::Missing) return QString();
    if (!f.ok()) return path + ": " + QString::fromStdString(tvmplat::InputFaultText(f, kMaxParamFile));
    const FileRule *rule = nullptr;
    for (const FileRule &r : FileRules())
        if (r.kind == kind) rule = &r;
    const SectionRule *section = nullptr;
    QString sectionName;
    int number = 0;
    for (size_t pos = 0; pos < f.data.size(); ++number) {
        size_t end = f.data.find('\n', pos);
        if (end == std::string::npos) end = f.data.size();
        std::string line = f.data.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // the files are Windows-1251: a UTF-8 one would be read garbled
        if (number == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            return QString("%1, строка 1: файл в кодировке UTF-8, ожидается Windows-1251").arg(path);
        if (const QString fault = LineFault(*rule, section, sectionName, line); !fault.isEmpty())
            return QString("%1, строка %2: %3").arg(path).arg(number + 1).arg(fault);
        pos = end + 1;
    }
    return QString();
}

// ---- texts --------------------------------------------------------------------

void PutText(char *field, size_t size, const QString &text) {
    if (!field || size == 0) return;
    const QByteArray bytes = ToCp1251(text);
    std::memset(field, 0, size);
    std::memcpy(field, bytes.constData(), std::min(size - 1, size_t(bytes.size())));
}

}  // namespace paramfiles
