/*
 * Builds the settings of a simulated bus, in code or from command-line options, and writes them
 * back as options. FromArgs picks a base (Empty or DefaultBus), then applies the options from left
 * to right, so the last one given for a setting wins. FromString only splits a line and hands the
 * pieces to FromArgs; ToArgs produces a list that FromArgs reads. Texts and addresses pass through
 * EscapeBytes on the way out and UnescapeBytes on the way in, so a change to one needs the
 * matching change in the other. Bad input ends in EConvertError, and no half-filled configuration
 * is returned.
 */
#include "tools/simbus/uSimBusConfig.h"

#include "platform/uExceptions.h"

#include <QProcess>
#include <cctype>

namespace vkr::sim {

TBusConfig TBusConfig::Empty() {
    return TBusConfig{};
}

// The base FromArgs uses unless --empty is given. HelpText spells out the same modules by hand, so
// change both together.
TBusConfig TBusConfig::DefaultBus() {
    TBusConfig c;
    c.AddTornex(0x01, "VKR-T01");
    c.AddTornex(0x10, "yfc 2.0");
    c.AddTornex(0x41, "Brexo IO16");
    c.AddTornex(0x80, "KORF");
    c.AddTornex(0xFD, "module 7");
    c.AddVkr('A', "VKR");
    c.AddVkr('B', "ndw");
    c.AddVkr('M', "PZB");
    c.AddVkr('z', "LXF");
    c.AddVkr('9', "GMJ");
    // The address is the character '0' (0x30), not a zero byte.
    c.AddVkr('0', "QQQ");
    c.modem = true;
    return c;
}

// Keeps one module per address. The parameter's underscore sets this module's own flag apart from
// the member garbled, which damages the answers of the whole bus.
TBusConfig& TBusConfig::AddTornex(uint8_t address, const TBytes& data, bool garbled_) {
    for (auto& m : tornex)
        if (m.address == address) {
            // The whole entry is replaced, so a delayMs set earlier for this address is lost:
            // "--tornex 5 --tornex-delay 5:200 --tornex 5:X" leaves module 5 without its 200 ms.
            m = TTornexModule{address, data, garbled_};
            return *this;
        }
    tornex.push_back(TTornexModule{address, data, garbled_});
    return *this;
}

// Works like AddTornex, a delay set earlier being lost too. Addresses compare as exact characters,
// so 'a' and 'A' are two modules.
TBusConfig& TBusConfig::AddVkr(char address, const TBytes& typeCode, const TBytes& reply) {
    for (auto& m : vkr)
        if (m.address == address) {
            m = TVkrModule{address, typeCode, reply};
            return *this;
        }
    vkr.push_back(TVkrModule{address, typeCode, reply});
    return *this;
}

// The pointer leads into the vector: adding or clearing modules, or the end of this configuration,
// makes it invalid. Null means that no module has the address.
const TTornexModule* TBusConfig::FindTornex(uint8_t address) const {
    for (const auto& m : tornex)
        if (m.address == address) return &m;
    return nullptr;
}

const TVkrModule* TBusConfig::FindVkr(char address) const {
    for (const auto& m : vkr)
        if (m.address == address) return &m;
    return nullptr;
}

TBytes UnescapeBytes(const QString& text) {
    const TBytes in = TextToBytes(text);
    TBytes out;
    for (int i = 0; i < in.size(); ++i) {
        const char ch = in[i];
        // A backslash that ends the text has nothing to escape and is kept as an ordinary
        // character.
        if (ch != '\\' || i + 1 >= in.size()) {
            out += ch;
            continue;
        }
        const char e = in[++i];
        switch (e) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // Takes exactly two hex digits, so what follows them is plain text: \x41B gives the
            // two bytes "AB". One digit, or the end of the text, is an error.
            const TBytes h = in.mid(i + 1, 2);
            if (h.size() != 2 || !isxdigit(uchar(h[0])) || !isxdigit(uchar(h[1])))
                throw EConvertError(QStringLiteral("bad escape in '%1'").arg(text));
            out += char(h.toInt(nullptr, 16));
            // Moves to the second digit; the loop's own increment then steps past it.
            i += 2;
            break;
        }
        default:
            throw EConvertError(QStringLiteral("bad escape in '%1'").arg(text));
        }
    }
    return out;
}

