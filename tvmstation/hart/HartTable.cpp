// SPDX-License-Identifier: GPL-3.0-or-later
// The "Вкл." column and cell look shared by the HART mode's lower panels.
#include "HartTable.h"

#include <QLabel>

#include "TPanel.h"
#include "Toexcell.h"

namespace station {

// Decides how a channel's part in HART work is shown and tested, and gives the panels a common
// look. A channel counts only when Dev->Hart[c].IsOn and Dev->HartCh[c].IsChecked are both set, so
// a tick left on an absent device shows as an empty cell and does not enable a start button. The
// state is read from Dev at each call and nothing is cached here.
QString OnOffCaption(int c) {
    if (!Dev || !Dev->Hart[c].IsOn) return QString();
    return Dev->HartCh[c].IsChecked ? QStringLiteral("Да") : QStringLiteral("нет");
}

void ShowOnOff(const std::array<TPanel *, 4> &cells) {
    for (int c = 0; c < 4; ++c) {
        SetEnabledDeep(cells[size_t(c)], Dev && Dev->Hart[c].IsOn);
        cells[size_t(c)]->setCaption(OnOffCaption(c));
    }
}

bool AnyHartChecked() {
    if (!Dev) return false;
    for (int c = 0; c < 4; ++c)
        if (Dev->Hart[c].IsOn && Dev->HartCh[c].IsChecked) return true;
    return false;
}

void StyleHartCell(TPanel *cell) {
    cell->setColor(kHartCell);
    cell->setLowered(true);
    cell->setFontColor(Qt::black);
    QFont f = cell->font();
    f.setFamily("Arial");
    f.setPixelSize(16);
    cell->setFont(f);
}

void StyleInfoLabels(QWidget *channel, QWidget *step) {
    for (QWidget *w : {channel, step}) {
        QFont f = w->font();
        f.setFamily("Arial");
        f.setPixelSize(13);
        f.setBold(true);
        w->setFont(f);
        SetTextColor(w, kInfoTeal);
    }
}

void StyleHartButton(TPanel *button, const QColor &color) {
    button->setColor(color);
    button->setFontColor(Qt::white);
    // Press and release run the same toggle, so the second call undoes the first.
    QObject::connect(button, &TPanel::pressed, button, [](TPanel *s) { TogglePressed(s); });
    QObject::connect(button, &TPanel::released, button, [](TPanel *s) { TogglePressed(s); });
    // Finds the labels that exist at this moment, so call it after setupUi.
    for (QLabel *l : button->findChildren<QLabel *>()) {
        QFont f = l->font();
        f.setFamily("Arial");
        f.setPixelSize(19);
        f.setBold(true);
        l->setFont(f);
    }
}

}  // namespace station
