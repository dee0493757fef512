/*
 * Fetches one text value through QSettings, from the per-user store or from a given INI file; the
 * two overloads differ only in the store they open.
 */
#include "app/AdminSetting.h"

#include <QSettings>

namespace patchmere {

namespace {

constexpr const char* adminKey = "Options/ADMIN";

std::string readFrom(const QSettings& settings) {
    // The text leaves Qt in the local 8-bit encoding; a missing key yields the empty default.
    return settings.value(adminKey, QString()).toString().toLocal8Bit().toStdString();
}

} // namespace

std::string readAdminSetting() {
#ifdef _WIN32
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "VB and VBA Program Settings",
                             "Kelvane");
#else
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Kelvane");
#endif
    return readFrom(settings);
}

std::string readAdminSetting(const QString& iniFile) {
    const QSettings settings(iniFile, QSettings::IniFormat);
    return readFrom(settings);
}

} // namespace patchmere
