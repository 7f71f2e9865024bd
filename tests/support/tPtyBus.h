#pragma once
// The simulated bus behind a pseudo-terminal: a thread of the test carries what the
// port under test writes on the slave to the bus, and the bus's line output back.

#include "support/tPty.h"
#include "tools/simbus/uSimBus.h"

#include <atomic>
#include <memory>
#include <thread>

namespace vkrtest {

struct TPtyBus {
    TPty pty;
    std::shared_ptr<vkr::sim::TSimBus> bus;
    std::atomic<bool> stop{false};
    std::thread carrier;

    explicit TPtyBus(const vkr::sim::TBusConfig& config) : bus(std::make_shared<vkr::sim::TSimBus>(config)) {
        const int master = pty.master;
        bus->SetSink([this](const vkr::TBytes& b) {
            if (pty.master >= 0) pty.WriteAll(b);
        });
        carrier = std::thread([this, master] {
            char buf[4096];
            while (!stop.load()) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    bus->Write(vkr::TBytes(buf, n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    vkr::Sleep(5); // nobody has the slave open right now
            }
        });
    }
    // The far end goes away: the carrier stops and the master is closed.
    void Vanish() {
        stop = true;
        if (carrier.joinable()) carrier.join();
        bus->SetSink({});
        pty.CloseMaster();
    }
    ~TPtyBus() { Vanish(); }
};

} // namespace vkrtest
