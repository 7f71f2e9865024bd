// Each simulated adapter's line is a simulated bus, configured with the bus's own
// option syntax; no options at all give an empty, silent bus.
#include "fakeline.h"

#include "tools/simbus/uSimBus.h"

namespace fakeftd2xx {

namespace {

class TSimBusLine : public IFakeLine {
public:
    explicit TSimBusLine(const vkr::sim::TBusConfig& config) : bus_(config) {}
    void SetSink(TSink sink) override { bus_.SetSink(std::move(sink)); }
    void Write(const QByteArray& data) override { bus_.Write(data); }

private:
    vkr::sim::TSimBus bus_;
};

} // namespace

std::unique_ptr<IFakeLine> MakeLine(const QString& options) {
    const QString o = options.trimmed();
    return std::make_unique<TSimBusLine>(o.isEmpty() ? vkr::sim::TBusConfig::Empty()
                                                     : vkr::sim::TBusConfig::FromString(o));
}

} // namespace fakeftd2xx
