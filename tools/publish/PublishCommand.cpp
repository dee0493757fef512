/*
 * Turns one command line into one run of an operator command and an exit code. runPublish picks a
 * runner by the first argument; the runner parses the rest with parseArgs, answers a help request,
 * checks the arguments and then hands the work to the site, signing, sync or server code. The
 * runners share no state: what they need comes in through the arguments and the console streams.
 * Errors travel up as exceptions, and runPublish alone turns them into messages and exit codes,
 * with UsageError kept apart from failures of the work itself. Within a runner the order matters,
 * because arguments are settled before files are written and signing reads what publishing has
 * just produced.
 */
#include "tools/publish/PublishCommand.h"

#include "signing/SigningKeys.h"
#include "signing/SiteName.h"
#include "support/ProgramEnd.h"
#include "support/RuntimeError.h"
#include "support/TerminalText.h"
#include "tools/publish/ConsoleWindow.h"
#include "tools/publish/LauncherPublisher.h"
#include "tools/publish/ProgressBar.h"
#include "tools/publish/SiteBuilder.h"
#include "tools/publish/SiteServer.h"
#include "tools/publish/SiteSigner.h"
#include "tools/publish/SiteSync.h"
#include "tools/publish/SiteVerifier.h"
#include "tools/publish/StopRequest.h"

#include <chrono>
#include <csignal>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace patchmere {

namespace {

// Starts the lines written to the error output, so that a line kept in a log still names the
// program it came from.
constexpr const char* program = "patchmere-publish";

// The raw string is printed exactly as it stands, line breaks included. It goes to standard output
// when asked for, and to the error output when the command line is empty or names an unknown
// command.
const char* const mainHelp = R"(Usage: patchmere-publish <command> [options]

Operator tools for a Patchmere update site.

Commands:
  build SRC OUT --manifest MASTER1.DAT|MASTER2.DAT [--level 0-9] [--jobs N] [--sign KEYFILE [--site NAME]]
                 compress the files under SRC into OUT and write the manifest
  verify OUT --manifest NAME [--public-key KEY [--site NAME]]
                 check every container that OUT/NAME lists
  sync URL FOLDER --manifest NAME [--server NAME] [--jobs N] [--yes|--no] [--public-key KEY] [--repair]
                 run one update pass against a published site, as the launcher does
  keygen KEYFILE write a new signing key pair; prints the public key
  sign KEYFILE FILE [--site NAME]
                 sign a published file (connect.ini, a manifest) into FILE.sig
  launcher EXE OUT --version V --platform windows|linux [--sign KEYFILE]
                 offer a launcher executable on OUT's launcher channel
  serve DIR [--port P] [--bind ADDRESS]
                 serve DIR read-only over HTTP for a local preview

"patchmere-publish <command> --help" describes a command.
Exit codes: 0 success, 1 failure, 2 bad command line.
)";

// The options and ranges described here are enforced separately in runBuild, by the option set
// passed to parseArgs and the bounds passed to parseNumber, so a change to either side has to be
// made in both.
const char* const buildHelp =
    R"(Usage: patchmere-publish build SRC OUT --manifest MASTER1.DAT|MASTER2.DAT [--level 0-9] [--jobs N]
                              [--sign KEYFILE [--site NAME]]

Publishes every regular, non-hidden file under SRC as OUT/<name>.zlib (its size as 4 bytes, then
one zlib stream) and lists them in OUT/<manifest>, sorted by name: the name relative to SRC with
"\" between folders, the size, the container's size, and the last-write time in local time.

A file of 256 KiB or more is compressed as a chunked container (still one zlib stream, flushed at
content-defined chunk boundaries) with its chunk index beside it, OUT/<name>.zlib.idx, so that a
launcher can fetch only the chunks it lacks. When such a file is compressed again and the last
build left its index, the build prints what a player with the previous version downloads: the new
index's top, the records of the groups it lacks and the compressed chunks it lacks, against the
whole container.

Only files whose size or last-write time changed since the last build into OUT are compressed
again; the record of that build is OUT/.<manifest>.publish-state. Containers and indexes of files
that are gone are removed. The manifest is written last and atomically: a failed build leaves the
previous manifest, its containers and their indexes as they were. Empty files are left out with a
warning, since the updater cannot install them. Hidden files and folders (names starting with ".")
are skipped: a launcher counts a hidden file as missing and would download it on every run. A
progress bar is drawn when the output is a terminal.

The launcher's own files may not stand at the top of SRC: connect.ini, MASTER1.DAT, MASTER2.DAT,
the launcher (patchmere, patchmere.exe) and its log (patchmere.log, patchmere.log.1) for either
manifest, and client*.exe for MASTER2.DAT too (a server's files never replace the program folder's
clients). Any letter case counts.

  --manifest NAME  MASTER1.DAT (the program folder's files) or MASTER2.DAT (a server's files)
  --level N        zlib compression level, 0 (none) to 9 (smallest); default 9
  --jobs N         threads compressing at a time, on several files or on segments of a big one;
                   default one per core
  --sign KEYFILE   then sign the manifest, every container and every index's top into
                   OUT/<manifest>.sig with the secret key in KEYFILE, for the site the manifest is
                   published for (see "patchmere-publish sign --help")
  --site NAME      with --sign: the site to sign for, instead of the server named by the last
                   folder of OUT (MASTER2.DAT) or the primary site (MASTER1.DAT)
)";

