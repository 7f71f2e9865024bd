// A library lacking one of the names (here "FT_EE_Program", as an old driver): not
// usable for listing, while every function it has still works through its wrapper.
#include "comm/uErrorCodes.h"
#include "serial/uFtd2xx.h"
#include "support/fakeftd2xx/fakeftd2xx_control.h"

#include <QtTest>

using namespace vkr;

class TstFtd2xxOldLib : public QObject {
    Q_OBJECT
private slots:
    // Loading succeeds although a name is missing: true here means that the library was opened,
    // not that it is complete.
    void initTestCase() { QVERIFY(LoadFtdiLibrary()); }
    void cleanupTestCase() { UnloadFtdiLibrary(); }

    void notUsable() {
        QVERIFY(IsFtdiLibraryPresent());
        QVERIFY(!IsFtdiLibraryLoaded());
        // The name is followed by a carriage return, which is part of the returned text.
        QCOMPARE(FtdiMissingNames(), QByteArray("FT_EE_Program\r"));
        QVERIFY(!FtdiSlotResolved(27));
        // Listing is refused although FT_CreateDeviceInfoList itself was found, as
        // foundFunctionsWork shows: one missing name is enough.
        QCOMPARE(FtdiDeviceCount(), -1);
        QCOMPARE(DllErrorCode(), 0x20000015);
        QCOMPARE(DllErrorMessage(), QByteArray("Library libftd2xx.so was not loaded."));
        int32_t len = 0;
        QCOMPARE(FtdiGetSerialNumber(0, nullptr, len), 0x20000015);
        // Even the question for the needed size gets no answer, so the length stays 0.
        QCOMPARE(len, 0);
    }

    void foundFunctionsWork() {
        uint32_t n = 0;
        // The wrapper depends only on its own slot, so it counts two adapters where
        // FtdiDeviceCount gives -1.
        QCOMPARE(FT_CreateDeviceInfoList(n), FtStatus(kFtOk));
        QCOMPARE(n, 2u);
        FtHandle h = nullptr;
        QCOMPARE(FT_OpenEx("FT1A2B3C", kFtOpenBySerialNumber, h), FtStatus(kFtOk));
        uint32_t written = 0;
        QCOMPARE(FT_Write(h, "AT\r", 3, written), FtStatus(kFtOk));
        QCOMPARE(written, 3u);
        QCOMPARE(FakeFtdi("sent FT1A2B3C"), 3);
        QCOMPARE(FT_Close(h), FtStatus(kFtOk));
    }
};

QTEST_APPLESS_MAIN(TstFtd2xxOldLib)
#include "tst_ftd2xx_oldlib.moc"
