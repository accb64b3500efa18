// The window's strip, off screen, fed blocks as the dump engine hands them over.
#include "MapFixtures.h"
#include "MapPicture.h"
#include "MapStrip.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QtTest>

using namespace MapFixtures;
using MemoryMap::Kind;

namespace {

QByteArray GzipStream() {
    return Run(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")}, Text(900));
}

} // namespace

class tst_MapStrip : public QObject {
    Q_OBJECT
private slots:
    void fillsAsBlocksAreKept() {
        MapStrip strip;
        strip.resize(640, 14);
        strip.reset(0x10000, 0x10000 + 64 * 512);
        QCOMPARE(strip.cellCount(), 64);
        QVERIFY(!strip.cellKind(0));
        QCOMPARE(strip.cellToolTip(0), "0x00010000 – 0x00010200: not read");

        const QList<QByteArray> blocks{Filled(512, '\xff'), Filled(512, '\0'), Text(512),
                                       Noise(512, 3), Table(512)};
        for (int i = 0; i < 10; ++i)
            strip.addBlock(0x10000 + i * 512, blocks[i % 5]);
        const QList<Kind> kinds{Kind::Erased, Kind::Zero, Kind::Text, Kind::Compressed, Kind::Data};
        const QImage shown = strip.grab().toImage();
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(strip.cellKind(i), std::optional<Kind>(kinds[i % 5]));
            // 10 pixels a cell: the middle of cell i.
            QCOMPARE(shown.pixelColor(i * 10 + 5, 8), MemoryMap::KindColor(kinds[i % 5]));
        }
        QVERIFY(!strip.cellKind(10));
        QVERIFY(shown.pixelColor(10 * 10 + 5, 8) != MemoryMap::KindColor(Kind::Data));
        QCOMPARE(strip.cellToolTip(3), "0x00010600 – 0x00010800: compressed");
        QCOMPARE(strip.cellAt(35), 3);
        QCOMPARE(strip.cellAt(639), 63);
        QCOMPARE(strip.cellAt(640), -1);

        // Outside the range: ignored.
        strip.addBlock(0x0, Filled(512, '\0'));
        strip.addBlock(0x10000 + 64 * 512, Filled(512, '\0'));
        strip.finish();
        QCOMPARE(strip.summaryText(), "5 KiB mapped: 1 KiB erased, 1 KiB zero, 1 KiB text, 1 KiB "
                                      "compressed, 1 KiB data");
    }

    // A structure shows in the tooltip of the cell it starts in, also when its header goes on
    // into the next block, and when it is named only at the end of the run.
    void tooltipNamesStructures() {
        const QByteArray gzip = GzipStream();
        if (gzip.isEmpty())
            QSKIP("gzip is not installed");
        QByteArray image = Filled(8 * 512, '\xff');
        Place(image, 2 * 512 + 505, gzip);
        MapStrip strip;
        strip.resize(80, 14);
        strip.reset(0, image.size());
        for (int i = 0; i < 8; ++i)
            strip.addBlock(i * 512, image.mid(i * 512, 512));
        strip.finish();
        const QString tip = strip.cellToolTip(2);
        QVERIFY2(tip.startsWith("0x00000400 – 0x00000600: data\n0x000005f9: gzip compressed data"),
                 qPrintable(tip));
        QVERIFY(!strip.cellToolTip(3).contains("gzip"));

        // The tooltip event shows the same text.
        strip.show();
        QHelpEvent help(QEvent::ToolTip, QPoint(25, 5), strip.mapToGlobal(QPoint(25, 5)));
        QApplication::sendEvent(&strip, &help);
        QCOMPARE(QToolTip::text(), tip);
        QToolTip::hideText();
    }

    // A large range: a cell stands for several blocks, in the colour of most of its bytes.
    void largeRangesShareCells() {
        MapStrip strip;
        strip.resize(1024, 14);
        strip.reset(0, 16 << 20);
        QCOMPARE(strip.cellCount(), MapStrip::MaxCells);
        for (int i = 0; i < 32; ++i) // the first cell: 32 blocks
            strip.addBlock(i * 512, i < 20 ? Filled(512, '\0') : Filled(512, '\xff'));
        QCOMPARE(strip.cellKind(0), std::optional<Kind>(Kind::Zero));
        QCOMPARE(strip.cellToolTip(0), "0x00000000 – 0x00004000: zero 10 KiB, erased 6 KiB");
        QVERIFY(!strip.cellKind(1));

        // A new run starts empty.
        strip.reset(0, 1024);
        QCOMPARE(strip.cellCount(), 2);
        QVERIFY(!strip.cellKind(0));
        QCOMPARE(strip.summaryText(), "0 B mapped: 0 B erased, 0 B zero, 0 B text, 0 B compressed, "
                                      "0 B data");
    }

    // A resumed run keeps blocks from the middle of the range on.
    void resumedRunFillsFromWhereItGoesOn() {
        MapStrip strip;
        strip.resize(100, 14);
        strip.reset(0, 10 * 512);
        for (int i = 6; i < 10; ++i)
            strip.addBlock(i * 512, Text(512));
        strip.finish();
        QVERIFY(!strip.cellKind(5));
        QCOMPARE(strip.cellKind(6), std::optional<Kind>(Kind::Text));
        QCOMPARE(strip.summaryText(), "2 KiB mapped: 0 B erased, 0 B zero, 2 KiB text, 0 B "
                                      "compressed, 0 B data");
    }
};

QTEST_MAIN(tst_MapStrip)
#include "tst_mapstrip.moc"
