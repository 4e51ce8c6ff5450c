// SPDX-License-Identifier: GPL-3.0-or-later
// tvmstation: the operator's workstation for the TVM-12 pressure calibrator.
#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <exception>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tvmplat/platform.h>

#include "StopSignals.h"
#include "Toexcell.h"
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

// Without XDG_RUNTIME_DIR (a session without a login manager, a console
// login, sudo) the link uses its own runtime folder (plat_RuntimeDir:
// $TMPDIR/tvm-<uid>); Qt is given the same one rather than warning at every
// start. It must be this user's own folder, closed to others, as Qt
// requires; otherwise Qt is left to say what it says.
void GiveQtTheRuntimeFolder() {
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run) return;
    char folder[4096];
    if (plat_RuntimeDir(folder, sizeof folder) != 0) return;
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return;
    struct stat st;
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return;
    setenv("XDG_RUNTIME_DIR", folder, 1);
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

// What an operator needs before the window: the simulator for a
// demonstration, where files go, the serial group.
const char kHelp[] =
    "Usage: tvmstation [--mode NAME] [Qt options]\n"
    "\n"
    "  --mode NAME   the mode shown at start: regulation (default), hart, parameters,\n"
    "                verification, hart-verification, graph, settings\n"
    "\n"
    "The operator's workstation for the TVM-12 pressure calibrator. It finds the\n"
    "calibrator on whatever COM number it is: COMn is the entry COMn of the port\n"
    "folder ($TVM_PORTS, else $XDG_RUNTIME_DIR/tvm/ports), or without that folder\n"
    "the n-th serial device of the system. Serial adapters open only for members\n"
    "of the group 'dialout' (sudo usermod -aG dialout $USER, then log in again).\n"
    "\n"
    "Without a calibrator (a demonstration): start the simulator first, in a\n"
    "second terminal, then the workstation:\n"
    "    tvmsim            (the calibrator as COM7; 'help' lists its commands)\n"
    "    tvmstation\n"
    "\n"
    "Files: the verification parameters (Test.dev, mp.ini) in $XDG_CONFIG_HOME/tvm\n"
    "(~/.config/tvm), the history in $XDG_DATA_HOME/tvm (~/.local/share/tvm), the\n"
    "protocols in \"reports\" in the documents folder (~/Документы on a Russian\n"
    "desktop), or in the folder chosen once with \"Папка протоколов…\" on the run\n"
    "screen. Without a screen: QT_QPA_PLATFORM=offscreen tvmstation.\n";

// The work frames by the names --mode takes, in the order of the mode buttons.
const char *const kModeNames[] = {"regulation",        "hart",  "parameters", "verification",
                                  "hart-verification", "graph", "settings"};

// --mode NAME: the frame shown at start (0: regulation when not given);
// -1 for a name that is not a mode.
int StartMode(int argc, char **argv) {
    for (int k = 1; k < argc; ++k) {
        const char *name = nullptr;
        if (std::strcmp(argv[k], "--mode") == 0) name = k + 1 < argc ? argv[k + 1] : "";
        else if (std::strncmp(argv[k], "--mode=", 7) == 0) name = argv[k] + 7;
        if (!name) continue;
        for (int m = 0; m < int(std::size(kModeNames)); ++m)
            if (std::strcmp(name, kModeNames[m]) == 0) return m;
        return -1;
    }
    return 0;
}

bool HelpAsked(int argc, char **argv) {
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    if (HelpAsked(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const int startMode = StartMode(argc, argv);
    if (startMode < 0) {
        std::fprintf(stderr,
                     "tvmstation: --mode takes one of: regulation, hart, parameters, verification,\n"
                     "hart-verification, graph, settings\n");
        return 2;
    }
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "tvmstation: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it in a desktop session, or without a screen with QT_QPA_PLATFORM=offscreen.\n");
        return 2;
    }
    GiveQtTheRuntimeFolder();
    TApplication app(argc, argv);
    // Numbers are entered and shown with "." whatever the user's locale:
    // Qt's and the C library's (which QApplication took from the environment).
    QLocale::setDefault(QLocale::c());
    station::KeepNumbersInCLocale();
    // The program speaks Russian; Qt's own dialogs and buttons do too.
    station::InstallQtRussian();
    QApplication::setApplicationName("АРМ TVM-12");
    QGuiApplication::setDesktopFileName("tvmstation");
    QApplication::setWindowIcon(QIcon(":/icons/tvmstation.svg"));
    QFont f("Arial");
    f.setPixelSize(13);
    QApplication::setFont(f);

    TFormMain form;
    if (form.LinkResult() != 0) return 1;
    form.SelectMode(startMode);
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
