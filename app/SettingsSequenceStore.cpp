#include "app/SettingsSequenceStore.h"

#include "support/RuntimeError.h"

#include <QByteArray>
#include <QSettings>

namespace patchmere {

namespace {

// Sites are URLs, whose "/" would open nested groups in the store: each is kept under its
// hexadecimal spelling instead.
QString keyOf(const std::string& site) {
    return "Signatures/" +
           QString::fromLatin1(QByteArray(site.data(), static_cast<qsizetype>(site.size())).toHex());
}

} // namespace

SettingsSequenceStore::SettingsSequenceStore()
#ifdef _WIN32
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             "VB and VBA Program Settings", "Kelvane"))
#else
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Kelvane"))
#endif
{
}

SettingsSequenceStore::SettingsSequenceStore(const QString& iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

SettingsSequenceStore::~SettingsSequenceStore() = default;

std::uint64_t SettingsSequenceStore::lastAccepted(const std::string& site) {
    bool ok = false;
    const qulonglong value = m_settings->value(keyOf(site)).toString().toULongLong(&ok);
    return ok ? value : 0;
}

void SettingsSequenceStore::remember(const std::string& site, std::uint64_t sequence) {
    // Kept as text: the store's integer types do not all hold 64 unsigned bits.
    m_settings->setValue(keyOf(site), QString::number(static_cast<qulonglong>(sequence)));
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw RuntimeError("Remembering the publication number of " + site +
                           ": the settings store cannot be written");
}

} // namespace patchmere
