#include "tools/vkrscan/uScanReport.h"

#include "app/uFoundModuleList.h"
#include "app/uVkrScanerThread.h"

#include <algorithm>

namespace vkr::cli {

QString UsageText() {
    return QStringLiteral(
        "usage: vkrscan [--no-tornex] [--no-vkr] [--format table|csv|json] [--dst] "
        "CONNECTION_STRING|FILE.CSX\n"
        "Searches the bus behind a connection for modules and lists what it finds.\n"
        "  --no-tornex      skip the TORNEX sweep (addresses 0-253)\n"
        "  --no-vkr         skip the VKR sweep (61 address characters)\n"
        "  --format FORMAT  table (default), csv or json\n"
        "  --dst            copy all bus traffic to the trace receiver (vkrtrace)\n"
        "  CONNECTION_STRING  e.g. provider=TCP_CLIENT;host=127.0.0.1;port=10001\n"
        "                     or provider=SERIAL_PORT;comport=1;baudrate=9600\n"
        "  FILE.CSX           a file whose first line is the connection string\n"
        "Exit status: 0 scan completed, 1 channel not created or not opened, 2 bad options,\n"
        "3 scan interrupted by the line (connection lost, a line that does not go quiet; the\n"
        "modules found before are listed), 130 stopped by Ctrl+C. Progress goes to stderr when\n"
        "it is a terminal.\n");
}

bool ParseOptions(const QStringList& args, TOptions& o, QString& error) {
    QStringList positional;
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (optionsEnded || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            positional << a;
        } else if (a == QLatin1String("--")) {
            optionsEnded = true;
        } else if (a == QLatin1String("--no-tornex")) {
            o.scanTornex = false;
        } else if (a == QLatin1String("--no-vkr")) {
            o.scanVkr = false;
        } else if (a == QLatin1String("--dst")) {
            o.trace = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--format") || a.startsWith(QLatin1String("--format="))) {
            QString v;
            if (a.contains(QLatin1Char('='))) {
                v = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            } else if (i + 1 < args.size()) {
                v = args[++i];
            } else {
                error = QStringLiteral("--format needs a value: table, csv or json");
                return false;
            }
            if (v == QLatin1String("table"))
                o.format = TFormat::Table;
            else if (v == QLatin1String("csv"))
                o.format = TFormat::Csv;
            else if (v == QLatin1String("json"))
                o.format = TFormat::Json;
            else {
                error = QStringLiteral("unknown format '%1': use table, csv or json").arg(v);
                return false;
            }
        } else {
            error = QStringLiteral("unknown option '%1'").arg(a);
            return false;
        }
    }
    if (o.help) return true;
    if (positional.size() != 1) {
        error = positional.isEmpty() ? QStringLiteral("a connection string or .CSX file is needed")
                                     : QStringLiteral("only one connection string or .CSX file may be given");
        return false;
    }
    o.connection = positional.first();
    return true;
}

QString SummaryText(int count) {
    if (count == 0) return QStringLiteral("No modules founded.");
    if (count == 1) return QStringLiteral("One module found.");
    return QString::asprintf("Found %d modules.", count);
}

namespace {

bool IsControl(uint8_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The cells of one row: running number, device, protocol, ADR ASCII, ADR HEX.
QStringList Cells(const TFound& f, int row, bool forText) {
    return {QString::number(row), DeviceTypeText(f.deviceType), ProtocolText(f.deviceType),
            forText && IsControl(f.address) ? QString() : AddressAsciiText(f.address),
            AddressHexText(f.address)};
}

QStringList Headers() {
    QStringList h;
    for (int c = 0; c < 5; ++c)
        h << FoundListHeaderText(c);
    return h;
}

QString CsvField(const QString& s) {
    if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) || s.contains(QLatin1Char('\n')) ||
        s.contains(QLatin1Char('\r')) || s.startsWith(QLatin1Char(' ')) || s.endsWith(QLatin1Char(' '))) {
        QString q = s;
        q.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }
    return s;
}

QString JsonString(const QString& s) {
    QString out = QStringLiteral("\"");
    for (QChar ch : s) {
        const ushort u = ch.unicode();
        switch (u) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
                out += QString::asprintf("\\u%04x", u);
            else
                out += ch;
        }
    }
    return out + QLatin1Char('"');
}

