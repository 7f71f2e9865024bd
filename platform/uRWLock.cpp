#include "platform/uRWLock.h"

namespace vkr {

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    std::unique_lock<std::mutex> g(m_);
    const auto me = std::this_thread::get_id();
    // The writer reads freely; a thread already reading may read again even while a
    // writer waits, or it would wait on itself.
    cv_.wait(g, [&] { return writeDepth_ == 0 || writer_ == me; });
    ++readers_;
    ++reads_[me];
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    std::lock_guard<std::mutex> g(m_);
    const auto me = std::this_thread::get_id();
    auto it = reads_.find(me);
    if (it == reads_.end()) return; // unbalanced EndRead: ignore rather than corrupt the counts
    if (--it->second == 0) reads_.erase(it);
    --readers_;
    cv_.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    std::unique_lock<std::mutex> g(m_);
    const auto me = std::this_thread::get_id();
    if (writeDepth_ > 0 && writer_ == me) {
        ++writeDepth_;
        return true;
    }
    const uint64_t seen = writeGrants_;
    cv_.wait(g, [&] {
        auto it = reads_.find(me);
        const int mine = it == reads_.end() ? 0 : it->second;
        return writeDepth_ == 0 && readers_ - mine == 0;
    });
    writer_ = me;
    writeDepth_ = 1;
    return writeGrants_++ == seen;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::lock_guard<std::mutex> g(m_);
    if (writeDepth_ == 0 || writer_ != std::this_thread::get_id()) return;
    if (--writeDepth_ == 0) {
        writer_ = std::thread::id();
        cv_.notify_all();
    }
}

} // namespace vkr
