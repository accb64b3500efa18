// The window's strip, off screen, fed blocks as the dump engine hands them over; and the
// picture of a map, which needs the same graphics.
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

    // The blocks a run names at its end as changed between reads: their cells show unstable,
    // also a cell of 32 blocks where one is; blocks the strip was not given stay as they were.
    void unstableBlocksMarkedAtTheEnd_data() {
        QTest::addColumn<qint64>("rangeEnd");
        QTest::addColumn<int>("pixelsACell");
        QTest::addColumn<QList<qint64>>("unstable");
        QTest::addColumn<QStringList>("tips");
        QTest::newRow("a cell a block")
            << qint64(16 * 512) << 10 << QList<qint64>{3 * 512, 4 * 512, 12 * 512}
            << QStringList{"0x00000000 – 0x00000200: zero", "0x00000600 – 0x00000800: unstable",
                           "0x00000800 – 0x00000a00: unstable",
                           "0x00001800 – 0x00001a00: not read"};
        QTest::newRow("32 blocks a cell")
            << qint64(16 << 20) << 1 << QList<qint64>{5 * 512}
            << QStringList{"0x00000000 – 0x00004000: zero 3 KiB, erased 2.5 KiB, unstable 512 B"};
    }
    void unstableBlocksMarkedAtTheEnd() {
        QFETCH(qint64, rangeEnd);
        QFETCH(int, pixelsACell);
        QFETCH(QList<qint64>, unstable);
        QFETCH(QStringList, tips);
        MapStrip strip;
        strip.reset(0, rangeEnd);
        strip.resize(strip.cellCount() * pixelsACell, 14);
        for (int i = 0; i < 12; ++i) // the blocks at 0x1800 and on are not read
            strip.addBlock(i * 512, i % 2 ? Filled(512, '\xff') : Filled(512, '\0'));
        strip.finish();
        strip.markUnstable(unstable + QList<qint64>{rangeEnd, -512});
        const qint64 cellBytes = rangeEnd / strip.cellCount();
        const QImage shown = strip.grab().toImage();
        for (int cell = 0; cell * cellBytes < 12 * 512; ++cell) {
            const bool changed = std::ranges::any_of(
                unstable, [&](qint64 a) { return a / cellBytes == cell && a < 12 * 512; });
            const Kind expected =
                changed ? Kind::Unstable : (cell * cellBytes / 512 % 2 ? Kind::Erased : Kind::Zero);
            QCOMPARE(strip.cellKind(cell), std::optional<Kind>(expected));
            QCOMPARE(shown.pixelColor(cell * pixelsACell + pixelsACell / 2, 8),
                     MemoryMap::KindColor(expected));
            QCOMPARE(strip.cellToolTip(cell).contains("changed between reads"), changed);
        }
        for (const QString& tip : tips) {
            const int cell = int(tip.left(10).toLongLong(nullptr, 16) / cellBytes);
            QCOMPARE(strip.cellToolTip(cell).section(QLatin1Char('\n'), 0, 0), tip);
        }
        const qint64 unstableBytes =
            std::ranges::count_if(unstable, [](qint64 a) { return a < 12 * 512; }) * 512;
        QVERIFY2(strip.summaryText().endsWith(
                     QStringLiteral(" data, %1 unstable").arg(MemoryMap::SizeText(unstableBytes))),
                 qPrintable(strip.summaryText()));
    }

    // The picture: a cell in the colour of Unstable wherever a block of it is, even one of
    // several blocks of a cell; the legend names the kind only when some blocks are.
    void pictureOfUnstableBlocks_data() {
        QTest::addColumn<QList<qint64>>("unstable");
        QTest::newRow("none") << QList<qint64>{};
        QTest::newRow("two, each with a block of another kind in its cell")
            << QList<qint64>{0x400, 0x1FA00};
    }
    void pictureOfUnstableBlocks() {
        QFETCH(QList<qint64>, unstable);
        // 16500 blocks: two blocks a cell. Data, then 50 blocks of each other kind.
        const qint64 end = 16500 * 512;
        MemoryMap::Map map;
        map.regions = {{0, 0x8000, Kind::Data},
                       {0x8000, 0xE400, Kind::Erased},
                       {0xE400, 0x14800, Kind::Zero},
                       {0x14800, 0x1AC00, Kind::Text},
                       {0x1AC00, 0x21000, Kind::Compressed},
                       {0x21000, end, Kind::Data}};
        for (qint64 address : unstable)
            for (qsizetype i = 0; i < map.regions.size(); ++i)
                if (const MemoryMap::Region r = map.regions[i];
                    r.start <= address && address < r.end) {
                    map.regions.replace(i, {address, address + 512, Kind::Unstable});
                    map.regions.insert(i + 1, {address + 512, r.end, r.kind});
                    map.regions.insert(i, {r.start, address, r.kind});
                    break;
                }
        QCOMPARE(MemoryMap::Picture::BlocksPerCell(end), 2);
        const QImage png = MemoryMap::Picture::Draw(map, 0, end);
        const auto cellColour = [&](qint64 address) {
            const int cell = int(address / 1024);
            return png.pixelColor(MemoryMap::Picture::CellOrigin(cell) + QPoint(4, 4));
        };
        for (qint64 address : unstable)
            QCOMPARE(cellColour(address), MemoryMap::KindColor(Kind::Unstable));
        QCOMPARE(cellColour(0x800), MemoryMap::KindColor(Kind::Data));
        QCOMPARE(cellColour(0x1AC00), MemoryMap::KindColor(Kind::Compressed));
        // The legend's row, below the grid: the colour of each kind it names.
        const int legendMiddle = MemoryMap::Picture::GridTop + (16500 / 2 + 127) / 128 * 8 + 8 + 8;
        QList<Kind> named;
        for (Kind kind : MemoryMap::AllKinds)
            for (int x = 0; x < png.width(); ++x)
                if (png.pixelColor(x, legendMiddle) == MemoryMap::KindColor(kind)) {
                    named << kind;
                    break;
                }
        QList<Kind> expected(MemoryMap::AllKinds.begin(), MemoryMap::AllKinds.end());
        if (unstable.isEmpty())
            expected.removeOne(Kind::Unstable);
        QCOMPARE(named, expected);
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
