#include "tools/publish/PublishCommand.h"

#include <iostream>

#include <unistd.h>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    patchmere::ConsoleStreams console{std::cout, std::cerr, std::cin, ::isatty(STDOUT_FILENO) == 1};
    return patchmere::runPublish(args, console);
}
