// The run's log: lines appended after a timestamp, made safe to read, rotated at a size, written
// whole from many threads at once, and a run that goes on when no place can be written.
#include "support/RunLog.h"
#include "support/UrlCredentials.h"
#include "support/UserStateFolder.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::TempDir;
using testkit::writeFile;

#ifdef _WIN32
constexpr std::string_view lineEnd = "\r\n";
#else
constexpr std::string_view lineEnd = "\n";
#endif

// "2026-12-16 07:05:27.123 +01:00 " before each line's text: 'd' stands for a digit, '+' for a sign.
constexpr std::string_view stampShape = "dddd-dd-dd dd:dd:dd.ddd +dd:dd ";

// The line's text after its stamp, or nothing when it does not start with one.
std::optional<std::string> textAfterStamp(const std::string& line) {
    if (line.size() < stampShape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < stampShape.size(); ++i) {
        const char c = line[i];
        const char want = stampShape[i];
        const bool fits = want == 'd'   ? c >= '0' && c <= '9'
                          : want == '+' ? c == '+' || c == '-'
                                        : c == want;
        if (!fits)
            return std::nullopt;
    }
    return line.substr(stampShape.size());
}

// The texts of the file's lines, in order; fails the test at a line that is not stamped and whole.
std::vector<std::string> loggedTexts(const fs::path& file) {
    std::vector<std::string> texts;
    if (!fs::exists(file))
        return texts;
    const std::string content = readFile(file);
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find(lineEnd, start);
        if (end == std::string::npos) {
            ADD_FAILURE() << file << " ends in the middle of a line: " << content.substr(start);
            break;
        }
        const std::string line = content.substr(start, end - start);
        if (const auto text = textAfterStamp(line))
            texts.push_back(*text);
        else
            ADD_FAILURE() << file << " holds a line without its timestamp: " << line;
        start = end + lineEnd.size();
    }
    return texts;
}

TEST(RunLogTest, EachRunAppendsStampedLinesAndNothingGoesAnywhereWithoutAnOpenLog) {
    TempDir dir;
    const fs::path file = dir / "patchmere.log";
    runLog("before any log is open");
    {
        RunLog log({file});
        EXPECT_EQ(log.file(), file);
        runLog("first run starts");
        runLog("first run ends");
    }
    runLog("between the runs");
    {
        RunLog log({file});
        runLog("second run starts");
    }
    const std::vector<std::string> expected{"first run starts", "first run ends", "second run starts"};
    EXPECT_EQ(loggedTexts(file), expected);
}

TEST(RunLogTest, OutsideTextCanNeitherBreakALineNorLeaveCredentials) {
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"a line feed cannot start a forged line", "name\n2026-01-01 00:00:00.000 +00:00 forged",
         "name\\x0A2026-01-01 00:00:00.000 +00:00 forged"},
        {"CR, tab and escape are shown", "a\rb\tc\x1b[2Jd", "a\\x0Db\\x09c\\x1B[2Jd"},
        {"a byte outside UTF-8 is shown", "caf\xe9", "caf\\xE9"},
        {"UTF-8 stays as it is", "Tidewell \xc3\xa9t\xc3\xa9", "Tidewell \xc3\xa9t\xc3\xa9"},
        {"credentials leave the URL", "transfer failed: http://joe:s3cret@127.0.0.1:8080/update/a.zlib: 404",
         "transfer failed: http://127.0.0.1:8080/update/a.zlib: 404"},
        {"credentials with a control character in them go too",
         "https://joe:pa\x01ss@host/x", "https://host/x"},
    };
    TempDir dir;
    const fs::path file = dir / "patchmere.log";
    {
        RunLog log({file});
        for (const Case& c : cases)
            runLog(c.text);
    }
    const std::vector<std::string> texts = loggedTexts(file);
    ASSERT_EQ(texts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(texts[i], cases[i].logged) << cases[i].name;
}