// Gives printable ASCII that UnescapeBytes turns back into the same bytes. Spaces, quotes, colons
// and equals signs stay as they are; VkrKey deals with the colon itself.
QString EscapeBytes(const TBytes& bytes) {
    QString s;
    for (const char ch : bytes) {
        // Unsigned, so that bytes from 0x80 up compare as large values and print as two digits:
        // 0xFD becomes \xfd, where a signed char could be negative.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '\r')
            s += QLatin1String("\\r");
        else if (ch == '\n')
            s += QLatin1String("\\n");
        else if (ch == '\t')
            s += QLatin1String("\\t");
        else if (ch == '\\')
            s += QLatin1String("\\\\");
        else if (u < 0x20 || u >= 0x7F)
            s += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            s += QLatin1Char(ch);
    }
    return s;
}

namespace {

// Does not return, so callers may go on as if their check had passed.
[[noreturn]] void Bad(const QString& option, const QString& why) {
    throw EConvertError(QStringLiteral("option %1: %2").arg(option, why));
}

// Both bounds are allowed values. The range check here is what lets callers narrow the result, for
// instance to uint8_t, without wrapping.
int Number(const QString& option, const QString& text, int lo, int hi) {
    int32_t v = 0;
    if (!TryStrToInt(TextToBytes(text), v) || v < lo || v > hi)
        Bad(option, QStringLiteral("'%1' is not a number from %2 to %3").arg(text).arg(lo).arg(hi));
    return v;
}

// "KEY[:VALUE]" split at the first colon.
void SplitKey(const QString& v, QString& key, QString& rest, bool& hasRest) {
    // Only the first colon counts: "0x41:a:b" gives the key "0x41" and the rest "a:b". hasRest
    // tells "0x41:" (data given, but empty) from "0x41" (no data, so the caller's default
    // applies).
    const int colon = v.indexOf(QLatin1Char(':'));
    hasRest = colon >= 0;
    key = hasRest ? v.left(colon) : v;
    rest = hasRest ? v.mid(colon + 1) : QString();
}

// A VKR address as an option key: a colon would end the key early.
QString VkrKey(char address) {
    // EscapeBytes leaves a colon alone because it is printable. Written as \x3a it gets past
    // SplitKey, which runs before unescaping, and VkrAddress turns it back into ':'.
    return EscapeBytes(TBytes(1, address)).replace(QLatin1Char(':'), QLatin1String("\\x3a"));
}

char VkrAddress(const QString& option, const QString& key) {
    // The length is checked after unescaping, so \x3a counts as one character, while an empty key
    // or "AB" is refused.
    const TBytes b = UnescapeBytes(key);
    if (b.size() != 1) Bad(option, QStringLiteral("'%1' is not one address character").arg(key));
    return b[0];
}

} // namespace