// The default site described under --site comes from siteOption, which build and sign use as well;
// that shared path is what makes a plain verify expect the same site a plain build signed for.
const char* const verifyHelp =
    R"(Usage: patchmere-publish verify OUT --manifest NAME [--public-key KEY [--site NAME]]

Reads OUT/NAME and checks every container it lists: it exists, its length is the listed
compressed size, its 4-byte header is the listed size, and its zlib stream inflates with a valid
Adler-32 checksum to exactly that many bytes, with nothing after it. A chunk index beside a
container (<name>.zlib.idx) must follow its format strictly, describe that container and the
listed size, and every chunk must inflate alone from its range of the container to bytes with its
hash, the whole file to the file hash. Prints each problem with its file. Exit code 0 when all is
well, 1 when anything is wrong.

  --public-key KEY  also check OUT/NAME.sig as a launcher built with KEY (64 hexadecimal digits,
                    as "keygen" printed it) would: signed by that key, naming NAME and its site,
                    matching the manifest, every container's digest and every index top's digest
  --site NAME       the site the signature must name; by default the one "build --sign" signs
                    for: the last folder of OUT for MASTER2.DAT, the primary site for MASTER1.DAT
)";

const char* const keygenHelp = R"(Usage: patchmere-publish keygen KEYFILE

Writes a new Ed25519 key pair into KEYFILE, a new file readable by its owner only (an existing
file is never replaced), and prints the public key: 64 hexadecimal digits to build the launcher
with (cmake -DPATCHMERE_PUBLIC_KEY=<digits>). Keep KEYFILE secret and off the update host.
)";

// The help of build sends its readers here for how sites are chosen, so this text has to hold for
// "build --sign" too.
const char* const signHelp = R"(Usage: patchmere-publish sign KEYFILE FILE [--site NAME]

Signs FILE with the secret key in KEYFILE into FILE.sig beside it, for launchers built with the
matching public key. For MASTER1.DAT and MASTER2.DAT the signature also holds the SHA-256 of every
container the manifest lists (they must be beside it) and of the top of every chunk index beside
them; for any other file (connect.ini) the file's own digest. Each signature carries a publication
number that only grows (the time in seconds, or one more than the previous signature's), so
launchers refuse an older copy replayed.

Each signature names the site it is for, and a launcher accepts it only there: MASTER2.DAT is
signed for the server named by the folder it lies in (site/servers/Harbor/MASTER2.DAT for Harbor,
as connect.ini's NAME= names it), MASTER1.DAT and connect.ini for the primary site ("primary").
Another server's MASTER2.DAT served at this server's URL is refused.

  --site NAME  the site to sign for instead: the server's name exactly as connect.ini gives it,
               when its folder on the site is named otherwise

Upload FILE.sig together with FILE.
)";

const char* const launcherHelp =
    R"(Usage: patchmere-publish launcher EXE OUT --version V --platform windows|linux [--sign KEYFILE]

Publishes the launcher program EXE for one platform on the launcher channel of the update folder
OUT (the site's update/ folder), from which launchers update themselves:

  OUT/patchmere.exe.zlib or OUT/patchmere.zlib
                       EXE as a .zlib container (its size as 4 bytes, then one zlib stream)
  OUT/launcher-windows.txt or OUT/launcher-linux.txt
                       its description: the platform, the version, the sizes of EXE and of the
                       container, and the SHA-256 of EXE

Each is replaced atomically, the container first. A launcher reads the description of its own
platform after its primary pass, takes a version only when it is newer than its own (versions
compare as numbers, part by part: 1.06 < 1.10 < 9.99), checks the size and SHA-256 of what it
downloads, and switches it in for its next start. Launchers built before the channel existed, and
the manifests, know nothing of these files. EXE must be a program of the platform (PE for
windows, ELF for linux). A version that is not newer than the one offered until now is published
with a warning: launchers that already took that one keep it.

  --version V          the launcher's version: 1 to 4 numbers separated by "." (as 1.06)
  --platform NAME      windows or linux
  --sign KEYFILE       then sign the description into OUT/launcher-<platform>.txt.sig with the
                       secret key in KEYFILE; a launcher built with a public key takes only a
                       launcher whose description its key signed
)";

// The pairing of manifest and --server, the limit of 16 jobs and the need for --public-key beside
// --numbers are all checked in runSync before the pass starts.
const char* const syncHelp =
    R"(Usage: patchmere-publish sync URL FOLDER --manifest NAME [--server NAME] [--jobs N] [--yes|--no]
                             [--public-key KEY [--numbers FILE]] [--repair]

Runs one update pass headless with the launcher's own engine, FOLDER standing for the launcher's
program folder:

  --manifest MASTER1.DAT  the primary pass. URL must be http(s)://<host>[:<port>]/update/, the one
                          place the launcher reads MASTER1.DAT and the common files from; they
                          are installed into FOLDER.
  --manifest MASTER2.DAT  the secondary pass. URL is the server's update base (its UPDATEURL in
                          connect.ini); --server NAME is required and the files are installed
                          into FOLDER/NAME.files. MASTER2.DAT stays in FOLDER, as the launcher
                          leaves it. With --public-key its signature must be for the site NAME.

  --jobs N                downloads at once, 1 to 16 (default 8): later files already known to
                          be outdated are fetched while earlier ones install; what is printed
                          and installed still follows the manifest's order.

  --repair                also compare the content of every file whose size and time hold with
                          what is published (a big file by its index's hash, a small one with
                          its container), and fix those that differ, a big one chunk by chunk.

