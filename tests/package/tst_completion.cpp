// vkrscan's bash completion, run by bash: the file registers its function for vkrscan, and the
// function offers what each place of the command line takes.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs script in bash with the completion file sourced, in dir; its standard output, or a
// null array when bash failed.
QByteArray Bash(const QString& script, const QString& dir) {
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    if (bash.isEmpty()) return {};
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(bash,
            {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
             QStringLiteral("source '%1' || exit 9\n").arg(QStringLiteral(VKR_COMPLETION_FILE)) + script});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    const QByteArray err = p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !err.isEmpty()) {
        qWarning("bash: status %d: %s", p.exitCode(), err.constData());
        return {};
    }
    return p.readAllStandardOutput();
}

} // namespace

class TstCompletion : public QObject {
    Q_OBJECT
    QTemporaryDir dir_; // a.csx, B.CSX, plan.json, notes.txt, sub/

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        for (const char* name : {"a.csx", "B.CSX", "plan.json", "notes.txt"}) {
            QFile f(dir_.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    }

    void registersForVkrscan() {
        QCOMPARE(Bash(QStringLiteral("complete -p vkrscan"), dir_.path()),
                 QByteArray("complete -F _vkrscan vkrscan\n"));
    }

    // A lone "-" offers every option, the short ones among them.
    void offersShortAndLongOptions() {
        const QByteArray out =
            Bash(QStringLiteral(
                     "COMP_WORDS=(vkrscan -)\nCOMP_CWORD=1\n_vkrscan\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n"),
                 dir_.path());
        const QList<QByteArray> got = out.split('\n');
        for (const char* o :
             {"-b", "-t", "-r", "-f", "-h", "-V", "--baud", "--timeout", "--format", "--bus-file"})
            QVERIFY2(got.contains(QByteArray(o)), o);
    }

    // The words of the command line (the last one is being completed) and what is offered,
    // sorted, joined by blanks.
    void offers_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("offered");
        QTest::newRow("formats") << QStringList{"--format", ""} << "csv json table";
        QTest::newRow("format, short") << QStringList{"-f", "j"} << "json";
        // bash splits "--format=c" at the "=".
        QTest::newRow("format joined") << QStringList{"--format", "=", "c"} << "csv";
        QTest::newRow("format joined, empty") << QStringList{"--format", "="} << "csv json table";
        QTest::newRow("long options") << QStringList{"--li"} << "--list-ftdi --list-ports";
        QTest::newRow("bus file: any file") << QStringList{"--bus-file", "n"} << "notes.txt";
        QTest::newRow("plan: any file") << QStringList{"-t", "100", "--expect", "p"} << "plan.json";
        QTest::newRow("timeout: a number") << QStringList{"-t", ""} << "";
        QTest::newRow("baud rates") << QStringList{"-b", "1920"} << "19200";
        QTest::newRow("connection: .CSX files, folders, URLs")
            << QStringList{"--no-vkr", ""} << "B.CSX a.csx ftdi:// rfc2217:// socket:// sub";
        QTest::newRow("connection: URL") << QStringList{"rf"} << "rfc2217://";
        QTest::newRow("connection: device path") << QStringList{"/dev/nul"} << "/dev/null";
    }
    void offers() {
        QFETCH(QStringList, words);
        QFETCH(QString, offered);
        QString script = QStringLiteral("COMP_WORDS=(vkrscan");
        for (const QString& w : words)
            script += QStringLiteral(" '%1'").arg(w);
        script +=
            QStringLiteral(")\nCOMP_CWORD=%1\n_vkrscan\nprintf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n")
                .arg(words.size());
        const QByteArray out = Bash(script, dir_.path());
        QVERIFY(!out.isNull());
        QCOMPARE(QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' ')),
                 offered);
    }
};

QTEST_GUILESS_MAIN(TstCompletion)
#include "tst_completion.moc"