TEST(RunLogTest, CredentialsAreRemovedFromEveryUrlAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> inText{
        {"no URL", "nothing to see @ here", "nothing to see @ here"},
        {"URL without credentials", "http://127.0.0.1:8080/update/", "http://127.0.0.1:8080/update/"},
        {"user and password", "http://joe:pw@host/update/", "http://host/update/"},
        {"user only", "https://joe@host", "https://host"},
        {"an @ in the password, unencoded", "http://joe:p@ss@host:81/x", "http://host:81/x"},
        {"a blank in the password, unencoded", "http://joe:my pass@host/x", "http://host/x"},
        {"an @ in the path stays", "http://host/a@b.zlib", "http://host/a@b.zlib"},
        {"an @ in the query stays", "http://host?who=a@b", "http://host?who=a@b"},
        {"a backslash ends the authority", "http://host\\a@b", "http://host\\a@b"},
        {"every URL of the text", "OpenURL http://a:b@one/x: redirected to https://c:d@two/y",
         "OpenURL http://one/x: redirected to https://two/y"},
        {"a URL at the very end", "host http://u:p@h", "host http://h"},
        // Rather too much than a password: text up to an @ after a URL without a path goes too.
        {"an @ after a URL without a path", "http://host: asked for a@b/c", "http://b/c"},
        {"a lone separator", "://", "://"},
        {"a word without a scheme", "OpenURL joe:pw@host/main/MASTER2.DAT: refused",
         "OpenURL host/main/MASTER2.DAT: refused"},
        {"a quoted word without a scheme", "base \"joe:pw@host/main/\"", "base \"host/main/\""},
        {"an @ after the first / of a word stays", "DownloadFile maps/a@b.zlib", "DownloadFile maps/a@b.zlib"},
        {"an @ in a word without a / stays", "mail joe@example.org", "mail joe@example.org"},
    };
    for (const Case& c : inText)
        EXPECT_EQ(withoutUrlCredentials(c.text), c.expected) << c.name;

    const std::vector<Case> wholeUrls{
        {"with its scheme", "https://joe:pw@host:8443/update/", "https://host:8443/update/"},
        {"without a scheme, as a server list may give it", "joe:pw@host/main/", "host/main/"},
        {"without credentials", "10.0.0.5/main/", "10.0.0.5/main/"},
        {"a :// in the path is no scheme", "host/a://b@c/", "host/a://b@c/"},
        {"an @ only in the path", "host/a@b", "host/a@b"},
        {"empty", "", ""},
    };
    for (const Case& c : wholeUrls)
        EXPECT_EQ(urlWithoutCredentials(c.text), c.expected) << c.name;
}

TEST(RunLogTest, AFullFileBecomesTheOlderOneAndTheLogStaysSmall) {
    TempDir dir;
    const fs::path file = dir / "patchmere.log";
    const fs::path older = dir / "patchmere.log.1";
    constexpr std::uintmax_t limit = 400;
    // A file left by an earlier run that is already full rotates before the first new line.
    writeFile(file, std::string(limit, '#'));
    writeFile(older, "the run before the last one");
    std::vector<std::string> written;
    {
        RunLog log({file}, limit);
        for (int i = 0; i < 40; ++i) {
            written.push_back("line " + std::to_string(i) + " of the run");
            runLog(written.back());
        }
    }
    EXPECT_LE(fs::file_size(file), limit);
    EXPECT_LE(fs::file_size(older), limit);
    // What both files hold is the newest lines, in order, ending with the last one written.
    std::vector<std::string> kept = loggedTexts(older);
    const std::vector<std::string> current = loggedTexts(file);
    ASSERT_FALSE(current.empty());
    kept.insert(kept.end(), current.begin(), current.end());
    ASSERT_GE(kept.size(), 2u);
    ASSERT_LT(kept.size(), written.size()) << "the oldest lines must be gone";
    const std::vector<std::string> newest(written.end() - static_cast<std::ptrdiff_t>(kept.size()), written.end());
    EXPECT_EQ(kept, newest);
}

TEST(RunLogTest, ALineLongerThanTheLimitIsStillWrittenWhole) {
    TempDir dir;
    const fs::path file = dir / "patchmere.log";
    const std::string longLine(300, 'x');
    {
        RunLog log({file}, 100);
        runLog("short");
        runLog(longLine);
        runLog("after");
    }
    EXPECT_EQ(loggedTexts(dir / "patchmere.log.1"), std::vector<std::string>{longLine});
    EXPECT_EQ(loggedTexts(file), std::vector<std::string>{"after"});
}

