#pragma once

#include "signing/SequenceStore.h"

#include <QString>

#include <memory>

class QSettings;

namespace patchmere {

/// The launcher's publication numbers in the per-user settings store, beside the "ADMIN" setting
/// (application "Kelvane", section "Signatures", one value per place: a site and its file).
class SettingsSequenceStore : public SequenceStore {
public:
    /// The user's own store.
    SettingsSequenceStore();
    /// An INI file instead of the user's store (tests).
    explicit SettingsSequenceStore(const QString& iniFile);
    ~SettingsSequenceStore() override;

    /// 0 when the place has no number. Throws RuntimeError when the store cannot be read or the
    /// value is not a number: read as 0 it would let an older publication in again.
    std::uint64_t lastAccepted(const std::string& place) override;
    /// Throws RuntimeError when the store cannot be written.
    void remember(const std::string& place, std::uint64_t sequence) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace patchmere
