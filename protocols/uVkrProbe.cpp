#include "protocols/uVkrProbe.h"

#include "platform/uLog.h"
#include "platform/uSync.h"

#include <chrono>

namespace vkr {

namespace {

constexpr uint32_t kWritePauseMs = kVkrWritePauseMs;

} // namespace

void WaitWatching(ICommunicationInterface* channel, uint32_t ms, TArrival* arrival) {
    if (!arrival || !channel) {
        Sleep(ms);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(ms);
    const auto since = [start] {
        return int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    int32_t seen = 0;
    for (;;) {
        const int32_t n = channel->InputCount();
        if (n > seen) {
            seen = n;
            arrival->lastMs = since();
            if (arrival->firstMs < 0) arrival->firstMs = arrival->lastMs;
        }
        if (Clock::now() >= end) return;
        Sleep(1);
    }
}

TBytes VkrRequest(uint8_t address) {
    return TBytes("T") + char(address) + '?';
}

uint8_t VkrTypeOfCode(const TBytes& code) {
    const TBytes c = AsciiUpper(code);
    if (c == "VKR") return dtVkrTemperature;
    if (c == "NDW") return dtVkrHumidity;
    if (c == "PZB") return dtVkrAnalog;
    if (c == "LXF") return dtVkrIo;
    if (c == "GMJ") return dtVkrDisplay;
    return dtUnknown;
}

bool VkrProbeReply(ICommunicationInterface* channel, uint8_t address, uint8_t& deviceType, TBytes& reply,
                   uint32_t replyWaitMs, TArrival* arrival) {
    reply.clear();
    if (!channel || !channel->GetActive()) return false;
    const TBytes request = VkrRequest(address);
    {
        TChannelLock lock(channel);
        {
            // The three partial writes are not traced one by one.
            TTraceMute mute(channel, kTraceSent);
            channel->PurgeInput();
            channel->PurgeOutput();
            Sleep(kWritePauseMs);
            channel->Write(request.mid(0, 1));
            Sleep(kWritePauseMs);
            channel->Write(request.mid(1, 1));
            Sleep(kWritePauseMs);
            channel->Write(request.mid(2, 1));
            Sleep(kWritePauseMs);
        }
        if (const TTraceHook hook = GetTraceHook()) {
            try {
                hook(channel, request, kTraceSent);
            } catch (...) {
                LogCaught(lcScan(), "the trace hook on a VKR request");
            }
        }
        WaitWatching(channel, replyWaitMs, arrival);
        channel->Read(reply);
    }
    return VkrClassifyReply(reply, address, deviceType);
}

bool VkrClassifyReply(const TBytes& text, uint8_t address, uint8_t& deviceType) {
    // A line that echoes (two-wire RS-485) returns the request before the module's answer.
    const TBytes echo = VkrRequest(address);
    const TBytes reply = text.startsWith(echo) ? text.mid(echo.size()) : text;
    if (reply.isEmpty()) {
        deviceType = kVkrNoAnswer;
        return false;
    }
    deviceType = dtUnknown;
    if (reply.size() < kVkrMinAnswerChars || static_cast<uint8_t>(reply[1]) != address) return false;
    deviceType = VkrTypeOfCode(reply.mid(2, 3));
    return true;
}

bool VkrProbe(ICommunicationInterface* channel, uint8_t address, uint8_t& deviceType, uint32_t replyWaitMs) {
    TBytes reply;
    return VkrProbeReply(channel, address, deviceType, reply, replyWaitMs);
}

} // namespace vkr
