/*
 * Launches a program detached from the launcher, with one argument and a working folder. The file
 * is checked first; outside Windows, a program beginning with "MZ" is then handed to wine.
 * Failures found on the way are thrown as RuntimeError under one common "Starting the client"
 * prefix.
 */
#include "app/ClientStarter.h"

#include "support/RuntimeError.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <system_error>
#include <utility>

#ifdef Q_OS_WIN
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "support/WindowsApi.h"
#endif

namespace patchmere {

namespace fs = std::filesystem;

namespace {

QString toQString(const fs::path& path) {
#ifdef Q_OS_WIN
    // Paths are wide strings on Windows and plain bytes elsewhere, so each platform needs its own
    // conversion.
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

[[maybe_unused]] bool isWindowsProgram(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[2] = {};
    // A file that cannot be opened or has fewer than two bytes fails the read and counts as no
    // Windows program.
    return file.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

} // namespace

ClientStarter::ClientStarter(QStringList wineFolders) : m_wineFolders(std::move(wineFolders)) {}

void ClientStarter::start(const fs::path& program, const std::string& argument,
                          const fs::path& workingFolder) {
    const std::string what = "Starting the client " + program.string();
    std::error_code error;
    // With the error code overload an unreadable path gives false instead of a filesystem
    // exception, so it ends in the same RuntimeError.
    if (!fs::is_regular_file(program, error))
        throw RuntimeError(what + ": file not found");

    QString executable = toQString(program);
    QStringList arguments{QString::fromLocal8Bit(argument)};
#ifndef Q_OS_WIN
    if (isWindowsProgram(program)) {
        const QString wine = QStandardPaths::findExecutable("wine", m_wineFolders);
        if (wine.isEmpty())
            throw RuntimeError(what +
                               ": it is a Windows program and cannot be run here (wine is not installed)");
        // The client's path has to go in front of its own argument before executable is
        // overwritten, giving: wine, client path, argument.
        arguments.prepend(executable);
        executable = wine;
    }
#endif

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setWorkingDirectory(toQString(workingFolder));
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        // Windows ignores wShowWindow unless this flag is set.
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWNORMAL;
    });
#endif
    if (!process.startDetached())
        throw RuntimeError(what + ": " + process.errorString().toStdString());
}

} // namespace patchmere
