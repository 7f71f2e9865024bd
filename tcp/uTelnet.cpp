/*
 * Separates a Telnet byte stream into plain data and commands, tracks which options are on, and
 * builds outgoing sequences. Feed runs a state machine that appends data and reports negotiations
 * and subnegotiations to a handler. TOptions holds one state per option for each side and returns
 * the bytes to send, empty when there is nothing to say. EscapeData and Subnegotiation produce
 * what Feed undoes.
 */
#include "tcp/uTelnet.h"

namespace vkr::telnet {

void TReader::Reset() {
    state_ = Data;
    binary_ = false;
    verb_ = 0;
    sub_.clear();
}

// The state outlives the call, so a sequence may be split between inputs: 41 FF followed by FF 42
// yields 41 FF 42.
void TReader::Feed(const TBytes& input, TBytes& data, const THandler& handler) {
    const qsizetype n = input.size();
    qsizetype i = 0;
    while (i < n) {
        const uint8_t b = static_cast<uint8_t>(input[i]);
        switch (state_) {
        case Cr:
            // Left before the byte is tested, so anything but NUL is read as ordinary input: CR LF
            // delivers both bytes, and CR IAC starts a command.
            state_ = Data;
            if (b == 0) { // CR NUL: a bare CR, already taken
                ++i;
                continue;
            }
            [[fallthrough]];
        case Data:
            if (b == IAC) {
                state_ = Iac;
            } else {
                data.append(char(b));
                // The CR has already been delivered; this state exists only to drop a NUL after
                // it, which in binary mode would be real data.
                if (b == '\r' && !binary_) state_ = Cr;
            }
            break;
        case Iac:
            if (b == IAC) {
                data.append(char(IAC));
                state_ = Data;
            } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                verb_ = b;
                state_ = Verb;
            } else if (b == SB) {
                sub_.clear();
                state_ = Sub;
            } else {
                state_ = Data; // a two-byte command (NOP, GA, data mark, ...): nothing for the data
            }
            break;
        case Verb:
            // Set before the handler runs, so an exception from it leaves the reader ready for
            // data.
            state_ = Data;
            if (handler) handler({TEvent::Negotiation, verb_, b, {}});
            break;
        case Sub:
            if (b == IAC) {
                // The IAC is held back until the next byte shows whether it was a doubled data
                // byte, the end or a new command.
                state_ = SubIac;
            } else if (sub_.size() < kMaxSubnegotiation) {
                sub_.append(char(b));
            } else { // overlong: given up, this byte and the rest read as data
                data.append(sub_);
                sub_.clear();
                state_ = Data;
                continue;
            }
            break;
        case SubIac:
            if (b == IAC) {
                if (sub_.size() < kMaxSubnegotiation) {
                    sub_.append(char(IAC));
                    state_ = Sub;
                } else {
                    // Both bytes of the doubled IAC are consumed here, so one IAC joins the data
                    // and the loop moves on, unlike the overflow case above.
                    data.append(sub_).append(char(IAC));
                    sub_.clear();
                    state_ = Data;
                }
                break;
            }
            if (b == SE) {
                state_ = Data;
                // The first byte collected is the option and the rest its payload; IAC SB IAC SE
                // has no option and raises no event.
                if (!sub_.isEmpty() && handler)
                    handler({TEvent::Subnegotiation, SB, static_cast<uint8_t>(sub_[0]), sub_.mid(1)});
                sub_.clear();
                break;
            }
            // IAC and anything but IAC or SE inside a subnegotiation: the subnegotiation
            // is cut short and the byte is read as the command it starts.
            sub_.clear();
            state_ = Iac;
            continue;
        }
        ++i;
    }
}

// Clears the negotiated states only; the allow tables stay as set.
void TOptions::Reset() {
    for (int i = 0; i < 256; ++i)
        us_[i] = him_[i] = No;
}

TBytes Negotiation(uint8_t verb, uint8_t option) {
    TBytes b;
    b.append(char(IAC)).append(char(verb)).append(char(option));
    return b;
}

// Asks only from No, so a repeated call sends nothing: the first call for option 0 returns FF FB
// 00, the second is empty.
TBytes TOptions::RequestUs(uint8_t option) {
    if (us_[option] != No) return {};
    us_[option] = WantYes;
    return Negotiation(WILL, option);
}

TBytes TOptions::RequestHim(uint8_t option) {
    if (him_[option] != No) return {};
    him_[option] = WantYes;
    return Negotiation(DO, option);
}

// WILL and WONT concern the peer's side, DO and DONT ours. Confirmations go out only when a state
// changes, which keeps two ends from acknowledging each other endlessly.
TBytes TOptions::Receive(uint8_t verb, uint8_t option) {
    switch (verb) {
    case WILL:
        if (him_[option] == Yes) return {};
        // This WILL answers our own DO, so it needs no reply and the allow table is not asked.
        if (him_[option] == WantYes) {
            him_[option] = Yes;
            return {};
        }
        if (!allowHim_[option]) return Negotiation(DONT, option);
        him_[option] = Yes;
        return Negotiation(DO, option);
    case WONT:
        if (him_[option] == Yes) {
            him_[option] = No;
            return Negotiation(DONT, option);
        }
        him_[option] = No; // a refusal of what was asked, or nothing to do
        return {};
    case DO:
        if (us_[option] == Yes) return {};
        if (us_[option] == WantYes) {
            us_[option] = Yes;
            return {};
        }
        // A refusal changes no state, so a repeated request is refused again.
        if (!allowUs_[option]) return Negotiation(WONT, option);
        us_[option] = Yes;
        return Negotiation(WILL, option);
    case DONT:
        if (us_[option] == Yes) {
            us_[option] = No;
            return Negotiation(WONT, option);
        }
        us_[option] = No;
        return {};
    default:
        return {};
    }
}

TBytes EscapeData(const TBytes& data, bool binary) {
    TBytes out;
    // Only an estimate; appending grows the buffer when more bytes need escaping.
    out.reserve(data.size() + data.size() / 8 + 2);
    // In text mode 0D 0A becomes 0D 00 0A, which Feed turns back into 0D 0A.
    for (char c : data) {
        out.append(c);
        if (static_cast<uint8_t>(c) == IAC)
            out.append(c);
        else if (c == '\r' && !binary)
            out.append('\0');
    }
    return out;
}

TBytes Subnegotiation(uint8_t option, const TBytes& payload) {
    TBytes b;
    b.append(char(IAC)).append(char(SB)).append(char(option));
    // Escaped as binary because Feed undoes only doubled IACs inside a subnegotiation; a NUL after
    // CR would stay in the payload. Option 2C with payload 03 FF gives FF FA 2C 03 FF FF FF F0.
    b.append(EscapeData(payload, true));
    b.append(char(IAC)).append(char(SE));
    return b;
}

} // namespace vkr::telnet