TBusConfig TBusConfig::FromArgs(const QStringList& args) {
    // Looked up before the loop, so --empty works from any position and does not wipe modules
    // named before it. It also wins over --default.
    TBusConfig c = args.contains(QStringLiteral("--empty")) ? Empty() : DefaultBus();
    for (int i = 0; i < args.size(); ++i) {
        QString opt = args[i];
        QString value;
        bool hasValue = false;
        const int eq = opt.indexOf(QLatin1Char('='));
        // Splits at the first equals sign, so "--modem=a=b" has the value "a=b". An item with no
        // name between the dashes and the sign stays whole and ends as an unknown option.
        if (opt.startsWith(QLatin1String("--")) && eq > 2) {
            value = opt.mid(eq + 1);
            opt = opt.left(eq);
            hasValue = true;
        }
        // Options that need a value take "--opt=value" or "--opt value".
        auto need = [&]() -> QString {
            if (hasValue) return value;
            if (i + 1 >= args.size()) Bad(opt, QStringLiteral("value missing"));
            // Advances the loop's own index so that the value is not read as an option next. Call
            // need() once per option; a second call would swallow another item.
            return args[++i];
        };
        auto noValue = [&] {
            if (hasValue) Bad(opt, QStringLiteral("takes no value"));
        };
        if (opt == QLatin1String("--help") || opt == QLatin1String("-h")) {
            noValue();
            // Parsing goes on after this, so a bad option later in the list still throws.
            c.help = true;
        } else if (opt == QLatin1String("--empty") || opt == QLatin1String("--default")) {
            // The base was already chosen before the loop; here only a stray value is refused.
            noValue();
        } else if (opt == QLatin1String("--tornex") || opt == QLatin1String("--tornex-garbled")) {
            QString key, rest;
            bool hasRest = false;
            SplitKey(need(), key, rest, hasRest);
            const int a = Number(opt, key, 0, 255);
            c.AddTornex(uint8_t(a), hasRest ? UnescapeBytes(rest) : TBytes("TNX"),
                        opt == QLatin1String("--tornex-garbled"));
        } else if (opt == QLatin1String("--vkr") || opt == QLatin1String("--vkr-reply")) {
            QString key, rest;
            bool hasRest = false;
            SplitKey(need(), key, rest, hasRest);
            const char a = VkrAddress(opt, key);
            if (opt == QLatin1String("--vkr"))
                c.AddVkr(a, hasRest ? UnescapeBytes(rest) : TBytes("VKR"));
            else if (!hasRest)
                Bad(opt, QStringLiteral("CHAR:TEXT expected"));
            else
                c.AddVkr(a, "VKR", UnescapeBytes(rest));
        } else if (opt == QLatin1String("--tornex-delay") || opt == QLatin1String("--vkr-delay")) {
            QString key, rest;
            bool hasRest = false;
            SplitKey(need(), key, rest, hasRest);
            if (!hasRest) Bad(opt, QStringLiteral("ADDR:MS expected"));
            const bool isTornex = opt == QLatin1String("--tornex-delay");
            // Points into the module's entry and stays null when the address is unknown. It is
            // written through before any module is added, which could move the vector's entries.
            int* delay = nullptr;
            if (isTornex) {
                for (auto& m : c.tornex)
                    if (m.address == Number(opt, key, 0, 255)) delay = &m.delayMs;
            } else {
                const char a = VkrAddress(opt, key);
                for (auto& m : c.vkr)
                    if (m.address == a) delay = &m.delayMs;
            }
            if (!delay)
                Bad(opt, QStringLiteral("no %1 module at '%2' (give it first)")
                             .arg(isTornex ? QLatin1String("TORNEX") : QLatin1String("VKR"), key));
            *delay = Number(opt, rest, 0, 60000);
        } else if (opt == QLatin1String("--no-tornex")) {
            noValue();
            // Removes only the modules present so far, the default ones included; a --tornex
            // further on adds to the emptied list.
            c.tornex.clear();
        } else if (opt == QLatin1String("--no-vkr")) {
            noValue();
            c.vkr.clear();
        } else if (opt == QLatin1String("--modem")) {
            c.modem = true;
            // The text is optional, so it is taken only in the "--modem=TEXT" form. With "--modem
            // TEXT" the text would be read as the next option.
            if (hasValue) c.modemAnswer = UnescapeBytes(value);
        } else if (opt == QLatin1String("--no-modem")) {
            noValue();
            c.modem = false;
        } else if (opt == QLatin1String("--echo")) {
            noValue();
            c.echo = true;
        } else if (opt == QLatin1String("--delay")) {
            c.replyDelayMs = Number(opt, need(), 0, 60000);
        } else if (opt == QLatin1String("--wire-rate")) {
            c.wireRate = Number(opt, need(), 0, 12000000);
        } else if (opt == QLatin1String("--half-duplex")) {
            noValue();
            c.halfDuplex = true;
        } else if (opt == QLatin1String("--latency")) {
            c.latencyMs = Number(opt, need(), 0, 60000);
        } else if (opt == QLatin1String("--pieces")) {
            c.pieceSize = Number(opt, need(), 0, 65535);
        } else if (opt == QLatin1String("--piece-gap")) {
            c.pieceGapMs = Number(opt, need(), 0, 60000);
        } else if (opt == QLatin1String("--silent")) {
            noValue();
            c.silent = true;
        } else if (opt == QLatin1String("--garbled")) {
            noValue();
            c.garbled = true;
        } else if (opt == QLatin1String("--line-rate")) {
            c.lineRate = Number(opt, need(), 1, 12000000);
        } else if (opt == QLatin1String("--babble")) {
            c.babble = true;
            if (hasValue) {
                c.babbleText = UnescapeBytes(value);
                // Babbling needs at least one byte to send, so "--babble=" is refused; plain
                // --babble keeps the text already set.
                if (c.babbleText.isEmpty()) Bad(opt, QStringLiteral("empty text"));
            }
        } else if (opt == QLatin1String("--babble-interval")) {
            c.babbleIntervalMs = Number(opt, need(), 1, 60000);
        } else if (opt == QLatin1String("--drop-at")) {
            c.dropAtTornex = Number(opt, need(), 0, 255);
        } else if (opt == QLatin1String("--drop-at-vkr")) {
            // The key is not split here, so a plain ':' works as well as \x3a.
            c.dropAtVkr = VkrAddress(opt, need());
        } else if (opt == QLatin1String("--frame-gap")) {
            c.frameGapMs = Number(opt, need(), 1, 600000);
        } else {
            Bad(opt, QStringLiteral("unknown option (see --help)"));
        }
    }
    return c;
}

