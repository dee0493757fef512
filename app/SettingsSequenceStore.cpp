#include "app/SettingsSequenceStore.h"

#include "support/RuntimeError.h"

#include <QByteArray>
#include <QSettings>

namespace patchmere {

namespace {

// A place holds a server's name in the ANSI code page, which the store's keys do not keep as bytes,
// and a "/" there would open nested groups: each place is kept under its hexadecimal spelling.
QString keyOf(const std::string& place) {
    return "Signatures/" +
           QString::fromLatin1(QByteArray(place.data(), static_cast<qsizetype>(place.size())).toHex());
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

std::uint64_t SettingsSequenceStore::lastAccepted(const std::string& place) {
    // A number that cannot be read is no reason to accept an older publication again.
    if (m_settings->status() != QSettings::NoError)
        throw RuntimeError("Reading the publication number of " + place +
                           ": the settings store cannot be read");
    const QString key = keyOf(place);
    if (!m_settings->contains(key))
        return 0;
    bool ok = false;
    const qulonglong value = m_settings->value(key).toString().toULongLong(&ok);
    if (!ok)
        throw RuntimeError("Reading the publication number of " + place + ": the settings store holds \"" +
                           m_settings->value(key).toString().toStdString() + "\", not a number");
    return value;
}

void SettingsSequenceStore::remember(const std::string& place, std::uint64_t sequence) {
    // Kept as text: the store's integer types do not all hold 64 unsigned bits.
    m_settings->setValue(keyOf(place), QString::number(static_cast<qulonglong>(sequence)));
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw RuntimeError("Remembering the publication number of " + place +
                           ": the settings store cannot be written");
}

} // namespace patchmere
