// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the screens: library binding, tables, number entry and formatting.
#include "Toexcell.h"

#include <tvmplat/platform.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "TPanel.h"

namespace station {

// ---- display tables ------------------------------------------------------

const QStringList ModeNames{"Измерение", "Pегулирование", "Вентилирование"};
const QStringList PressTypeNames{"Абсолютное", "Избыточное", "Избыточное-разрежение"};
const QStringList UnitNames{"кПа", "МПа", "бар", "кгс/см2", "кгс/м2", "мм вод. ст.", "мм рт. ст.", "psi"};
// Runs parallel to UnitNames: each entry is the size of 1 kPa in the unit at the same index, so
// 100 kPa is 0.1 МПа, 1 бар or about 14.5 psi. A unit added or moved in one table must be moved in
// the other.
const float UnitFactors[8] = {1.0f, 0.001f, 0.01f, 0.01019716f, 101.9716f, 101.9716f, 7.5006f, 0.145038f};
// Index 0 is the affirmative here, while in OffOn it is the negative one.
const QStringList YesNo{"Да", "нет"};
const QStringList OffOn{"выкл.", "ВКЛ"};

QString TableText(const QStringList &table, long index) {
    // The range is checked on the full long, so the narrowing to int only ever sees a valid index.
    return index >= 0 && index < table.size() ? table[int(index)] : QString();
}

QString FromDev(const char *text, size_t max_bytes) {
    if (!text) return QString();
    // With a limit given, the text may fill its whole field without a terminating zero; the
    // default limit relies on that zero being there.
    const size_t n = max_bytes == size_t(-1) ? std::strlen(text) : strnlen(text, max_bytes);
    // A Windows-1251 character takes at most three bytes in UTF-8 (the euro sign does), so the
    // converted text fits with one byte to spare.
    QByteArray out(int(n * 3 + 1), '\0');
    const size_t len = plat_Cp1251ToUtf8(text, n, out.data(), size_t(out.size()));
    out.truncate(int(len));
    return QString::fromUtf8(out);
}

// ---- numbers -------------------------------------------------------------

QChar FilterNumberKey(QChar ch) {
    // On a Russian layout the comma and point keys type Б and Ю, and the E key types У. Mapping
    // them lets a number be typed without switching layout: "1ю5" becomes "1.5".
    static const QString kSeparators = QStringLiteral(",/БЮбю");
    static const QString kExponent = QStringLiteral("EeУу");
    // isDigit() also accepts the digits of other scripts, which ParseLeading could not read.
    if (ch.isDigit() && ch.unicode() < 128) return ch;
    if (ch == QChar(8) || ch == '-' || ch == '.') return ch;
    if (kSeparators.contains(ch)) return '.';
    if (kExponent.contains(ch)) return 'e';
    return QChar(0);
}

void NumberEditKey(QLineEdit *edit, QChar &key) {
    key = FilterNumberKey(key);
    if (!edit) return;
    const QString text = edit->text();
    if (key == '-') {
        // Minus changes the sign wherever the caret stands: "12.5" becomes "-12.5", and a second
        // press gives "12.5" again. The key is then nulled so that the caller does not insert it
        // as well.
        edit->setText(text.contains('-') ? text.mid(1) : "-" + text);
        key = QChar(0);
    } else if (key == '.' && text.contains('.')) {
        key = QChar(0);
    }
}

namespace {

// The number at the start of text: blanks skipped, optional sign, "." as
// the separator, optional exponent.  Consumed characters in *used.
bool ParseLeading(const QByteArray &text, double &value, qsizetype *used) {
    const char *p = text.constData(), *end = p + text.size();
    const char *start = p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // from_chars does not accept a leading plus, so it is stepped over here.
    if (p < end && *p == '+') ++p;
    // from_chars would also read "inf" and "nan": a number starts with a
    // digit, or a sign or point followed by one.
    const char *q = p;
    // Only the look-ahead q moves past the minus; p stays on it, so that from_chars reads the
    // sign.
    if (q < end && *q == '-') ++q;
    if (q < end && *q == '.') ++q;
    if (q >= end || *q < '0' || *q > '9') return false;
    const auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec != std::errc()) return false;
    // Counted from the very start, skipped blanks and plus included, so that IsNumber can compare
    // it with the full length.
    if (used) *used = r.ptr - start;
    return true;
}

}  // namespace

