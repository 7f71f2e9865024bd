#include "tools/vkrscan/uExpect.h"

#include "app/uFoundModuleList.h"
#include "app/uVkrScanerThread.h"
#include "comm/uPrintableText.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

namespace vkr::cli {

TModuleKind KindOfDeviceType(uint8_t deviceType) {
    if (deviceType == dtModem) return TModuleKind::Modem;
    // The comparison is signed, so types from 128 up turn negative and fall through to VKR: 200
    // becomes -56, below the 7 at which TORNEX starts.
    if (int8_t(deviceType) >= int8_t(dtTornexDevice)) return TModuleKind::Tornex;
    return TModuleKind::Vkr;
}

QString KindName(TModuleKind kind) {
    switch (kind) {
    case TModuleKind::Modem:
        return QStringLiteral("MODEM");
    case TModuleKind::Tornex:
        return QStringLiteral("TORNEX");
    // Leaves the switch for the shared return below, which also serves a value outside the enum.
    case TModuleKind::Vkr:
        break;
    }
    return QStringLiteral("VKR");
}

// Used in error messages and in the text differences. The modem shows no address; a VKR address
// code is shown as its character, so 65 reads "VKR A".
QString KeyText(const TModuleKey& key) {
    switch (key.kind) {
    case TModuleKind::Modem:
        return KindName(key.kind);
    case TModuleKind::Tornex:
        return KindName(key.kind) + QLatin1Char(' ') + AddressHexText(key.address);
    case TModuleKind::Vkr:
        break;
    }
    return KindName(key.kind) + QLatin1Char(' ') + QLatin1Char(char(key.address));
}

namespace {

bool IsVkrAddress(uint8_t c) {
    // A character is a VKR address when VkrProgressOf gives it a progress number; 0 means it has
    // none.
    return VkrProgressOf(c) != 0;
}

// Decimal or 0x hex, nothing else.
bool ParseTornexAddress(const QString& text, uint8_t& address) {
    // Digits only: the number conversion would stop at a NUL and take what came before it.
    static const QRegularExpression kNumber(QStringLiteral("^(?:0[xX][0-9a-fA-F]+|[0-9]+)$"));
    if (!kNumber.match(text).hasMatch()) return false;
    bool ok = false;
    const int v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16)
                                                                            : text.toInt(&ok, 10);
    if (!ok || v > kTornexLastAddress) return false;
    address = uint8_t(v);
    return true;
}

QString SameTextForm(const QString& s) {
    // simplified() trims the ends and turns each run of white space into one blank; case folding
    // then removes the letter case.
    return s.simplified().toCaseFolded();
}

// The line (1-based) of a byte offset, for JSON errors.
int LineOf(const QByteArray& text, int offset) {
    return int(SplitLines(text.left(offset)).size());
}

// A word of the plan in a message: a huge or binary one stays readable.
QString Shown(const QString& word, qsizetype maxChars = 64) {
    return EscapeControls(word, maxChars);
}

bool AddModule(TPlan& plan, const TPlanModule& m, const QString& where, QList<QString>& wheres,
               QString& error) {
    // wheres runs parallel to plan.modules, so wheres[i] tells where module i was first listed.
    // Both lists grow together below; appending to one alone would make later messages name the
    // wrong place.
    for (int i = 0; i < plan.modules.size(); ++i)
        if (plan.modules[i].key == m.key) {
            error =
                QStringLiteral("%1: %2 is listed twice (first at %3)").arg(where, KeyText(m.key), wheres[i]);
            return false;
        }
    plan.modules.append(m);
    wheres.append(where);
    return true;
}

bool ReadPlainList(const QByteArray& text, TPlan& plan, QString& error) {
    const QList<QByteArray> lines = SplitLines(text);
    QList<QString> wheres;
    static const QRegularExpression kWords(QStringLiteral("^(\\S+)(?:\\s+(\\S+))?(?:\\s+(.*))?$"));
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = QString::fromUtf8(lines[n]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QString where = QStringLiteral("line %1").arg(n + 1);
        const QRegularExpressionMatch w = kWords.match(line);
        const QString kind = w.captured(1).toLower();
        TPlanModule m;
        QString rest;
        if (kind == QLatin1String("modem")) {
            m.key = {TModuleKind::Modem, 0};
            rest = line.mid(w.capturedEnd(1)).trimmed();
        } else if (kind == QLatin1String("tornex") || kind == QLatin1String("vkr")) {
            const QString adr = w.captured(2);
            rest = w.captured(3).trimmed();
            if (adr.isEmpty()) {
                error = QStringLiteral("%1: %2 needs an address").arg(where, kind);
                return false;
            }
            if (kind == QLatin1String("tornex")) {
                m.key.kind = TModuleKind::Tornex;
                if (!ParseTornexAddress(adr, m.key.address)) {
                    error = QStringLiteral("%1: '%2' is not a TORNEX address (0-253, decimal or 0x hex)")
                                .arg(where, Shown(adr));
                    return false;
                }
            } else {
                m.key.kind = TModuleKind::Vkr;
                const QByteArray a = adr.toLatin1();
                if (adr.size() != 1 || !IsVkrAddress(uint8_t(a[0]))) {
                    error =
                        QStringLiteral("%1: '%2' is not a VKR address character (A-Z without T, a-z, 0-9)")
                            .arg(where, Shown(adr));
                    return false;
                }
                m.key.address = uint8_t(a[0]);
            }
        } else {
            error = QStringLiteral("%1: '%2' is not a module (tornex ADDRESS, vkr CHARACTER or modem)")
                        .arg(where, Shown(w.captured(1)));
            return false;
        }
        m.hasDevice = !rest.isEmpty();
        m.device = rest;
        if (!AddModule(plan, m, where, wheres, error)) return false;
    }
    return true;
}

// busWhere is the prefix for messages, "bus 2: " in a several-bus file and empty for a single bus.
// It ends in its own separator, which is why the texts here add none.
bool ReadJsonModules(const QJsonObject& bus, const QString& busWhere, TPlan& plan, QString& error) {
    const QJsonValue modules = bus.value(QLatin1String("modules"));
    if (!modules.isArray()) {
        error = QStringLiteral("%1has no \"modules\" list").arg(busWhere);
        return false;
    }
    QList<QString> wheres;
    const QJsonArray list = modules.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("%1module %2").arg(busWhere).arg(i + 1);
        // An element that is not an object becomes an empty one and is refused below for lacking a
        // type.
        const QJsonObject o = list[i].toObject();
        TPlanModule m;
        const QJsonValue type = o.value(QLatin1String("device_type"));
        const QJsonValue protocol = o.value(QLatin1String("protocol"));
        const QJsonValue address = o.value(QLatin1String("address"));
        // The type has to be a whole number from 0 to 255. toInt() gives 0 for a fraction, so 5.5
        // compares unequal to 0 and is refused.
        if (type.isDouble() && type.toDouble() >= 0 && type.toDouble() <= 255 &&
            type.toDouble() == double(type.toInt())) {
            m.key.kind = KindOfDeviceType(uint8_t(type.toInt()));
        } else if (type.isUndefined() && protocol.isString() &&
                   KindName(TModuleKind::Tornex).compare(protocol.toString(), Qt::CaseInsensitive) == 0) {
            m.key.kind = TModuleKind::Tornex;
        } else if (type.isUndefined() && protocol.isString() &&
                   KindName(TModuleKind::Vkr).compare(protocol.toString(), Qt::CaseInsensitive) == 0) {
            m.key.kind = TModuleKind::Vkr;
        } else if (type.isUndefined() && protocol.isString() &&
                   KindName(TModuleKind::Modem).compare(protocol.toString(), Qt::CaseInsensitive) == 0) {
            m.key.kind = TModuleKind::Modem;
        } else {
            error = QStringLiteral("%1: no \"device_type\" (or \"protocol\" TORNEX, VKR, MODEM)").arg(where);
            return false;
        }
        // A modem's "address" is ignored and its key keeps 0, the same key the plain list gives
        // it.
        if (m.key.kind != TModuleKind::Modem) {
            // The default -1 makes an absent or non-numeric address fail the range test.
            // IsVkrAddress comes last, after the value is known to fit a byte, so its cast cannot
            // wrap.
            const double a = address.toDouble(-1);
            const bool fits =
                address.isDouble() && a == double(int(a)) && a >= 0 && a <= 255 &&
                (m.key.kind == TModuleKind::Tornex ? a <= kTornexLastAddress : IsVkrAddress(uint8_t(int(a))));
            if (!fits) {
                error =
                    QStringLiteral("%1: \"address\" is not a %2 address").arg(where, KindName(m.key.kind));
                return false;
            }
            m.key.address = uint8_t(int(a));
        }
        const QJsonValue device = o.value(QLatin1String("device"));
        // A null, absent or blank device counts as not given, so ComparePlan checks that the
        // module is there and not what it is.
        m.hasDevice = device.isString() && !device.toString().trimmed().isEmpty();
        if (m.hasDevice) m.device = device.toString().trimmed();
        if (!AddModule(plan, m, where, wheres, error)) return false;
    }
    return true;
}