TEST(RunLogTest, ManyThreadsWritingAtOnceLeaveEveryLineWholeAndOnce) {
    constexpr int threads = 8;
    constexpr int linesEach = 300;
    for (const std::uintmax_t limit : {RunLog::defaultRotationBytes, std::uintmax_t{16 * 1024}}) {
        SCOPED_TRACE("rotation at " + std::to_string(limit) + " bytes");
        TempDir dir;
        const fs::path file = dir / "patchmere.log";
        {
            RunLog log({file}, limit);
            std::vector<std::thread> writers;
            for (int t = 0; t < threads; ++t)
                writers.emplace_back([t] {
                    for (int i = 0; i < linesEach; ++i)
                        runLog("writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                               std::string(20, static_cast<char>('a' + t)));
                });
            for (auto& writer : writers)
                writer.join();
        }
        std::vector<std::string> texts = loggedTexts(dir / "patchmere.log.1");
        const std::vector<std::string> current = loggedTexts(file);
        texts.insert(texts.end(), current.begin(), current.end());
        // Each writer's lines that are kept follow each other in its order, each once.
        std::map<int, int> nextOf;
        for (const std::string& text : texts) {
            // "writer <t> line <i> " and twenty times the writer's letter.
            std::istringstream words(text);
            std::string writerWord, lineWord, letters;
            int writer = -1;
            int line = -1;
            ASSERT_TRUE(words >> writerWord >> writer >> lineWord >> line >> letters) << text;
            ASSERT_TRUE(writerWord == "writer" && lineWord == "line" && writer >= 0 && writer < threads &&
                        words.peek() == std::char_traits<char>::eof())
                << text;
            EXPECT_EQ(letters, std::string(20, static_cast<char>('a' + writer))) << text;
            if (nextOf.contains(writer)) {
                EXPECT_EQ(line, nextOf[writer]) << text;
            }
            nextOf[writer] = line + 1;
        }
        // Without a rotation every line is there; with one, a writer that finished early may have
        // lost all of its lines to it.
        if (limit == RunLog::defaultRotationBytes) {
            EXPECT_EQ(texts.size(), std::size_t{threads * linesEach});
            for (int t = 0; t < threads; ++t)
                EXPECT_EQ(nextOf[t], linesEach) << "writer " << t << " lost lines";
        } else {
            EXPECT_FALSE(fs::exists(dir / "patchmere.log.2"));
            EXPECT_LE(fs::file_size(file), limit);
        }
    }
}

TEST(RunLogTest, AnUnwritablePlaceFallsBackToTheNextAndNoPlaceAtAllStopsNothing) {
    TempDir dir;
    // A name under a file cannot be created, nor a file where a folder stands: unwritable for
    // every user, the administrator too.
    writeFile(dir / "not-a-folder", "a file");
    fs::create_directories(dir / "taken" / "patchmere.log");
    const fs::path underAFile = dir / "not-a-folder" / "patchmere.log";
    const fs::path aFolder = dir / "taken" / "patchmere.log";
    const fs::path fallback = dir / "state" / "patchmere" / "patchmere.log";

    for (const fs::path& unwritable : {underAFile, aFolder}) {
        SCOPED_TRACE(unwritable.string());
        {
            RunLog log({unwritable, fallback});
            EXPECT_EQ(log.file(), fallback) << "the missing folders of the fallback are created";
            runLog("went to the fallback");
        }
        EXPECT_EQ(loggedTexts(fallback), std::vector<std::string>{"went to the fallback"});
        fs::remove(fallback);
    }

    RunLog nowhere({underAFile, aFolder});
    EXPECT_TRUE(nowhere.file().empty());
    runLog("this line has no place to go");
    EXPECT_FALSE(fs::exists(underAFile));
}

TEST(RunLogTest, ANewLogTakesOverAndTheOldOneEndingDoesNotStopIt) {
    TempDir dir;
    std::optional<RunLog> first(std::in_place, std::vector<fs::path>{dir / "first.log"});
    runLog("to the first");
    RunLog second({dir / "second.log"});
    runLog("to the second");
    first.reset();
    runLog("still to the second");
    EXPECT_EQ(loggedTexts(dir / "first.log"), std::vector<std::string>{"to the first"});
    const std::vector<std::string> expected{"to the second", "still to the second"};
    EXPECT_EQ(loggedTexts(dir / "second.log"), expected);
}

// Sets an environment variable (or removes it) for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* previous = std::getenv(name))
            m_previous = previous;
        set(value);
    }
    ~ScopedVariable() { set(m_previous); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        _putenv_s(m_name, value ? value->c_str() : "");
#else
        if (value)
            setenv(m_name, value->c_str(), 1);
        else
            unsetenv(m_name);
#endif
    }
    const char* m_name;
    std::optional<std::string> m_previous;
};

TEST(RunLogTest, TheUserStateFolderComesFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> stateHome;
        std::optional<std::string> home;
        std::optional<std::string> localAppData;
        std::optional<fs::path> expected;
    };
#ifdef _WIN32
    const std::vector<Case> cases{
        {"the local application data", std::nullopt, std::nullopt, "C:\\Users\\joe\\AppData\\Local",
         fs::path("C:\\Users\\joe\\AppData\\Local") / "Patchmere"},
        {"none", std::nullopt, std::nullopt, "", std::nullopt},
    };
#else
    const std::vector<Case> cases{
        {"XDG_STATE_HOME first", "/srv/state", "/home/joe", std::nullopt, fs::path("/srv/state/patchmere")},
        {"an empty XDG_STATE_HOME counts as unset", "", "/home/joe", std::nullopt,
         fs::path("/home/joe/.local/state/patchmere")},
        {"HOME without XDG_STATE_HOME", std::nullopt, "/home/joe", std::nullopt,
         fs::path("/home/joe/.local/state/patchmere")},
        {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
#endif
    for (const Case& c : cases) {
        ScopedVariable stateHome("XDG_STATE_HOME", c.stateHome);
        ScopedVariable home("HOME", c.home);
        ScopedVariable localAppData("LOCALAPPDATA", c.localAppData);
        EXPECT_EQ(userStateFolder(), c.expected) << c.name;
    }
}

} // namespace
} // namespace patchmere
