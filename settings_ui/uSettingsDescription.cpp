/*
 * Supplies the built-in XML description of the connection settings, parses such a description into
 * a DOM document and finds its two top-level sections. A caller loads a text first, then takes
 * elements from the filled document.
 */
#include "settings_ui/uSettingsDescription.h"

#include "platform/uExceptions.h"

namespace vkr {

// Built on first use and kept until the program ends, so the returned reference stays valid.
const QString& SettingsDescriptionXml() {
    // The converter's address defaults to loopback: it serves the built-in simulated
    // bus, and a user types the real converter's address anyway.
    static const QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <CS connectionstring=""/>
  <Connection visible="true" enable="true" default="COM">
    <COM>
      <Comport visible="true" enabled="true" default="1"/>
      <Baudrate default="9600"/>
      <Databits default="8"/>
      <DTR visible="true" enable="true" default="true"/>
      <RTS visible="true" enable="true" default="true"/>
    </COM>
    <TCP>
      <IP enable="true" default="127.0.0.1"/>
      <Port visible="true" default="10001"/>
    </TCP>
    <USB>
      <Serial enable="false"/>
      <Baudrate visible="false"/>
      <Device visible="true"/>
    </USB>
    <RFC2217>
      <IP enable="true" default="127.0.0.1"/>
      <Port visible="true" default="2217"/>
      <Baudrate default="9600"/>
      <DTR visible="true" enable="true" default="true"/>
      <RTS visible="true" enable="true" default="true"/>
    </RFC2217>
  </Connection>
</root>
)");
    return xml;
}

// Checks only that the XML is well formed; a text without the expected elements loads without an
// exception.
void LoadSettingsDescription(QDomDocument& doc, const QString& text) {
    QString err;
    int line = 0, col = 0;
    if (!doc.setContent(text, &err, &line, &col))
        throw EXmlError(
            QStringLiteral("Settings description: %1 (line %2, column %3)").arg(err).arg(line).arg(col));
}

// Looks at direct children of the root only. When there is no such element, or the document is
// empty, the result is a null element, which callers can test with isNull().
QDomElement CsElement(const QDomDocument& doc) {
    return doc.documentElement().firstChildElement(QStringLiteral("CS"));
}

QDomElement ConnectionElement(const QDomDocument& doc) {
    return doc.documentElement().firstChildElement(QStringLiteral("Connection"));
}

} // namespace vkr