bool ReadJson(const QByteArray& text, TPlanFile& file, QString& error) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
    if (pe.error != QJsonParseError::NoError) {
        error =
            QStringLiteral("line %1: not valid JSON (%2)").arg(LineOf(text, pe.offset)).arg(pe.errorString());
        return false;
    }
    if (doc.isObject()) {
        TPlan p;
        if (!ReadJsonModules(doc.object(), QString(), p, error)) return false;
        file.plans.append(p);
        return true;
    }
    file.severalBuses = true;
    const QJsonArray buses = doc.array();
    for (int b = 0; b < buses.size(); ++b) {
        const QString where = QStringLiteral("bus %1: ").arg(b + 1);
        const QJsonObject o = buses[b].toObject();
        const QJsonValue c = o.value(QLatin1String("connection"));
        if (!c.isString()) {
            error = where + QStringLiteral("has no \"connection\"");
            return false;
        }
        TPlan p;
        p.connection = c.toString();
        for (const TPlan& other : file.plans)
            if (other.connection == p.connection) {
                error =
                    where + QStringLiteral("connection \"%1\" is listed twice").arg(Shown(p.connection, 256));
                return false;
            }
        if (!ReadJsonModules(o, where, p, error)) return false;
        file.plans.append(p);
    }
    return true;
}

} // namespace