// Lenient reading: what follows the number is ignored, so "12.5x" gives 12.5, and text with no
// number at its start gives 0. Use IsNumber first where 0 must be told from bad input.
float ReadNumber(const QString &text) {
    double v = 0;
    if (!ParseLeading(text.toLatin1(), v, nullptr)) return 0.0f;
    const float f = float(v);
    // Beyond the float range the text is not a usable number.
    return std::isfinite(f) ? f : 0.0f;
}

float ReadEditNumber(const QLineEdit *edit) { return edit ? ReadNumber(edit->text()) : 0.0f; }

bool IsNumber(const QString &text) {
    const QByteArray t = text.trimmed().toLatin1();
    if (t.isEmpty()) return false;
    double v = 0;
    qsizetype used = 0;
    // The number must reach the end of the text: "12.5" passes, "12.5x" does not. The float check
    // matches ReadNumber, so "1e39", which fits a double but not a float, is refused.
    return ParseLeading(t, v, &used) && used == t.size() && std::isfinite(float(v));
}

// A null edit counts as valid, and ReadEditNumber gives 0 for it.
bool IsEditNumber(const QLineEdit *edit) { return edit ? IsNumber(edit->text()) : true; }

QString FormatValue(double value, int digits) {
    // NaN and values below the limit become a single space, not an empty string.
    if (std::isnan(value) || value < double(-9e30f)) return QStringLiteral(" ");
    return QString::asprintf("%.*f", std::clamp(digits, 0, 9), value);
}

QString FormatValueDigits(double value) { return FormatValue(value, Dev ? Dev->cDigits : 3); }

QString TodayText() {
    const QDate d = QDate::currentDate();
    return QString::asprintf("%04d.%02d.%02d", d.year(), d.month(), d.day());
}

// ---- controls ------------------------------------------------------------

void SetEnabledDeep(QWidget *control, bool flag) {
    // A control's own state; Qt also disables the children of a disabled one.
    if (!control || !control->testAttribute(Qt::WA_ForceDisabled) == flag) return;
    control->setEnabled(flag);
    // Each direct child gets its own explicit state. After a disable, a plain setEnabled(true) on
    // the parent would leave the children disabled, so enable them through this function too.
    for (QWidget *w : control->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) w->setEnabled(flag);
}

void ClearInputs(QWidget *component) {
    if (!component) return;
    for (QWidget *w : component->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Depth first; only descendants are cleared, never the component passed in by the first
        // caller.
        ClearInputs(w);
        if (auto *e = qobject_cast<QLineEdit *>(w)) e->clear();
        else if (auto *c = qobject_cast<QComboBox *>(w)) c->setCurrentIndex(-1);
    }
    // Repaint now; letting the event loop run here could re-enter a refresh.
    component->repaint();
}

void TogglePressed(QObject *sender) {
    // The sender may be a label inside a panel, so the search climbs the parents to the nearest
    // TPanel; without one nothing happens.
    QObject *o = sender;
    while (o && !qobject_cast<TPanel *>(o)) o = o->parent();
    if (auto *p = qobject_cast<TPanel *>(o)) p->setLowered(!p->lowered());
}

void ApplyFonts(std::initializer_list<FontSpec> specs) {
    for (const FontSpec &s : specs) {
        QWidget *w = s.widget;
        // Starting from the current font keeps the attributes not set below, such as italics.
        QFont f = w->font();
        f.setFamily("Arial");
        f.setPixelSize(s.pixels);
        f.setBold(s.bold);
        w->setFont(f);
    }
}

