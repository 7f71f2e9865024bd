#pragma once
// The line behind one simulated adapter: what the host writes goes onto it, what it
// sends back reaches the sink, on whatever thread the line delivers from (possibly
// inside Write). SetSink waits for a delivery in progress, so it is never called
// while holding a lock the sink takes.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace fakeftd2xx {

class IFakeLine {
public:
    using TSink = std::function<void(const QByteArray&)>;
    virtual ~IFakeLine() = default;
    virtual void SetSink(TSink sink) = 0;
    virtual void Write(const QByteArray& data) = 0;
};

// A simulated bus from its options (tools/simbus/uSimBusConfig.h); empty options give an
// empty, silent bus. Raises on bad options.
std::unique_ptr<IFakeLine> MakeLine(const QString& options);

} // namespace fakeftd2xx
