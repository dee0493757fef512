#pragma once

#include "signing/SequenceStore.h"

#include <QString>

#include <memory>

class QSettings;

namespace patchmere {

/// The launcher's publication numbers in the per-user settings store, beside the "ADMIN" setting
/// (application "Kelvane", section "Signatures", one value per site).
class SettingsSequenceStore : public SequenceStore {
public:
    /// The user's own store.
    SettingsSequenceStore();
    /// An INI file instead of the user's store (tests).
    explicit SettingsSequenceStore(const QString& iniFile);
    ~SettingsSequenceStore() override;

    /// 0 when the site has no number, or its value is not one (a damaged value never blocks
    /// the site's publications, it only forgets the replay guard for it).
    std::uint64_t lastAccepted(const std::string& site) override;
    /// Throws RuntimeError when the store cannot be written.
    void remember(const std::string& site, std::uint64_t sequence) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace patchmere
