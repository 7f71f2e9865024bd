// `cmake --install` of this build into a scratch DESTDIR: the files land where a Debian
// system looks for them, each package's component holds its own files and no other, the
// desktop entry and the AppStream file pass their validators, and the installed programs run.

#include "uVersion.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The literals are joined at compile time, so VKR_APPSTREAM_ID has to be a string literal itself.
const QString kAppStreamFile = QStringLiteral("usr/share/metainfo/" VKR_APPSTREAM_ID ".metainfo.xml");

// Keep this list sorted: components_data passes it on as it stands, and it is compared with the
// sorted result of FilesBelow.
QStringList CliFiles() {
    return {"usr/bin/vkrbus-sim",
            "usr/bin/vkrscan",
            "usr/bin/vkrtrace",
            "usr/share/bash-completion/completions/vkrscan",
            "usr/share/doc/vkrscan/changelog.gz",
            "usr/share/doc/vkrscan/copyright",
            "usr/share/man/man1/vkrbus-sim.1.gz",
            "usr/share/man/man1/vkrscan.1.gz",
            "usr/share/man/man1/vkrtrace.1.gz"};
}

// The order here does not matter, since components_data sorts a copy.
QStringList WindowFiles() {
    return {"usr/bin/vkrscaner",
            "usr/share/applications/vkrscaner.desktop",
            "usr/share/doc/vkrscaner/changelog.gz",
            "usr/share/doc/vkrscaner/copyright",
            "usr/share/icons/hicolor/256x256/apps/vkrscaner.png",
            "usr/share/icons/hicolor/48x48/apps/vkrscaner.png",
            "usr/share/icons/hicolor/scalable/apps/vkrscaner.svg",
            "usr/share/man/man1/vkrscaner.1.gz",
            kAppStreamFile};
}

// Hidden and system entries are included so that a stray dotfile counts as an installed file too.
// Folders are not listed, so an empty one goes unnoticed. Paths are relative to root, as in
// "usr/bin/vkrscan", and sorted because the iterator promises no order.
QStringList FilesBelow(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The status stays -1 unless the program ended normally, so a test for 0 also rules out a crash, a
// timeout and a failed start.
struct TResult {
    int status = -1;
    QByteArray out;
};

// Runs a program to its end with the test's own environment plus env, whose entries have the form
// NAME=value and replace variables of the same name.
TResult Run(const QString& program, const QStringList& args, const QStringList& env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    // Error output goes into out as well, so a failed check can print it and a check for empty
    // output covers both streams.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    TResult r;
    // Allows two minutes. A program that could not be started also takes this branch, with the
    // same text.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.out = "did not end";
        return r;
    }
    r.out = p.readAll();
    if (p.exitStatus() == QProcess::NormalExit) r.status = p.exitCode();
    return r;
}

// A file that cannot be opened reads as empty, just like an empty one; a caller that compares two
// files has to rule that out first.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstInstall : public QObject {
    Q_OBJECT
    QTemporaryDir root_; // the whole install, shared by the checks of the installed tree

    QString Installed(const QString& rel) const { return root_.filePath(rel); }

    // DESTDIR goes in front of the prefix, so with /tmp/x the programs land in /tmp/x/usr/bin;
    // without it the install would write to the system's own /usr. An empty component installs
    // everything.
    static TResult Install(const QString& destdir, const QString& component) {
        QStringList args{"--install", VKR_BUILD_DIR, "--prefix", "/usr"};
        if (!component.isEmpty()) args << "--component" << component;
        return Run(CMAKE_COMMAND_PATH, args, {"DESTDIR=" + destdir});
    }

