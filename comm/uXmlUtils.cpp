/*
 * Reads attributes from XML elements, falling back to a default, and interprets their text as
 * booleans or decimal numbers. ReadOptionFlags builds on ReadAttribute and TryBooleanText, and
 * leaves the caller's values standing where the element says nothing usable.
 */
#include "comm/uXmlUtils.h"

#include "platform/uConvert.h"
#include "platform/uExceptions.h"

#include <QLocale>

namespace vkr {

QVariant ReadAttribute(const QDomElement& element, const QString& name, const QVariant& def,
                       bool normalizeDecimal) {
    QVariant v = def;
    if (!element.isNull() && element.hasAttribute(name)) v = element.attribute(name);
    if (normalizeDecimal) {
        // An invalid default is returned as it is without normalizeDecimal; with it, a missing
        // attribute then raises here.
        if (!v.isValid()) throw EXmlError(QStringLiteral("Variant is Empty !!!! ***"));
        if (v.isNull()) throw EXmlError(QStringLiteral("Variant is Null !!!! ***"));
        // The result is now text even if def was a number, and the default is normalized like an
        // attribute.
        v = NormalizeDecimalSeparator(v.toString());
    }
    return v;
}

bool TryReadAttributeText(const QDomElement& element, QString& text, const QString& name) {
    // An attribute that is present but empty counts as found and sets text to empty.
    if (element.isNull() || !element.hasAttribute(name)) return false;
    text = element.attribute(name);
    return true;
}

bool TryBooleanText(const QString& text, bool& value) {
    // Only decimal numbers count here, so "$1" or "0x1" is not boolean text.
    const QString t = text.trimmed();
    bool isNumber = false;
    const qlonglong n = t.toLongLong(&isNumber, 10);
    // Any nonzero integer is true, so "-1" is too; "1.5" is neither number nor word here and
    // leaves value untouched.
    if (isNumber) {
        value = n != 0;
        return true;
    }
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    return false;
}

void ReadOptionFlags(const QDomElement& element, bool& enabled, bool& visible, QString& defaultText) {
    if (element.isNull()) return;
    bool b = false;
    // A missing attribute reads as "no", which TryBooleanText does not recognize, so the flag
    // keeps its value; "0" or "false" is needed to clear it.
    if (TryBooleanText(ReadAttribute(element, QStringLiteral("enable"), QStringLiteral("no")).toString(), b))
        enabled = b;
    if (TryBooleanText(ReadAttribute(element, QStringLiteral("visible"), QStringLiteral("no")).toString(), b))
        visible = b;
    defaultText = ReadAttribute(element, QStringLiteral("default"), defaultText).toString();
}

QString NormalizeDecimalSeparator(const QString& text) {
    // With a decimal comma "1.5" becomes "1,5", with a point the reverse; any other separator
    // leaves the text unchanged.
    const QString sep = QLocale::system().decimalPoint();
    QString r = text;
    if (sep == QLatin1String(","))
        r.replace(QLatin1Char('.'), QLatin1Char(','));
    else if (sep == QLatin1String("."))
        r.replace(QLatin1Char(','), QLatin1Char('.'));
    return r;
}

bool VariantToBool(const QVariant& v) {
    // Every other type, numbers included, is judged by its text.
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    return StrToBool(v.toString());
}

} // namespace vkr
