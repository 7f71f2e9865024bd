#include "tools/vkrscan/uArgs.h"

#include "app/uConnectionForm.h"
#include "app/uCsxFile.h"
#include "comm/uConnectionString.h"
#include "comm/uci_ProviderFactory.h"

namespace vkr::cli {

QString UsageErrorText(const QString& error) {
    return QStringLiteral("vkrscan: %1\n").arg(error) + QLatin1String(kTryHelpLine);
}

TCommandLine ReadCommandLine(const QStringList& args) {
    TCommandLine c;
    QString error;
    if (!ParseOptions(args, c.options, error)) {
        c.exitStatus = kExitBadUsage;
        c.errorText = UsageErrorText(error);
    }
    return c;
}

int ConnectionStringFor(const QString& given, const TOptions& o, TBytes& cs, QString& error) {
    if (AsciiUpper(given.toLatin1()).contains(".CSX")) {
        TBytes line;
        QString why;
        switch (ReadCsxFirstLine(given, line, why)) {
        case TCsxRead::Ok:
            // A device path or URL stands for its connection, as in the window.
            if (!ConnectionOfCsxLine(line, cs, error)) {
                error = QStringLiteral("\"%1\": %2").arg(given, error);
                return kExitBadInput;
            }
            if (o.baud) cs = WithBaudRate(cs, o.baud);
            break;
        case TCsxRead::NotFound:
            error = QString::asprintf("File \"%s\" not found!", given.toLocal8Bit().constData());
            return kExitBadInput;
        case TCsxRead::Unreadable:
            error = QStringLiteral("cannot read \"%1\": %2").arg(given, why);
            return kExitBadInput;
        }
    } else if (!ConnectionStringOfForm(given, o.baud, cs, error)) {
        return kExitBadInput;
    }
    if (!o.baud) return 0;
    // The rate goes to the converter's settings, not over a raw TCP link.
    TBytes provider;
    ReadConnectionValue(NormalizeFactoryConnectionString(cs), "provider", provider);
    const TChannelClass* cls = nullptr;
    // An unknown provider is the channel's failure to be created, said when it is.
    if (ProviderHasLineRate(provider) || !FindProvider(provider, cls)) return 0;
    error = QStringLiteral("%1: a %2 connection has no line rate to set (a raw TCP converter's rate is set "
                           "in the converter)")
                .arg(o.baudOption, BytesToText(AsciiUpper(provider)));
    return kExitBadUsage;
}

} // namespace vkr::cli
