/*
 * Checks how a connection string is turned into a channel by way of the registered providers:
 * which descriptor is picked, what text the new channel receives, how refused text is reported and
 * what stays in the caller's variable on failure. A small channel class stands in for real
 * transports and two descriptors build it, so a test can tell which one was used. Registrations
 * are mostly scoped objects, so each test leaves the provider list as it found it. Channel
 * constructions and destructions are counted in two globals, zeroed before each test run and
 * compared after it.
 */
#include "comm/uPrintableText.h"
#include "comm/uci_ProviderFactory.h"
#include "comm/uci_TCommunicationInterface.h"
#include "platform/uExceptions.h"
#include "support/tProviderRegistration.h"

#include <QtTest>

using namespace vkr;
using vkrtest::TProviderRegistration;

namespace {

int gCreated = 0;
int gDestroyed = 0;

// A channel kind that records the text its connection-string constructor got and
// raises, as a kind does on a bad number, when the text holds "fail=1".
class TFactoryChannel : public TCommunicationInterface {
public:
    // Counts once the base constructor is done. A virtual call from that base constructor could
    // not reach the SetConnectionString override below, so applied is filled only by a call made
    // on the finished object.
    explicit TFactoryChannel(const TBytes& cs) : TCommunicationInterface("TFactoryChannel", cs) {
        ++gCreated;
    }
    ~TFactoryChannel() override { ++gDestroyed; }

    TBytes applied;
    // Set by CreateAs after construction; stays null on a channel built directly with
    // ConstructChannel.
    const TChannelClass* madeAs = nullptr;

    bool GetActive() override { return false; }
    int32_t Write(const TBytes& data) override { return static_cast<int32_t>(data.size()); }
    int32_t InputCount() override { return 0; }
    void GetChannelName(TBytes& text) override { text = "FACTORY"; }
    // Records the text first, then throws before the base class sees it. Because the object is
    // already complete at that point, its destructor runs when it is dropped, and gDestroyed
    // counts the failed channel too.
    void SetConnectionString(const TBytes& text) override {
        applied = text;
        if (text.contains("fail=1")) throw EConvertError(QStringLiteral("'x' is not a valid integer value"));
        TCommunicationInterface::SetConnectionString(text);
    }
};

// Two descriptors of the same kind; each records which one built the channel.
IPtr<ICommunicationInterface> CreateAsA(const TBytes& cs);
// Declared ahead because the descriptors hold these functions' addresses while the functions refer
// back to the descriptors.
IPtr<ICommunicationInterface> CreateAsB(const TBytes& cs);
// Both descriptors carry the same class name, so only their addresses tell them apart.
// FindProvider hands out the registered address itself, so a descriptor must outlive its
// registration.
const TChannelClass kClassA{"TFactoryChannel", &CreateAsA};
const TChannelClass kClassB{"TFactoryChannel", &CreateAsB};

// If construction throws, the marking is skipped and the exception passes on to whoever called the
// descriptor's function.
IPtr<ICommunicationInterface> CreateAs(const TChannelClass* cls, const TBytes& cs) {
    IPtr<ICommunicationInterface> ch = ConstructChannel<TFactoryChannel>(cs);
    dynamic_cast<TFactoryChannel*>(ch.get())->madeAs = cls;
    return ch;
}
IPtr<ICommunicationInterface> CreateAsA(const TBytes& cs) {
    return CreateAs(&kClassA, cs);
}
IPtr<ICommunicationInterface> CreateAsB(const TBytes& cs) {
    return CreateAs(&kClassB, cs);
}

// The pointer is borrowed and holds no reference, so it is good only while ch keeps the channel.
// It is null for another class, and the tests dereference it at once, so use it only on channels
// built by the two descriptors.
TFactoryChannel* AsFactory(const IPtr<ICommunicationInterface>& ch) {
    return dynamic_cast<TFactoryChannel*>(ch.get());
}

} // namespace

