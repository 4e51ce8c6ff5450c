// SPDX-License-Identifier: GPL-3.0-or-later
// A panel that acts as a button: it paints its colour, a raised or lowered
// bevel and an optional caption; its colour is its state on every screen.
#ifndef TVMSTATION_TPANEL_H
#define TVMSTATION_TPANEL_H

#include <QColor>
#include <QWidget>

class TPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor fontColor READ fontColor WRITE setFontColor)
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(int tag READ tag WRITE setTag)
    Q_PROPERTY(bool lowered READ lowered WRITE setLowered)
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)

public:
    explicit TPanel(QWidget *parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor &c);
    QColor fontColor() const;
    // Caption and the labels directly inside take this colour.
    void setFontColor(const QColor &c);
    QString caption() const { return caption_; }
    void setCaption(const QString &text);
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    bool lowered() const { return lowered_; }
    void setLowered(bool on);
    bool wordWrap() const { return wordWrap_; }
    void setWordWrap(bool on);

signals:
    void pressed(TPanel *self);  // mouse press on the panel or a label inside
    void released(TPanel *self);
    void clicked(TPanel *self);  // press and release inside

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QColor color_{73, 86, 119};
    QString caption_;
    int tag_ = 0;
    bool lowered_ = false;
    bool wordWrap_ = true;
    bool down_ = false;
};

#endif
