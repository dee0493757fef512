#include "update/FolderSync.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace patchmere {

FolderSyncs::~FolderSyncs() {
#ifndef _WIN32
    for (const auto& folder : m_folders) {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        ::fsync(descriptor);
        ::close(descriptor);
    }
#endif
    // Windows commits a rename's directory change with the file system's own journal.
}

} // namespace patchmere
