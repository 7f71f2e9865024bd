#include "comm/uPrintableText.h"

namespace vkr {

QString EscapeControls(QStringView text, qsizetype maxChars, QStringView keep) {
    const qsizetype n = maxChars >= 0 && text.size() > maxChars ? maxChars : text.size();
    QString out;
    out.reserve(n + 8);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if ((u < 0x20 || (u >= 0x7F && u <= 0x9F)) && !keep.contains(c))
            out += QString::asprintf("\\x%02X", unsigned(u));
        else
            out += c;
    }
    if (n < text.size()) out += QStringLiteral("...");
    return out;
}

} // namespace vkr
