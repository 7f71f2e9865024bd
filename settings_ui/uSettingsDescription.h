#pragma once
// The built-in settings description: which connection kinds the settings area
// offers, their options' flags and defaults, and the "CS" element that carries the
// connection string of the next scan. Kept in memory only.

#include <QDomDocument>
#include <QString>

namespace vkr {

// The description's XML text as built into the window.
const QString& SettingsDescriptionXml();

// Parses text (the built-in description by default) into doc; raises EXmlError
// with the parser's message when the text is not well-formed XML.
void LoadSettingsDescription(QDomDocument& doc, const QString& text = SettingsDescriptionXml());

// root/"CS" and root/"Connection" of a loaded description (null when absent).
QDomElement CsElement(const QDomDocument& doc);
QDomElement ConnectionElement(const QDomDocument& doc);

} // namespace vkr