void SetTextColor(QWidget *w, const QColor &c) {
    if (auto *p = qobject_cast<TPanel *>(w)) return p->setFontColor(c);
    QPalette pal = w->palette();
    // Labels draw with WindowText and edits with Text, so both are set; TextColor reads back the
    // first.
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

QColor TextColor(const QWidget *w) { return w->palette().color(QPalette::WindowText); }

void SetBackColor(QWidget *w, const QColor &c) {
    if (auto *p = qobject_cast<TPanel *>(w)) return p->setColor(c);
    // An edit's background is its Base; a container's is its Window (its
    // edits keep their own white).
    QPalette pal = w->palette();
    pal.setColor(qobject_cast<QLineEdit *>(w) ? QPalette::Base : QPalette::Window, c);
    w->setPalette(pal);
    // Without this a plain child widget would not paint its Window colour.
    w->setAutoFillBackground(true);
}

namespace {

// The filter is a child of its edit, so edit_ stays valid for the filter's life. Returning true
// from eventFilter swallows the key; false hands it on to the edit.
class NumberKeyFilter : public QObject {
public:
    NumberKeyFilter(QLineEdit *edit, std::function<void()> onEnter, bool signToggle, std::function<void()> onTyped)
        : QObject(edit),
          edit_(edit),
          onEnter_(std::move(onEnter)),
          onTyped_(std::move(onTyped)),
          signToggle_(signToggle) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() != QEvent::KeyPress) return false;
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            // Enter is swallowed even without a handler, so the edit does not emit returnPressed.
            if (onEnter_) onEnter_();
            return true;
        }
        // Keys without text (arrows, Delete, shortcuts) and Tab work as usual.
        if (k->text().isEmpty() || k->modifiers() & Qt::ControlModifier) return false;
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) return false;
        QChar ch = k->key() == Qt::Key_Backspace ? QChar(8) : k->text().at(0);
        if (signToggle_) NumberEditKey(edit_, ch);
        else ch = FilterNumberKey(ch);
        // Null means the key was refused, or NumberEditKey has already applied it to the text;
        // either way the edit must not see it.
        if (ch.isNull()) return true;
        // Called before the text changes, so the callback still finds the old content in the edit.
        if (onTyped_) onTyped_();
        if (ch == QChar(8)) return false;
        // Inserted by hand because ch may differ from the key pressed, as when a comma becomes a
        // point. insert() also replaces any selection.
        edit_->insert(QString(ch));
        return true;
    }

private:
    QLineEdit *edit_;
    std::function<void()> onEnter_, onTyped_;
    bool signToggle_;
};

// A click places the caret after focus-in has selected: select once more
// when the event loop comes back.
class SelectAllFilter : public QObject {
public:
    explicit SelectAllFilter(QLineEdit *edit) : QObject(edit), edit_(edit) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::FocusIn) {
            edit_->selectAll();
            // With edit_ as the context, the call is dropped if the edit is destroyed first; the
            // focus may also have moved on by then, hence the check.
            QTimer::singleShot(0, edit_, [e = edit_] {
                if (e->hasFocus()) e->selectAll();
            });
        }
        return false;
    }

private:
    QLineEdit *edit_;
};

}  // namespace

void SelectAllOnEntry(QLineEdit *edit) { edit->installEventFilter(new SelectAllFilter(edit)); }

void InstallNumberFilter(QLineEdit *edit, std::function<void()> onEnter, bool signToggle,
                         std::function<void()> onTyped) {
    edit->installEventFilter(new NumberKeyFilter(edit, std::move(onEnter), signToggle, std::move(onTyped)));
    // Qt runs the filter installed last first; this one returns false, so keys still reach
    // NumberKeyFilter.
    SelectAllOnEntry(edit);
}

bool InstallQtRussian() {
    static QTranslator *qt = nullptr;
    if (qt) return true;
    auto *t = new QTranslator(QCoreApplication::instance());
    if (!t->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    // Remembered only after success: later calls return at once, while a failed load is tried
    // again.
    qt = t;
    return true;
}

void KeepNumbersInCLocale() { std::setlocale(LC_NUMERIC, "C"); }

// ---- chart axis steps ----------------------------------------------------

void StepAxis(AxisStep step, double &min, double &max) {
    struct Factors {
        double lo, hi;
    };
    // New minimum: min + lo * span; new maximum: max + hi * (max - new minimum).
    static const Factors kSteps[] = {
        {-0.1, -0.1},  // shift left / down
        {+0.1, +0.1},  // shift right / up
        {+0.1, -0.1},  // zoom in
        {-0.1, +0.1},  // zoom out
    };
    // The rows of kSteps must stay in the order of AxisStep.
    const Factors f = kSteps[int(step)];
    min = min + f.lo * (max - min);
    // min is already the new one here, so the order of these two lines matters. From 0..100,
    // ZoomIn gives 10 and 100 - 0.1 * 90 = 91; Increase gives 10 and 109, so a shift also alters
    // the span slightly and the opposite step does not restore the limits exactly.
    max = max + f.hi * (max - min);
}

}  // namespace station
