#pragma once
// The baud-rate sweep of --bauds: the rates to try, which pass runs next and when the sweep
// ends, and how its passes are reported. No channel involved: the caller runs each pass at
// Rate() (a quick look where Quick() says so) and tells the sweep how it ended.
//
// Without allBauds the sweep first takes a quick look at each rate in turn (the shortest
// deadlines the wire allows; the look may end at its first answer) and then scans fully at
// the first rate where anything answered. When no quick look heard anything it scans fully
// rate by rate, up to the first that answers. allBauds: full passes at every rate.
//
//     TBaudSweep sweep(rates, allBauds);
//     while (!sweep.Finished()) {
//         ... set the channel to sweep.Rate(), scan ...
//         sweep.PassEnded(found, completed);
//     }

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace vkr::cli {

constexpr uint32_t kMaxBaudRate = 12000000;

// The rates of "--bauds auto", the most likely first.
QList<uint32_t> AutoBaudRates();
// "auto", or rates separated by commas (1-12000000, each once). False with the reason, after
// the option's name (none: the reason alone, as the window shows it).
bool ParseBaudRates(const QString& text, QList<uint32_t>& rates, QString& error,
                    const QString& option = QStringLiteral("--bauds"));
// Whether the registered channel kind named provider (letter case ignored) sets the line's
// rate itself; a converter reached over plain TCP has its rate set in the converter.
bool ProviderHasLineRate(const QByteArray& provider);
// Why a sweep cannot run on a provider without a line rate (vkrscan's and the window's text).
QString NoLineRateToSweep(const QByteArray& provider);

struct TBaudPass {
    uint32_t baudrate = 0;
    int found = 0;
    bool completed = false;
    bool quick = false; // a quick look
};

class TBaudSweep {
public:
    // allBauds: run every rate; otherwise stop after the first pass in which anything answered.
    // quickLooks false: no quick looks, full passes only (a caller that cannot run a look).
    TBaudSweep(const QList<uint32_t>& rates, bool allBauds, bool quickLooks = true);

    bool Finished() const { return finished_; }
    // The pass to run now (while not finished): its rate and its place, from 0.
    uint32_t Rate() const;
    bool Quick() const { return !finished_ && phase_ == TPhase::Look; }
    int PassIndex() const { return int(passes_.size()); }
    // Passes the sweep runs at most (the remaining time counts them all).
    int PlannedPasses() const;

    // The pass at Rate() ended. An interrupted pass (completed false) ends the sweep.
    void PassEnded(int found, bool completed);

    const QList<TBaudPass>& Passes() const { return passes_; }
    // The first rate at which anything answered in a full pass.
    std::optional<uint32_t> FirstAnswering() const { return FirstAnswering(passes_); }
    static std::optional<uint32_t> FirstAnswering(const QList<TBaudPass>& passes);
    // No pass was interrupted (true before the first pass ends).
    bool Completed() const;

private:
    enum class TPhase { Look, FullAtFound, Full };
    QList<uint32_t> rates_;
    bool allBauds_;
    QList<TBaudPass> passes_;
    bool finished_;
    TPhase phase_;
    int next_ = 0; // the rate of the next pass, in rates_
};

// "19200 Bd: 42 %  STATUS  elapsed M:SS  remaining M:SS": the percent of this pass; the
// remaining time counts the planned passes still to come. step counts from 1 within the pass.
QString SweepProgressLine(uint32_t rate, const QString& status, int step, int stepsPerPass, int passIndex,
                          int plannedPasses, int64_t elapsedMs);
// The table's line before a rate's rows: "at 38400 Bd:".
QString RateHeading(uint32_t rate);
// The JSON members of a sweep: "baudrates": [{"baudrate": 9600, "found": 0, "completed": true},
// ...], "baudrate": 38400 (or null when nothing answered); a quick look's entry gains
// "quick": true.
QByteArray SweepJsonMembers(const QList<TBaudPass>& passes);

} // namespace vkr::cli
