// tvmstation: the operator's workstation for the TVM-12 pressure calibrator.
#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "StopSignals.h"
#include "Unit1.h"
#include "Z_dialog.h"

namespace {

// Without a display Qt would abort with its own message; say what to do.
bool DisplayAvailable() {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char *x = std::getenv("DISPLAY"), *wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

// An exception that escapes an event handler is shown, and the program
// goes on (Qt itself would end the process).
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            QMessageBox::critical(nullptr, applicationName(), QString::fromLocal8Bit(e.what()));
        } catch (...) {
            QMessageBox::critical(nullptr, applicationName(), "Unknown exception");
        }
        return false;
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "tvmstation: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it in a desktop session, or without a screen with QT_QPA_PLATFORM=offscreen.\n");
        return 2;
    }
    TApplication app(argc, argv);
    // Numbers are entered and shown with "." whatever the user's locale.
    QLocale::setDefault(QLocale::c());
    QApplication::setApplicationName("АРМ TVM-12");
    QGuiApplication::setDesktopFileName("tvmstation");
    QApplication::setWindowIcon(QIcon(":/icons/tvmstation.svg"));
    QFont f("Arial");
    f.setPixelSize(13);
    QApplication::setFont(f);

    TFormMain form;
    if (form.LinkResult() != 0) return 1;
    TZDialog dialog(&form);

    // A terminal that closes or a session that ends must not leave the
    // calibrator regulating: end through the same path as "Выход".
    StopSignals stop;
    QObject::connect(&stop, &StopSignals::stopRequested, &app, [&form](int) {
        form.SaveAtClose();
        QCoreApplication::exit(0);
    });
    form.show();
    return app.exec();
}
