#pragma once
// The line behind one simulated adapter: what the host writes goes in, what the
// bus answers comes out when its time has come. Pull model, so the library needs
// no thread per line: the caller asks for the bytes due by now and for the time
// of the next one.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace fakeftd2xx {

class IFakeLine {
public:
    virtual ~IFakeLine() = default;
    // Bytes written by the host at nowMs.
    virtual void HostWrite(const QByteArray& data, int64_t nowMs) = 0;
    // Moves out the bytes the line has delivered by nowMs.
    virtual QByteArray Collect(int64_t nowMs) = 0;
    // Time of the next byte still to come, or -1 when nothing is scheduled.
    virtual int64_t NextDueMs() = 0;
};

// A line from bus options (the simulated bus's option syntax). Raises on bad options.
std::unique_ptr<IFakeLine> MakeLine(const QString& options);

} // namespace fakeftd2xx
