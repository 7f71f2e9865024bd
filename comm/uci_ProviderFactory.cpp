#include "comm/uci_ProviderFactory.h"

#include "comm/uConnectionString.h"
#include "comm/uPrintableText.h"

#include <mutex>
#include <vector>

namespace vkr {

namespace {
struct TProviderEntry {
    TBytes upperName;
    // Borrowed, not owned: erasing an entry leaves the descriptor alone, and the descriptor must
    // outlive its entry.
    const TChannelClass* cls;
};

struct TRegistry {
    std::mutex lock;
    std::vector<TProviderEntry> entries;
};

TRegistry& Registry() {
    static TRegistry r;
    return r;
}
} // namespace

bool RegisterProvider(const TChannelClass* cls, const TBytes& name) {
    if (!cls || !cls->create) return false;
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    // The name is folded here and the sought one in FindProvider, so the search is a plain byte
    // comparison.
    r.entries.push_back({AsciiUpper(name), cls});
    return true;
}

bool RegisterChannelKind(const TChannelClass* kind) {
    return kind && kind->providerName && RegisterProvider(kind, kind->providerName);
}

bool UnregisterProvider(const TChannelClass* cls) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it)
        if (it->cls == cls) {
            // The erase invalidates the iterator, so the loop must end here; a later entry with
            // the same class stays registered.
            r.entries.erase(it);
            return true;
        }
    return false;
}

bool FindProvider(const TBytes& name, const TChannelClass*& cls) {
    const TBytes upper = AsciiUpper(name);
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (const TProviderEntry& e : r.entries)
        if (e.upperName == upper) {
            cls = e.cls;
            return true;
        }
    return false;
}

QString QuotedForMessage(const TBytes& text) {
    // Latin-1, as every byte of a connection string
    return QLatin1Char('"') + EscapeControls(QString::fromLatin1(text), 64) + QLatin1Char('"');
}

QString ConnectionStringFault(const TBytes& text) {
    for (const TBytes& e : SplitConnectionEntries(NormalizeFactoryConnectionString(text))) {
        for (qsizetype i = 0; i < e.size(); ++i) {
            const uchar c = uchar(e[i]);
            if (c >= 0x20 && c != 0x7F) continue;
            // For "host=a", a NUL and "b", eq is 4 and the bad byte stands at 6, so the message
            // quotes just "host". A bad byte before "=", or an entry without "=", gets the whole
            // entry quoted.
            const qsizetype eq = e.indexOf('=');
            const QString where = eq >= 0 && i > eq
                                      ? QStringLiteral("The value of %1").arg(QuotedForMessage(e.left(eq)))
                                      : QStringLiteral("The entry %1").arg(QuotedForMessage(e));
            return QStringLiteral("%1 in the connection string holds the control character 0x%2; "
                                  "the connection is not made.")
                .arg(where)
                .arg(c, 2, 16, QLatin1Char('0'));
        }
    }
    return {};
}

QString CreateChannelFailure(const TBytes& text) {
    const QString fault = ConnectionStringFault(text);
    if (!fault.isEmpty()) return fault;
    const TBytes provider = TConnectionStringReader(NormalizeFactoryConnectionString(text)).Provider();
    if (provider.isEmpty()) return QStringLiteral("the connection string names no provider");
    const TChannelClass* cls = nullptr;
    if (!FindProvider(provider, cls))
        return QStringLiteral("unknown provider %1").arg(QuotedForMessage(provider));
    return {};
}

bool CreateChannel(const TBytes& text, IPtr<ICommunicationInterface>& channel) {
    if (!ConnectionStringFault(text).isEmpty()) return false;
    // The factory's own rewriting first (line breaks and blanks go wherever they stand), then
    // the one reader.
    const TBytes normalized = NormalizeFactoryConnectionString(text);
    const TBytes providerName = TConnectionStringReader(normalized).Provider();
    if (providerName.isEmpty()) return false;
    const TChannelClass* cls = nullptr;
    if (!FindProvider(providerName, cls)) return false;
    // Built aside first, so a constructor that throws leaves the caller's channel alone.
    IPtr<ICommunicationInterface> created = cls->create(normalized);
    // A null result counts as failure and leaves the caller's channel as it was.
    if (!created) return false;
    channel = std::move(created);
    return true;
}

} // namespace vkr
