// The classifier of blocks and the structure scanner, fed as a dump feeds them.
#include "DeflateCheck.h"
#include "Formats.h"
#include "MapFixtures.h"
#include "MemoryMap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace MemoryMap;
using namespace MapFixtures;

namespace {

// Names whatever it is shown with a fixed answer, and remembers what it was shown.
class FixedNamer : public StructureNamer {
public:
    explicit FixedNamer(QString answer) : m_answer(std::move(answer)) {}
    QString problem() const override { return {}; }
    QString describe(QByteArrayView bytes) override {
        shown.append(bytes.toByteArray());
        return m_answer;
    }
    QList<QByteArray> shown;

private:
    QString m_answer;
};

class BrokenNamer : public StructureNamer {
public:
    QString problem() const override { return QStringLiteral("no database"); }
    QString describe(QByteArrayView) override {
        ++calls;
        return QStringLiteral("gzip compressed data");
    }
    int calls = 0;
};

// The image fed block by block, as a dump keeps it.
Map MapOf(const QByteArray& image, StructureNamer& namer, qint64 start = 0) {
    MapBuilder builder(namer);
    for (qsizetype at = 0; at < image.size(); at += BlockSize)
        builder.addBlock(start + at, QByteArrayView(image).sliced(
                                         at, std::min<qsizetype>(BlockSize, image.size() - at)));
    builder.finish();
    return builder.map();
}

QList<qint64> Addresses(const QList<Structure>& found) {
    QList<qint64> addresses;
    for (const Structure& s : found)
        addresses << s.address;
    return addresses;
}

QByteArray GzipStream() {
    return Run(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")}, Text(3000));
}

// Numbers as the headers hold them.
QByteArray Le(quint64 value, int bytes) {
    QByteArray out(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        out[i] = char(value >> (8 * i));
    return out;
}
QByteArray Be(quint64 value, int bytes) {
    QByteArray out = Le(value, bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

// A legacy U-Boot image of `payload` whose header claims `claimed` bytes of it.
QByteArray UImage(const QByteArray& payload, qint64 claimed = -1) {
    QByteArray header = Be(0x27051956, 4) + Be(0, 4) + Be(0, 4) +
                        Be(quint32(claimed < 0 ? payload.size() : claimed), 4) + Be(0x80008000, 4) +
                        Be(0x80008000, 4) + Be(Crc32(payload), 4) +
                        QByteArray("\x05\x02\x02\x01", 4);
    header += QByteArray("kernel").leftJustified(32, '\0');
    header.replace(4, 4, Be(Crc32(header), 4));
    return header + payload;
}

// A UEFI firmware volume header of `length` bytes; `sumOff` spoils its checksum.
QByteArray FirmwareVolume(quint64 length, bool sumOff = false) {
    QByteArray volume(0x48, '\0');
    Place(volume, 0x10, QByteArray::fromHex("78e58c8c3d8a1c4f9935896185c32dd3"));
    Place(volume, 0x20, Le(length, 8));
    Place(volume, 0x28, "_FVH");
    Place(volume, 0x2C, Le(0x4FEFF, 4));
    Place(volume, 0x30, Le(0x48, 2));
    volume[0x37] = 2;
    quint32 sum = 0;
    for (int i = 0; i < 0x48; i += 2)
        sum += quint8(volume[i]) | quint8(volume[i + 1]) << 8;
    Place(volume, 0x32, Le((0x10000 - (sum & 0xFFFF) + (sumOff ? 1 : 0)) & 0xFFFF, 2));
    return volume + Filled(int(std::min<quint64>(length, 0x1000)) - 0x48, '\0');
}

QByteArray OptionRom(const QByteArray& pciSignature) {
    QByteArray rom = Filled(0x1000, '\0');
    Place(rom, 0, "\x55\xaa\x08");
    Place(rom, 0x18, Le(0x40, 2));
    Place(rom, 0x40, pciSignature);
    return rom;
}

QByteArray BzImage(quint16 protocol) {
    QByteArray kernel = Filled(0x1000, '\0');
    kernel[0x1F1] = 4;                 // setup sectors
    Place(kernel, 0x1F4, Le(0x40, 4)); // 0x400 bytes of protected-mode kernel
    Place(kernel, 0x1FE, "\x55\xaa");
    Place(kernel, 0x202, "HdrS");
    Place(kernel, 0x206, Le(protocol, 2));
    return kernel;
}

QByteArray ArmZImage(quint32 start, quint32 end) {
    QByteArray kernel = Filled(0x1000, '\0');
    Place(kernel, 0x24, Le(0x016F2818, 4));
    Place(kernel, 0x28, Le(start, 4) + Le(end, 4));
    return kernel;
}

// A U-Boot environment of `size` bytes as mkenvimage writes it: the CRC over the area after
// it (and a flag byte before the variables when redundant), the variables, erased flash.
QByteArray Environment(int size, bool redundant, bool crcOff = false) {
    const QByteArray variables =
        QByteArrayList{"arch=arm", "baudrate=115200", "bootcmd=bootm 0x9f020000", "bootdelay=3"}
            .join('\0') +
        QByteArray(2, '\0');
    const int header = redundant ? 5 : 4;
    const QByteArray area = variables.leftJustified(size - header, '\xff');
    const quint32 crc = Crc32(area) ^ (crcOff ? 1 : 0);
    return Le(crc, 4) + (redundant ? QByteArray(1, '\x01') : QByteArray()) + area;
}

// Names every candidate with one answer, and counts how often it was asked.
class CountingNamer : public StructureNamer {
public:
    explicit CountingNamer(QString answer) : m_answer(std::move(answer)) {}
    QString problem() const override { return {}; }
    QString describe(QByteArrayView) override {
        ++calls;
        return m_answer;
    }
    int calls = 0;

private:
    QString m_answer;
};

} // namespace

class tst_MapBlocks : public QObject {
    Q_OBJECT
private slots:
    void kinds_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QString>("kind");
        QTest::newRow("all 0xFF") << Filled(512, '\xff') << "erased";
        QTest::newRow("all zero") << Filled(512, '\0') << "zero";
        QTest::newRow("one byte off erased") << Filled(511, '\xff') + '\xfe' << "data";
        QTest::newRow("one byte off zero") << Filled(511, '\0') + '\x01' << "data";
        QTest::newRow("text") << Text(512) << "text";
        QTest::newRow("tabs and CR LF are text")
            << QByteArray("a\tb\r\n").repeated(103).left(512) << "text";
        // 461 of 512 printable is 90.04 %, 460 is 89.8 %.
        QTest::newRow("text with 51 NULs") << Text(461) + Filled(51, '\0') << "text";
        QTest::newRow("text with 52 NULs") << Text(460) + Filled(52, '\0') << "data";
        QTest::newRow("random") << Noise(512) << "compressed";
        QTest::newRow("table of small numbers") << Table(512) << "data";
        QTest::newRow("half erased, half random") << Filled(256, '\xff') + Noise(256) << "data";
        QTest::newRow("partial erased block") << Filled(100, '\xff') << "erased";
        QTest::newRow("partial random block") << Noise(200) << "compressed";
        QTest::newRow("too few bytes to call random") << Noise(40) << "data";
        // Middling entropy that does not repeat, in a piece longer than a block (the
        // scanner's tests feed such): judged on its first block, and in bounded time.
        QByteArray symbols = Noise(8192, 6);
        for (char& c : symbols)
            c = char(0x80 + (quint8(c) & 63));
        QTest::newRow("8 KiB of 64 symbols") << symbols << "compressed";
    }
    void kinds() {
        QFETCH(QByteArray, block);
        QFETCH(QString, kind);
        QCOMPARE(KindName(Classify(block)), kind);
    }

    void compressedStreamsAreHighEntropy() {
        const QByteArray xz =
            Run(QStringLiteral("xz"), {QStringLiteral("-c")}, Text(20000) + Noise(20000, 7));
        if (xz.isEmpty())
            QSKIP("xz is not installed (xz-utils)");
        // The blocks in the middle of the stream, past its header.
        for (qsizetype at = 512; at + 512 < xz.size() - 512; at += 512)
            QCOMPARE(KindName(Classify(QByteArrayView(xz).sliced(at, 512))), "compressed");
    }

    // LZ4 and LZO keep much of their output's byte entropy low, where the second test tells
    // them: their bytes hardly repeat. Machine code, which repeats itself, stays data.
    void lzOutputIsCompressed_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("leastPercent"); // of the blocks classed compressed
        // Text that an LZ compressor leaves at 5.5 to 7 bits a byte: words in a varied order.
        QByteArray words;
        for (int i = 0; words.size() < 200000; ++i)
            words += QByteArray::number(quint32(i) * 2654435761u % 99991, 36) + ' ' +
                     Text(70).mid(i % 40, 9 + i % 7) + '\n';
        QTest::newRow("LZ4 of text") << "lz4" << QStringList{"-c", "-9"} << words << 90;
        QTest::newRow("lzop of text") << "lzop" << QStringList{"-c"} << words << 55;
    }
    void lzOutputIsCompressed() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, leastPercent);
        const QByteArray stream = Run(program, arguments, input);
        if (stream.isEmpty())
            QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
        int compressed = 0, blocks = 0;
        for (qsizetype at = 512; at + 1024 < stream.size(); at += 512, ++blocks)
            compressed += Classify(QByteArrayView(stream).sliced(at, 512)) == Kind::Compressed;
        QVERIFY(blocks > 20);
        QVERIFY2(compressed * 100 >= leastPercent * blocks,
                 qPrintable(QStringLiteral("%1 of %2").arg(compressed).arg(blocks)));
        // Without the second test, by entropy alone, most of them were data.
        int highEntropy = 0;
        for (qsizetype at = 512; at + 1024 < stream.size(); at += 512)
            highEntropy += ByteEntropy(QByteArrayView(stream).sliced(at, 512)) >= 0.9 * 8;
        QVERIFY2(highEntropy * 2 < blocks, qPrintable(QString::number(highEntropy)));
    }
    void machineCodeStaysData() {
        // This test's own code: from its program's start to the end of its text.
        QFile self(QCoreApplication::applicationFilePath());
        QVERIFY(self.open(QIODevice::ReadOnly));
        const QByteArray code = self.read(1 << 20).mid(0x10000, 0x40000);
        int compressed = 0, blocks = 0;
        for (qsizetype at = 0; at + 512 <= code.size(); at += 512, ++blocks)
            compressed += Classify(QByteArrayView(code).sliced(at, 512)) == Kind::Compressed;
        QVERIFY2(compressed * 10 <= blocks,
                 qPrintable(QStringLiteral("%1 of %2").arg(compressed).arg(blocks)));
    }

