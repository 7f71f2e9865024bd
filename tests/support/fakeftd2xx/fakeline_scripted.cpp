// Stand-in line until the simulated bus is available: silent, or "--echo" (every
// byte written comes back at once, inside Write).
#include "fakeline.h"

#include <QStringList>
#include <mutex>
#include <stdexcept>

namespace fakeftd2xx {

namespace {

class TEchoLine : public IFakeLine {
public:
    explicit TEchoLine(bool echo) : echo_(echo) {}
    void SetSink(TSink sink) override {
        std::lock_guard<std::recursive_mutex> g(m_);
        sink_ = std::move(sink);
    }
    void Write(const QByteArray& data) override {
        std::lock_guard<std::recursive_mutex> g(m_);
        if (echo_ && sink_ && !data.isEmpty()) sink_(data);
    }

private:
    const bool echo_;
    std::recursive_mutex m_;
    TSink sink_;
};

} // namespace

std::unique_ptr<IFakeLine> MakeLine(const QString& options) {
    bool echo = false;
    for (const QString& a : options.split(' ', Qt::SkipEmptyParts)) {
        if (a == "--echo")
            echo = true;
        else
            throw std::runtime_error("unknown line option");
    }
    return std::make_unique<TEchoLine>(echo);
}

} // namespace fakeftd2xx