// Resets file first, so nothing of an earlier read remains. On failure file may already hold the
// buses read before the bad one, so use it after true only. Empty text is a valid plan with no
// modules, against which every find is extra.
bool ReadPlan(const QByteArray& input, TPlanFile& file, QString& error) {
    file = TPlanFile{};
    QByteArray text = input;
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3); // saved by an editor that marks UTF-8
    // The trimmed copy serves to look at the first character. The readers get the untrimmed text,
    // so leading blank lines still count in the line numbers of messages.
    const QByteArray head = text.trimmed();
    if (head.startsWith('{') || head.startsWith('[')) return ReadJson(text, file, error);
    TPlan p;
    if (!ReadPlainList(text, p, error)) return false;
    file.plans.append(p);
    return true;
}

QList<QByteArray> SplitLines(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.append(text.mid(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

const TPlan* PlanFor(const TPlanFile& file, const QString& connection, QString& error) {
    if (!file.severalBuses) return file.plans.isEmpty() ? nullptr : &file.plans.first();
    for (const TPlan& p : file.plans)
        if (p.connection == connection) return &p;
    error = QStringLiteral("the plan has no bus \"%1\"").arg(Shown(connection, 256));
    return nullptr;
}

void TScanCoverage::Done(int64_t lparam) {
    int index = 0;
    const TSweepKind* kind = SweepOfProgress(intptr_t(lparam), &index);
    if (kind == &TornexSweepKind())
        tornex_.set(size_t(index));
    else if (kind == &VkrSweepKind())
        vkr_.set(uint8_t(VkrAddressChars[index]));
}

// A message announces the probe that begins, so it is the previous one, held in begun_, that is
// now done. After messages for addresses 0, 1 and 2 and then an interruption, 0 and 1 are covered
// and 2 is not.
void TScanCoverage::Progress(int64_t lparam) {
    if (lparam > 0) {
        modem_ = true; // the modem test comes before the first probe
        Done(begun_);
        begun_ = lparam;
    } else if (lparam == 0) {
        // A scan that probes no address still completes with 0, and its modem test counts as done.
        modem_ = true;
        Done(begun_);
        begun_ = 0;
    }
    // -1 and anything else: the probe in progress was cut short
}

// The other scan's begun_ is left out, since a probe in progress there has not finished.
void TScanCoverage::Merge(const TScanCoverage& other) {
    modem_ = modem_ || other.modem_;
    tornex_ |= other.tornex_;
    vkr_ |= other.vkr_;
}

bool TScanCoverage::Covers(const TModuleKey& key) const {
    switch (key.kind) {
    case TModuleKind::Modem:
        return modem_;
    case TModuleKind::Tornex:
        return tornex_.test(key.address);
    case TModuleKind::Vkr:
        break;
    }
    return vkr_.test(key.address);
}

// Runs over the plan for missing and changed modules, then over the finds for extra ones.
// Duplicates are dropped first, so a module heard twice, as at two rates of a sweep, is reported
// once.
TPlanComparison ComparePlan(const TPlan& plan, const QList<TFound>& found, const TScanCoverage& coverage) {
    TPlanComparison r;
    // One find per address counts: the first.
    QList<TFound> finds;
    for (const TFound& f : found) {
        bool seen = false;
        for (const TFound& g : finds)
            seen = seen || KeyOf(g) == KeyOf(f);
        if (!seen) finds.append(f);
    }
    for (const TPlanModule& m : plan.modules) {
        const TFound* hit = nullptr;
        for (const TFound& f : finds)
            if (KeyOf(f) == m.key) {
                hit = &f;
                break;
            }
        if (!hit) {
            // A module not found counts as missing only if its address was probed to the end.
            // After an interrupted scan the unreached ones appear in no list.
            if (coverage.Covers(m.key)) r.missing.append({m.key, m.hasDevice, m.device, {}});
            continue;
        }
        const QString text = DeviceTypeText(hit->deviceType);
        // The difference carries the texts as written; the folded forms serve the comparison
        // alone. device is what was found, expected what was planned.
        if (m.hasDevice && SameTextForm(m.device) != SameTextForm(text))
            r.changed.append({m.key, true, text, m.device});
    }
    for (const TFound& f : finds) {
        bool planned = false;
        for (const TPlanModule& m : plan.modules)
            planned = planned || m.key == KeyOf(f);
        if (!planned) r.extra.append({KeyOf(f), true, DeviceTypeText(f.deviceType), {}});
    }
    return r;
}

namespace {

QString Json(const QString& s) {
    QString out = QStringLiteral("\"");
    for (QChar ch : s) {
        const ushort u = ch.unicode();
        // JSON demands the escapes below 0x20. The range 0x7F to 0x9F could stand raw but is
        // escaped too, so no control character reaches the output.
        if (u == '"' || u == '\\')
            out += QLatin1Char('\\') + ch;
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += QString::asprintf("\\u%04x", u);
        else
            out += ch;
    }
    return out + QLatin1Char('"');
}

QString JsonList(const QList<TPlanDifference>& list, bool changed) {
    QStringList items;
    for (const TPlanDifference& d : list) {
        QString o = QStringLiteral("{\"protocol\": ") + Json(KindName(d.key.kind)) +
                    QStringLiteral(", \"address\": ") + QString::number(d.key.address);
        // A changed module has two texts, named "expected" and "found"; the other lists have one,
        // "device", or null when the plan gave none.
        if (changed)
            o += QStringLiteral(", \"expected\": ") + Json(d.expected) + QStringLiteral(", \"found\": ") +
                 Json(d.device);
        else
            o += QStringLiteral(", \"device\": ") + (d.hasDevice ? Json(d.device) : QStringLiteral("null"));
        items << o + QLatin1Char('}');
    }
    return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
}

} // namespace

QByteArray PlanComparisonJson(const TPlanComparison& c) {
    return (QStringLiteral("{\"missing\": ") + JsonList(c.missing, false) + QStringLiteral(", \"extra\": ") +
            JsonList(c.extra, false) + QStringLiteral(", \"changed\": ") + JsonList(c.changed, true) +
            QLatin1Char('}'))
        .toUtf8();
}

QStringList PlanComparisonLines(const TPlanComparison& c) {
    QStringList lines;
    auto add = [&](const char* what, const TPlanDifference& d) {
        QString line = QLatin1String(what) + QStringLiteral(": ") + KeyText(d.key);
        if (d.hasDevice) line += QLatin1Char(' ') + d.device;
        lines << line;
    };
    for (const TPlanDifference& d : c.missing)
        add("missing", d);
    for (const TPlanDifference& d : c.extra)
        add("extra", d);
    // The three-argument arg() fills the places in one pass, so a "%1" inside a device text stays
    // as it is.
    for (const TPlanDifference& d : c.changed)
        lines << QStringLiteral("changed: %1 %2 (expected: %3)").arg(KeyText(d.key), d.device, d.expected);
    return lines;
}

bool ReadPlanFile(const QString& path, TPlanFile& plan, QString& error, bool* unreadable) {
    QFile f(path);
    if (unreadable) *unreadable = true;
    if (!f.exists()) {
        error = QString::asprintf("File \"%s\" not found!", path.toLocal8Bit().constData());
        return false;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read \"%1\": %2").arg(path, f.errorString());
        return false;
    }
    if (unreadable) *unreadable = false;
    // The output of 256 buses with every address found stays well below 64 MiB.
    const QByteArray text = f.read(64 << 20);
    if (!f.atEnd()) {
        error = QStringLiteral("%1: more than 64 MiB is not a plan").arg(path);
        return false;
    }
    if (ReadPlan(text, plan, error)) return true;
    error = path + QLatin1Char(' ') + error;
    return false;
}

} // namespace vkr::cli