    void entropy() {
        QCOMPARE(ByteEntropy(Filled(512, 'a')), 0.0);
        QByteArray ramp;
        for (int i = 0; i < 512; ++i)
            ramp += char(i);
        QCOMPARE(ByteEntropy(ramp), 8.0);
        QCOMPARE(ByteEntropy(QByteArray("abab")), 1.0);
    }

    void regionsAreRunsOfOneKind() {
        FixedNamer namer(QStringLiteral("data"));
        const QByteArray image = Filled(1024, '\xff') + Filled(512, '\0') + Text(1536) +
                                 Noise(512) + Filled(100, '\xff');
        const Map map = MapOf(image, namer, 0x1000);
        const QList<Region> expected{{0x1000, 0x1400, Kind::Erased},
                                     {0x1400, 0x1600, Kind::Zero},
                                     {0x1600, 0x1C00, Kind::Text},
                                     {0x1C00, 0x1E00, Kind::Compressed},
                                     {0x1E00, 0x1E64, Kind::Erased}};
        QCOMPARE(map.regions, expected);
        QCOMPARE(RegionLines(map.regions).first(), "0x00001000  0x00001400        1024  erased");
        QCOMPARE(SummaryLine(map.regions),
                 "3.6 KiB mapped: 1.1 KiB erased, 512 B zero, 1.5 KiB text, 512 B compressed, "
                 "0 B data");
    }