Files already current (same size, same time to the minute) are not downloaded. The launcher's
message boxes are printed; --yes answers Yes (and Retry), --no answers No (and Cancel); without
either they are asked on standard input, where the end of input answers No.
--public-key KEY checks every signature as a launcher built with KEY does (the same code), each for
its site (the primary site for MASTER1.DAT, NAME for MASTER2.DAT); the publication numbers
accepted are remembered per site and manifest, whatever URL reached them, in FILE (--numbers), by
default in the user's own
$XDG_STATE_HOME/patchmere/publication-numbers (~/.local/state/...; on Windows
%LOCALAPPDATA%\Patchmere\publication-numbers), never inside FOLDER. Deleting it lets the next sync
accept any older signed publication of a site once more.
Exit code 0 when the pass went through every file, 1 when it did not (ended, or left early).
)";

const char* const serveHelp = R"(Usage: patchmere-publish serve DIR [--port P] [--bind ADDRESS]

Serves the files under DIR read-only over HTTP (GET and HEAD) for a local preview of an update
site, and prints its URL. Paths that would leave DIR are refused, however they are encoded; "\"
separates folders like "/". Every connection has its own thread: one that sends nothing for 5 s,
or stalls for 5 s while sending or receiving, is closed, and never holds up another. A request for
more than 16 byte ranges, or for a range past the end of the file, gets 416. One line per request
is logged to standard output; when that output is not read, lines are dropped, never requests.
Stops on Ctrl+C (SIGINT) or SIGTERM.

  --port P        port to listen on; 0 (the default) picks a free one
  --bind ADDRESS  address to listen on; default 127.0.0.1 (this computer only)
)";

// Marks a mistake in the command line, as opposed to work that failed. runPublish answers it with
// exitUsage and a pointer to the command's help. Since it is also a std::exception, its handler
// has to stand before the general one, or a bad command line would be reported as an ordinary
// failure.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What parseArgs makes of the arguments after the command name. It holds plain text only: the
// number of positional arguments, the numeric ranges and which options go together are left to
// each runner.
struct ParsedArgs {
    // In the order given and without the command name, so for "build SRC OUT" index 0 is SRC and
    // index 1 is OUT.
    std::vector<std::string> positional;
    // Keyed by the option with its leading dashes, as in "--jobs". A repeated option keeps the
    // last value: "--jobs 2 --jobs=4" leaves "4".
    std::map<std::string, std::string> values;
    // Also stored with the leading dashes; giving a flag twice is the same as giving it once.
    std::set<std::string> flags;
    // Runners look at this before they check anything else, so that "build --help" works without
    // SRC, OUT or --manifest.
    bool help = false;
};

// Options with a value accept "--name value" and "--name=value".
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                     const std::set<std::string>& flagOptions) {
    ParsedArgs parsed;
    // Index 0 is the command name, which runPublish has already acted on.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after a help request, so an unknown option beside it is still
            // reported as a usage error instead of the help being shown.
            parsed.help = true;
            continue;
        }
        // One dash does not make an option: "-x", "-" and an empty argument are all positional. A
        // bare "--" passes on to the option lookup and is refused there as unknown.
        if (arg.size() < 2 || arg.rfind("--", 0) != 0) {
            parsed.positional.push_back(arg);
            continue;
        }
        // Only the first "=" splits, so a value may contain more of them. Without one, find
        // returns npos and substr takes the whole argument as the name.
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (valueOptions.count(name) != 0) {
            // The attached form may give an empty value, as in "--site=". The separate form takes
            // the next argument whatever it looks like, even one starting with dashes, and
            // advances i so that the loop does not read it again as a positional argument.
            if (equals != std::string::npos)
                parsed.values[name] = arg.substr(equals + 1);
            else if (i + 1 < args.size())
                parsed.values[name] = args[++i];
            else
                throw UsageError(name + " needs a value");
        } else if (flagOptions.count(name) != 0 && equals == std::string::npos) {
            // Reached only without "=", so a flag given a value, such as "--yes=1", is refused
            // below as an unknown option.
            parsed.flags.insert(name);
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    return parsed;
}

