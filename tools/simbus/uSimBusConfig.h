#pragma once
// What a simulated bus holds and how its line behaves.
//
// One option syntax serves every program that runs a simulated bus (vkrbus-sim, the fake
// D2XX library through an environment variable, tests that start tools):
//
//     TBusConfig c = TBusConfig::FromArgs({"--echo", "--delay", "20", "--tornex", "0x41:Brexo IO"});
//     TBusConfig d = TBusConfig::FromString(qgetenv("VKR_SIMBUS"));   // one line, shell quoting
//     QStringList args = c.ToArgs();                                  // back to options
//
// Without "--empty" the options apply on top of DefaultBus(). HelpText() describes them.

#include "platform/uConvert.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace vkr::sim {

// A TORNEX format-97 module. It answers the identification instruction 0xF3 sent to its
// address with a frame carrying its address, the request's signature and instruction, and
// `data` (where a type name such as "VKR", "YFC", "BREXO", "KORF" may stand, in any case).
struct TTornexModule {
    uint8_t address = 0;
    TBytes data;
    bool garbled = false; // its replies carry a wrong checksum
    int delayMs = -1;     // from the request's last byte to its reply; -1: the bus's replyDelayMs
};

// A VKR module at a one-character address. It answers "T<address>?" with
// "R" <address> <typeCode> "+021.5\r" (12 characters), or with `reply` verbatim when set.
struct TVkrModule {
    char address = 'A';
    TBytes typeCode = "VKR";
    TBytes reply;
    int delayMs = -1; // as TTornexModule::delayMs
};

struct TBusConfig {
    std::vector<TTornexModule> tornex;
    std::vector<TVkrModule> vkr;

    bool modem = false;                // a modem answers "AT\r"
    TBytes modemAnswer = "\r\nOK\r\n"; // what it answers
    // > 0: modules and modem hear only what arrives at this line rate (as the bus's host
    // reports it, TSimBus::SetLineRate); at any other rate the bytes are noise to them.
    int lineRate = 0;

    bool echo = false;    // the line returns every byte written, at once
    int replyDelayMs = 5; // from the last byte of a request to the first byte of its answer
    // > 0: the wire behind the endpoint runs at this rate: requests and answers take 10 bits
    // a byte on it, and an answer reaches the host once its last byte is off the wire.
    int wireRate = 0;
    // With wireRate: a half-duplex pair. A request on the wire while an answer is on it (or
    // two answers at once) destroys both: the module hears nothing, the host gets nothing.
    bool halfDuplex = false;
    // A link between the host and the converter (a VPN, a mobile router): everything the line
    // sends reaches the host this much later.
    int latencyMs = 0;
    int pieceSize = 0;    // > 0: answers (not the echo) come in pieces of this many bytes
    int pieceGapMs = 2;   // pause between two pieces
    bool silent = false;  // no module and no modem answers (the echo still comes)
    bool garbled = false; // every answer is damaged: TORNEX checksum wrong, VKR address
                          // character replaced by '#', modem answer unchanged
    bool babble = false;  // the line sends babbleText every babbleIntervalMs, for ever
    TBytes babbleText = "\x55";
    int babbleIntervalMs = 5;
    int frameGapMs = 250; // a request left incomplete this long is dropped when more arrives
    // The line is cut when the request for this address arrives (a converter that closes the
    // connection, a device unplugged): the request gets no answer, nothing more is sent and
    // the bus's drop handler runs. -1 / 0: no drop.
    int dropAtTornex = -1;
    char dropAtVkr = 0;

    bool help = false; // "--help" was given; the caller prints HelpText()

    // At least one module of every device type:
    //   TORNEX 0x01 "VKR-T01" (8), 0x10 "yfc 2.0" (9), 0x41 "Brexo IO16" (10),
    //          0x80 "KORF" (11), 0xFD "module 7" (7, no type name; the last address probed);
    //   VKR 'A' "VKR" (2), 'B' "ndw" (3), 'M' "PZB" (4), 'z' "LXF" (5), '9' "GMJ" (6),
    //       '0' "QQQ" (0, unknown code);
    //   a modem answering "\r\nOK\r\n".
    static TBusConfig DefaultBus();
    // No module, no modem; line options at their defaults.
    static TBusConfig Empty();

    // Options without the program name. A bad option or value raises EConvertError with a
    // message naming it.
    static TBusConfig FromArgs(const QStringList& args);
    // The same from one line split like a shell command line (quotes group words).
    static TBusConfig FromString(const QString& line);
    static QString HelpText();
    // Options that FromArgs turns back into this configuration (starts with "--empty").
    QStringList ToArgs() const;

    // Adds or replaces the module at the same address.
    TBusConfig& AddTornex(uint8_t address, const TBytes& data, bool garbled = false);
    TBusConfig& AddVkr(char address, const TBytes& typeCode, const TBytes& reply = {});
    const TTornexModule* FindTornex(uint8_t address) const;
    const TVkrModule* FindVkr(char address) const;
};

// Texts with "\r", "\n", "\t", "\\" and "\xHH" escapes <-> bytes; used for option values.
TBytes UnescapeBytes(const QString& text);
QString EscapeBytes(const TBytes& bytes);

} // namespace vkr::sim
