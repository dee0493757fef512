#pragma once

#include <QCoreApplication>

namespace patchmere::apptest {

/// Delivers every call and event already queued for this thread. A test that checks that nothing
/// more happened calls it once nothing can queue more (the worker has been joined, or never ran),
/// instead of pausing for a while and hoping that was long enough.
inline void deliverQueuedCalls() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace patchmere::apptest