QString Table(const QList<TFound>& found) {
    QList<QStringList> rows{Headers()};
    for (int i = 0; i < found.size(); ++i)
        rows << Cells(found[i], i, true);
    QList<int> width(5, 0);
    for (const QStringList& r : rows)
        for (int c = 0; c < 5; ++c)
            width[c] = std::max(width[c], int(r[c].size()));
    QString out;
    for (const QStringList& r : rows) {
        QString line = r[0].rightJustified(width[0]);
        for (int c = 1; c < 5; ++c)
            line += QLatin1String("  ") + r[c].leftJustified(width[c]);
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

} // namespace

QByteArray FormatReport(TFormat format, const QList<TFound>& found, bool completed, const QString& summary,
                        const QString& error) {
    QString out;
    switch (format) {
    case TFormat::Table:
        if (!found.isEmpty()) out = Table(found);
        out += summary + QLatin1Char('\n');
        break;
    case TFormat::Csv: {
        QStringList h = Headers();
        for (QString& s : h)
            s = CsvField(s);
        out = h.join(QLatin1Char(',')) + QLatin1Char('\n');
        for (int i = 0; i < found.size(); ++i) {
            QStringList cells = Cells(found[i], i, true);
            for (QString& s : cells)
                s = CsvField(s);
            out += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
        }
        out += CsvField(summary) + QLatin1Char('\n');
        break;
    }
    case TFormat::Json: {
        out = QStringLiteral("{\"completed\": %1, ").arg(completed ? QStringLiteral("true") : QStringLiteral("false"));
        if (!error.isEmpty()) out += QStringLiteral("\"error\": ") + JsonString(error) + QStringLiteral(", ");
        out += QStringLiteral("\"summary\": ") + JsonString(summary) + QStringLiteral(", \"modules\": [");
        for (int i = 0; i < found.size(); ++i) {
            const QStringList c = Cells(found[i], i, false);
            out += (i == 0 ? QStringLiteral("\n  ") : QStringLiteral(",\n  ")) +
                   QStringLiteral("{\"index\": ") + QString::number(i) +
                   QStringLiteral(", \"device_type\": ") + QString::number(found[i].deviceType) +
                   QStringLiteral(", \"device\": ") + JsonString(c[1]) + QStringLiteral(", \"protocol\": ") +
                   JsonString(c[2]) + QStringLiteral(", \"address\": ") + QString::number(found[i].address) +
                   QStringLiteral(", \"adr_ascii\": ") + JsonString(c[3]) +
                   QStringLiteral(", \"adr_hex\": ") + JsonString(c[4]) + QLatin1Char('}');
        }
        out += found.isEmpty() ? QStringLiteral("]}\n") : QStringLiteral("\n]}\n");
        break;
    }
    }
    return out.toUtf8();
}

QString LateAnswerWarning(int count, int64_t first, int64_t firstDuring, int64_t droppedBytes) {
    QString w;
    if (count > 0) {
        w = QStringLiteral("warning: late answer: the module at %1 answered after the deadline, during the "
                           "probe of %2, and is listed under its own address")
                .arg(ScanAddressText(first), ScanAddressText(firstDuring));
        if (count > 1) w += QStringLiteral(" (%1 answers came late)").arg(count);
        w += QStringLiteral("; the line answers slowly: raise the deadline with --timeout");
    } else if (droppedBytes > 0) {
        w = QStringLiteral("warning: bytes arrived that belong to no answer: the line answers late or "
                           "is noisy; raise the deadline with --timeout");
    }
    if (!w.isEmpty() && droppedBytes > 0) w += QStringLiteral(" (%1 stray bytes dropped)").arg(droppedBytes);
    return w;
}

QString ProgressStatusText(int64_t lparam) {
    if (lparam >= 1000) {
        QString t = QStringLiteral("searching tornex module at address: 0x{0}");
        return t.replace(QLatin1String("{0}"),
                         QString::number(lparam - 1000, 16).toUpper().rightJustified(2, '0'));
    }
    if (lparam >= 1 && lparam <= kVkrAddressCount) {
        QString t = QStringLiteral("searching VKR module at address: \"{0}\"");
        return t.replace(QLatin1String("{0}"), QString(QLatin1Char(VkrAddressChars[lparam - 1])));
    }
    return {};
}

int ProgressStep(int64_t lparam, bool scanTornex) {
    if (lparam >= 1000) return int(lparam - 1000) + 1;
    if (lparam >= 1 && lparam <= kVkrAddressCount) return (scanTornex ? 254 : 0) + int(lparam);
    return 0;
}

int ProgressTotal(bool scanTornex, bool scanVkr) {
    return (scanTornex ? 254 : 0) + (scanVkr ? kVkrAddressCount : 0);
}

namespace {
QString Clock(int64_t ms) {
    const int64_t s = ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

QString ProgressLine(const QString& status, int step, int total, int64_t elapsedMs) {
    const int pct = total > 0 ? std::clamp(100 * std::max(step - 1, 0) / total, 0, 100) : 0;
    QString line = status + QStringLiteral("  %1%  elapsed %2").arg(pct).arg(Clock(elapsedMs));
    if (step > 1 && total > 0) {
        const int64_t remaining = elapsedMs * (total - (step - 1)) / (step - 1);
        line += QStringLiteral("  remaining ") + Clock(remaining);
    }
    return line;
}

} // namespace vkr::cli
