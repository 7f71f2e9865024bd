/*
 * Translates what a user may write for a connection, a device path or a URL, into the
 * "provider=...;key=value" string that channels are made from. ConnectionForms derives the
 * accepted forms from the registered kinds' fields, ConnectionFormOf picks the one a text matches,
 * and ConnectionStringOfForm builds the string. Text that matches no form is taken as a finished
 * connection string. The .CSX functions apply the same rules to a file's first line.
 */
#include "app/uConnectionForm.h"

#include "app/uChannelKinds.h"
#include "app/uCsxFile.h"
#include "comm/uConnectionString.h"

#include <QFile>

namespace vkr {

namespace {

// HOST:PORT of a URL (an IPv6 address in brackets); false with the reason.
bool HostAndPort(const QString& url, const QString& rest, TBytes& host, TBytes& port, QString& error) {
    const QString form = url.left(url.size() - rest.size()) + QStringLiteral("HOST:PORT");
    // The last colon is the separator, so a bracketed IPv6 address keeps its own: "[::1]:5000"
    // gives "[::1]" and "5000", and the brackets are then removed.
    const int colon = int(rest.lastIndexOf(QLatin1Char(':')));
    QString h = colon < 0 ? rest : rest.left(colon);
    const QString p = colon < 0 ? QString() : rest.mid(colon + 1);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    bool ok = false;
    const int n = p.toInt(&ok, 10);
    if (h.isEmpty() || h.contains(QLatin1Char('/')) || h.contains(QLatin1Char(';'))) {
        error = QStringLiteral("'%1': give %2").arg(url, form);
        return false;
    }
    // toInt accepts a sign, so the digit test refuses "+80". It comes last because a successful
    // conversion proves that p is not empty, which front() requires.
    if (!ok || n < 1 || n > 65535 || !p.front().isDigit()) {
        error = QStringLiteral("'%1': the port must be a number from 1 to 65535 (%2)").arg(url, form);
        return false;
    }
    host = h.toLocal8Bit();
    port = TBytes::number(n);
    return true;
}

// The entries a URL's rest stands for ("host=H;port=P", "serial_number=S"); false with the reason.
bool UrlEntries(const TConnectionFormOfKind& form, const QString& url, TBytes& entries, QString& error) {
    const TChannelClass& kind = *form.kind;
    // The 3 skips the "://" after the scheme.
    const QString rest = url.mid(int(qstrlen(kind.urlScheme)) + 3);
    if (kind.urlRest == TChannelClass::TUrlRest::HostPort) {
        TBytes host, port;
        if (!HostAndPort(url, rest, host, port, error)) return false;
        entries = "host=" + host + ";port=" + port;
        return true;
    }
    // A semicolon would end the entry and begin another one in the connection string.
    if (rest.isEmpty() || rest.contains(QLatin1Char(';')) || rest.contains(QLatin1Char('/'))) {
        error = QStringLiteral("'%1': give %2").arg(url, form.pattern);
        if (kind.urlValueHint) error += QStringLiteral(" (%1)").arg(QLatin1String(kind.urlValueHint));
        return false;
    }
    entries = TBytes(kind.urlValueKey) + '=' + rest.toLocal8Bit();
    return true;
}

TBytes BaudOf(uint32_t baud) {
    return TBytes::number(baud ? baud : kFormDefaultBaud);
}

} // namespace

const std::vector<TConnectionFormOfKind>& ConnectionForms() {
    static const std::vector<TConnectionFormOfKind> forms = [] {
        // Device forms come first, then HOST:PORT URLs, then single-value URLs, each group in the
        // order of ChannelKinds.
        std::vector<TConnectionFormOfKind> out;
        for (const TChannelClass* kind : ChannelKinds())
            if (kind->deviceKey) out.push_back({kind, true, QStringLiteral("DEVICE")});
        for (const auto rest : {TChannelClass::TUrlRest::HostPort, TChannelClass::TUrlRest::Value})
            for (const TChannelClass* kind : ChannelKinds())
                if (kind->urlScheme && kind->urlRest == rest)
                    out.push_back({kind, false,
                                   QLatin1String(kind->urlScheme) + QLatin1String("://") +
                                       (rest == TChannelClass::TUrlRest::HostPort
                                            ? QStringLiteral("HOST:PORT")
                                            : QLatin1String(kind->urlValueName))});
        return out;
    }();
    return forms;
}

const TConnectionFormOfKind* ConnectionFormOf(const QString& text) {
    for (const TConnectionFormOfKind& form : ConnectionForms())
        if (!form.device &&
            text.startsWith(QLatin1String(form.kind->urlScheme) + QLatin1String("://"), Qt::CaseInsensitive))
            return &form;
    // A connection string's entries hold "=" and ";", a path does not.
    if (!text.startsWith(QLatin1Char('/')) || text.contains(QLatin1Char('=')) ||
        text.contains(QLatin1Char(';')))
        return nullptr;
    // A path does not say which kind it belongs to, so the first device form serves every path.
    for (const TConnectionFormOfKind& form : ConnectionForms())
        if (form.device) return &form;
    return nullptr;
}

// Drops each existing rate and appends the new one: "a=1;baudrate=9600" with 19200 becomes
// "a=1;baudrate=19200". Entries without "=" are kept.
TBytes WithBaudRate(const TBytes& connectionString, uint32_t baud) {
    TBytes out;
    for (const TBytes& entry : SplitConnectionEntries(connectionString)) {
        const int eq = int(entry.indexOf('='));
        if (eq >= 0 && TConnectionStringReader::SameName(
                           TConnectionStringReader::WithoutBlanks(entry.left(eq)), "baudrate"))
            continue;
        out += entry + ';';
    }
    return out + "baudrate=" + TBytes::number(baud);
}

// A baud of 0 means none was given: a finished connection string then stays untouched, while a
// form whose kind has a line rate gets kFormDefaultBaud.
bool ConnectionStringOfForm(const QString& text, uint32_t baud, TBytes& cs, QString& error) {
    const TConnectionFormOfKind* form = ConnectionFormOf(text);
    if (!form) {
        cs = baud ? WithBaudRate(text.toLocal8Bit(), baud) : text.toLocal8Bit();
        return true;
    }
    TBytes entries;
    if (form->device)
        entries = TBytes(form->kind->deviceKey) + '=' + QFile::encodeName(text);
    else if (!UrlEntries(*form, text, entries, error))
        return false;
    cs = "provider=" + TBytes(form->kind->providerName) + ';' + entries;
    if (form->kind->hasLineRate) cs += ";baudrate=" + BaudOf(baud);
    return true;
}

// The decoded, trimmed text serves only to recognise and convert a form.
bool ConnectionOfCsxLine(const TBytes& line, TBytes& cs, QString& error) {
    const QString text = QFile::decodeName(line).trimmed();
    if (!ConnectionFormOf(text)) {
        cs = line; // every byte as the file has it
        return true;
    }
    return ConnectionStringOfForm(text, 0, cs, error);
}

// When reading or converting fails, cs keeps its value and message names the file and the reason.
bool ReadCsxConnection(const QString& fileName, TBytes& cs, QString& message) {
    TBytes line;
    QString error;
    switch (ReadCsxFirstLine(fileName, line, error)) {
    case TCsxRead::Ok:
        if (ConnectionOfCsxLine(line, cs, error)) return true;
        message = QStringLiteral("File \"%1\": %2").arg(fileName, error);
        return false;
    case TCsxRead::NotFound:
        message = QStringLiteral("File \"%1\" not found!").arg(fileName);
        return false;
    case TCsxRead::Unreadable:
        message = QStringLiteral("File \"%1\" could not be read: %2").arg(fileName, error);
        return false;
    }
    return false;
}

} // namespace vkr