// Accepts text only if the whole of it is a number within low and high, both included; otherwise
// it throws a UsageError that names the option and its range. Callers rely on the bounds when they
// convert the result to an unsigned type.
int parseNumber(const std::string& text, const std::string& option, int low, int high) {
    std::size_t used = 0;
    int value = 0;
    try {
        // stoi stops at the first character that is not part of the number and reports in used how
        // far it got; for "8x" it returns 8 with used at 1.
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        // Text without a number and a number too large for int both end here. A used of 0 makes
        // the check below refuse them with the same message as a value out of range.
        used = 0;
    }
    // Comparing used with the length catches trailing text: "8x" has length 2 but used 1. With the
    // bounds 0 and 9, "9" passes and "10" is refused.
    if (used == 0 || used != text.size() || value < low || value > high)
        throw UsageError(option + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + text + "\"");
    return value;
}

// Shared by build, verify and sync, which all require the option. There is no default, and the
// comparison respects letter case, so "master1.dat" is refused; later code can therefore compare
// the result with the two exact names.
std::string manifestOption(const ParsedArgs& parsed) {
    const auto found = parsed.values.find("--manifest");
    if (found == parsed.values.end())
        throw UsageError("--manifest MASTER1.DAT or --manifest MASTER2.DAT is required");
    if (found->second != "MASTER1.DAT" && found->second != "MASTER2.DAT")
        throw UsageError("--manifest must be MASTER1.DAT or MASTER2.DAT, not \"" + found->second + "\"");
    return found->second;
}

// Requires exactly count arguments, so a surplus one is an error too. The text in what completes
// the message, as in "expected SRC and OUT".
void expectPositional(const ParsedArgs& parsed, std::size_t count, const char* what) {
    if (parsed.positional.size() != count)
        throw UsageError(std::string("expected ") + what);
}

// Counts a megabyte as 1,000,000 bytes, not 1,048,576: 2,500,000 bytes give "2.5 MB". Small
// amounts lose their meaning here, since 40,000 bytes give "0.0 MB"; byteCount is the one to use
// for those.
std::string megabytes(std::uint64_t bytes) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1e6 << " MB";
    return text.str();
}

// Bytes as an operator reads them: exact while small, then kB or MB with one decimal.
std::string byteCount(std::uint64_t bytes) {
    // Below this limit the exact count is still short enough to read: 9,999 gives "9999 bytes",
    // while 12,500 gives "12.5 kB".
    if (bytes < 10000)
        return std::to_string(bytes) + " bytes";
    std::ostringstream text;
    text << std::fixed << std::setprecision(1);
    if (bytes < 1000000)
        text << static_cast<double>(bytes) / 1e3 << " kB";
    else
        text << static_cast<double>(bytes) / 1e6 << " MB";
    return text.str();
}

// Writes the download as an amount and as a share of the whole container. With a total of 250,000
// and a container of 1,000,000 bytes the line is "250.0 kB of 1.0 MB (25.0%)". The container size
// is the divisor, so the share has a meaning only when it is above zero.
std::string costLine(const UpdateCost& cost) {
    std::ostringstream text;
    text << byteCount(cost.total()) << " of " << byteCount(cost.containerSize) << " (" << std::fixed
         << std::setprecision(1)
         << 100.0 * static_cast<double>(cost.total()) / static_cast<double>(cost.containerSize) << "%)";
    return text.str();
}

// What players who have the previous version download of each big file this build changed.
void reportUpdateCosts(const std::vector<FileUpdateCost>& costs, std::ostream& out) {
    // Without this return, a build with no costs to report would still print the heading with
    // nothing under it.
    if (costs.empty())
        return;
    out << "Update cost: what a player with the previous version downloads (the index top, then the records "
           "and compressed chunks it lacks), against the whole container:\n";
    // Collects bytes, not percentages, so that in the summary line a large container weighs more
    // than a small one. The chunk counts are not added up because that line does not show them.
    UpdateCost total;
    for (const auto& [name, cost] : costs) {
        out << "  " << terminalLine(name) << ": " << costLine(cost) << ", " << cost.chunksFetched << " of "
            << cost.chunkCount << " chunks\n";
        total.indexTop += cost.indexTop;
        total.groupRecords += cost.groupRecords;
        total.chunkBytes += cost.chunkBytes;
        total.containerSize += cost.containerSize;
    }
    // For a single file the summary would only repeat the line above it.
    if (costs.size() > 1)
        out << "  all " << costs.size() << " files: " << costLine(total) << '\n';
}

// Wall-clock time since the system clock's epoch. The value goes to signPublishedFile for the
// publication number, which has to be comparable between runs and machines; a steady clock, whose
// starting point is arbitrary, could not give that.
std::uint64_t secondsNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Treats a key that does not parse as a mistake in the command line. runVerify and runSync call it
// before their work starts, so such a key ends the run before a container is read or a download
// begins.
PublicKey publicKeyOption(const std::string& text) {
    const auto key = parsePublicKey(text);
    if (!key)
        throw UsageError("--public-key takes the 64 hexadecimal digits that keygen printed, not \"" + text +
                         "\"");
    return *key;
}