class TstProviderFactory : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row, so the counts always
    // belong to a single row.
    void init() {
        gCreated = 0;
        gDestroyed = 0;
    }
    // Runs after the test function has returned, when its local channel variables and
    // registrations are already gone.
    void cleanup() { QCOMPARE(gDestroyed, gCreated); } // nothing leaks, also on a failed construction

    void createChannel_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("madeAs"); // "A", "B" or empty for no channel
        QTest::addColumn<QByteArray>("applied");
        QTest::newRow("plain") << QByteArray("provider=TEST_A;x=1") << QByteArray("A")
                               << QByteArray("provider=TEST_A\rx=1");
        QTest::newRow("provider in lower case")
            << QByteArray("provider=test_a") << QByteArray("A") << QByteArray("provider=test_a");
        QTest::newRow("entry name in upper case")
            << QByteArray("PROVIDER=TEST_B") << QByteArray("B") << QByteArray("PROVIDER=TEST_B");
        // Blanks go even from inside a value, so "1 2" becomes "12", and each ';' becomes a CR.
        // The last ';' therefore leaves a CR at the end with no entry after it.
        QTest::newRow("blanks removed, inner blank joins")
            << QByteArray(" provider = TEST_A ; host = 1 2 ; ") << QByteArray("A")
            << QByteArray("provider=TEST_A\rhost=12\r");
        // The original line breaks must go before ';' is turned into CR; otherwise "TE" and "ST_B"
        // would end up as two entries.
        QTest::newRow("line breaks removed inside the name")
            << QByteArray("provider=TE\r\nST_B\r\n") << QByteArray("B") << QByteArray("provider=TEST_B");
        QTest::newRow("provider not first")
            << QByteArray("x=1;provider=TEST_B") << QByteArray("B") << QByteArray("x=1\rprovider=TEST_B");
        QTest::newRow("first provider wins")
            << QByteArray("provider=TEST_B;provider=TEST_A") << QByteArray("B")
            << QByteArray("provider=TEST_B\rprovider=TEST_A");
        QTest::newRow("empty text") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("no provider entry") << QByteArray("x=1;y=2") << QByteArray() << QByteArray();
        QTest::newRow("empty provider name") << QByteArray("provider=;x=1") << QByteArray() << QByteArray();
        // Splits into the entries "provider" and "TEST_A", neither of which gives provider a
        // value.
        QTest::newRow("provider without =") << QByteArray("provider;TEST_A") << QByteArray() << QByteArray();
        QTest::newRow("unknown provider") << QByteArray("provider=NOBODY") << QByteArray() << QByteArray();
        // The value is all that follows the first '=', here "TEST_A=1", and it must match a
        // registered name as a whole.
        QTest::newRow("value longer than a name")
            << QByteArray("provider=TEST_A=1") << QByteArray() << QByteArray();
        // Only the first provider entry counts; an unknown name there does not fall back to the
        // next one.
        QTest::newRow("first provider unknown")
            << QByteArray("provider=NOBODY;provider=TEST_A") << QByteArray() << QByteArray();
    }
    void createChannel() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, madeAs);
        QFETCH(QByteArray, applied);
        // Both names are registered for every row, so a row without a channel fails because of its
        // text.
        TProviderRegistration a(&kClassA, "TEST_A");
        TProviderRegistration b(&kClassB, "TEST_B");

        // The variable starts with a channel in it, so a failed call can be seen to leave it alone
        // and a successful one to replace it.
        IPtr<ICommunicationInterface> before = ConstructChannel<TFactoryChannel>(TBytes());
        IPtr<ICommunicationInterface> channel = before;
        const bool ok = CreateChannel(text, channel);
        QCOMPARE(ok, !madeAs.isEmpty());
        if (!ok) {
            QVERIFY(channel == before);
            return;
        }
        QVERIFY(channel != before);
        QVERIFY(AsFactory(channel)->madeAs == (madeAs == "A" ? &kClassA : &kClassB));
        QCOMPARE(AsFactory(channel)->applied, applied);
        QVERIFY(!channel->GetActive());
    }

    // Control characters in names or values make no channel, and say where they are; the line
    // ends and blanks the factory drops, and bytes above 0x7F, are no fault.
    void controlCharacters_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("failure"); // "" made
        const QString tail =
            " in the connection string holds the control character 0x%1; the connection is not made.";
        // The length is given because a plain C string would end at the NUL: 30 bytes before it,
        // the NUL, and 13 after it make 44.
        QTest::newRow("NUL in the host") << QByteArray("provider=TEST_A;host=127.0.0.1\0.evil.example", 44)
                                         << "The value of \"host\"" + tail.arg("00");
        QTest::newRow("tab in a value")
            << QByteArray("provider=TEST_A;port=1\t2") << "The value of \"port\"" + tail.arg("09");
        // The control character is reported ahead of the provider lookup, which would otherwise
        // call this name unknown.
        QTest::newRow("DEL in the provider")
            << QByteArray("provider=TEST_A\x7F") << "The value of \"provider\"" + tail.arg("7f");
        // With the fault in the name, the whole entry is quoted. The quoted escape has upper-case
        // hex digits, the code in the sentence lower-case ones.
        QTest::newRow("escape in a name")
            << QByteArray("provider=TEST_A;ho\x1Bst=1") << "The entry \"ho\\x1Bst=1\"" + tail.arg("1b");
        QTest::newRow("in an entry without =")
            << QByteArray("provider=TEST_A;\x01") << "The entry \"\\x01\"" + tail.arg("01");
        QTest::newRow("line ends and blanks") << QByteArray("provider=TEST_A\r\n;host = 1\n") << "";
        QTest::newRow("Latin-1 letters") << QByteArray("provider=TEST_A;host=m\xE9\xFF\x80") << "";
        QTest::newRow("no provider") << QByteArray("host=x") << "the connection string names no provider";
        QTest::newRow("unknown provider") << QByteArray("provider=NOBODY") << "unknown provider \"NOBODY\"";
        QTest::newRow("unknown provider cut to 64")
            << "provider=" + QByteArray(100, 'P') << "unknown provider \"" + QString(64, 'P') + "...\"";
        QTest::newRow("64 are not cut")
            << "provider=" + QByteArray(64, 'Q') << "unknown provider \"" + QString(64, 'Q') + "\"";
    }
    void controlCharacters() {
        QFETCH(QByteArray, text);
        QFETCH(QString, failure);
        TProviderRegistration a(&kClassA, "TEST_A");
        IPtr<ICommunicationInterface> channel;
        QCOMPARE(CreateChannel(text, channel), failure.isEmpty());
        QCOMPARE(bool(channel), failure.isEmpty());
        QCOMPARE(CreateChannelFailure(text), failure);
        // Messages about control characters start with "The "; those about a missing or unknown
        // provider start in lower case and are not compared with ConnectionStringFault.
        if (failure.startsWith("The ")) QCOMPARE(ConnectionStringFault(text), failure);
    }

    // The one escaping of text for messages and terminals, QuotedForMessage's and the programs'.
    void escapeControls_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("keep");
        QTest::addColumn<QString>("shown");
        // The NUL is added as a QChar because fromUtf16 without a length stops at the first zero.
        // A maxChars of -1 means no cut.
        QTest::newRow("C0, DEL and C1")
            << QString(u'a') + QChar(0) + QString::fromUtf16(u"b\x001B]0;t\x0007\x007F\x0085\x009B\x009Fz")
            << -1 << QString() << "a\\x00b\\x1B]0;t\\x07\\x7F\\x85\\x9B\\x9Fz";
        QTest::newRow("letters beyond ASCII kept")
            << QString::fromUtf8("m\u00E9\u00A0\u0416\u20AC") << -1 << QString()
            << QString::fromUtf8("m\u00E9\u00A0\u0416\u20AC");
        QTest::newRow("line ends kept when asked") << "a\tb\nc\r" << -1 << "\n\t"
                                                   << "a\tb\nc\\x0D";
        // The text has 11 characters and the limit is 4: the control character counts as one
        // although it is shown as four, then three x follow and "..." marks the cut.
        QTest::newRow("cut after maxChars, counted before escaping")
            << QString("\x01") + QString(10, 'x') << 4 << QString() << "\\x01xxx...";
        QTest::newRow("exactly maxChars not cut") << "abcd" << 4 << QString() << "abcd";
    }
    void escapeControls() {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QFETCH(QString, keep);
        QFETCH(QString, shown);
        QCOMPARE(EscapeControls(text, maxChars, keep), shown);
    }

    void secondChannelReleasesTheFirst() {
        TProviderRegistration a(&kClassA, "TEST_A");
        IPtr<ICommunicationInterface> channel;
        QVERIFY(CreateChannel("provider=TEST_A", channel));
        QCOMPARE(gCreated, 1);
        QVERIFY(CreateChannel("provider=TEST_A", channel));
        QCOMPARE(gCreated, 2);
        QCOMPARE(gDestroyed, 1); // only the variable held the first one
        channel = nullptr;
        QCOMPARE(gDestroyed, 2);
    }

    void constructionExceptionPassesAndLeavesTheVariable() {
        TProviderRegistration a(&kClassA, "TEST_A");
        IPtr<ICommunicationInterface> channel;
        QVERIFY(CreateChannel("provider=TEST_A;first=1", channel));
        // A second reference, so the identity check after the exception compares with a channel
        // that is surely still alive.
        const IPtr<ICommunicationInterface> first = channel;
        QVERIFY_THROWS_EXCEPTION(EConvertError, CreateChannel("provider=TEST_A;fail=1", channel));
        QVERIFY(channel == first);
        QCOMPARE(AsFactory(channel)->applied, QByteArray("provider=TEST_A\rfirst=1"));
        QCOMPARE(gCreated, 2);
        QCOMPARE(gDestroyed, 1); // the failed one is gone, not leaked
    }

    void removedProviderIsNotFound() {
        IPtr<ICommunicationInterface> channel;
        {
            TProviderRegistration a(&kClassA, "TEST_A");
            QVERIFY(CreateChannel("provider=TEST_A", channel));
        }
        // The channel outlives the registration that made it; removing a provider only stops new
        // ones.
        const IPtr<ICommunicationInterface> kept = channel;
        QVERIFY(!CreateChannel("provider=TEST_A", channel));
        QVERIFY(channel == kept);
        const TChannelClass* cls = nullptr;
        QVERIFY(!FindProvider("TEST_A", cls));
    }

    void firstRegistrationOfANameWins() {
        // Names match without regard to case, so "dup" and "DUP" are one name, yet both
        // registrations are accepted and the earlier one answers.
        TProviderRegistration b(&kClassB, "dup");
        TProviderRegistration a(&kClassA, "DUP");
        const TChannelClass* cls = nullptr;
        QVERIFY(FindProvider("Dup", cls));
        QVERIFY(cls == &kClassB);
        // Once the first is gone the later registration of the name answers.
        QVERIFY(UnregisterProvider(&kClassB));
        QVERIFY(FindProvider("dup", cls));
        QVERIFY(cls == &kClassA);
        QVERIFY(!UnregisterProvider(&kClassB)); // its scope's removal then finds nothing, harmlessly
    }

    // Removal goes by class, not by name, and takes the oldest pair first, so each
    // RegisterProvider needs an UnregisterProvider of its own.
    void unregisterRemovesOnlyTheFirstPairOfAClass() {
        QVERIFY(RegisterProvider(&kClassA, "ONE"));
        QVERIFY(RegisterProvider(&kClassA, "TWO"));
        const TChannelClass* cls = nullptr;
        QVERIFY(UnregisterProvider(&kClassA));
        QVERIFY(!FindProvider("ONE", cls));
        QVERIFY(FindProvider("TWO", cls));
        QVERIFY(UnregisterProvider(&kClassA));
        QVERIFY(!FindProvider("TWO", cls));
        QVERIFY(!UnregisterProvider(&kClassA));
    }

    void findProviderLeavesTheOutValueWhenNotFound() {
        TProviderRegistration a(&kClassA, "TEST_A");
        // Preset to a descriptor that is not registered here, so any write to it would show. The
        // names tried are one character short, one too long, and empty.
        const TChannelClass* cls = &kClassB;
        QVERIFY(!FindProvider("TEST_", cls));
        QVERIFY(!FindProvider("TEST_AA", cls));
        QVERIFY(!FindProvider("", cls));
        QVERIFY(cls == &kClassB);
    }

    void classWithoutCreationIsRefused() {
        const TChannelClass empty{"TNothing", nullptr};
        QVERIFY(!RegisterProvider(nullptr, "NULL"));
        QVERIFY(!RegisterProvider(&empty, "EMPTY"));
        const TChannelClass* cls = nullptr;
        QVERIFY(!FindProvider("NULL", cls));
        QVERIFY(!FindProvider("EMPTY", cls));
    }
};

QTEST_GUILESS_MAIN(TstProviderFactory)
#include "tst_provider_factory.moc"
