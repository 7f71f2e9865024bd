#pragma once
// Telnet as a serial-to-Ethernet converter speaks it: the stream reader that takes the
// commands out of the received bytes (also when a command is split across reads), the
// option negotiation, and the escaping of data sent. Pure logic, no sockets.

#include "platform/uConvert.h"

#include <cstdint>
#include <functional>

namespace vkr::telnet {

constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;

constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSuppressGoAhead = 3;
constexpr uint8_t kOptComPort = 44;

// What the reader finds besides data: a negotiation (verb WILL/WONT/DO/DONT with its
// option) or a subnegotiation (option and its payload, IAC doubling undone).
struct TEvent {
    enum TKind { Negotiation, Subnegotiation } kind = Negotiation;
    uint8_t verb = 0;
    uint8_t option = 0;
    TBytes payload;
};

class TReader {
public:
    using THandler = std::function<void(const TEvent&)>;
    // A subnegotiation longer than this is no converter's answer: it is given up, and its
    // bytes and what follows are data, so a peer that never ends one shows as a line that does
    // not go quiet instead of swallowing everything after it.
    static constexpr int kMaxSubnegotiation = 1024;

    // Appends the data bytes of input to data; each command is handed to handler at its
    // place in the stream, so a handler that changes the mode (SetBinary) affects the
    // bytes after the command.
    void Feed(const TBytes& input, TBytes& data, const THandler& handler);
    // Binary: every data byte as it comes. Otherwise CR NUL stands for a bare CR.
    void SetBinary(bool on) { binary_ = on; }
    bool Binary() const { return binary_; }
    void Reset();

private:
    enum TState : uint8_t { Data, Cr, Iac, Verb, Sub, SubIac };
    TState state_ = Data;
    bool binary_ = false;
    uint8_t verb_ = 0;
    TBytes sub_;
};

// Option states of both sides, after RFC 1143 without the queue (this side never
// withdraws an option it asked for). Replies are the bytes to send back.
class TOptions {
public:
    enum TState : uint8_t { No, Yes, WantYes };

    // Options this side agrees to perform (WILL) and to let the peer perform (DO).
    void AllowUs(uint8_t option) { allowUs_[option] = true; }
    void AllowHim(uint8_t option) { allowHim_[option] = true; }
    // Asks to perform option / the peer to perform it; empty when already asked or on.
    TBytes RequestUs(uint8_t option);
    TBytes RequestHim(uint8_t option);
    // Handles a received negotiation; returns the reply (possibly empty).
    TBytes Receive(uint8_t verb, uint8_t option);

    TState Us(uint8_t option) const { return us_[option]; }
    TState Him(uint8_t option) const { return him_[option]; }
    void Reset();

private:
    TState us_[256] = {};
    TState him_[256] = {};
    bool allowUs_[256] = {};
    bool allowHim_[256] = {};
};

// Data as sent: IAC doubled; outside binary mode a CR becomes CR NUL.
TBytes EscapeData(const TBytes& data, bool binary);
// IAC SB option payload IAC SE, with IAC in the payload doubled.
TBytes Subnegotiation(uint8_t option, const TBytes& payload);
// IAC verb option.
TBytes Negotiation(uint8_t verb, uint8_t option);

} // namespace vkr::telnet