// The site a signature is made for (or checked against): --site, else the one the file is
// published for.
std::string siteOption(const ParsedArgs& parsed, const std::filesystem::path& file) {
    const auto given = parsed.values.find("--site");
    // Remembered because it decides two things: where the site comes from, and whether an error
    // has to explain that the name was derived from a folder the operator may not have thought of
    // as a site.
    const bool named = given != parsed.values.end();
    const std::string site = named ? given->second : defaultSiteOf(file);
    // The check covers a derived site as well as a given one, since a folder can have a name that
    // cannot serve as a site. The file need not exist yet: runBuild calls this before the manifest
    // is written.
    if (const auto problem = signingSiteProblem(file, site))
        throw UsageError(
            "\"" + site + "\" cannot be the site of " + file.filename().string() + ": " + *problem +
            (named ? "" : " (it is the name of the folder it lies in; name the site with --site)"));
    return site;
}

// A site launchers never expect for the file is most likely a slip.
void warnOfUnexpectedSite(const std::filesystem::path& file, const std::string& site, std::ostream& err) {
    // MASTER2.DAT is left out because its site is a server's name, which cannot be judged here.
    // For other files a site other than the primary one draws a warning, but the signing still
    // goes ahead.
    if (file.filename() != "MASTER2.DAT" && site != primarySite)
        err << program << ": warning: launchers accept " << terminalLine(file.filename().string())
            << " only when signed for the site \"" << primarySite << "\", not \"" << terminalLine(site)
            << "\"\n";
}

void reportSigned(const SignResult& result, std::ostream& out) {
    out << "Signed " << terminalLine(result.signature.string()) << " (publication " << result.sequence
        << ", site \"" << terminalLine(result.site) << "\"";
    // The counts appear only when they are above zero, so a signature that covers no containers or
    // index tops, as for connect.ini, is reported with just its publication number and site.
    if (result.containers > 0)
        out << ", " << result.containers << " containers";
    if (result.indexes > 0)
        out << ", " << result.indexes << " index tops";
    out << ")\n";
}

// Runs in three stages: settle the options, build, then sign if asked. The signature is made from
// the manifest and containers in OUT, so signing cannot come before buildSite has returned.
int runBuild(const std::vector<std::string>& args, ConsoleStreams& console) {
    const ParsedArgs parsed = parseArgs(args, {"--manifest", "--level", "--jobs", "--sign", "--site"}, {});
    if (parsed.help) {
        console.out << buildHelp;
        return exitSuccess;
    }
    expectPositional(parsed, 2, "SRC and OUT");
    BuildOptions options;
    options.source = parsed.positional[0];
    options.out = parsed.positional[1];
    options.manifestName = manifestOption(parsed);
    // When an option is absent its field is left alone, so the default is the one BuildOptions
    // holds.
    if (auto level = parsed.values.find("--level"); level != parsed.values.end())
        options.level = parseNumber(level->second, "--level", 0, 9);
    // The lower bound of 1 keeps zero and negative numbers away from the conversion to unsigned,
    // where -1 would become a huge thread count.
    if (auto jobs = parsed.values.find("--jobs"); jobs != parsed.values.end())
        options.jobs = static_cast<unsigned>(parseNumber(jobs->second, "--jobs", 1, 1024));
    // The key and the site are checked before anything is built, so a mistake costs no compression.
    std::optional<SecretKey> key;
    // Stays empty without --sign; it is read only where key is set.
    std::string site;
    if (auto keyFile = parsed.values.find("--sign"); keyFile != parsed.values.end()) {
        // Passes the path the manifest will have, since the default site is worked out from the
        // manifest's name and the folder it lies in.
        site = siteOption(parsed, options.out / options.manifestName);
        key = readSecretKeyFile(keyFile->second);
    } else if (parsed.values.count("--site") != 0) {
        // Without --sign the option would have no effect, and the operator could believe that the
        // site had been signed for.
        throw UsageError("--site goes with --sign");
    }

    // Declared before the callback that refers to it, and alive until buildSite has returned,
    // because the callback holds a reference and not a copy.
    ProgressBar bar(console.out);
    BuildProgress progress;
    // With output to a file or a pipe the callback stays empty and no bar is drawn, which keeps
    // redrawn lines out of logs.
    if (console.outIsTerminal)
        progress = [&bar](std::size_t done, std::size_t total, std::uint64_t doneBytes,
                          std::uint64_t totalBytes) {
            // The bar follows bytes, not files, so one large file moves it more than many small
            // ones. With 3 of 8 bytes done, 300 / 8 gives 37. A total of zero counts as complete,
            // which also avoids dividing by zero.
            const auto percent = totalBytes == 0 ? 100 : static_cast<int>(doneBytes * 100 / totalBytes);
            bar.draw(percent,
                     "compressed " + std::to_string(done) + " of " + std::to_string(total) + " files");
        };
    BuildResult result;
    try {
        result = buildSite(options, progress);
    } catch (...) {
        // The line of the bar is still open when a build fails. Ending it before the exception
        // moves on lets the message from runPublish start on a line of its own.
        bar.finish();
        throw;
    }
    bar.finish();
    // Warnings wait until the bar's line has ended, since both outputs may go to the same
    // terminal.
    for (const auto& warning : result.warnings)
        console.err << program << ": warning: " << terminalText(warning) << '\n';
    console.out << "Published " << result.listed << " files in "
                << terminalLine((options.out / options.manifestName).string()) << ": "
                << result.compressed.size() << " compressed, " << result.kept << " unchanged, "
                << result.removed << " removed; " << megabytes(result.sourceBytes) << " -> "
                << megabytes(result.containerBytes) << "; " << result.indexed << " with a chunk index\n";
    reportUpdateCosts(result.updateCosts, console.out);
    // By now the new manifest is in place. If signing throws, the command ends with exitFailure
    // although the build itself has been published.
    if (key) {
        warnOfUnexpectedSite(options.out / options.manifestName, site, console.err);
        reportSigned(signPublishedFile(options.out / options.manifestName, *key, secondsNow(), site),
                     console.out);
    }
    return exitSuccess;
}

