// ".CSX" files that are not what they should be: binary, a first line of a megabyte, a FIFO
// nobody writes to, a file whose read fails, an endless device. Reading the first line always
// ends, with the line or a reason; the window starts complete either way and says what was
// wrong with the file.

#include "app/Main.h"
#include "app/uCsxFile.h"
#include "app/uMessageBox.h"
#include "support/tConfigFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace vkr;

namespace {

const TBytes kGood = "provider=TCP_CLIENT;host=127.0.0.1;port=10001";

// Every byte value but CR and LF, three times over, then a line end and more binary.
TBytes BinaryLine() {
    TBytes b;
    for (int i = 0; i < 3 * 256; ++i)
        if (i % 256 != '\r' && i % 256 != '\n') b += char(i % 256);
    return b;
}

// Makes `name` in dir as `kind` says; returns its path.
QString Make(const QTemporaryDir& dir, const QString& name, const QString& kind) {
    const QString path = dir.path() + "/" + name;
    const QByteArray p = QFile::encodeName(path);
    auto write = [&](const TBytes& content) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(content);
    };
    if (kind == "binary")
        write(BinaryLine() + "\r\n" + kGood + "\r\n");
    else if (kind == "at the bound")
        write(TBytes(kCsxMaxLineBytes, 'x') + "\n" + kGood);
    else if (kind == "bound plus one")
        write(TBytes(kCsxMaxLineBytes + 1, 'x') + "\n" + kGood);
    else if (kind == "1 MiB line")
        write("provider=TCP_CLIENT;host=" + TBytes(1 << 20, 'h') + ";port=1\n" + kGood + "\n");
    else if (kind == "no line end")
        write(kGood);
    else if (kind == "empty")
        write({});
    else if (kind == "fifo")
        ::mkfifo(p.constData(), 0600);
    else if (kind == "read error") // opens, and every read fails (EIO)
        ::symlink("/proc/self/mem", p.constData());
    else if (kind == "endless device")
        ::symlink("/dev/zero", p.constData());
    return path;
}

// A FIFO's open waits for a writer: if the code under test waits there, this opens the
// writer after a while so the test fails instead of hanging.
class TFifoRescue {
public:
    explicit TFifoRescue(const QString& path) : path_(QFile::encodeName(path)) {
        t_ = std::thread([this] {
            for (int i = 0; i < 200 && !done_.load(); ++i)
                ::usleep(50000);
            if (done_.load()) return;
            rescued_.store(true);
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    }
    ~TFifoRescue() {
        done_.store(true);
        t_.join();
    }
    bool Rescued() const { return rescued_.load(); }

private:
    QByteArray path_;
    std::atomic<bool> done_{false}, rescued_{false};
    std::thread t_;
};

} // namespace

class TstFaultCsx : public QObject {
    Q_OBJECT
    QStringList messages;

private slots:
    void initTestCase() {
        SetMessageHandler([this](const QString& t) { messages << t; });
    }
    void cleanupTestCase() { SetMessageHandler({}); }
    void init() { messages.clear(); }

    void firstLine_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("line"); // Ok: the line
        QTest::addColumn<QString>("reason");  // Unreadable: the reason begins so
        QTest::newRow("binary") << "binary" << int(TCsxRead::Ok) << BinaryLine() << "";
        QTest::newRow("line at the bound")
            << "at the bound" << int(TCsxRead::Ok) << TBytes(kCsxMaxLineBytes, 'x') << "";
        QTest::newRow("line one byte over the bound")
            << "bound plus one" << int(TCsxRead::Unreadable) << TBytes()
            << QString("its first line is longer than %1 bytes").arg(kCsxMaxLineBytes);
        QTest::newRow("1 MiB line")
            << "1 MiB line" << int(TCsxRead::Unreadable) << TBytes()
            << QString("its first line is longer than %1 bytes").arg(kCsxMaxLineBytes);
        QTest::newRow("no line end") << "no line end" << int(TCsxRead::Ok) << kGood << "";
        QTest::newRow("empty file") << "empty" << int(TCsxRead::Ok) << TBytes() << "";
        QTest::newRow("FIFO without a writer")
            << "fifo" << int(TCsxRead::Unreadable) << TBytes() << "it is not a regular file";
        QTest::newRow("every read fails") << "read error" << int(TCsxRead::Unreadable) << TBytes() << "";
        QTest::newRow("endless device")
            << "endless device" << int(TCsxRead::Unreadable) << TBytes() << "it is not a regular file";
    }
    void firstLine() {
        QFETCH(QString, kind);
        QFETCH(int, result);
        QFETCH(QByteArray, line);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = Make(dir, "x.CSX", kind);
        TFifoRescue rescue(path);
        TBytes got = "untouched";
        QString error;
        const TCsxRead r = ReadCsxFirstLine(path, got, error);
        QVERIFY(!rescue.Rescued());
        QCOMPARE(int(r), result);
        if (r == TCsxRead::Ok) {
            QCOMPARE(got, line);
        } else {
            QCOMPARE(got, TBytes("untouched"));
            QVERIFY2(!error.isEmpty() && error.startsWith(reason), qPrintable(error));
        }
    }

    void windowStartUp_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("connection"); // what the CS element holds
        QTest::addColumn<QString>("message");    // "" none; else how the message begins
        QTest::newRow("binary") << "binary" << BytesToText(BinaryLine()) << "";
        QTest::newRow("1 MiB line")
            << "1 MiB line"
            << ""
            << QString("File \"@\" could not be read: its first line is longer than %1 bytes")
                   .arg(kCsxMaxLineBytes);
        QTest::newRow("FIFO without a writer") << "fifo"
                                               << ""
                                               << "File \"@\" could not be read: it is not a regular file";
        QTest::newRow("every read fails") << "read error"
                                          << ""
                                          << "File \"@\" could not be read: ";
        QTest::newRow("endless device") << "endless device"
                                        << ""
                                        << "File \"@\" could not be read: it is not a regular file";
    }
    void windowStartUp() {
        QFETCH(QString, kind);
        QFETCH(QString, connection);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = Make(dir, "start.CSX", kind);
        TFifoRescue rescue(path);
        TfMain w({"vkrscaner", path});
        QVERIFY(!rescue.Rescued());
        if (message.isEmpty()) {
            QCOMPARE(messages, QStringList{});
        } else {
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages[0].startsWith(QString(message).replace("@", path)), qPrintable(messages[0]));
        }
        QCOMPARE(w.FCsNode.attribute("connectionstring"), connection);
        // The window is complete: the chooser is there and shows a connection kind.
        QVERIFY(w.FCfgFrame);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }
};

QTEST_MAIN(TstFaultCsx)
#include "tst_fault_csx.moc"
