// SPDX-License-Identifier: GPL-3.0-or-later
// What every work frame of the main window offers: SetActive and Refresh.
#ifndef TVMSTATION_MODEFRAME_H
#define TVMSTATION_MODEFRAME_H

#include <QWidget>

class TModeFrame : public QWidget {
    Q_OBJECT
public:
    explicit TModeFrame(QWidget *parent = nullptr);
    // Stores the flag; the active frame is the one in front.
    virtual void SetActive(bool flag);
    // Redraws the frame from the record.
    virtual void Refresh() {}
    bool IsActive() const { return active; }

protected:
    // A frame whose screen comes later: its name on the light background.
    void ShowPlaceholder(const QString &caption);
    bool active = false;
};

#endif
