/*
 * Checks how connection-string texts are split, searched and rewritten, by comparing the results
 * with expected values, mostly from tables. TConnectionStringReader drops blanks from the names
 * and values it looks up, while ReadConnectionValue and TConnectionEntries take blanks as part of
 * them, and NormalizeFactoryConnectionString rewrites a whole text for the factory. Qt Test pairs
 * a slot with the one of the same name plus _data and runs it once for each row. The tests share
 * no state, so their order does not matter.
 */
#include "comm/uConnectionString.h"

#include <QtTest>

using namespace vkr;

class TstConnectionString : public QObject {
    Q_OBJECT
private slots:
    // The reader the factory and the frames share.
    void reader_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value"); // "-" for not found
        QTest::addColumn<QByteArray>("provider");
        QTest::newRow("case of names and provider")
            << QByteArray("PROVIDER=tcp_client;HOST=h") << QByteArray("host") << QByteArray("h")
            << QByteArray("tcp_client");
        QTest::newRow("first entry counts")
            << QByteArray("port=1;Port=2") << QByteArray("PORT") << QByteArray("1") << QByteArray();
        // Blanks inside a word go as well as those around it: "ho st" answers to host, and "a b"
        // comes back as ab.
        QTest::newRow("blanks dropped") << QByteArray(" pro vider = TCP _CLIENT ; ho st = a b ")
                                        << QByteArray("host") << QByteArray("ab") << QByteArray("TCP_CLIENT");
        QTest::newRow("line ends split")
            << QByteArray("provider=X\r\nport=7") << QByteArray("port") << QByteArray("7") << QByteArray("X");
        QTest::newRow("entry without =") << QByteArray("COM5;provider=SERIAL_PORT") << QByteArray("COM5")
                                         << QByteArray("-") << QByteArray("SERIAL_PORT");
    }
    void reader() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, provider);
        const TConnectionStringReader cs(text);
        TBytes got;
        // A miss is turned into "-" so that one column can hold both outcomes; no row may use "-"
        // as a real value.
        QCOMPARE(cs.Value(name, got) ? got : TBytes("-"), value);
        QCOMPARE(cs.Provider(), provider);
        // Asking in lower case shows that the provider's case is ignored: TCP_CLIENT must answer
        // to tcp_client. Rows without a provider skip this.
        QVERIFY(provider.isEmpty() || cs.NamesProvider(provider.toLower()));
    }

    // What a frame writes back: every entry as written, the provider's left out.
    void readerKeepsOtherEntries() {
        // Both provider entries go, whatever their case, and so does the empty one between the two
        // semicolons. "parity = 2" keeps its blanks, although lookups drop them.
        const TConnectionStringReader cs("provider=SERIAL_PORT;parity = 2;;COM5;Provider=x");
        QCOMPARE(cs.OtherEntries(), (QList<TBytes>{"parity = 2", "COM5"}));
    }
    void readValue_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("plain") << QByteArray("provider=SERIAL_PORT;comport=3") << QByteArray("comport")
                               << true << QByteArray("3");
        QTest::newRow("name case ignored")
            << QByteArray("ComPort=3") << QByteArray("COMPORT") << true << QByteArray("3");
        QTest::newRow("value case kept")
            << QByteArray("host=MyHost") << QByteArray("host") << true << QByteArray("MyHost");
        QTest::newRow("first occurrence wins")
            << QByteArray("a=1;A=2;a=3") << QByteArray("a") << true << QByteArray("1");
        QTest::newRow("value holds =")
            << QByteArray("key=a=b=c") << QByteArray("key") << true << QByteArray("a=b=c");
        // Found with nothing in it is not the same as missing: here the out value is overwritten
        // with empty bytes, after a miss it stays as it was.
        QTest::newRow("empty value is found")
            << QByteArray("key=;x=1") << QByteArray("key") << true << QByteArray();
        QTest::newRow("entry without = skipped")
            << QByteArray("key;key=2") << QByteArray("key") << true << QByteArray("2");
        QTest::newRow("entry without = never found")
            << QByteArray("key") << QByteArray("key") << false << QByteArray();
        QTest::newRow("empty entries ignored")
            << QByteArray(";;key=1;;") << QByteArray("key") << true << QByteArray("1");
        QTest::newRow("trailing ;") << QByteArray("a=1;") << QByteArray("a") << true << QByteArray("1");
        QTest::newRow("CR LF ends an entry")
            << QByteArray("a=1\r\nb=2") << QByteArray("b") << true << QByteArray("2");
        QTest::newRow("lone CR and LF end entries")
            << QByteArray("a=1\nb=2\rc=3") << QByteArray("c") << true << QByteArray("3");
        // The CR ends the entry at a=1, and the 2 becomes an entry of its own without a =.
        QTest::newRow("CR inside value splits it")
            << QByteArray("a=1\r2") << QByteArray("a") << true << QByteArray("1");
        // The name here is " a " with its blanks, so a plain a misses it; the next row asks with
        // the blanks and gets " 1 ".
        QTest::newRow("blanks belong to the name")
            << QByteArray(" a = 1 ") << QByteArray("a") << false << QByteArray();
        QTest::newRow("blanks belong to the value")
            << QByteArray(" a = 1 ") << QByteArray(" a ") << true << QByteArray(" 1 ");
        QTest::newRow("prefix of a name is not the name")
            << QByteArray("abc=1") << QByteArray("ab") << false << QByteArray();
        QTest::newRow("name longer than entry name")
            << QByteArray("ab=1") << QByteArray("abc") << false << QByteArray();
        QTest::newRow("empty name never found") << QByteArray("=x") << QByteArray() << false << QByteArray();
        QTest::newRow("empty text") << QByteArray() << QByteArray("a") << false << QByteArray();
        // The lengths are needed because QByteArray would otherwise stop at the zero byte: 9
        // covers the whole text, 3 the value x, zero, y.
        QTest::newRow("zero byte in value kept")
            << QByteArray("a=x\0y;b=1", 9) << QByteArray("a") << true << QByteArray("x\0y", 3);
        // 0xE4 and 0xC4 differ by 0x20, just like a and A, so folding by that bit without checking
        // for an ASCII letter would match them.
        QTest::newRow("only ASCII letters fold")
            << QByteArray("\xE4=1") << QByteArray("\xC4") << false << QByteArray();
    }
    void readValue() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, name);
        QFETCH(bool, found);
        QFETCH(QByteArray, value);
        // The preset shows whether a miss writes to the out value; an empty one could not tell.
        TBytes got = "untouched";
        QCOMPARE(ReadConnectionValue(text, name, got), found);
        QCOMPARE(got, found ? value : QByteArray("untouched"));
        // The split-once form answers the same.
        TConnectionEntries entries(text);
        TBytes again = "untouched";
        QCOMPARE(entries.Value(name, again), found);
        QCOMPARE(again, got);
        QCOMPARE(entries.Has(name), found);
    }

    void split() {
        // Empty pieces vanish, at the ends as well as between separators, but b is kept although
        // it has no =.
        QCOMPARE(SplitConnectionEntries(";a=1;;b\r\n\r\nc=3;"), (QList<TBytes>{"a=1", "b", "c=3"}));
        QVERIFY(SplitConnectionEntries("").isEmpty());
        QVERIFY(SplitConnectionEntries(";\r\n;").isEmpty());
    }

    void activeValue_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("active");
        QTest::newRow("TRUE") << QByteArray("TRUE") << true;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("tRuE") << QByteArray("tRuE") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("-1") << QByteArray("-1") << false;
        QTest::newRow("01") << QByteArray("01") << false;
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("blank TRUE") << QByteArray(" TRUE") << false;
    }
    void activeValue() {
        QFETCH(QByteArray, value);
        QFETCH(bool, active);
        QCOMPARE(IsActiveValue(value), active);
    }

    void factoryNormalizing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("normalized");
        QTest::newRow("blanks anywhere") << QByteArray(" provider = TCP_CLIENT ; host = a b ")
                                         << QByteArray("provider=TCP_CLIENT\rhost=ab");
        // Line breaks must go before ; turns into CR, or the new separators would be removed with
        // them: pro, CR, LF, vider becomes provider, and the only CR left stands for the
        // semicolon.
        QTest::newRow("line breaks removed")
            << QByteArray("pro\r\nvider=X;a=1\n") << QByteArray("provider=X\ra=1");
        // Empty entries are not squeezed out here; each of the three semicolons gives a CR.
        QTest::newRow("; becomes CR") << QByteArray(";;a=1;") << QByteArray("\r\ra=1\r");
        QTest::newRow("tab kept") << QByteArray("a=\t1") << QByteArray("a=\t1");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void factoryNormalizing() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, normalized);
        QCOMPARE(NormalizeFactoryConnectionString(text), normalized);
    }
};

QTEST_GUILESS_MAIN(TstConnectionString)
#include "tst_connection_string.moc"
