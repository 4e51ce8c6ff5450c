// SPDX-License-Identifier: GPL-3.0-or-later
// The horizontal bar gauge.
#include "CGauge.h"

#include <QPainter>

#include <algorithm>

// Draws a horizontal bar with its share in per cent. The setters store a value and request a
// repaint only when it changed; paintEvent then takes the share from percentDone, or stops after
// the empty frame when there is no value.
CGauge::CGauge(QWidget *parent) : QWidget(parent) {}

void CGauge::setRange(int minValue, int maxValue) {
    if (minValue == min_ && maxValue == max_) return;
    min_ = minValue;
    max_ = maxValue;
    update();
}

void CGauge::setProgress(int value) {
    if (value == pos_) return;
    pos_ = value;
    update();
}

void CGauge::setHasValue(bool on) {
    if (on == hasValue_) return;
    hasValue_ = on;
    update();
}

int CGauge::percentDone() const {
    // Taken in 64 bits because the difference of two ints can exceed the int range.
    const long long span = static_cast<long long>(max_) - min_;
    if (span <= 0) return 0;
    const long long done = static_cast<long long>(pos_) - min_;
    // Whole-number division drops the fraction: 25 in a range of 0 to 200 gives 12.
    return int(std::clamp(done * 100 / span, 0LL, 100LL));
}

void CGauge::paintEvent(QPaintEvent *) {
    QPainter g(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    g.fillRect(r, QColor(192, 192, 192));
    g.setPen(Qt::black);
    g.drawRect(r);
    if (!hasValue_) return;
    const int pct = percentDone();
    QRect bar = r.adjusted(1, 1, 0, 0);
    bar.setWidth(bar.width() * pct / 100);
    g.fillRect(bar, QColor(73, 86, 119));
    g.setPen(Qt::black);
    g.drawRect(r);
    // The text is centred, so it turns white once the bar has passed the middle.
    g.setPen(pct > 50 ? Qt::white : Qt::black);
    g.drawText(r, Qt::AlignCenter, QString::number(pct) + " %");
}
