/*
 * Turns a server's name into the path of its files folder, checking the name first so that the
 * result stays a single segment directly in the program folder. The other functions recognise such
 * a folder by its suffix and give an update URL its closing separator.
 */
#include "update/ServerFolder.h"

#include "support/AnsiName.h"
#include "support/AsciiCase.h"
#include "support/RuntimeError.h"
#include "support/TerminalText.h"
#include "update/EntryName.h"

namespace patchmere {

namespace {

constexpr std::string_view filesSuffix = ".files";

} // namespace

std::optional<std::string> serverNameProblem(const std::string& serverName) {
    if (serverName.find_first_of("/\\") != std::string::npos)
        return "holds a path separator";
    if (serverName.find(':') != std::string::npos)
        return "holds a drive or stream separator \":\"";
    if (serverName.find('\0') != std::string::npos)
        return "holds a NUL character";
    // The check runs on the whole folder name, so "CON" is judged as "CON.files" and an empty name
    // as ".files".
    if (auto reason = unsafeWindowsSegment(serverName + std::string(filesSuffix)))
        return "makes the folder name " + *reason;
    return std::nullopt;
}

bool isAcceptableServerName(const std::string& serverName) {
    return !serverNameProblem(serverName);
}

std::filesystem::path serverFilesFolder(const std::filesystem::path& programFolder,
                                        const std::string& serverName) {
    if (const auto reason = serverNameProblem(serverName))
        throw RuntimeError("the server name \"" + terminalLine(serverName) + "\" " + *reason +
                           " and would not name a folder inside the program folder");
    return programFolder / ansiName::toPath(serverName + std::string(filesSuffix));
}

bool mayBeServerFilesFolder(std::string_view folderName) {
    // The size test comes first: for a shorter name the subtraction would wrap and substr would
    // throw.
    return folderName.size() >= filesSuffix.size() &&
           upperAscii(folderName.substr(folderName.size() - filesSuffix.size())) == upperAscii(filesSuffix);
}

std::string normalisedUpdateBase(const std::string& updateUrl) {
    // Calling back() on an empty string is undefined, hence the empty test before it.
    if (!updateUrl.empty() && (updateUrl.back() == '/' || updateUrl.back() == '\\'))
        return updateUrl;
    return updateUrl + '/';
}

} // namespace patchmere
