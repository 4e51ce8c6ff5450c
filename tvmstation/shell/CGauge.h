// SPDX-License-Identifier: GPL-3.0-or-later
// Horizontal bar gauge: a bar from the minimum to the position, the share
// in per cent written across it.
#ifndef TVMSTATION_CGAUGE_H
#define TVMSTATION_CGAUGE_H

#include <QWidget>

class CGauge : public QWidget {
    Q_OBJECT
public:
    explicit CGauge(QWidget *parent = nullptr);
    void setRange(int minValue, int maxValue);
    void setProgress(int value);
    int minValue() const { return min_; }
    int maxValue() const { return max_; }
    int progress() const { return pos_; }
    // Share of the range covered by the bar, 0..100.
    int percentDone() const;
    // Without a value (no link, no measurement) the gauge shows neither a
    // bar nor a share.
    void setHasValue(bool on);
    bool hasValue() const { return hasValue_; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int min_ = 0, max_ = 100, pos_ = 0;
    bool hasValue_ = true;
};

#endif
