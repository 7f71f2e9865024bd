// vkrscaner as a Linux program: --help, --version, and no display, decided before the
// application object exists (the program under test is started and stopped by its pid).

#include "app/uStartup.h"
#include "support/tToolProcess.h"
#include "uVersion.h"

#include <QtTest>

// The platform table calls the decision function in this process. The other tests start the real
// program as a child and judge it by exit code, standard output and standard error.
class TstStartup : public QObject {
    Q_OBJECT

    // Runs vkrscaner with env over the test's environment; false when it did not end in time.
    bool run(const QStringList& args, const QStringList& env, vkrtest::TProcess& p, int ms = 30000) {
        // A failed start also gives false, because the && then skips the wait. The process object
        // belongs to the caller, so its exit code and both outputs can still be read after the
        // return.
        return p.Start(VKRSCANER_PATH, args, env) && p.WaitFinished(ms);
    }

private slots:
    // Each row gives the three environment variables, the argument list with the program name
    // first, and the expected answer. An empty string stands for a variable with no value.
    void displayAvailable_data() {
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM
        QTest::addColumn<QString>("display");  // DISPLAY
        QTest::addColumn<QString>("wayland");  // WAYLAND_DISPLAY
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("available");
        const QStringList none{"vkrscaner"};
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "" << none << false;
        QTest::newRow("X display") << ""
                                   << ":0"
                                   << "" << none << true;
        QTest::newRow("Wayland display") << ""
                                         << ""
                                         << "wayland-0" << none << true;
        QTest::newRow("offscreen") << "offscreen"
                                   << ""
                                   << "" << none << true;
        QTest::newRow("minimal") << "minimal"
                                 << ""
                                 << "" << none << true;
        QTest::newRow("vnc with options") << "vnc:size=800x600"
                                          << ""
                                          << "" << none << true;
        // The platform asked for decides which variable counts: xcb needs DISPLAY, so the Wayland
        // display set here does not help.
        QTest::newRow("xcb without DISPLAY") << "xcb"
                                             << ""
                                             << "wayland-0" << none << false;
        QTest::newRow("xcb with DISPLAY") << "XCB"
                                          << ":1"
                                          << "" << none << true;
        QTest::newRow("wayland without its display") << "wayland"
                                                     << ":0"
                                                     << "" << none << false;
        // One usable entry in the list is enough. Here wayland fails because WAYLAND_DISPLAY is
        // empty, but xcb is served by ":0".
        QTest::newRow("list, second serves") << "wayland;xcb"
                                             << ":0"
                                             << "" << none << true;
        QTest::newRow("list, none serves") << "wayland-egl;xcb"
                                           << ""
                                           << "" << none << false;
        // The environment alone would give false here, xcb having no DISPLAY. The true result
        // shows that the argument replaces the variable.
        QTest::newRow("-platform wins") << "xcb"
                                        << ""
                                        << "" << QStringList{"vkrscaner", "-platform", "offscreen"} << true;
        // The opposite direction: offscreen in the environment would pass, yet the argument asks
        // for xcb and there is no DISPLAY.
        QTest::newRow("-platform xcb without DISPLAY")
            << "offscreen"
            << ""
            << "" << QStringList{"vkrscaner", "-platform", "xcb"} << false;
        // With no value after it, the option names no platform, so the empty environment decides
        // and the answer is false.
        QTest::newRow("-platform as the last argument is none")
            << ""
            << ""
            << "" << QStringList{"vkrscaner", "-platform"} << false;
    }
    void displayAvailable() {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QStringList, args);
        QFETCH(bool, available);
        // The variables belong to the whole process, so the old values are kept here and put back
        // before the comparison. A failing QCOMPARE returns from the function at once and would
        // skip a restore placed after it.
        const QByteArray keep[3] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"),
                                    qgetenv("WAYLAND_DISPLAY")};
        qputenv("QT_QPA_PLATFORM", platform.toLocal8Bit());
        qputenv("DISPLAY", display.toLocal8Bit());
        qputenv("WAYLAND_DISPLAY", wayland.toLocal8Bit());
        const bool got = vkr::DisplayAvailable(args);
        qputenv("QT_QPA_PLATFORM", keep[0]);
        qputenv("DISPLAY", keep[1]);
        qputenv("WAYLAND_DISPLAY", keep[2]);
        QCOMPARE(got, available);
    }

    void help() {
        vkrtest::TProcess p;
        // All three variables are emptied, so the help has to be answered without a display.
        QVERIFY(run({"--help"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}, p));
        QCOMPARE(p.ExitCode(), 0);
        const QByteArray out = p.Output();
        for (const char* part :
             {"usage: vkrscaner [FILE.CSX] [/DST]", ".CSX", "/DST", "VKRSCANER_COM<n>",
              "VKRSCANER_TRACE_SOCKET", "XDG_RUNTIME_DIR", "/tmp/vkrscaner-<uid>", "--version"})
            QVERIFY2(out.contains(part), part);
        QVERIFY(p.Errors().isEmpty());
    }

    void version() {
        vkrtest::TProcess p;
        // The option is found even behind a file name, and it wins over opening a window for that
        // file.
        QVERIFY(run({"a.CSX", "--version"}, {}, p));
        QCOMPARE(p.ExitCode(), 0);
        // The whole output is compared, final newline included. VKR_VERSION is a string literal
        // joined in at compile time, so a new version needs no change here.
        QCOMPARE(p.Output(), QByteArray("vkrscaner " VKR_VERSION "\n"));
    }

    void noDisplay_data() {
        QTest::addColumn<QStringList>("env");
        QTest::newRow("nothing set") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
        QTest::newRow("xcb asked, no X")
            << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"};
    }
    void noDisplay() {
        QFETCH(QStringList, env);
        vkrtest::TProcess p;
        QVERIFY(run({}, env, p));
        // Code 2 sets this failure apart from the 0 of --help and --version. The message goes to
        // standard error and standard output stays empty.
        QCOMPARE(p.ExitCode(), 2);
        QCOMPARE(p.Errors(), QByteArray("no display: vkrscan scans without a window\n"));
        QVERIFY(p.Output().isEmpty());
    }

    // offscreen counts as a display: the window is built and runs until it is stopped.
    void offscreenIsADisplay() {
        vkrtest::TProcess p;
        QVERIFY(p.Start(VKRSCANER_PATH, {},
                        {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=offscreen", "LD_LIBRARY_PATH="}));
        // Success here means that the wait times out: after 1.5 s the program must still be
        // running. The process is stopped before its error output is checked.
        QVERIFY(!p.WaitFinished(1500));
        QVERIFY(p.Running());
        p.Stop();
        QVERIFY(!p.Errors().contains("no display"));
    }
};

// The guiless main creates a QCoreApplication, so the test itself runs on a machine without a
// display.
QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
