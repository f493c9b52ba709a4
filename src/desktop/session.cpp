/*
 * Turns catalogue texts into Qt strings and looks them up by group and key.
 */
#include "desktop/session.h"

namespace desktop {

QString uiText(const std::string& text)
{
    QString t = QString::fromStdString(text);
    // Only "\r\n" pairs change; a lone "\r" stays.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

QString Session::text(std::string_view group, std::string_view key) const
{
    return uiText(catalogue::lookupText(texts, group, key));
}

} // namespace desktop