    // Blocks a run saw change between reads are regions of their own, whatever their bytes;
    // the blocks around them keep the kind their bytes give. Image: 4 data blocks, 2 erased,
    // 1 zero, then 100 bytes of text, from 0x8000.
    void unstableBlocksAreRegionsOfTheirOwn_data() {
        QTest::addColumn<QList<qint64>>("unstable");
        QTest::addColumn<QStringList>("regions");
        const auto line = [](qint64 start, qint64 end, const char* kind) {
            return RegionLines({{start, end, Kind::Data}}).first().replace("data", kind);
        };
        QTest::newRow("none") << QList<qint64>{}
                              << QStringList{
                                     line(0x8000, 0x8800, "data"), line(0x8800, 0x8C00, "erased"),
                                     line(0x8C00, 0x8E00, "zero"), line(0x8E00, 0x8E64, "text")};
        QTest::newRow("two apart inside one region")
            << QList<qint64>{0x8200, 0x8600}
            << QStringList{line(0x8000, 0x8200, "data"),   line(0x8200, 0x8400, "unstable"),
                           line(0x8400, 0x8600, "data"),   line(0x8600, 0x8800, "unstable"),
                           line(0x8800, 0x8C00, "erased"), line(0x8C00, 0x8E00, "zero"),
                           line(0x8E00, 0x8E64, "text")};
        QTest::newRow("two in a row, the later one marked first")
            << QList<qint64>{0x8400, 0x8200}
            << QStringList{line(0x8000, 0x8200, "data"), line(0x8200, 0x8600, "unstable"),
                           line(0x8600, 0x8800, "data"), line(0x8800, 0x8C00, "erased"),
                           line(0x8C00, 0x8E00, "zero"), line(0x8E00, 0x8E64, "text")};
        QTest::newRow("either side of a change of kind: one region")
            << QList<qint64>{0x8A00, 0x8C00}
            << QStringList{line(0x8000, 0x8800, "data"), line(0x8800, 0x8A00, "erased"),
                           line(0x8A00, 0x8E00, "unstable"), line(0x8E00, 0x8E64, "text")};
        QTest::newRow("a whole region of one block, between two")
            << QList<qint64>{0x8C00}
            << QStringList{line(0x8000, 0x8800, "data"), line(0x8800, 0x8C00, "erased"),
                           line(0x8C00, 0x8E00, "unstable"), line(0x8E00, 0x8E64, "text")};
        QTest::newRow("the first block and the short last one")
            << QList<qint64>{0x8000, 0x8E00}
            << QStringList{line(0x8000, 0x8200, "unstable"), line(0x8200, 0x8800, "data"),
                           line(0x8800, 0x8C00, "erased"), line(0x8C00, 0x8E00, "zero"),
                           line(0x8E00, 0x8E64, "unstable")};
        QTest::newRow("the same block twice")
            << QList<qint64>{0x8800, 0x8800}
            << QStringList{line(0x8000, 0x8800, "data"), line(0x8800, 0x8A00, "unstable"),
                           line(0x8A00, 0x8C00, "erased"), line(0x8C00, 0x8E00, "zero"),
                           line(0x8E00, 0x8E64, "text")};
        // None of these is a block the map holds: the map stays as its bytes made it.
        QTest::newRow("not blocks of the map")
            << QList<qint64>{0x7E00, 0x8E64, 0x9000, 0x8100, 0x8C01}
            << QStringList{line(0x8000, 0x8800, "data"), line(0x8800, 0x8C00, "erased"),
                           line(0x8C00, 0x8E00, "zero"), line(0x8E00, 0x8E64, "text")};
    }
    void unstableBlocksAreRegionsOfTheirOwn() {
        QFETCH(QList<qint64>, unstable);
        QFETCH(QStringList, regions);
        FixedNamer namer(QStringLiteral("data"));
        MapBuilder builder(namer);
        const QByteArray image =
            Table(4 * 512) + Filled(2 * 512, '\xff') + Filled(512, '\0') + Text(100);
        for (qsizetype at = 0; at < image.size(); at += BlockSize)
            builder.addBlock(0x8000 + at, QByteArrayView(image).sliced(at).first(
                                              std::min<qsizetype>(BlockSize, image.size() - at)));
        builder.finish();
        QList<qint64> marked;
        for (qint64 address : unstable) {
            const qsizetype at = address - 0x8000;
            const bool isBlock = at >= 0 && at < image.size() && at % BlockSize == 0;
            const std::optional<Region> was = builder.markUnstable(address);
            QCOMPARE(was.has_value(), isBlock);
            if (!isBlock)
                continue;
            // The block as its bytes made it; marked again, as the first mark made it.
            const QByteArrayView bytes = QByteArrayView(image).sliced(at).first(
                std::min<qsizetype>(BlockSize, image.size() - at));
            const Kind before = marked.contains(address) ? Kind::Unstable : Classify(bytes);
            QCOMPARE(*was, (Region{address, address + bytes.size(), before}));
            marked << address;
        }
        QCOMPARE(RegionLines(builder.regions()), regions);
    }

