// The man pages: groff formats them without a warning, every long option a program's --help
// prints (and every short one it lists as "-x, --long") is in its page, and every option the page lists as an
// item is one --help knows
// (--help and --version aside); the scanners' pages name every VKRSCANER_* setting the
// programs' sources read.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

namespace {

struct TProgram {
    const char* name;
    const char* path;
};

const TProgram kPrograms[] = {
    {"vkrscaner", VKRSCANER_PATH},
    {"vkrscan", VKRSCAN_PATH},
    {"vkrtrace", VKRTRACE_PATH},
    {"vkrbus-sim", VKRBUS_SIM_PATH},
};

// VKR_MAN_DIR has to be a string literal, since it is joined to "/%1.1" at compile time.
QString PagePath(const QString& program) {
    return QStringLiteral(VKR_MAN_DIR "/%1.1").arg(program);
}

// The page's text with roff's escapes for '-' and the font and zero-width escapes removed,
// so that "\-\-no\-tornex" reads "--no-tornex".
QString Plain(const QString& roff) {
    QString s = roff;
    s.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    s.replace(QStringLiteral("\\&"), QString());
    // Three forms of the font escape, tried in this order: \f[BI], \f(CW and \fB. The single
    // character comes last because it would also match the bracket: "\f[B]x" would then leave
    // "B]x" behind.
    static const QRegularExpression font(QStringLiteral(R"(\\f(\[[^\]]*\]|\(..|.))"));
    s.remove(font);
    return s;
}

// Every match of re in text (its group, when it has one).
QSet<QString> Matches(const QString& text, const QRegularExpression& re) {
    QSet<QString> found;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        found << m.captured(re.captureCount() > 0 ? 1 : 0);
    }
    return found;
}

QSet<QString> LongOptions(const QString& text) {
    // The lookbehind keeps out dashes inside a word or after another dash: "--no-tornex" matches
    // whole, "a--b" does not. The name ends at the first character outside a-z, 0-9 and '-', so
    // "--timeout=5" gives "--timeout". Roff text has to go through Plain first, since "\-\-" does
    // not match.
    static const QRegularExpression opt(QStringLiteral(R"((?<![\w-])--[a-z0-9][a-z0-9-]*)"));
    return Matches(text, opt);
}

// The short options of a page's item line.
QSet<QString> ShortOptions(const QString& text) {
    // One letter with no word character or dash on either side: "-t, --timeout" gives "-t" alone,
    // because the "-t" inside "--timeout" follows a dash and has a letter after it.
    static const QRegularExpression opt(QStringLiteral(R"((?<![\w-])-[A-Za-z](?![\w-]))"));
    return Matches(text, opt);
}

bool Contains(const QString& text, const QString& option) {
    // Both ends are closed so that a longer name does not vouch for a shorter one: "--port" is not
    // found in "--port-name" or "--ports". The option is escaped to be matched as plain text.
    const QRegularExpression re(QStringLiteral("(?<![\\w-])") + QRegularExpression::escape(option) +
                                QStringLiteral("(?![\\w-])"));
    return re.match(text).hasMatch();
}

// The options the OPTIONS section lists as items: the line after each .TP there.
QSet<QString> ItemOptions(const QString& roff) {
    QSet<QString> found;
    // inOptions follows the .SH lines, so subsections stay inside and the next heading without
    // OPTIONS ends it. tag says that a .TP was just read and its item line is due.
    bool inOptions = false, tag = false;
    for (const QString& line : roff.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(".SH"))) {
            inOptions = line.contains(QLatin1String("OPTIONS"));
            continue;
        }
        if (!inOptions) continue;
        if (line.startsWith(QLatin1String(".TP"))) {
            tag = true;
            continue;
        }
        // The item line counts, not the description after it, which may mention other options:
        // "\fB\-t\fR, \fB\-\-timeout\fR MS" gives -t and --timeout, then tag is cleared until the
        // next .TP.
        if (tag) found += LongOptions(Plain(line)) + ShortOptions(Plain(line));
        tag = false;
    }
    return found;
}

// The VKRSCANER_* names in the programs' sources (tests, fuzzers and benchmarks aside).
QSet<QString> SettingNames() {
    // The opening quote limits the search to string literals that begin with the name; a mention
    // in a comment without the quote is passed over. No closing quote is asked for, so more text
    // may follow the name in the same literal.
    static const QRegularExpression name(QStringLiteral("\"(VKRSCANER_[A-Z0-9_]+)"));
    QSet<QString> found;
    for (const char* dir :
         {"platform", "comm", "protocols", "serial", "tcp", "settings_ui", "app", "tools"}) {
        QDirIterator it(QStringLiteral(VKR_SOURCE_DIR "/") + QLatin1String(dir), {"*.cpp", "*.h"},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // A file that can't be opened is skipped without a word. settingsDocumented therefore
            // looks for one known name first, so that a wrong VKR_SOURCE_DIR fails the test rather
            // than leaving nothing to compare.
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = name.globalMatch(text); m.hasNext();)
                found << m.next().captured(1);
        }
    }
    return found;
}

