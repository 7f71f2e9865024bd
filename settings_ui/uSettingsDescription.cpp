#include "settings_ui/uSettingsDescription.h"

#include "platform/uExceptions.h"
#include "settings_ui/uChannelKindUi.h"

namespace vkr {

const QString& SettingsDescriptionXml() {
    // Each kind's options, in the chooser's order. A converter's address defaults to
    // loopback: it serves the built-in simulated bus, and a user types the real one anyway.
    const auto kindsXml = [] {
        QString text;
        for (const TChannelKindUi* ui : ChannelKindUis())
            text += QLatin1String(ui->descriptionXml);
        return text;
    };
    static const QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<root>
  <CS connectionstring=""/>
  <Connection visible="true" enable="true" default="COM">
)") + kindsXml() + QStringLiteral(R"(  </Connection>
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
