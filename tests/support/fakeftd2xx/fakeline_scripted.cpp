// Stand-in line until the simulated bus is available: echo and scripted replies.
//   --echo                 every byte written comes back at once
//   --delay MS             time from a request to its scripted reply (default 5)
//   --reply REQ=ANSWER     hex bytes; when the bytes written so far end with REQ,
//                          ANSWER follows after the delay
#include "fakeline.h"

#include <QStringList>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fakeftd2xx {

namespace {

class TScriptedLine : public IFakeLine {
public:
    bool echo = false;
    int delayMs = 5;
    std::vector<std::pair<QByteArray, QByteArray>> replies;

    void HostWrite(const QByteArray& data, int64_t nowMs) override {
        if (echo) pending_.push_back({nowMs, data});
        written_.append(data);
        for (const auto& [req, ans] : replies)
            if (!req.isEmpty() && written_.endsWith(req)) {
                pending_.push_back({nowMs + delayMs, ans});
                written_.clear();
                break;
            }
        if (written_.size() > 4096) written_.remove(0, written_.size() - 4096);
    }
    QByteArray Collect(int64_t nowMs) override {
        QByteArray out;
        while (!pending_.empty() && pending_.front().first <= nowMs) {
            out.append(pending_.front().second);
            pending_.pop_front();
        }
        return out;
    }
    int64_t NextDueMs() override { return pending_.empty() ? -1 : pending_.front().first; }

private:
    std::deque<std::pair<int64_t, QByteArray>> pending_; // kept in time order: delays are fixed
    QByteArray written_;
};

} // namespace

std::unique_ptr<IFakeLine> MakeLine(const QString& options) {
    auto line = std::make_unique<TScriptedLine>();
    const QStringList args = options.split(' ', Qt::SkipEmptyParts);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size()) throw std::runtime_error("option needs a value");
            return args[++i];
        };
        if (a == "--echo") {
            line->echo = true;
        } else if (a == "--delay") {
            line->delayMs = value().toInt();
        } else if (a == "--reply") {
            const QStringList kv = value().split('=');
            if (kv.size() != 2) throw std::runtime_error("--reply REQ=ANSWER");
            line->replies.push_back({QByteArray::fromHex(kv[0].toLatin1()), QByteArray::fromHex(kv[1].toLatin1())});
        } else {
            throw std::runtime_error("unknown line option");
        }
    }
    return line;
}

} // namespace fakeftd2xx
