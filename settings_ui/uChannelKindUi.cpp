/*
 * Looks up channel kinds in one fixed table and runs a kind's settings dialog on behalf of a
 * connection string. Both lookups walk that table in its order and return null when nothing
 * matches. The dialog edit works on a temporary channel: it takes the channel's text before and
 * after the dialog and merges the differences into the caller's string through the two entry
 * helpers, removals first.
 */
#include "settings_ui/uChannelKindUi.h"

#include "comm/uConnectionString.h"
#include "platform/uConvert.h"
#include "platform/uExceptions.h"
#include "settings_ui/uWxCI_FTDI_CfgFrame.h"
#include "settings_ui/uWxCI_Rfc2217_CfgFrame.h"
#include "settings_ui/uWxCI_SerialPort_CfgFrame.h"
#include "settings_ui/uWxCI_TcpClient_CfgFrame.h"

#include <QApplication>
#include <QThread>

namespace vkr {

const std::vector<const TChannelKindUi*>& ChannelKindUis() {
    static const std::vector<const TChannelKindUi*> kinds = {
        &kSerialPortUi,
        &kTcpClientUi,
        &kFtdiUi,
        &kRfc2217ClientUi,
    };
    return kinds;
}

const TChannelKindUi* ChannelKindUiOfProvider(const TBytes& provider) {
    // Just the argument is upper-cased, so a kind is found only if its providerName is itself in
    // upper case, as "SERIAL_PORT" is.
    const TBytes upper = AsciiUpper(provider);
    for (const TChannelKindUi* ui : ChannelKindUis())
        if (upper == ui->kind->providerName) return ui;
    return nullptr;
}

const TChannelKindUi* ChannelKindUiOfElement(const QString& xmlKind) {
    for (const TChannelKindUi* ui : ChannelKindUis())
        if (xmlKind == QLatin1String(ui->kind->xmlKind)) return ui;
    return nullptr;
}

// The first entry of the same name is replaced and a later duplicate stays. Text
// "comport=5;flowcontrol=XonXoff" with changed "comport=7" gives "comport=7;flowcontrol=XonXoff".
TBytes WithEntries(const TBytes& text, const QList<TBytes>& changed) {
    QList<TBytes> entries = SplitConnectionEntries(text);
    for (const TBytes& entry : changed) {
        const TBytes name = TConnectionStringReader::WithoutBlanks(entry.left(entry.indexOf('=')));
        bool replaced = false;
        for (TBytes& e : entries) {
            const qsizetype eq = e.indexOf('=');
            if (eq < 0 ||
                !TConnectionStringReader::SameName(TConnectionStringReader::WithoutBlanks(e.left(eq)), name))
                continue;
            e = entry;
            replaced = true;
            break;
        }
        if (!replaced) entries << entry;
    }
    return entries.join(';');
}

TBytes WithoutEntries(const TBytes& text, const QList<TBytes>& names) {
    if (names.isEmpty()) return text;
    QList<TBytes> kept;
    for (const TBytes& e : SplitConnectionEntries(text)) {
        const qsizetype eq = e.indexOf('=');
        // An entry without "=", such as a bare "COM5", gets an empty name and so stays unless
        // names holds an empty one.
        const TBytes name = eq < 0 ? TBytes() : TConnectionStringReader::WithoutBlanks(e.left(eq));
        bool drop = false;
        for (const TBytes& n : names)
            drop = drop || TConnectionStringReader::SameName(name, n);
        if (!drop) kept << e;
    }
    return kept.join(';');
}

bool EditKindSettings(const TChannelKindUi& ui, TBytes& connectionString, QString& failure) {
    failure.clear();
    if (const QString fault = ConnectionStringFault(connectionString); !fault.isEmpty()) {
        failure = fault;
        return false;
    }
    IPtr<ICommunicationInterface> channel;
    try {
        // Made only to show its dialog: an "active" entry must not open it.
        channel = ui.kind->create(NormalizeFactoryConnectionString("active=0;" + connectionString));
    } catch (const Exception& e) {
        failure = e.Message();
        return false;
    }
    if (!channel || !channel->HasSettingsDialog()) {
        failure = QStringLiteral("%1 has no settings dialog here").arg(QLatin1String(ui.kind->caption));
        return false;
    }
    TBytes before, after;
    channel->GetConnectionString(before);
    // On a cancel, failure is still empty from the clear at the top, which tells it apart from an
    // error.
    if (!channel->ShowSettingsDialog()) return false;
    channel->GetConnectionString(after);
    // Both texts come from the channel, so values it fills in by itself are equal in both and are
    // not added to the caller's string.
    const QList<TBytes> old = SplitConnectionEntries(before), now = SplitConnectionEntries(after);
    QList<TBytes> changed;
    for (const TBytes& e : now)
        if (e.contains('=') && !old.contains(e)) changed << e;
    // A key the channel wrote before and no longer writes (a setting back at its default).
    QList<TBytes> dropped;
    // For example, "flowcontrol=RtsCts" before and no flowcontrol after puts that name into
    // dropped.
    const TConnectionEntries nowEntries(after);
    for (const TBytes& e : old)
        if (const qsizetype eq = e.indexOf('='); eq > 0 && !nowEntries.Has(e.left(eq))) dropped << e.left(eq);
    connectionString = WithEntries(WithoutEntries(connectionString, dropped), changed);
    return true;
}

bool OnWindowThread() {
    // The cast gives null both without an application object and for one without widgets, so the
    // thread is compared only when app exists.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

} // namespace vkr
