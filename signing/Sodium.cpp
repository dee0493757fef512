#include "signing/Sodium.h"

#include "signing/SignatureError.h"

#include <sodium.h>

namespace patchmere {

void ensureSodium() {
    // sodium_init is itself safe to call from several threads and more than once.
    if (sodium_init() < 0)
        throw SignatureError("libsodium cannot be initialised");
}

} // namespace patchmere
