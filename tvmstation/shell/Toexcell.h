// SPDX-License-Identifier: GPL-3.0-or-later
// Common helpers of the screens: the display tables, number entry and
// formatting, control helpers and the chart's axis steps.  The binding of
// the link library is LinkBinding.h (included here: every screen uses it).
#ifndef TVMSTATION_TOEXCELL_H
#define TVMSTATION_TOEXCELL_H

#include <tvm/tdev.h>

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "LinkBinding.h"

class QLineEdit;
class QWidget;

namespace station {

// ---- display tables ------------------------------------------------------
extern const QStringList ModeNames;
extern const QStringList PressTypeNames;
extern const QStringList UnitNames;
extern const float UnitFactors[8];
extern const QStringList YesNo;
extern const QStringList OffOn;
// Entry of a table, or empty text for an index outside it.
QString TableText(const QStringList &table, long index);

// Colours that mean state on every screen.
inline const QColor kDarkPanel{73, 86, 119};
inline const QColor kLightBack{189, 207, 233};
inline const QColor kGreenOn{0, 128, 0};

// ---- texts of the record (Windows-1251) ----------------------------------
QString FromDev(const char *text, size_t max_bytes = size_t(-1));

// ---- numbers -------------------------------------------------------------
QChar FilterNumberKey(QChar ch);  // 0: the key is dropped
void NumberEditKey(QLineEdit *edit, QChar &key);
float ReadNumber(const QString &text);
float ReadEditNumber(const QLineEdit *edit);
bool IsNumber(const QString &text);
bool IsEditNumber(const QLineEdit *edit);
QString FormatValue(double value, int digits);
QString FormatValueDigits(double value);
QString TodayText();

// ---- controls ------------------------------------------------------------
void SetEnabledDeep(QWidget *control, bool flag);
void ClearInputs(QWidget *component);
void TogglePressed(QObject *sender);

// Pixel-sized fonts and text colours, set on the controls after the form
// is built (the forms' own fonts are point sizes).
struct FontSpec {
    QWidget *widget;
    int pixels;
    bool bold;
};
void ApplyFonts(std::initializer_list<FontSpec> specs);
void SetTextColor(QWidget *w, const QColor &c);
void SetBackColor(QWidget *w, const QColor &c);
QColor TextColor(const QWidget *w);

// Routes the keys of a numeric edit through FilterNumberKey (or
// NumberEditKey with sign toggling); Enter is handed to onEnter.  Tab and
// Shift+Tab move on as in any field; entering the edit selects its text, so
// that what is typed replaces it.
void InstallNumberFilter(QLineEdit *edit, std::function<void()> onEnter = {}, bool signToggle = false,
                         std::function<void()> onTyped = {});

// Selects the whole text whenever the edit takes the focus (by mouse too).
void SelectAllOnEntry(QLineEdit *edit);

// ---- the program as a whole ------------------------------------------------
// Qt's own texts (file dialogs, standard buttons) in Russian, as the
// program's; false when Qt's translations are not installed.
bool InstallQtRussian();
// Numbers written by the C library (snprintf, strtod) with "." again after
// the toolkit took the locale from the environment.
void KeepNumbersInCLocale();

// ---- chart axis steps ----------------------------------------------------
enum class AxisStep { Decrease, Increase, ZoomIn, ZoomOut };
// New limits after one 10 % step; the second end follows from the first.
void StepAxis(AxisStep step, double &min, double &max);

}  // namespace station

#endif
