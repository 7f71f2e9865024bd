#pragma once
// Reader/writer lock standing in for TMultiReadExclusiveWriteSynchronizer:
// many readers or one writer; re-entrant for the writer, who may also read, and a
// reader may upgrade to writing once the other readers have left.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace vkr {

class TMultiReadExclusiveWriteSynchronizer {
public:
    void BeginRead();
    void EndRead();
    // True when no other writer held the lock between the call and getting it.
    bool BeginWrite();
    void EndWrite();

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::thread::id writer_;
    int writeDepth_ = 0;
    uint64_t writeGrants_ = 0;
    int readers_ = 0;                      // read holds of all threads
    std::map<std::thread::id, int> reads_; // per thread, for upgrades and re-entry
};

class TReadGuard {
public:
    explicit TReadGuard(TMultiReadExclusiveWriteSynchronizer& l) : l_(l) { l_.BeginRead(); }
    ~TReadGuard() { l_.EndRead(); }
    TReadGuard(const TReadGuard&) = delete;
    TReadGuard& operator=(const TReadGuard&) = delete;

private:
    TMultiReadExclusiveWriteSynchronizer& l_;
};

class TWriteGuard {
public:
    explicit TWriteGuard(TMultiReadExclusiveWriteSynchronizer& l) : l_(l) { l_.BeginWrite(); }
    ~TWriteGuard() { l_.EndWrite(); }
    TWriteGuard(const TWriteGuard&) = delete;
    TWriteGuard& operator=(const TWriteGuard&) = delete;

private:
    TMultiReadExclusiveWriteSynchronizer& l_;
};

} // namespace vkr