// Returns standard output followed by standard error, so the caller need not know where a program
// prints its help. status gets the exit code, or -1 when the program did not start, crashed or ran
// past 20 seconds; in the first and last case the output is empty.
QByteArray Run(const QString& program, const QStringList& args, int* status = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Overrides what the environment says, so that a program with windows can print its help on a
    // machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        qWarning("%s %s did not end", qPrintable(program), qPrintable(args.join(' ')));
        if (status) *status = -1;
        return {};
    }
    if (status) *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput() + p.readAllStandardError();
}

} // namespace

class TstManPages : public QObject {
    Q_OBJECT
private slots:
    // Qt Test does not run a slot whose name ends in _data as a test, so this one can stand here
    // and supply rows to the other _data slots.
    void pages_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("path");
        for (const TProgram& p : kPrograms)
            QTest::newRow(p.name) << QString(p.name) << QString(p.path);
    }

    // man shows pages at the terminal's width; 65 and 78 columns stand for narrow and usual ones.
    void formatsWithoutWarnings_data() { pages_data(); }
    void formatsWithoutWarnings() {
        QFETCH(QString, program);
        const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
        QVERIFY2(!groff.isEmpty(), "groff is missing (scripts/install-deps installs it)");
        for (const char* width : {"-rLL=65n", "-rLL=78n"}) {
            QProcess p;
            // -ww turns on all warnings, -b adds a backtrace to them, -z drops the formatted page
            // and -rLL sets the line length. Both widths are run because a line that fits at 78
            // columns may not fit at 65.
            p.start(groff, {QStringLiteral("-ww"), QStringLiteral("-b"), QStringLiteral("-man"),
                            QStringLiteral("-Tutf8"), QStringLiteral("-z"), QString::fromLatin1(width),
                            PagePath(program)});
            QVERIFY(p.waitForFinished(60000));
            const QByteArray warnings = p.readAllStandardError();
            QVERIFY2(warnings.isEmpty(), warnings.constData());
            QCOMPARE(p.exitCode(), 0);
        }
    }

    void pageNamesTheProgram_data() { pages_data(); }
    void pageNamesTheProgram() {
        QFETCH(QString, program);
        QFile f(PagePath(program));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        const QString text = Plain(QString::fromUtf8(f.readAll()));
        QVERIFY(text.startsWith(QStringLiteral(".TH %1 1 ").arg(program.toUpper())));
        QVERIFY(text.contains(QStringLiteral("\n.SH NAME\n%1 - ").arg(program)));
        // Newlines at both ends ask for the bare heading: .SH EXIT STATUS passes, the same with
        // quotes around the words does not.
        for (const char* section : {"SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"})
            QVERIFY2(text.contains(QStringLiteral("\n.SH %1\n").arg(QLatin1String(section))), section);
    }

    void helpOptionsDocumented_data() { pages_data(); }
    void helpOptionsDocumented() {
        QFETCH(QString, program);
        QFETCH(QString, path);
        int status = 0;
        const QString help = QString::fromLocal8Bit(Run(path, {QStringLiteral("--help")}, &status));
        QCOMPARE(status, 0);
        QFile f(PagePath(program));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString page = Plain(QString::fromUtf8(f.readAll()));
        QStringList missing;
        // The short options a usage text lists as "  -t, --timeout MS".
        static const QRegularExpression shortItem(QStringLiteral(R"(\n +(-[A-Za-z]), --)"));
        for (const QString& o : LongOptions(help) + Matches(help, shortItem))
            if (!Contains(page, o)) missing << o;
        missing.sort();
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("not in %1.1: ").arg(program) + missing.join(' ')));
    }

    void settingsDocumented_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("vkrscaner") << "vkrscaner";
        QTest::newRow("vkrscan") << "vkrscan";
    }
    void settingsDocumented() {
        QFETCH(QString, program);
        const QSet<QString> names = SettingNames();
        QVERIFY(names.contains(QStringLiteral("VKRSCANER_COM"))); // the search itself works
        QFile f(PagePath(program));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString page = Plain(QString::fromUtf8(f.readAll()));
        const int env = page.indexOf(QLatin1String("\n.SH ENVIRONMENT\n"));
        QVERIFY(env >= 0);
        // The search for the next heading starts at env + 1, since from env it would find this
        // section's own heading and the section would come out empty.
        const QString section = page.mid(env, page.indexOf(QLatin1String("\n.SH "), env + 1) - env);
        QStringList missing;
        for (const QString& n : names)
            if (!section.contains(n)) missing << n;
        missing.sort();
        QVERIFY2(
            missing.isEmpty(),
            qPrintable(QStringLiteral("not in the ENVIRONMENT of %1.1: ").arg(program) + missing.join(' ')));
    }

    void listedOptionsExist_data() { pages_data(); }
    void listedOptionsExist() {
        QFETCH(QString, program);
        QFETCH(QString, path);
        const QString help = QString::fromLocal8Bit(Run(path, {QStringLiteral("--help")}));
        QFile f(PagePath(program));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList stale;
        // A usage text need not list --help and --version themselves.
        for (const QString& o : ItemOptions(QString::fromUtf8(f.readAll())))
            if (o != QLatin1String("--help") && o != QLatin1String("--version") && o != QLatin1String("-h") &&
                o != QLatin1String("-V") && !Contains(help, o))
                stale << o;
        stale.sort();
        QVERIFY2(stale.isEmpty(),
                 qPrintable(QStringLiteral("%1.1 lists options --help does not know: ").arg(program) +
                            stale.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TstManPages)
#include "tst_manpages.moc"
