// Without any libftd2xx.so the program still starts: the listing fails with its
// error and every wrapper answers 0xFFFF without calling anything.
#include "comm/uErrorCodes.h"
#include "serial/uFtd2xx.h"
#include "serial/uci_FTDIdirect.h"

#include <QtTest>
#include <functional>

using namespace vkr;

namespace {
// Pairs the name shown for a data row with a call that returns the wrapper's status. The handle 1
// is made up and belongs to no device; it only has to be non-null, so that a wrapper cannot answer
// merely because of a null handle. The locals serve as the output arguments the signatures ask
// for.
const std::pair<const char*, std::function<FtStatus()>> kWrappers[] = {
    {"FT_Write",
     [] {
         uint32_t w = 7;
         return FT_Write(reinterpret_cast<FtHandle>(1), "x", 1, w);
     }},
    {"FT_Close", [] { return FT_Close(reinterpret_cast<FtHandle>(1)); }},
    {"FT_Read",
     [] {
         char b[4];
         uint32_t g = 0;
         return FT_Read(reinterpret_cast<FtHandle>(1), b, 4, g);
     }},
    {"FT_SetBaudRate", [] { return FT_SetBaudRate(reinterpret_cast<FtHandle>(1), 9600); }},
    {"FT_SetDataCharacteristics", [] { return FT_SetDataCharacteristics(nullptr, 8, 0, 0); }},
    {"FT_ResetDevice", [] { return FT_ResetDevice(reinterpret_cast<FtHandle>(1)); }},
    {"FT_SetDtr", [] { return FT_SetDtr(nullptr); }},
    {"FT_ClrDtr", [] { return FT_ClrDtr(nullptr); }},
    {"FT_SetRts", [] { return FT_SetRts(nullptr); }},
    {"FT_ClrRts", [] { return FT_ClrRts(nullptr); }},
    {"FT_Purge", [] { return FT_Purge(nullptr, kFtPurgeRx); }},
    {"FT_GetQueueStatus",
     [] {
         uint32_t n = 0;
         return FT_GetQueueStatus(nullptr, n);
     }},
    {"FT_OpenEx",
     [] {
         FtHandle h = nullptr;
         return FT_OpenEx("FT1A2B3C", kFtOpenBySerialNumber, h);
     }},
    {"FT_CreateDeviceInfoList",
     [] {
         uint32_t n = 0;
         return FT_CreateDeviceInfoList(n);
     }},
    {"FT_GetDeviceInfoDetail",
     [] {
         // Left without values, since only the returned status is looked at.
         uint32_t f, t, i, l;
         char s[64], d[64];
         FtHandle h;
         return FT_GetDeviceInfoDetail(0, f, t, i, l, s, d, h);
     }},
    {"FT_SetEventNotification", [] { return FT_SetEventNotification(nullptr, 3, nullptr); }},
    {"FT_EraseEE", [] { return FT_EraseEE(nullptr); }},
};
} // namespace

class TstFtd2xxAbsent : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const bool present = LoadFtdiLibrary();
        // A skip in initTestCase skips the whole test class: with a real library none of the
        // answers expected below would hold.
        if (present) QSKIP("a libftd2xx.so is installed on this machine");
        // Present and loaded are two questions: a library that lacks a name is present but not
        // loaded. Here both are false.
        QVERIFY(!IsFtdiLibraryPresent());
        QVERIFY(!IsFtdiLibraryLoaded());
        // Nothing was resolved; the missing list only grows for names absent from a loaded library.
        for (int i = 0; i < kFtdiSlotCount; ++i)
            QVERIFY(!FtdiSlotResolved(i));
    }
    void cleanupTestCase() { UnloadFtdiLibrary(); }

    void deviceCountFails() {
        // Another error is stored first, so that 0x20000015 is seen to come from the count and not
        // from an earlier test.
        SetDllError(0x20000001);
        QCOMPARE(FtdiDeviceCount(), -1);
        QCOMPARE(DllErrorCode(), 0x20000015);
        // This text names the library; the table's own text for the same code is "Required dynamic
        // library missing."
        QCOMPARE(DllErrorMessage(), QByteArray("Library libftd2xx.so was not loaded."));
    }

    void listingFailsLeavingBufferAlone_data() {
        QTest::addColumn<bool>("serial");
        QTest::newRow("serial number") << true;
        QTest::newRow("description") << false;
    }
    void listingFailsLeavingBufferAlone() {
        QFETCH(bool, serial);
        char buffer[16] = "untouched";
        int32_t length = 16;
        const int32_t r =
            serial ? FtdiGetSerialNumber(0, buffer, length) : FtdiGetDescription(0, buffer, length);
        QCOMPARE(r, 0x20000015);
        QCOMPARE(DllErrorCode(), 0x20000015);
        QCOMPARE(DllErrorMessage(), QByteArray("Library libftd2xx.so was not loaded."));
        QCOMPARE(QByteArray(buffer), QByteArray("untouched"));
        // The length stays as passed in, because no text was found whose size could be reported.
        QCOMPARE(length, 16);
    }

    void channelSaysWhyItCannotOpen() {
        auto dev = MakeIntf<TFTDIDevice>(TBytes("serial_number=FT1A2B3C"));
        // Open reports the missing library by returning false, and the channel keeps the same text
        // that the listing functions store.
        QVERIFY(!dev->Open());
        QCOMPARE(dev->AsChannel()->LastOpenError(), QString("Library libftd2xx.so was not loaded."));
    }

    void everyWrapperAnswers65535_data() {
        QTest::addColumn<int>("which");
        // The row carries only the index into kWrappers, and the wrapper's name labels it in the
        // test output.
        for (size_t i = 0; i < std::size(kWrappers); ++i)
            QTest::newRow(kWrappers[i].first) << int(i);
    }
    void everyWrapperAnswers65535() {
        QFETCH(int, which);
        // 65535 is 0xFFFF. The rows with a null handle get it too, where a loaded library would
        // have answered with its invalid handle status.
        QCOMPARE(kWrappers[which].second(), FtStatus(65535));
    }
};

QTEST_APPLESS_MAIN(TstFtd2xxAbsent)
#include "tst_ftd2xx_absent.moc"
