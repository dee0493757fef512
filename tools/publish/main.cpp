/*
 * Passes the command line without the program's name, the standard streams and whether output goes
 * to a terminal to runPublish(), whose result becomes the exit code.
 */
#include "tools/publish/PublishCommand.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool outputIsTerminal() {
#ifdef _WIN32
    return ::_isatty(::_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) == 1;
#endif
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    patchmere::ConsoleStreams console{std::cout, std::cerr, std::cin, outputIsTerminal()};
    return patchmere::runPublish(args, console);
}
