#pragma once
// What the commissioning tests share: vkrscan's quick options, the bus they scan, and a
// run of vkrscan as users run it (its status, standard output and standard error), the bus
// behind a pseudo-terminal at one rate, files of a test's folder.

#include "support/tQuickScan.h"
#include "support/tToolProcess.h"
#include "tools/simbus/uSimBusConfig.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>

namespace vkrtest {

// Modem, TORNEX 0x05 (temperature), 0x1F (humidity), VKR A (temperature), z (I/O).
inline vkr::sim::TBusConfig CommissionBus() {
    vkr::sim::TBusConfig c = vkr::sim::TBusConfig::Empty();
    c.modem = true;
    c.AddTornex(0x05, "VKR-T05");
    c.AddTornex(0x1F, "yfc 2.0");
    c.AddVkr('A', "VKR");
    c.AddVkr('z', "LXF");
    c.replyDelayMs = 2;
    return c;
}

struct TScanRun {
    int exitCode = -1; // -1: not started, or not finished in time
    QByteArray out, err;
    QJsonDocument Json() const { return QJsonDocument::fromJson(out); }
};

inline TScanRun RunProgram(const QString& program, const QStringList& args, const QStringList& env = {},
                           int deadlineMs = 120000) {
    TProcess p;
    TScanRun r;
    if (!p.Start(program, args, env)) return r;
    if (!p.WaitFinished(deadlineMs)) return r;
    r.exitCode = p.ExitCode();
    r.out = p.Output();
    r.err = p.Errors();
    return r;
}

// vkrbus-sim behind a pseudo-terminal answering at one line rate, mapped as COM250 for vkrscan
// (Env) and for this process while it lives (MapInProcess).
struct TRatePtyBus {
    TSimServer sim;
    bool Start(const vkr::sim::TBusConfig& cfg, int rate, const QStringList& more = {}) {
        return sim.Start(cfg.ToArgs() << "--line-rate" << QString::number(rate) << more,
                         {"--no-tcp", "--pty"});
    }
    QStringList Env() const { return {"VKRSCANER_COM250=" + sim.Pty()}; }
    void MapInProcess() {
        qputenv("VKRSCANER_COM250", sim.Pty().toLocal8Bit());
        mapped_ = true;
    }
    ~TRatePtyBus() {
        if (mapped_) qunsetenv("VKRSCANER_COM250");
    }
    static QString Connection() { return "provider=SERIAL_PORT;comport=250"; }

private:
    bool mapped_ = false;
};

// The commissioning bus at 38400 baud only, as COM250 for the window and for vkrscan.
struct TCommissionPtyBus : TRatePtyBus {
    bool Start() {
        if (!TRatePtyBus::Start(CommissionBus(), 38400)) return false;
        MapInProcess();
        return true;
    }
};

} // namespace vkrtest
