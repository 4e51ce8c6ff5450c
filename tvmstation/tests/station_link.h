// Test support: the real link library on the virtual clock with the
// in-process simulator as the calibrator, and the workstation's main window
// bound to that library.  Qt runs on the offscreen platform.
#ifndef TVMSTATION_TESTS_STATION_LINK_H
#define TVMSTATION_TESTS_STATION_LINK_H

#include <tvm/calib.h>
#include <tvm/serial232.h>
#include <tvm/uail.h>
#include <tvmsim/tvmsim.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QStringList>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>

#include "Unit1.h"
#include "Z_dialog.h"

namespace stationtest {

// The library on a fresh record and the virtual clock, no port open, an
// empty port directory: only virtual ports take part.
class VirtualClock {
public:
    VirtualClock() {
        ports_ = QDir::tempPath() + "/tvm-station-XXXXXX";
        QByteArray dir = ports_.toLocal8Bit();
        if (mkdtemp(dir.data())) ports_ = QString::fromLocal8Bit(dir);
        setenv("TVM_PORTS", dir.constData(), 1);
        KillTimerProc();
        plat_UseVirtualTime(1, 0);
        Serial_Reset();
        InitDev(&::Dev);
        UAIL_Init(&Uail);
        CurStep = nullptr;
        DelayCounter = 0;
        LastSentP = LastSentMode = -1.0f;
        SetTimerProc(TVM_TICK_MS);
    }
    ~VirtualClock() {
        ::Dev.OnChange = nullptr;
        CurStep = nullptr;
        Serial_Reset();
        for (tvmsim_Sim *s : sims_) tvmsim_Destroy(s);
        KillTimerProc();
        plat_UseVirtualTime(0, 0);
        SetTimerProc(TVM_TICK_MS);
        QDir().rmdir(ports_);
    }
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    // The simulator (default scenario, or the text) on virtual COM com.
    tvmsim_Sim *Simulator(int com = 7, const char *scenario = nullptr) {
        char err[256] = "";
        tvmsim_Sim *s = scenario ? tvmsim_CreateFromText(scenario, err, sizeof err)
                                 : tvmsim_Create(nullptr, err, sizeof err);
        if (!s) qFatal("simulator: %s", err);
        tvmsim_AttachVirtual(s, com);
        sims_.push_back(s);
        return s;
    }

    static tvmsim_Status Status(tvmsim_Sim *s) {
        tvmsim_Status st{};
        tvmsim_GetStatus(s, &st);
        return st;
    }

    // Advances tick by tick until pred holds; false after max_s seconds.
    static bool RunUntil(const std::function<bool()> &pred, double max_s) {
        for (double t = 0; t < max_s * 1000; t += TVM_TICK_MS) {
            if (pred()) return true;
            plat_Advance(TVM_TICK_MS);
        }
        return pred();
    }
    static void Run(double s) { plat_Advance(uint32_t(s * 1000)); }

private:
    QString ports_;
    std::vector<tvmsim_Sim *> sims_;
};

// The main window bound to the library this test links (same file, so the
// same loaded instance), with its dialog.
struct Station {
    QStringList messages;
    std::unique_ptr<TFormMain> form;
    TZDialog *dialog;   // owned by the window

    Station() {
        form = std::make_unique<TFormMain>(QStringList{TVM_LIBRARY_PATH},
                                           [this](const QString &m) { messages << m; });
        dialog = new TZDialog(form.get());
        form->show();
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

// Saves a picture of the window for a person to look at.
inline void Screenshot(QWidget *w, const QString &name) {
    const QString dir = QStringLiteral(TVM_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    w->grab().save(dir + "/" + name + ".png");
}

}  // namespace stationtest

#endif
