// The updater's only entry: load and show the title window, then wait in the event loop. The
// program ends when the launch sequence closes the windows, or at once when a step ends it.
#include "app/Configuration.h"
#include "app/LauncherLog.h"
#include "app/frmTitle.h"
#include "qtui/QtMessageBox.h"
#include "support/UserStateFolder.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

int main(int argc, char* argv[]) {
    // For scripts, before anything that needs a display: the Linux package's start script asks a
    // player's own copy which version it is before it would replace it with the installed one.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", patchmere::builtLauncherVersion().text().c_str());
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(patchmere::programTitle);

    const std::filesystem::path programFolder(QApplication::applicationDirPath().toStdU16String());
    patchmere::LaunchSettings settings = patchmere::defaultLaunchSettings(programFolder);
    // The one argument there is: a repair also compares every file's content with what is published.
    settings.repair = QApplication::arguments().contains(QStringLiteral("--repair"));
    // Open for the whole run: every line is flushed as it is written, so ending with _Exit loses none.
    const patchmere::RunLog log = patchmere::openLauncherLog(
        settings, patchmere::launcherLogPlaces(programFolder, patchmere::userStateFolder()));
    // What the last update of the launcher itself left: the old program it renamed aside (once the
    // log is open, so that the step is in it).
    if (settings.launcher)
        patchmere::removeLauncherLeftovers(*settings.launcher);
    patchmere::frmTitle title(std::move(settings), patchmere::showQtMessageBox,
                              [] {
                                  // Ending the program stops it where it stands: no window is unloaded and no
                                  // further handler runs, while a transfer or the launch sequence may still
                                  // be under way.
                                  std::fflush(nullptr);
                                  std::_Exit(0);
                              });
    title.show();
    return QApplication::exec();
}