TBusConfig TBusConfig::FromString(const QString& line) {
    // splitCommand splits at spaces, keeps double-quoted parts together and leaves backslashes
    // alone, so the escapes reach UnescapeBytes: --tornex "0x41:Brexo IO16" becomes two items.
    return FromArgs(QProcess::splitCommand(line));
}

QStringList TBusConfig::ToArgs() const {
    // Starts from the empty bus so that FromArgs does not mix the default modules into the ones
    // listed here.
    QStringList a{QStringLiteral("--empty")};
    // The address is written in decimal, so 0x41 gives "65:Brexo IO16". The text is one list item
    // and needs no quotes for its space.
    for (const auto& m : tornex)
        a << (m.garbled ? QStringLiteral("--tornex-garbled") : QStringLiteral("--tornex"))
          << QStringLiteral("%1:%2").arg(m.address).arg(EscapeBytes(m.data));
    for (const auto& m : vkr) {
        const QString key = VkrKey(m.address);
        // A module with a verbatim reply is written by that reply, any other by its type code.
        if (m.reply.isEmpty())
            a << QStringLiteral("--vkr") << key + QLatin1Char(':') + EscapeBytes(m.typeCode);
        else
            a << QStringLiteral("--vkr-reply") << key + QLatin1Char(':') + EscapeBytes(m.reply);
    }
    // Delays come after all the modules because FromArgs accepts a delay only for a module it
    // already has. A negative delayMs means none was set and is left out; 0 is a real delay and is
    // written.
    for (const auto& m : tornex)
        if (m.delayMs >= 0)
            a << QStringLiteral("--tornex-delay") << QStringLiteral("%1:%2").arg(m.address).arg(m.delayMs);
    for (const auto& m : vkr)
        if (m.delayMs >= 0)
            a << QStringLiteral("--vkr-delay") << VkrKey(m.address) + QStringLiteral(":%1").arg(m.delayMs);
    // The equals form is required, since a separate item would not be taken as the modem's text;
    // --babble below is written that way for the same reason.
    if (modem) a << QStringLiteral("--modem=") + EscapeBytes(modemAnswer);
    if (echo) a << QStringLiteral("--echo");
    // Written even when it equals the default, so the list keeps its meaning if that default
    // changes. The piece gap, babble interval and frame gap are treated alike.
    a << QStringLiteral("--delay") << QString::number(replyDelayMs);
    if (pieceSize > 0) a << QStringLiteral("--pieces") << QString::number(pieceSize);
    a << QStringLiteral("--piece-gap") << QString::number(pieceGapMs);
    if (silent) a << QStringLiteral("--silent");
    if (garbled) a << QStringLiteral("--garbled");
    if (lineRate > 0) a << QStringLiteral("--line-rate") << QString::number(lineRate);
    if (wireRate > 0) a << QStringLiteral("--wire-rate") << QString::number(wireRate);
    if (halfDuplex) a << QStringLiteral("--half-duplex");
    if (latencyMs > 0) a << QStringLiteral("--latency") << QString::number(latencyMs);
    if (babble) a << QStringLiteral("--babble=") + EscapeBytes(babbleText);
    a << QStringLiteral("--babble-interval") << QString::number(babbleIntervalMs);
    a << QStringLiteral("--frame-gap") << QString::number(frameGapMs);
    // Address 0 is valid here, so a negative number stands for no drop address. dropAtVkr is a
    // character and uses zero for that instead.
    if (dropAtTornex >= 0) a << QStringLiteral("--drop-at") << QString::number(dropAtTornex);
    if (dropAtVkr) a << QStringLiteral("--drop-at-vkr") << VkrKey(dropAtVkr);
    return a;
}