    // The summary and the JSON name the kind only where a run marked blocks so; what was found
    // in a block stays found when it is marked.
    void unstableInTheSummaryAndJson_data() {
        QTest::addColumn<QList<qint64>>("unstable");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("none") << QList<qint64>{}
                              << "2 KiB mapped: 0 B erased, 512 B zero, 0 B text, 0 B "
                                 "compressed, 1.5 KiB data"
                              << QStringList{"data", "zero", "data"};
        QTest::newRow("two blocks") << QList<qint64>{0, 0x600}
                                    << "2 KiB mapped: 0 B erased, 512 B zero, 0 B text, 0 B "
                                       "compressed, 512 B data, 1 KiB unstable"
                                    << QStringList{"unstable", "zero", "data", "unstable"};
    }
    void unstableInTheSummaryAndJson() {
        QFETCH(QList<qint64>, unstable);
        QFETCH(QString, summary);
        QFETCH(QStringList, kinds);
        FixedNamer namer(QStringLiteral("gzip compressed data"));
        MapBuilder builder(namer);
        QByteArray first = Filled(512, '\0');
        Place(first, 100, TinyGzip());
        builder.addBlock(0, first);
        builder.addBlock(0x200, Filled(512, '\0'));
        builder.addBlock(0x400, Table(512));
        builder.addBlock(0x600, Table(512));
        builder.finish();
        for (qint64 address : unstable)
            QVERIFY(builder.markUnstable(address));
        QCOMPARE(SummaryLine(builder.regions()), summary);
        const QJsonObject json = QJsonDocument::fromJson(ToJson(builder.map())).object();
        QStringList kindsInJson;
        for (const QJsonValue& region : json["regions"].toArray())
            kindsInJson << region.toObject()["kind"].toString();
        QCOMPARE(kindsInJson, kinds);
        QCOMPARE(json["found"].toArray().size(), 1);
        QCOMPARE(json["found"].toArray().first().toObject()["offset"].toInt(), 100);
    }

    void blockAfterAGapStartsANewRegion() {
        FixedNamer namer(QStringLiteral("data"));
        MapBuilder builder(namer);
        builder.addBlock(0, Filled(512, '\xff'));
        builder.addBlock(4096, Filled(512, '\xff'));
        QCOMPARE(builder.regions().size(), 2);
        QCOMPARE(builder.regions().last(), (Region{4096, 4608, Kind::Erased}));
    }

    // A structure is found at its byte, wherever the block boundary cuts its header.
    void structureAcrossABlockBoundary_data() {
        QTest::addColumn<int>("offset");
        for (int offset : {0, 1, 100, 500, 505, 509, 510, 511, 512, 1023})
            QTest::addRow("at %d", offset) << offset;
    }
    void structureAcrossABlockBoundary() {
        QFETCH(int, offset);
        const QByteArray gzip = GzipStream();
        if (gzip.isEmpty())
            QSKIP("gzip is not installed");
        QByteArray image = Filled(4096, '\xff');
        Place(image, offset, gzip);
        MagicNamer namer;
        const Map map = MapOf(image, namer, 0x80000000);
        QCOMPARE(Addresses(map.found), QList<qint64>{0x80000000 + offset});
        QVERIFY2(map.found.first().name.startsWith("gzip compressed data"),
                 qPrintable(map.found.first().name));
        QCOMPARE(map.found.first().kind, "gzip");
    }

