#include "tools/vkrscan/uBaudSweep.h"

#include "comm/uci_ProviderFactory.h"
#include "platform/uConvert.h"
#include "tools/vkrscan/uScanReport.h"

#include <QStringList>
#include <algorithm>

namespace vkr::cli {

// Order matters: a sweep tries these from first to last and may stop at the first rate that
// answers.
QList<uint32_t> AutoBaudRates() {
    return {9600, 19200, 38400, 57600, 115200, 4800, 2400, 1200};
}

bool ParseBaudRates(const QString& text, QList<uint32_t>& rates, QString& error, const QString& option) {
    const QString who = option.isEmpty() ? QString() : option + QStringLiteral(": ");
    rates.clear();
    if (text.trimmed().compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
        rates = AutoBaudRates();
        return true;
    }
    const QStringList items = text.split(QLatin1Char(','));
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        bool ok = false;
        const qulonglong v = item.toULongLong(&ok, 10);
        if (!ok || item.startsWith(QLatin1Char('+')) || v < 1 || v > kMaxBaudRate) {
            error =
                who + QStringLiteral("'%1' is not a baud rate (1-%2; a list separated by commas, or auto)")
                          .arg(item)
                          .arg(kMaxBaudRate);
            rates.clear();
            return false;
        }
        if (rates.contains(uint32_t(v))) {
            error = who + QStringLiteral("%1 is given twice").arg(v);
            rates.clear();
            return false;
        }
        rates.append(uint32_t(v));
    }
    return true;
}

bool ProviderHasLineRate(const QByteArray& provider) {
    const TChannelClass* kind = nullptr;
    return FindProvider(provider.trimmed(), kind) && kind->hasLineRate;
}

QString NoLineRateToSweep(const QByteArray& provider) {
    return QStringLiteral("a %1 connection has no line rate to set (the converter's rate is set in the "
                          "converter)")
        .arg(BytesToText(AsciiUpper(provider)));
}

TBaudSweep::TBaudSweep(const QList<uint32_t>& rates, bool allBauds, bool quickLooks)
    : rates_(rates), allBauds_(allBauds), finished_(rates.isEmpty()),
      phase_(allBauds || !quickLooks ? TPhase::Full : TPhase::Look) {}

uint32_t TBaudSweep::Rate() const {
    return finished_ ? 0 : rates_[next_];
}

int TBaudSweep::PlannedPasses() const {
    switch (phase_) {
    case TPhase::Look:
        return int(rates_.size()) + 1; // the looks and the full pass after one that answers
    case TPhase::FullAtFound:
        return int(passes_.size()) + 1;
    case TPhase::Full:
        break;
    }
    return int(passes_.size()) + int(rates_.size()) - next_;
}

void TBaudSweep::PassEnded(int found, bool completed) {
    if (finished_) return;
    passes_.append({Rate(), found, completed, phase_ == TPhase::Look});
    if (!completed) {
        finished_ = true;
        return;
    }
    switch (phase_) {
    case TPhase::Look:
        if (found > 0) {
            phase_ = TPhase::FullAtFound; // the same rate, fully
        } else if (++next_ == rates_.size()) {
            phase_ = TPhase::Full; // nothing seen quickly: full passes as without the looks
            next_ = 0;
        }
        break;
    case TPhase::FullAtFound:
        finished_ = found > 0;
        if (!finished_) { // what the look heard was no module: full passes after all
            phase_ = TPhase::Full;
            next_ = 0;
        }
        break;
    case TPhase::Full:
        finished_ = (found > 0 && !allBauds_) || ++next_ == rates_.size();
        break;
    }
}

std::optional<uint32_t> TBaudSweep::FirstAnswering(const QList<TBaudPass>& passes) {
    for (const TBaudPass& p : passes)
        if (p.found > 0 && !p.quick) return p.baudrate;
    return std::nullopt;
}

bool TBaudSweep::Completed() const {
    // True as well when no pass has been recorded.
    return std::all_of(passes_.begin(), passes_.end(), [](const TBaudPass& p) { return p.completed; });
}

QString SweepProgressLine(uint32_t rate, const QString& status, int step, int stepsPerPass, int passIndex,
                          int plannedPasses, int64_t elapsedMs) {
    // step counts from 1 and is still running, so step 3 of 4 means 2 done, or 50 %.
    const int doneInPass = std::clamp(step - 1, 0, std::max(stepsPerPass, 0));
    const int pct = stepsPerPass > 0 ? 100 * doneInPass / stepsPerPass : 0;
    QString line = QStringLiteral("%1 Bd: %2 %").arg(rate).arg(pct);
    if (!status.isEmpty()) line += QStringLiteral("  ") + status;
    line += QStringLiteral("  elapsed ") + ClockText(elapsedMs);
    const int64_t done = int64_t(passIndex) * stepsPerPass + doneInPass;
    const int64_t total = int64_t(std::max(plannedPasses, passIndex + 1)) * stepsPerPass;
    // The estimate scales elapsed time by steps left: in the second of 2 passes, at step 3 of 4,
    // done is 6 and total 8, so 30 s elapsed gives 10 s remaining. Before any step is done there
    // is nothing to scale, and dividing would fail.
    if (done > 0 && total > done)
        line += QStringLiteral("  remaining ") + ClockText(elapsedMs * (total - done) / done);
    return line;
}

QString RateHeading(uint32_t rate) {
    return QStringLiteral("at %1 Bd:").arg(rate);
}

QByteArray SweepJsonMembers(const QList<TBaudPass>& list) {
    QStringList passes;
    for (const TBaudPass& p : list)
        passes << QStringLiteral("{\"baudrate\": %1, \"found\": %2, \"completed\": %3%4}")
                      .arg(p.baudrate)
                      .arg(p.found)
                      .arg(p.completed ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(p.quick ? QStringLiteral(", \"quick\": true") : QString());
    const std::optional<uint32_t> first = TBaudSweep::FirstAnswering(list);
    return (QStringLiteral("\"baudrates\": [") + passes.join(QLatin1String(", ")) +
            QStringLiteral("], \"baudrate\": ") + (first ? QString::number(*first) : QStringLiteral("null")))
        .toUtf8();
}

} // namespace vkr::cli