int runKeygen(const std::vector<std::string>& args, ConsoleStreams& console) {
    const ParsedArgs parsed = parseArgs(args, {}, {});
    if (parsed.help) {
        console.out << keygenHelp;
        return exitSuccess;
    }
    expectPositional(parsed, 1, "KEYFILE");
    // The secret goes only into the file; what is printed below is the public half derived from
    // it.
    const SecretKey key = generateSecretKey();
    // Comes before the printing, so that if the write throws, no public key is shown that has no
    // secret key on disk to match it.
    writeSecretKeyFile(parsed.positional[0], key);
    console.out << "Wrote the secret key to " << terminalLine(parsed.positional[0])
                << " (owner-only; keep it secret)\n"
                << "Public key: " << publicKeyText(key.publicKey()) << '\n'
                << "Build the launcher with -DPATCHMERE_PUBLIC_KEY=" << publicKeyText(key.publicKey())
                << '\n';
    return exitSuccess;
}

int runSign(const std::vector<std::string>& args, ConsoleStreams& console) {
    const ParsedArgs parsed = parseArgs(args, {"--site"}, {});
    if (parsed.help) {
        console.out << signHelp;
        return exitSuccess;
    }
    expectPositional(parsed, 2, "KEYFILE and FILE");
    const std::filesystem::path file = parsed.positional[1];
    // The site is settled before the key file is opened, so a wrong site ends as a usage error
    // without the secret key being read.
    const std::string site = siteOption(parsed, file);
    const SecretKey key = readSecretKeyFile(parsed.positional[0]);
    // Printed before the signing, so the warning is there even if signing then fails.
    warnOfUnexpectedSite(file, site, console.err);
    reportSigned(signPublishedFile(file, key, secondsNow(), site), console.out);
    return exitSuccess;
}

// Publishes first and signs second, since the signature is made over the description file that
// publishLauncher has written. Neither --version nor --platform has a default, because a guess
// would be offered to players as fact.
int runLauncher(const std::vector<std::string>& args, ConsoleStreams& console) {
    const ParsedArgs parsed = parseArgs(args, {"--version", "--platform", "--sign"}, {});
    if (parsed.help) {
        console.out << launcherHelp;
        return exitSuccess;
    }
    expectPositional(parsed, 2, "EXE and OUT");
    const auto versionText = parsed.values.find("--version");
    if (versionText == parsed.values.end())
        throw UsageError("--version V is required");
    // Parsed here so that malformed text counts as a usage error; from this point on only the
    // parsed version is used, for publishing and in the report.
    const auto version = LauncherVersion::parse(versionText->second);
    if (!version)
        throw UsageError("--version takes 1 to 4 numbers separated by \".\" (as 1.06), not \"" +
                         versionText->second + "\"");
    const auto platformText = parsed.values.find("--platform");
    if (platformText == parsed.values.end())
        throw UsageError("--platform windows or --platform linux is required");
    const auto platform = platformNamed(platformText->second);
    if (!platform)
        throw UsageError("--platform must be windows or linux, not \"" + platformText->second + "\"");
    // The key is read before anything is written, so a wrong key file leaves the channel as it was.
    std::optional<SecretKey> key;
    if (auto keyFile = parsed.values.find("--sign"); keyFile != parsed.values.end())
        key = readSecretKeyFile(keyFile->second);

    // The optional values can be dereferenced here because each empty case has thrown above. The
    // braces fill the fields by position: EXE, OUT, version, platform.
    const LauncherPublishResult result =
        publishLauncher({parsed.positional[0], parsed.positional[1], *version, *platform});
    for (const auto& warning : result.warnings)
        console.err << program << ": warning: " << terminalText(warning) << '\n';
    console.out << "Published launcher " << version->text() << " for " << platformName(*platform) << ": "
                << terminalLine(result.description.string()) << " and "
                << terminalLine(result.container.string()) << " (" << byteCount(result.size) << " -> "
                << byteCount(result.packedSize) << ")\n";
    // Only the description is signed. It carries the SHA-256 of the program, so its signature
    // vouches for the download as well. The site is fixed to the primary one, and parseArgs
    // refuses --site for this command.
    if (key)
        reportSigned(signPublishedFile(result.description, *key, secondsNow(), std::string(primarySite)), console.out);
    return exitSuccess;
}