    // The namer sees the bytes from the structure's first byte on, Lookahead of them where the
    // dump has them, the ones of the next blocks included; and a tar header, whose magic is
    // 257 bytes in, from its own first byte.
    void namerSeesTheStructureFromItsStart() {
        FixedNamer namer(QStringLiteral("data"));
        QByteArray image = Noise(8192, 3);
        Place(image, 700, TinyGzip());
        QByteArray tar(512, '\0');
        Place(tar, 0, "file.txt");
        Place(tar, 257,
              QByteArray("ustar\0"
                         "00",
                         8));
        Place(tar, 148, "        ");
        quint32 sum = 0;
        for (char c : tar)
            sum += quint8(c);
        Place(tar, 148, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
        Place(image, 4000, tar);
        MapOf(image, namer);
        QCOMPARE(namer.shown.size(), 2);
        QCOMPARE(namer.shown[0], image.mid(700, Lookahead));
        QCOMPARE(namer.shown[1], image.mid(4000, Lookahead));
    }

    void candidatesNotConfirmedAreDropped_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("kept");
        const QByteArray gzip = TinyGzip();
        QTest::newRow("confirmed") << gzip << "gzip compressed data, from Unix" << true;
        QTest::newRow("libmagic says data") << gzip << "data" << false;
        QTest::newRow("libmagic names another format") << gzip << "YAC archive data" << false;
        // Headers repeated back to back, or over erased flash: no deflate stream follows.
        QTest::newRow("gzip header over zeros: never asked")
            << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) << "gzip compressed data"
            << false;
        QTest::newRow("gzip headers repeated: never asked")
            << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10).repeated(50)
            << "gzip compressed data" << false;
        QTest::newRow("reserved flags set: never asked")
            << QByteArray("\x1f\x8b\x08\xe0\x00\x00\x00\x00\x00\x03", 10) << "gzip compressed data"
            << false;
        QTest::newRow("squashfs magic over noise: never asked")
            << QByteArray("hsqs") + Noise(92, 9) << "Squashfs filesystem" << false;
    }
    void candidatesNotConfirmedAreDropped() {
        QFETCH(QByteArray, header);
        QFETCH(QString, description);
        QFETCH(bool, kept);
        QByteArray image = Filled(2048, '\0');
        Place(image, 777, header);
        FixedNamer namer(description);
        const Map map = MapOf(image, namer);
        QCOMPARE(map.found.size(), kept ? 1 : 0);
    }

    // libmagic itself has the last word: an LZMA header whose stream does not begin as every
    // LZMA stream does passes the header check, and libmagic turns it down.
    void libmagicTurnsDownWhatItDoesNotKnow() {
        const QByteArray lzma =
            Run(QStringLiteral("xz"), {QStringLiteral("--format=lzma"), QStringLiteral("-c")},
                Text(5000));
        if (lzma.isEmpty())
            QSKIP("xz is not installed (xz-utils)");
        MagicNamer namer;
        QByteArray image = Filled(4096, '\xff');
        Place(image, 1000, lzma);
        QCOMPARE(Addresses(MapOf(image, namer).found), QList<qint64>{1000});
        QByteArray broken = lzma;
        broken[13] = '\x55';
        Place(image, 1000, broken);
        QCOMPARE(MapOf(image, namer).found.size(), 0);
    }

    // Formats made of many headers show the first of each series only.
    void seriesShowTheirFirstHeader() {
        const QByteArray header = UbiHeader() + Noise(64, 5);
        QByteArray image = Filled(2 << 20, '\xff');
        for (qsizetype at : {0x1000, 0x21000, 0x41000, 0x180000})
            Place(image, at, header);
        FixedNamer namer(QStringLiteral("UBI image, version 1"));
        QCOMPARE(Addresses(MapOf(image, namer).found), (QList<qint64>{0x1000, 0x180000}));
    }

    void noDatabaseMeansRegionsOnly() {
        const QByteArray gzip = GzipStream();
        if (gzip.isEmpty())
            QSKIP("gzip is not installed");
        BrokenNamer namer;
        const Map map = MapOf(Filled(512, '\0') + gzip, namer);
        QCOMPARE(map.namingProblem, "no database");
        QVERIFY(map.found.isEmpty());
        QCOMPARE(namer.calls, 0);
        QCOMPARE(map.regions.first(), (Region{0, 512, Kind::Zero}));

        MagicNamer missing(QStringLiteral("/nonexistent/halvern.mgc"));
        QVERIFY(!missing.problem().isEmpty());
    }

    // A magic that straddles a gap between blocks is no structure.
    void gapEndsASearch() {
        FixedNamer namer(QStringLiteral("gzip compressed data"));
        MapBuilder builder(namer);
        QByteArray first = Filled(512, '\0');
        first[511] = '\x1f';
        QByteArray second = Filled(512, '\0');
        Place(second, 0, TinyGzip().mid(1));
        builder.addBlock(0, first);
        builder.addBlock(1024, second);
        builder.finish();
        QVERIFY(builder.found().isEmpty());
        builder.addBlock(0x10000, first);
        builder.addBlock(0x10200, second);
        builder.finish();
        QCOMPARE(Addresses(builder.found()), QList<qint64>{0x101FF});
    }

    void zlibStreams_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("level");
        QTest::newRow("text, fixed codes") << Text(100) << 1;
        QTest::newRow("text, dynamic codes") << Text(20000) << 9;
        QTest::newRow("noise, stored") << Noise(3000, 4) << 0;
        QTest::newRow("noise") << Noise(3000, 4) << 6;
        QTest::newRow("one byte") << QByteArray("x") << 6;
        QTest::newRow("runs and noise") << Filled(5000, 'a') + Noise(700, 2) + Table(4000) << 9;
    }
    // Real streams pass whole and cut anywhere; a changed checksum does not.
    void zlibStreams() {
        QFETCH(QByteArray, input);
        QFETCH(int, level);
        const QByteArray stream = qCompress(input, level).mid(4); // Qt puts the size first
        QVERIFY(ZlibLooksValid(stream));
        for (qsizetype cut = 3; cut < stream.size(); cut += 1 + stream.size() / 50)
            QVERIFY2(ZlibLooksValid(stream.left(cut)), qPrintable(QString::number(cut)));
        QByteArray wrongSum = stream;
        wrongSum[wrongSum.size() - 1] = char(wrongSum.back() ^ 1);
        QVERIFY(!ZlibLooksValid(wrongSum));
    }
    // Two header bytes come by chance every few kilobytes of random data; what follows them
    // almost never decodes.
    void zlibHeaderOverNoise() {
        int passed = 0;
        for (quint32 seed = 0; seed < 2000; ++seed)
            passed += ZlibLooksValid(QByteArray("\x78\x9c") + Noise(1022, seed)) ? 1 : 0;
        QVERIFY2(passed <= 4, qPrintable(QString::number(passed)));
        QVERIFY(!ZlibLooksValid(QByteArray("\x78\x9d\x03\x00", 4)));                 // header check
        QVERIFY(!ZlibLooksValid(QByteArray("\x78\xbb", 2) + qCompress("x").mid(6))); // dictionary
    }

    // Formats of PCs and kernels, found by libmagic or by their own checks where it has no
    // name, each ending where its header says; a header that fails its check is no structure.
    void headersOfPcsAndKernels_data() {
        QTest::addColumn<QByteArray>("structure");
        QTest::addColumn<QString>("kind"); // empty: nothing is found
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("named");
        QTest::newRow("UEFI volume") << FirmwareVolume(0x1000) << "uefi-fv" << qint64(0x1000)
                                     << "UEFI firmware volume, 4096 bytes, FFS2";
        QTest::newRow("UEFI volume, checksum off")
            << FirmwareVolume(0x1000, true) << QString() << qint64(0) << QString();
        QTest::newRow("option ROM")
            << OptionRom("PCIR") << "option-rom" << qint64(0x1000) << "ROM Ext";
        QTest::newRow("option ROM without PCI data")
            << OptionRom("PCIX") << QString() << qint64(0) << QString();
        QTest::newRow("bzImage") << BzImage(0x20F) << "bzimage" << qint64(5 * 512 + 0x400)
                                 << "Linux kernel x86 boot executable";
        QTest::newRow("bzImage of boot protocol 1")
            << BzImage(0x100) << QString() << qint64(0) << QString();
        QTest::newRow("ARM zImage") << ArmZImage(0, 0x800) << "zimage" << qint64(0x800)
                                    << "Linux kernel ARM boot executable zImage";
        QTest::newRow("ARM zImage ending before its start")
            << ArmZImage(0x800, 0) << QString() << qint64(0) << QString();
    }
    void headersOfPcsAndKernels() {
        QFETCH(QByteArray, structure);
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        QFETCH(QString, named);
        QByteArray image = Filled(0x4000, '\xff');
        Place(image, 0x1000, structure);
        MagicNamer namer;
        const Map map = MapOf(image, namer);
        if (kind.isEmpty()) {
            QCOMPARE(map.found.size(), 0);
            return;
        }
        QCOMPARE(map.found.size(), 1);
        const Structure& found = map.found.first();
        QCOMPARE(found.address, 0x1000);
        QCOMPARE(found.kind, kind);
        QCOMPARE(found.end, 0x1000 + size);
        QVERIFY(!found.truncated);
        QVERIFY2(found.name.contains(named), qPrintable(found.name));
    }

    // An environment has no magic but its CRC over an area of one of the usual sizes, which
    // may be far larger than what libmagic is shown.
    void ubootEnvironments_data() {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<qint64>("size"); // 0: none is found
        QTest::addColumn<QString>("named");
        QTest::newRow("8 KiB") << Environment(0x2000, false) << qint64(0x2000)
                               << "U-Boot environment, 4 variables";
        QTest::newRow("redundant, 128 KiB") << Environment(0x20000, true) << qint64(0x20000)
                                            << "U-Boot environment (redundant), 4 variables";
        QTest::newRow("CRC off") << Environment(0x2000, false, true) << qint64(0) << QString();
        QTest::newRow("cut by the end of the dump")
            << Environment(0x10000, false).left(0x8000) << qint64(0) << QString();
    }
    void ubootEnvironments() {
        QFETCH(QByteArray, environment);
        QFETCH(qint64, size);
        QFETCH(QString, named);
        QByteArray image = Filled(0x1000, '\xff') + environment;
        MagicNamer namer;
        const Map map = MapOf(image, namer);
        if (size == 0) {
            QCOMPARE(map.found.size(), 0);
            return;
        }
        QCOMPARE(map.found.size(), 1);
        QCOMPARE(map.found[0].kind, "uboot-env");
        QCOMPARE(map.found[0].address, 0x1000);
        QCOMPARE(map.found[0].end, 0x1000 + size);
        QCOMPARE(map.found[0].name, named);
    }

    // A stated size past the end of the bytes is said, never believed: the structure holds
    // nothing, so what follows it is found at the top level. Whether the end is known before
    // (a file) or only at the end (a pipe), the verdict is the same.
    void sizesPastTheEndAreTruncatedOrFalse_data() {
        QTest::addColumn<bool>("endKnownBefore");
        QTest::newRow("end known before") << true;
        QTest::newRow("end known at the end") << false;
    }
    void sizesPastTheEndAreTruncatedOrFalse() {
        QFETCH(bool, endKnownBefore);
        QByteArray image = Filled(0x10000, '\xff');
        Place(image, 0x100, UImage(Noise(1000, 4), 100 << 20)); // 100 MiB claimed
        Place(image, 0x8000, TinyGzip());
        Place(image, 0xC000, FirmwareVolume(0x100000)); // 1 MiB claimed
        MagicNamer namer;
        MapBuilder builder(namer);
        if (endKnownBefore)
            builder.expectEnd(image.size());
        for (qsizetype at = 0; at < image.size(); at += BlockSize)
            builder.addBlock(at, QByteArrayView(image).sliced(at, BlockSize));
        builder.finish();
        const QList<Structure> found = builder.found();
        QCOMPARE(Addresses(found), (QList<qint64>{0x100, 0x8000, 0xC000}));
        QCOMPARE(found[0].claimed(), 64 + (100 << 20));
        QVERIFY(found[0].truncated);
        QVERIFY(found[2].truncated);
        QCOMPARE(found[2].claimed(), 0x100000);
        if (endKnownBefore) // a pipe's end comes too late to keep the gzip out of the uImage
            QCOMPARE(found[1].parent, -1);
        QVERIFY(StructureLines(found).first().contains(
            QStringLiteral("truncated or false: claims %1 bytes").arg(64 + (100 << 20))));
        // Absurd sizes are no file system at all: a squashfs of 2^62 bytes and -1 inodes.
        QByteArray squashfs = QByteArray("hsqs") + Le(0xFFFFFFFF, 4) + Filled(88, '\0');
        Place(squashfs, 12, Le(131072, 4));
        Place(squashfs, 22, Le(17, 2));
        Place(squashfs, 28, Le(4, 2));
        Place(squashfs, 40, Le(quint64(1) << 62, 8));
        QVERIFY(!Formats::SquashfsLittle(squashfs));
        Place(squashfs, 4, Le(12, 4));
        QVERIFY(!Formats::SquashfsLittle(squashfs));
        Place(squashfs, 40, Le(4096, 8));
        QVERIFY(Formats::SquashfsLittle(squashfs));
    }

    // What starts inside a structure of stated size is counted under it, not named by
    // libmagic; what starts after it stands on its own.
    void structuresInsideAreFolded() {
        QByteArray image = Filled(0x8000, '\xff');
        const QByteArray payload = TinyGzip("kernel") + Filled(300, '\0') + TinyGzip("more");
        Place(image, 0x200, UImage(payload));
        Place(image, 0x4000, TinyGzip());
        CountingNamer namer(QStringLiteral("u-boot legacy uImage, gzip compressed data"));
        const Map map = MapOf(image, namer);
        QCOMPARE(Addresses(map.found),
                 (QList<qint64>{0x200, 0x240, 0x240 + TinyGzip("kernel").size() + 300, 0x4000}));
        QCOMPARE(map.found[0].end, 0x240 + payload.size());
        QCOMPARE(map.found[1].parent, 0);
        QCOMPARE(map.found[2].parent, 0);
        QCOMPARE(map.found[3].parent, -1);
        QCOMPARE(namer.calls, 2); // the uImage and the gzip after it
        QCOMPARE(TopLevel(map.found), (QList<int>{0, 3}));
        QCOMPARE(CountInside(map.found)[0], (InsideCounts{{QStringLiteral("gzip"), 2}}));
        const QStringList lines = StructureLines(map.found);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("0x00000200  0x0000") && lines[0].endsWith("(2 gzip inside)"),
                 qPrintable(lines[0]));
        QCOMPARE(StructureSummary(map.found), "2 structures, 2 more inside them");
        const QJsonArray json =
            QJsonDocument::fromJson(ToJson(map)).object().value("found").toArray();
        QCOMPARE(json.size(), 4);
        QCOMPARE(json[1].toObject().value("parent").toInt(), 0);
        QVERIFY(json[3].toObject().value("parent").isNull());
        QCOMPARE(json[0].toObject().value("end").toInteger(), map.found[0].end);
        QVERIFY(!json[3].toObject().contains("end")); // gzip states no size
    }

    // Inside a structure, a header whose check is weak alone counts only if it states a size
    // that fits: machine code is full of JPEG and LZMA headers by chance.
    void weakHeadersInsideCountOnlyWhenTheyFit() {
        const QByteArray lzma =
            QByteArray("\x5d\x00\x00\x80\x00", 5) + Filled(8, '\xff') + Table(200);
        const QByteArray jpeg = QByteArray("\xff\xd8\xff\xdb\x00\x43", 6) + Table(200);
        const QByteArray inner = UImage(Table(100)); // a uImage states its size
        const QByteArray payload = lzma + jpeg + inner + TinyGzip();
        QByteArray image = Filled(0x2000, '\xff');
        Place(image, 0x200, UImage(payload));
        CountingNamer namer(QStringLiteral("u-boot legacy uImage"));
        const Map map = MapOf(image, namer);
        QStringList kinds;
        for (const Structure& s : map.found)
            kinds << s.kind;
        QCOMPARE(kinds, (QStringList{"uimage", "uimage", "gzip"}));
        QCOMPARE(map.found[1].parent, 0);
        QCOMPARE(map.found[1].address, 0x240 + lzma.size() + jpeg.size());
        QCOMPARE(map.found[2].parent, 0);
        QVERIFY(Formats::Lzma(lzma) && Formats::Jpeg(jpeg)); // their headers alone pass
    }

    // A series of headers (tar members one after the other, UBI erase blocks) makes one
    // structure that spans them all and holds what is inside them.
    void seriesSpanTheirMembers() {
        QByteArray member(512, '\0');
        Place(member, 0, "etc/motd");
        Place(member, 124, "00000001000"); // 512 bytes of data
        Place(member, 257,
              QByteArray("ustar\0"
                         "00",
                         8));
        Place(member, 148, "        ");
        quint32 sum = 0;
        for (char c : member)
            sum += quint8(c);
        Place(member, 148, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
        QByteArray tar;
        for (int i = 0; i < 5; ++i)
            tar += member + (i == 2 ? TinyGzip().leftJustified(512, '\0') : Text(512));
        QByteArray image = Filled(0x4000, '\xff');
        Place(image, 0x400, tar);
        CountingNamer namer(QStringLiteral("POSIX tar archive"));
        const Map map = MapOf(image, namer);
        QCOMPARE(Addresses(map.found), (QList<qint64>{0x400, 0x400 + 5 * 512}));
        QCOMPARE(map.found[0].members, 5);
        QCOMPARE(map.found[0].end, 0x400 + tar.size());
        QCOMPARE(map.found[1].kind, "gzip");
        QCOMPARE(map.found[1].parent, 0);
        QCOMPARE(namer.calls, 1);
        QVERIFY(StructureLines(map.found).first().endsWith("(5 members; 1 gzip inside)"));
    }

    // No input makes the scan slow: libmagic is asked once for bytes it has seen, rests after
    // turning a signature down many times in a row, and is asked at most NamerBudget times.
    void workIsBounded_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("mostCalls");
        QTest::addColumn<int>("found");
        const QByteArray gzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
        QTest::newRow("gzip headers back to back")
            << gzipHeader.repeated(200000) << "gzip compressed data" << 0 << 0;
        // Once for each distinct Lookahead bytes: the last few are cut by the end.
        QTest::newRow("one uImage repeated")
            << UImage(Text(200)).repeated(8000) << "u-boot legacy uImage" << 2 + Lookahead / 264
            << 8000;
        QByteArray distinct;
        for (int i = 0; distinct.size() < (3 << 20); ++i)
            distinct += UImage(Noise(200, quint32(i)));
        QTest::newRow("distinct uImages")
            << distinct << "u-boot legacy uImage" << StructureScanner::NamerBudget
            << int(std::min<qsizetype>(distinct.size() / 264, StructureScanner::MaxKept));
        QByteArray streams;
        for (int i = 0; streams.size() < (2 << 20); ++i)
            streams += TinyGzip(Noise(100, quint32(i)));
        // Each match would have its variables read for 256 KiB and their CRC taken.
        QTest::newRow("variables without an end")
            << QByteArray("bootcmd=run bootargs; bootm\0", 28).repeated(150000) << "data" << 0 << 0;
        QTest::newRow("gzip streams libmagic turns down")
            << streams << "data" << StructureScanner::RestAfter * 2 + 1 << 0;
    }
    void workIsBounded() {
        QFETCH(QByteArray, image);
        QFETCH(QString, answer);
        QFETCH(int, mostCalls);
        QFETCH(int, found);
        CountingNamer namer(answer);
        const Map map = MapOf(image, namer);
        QVERIFY2(namer.calls <= mostCalls, qPrintable(QString::number(namer.calls)));
        QCOMPARE(map.found.size(), found);
    }

    void descriptionsFitOneLine() {
        QCOMPARE(OneLine(QStringLiteral("gzip compressed data\n- data")), "gzip compressed data");
        QCOMPARE(OneLine(QStringLiteral("a\tb\x01"
                                        "c")),
                 "a b c");
        QCOMPARE(OneLine(QString(300, QLatin1Char('x'))).size(), 200);
    }
};

QTEST_GUILESS_MAIN(tst_MapBlocks)
#include "tst_mapblocks.moc"
