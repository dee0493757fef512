/*
 * Converts between the program's 8-bit text and Qt's Unicode strings, with line breaks changed
 * only for display.
 */
#include "qtui/QtText.h"

namespace patchmere {

QString fromAnsi(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

std::string toAnsi(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

QString displayText(const std::string& text) {
    return fromAnsi(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace patchmere
