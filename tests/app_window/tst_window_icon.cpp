// The window's icon comes from the same rendering of data/vkrscaner.svg that is installed
// into the icon theme: every size is there, and the 48 and 256 px bitmaps are the files
// `cmake --install` copies.

#include "app/Main.h"
#include "support/tConfigFolder.h"

#include <QIcon>
#include <QImage>
#include <QtTest>

using namespace vkr;

class TstWindowIcon : public QObject {
    Q_OBJECT
private slots:
    void everySize_data() {
        QTest::addColumn<int>("size");
        for (int s : {16, 32, 48, 64, 256})
            QTest::addRow("%d px", s) << s;
    }
    void everySize() {
        QFETCH(int, size);
        TfMain w({QStringLiteral("vkrscaner")});
        const QIcon icon = w.windowIcon();
        QVERIFY(!icon.isNull());
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), "the resource lacks this size");
        const QImage img = icon.pixmap(QSize(size, size)).toImage();
        QCOMPARE(img.size(), QSize(size, size));
        // Drawn, not blank: some pixels are opaque and some transparent.
        int opaque = 0, clear = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                (qAlpha(img.pixel(x, y)) == 255 ? opaque : clear) += 1;
        QVERIFY(opaque > 0 && clear > 0);
    }
    void sameAsInstalled_data() {
        QTest::addColumn<int>("size");
        QTest::addRow("48 px") << 48;
        QTest::addRow("256 px") << 256;
    }
    void sameAsInstalled() {
        QFETCH(int, size);
        TfMain w({QStringLiteral("vkrscaner")});
        const QImage shown = w.windowIcon()
                                 .pixmap(QSize(size, size))
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QString file = QStringLiteral(VKR_ICON_DIR "/vkrscaner-%1.png").arg(size);
        const QImage installed = QImage(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(!installed.isNull(), qPrintable(file));
        QVERIFY(shown == installed);
    }
};

QTEST_MAIN(TstWindowIcon)
#include "tst_window_icon.moc"
