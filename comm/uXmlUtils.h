#pragma once
// Reading attributes of settings elements. Element and attribute names are
// compared exactly; an absent element is a null QDomElement.

#include <QDomElement>
#include <QString>
#include <QVariant>

namespace vkr {

// The attribute's value, or def when the element is absent or lacks it.
// With normalizeDecimal the value is turned into text with the system decimal
// separator; a null value then raises EXmlError "Variant is Null !!!! ***", an
// unassigned one "Variant is Empty !!!! ***".
QVariant ReadAttribute(const QDomElement& element, const QString& name, const QVariant& def,
                       bool normalizeDecimal = false);

// True and the value when the element has the attribute; false, text unchanged, otherwise.
bool TryReadAttributeText(const QDomElement& element, QString& text, const QString& name);

// Reads the option flags "enable", "visible" and "default". The caller presets the
// three values; a flag that is absent or not boolean text keeps the preset.
void ReadOptionFlags(const QDomElement& element, bool& enabled, bool& visible, QString& defaultText);

// "." <-> "," to match the system's decimal separator; other separators leave the text alone.
QString NormalizeDecimalSeparator(const QString& text);

// Boolean text: a decimal number (0 false, other true) or "True"/"False" in any case.
bool TryBooleanText(const QString& text, bool& value);

// Converts a value read by ReadAttribute to Boolean: bool as is, text by StrToBool
// (EConvertError for anything else, the empty text included).
bool VariantToBool(const QVariant& v);

// How booleans are written to XML attributes.
inline QString BoolToXml(bool b) {
    return b ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace vkr