// The defaults and limits quoted here are typed by hand, not taken from the code, so a change in
// DefaultBus or FromArgs has to be repeated in this text. Backslashes are doubled so that the
// reader sees the escapes as they are typed.
QString TBusConfig::HelpText() {
    return QStringLiteral(
        "Simulated bus options (without --empty they apply on top of the default bus):\n"
        "  --empty                  start from a bus without modules and modem\n"
        "  --default                start from the default bus (the default):\n"
        "                           TORNEX 0x01 VKR-T01, 0x10 yfc 2.0, 0x41 Brexo IO16, 0x80 KORF,\n"
        "                           0xFD module 7; VKR A VKR, B ndw, M PZB, z LXF, 9 GMJ, 0 QQQ;\n"
        "                           a modem answering \\r\\nOK\\r\\n\n"
        "  --tornex ADDR[:DATA]     TORNEX module at ADDR (0-255, decimal or 0x hex) replying DATA\n"
        "                           (default TNX); replaces a module at the same address\n"
        "  --tornex-garbled ADDR[:DATA]  the same, its replies with a wrong checksum\n"
        "  --no-tornex              remove all TORNEX modules\n"
        "  --vkr CHAR[:CODE]        VKR module at address CHAR with type code CODE (default VKR)\n"
        "  --vkr-reply CHAR:TEXT    VKR module at CHAR answering TEXT verbatim\n"
        "  --no-vkr                 remove all VKR modules\n"
        "  --modem[=TEXT]           a modem answering TEXT (default \\r\\nOK\\r\\n) to AT\\r\n"
        "  --no-modem               no modem\n"
        "  --echo                   the line echoes every byte written\n"
        "  --delay MS               reply delay (default 5)\n"
        "  --tornex-delay ADDR:MS   reply delay of the TORNEX module at ADDR (given before)\n"
        "  --vkr-delay CHAR:MS      reply delay of the VKR module at CHAR (given before)\n"
        "  --wire-rate BAUD         the wire behind the endpoint runs at BAUD: requests and answers\n"
        "                           take 10 bits a byte on it (0: no wire time, the default)\n"
        "  --half-duplex            with --wire-rate: a request on the wire while an answer is on it\n"
        "                           (or two answers at once) destroys both\n"
        "  --latency MS             everything the line sends reaches the host MS later (a VPN)\n"
        "  --pieces N               answers in pieces of N bytes (0: whole, the default)\n"
        "  --piece-gap MS           pause between pieces (default 2)\n"
        "  --silent                 nothing answers (an echo still comes)\n"
        "  --garbled                every answer damaged (TORNEX checksum, VKR address character)\n"
        "  --line-rate BAUD         modules and modem answer only while the line runs at BAUD (behind\n"
        "                           --pty: the rate the scanner's side set); other rates are noise\n"
        "  --babble[=TEXT]          the line keeps sending TEXT (default \\x55), never stopping\n"
        "  --babble-interval MS     pause between babble pieces (default 5)\n"
        "  --frame-gap MS           an unfinished request older than this is dropped (default 250)\n"
        "  --drop-at ADDR           the line is cut when the TORNEX request for ADDR arrives: no\n"
        "                           answer, nothing more sent; the server closes the connection or\n"
        "                           the pseudo-terminal (a converter or device that goes away)\n"
        "  --drop-at-vkr CHAR       the same at the VKR request for CHAR\n"
        "Slow and noisy lines: --delay 90 answers later than the scan's 75 ms deadline (a VPN or\n"
        "mobile link); --pieces 1 --piece-gap 70 trickles answers byte by byte; --babble with a\n"
        "long TEXT and --babble-interval 1 floods the line. --wire-rate 9600 --half-duplex plays an\n"
        "RS-485 pair behind a converter: a scan whose timeout is shorter than an answer's wire time\n"
        "loses modules; --latency 200 plays a link whose answers come 200 ms late.\n"
        "  --help                   this text\n"
        "Values accept \\r \\n \\t \\\\ and \\xHH escapes; options take --opt=value or --opt value.\n");
}

} // namespace vkr::sim
