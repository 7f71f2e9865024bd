#include "app/uConnectionForm.h"

#include "comm/uConnectionString.h"

#include <QFile>

namespace vkr {

namespace {

constexpr QLatin1String kSocketScheme("socket://");
constexpr QLatin1String kRfc2217Scheme("rfc2217://");
constexpr QLatin1String kFtdiScheme("ftdi://");

// HOST:PORT of a URL (an IPv6 address in brackets); false with the reason.
bool HostAndPort(const QString& url, const QString& rest, TBytes& host, TBytes& port, QString& error) {
    const QString form = url.left(url.size() - rest.size()) + QStringLiteral("HOST:PORT");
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
    if (!ok || n < 1 || n > 65535 || !p.front().isDigit()) {
        error = QStringLiteral("'%1': the port must be a number from 1 to 65535 (%2)").arg(url, form);
        return false;
    }
    host = h.toLocal8Bit();
    port = TBytes::number(n);
    return true;
}

TBytes BaudOf(uint32_t baud) {
    return TBytes::number(baud ? baud : kFormDefaultBaud);
}

} // namespace

TConnectionForm ConnectionFormOf(const QString& text) {
    if (text.startsWith(kSocketScheme, Qt::CaseInsensitive)) return TConnectionForm::Socket;
    if (text.startsWith(kRfc2217Scheme, Qt::CaseInsensitive)) return TConnectionForm::Rfc2217;
    if (text.startsWith(kFtdiScheme, Qt::CaseInsensitive)) return TConnectionForm::Ftdi;
    // A connection string's entries hold "=" and ";", a path does not.
    if (text.startsWith(QLatin1Char('/')) && !text.contains(QLatin1Char('=')) &&
        !text.contains(QLatin1Char(';')))
        return TConnectionForm::Device;
    return TConnectionForm::ConnectionString;
}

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

bool ConnectionStringOfForm(const QString& text, uint32_t baud, TBytes& cs, QString& error) {
    TBytes host, port;
    switch (ConnectionFormOf(text)) {
    case TConnectionForm::ConnectionString:
        cs = baud ? WithBaudRate(text.toLocal8Bit(), baud) : text.toLocal8Bit();
        return true;
    case TConnectionForm::Device:
        cs = "provider=SERIAL_PORT;device=" + QFile::encodeName(text) + ";baudrate=" + BaudOf(baud);
        return true;
    case TConnectionForm::Socket:
        if (!HostAndPort(text, text.mid(kSocketScheme.size()), host, port, error)) return false;
        cs = "provider=TCP_CLIENT;host=" + host + ";port=" + port;
        return true;
    case TConnectionForm::Rfc2217:
        if (!HostAndPort(text, text.mid(kRfc2217Scheme.size()), host, port, error)) return false;
        cs = "provider=RFC2217_CLIENT;host=" + host + ";port=" + port + ";baudrate=" + BaudOf(baud);
        return true;
    case TConnectionForm::Ftdi: {
        const QString serial = text.mid(kFtdiScheme.size());
        if (serial.isEmpty() || serial.contains(QLatin1Char(';')) || serial.contains(QLatin1Char('/'))) {
            error = QStringLiteral("'%1': give ftdi://SERIAL (the adapter's serial number, as --list-ftdi "
                                   "shows it)")
                        .arg(text);
            return false;
        }
        cs = "provider=FTD_USB;serial_number=" + serial.toLocal8Bit() + ";baudrate=" + BaudOf(baud);
        return true;
    }
    }
    return false;
}

bool ConnectionOfCsxLine(const TBytes& line, TBytes& cs, QString& error) {
    const QString text = QFile::decodeName(line).trimmed();
    if (ConnectionFormOf(text) == TConnectionForm::ConnectionString) {
        cs = line; // every byte as the file has it
        return true;
    }
    return ConnectionStringOfForm(text, 0, cs, error);
}

} // namespace vkr
