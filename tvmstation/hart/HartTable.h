// SPDX-License-Identifier: GPL-3.0-or-later
// What the two lower panels of the HART mode share: the "Вкл." column of
// the channels and the look of their table cells.
#ifndef TVMSTATION_HARTTABLE_H
#define TVMSTATION_HARTTABLE_H

#include <QColor>
#include <array>

class QWidget;
class TPanel;

namespace station {

inline const QColor kHartCell{230, 236, 247};
inline const QColor kInfoTeal{0, 128, 128};

// Caption of a channel's "Вкл." cell: "Да"/"нет", empty without a device.
QString OnOffCaption(int channel);
// Enables each "Вкл." cell exactly when its channel has a device, with its caption.
void ShowOnOff(const std::array<TPanel *, 4> &cells);
// Some channel has a device and takes part.
bool AnyHartChecked();
// Table cell look: light blue, bevelled, black centred text of 16 pixels.
void StyleHartCell(TPanel *cell);
// The two teal labels of the running task.
void StyleInfoLabels(QWidget *channel, QWidget *step);
// Press look of a panel button and its labels, and its colours.
void StyleHartButton(TPanel *button, const QColor &color);

}  // namespace station

#endif
