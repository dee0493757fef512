/*
 * Hands a container to a python3 child process and turns that process's exit status into a test
 * result.
 */
#include "testkit/PythonZlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace patchmere::testkit {

bool pythonZlibPresent() {
    // The static initializer starts python3 once per process; later calls return the stored
    // answer.
    static const bool present = std::system("python3 -c \"import zlib\" >/dev/null 2>&1") == 0;
    return present;
}

void inflateWithPython(const std::filesystem::path& container, const std::filesystem::path& output) {
    // A failed assert or a zlib error ends the script before its last line, so a refused container
    // leaves output untouched.
    const std::string script =
        "import sys, zlib\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "size = int.from_bytes(data[:4], 'little', signed=True)\n"
        "reader = zlib.decompressobj()\n"
        "out = reader.decompress(data[4:])\n"
        "assert reader.eof, 'the stream does not end'\n"
        "assert not reader.unused_data, 'bytes after the stream'\n"
        "assert len(out) == size, 'inflated %d bytes, the header says %d' % (len(out), size)\n"
        "open(sys.argv[2], 'wb').write(out)\n";
    // The script travels inside double quotes, so its own Python strings have to use single ones.
    const std::string command =
        "python3 -c \"" + script + "\" '" + container.string() + "' '" + output.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "python3's zlib refused " << container;
}

} // namespace patchmere::testkit