// Gathers the problems from the containers and, if a key was given, from the signature into one
// list, and succeeds only if that list is empty.
int runVerify(const std::vector<std::string>& args, ConsoleStreams& console) {
    const ParsedArgs parsed = parseArgs(args, {"--manifest", "--public-key", "--site"}, {});
    if (parsed.help) {
        console.out << verifyHelp;
        return exitSuccess;
    }
    expectPositional(parsed, 1, "OUT");
    const std::string manifest = manifestOption(parsed);
    const std::filesystem::path out = parsed.positional[0];
    std::optional<PublicKey> key;
    std::string site;
    if (auto text = parsed.values.find("--public-key"); text != parsed.values.end()) {
        key = publicKeyOption(text->second);
        // Uses the same rule as signing, so a site signed under a name other than the default has
        // to be verified with the same --site.
        site = siteOption(parsed, out / manifest);
    } else if (parsed.values.count("--site") != 0) {
        throw UsageError("--site goes with --public-key");
    }
    auto problems = verifySite(out, manifest);
    // The signature is checked even when containers have already failed, so one run lists both
    // kinds of problem.
    if (key) {
        const auto signatureProblems = checkPublishedSignature(out / manifest, *key, site);
        problems.insert(problems.end(), signatureProblems.begin(), signatureProblems.end());
    }
    // The individual problems are the result and go to standard output; the count below goes to
    // the error output, where it remains visible when the list is redirected.
    for (const auto& problem : problems)
        console.out << terminalLine(problem.name) << ": " << terminalText(problem.problem) << '\n';
    if (!problems.empty()) {
        console.err << program << ": verify: " << problems.size() << " problem"
                    << (problems.size() == 1 ? "" : "s") << " in " << terminalLine((out / manifest).string())
                    << '\n';
        return exitFailure;
    }
    // The line is left open here so that the part about the signature can follow; it is added only
    // when a key was given, as nothing about signatures has been checked otherwise.
    console.out << terminalLine((out / manifest).string()) << ": every container is sound";
    if (key)
        console.out << ", and all is signed by that key for the site \"" << terminalLine(site) << "\"";
    console.out << '\n';
    return exitSuccess;
}

// Settles which options fit together, then runs one pass with a ConsoleWindow in place of the
// launcher's window. The pass can end in three ways: complete, left early, or by an exception, of
// which ProgramEnd is handled apart.
int runSync(const std::vector<std::string>& args, ConsoleStreams& console) {
    const ParsedArgs parsed =
        parseArgs(args, {"--manifest", "--server", "--jobs", "--public-key", "--numbers"}, {"--yes", "--no", "--repair"});
    if (parsed.help) {
        console.out << syncHelp;
        return exitSuccess;
    }
    expectPositional(parsed, 2, "URL and FOLDER");
    if (parsed.flags.count("--yes") != 0 && parsed.flags.count("--no") != 0)
        throw UsageError("--yes and --no exclude each other");
    SyncOptions options;
    options.url = parsed.positional[0];
    options.folder = parsed.positional[1];
    options.manifestName = manifestOption(parsed);
    if (auto server = parsed.values.find("--server"); server != parsed.values.end())
        options.serverName = server->second;
    if (auto jobs = parsed.values.find("--jobs"); jobs != parsed.values.end())
        options.jobs = static_cast<unsigned>(parseNumber(jobs->second, "--jobs", 1, 16));
    // The two checks on the server name mirror each other: the secondary pass needs it to form its
    // target folder, while for the primary pass it would have no meaning and points to a mix-up of
    // manifests.
    if (options.manifestName == "MASTER2.DAT" && options.serverName.empty())
        throw UsageError("MASTER2.DAT needs --server NAME (its files go to FOLDER/NAME.files)");
    if (options.manifestName == "MASTER1.DAT" && !options.serverName.empty())
        throw UsageError("--server goes with MASTER2.DAT only");
    if (auto text = parsed.values.find("--public-key"); text != parsed.values.end())
        options.publicKey = publicKeyOption(text->second);
    if (auto numbers = parsed.values.find("--numbers"); numbers != parsed.values.end()) {
        // Has to come after --public-key has been read, since it tests the parsed key. Publication
        // numbers are taken from checked signatures, so without a key there would be nothing to
        // store in the file.
        if (!options.publicKey)
            throw UsageError("--numbers goes with --public-key");
        options.numbersFile = numbers->second;
    }
    options.repair = parsed.flags.count("--repair") != 0;

    // With neither flag the questions go to standard input. Both flags together have been refused
    // above, so the order of the two tests below does not matter.
    PromptAnswer answers = PromptAnswer::Ask;
    if (parsed.flags.count("--yes") != 0)
        answers = PromptAnswer::Yes;
    else if (parsed.flags.count("--no") != 0)
        answers = PromptAnswer::No;
    ConsoleWindow window(console.out, console.in, answers, console.outIsTerminal);
    // The error output says why as well, for whoever keeps only that of a run.
    const auto reportLastError = [&] {
        // The window may hold no error, for example when the operator simply answered No; then
        // nothing is added.
        if (!window.lastError().empty())
            console.err << program << ": sync: the last error: " << terminalText(window.lastError()) << '\n';
    };
    bool complete = false;
    try {
        complete = syncSite(options, window);
    } catch (const ProgramEnd&) {
        // Ends a line the window may have left open, so that the error text does not run on from
        // it. Each way out of the pass does this before anything else is printed.
        window.finishLine();
        // The handler for ProgramEnd in runPublish prints only a fixed sentence, so the cause has
        // to be printed here, while the window that knows it still exists.
        reportLastError();
        throw;
    } catch (...) {
        // Other exceptions bring their own message, which runPublish prints, so the last error is
        // not reported here.
        window.finishLine();
        throw;
    }
    window.finishLine();
    // A false result means the pass returned without going through every file. That counts as a
    // failure even though no exception was thrown, so that scripts notice the folder is not
    // current.
    if (!complete) {
        reportLastError();
        console.err << program << ": sync: the pass was left early; " << terminalLine(options.folder.string())
                    << " is not up to date\n";
        return exitFailure;
    }
    return exitSuccess;
}

