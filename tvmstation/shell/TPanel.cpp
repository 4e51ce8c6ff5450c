// SPDX-License-Identifier: GPL-3.0-or-later
// The panel that acts as a button and shows its state by colour.
#include "TPanel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

TPanel::TPanel(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
}

void TPanel::setColor(const QColor &c) {
    if (c == color_) return;
    color_ = c;
    update();
}

QColor TPanel::fontColor() const { return palette().color(QPalette::WindowText); }

void TPanel::setFontColor(const QColor &c) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    setPalette(p);
    for (QLabel *l : findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, c);
        l->setPalette(lp);
    }
    update();
}

void TPanel::setCaption(const QString &text) {
    if (text == caption_) return;
    caption_ = text;
    update();
}

void TPanel::setLowered(bool on) {
    if (on == lowered_) return;
    lowered_ = on;
    update();
}

void TPanel::setWordWrap(bool on) {
    wordWrap_ = on;
    update();
}

void TPanel::paintEvent(QPaintEvent *) {
    QPainter g(this);
    // A disabled button loses its colour: a grey of its lightness, a little
    // lighter, with a greyed caption (a dark panel merely lightened looked
    // the same as an enabled one).
    const int grey = qGray(color_.rgb());
    QColor face = isEnabled() ? color_ : QColor(grey, grey, grey).lighter(140);
    g.fillRect(rect(), face);
    // Two-pixel bevel: light on the lit side, dark on the other.
    QColor light = face.lighter(160), dark = face.darker(170);
    if (lowered_) std::swap(light, dark);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    for (int i = 0; i < 2; ++i) {
        const QRect b = r.adjusted(i, i, -i, -i);
        g.setPen(light);
        g.drawLine(b.topLeft(), b.topRight());
        g.drawLine(b.topLeft(), b.bottomLeft());
        g.setPen(dark);
        g.drawLine(b.bottomLeft(), b.bottomRight());
        g.drawLine(b.topRight(), b.bottomRight());
    }
    if (caption_.isEmpty()) return;
    QColor text = palette().color(QPalette::WindowText);
    if (!isEnabled()) text = qGray(face.rgb()) < 128 ? QColor(170, 170, 170) : QColor(110, 110, 110);
    g.setPen(text);
    g.setFont(font());
    const int shift = lowered_ ? 1 : 0;
    int flags = Qt::AlignCenter | (wordWrap_ ? Qt::TextWordWrap : 0);
    g.drawText(rect().adjusted(4 + shift, 2 + shift, -4 + shift, -2 + shift), flags, caption_);
}

void TPanel::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    down_ = true;
    emit pressed(this);
}

void TPanel::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton || !down_) return QWidget::mouseReleaseEvent(e);
    down_ = false;
    emit released(this);
    if (rect().contains(e->position().toPoint())) emit clicked(this);
}