private slots:
    // When this fails, QtTest runs none of the test functions, so they can rely on a filled root_.
    void initTestCase() {
        QVERIFY(root_.isValid());
        const TResult r = Install(root_.path(), {});
        QVERIFY2(r.status == 0, r.out.constData());
    }

    void components_data() {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QStringList>("files");
        QStringList all = CliFiles() + WindowFiles();
        // Two sorted lists joined are not sorted: "usr/bin/vkrscaner" would follow the man pages
        // of the first list.
        all.sort();
        QStringList window = WindowFiles();
        window.sort();
        QTest::newRow("everything") << QString() << all;
        QTest::newRow("vkrscan") << "vkrscan" << CliFiles();
        QTest::newRow("vkrscaner") << "vkrscaner" << window;
    }
    // Compares whole lists, so an extra file fails as surely as a missing one.
    void components() {
        QFETCH(QString, component);
        QFETCH(QStringList, files);
        QString root = root_.path();
        QTemporaryDir own;
        // A single component gets a folder of its own, because root_ already holds the files of
        // both. The row without a component checks root_ itself.
        if (!component.isEmpty()) {
            QVERIFY(own.isValid());
            const TResult r = Install(own.path(), component);
            QVERIFY2(r.status == 0, r.out.constData());
            root = own.path();
        }
        QCOMPARE(FilesBelow(root), files);
    }

    void programsRunFromTheInstall_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("vkrscan --help") << "vkrscan" << QStringList{"--help"};
        QTest::newRow("vkrtrace --help") << "vkrtrace" << QStringList{"--help"};
        QTest::newRow("vkrbus-sim --version") << "vkrbus-sim" << QStringList{"--version"};
    }
    void programsRunFromTheInstall() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        const QFileInfo fi(Installed("usr/bin/" + program));
        QVERIFY(fi.isExecutable());
        // Started by its full path, so a copy found through PATH cannot stand in for the installed
        // one.
        const TResult r = Run(fi.filePath(), args);
        QVERIFY2(r.status == 0, r.out.constData());
        QVERIFY(!r.out.isEmpty());
    }

    void desktopEntryValid() {
        const QString tool = QStandardPaths::findExecutable("desktop-file-validate");
        // A missing validator fails the test instead of skipping it.
        QVERIFY2(!tool.isEmpty(), "desktop-file-validate is missing (scripts/install-deps installs it)");
        const TResult r = Run(tool, {Installed("usr/share/applications/vkrscaner.desktop")});
        // Output is refused even with status 0, so a mere warning fails too.
        QVERIFY2(r.status == 0 && r.out.isEmpty(), r.out.constData());
        const QByteArray entry = ReadFile(Installed("usr/share/applications/vkrscaner.desktop"));
        // The leading line break ties the key to the start of a line, so "TryExec=" would not
        // match. The blank at the end demands an argument after the program name, while the next
        // two checks fix the whole line.
        QVERIFY(entry.contains("\nExec=vkrscaner "));
        QVERIFY(entry.contains("\nIcon=vkrscaner\n"));
        QVERIFY(entry.contains("\nCategories=Utility;Electronics;\n"));
    }

    // validate-tree also checks that the AppStream file's launchable names the installed entry.
    void appStreamValid() {
        const QString tool = QStandardPaths::findExecutable("appstreamcli");
        QVERIFY2(!tool.isEmpty(), "appstreamcli is missing (scripts/install-deps installs appstream)");
        const TResult r = Run(tool, {"validate-tree", "--no-net", "--pedantic", root_.path()});
        QVERIFY2(r.status == 0, r.out.constData());
        // The closing quote is part of the match: with version 1.2, an entry for 1.2.1 would not
        // do.
        QVERIFY(ReadFile(Installed(kAppStreamFile)).contains("<release version=\"" VKR_VERSION "\""));
    }

    void icons_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("size");
        QTest::newRow("48") << "usr/share/icons/hicolor/48x48/apps/vkrscaner.png" << 48;
        QTest::newRow("256") << "usr/share/icons/hicolor/256x256/apps/vkrscaner.png" << 256;
    }
    // Checks the size stored in the image itself, so a picture put in the wrong size folder is
    // found.
    void icons() {
        QFETCH(QString, file);
        QFETCH(int, size);
        QImageReader reader(Installed(file));
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(size, size));
    }

    void scalableIconIsTheSource() {
        const QByteArray svg = ReadFile(Installed("usr/share/icons/hicolor/scalable/apps/vkrscaner.svg"));
        // Needed because ReadFile gives empty data for a missing file, and two missing files would
        // compare equal.
        QVERIFY(!svg.isEmpty());
        QCOMPARE(svg, ReadFile(VKR_SOURCE_DIR "/data/vkrscaner.svg"));
    }

    void manPagesCompressed_data() {
        QTest::addColumn<QString>("program");
        for (const char* p : {"vkrscaner", "vkrscan", "vkrtrace", "vkrbus-sim"})
            QTest::newRow(p) << p;
    }
    void manPagesCompressed() {
        QFETCH(QString, program);
        // Unpacks to standard output and leaves the installed page as it is. The result must equal
        // the source page byte for byte, and any message from gzip would be mixed into it.
        const TResult r = Run("gzip", {"-dc", Installed("usr/share/man/man1/" + program + ".1.gz")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, ReadFile(VKR_SOURCE_DIR "/docs/man/" + program + ".1"));
    }
};

// No window is opened by the test process, so it needs no display.
QTEST_GUILESS_MAIN(TstInstall)
#include "tst_install.moc"