int runServe(const std::vector<std::string>& args, ConsoleStreams& console) {
    const ParsedArgs parsed = parseArgs(args, {"--port", "--bind"}, {});
    if (parsed.help) {
        console.out << serveHelp;
        return exitSuccess;
    }
    expectPositional(parsed, 1, "DIR");
    // Port 0 leaves the choice to the system; the port actually in use is shown through
    // server.url(), which is read after the start.
    int port = 0;
    if (auto value = parsed.values.find("--port"); value != parsed.values.end())
        port = parseNumber(value->second, "--port", 0, 65535);
    std::string bind = "127.0.0.1";
    if (auto value = parsed.values.find("--bind"); value != parsed.values.end())
        bind = value->second;

    // Before the server's threads exist: they must not take the stop request for themselves.
    StopRequest stop;
#ifndef _WIN32
    // Each connection holds a descriptor; the usual soft limit of 1024 would cap them well below
    // what the server allows.
    rlimit files{};
    // Raises the soft limit to the hard one, which a process may do without special rights. If
    // either call fails the server still starts, only with room for fewer connections.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
    // The server gets a pointer to the output stream for its request log, so the stream has to
    // outlive the server; it belongs to the caller of runServe and does.
    SiteServer server(parsed.positional[0], &console.out);
    server.start(bind, port);
    if (bind != "127.0.0.1" && bind != "::1" && bind != "localhost")
        console.err << program << ": warning: serving to the network on " << terminalLine(bind) << '\n';
    // Flushed with endl because the next step blocks: a script reading this through a pipe would
    // otherwise wait for the URL while it sat in the buffer.
    console.out << "Serving " << terminalLine(parsed.positional[0]) << " read-only at " << server.url()
                << std::endl;
    // Blocks the main thread until a stop is requested; meanwhile requests are answered on the
    // server's own threads.
    const std::string reason = stop.wait();
    console.out << "Stopping (" << reason << ")" << std::endl;
    server.stop();
    return exitSuccess;
}

} // namespace

// Maps every outcome to one of three exit codes: exitSuccess, exitFailure, or exitUsage for a
// command line that could not be understood. Exceptions derived from std::exception, and
// ProgramEnd, end here and do not reach the caller.
int runPublish(const std::vector<std::string>& args, ConsoleStreams& console) {
    // The test for an empty list has to come first, since args[0] does not exist then.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? console.err : console.out) << mainHelp;
        // Help that was asked for is a success, but an empty command line is an error, so a script
        // that loses its arguments does not appear to have worked.
        return args.empty() ? exitUsage : exitSuccess;
    }
    const std::string& command = args[0];
    try {
        if (command == "build")
            return runBuild(args, console);
        if (command == "verify")
            return runVerify(args, console);
        if (command == "sync")
            return runSync(args, console);
        if (command == "serve")
            return runServe(args, console);
        if (command == "keygen")
            return runKeygen(args, console);
        if (command == "sign")
            return runSign(args, console);
        if (command == "launcher")
            return runLauncher(args, console);
        // The name is whatever was typed, so it passes through terminalLine before it is printed.
        console.err << program << ": unknown command \"" << terminalLine(command) << "\"\n\n" << mainHelp;
        return exitUsage;
    } catch (const UsageError& error) {
        // Only a known command gets this far, because an unknown one returns above without
        // throwing; the hint can therefore name a help text that exists.
        console.err << program << " " << command << ": " << terminalText(error.what()) << "\n(see \""
                    << program << " " << command << " --help\")\n";
        return exitUsage;
    } catch (const ProgramEnd&) {
        // ProgramEnd stands for the point where the launcher itself would exit. Here it becomes a
        // normal return with a failure code, so destructors run; runSync has already printed the
        // cause if there was one.
        console.err << program << ": " << command << ": the update pass ended the program\n";
        return exitFailure;
    } catch (const std::exception& error) {
        // Has to be the last handler, being the most general. It covers failures of the work
        // itself, such as a key file that cannot be read, so it gives no pointer to the help.
        console.err << program << ": " << terminalText(error.what()) << '\n';
        return exitFailure;
    }
}

} // namespace patchmere
