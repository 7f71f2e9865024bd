#pragma once
// Small pieces several test groups share.

#include "comm/uci_ICommunicationInterface.h"
#include "platform/uExceptions.h"

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <mutex>

namespace vkrtest {

// The message of the exception f raises; empty when it raises none.
inline QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const vkr::Exception& e) {
        return e.Message();
    }
    return {};
}

// Collects trace entries (direction, bytes); the hook may run on any thread.
struct TTraceLog {
    std::mutex m;
    QList<QPair<int, vkr::TBytes>> entries;
    void OnTrace(vkr::ICommunicationInterface*, const vkr::TBytes& data, uint8_t dir) {
        std::lock_guard<std::mutex> g(m);
        entries << qMakePair(int(dir), data);
    }
};

} // namespace vkrtest
