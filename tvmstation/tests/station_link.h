// SPDX-License-Identifier: GPL-3.0-or-later
// Test support: the real link library on the virtual clock with the
// in-process simulator as the calibrator, and the workstation's main window
// bound to that library.  Qt runs on the offscreen platform.
#ifndef TVMSTATION_TESTS_STATION_LINK_H
#define TVMSTATION_TESTS_STATION_LINK_H

#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <tvmsim/tvmsim.h>
#include <tvmtest/build_paths.h>
#include <tvmtest/sim_bench.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "LabPanel.h"
#include "ProtocolFolder.h"
#include "Unit1.h"
#include "Z_dialog.h"

namespace stationtest {

// The shared test bench (testsupport/): the library on a fresh record and
// the virtual clock, no port open, an empty port directory: only virtual
// ports take part.
class VirtualClock {
public:
    VirtualClock() = default;
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    // The simulator (default scenario, or the text) on virtual COM com.
    tvmsim_Sim *Simulator(int com = 7, const char *scenario = nullptr) {
        std::string err;
        tvmsim_Sim *s = bench_.Simulator(com, scenario, &err);
        if (!s) qFatal("simulator: %s", err.c_str());
        return s;
    }

    static tvmsim_Status Status(tvmsim_Sim *s) { return tvmtest::SimBench::Status(s); }

    // Advances tick by tick until pred holds; false after max_s seconds.
    static bool RunUntil(const std::function<bool()> &pred, double max_s) {
        return tvmtest::SimBench::RunUntil(pred, max_s);
    }
    static void Run(double s) { tvmtest::SimBench::Run(s); }

private:
    tvmtest::SimBench bench_;
};

// The main window bound to the library this test links (same file, so the
// same loaded instance), with its dialog.
struct Station {
    QStringList messages;
    std::unique_ptr<TFormMain> form;
    TZDialog *dialog;  // owned by the window

    // A station as a fresh start finds it: the screens' remembered state
    // (channels taking part, HART verification options) is forgotten
    // unless the test wants it kept from the station before.
    explicit Station(bool keepScreens = false) {
        if (!keepScreens) {
            QSettings s(protocols::SettingsFile(), QSettings::IniFormat);
            for (const char *group : {"run", "hart_verification"}) s.remove(group);
        }
        form = std::make_unique<TFormMain>(QStringList{tvmtest::built::tvm_library},
                                           [this](const QString &m) { messages << m; });
        dialog = new TZDialog(form.get());
        form->show();
        // The operator has entered today's conditions (a test of the
        // question at ПУСК forgets them).
        station::NoteConditionsEntered();
    }
};

// Answers the next modal question by pressing the panel `answer` of the
// dialog ("pn_Yes" or "pn_No"); records whether a question came.
inline void AnswerNextQuestion(TZDialog *dialog, const char *answer, bool *asked) {
    QTimer::singleShot(0, dialog, [=] {
        if (!dialog->isVisible()) return;
        if (asked) *asked = true;
        QTest::mousePress(dialog->findChild<QWidget *>(answer), Qt::LeftButton);
    });
}

// Types text into a widget key by key (any characters, not only Latin-1).
inline void Type(QWidget *w, const QString &text) {
    for (QChar c : text) {
        const int key = c == '\r' ? Qt::Key_Return : c == QChar(8) ? Qt::Key_Backspace : Qt::Key_unknown;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Saves a picture of the window for a person to look at, in "screenshots"
// beside the running program (<build>/tests, <build>/bench).
// The visible buttons of a window (panels acting as buttons and Qt's own)
// that overlap another one or are squeezed below their minimum size, by
// name: every one of them can be read and pressed.
inline QStringList CrowdedButtons(QWidget *window) {
    QList<QWidget *> buttons;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        const bool button = w->inherits("TPanel") || w->inherits("QAbstractButton");
        if (button && w->window() == window && w->isVisibleTo(window) && !w->inherits("QScrollBar")) buttons << w;
    }
    // what of a button shows: its parents clip it (a frame scrolled in its area)
    auto rect = [window](QWidget *w) {
        QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
            r &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        return r;
    };
    auto name = [](QWidget *w) {
        return w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
    };
    QStringList crowded;
    for (int i = 0; i < buttons.size(); ++i) {
        QWidget *a = buttons[i];
        if (a->width() < a->minimumWidth() || a->height() < a->minimumHeight()) crowded << name(a) + " squeezed";
        for (int j = i + 1; j < buttons.size(); ++j) {
            QWidget *b = buttons[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            if (rect(a).intersects(rect(b))) crowded << name(a) + " over " + name(b);
        }
    }
    return crowded;
}

inline void Screenshot(QWidget *w, const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name + ".png");
}

}  // namespace stationtest

#endif
