// halvern-map as a user runs it: a firmware-like image made with Debian's tools, bad input,
// the picture, and two dumps compared.
#include "MapFixtures.h"
#include "MapPicture.h"
#include "Signatures.h"

#include <fcntl.h>
#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <stdlib.h>
#include <unistd.h>

using namespace MapFixtures;
using MemoryMap::Kind;

namespace {

struct Result {
    int exitCode = -1;
    QByteArray out, err;
    QStringList errLines() const {
        return QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

Result HalvernMap(const QStringList& arguments, const QStringList& environment = {},
                  const QByteArray& input = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("HALVERN_MAGIC_FILE"));
    for (const QString& setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(HALVERN_MAP_PATH), arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Found {
    qint64 offset;
    const char* family; // a word libmagic's name holds
};

// Where the image's parts go. Structures at offsets inside blocks, the device tree's header
// across a block boundary.
constexpr qint64 TextAt = 0x0, ZeroAt = 0x800, ErasedAt = 0x1000, KernelAt = 0x4000, TreeAt = 0xBF0,
                 SquashfsAt = 0x10123, XzAt = 0x20000, GzipAt = 0x30040, ElfAt = 0x38000,
                 Size = 0x40000;

} // namespace

class tst_MapCommand : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.filePath(name); }

    // The tools' own output in a layout with known regions; empty (and `missing` set) when a
    // tool is not installed.
    QByteArray FirmwareImage(QString& missing) {
        for (const char* tool : {"mkimage", "mksquashfs", "dtc", "gzip", "xz"})
            if (!Have(QLatin1String(tool))) {
                missing = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
                return {};
            }
        const QByteArray payload = Run(QStringLiteral("gzip"), {"-c", "-n"}, Noise(6000, 11));
        Write(file("zImage.gz"), payload);
        QProcess mkimage;
        mkimage.start(QStringLiteral("mkimage"),
                      {"-A", "arm", "-O", "linux", "-T", "kernel", "-C", "gzip", "-a", "0x80008000",
                       "-e", "0x80008000", "-n", "halvern \"test\"", "-d", file("zImage.gz"),
                       file("kernel.uimg")});
        mkimage.waitForFinished();
        Write(file("box.dts"),
              "/dts-v1/;\n/ { model = \"halvern box\"; compatible = \"halvern,box\"; "
              "memory@0 { device_type = \"memory\"; reg = <0 0x1000000>; }; };\n");
        QProcess dtc;
        dtc.start(QStringLiteral("dtc"),
                  {"-I", "dts", "-O", "dtb", "-o", file("box.dtb"), file("box.dts")});
        dtc.waitForFinished();
        QDir().mkpath(file("root/etc"));
        Write(file("root/etc/motd"), Text(3000));
        QProcess mksquashfs;
        mksquashfs.start(QStringLiteral("mksquashfs"),
                         {file("root"), file("root.sqfs"), "-noappend", "-quiet", "-no-progress"});
        mksquashfs.waitForFinished();
        const QByteArray kernel = ReadAll(file("kernel.uimg")), tree = ReadAll(file("box.dtb")),
                         squashfs = ReadAll(file("root.sqfs"));
        const QByteArray xz = Run(QStringLiteral("xz"), {"-c"}, Noise(20000, 12));
        const QByteArray gzip = Run(QStringLiteral("gzip"), {"-c", "-n"}, Text(4000));
        // An ELF from the build: the head of halvern-map itself.
        const QByteArray elf = ReadAll(QStringLiteral(HALVERN_MAP_PATH)).left(0x4000);
        for (const QByteArray* part : {&kernel, &tree, &squashfs, &xz, &gzip, &elf})
            if (part->isEmpty()) {
                missing = QStringLiteral("a tool failed to make its part of the image");
                return {};
            }

        QByteArray image = Filled(Size, '\xff');
        Place(image, TextAt, Text(0x800));
        Place(image, ZeroAt, Filled(0x800, '\0'));
        Place(image, TreeAt, tree); // inside the zero region, across 0xA00
        Place(image, KernelAt, kernel);
        Place(image, SquashfsAt, squashfs);
        Place(image, XzAt, xz);
        Place(image, GzipAt, gzip);
        Place(image, ElfAt, elf);
        image.resize(Size);
        return image;
    }

    // The output of a tool that writes a file: its bytes, empty when it fails.
    QByteArray Made(const QString& program, const QStringList& arguments, const QString& output) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return {};
        return ReadAll(output);
    }

    struct Part {
        qint64 offset;
        const char* kind;
        QByteArray bytes;
        bool holdsStreams; // a file system whose data are compressed streams: some are inside
    };

    // A small root file system of text and tables, for the tools to make images of.
    QString RootFileSystem() {
        QDir().mkpath(file("fs/etc"));
        QDir().mkpath(file("fs/bin"));
        Write(file("fs/etc/motd"), Text(20000));
        Write(file("fs/bin/table"), Table(30000));
        Write(file("fs/etc/seq"), Text(9000).toLower());
        return file("fs");
    }

    // The file systems of a flash, each made by its own tool from `fs`; their data are
    // compressed streams, except ext's and tar's.
    QList<Part> FileSystemParts(const QString& fs) {
        QList<Part> parts;
        for (const auto& [offset, compressor] :
             {std::pair{0x30000, "xz"}, std::pair{0x50000, "gzip"}})
            parts.append({offset, "squashfs",
                          Made("mksquashfs",
                               {fs, file(compressor), "-comp", compressor, "-noappend", "-quiet",
                                "-no-progress"},
                               file(compressor)),
                          true});
        parts.append({0x70000, "jffs2",
                      Made("mkfs.jffs2", {"-r", fs, "-e", "64KiB", "-o", file("le.jffs2")},
                           file("le.jffs2")),
                      true});
        parts.append({0x90000, "jffs2",
                      Made("mkfs.jffs2", {"-b", "-r", fs, "-e", "64KiB", "-o", file("be.jffs2")},
                           file("be.jffs2")),
                      true});
        parts.append({0xB0000, "cramfs",
                      Made("mkfs.cramfs", {fs, file("c.cramfs")}, file("c.cramfs")), true});
        parts.append({0xC0000, "ext",
                      Made("mke2fs", {"-q", "-F", "-t", "ext2", "-d", fs, file("e.ext2"), "256"},
                           file("e.ext2")),
                      false});
        parts.append({0x100000, "tar",
                      Made("tar", {"cf", file("r.tar"), "-C", fs, "."}, file("r.tar")), false});
        return parts;
    }

    // A kernel in a uImage, a device tree, an LZ4 frame, a PNG and a PEM certificate.
    QList<Part> OtherParts() {
        QList<Part> parts;
        Write(file("k.gz"), Run(QStringLiteral("gzip"), {"-c", "-n"}, Noise(9000, 5)));
        parts.append(
            {0x10000, "uimage",
             Made("mkimage",
                  {"-A", "arm", "-O", "linux", "-T", "kernel", "-C", "gzip", "-a", "0x80008000",
                   "-e", "0x80008000", "-n", "box", "-d", file("k.gz"), file("k.uimg")},
                  file("k.uimg")),
             true});
        Write(file("t.dts"), "/dts-v1/;\n/ { model = \"box\"; };\n");
        parts.append({0x20000, "fdt",
                      Made("dtc", {"-I", "dts", "-O", "dtb", "-o", file("t.dtb"), file("t.dts")},
                           file("t.dtb")),
                      false});
        parts.append({0x120000, "lz4", Run(QStringLiteral("lz4"), {"-c"}, Table(40000)), false});
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(&png, "PNG");
        parts.append({0x128123, "png", png.data(), false});
        parts.append({0x129000, "pem",
                      "-----BEGIN CERTIFICATE-----\n" + Noise(600, 8).toBase64() +
                          "\n-----END CERTIFICATE-----\n",
                      false});
        return parts;
    }

    // A flash image of the formats set-top boxes carry, in order of their offsets; `missing`
    // names a tool that is not installed, or one that failed.
    QList<Part> FlashParts(QString& missing) {
        for (const char* tool : {"mkimage", "mksquashfs", "mkfs.jffs2", "mkfs.cramfs", "mke2fs",
                                 "dtc", "lz4", "tar", "gzip"})
            if (!Have(QLatin1String(tool))) {
                missing = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
                return {};
            }
        QList<Part> parts = OtherParts() + FileSystemParts(RootFileSystem());
        std::ranges::sort(parts, {}, &Part::offset);
        for (const Part& part : parts)
            if (part.bytes.isEmpty())
                missing = QStringLiteral("the tool of the %1 at 0x%2 failed")
                              .arg(part.kind)
                              .arg(part.offset, 0, 16);
        return missing.isEmpty() ? parts : QList<Part>{};
    }

    // Every structure inside another lies within it; the top-level ones are the parts, at their
    // offsets with their kinds, none truncated, each file system holding some streams, none
    // ending past its tool's output where it is sized.
    void CheckFolded(const QJsonArray& found, const QList<Part>& parts) {
        QMap<qint64, QString> top;
        QHash<int, int> inside; // parent's index → structures inside it
        for (int i = 0; i < found.size(); ++i) {
            const QJsonObject s = found[i].toObject();
            if (s.value("parent").isNull()) {
                top.insert(s.value("offset").toInteger(), s.value("kind").toString());
                QVERIFY2(!s.value("truncated").toBool(), qPrintable(s.value("name").toString()));
                continue;
            }
            const int parent = s.value("parent").toInt();
            QVERIFY(parent >= 0 && parent < i);
            const QJsonObject holder = found[parent].toObject();
            QVERIFY(s.value("offset").toInteger() > holder.value("offset").toInteger());
            QVERIFY(s.value("offset").toInteger() < holder.value("end").toInteger());
            ++inside[parent];
        }
        QMap<qint64, QString> expected;
        for (const Part& part : parts)
            expected.insert(part.offset, part.kind);
        QCOMPARE(top, expected);
        for (int i = 0; i < found.size(); ++i) {
            const QJsonObject s = found[i].toObject();
            const auto part =
                std::ranges::find(parts, s.value("offset").toInteger(), &Part::offset);
            if (part == parts.end() || !s.value("parent").isNull())
                continue;
            QVERIFY2(!part->holdsStreams || inside.value(i) > 0, qPrintable(part->kind));
            // Where the tool's output is whole, the structure ends where the tool's file does
            // (JFFS2 is padded to its erase blocks, a tar is walked member by member).
            if (s.contains("end") && QByteArrayView(part->kind) != "jffs2" &&
                QByteArrayView(part->kind) != "tar")
                QVERIFY2(s.value("end").toInteger() <= part->offset + part->bytes.size(),
                         qPrintable(part->kind));
        }
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void firmwareImage() {
        QString missing;
        const QByteArray image = FirmwareImage(missing);
        if (image.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(Write(file("firmware.bin"), image));
        const qint64 base = 0x80000000;
        const Result result = HalvernMap({"--json", "--start", "0x80000000", file("firmware.bin")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.isEmpty(), result.err.constData());
        const QJsonObject map = QJsonDocument::fromJson(result.out).object();
        QVERIFY(map.value("regions").isArray() && map.value("found").isArray());

        // The regions tile the image, each with a kind, numbers as JSON numbers.
        const QJsonArray regions = map.value("regions").toArray();
        qint64 next = base;
        QHash<qint64, QString> kindAt;
        for (const QJsonValue& value : regions) {
            const QJsonObject region = value.toObject();
            QVERIFY(region.value("start").isDouble() && region.value("end").isDouble());
            QCOMPARE(qint64(region.value("start").toDouble()), next);
            next = qint64(region.value("end").toDouble());
            kindAt.insert(qint64(region.value("start").toDouble()),
                          region.value("kind").toString());
        }
        QCOMPARE(next, base + Size);
        auto kindOf = [&](qint64 offset) {
            QString kind;
            for (const QJsonValue& value : regions) {
                const QJsonObject region = value.toObject();
                if (qint64(region.value("start").toDouble()) <= base + offset &&
                    base + offset < qint64(region.value("end").toDouble()))
                    kind = region.value("kind").toString();
            }
            return kind;
        };
        QCOMPARE(kindAt.value(base + TextAt), "text");
        QCOMPARE(kindAt.value(base + ZeroAt), "zero");
        QCOMPARE(kindAt.value(base + 0xA00), "data"); // the device tree's blocks
        QCOMPARE(kindAt.value(base + ErasedAt), "erased");
        QCOMPARE(kindOf(ErasedAt + 0x2000), "erased");
        QCOMPARE(kindOf(KernelAt + 0x800), "compressed"); // the kernel's gzip payload
        QCOMPARE(kindOf(XzAt + 0x2000), "compressed");
        QCOMPARE(kindOf(GzipAt), "data");
        QCOMPARE(kindOf(Size - 0x200), "erased");

        const Found expected[] = {{TreeAt, "Device Tree Blob"},
                                  {KernelAt, "u-boot legacy uImage"},
                                  {KernelAt + 64, "gzip compressed data"},
                                  {SquashfsAt, "Squashfs filesystem, little endian, version 4.0"},
                                  {XzAt, "XZ compressed data"},
                                  {GzipAt, "gzip compressed data"},
                                  {ElfAt, "ELF 64-bit LSB"}};
        QHash<qint64, QString> names;
        for (const QJsonValue& value : map.value("found").toArray()) {
            QVERIFY(value.toObject().value("offset").isDouble());
            names.insert(qint64(value.toObject().value("offset").toDouble()),
                         value.toObject().value("name").toString());
        }
        for (const Found& f : expected)
            QVERIFY2(names.value(base + f.offset).contains(QLatin1String(f.family)),
                     qPrintable(QStringLiteral("at 0x%1: '%2'")
                                    .arg(f.offset, 0, 16)
                                    .arg(names.value(base + f.offset))));
        // Nothing in the text, the erased flash or around the tree in the zeros.
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            const qint64 offset = it.key() - base;
            QVERIFY2(offset >= ZeroAt && !(offset > TreeAt && offset < KernelAt),
                     qPrintable(QStringLiteral("0x%1 %2").arg(offset, 0, 16).arg(it.value())));
        }
        // The image name, quotes and all, came through the JSON.
        QVERIFY(names.value(base + KernelAt).contains("halvern \"test\""));

        // The same as text, with file offsets.
        const Result text = HalvernMap({file("firmware.bin")});
        QCOMPARE(text.exitCode, 0);
        const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), "0x00000000  0x00000800        2048  text");
        const QStringList squashfsLines = lines.filter(
            QRegularExpression(QStringLiteral("^0x00010123  0x000[0-9a-f]{5} .*  ") +
                               QRegularExpression::escape(names.value(base + SquashfsAt))));
        QCOMPARE(squashfsLines.size(), 1);
    }

    // Every top-level structure at its offset with its kind, what lies inside the file systems
    // folded into them, nothing else claimed; the JSON names the file by its SHA-256.
    void flashOfDebianTools() {
        QString missing;
        const QList<Part> parts = FlashParts(missing);
        if (parts.isEmpty())
            QSKIP(qPrintable(missing));
        QByteArray image = Filled(0x140000, '\xff');
        for (const Part& part : parts) {
            QVERIFY2(part.offset + part.bytes.size() <= image.size() &&
                         (&part == &parts.last() || part.offset + part.bytes.size() <=
                                                        parts[&part - &parts.first() + 1].offset),
                     qPrintable(part.kind));
            Place(image, part.offset, part.bytes);
        }
        QVERIFY(Write(file("flash.bin"), image));
        const Result result = HalvernMap({"--json", file("flash.bin")});
        QCOMPARE(result.exitCode, 0);
        const QJsonObject json = QJsonDocument::fromJson(result.out).object();
        const QJsonObject facts = json.value("file").toObject();
        QCOMPARE(facts.value("name").toString(), file("flash.bin"));
        QCOMPARE(facts.value("size").toInteger(), image.size());
        QCOMPARE(facts.value("sha256").toString(),
                 QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());

        const QJsonArray found = json.value("found").toArray();
        CheckFolded(found, parts);
        if (QTest::currentTestFailed())
            return;

        // The text lists the top-level structures only, and says how much was found.
        const Result text = HalvernMap({file("flash.bin")});
        const QStringList sections = QString::fromUtf8(text.out).split("\n\n");
        QCOMPARE(sections.size(), 3); // regions, structures, the summary
        QCOMPARE(sections[1].split('\n').size(), parts.size());
        const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.last().endsWith(QStringLiteral("; %1 structures, %2 more inside them")
                                           .arg(parts.size())
                                           .arg(found.size() - parts.size())),
                 qPrintable(lines.last()));
    }

    void badInput_data() {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<QString>("cause");
        QTest::newRow("no such file") << QByteArray() << "no such file";
        QTest::newRow("empty") << QByteArray("") << "is empty";
    }
    void badInput() {
        QFETCH(QByteArray, content);
        QFETCH(QString, cause);
        const QString path = file(QStringLiteral("bad-%1.bin").arg(QTest::currentDataTag()));
        if (!content.isNull())
            QVERIFY(Write(path, content));
        const Result result = HalvernMap({path});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.errLines().size(), 1);
        QVERIFY2(result.errLines().first().contains(cause), result.err.constData());
        QVERIFY(result.out.isEmpty());
    }

    void unreadableFiles() {
        const Result folder = HalvernMap({dir.path()});
        QCOMPARE(folder.exitCode, 1);
        QCOMPARE(folder.errLines().size(), 1);
        QVERIFY(folder.errLines().first().contains("is a folder"));

        if (geteuid() != 0) { // root reads anything
            QVERIFY(Write(file("locked.bin"), Filled(512, '\0')));
            QFile(file("locked.bin")).setPermissions(QFileDevice::WriteOwner);
            const Result locked = HalvernMap({file("locked.bin")});
            QCOMPARE(locked.exitCode, 1);
            QVERIFY(locked.errLines().first().contains("cannot be read"));
        }

        // Sparse: no disk is used.
        QFile big(file("big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize((qint64(4) << 30) + 512));
        big.close();
        const Result past = HalvernMap({file("big.bin")});
        QCOMPARE(past.exitCode, 1);
        QCOMPARE(past.errLines().size(), 1);
        QVERIFY2(past.errLines().first().contains("past the 4 GiB"), past.err.constData());
        big.remove();
    }

    void partialLastBlockIsMappedAsWhatItIs() {
        QVERIFY(Write(file("partial.bin"), Filled(1024, '\0') + Filled(100, '\xff')));
        const Result result = HalvernMap({"--json", file("partial.bin")});
        QCOMPARE(result.exitCode, 0); // mapped, and said
        QCOMPARE(result.errLines().size(), 1);
        QVERIFY2(result.errLines().first().startsWith("note: ") &&
                     result.errLines().first().contains("1124 bytes are not whole blocks"),
                 result.err.constData());
        const QJsonArray regions =
            QJsonDocument::fromJson(result.out).object().value("regions").toArray();
        QCOMPARE(regions.size(), 2);
        QCOMPARE(regions[1].toObject().value("start").toInteger(), 1024);
        QCOMPARE(regions[1].toObject().value("end").toInteger(), 1124);
        QCOMPARE(regions[1].toObject().value("kind").toString(), "erased");
    }

    // "-" is standard input: the same map as of the file, its SHA-256 from the bytes read,
    // and a diff against a file.
    void standardInput() {
        const QByteArray image = Filled(2048, '\xff') + TinyGzip() + Filled(3000, '\0');
        QVERIFY(Write(file("piped.bin"), image));
        const Result fromFile = HalvernMap({file("piped.bin")});
        const Result piped = HalvernMap({"-"}, {}, image);
        QCOMPARE(piped.exitCode, 0);
        QCOMPARE(piped.out, fromFile.out);
        QVERIFY(piped.out.contains("gzip compressed data"));
        const QJsonObject facts =
            QJsonDocument::fromJson(HalvernMap({"--json", "-"}, {}, image).out)
                .object()
                .value("file")
                .toObject();
        QCOMPARE(facts.value("size").toInteger(), image.size());
        QCOMPARE(facts.value("sha256").toString(),
                 QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        QByteArray changed = image;
        changed[100] = 'x';
        const Result diff = HalvernMap({file("piped.bin"), "-"}, {}, changed);
        QCOMPARE(diff.exitCode, 0);
        QVERIFY2(diff.out.startsWith("0x00000000  0x00000200         512  1 bytes differ"),
                 diff.out.constData());
        const Result empty = HalvernMap({"-"});
        QCOMPARE(empty.exitCode, 1);
        QCOMPARE(empty.errLines(), QStringList{"standard input: is empty"});
    }

    // A large input says how far its map is, on a terminal only, over one line that is
    // cleared at the end; the map itself goes to standard output as ever.
    void progressOnATerminal_data() {
        QTest::addColumn<int>("mebibytes");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("progress");
        QTest::newRow("65 MiB on a terminal") << 65 << true << true;
        QTest::newRow("65 MiB into a pipe") << 65 << false << false;
        QTest::newRow("32 MiB on a terminal") << 32 << true << false;
    }
    void progressOnATerminal() {
        QFETCH(int, mebibytes);
        QFETCH(bool, terminal);
        QFETCH(bool, progress);
        QFile big(file("progress.bin")); // sparse: no disk is used
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(mebibytes) << 20));
        big.close();
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        const QString slave = QString::fromLocal8Bit(ptsname(master));
        const int held = ::open(ptsname(master), O_RDWR | O_NOCTTY); // no hang-up at its exit
        QProcess process;
        if (terminal)
            process.setStandardErrorFile(slave);
        process.start(QStringLiteral(HALVERN_MAP_PATH), {file("progress.bin")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardOutput().contains("mapped: "));
        QByteArray shown(65536, '\0');
        fcntl(master, F_SETFL, O_NONBLOCK);
        const ssize_t got = ::read(master, shown.data(), size_t(shown.size()));
        shown.resize(std::max<ssize_t>(0, got));
        ::close(held);
        ::close(master);
        big.remove();
        QCOMPARE(
            shown.contains(
                QStringLiteral("\rhalvern-map: 8 MiB of %1 MiB mapped").arg(mebibytes).toUtf8()),
            progress);
        if (progress) // the last thing on the line is a blank line, the cursor at its start
            QVERIFY2(shown.endsWith(QByteArray(60, ' ') + '\r'), shown.right(80).constData());
        else
            QVERIFY2(!shown.contains("halvern-map"), shown.constData());
    }

    // A picture that cannot be written says why, in the system's words.
    void pictureThatCannotBeWritten() {
        QVERIFY(Write(file("small.bin"), Filled(1024, '\0')));
        const QString target = file("no-such-folder/map.png");
        const Result result = HalvernMap({"--png", target, file("small.bin")});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.errLines().size(), 1);
        QVERIFY2(
            result.errLines().first().startsWith(target + ": the picture cannot be written: ") &&
                result.errLines().first().contains("No such file or directory"),
            result.err.constData());
    }

    void missingDatabaseStillGivesRegions() {
        const QByteArray gzip = Run(QStringLiteral("gzip"), {"-c", "-n"}, Text(2000));
        if (gzip.isEmpty())
            QSKIP("gzip is not installed");
        QVERIFY(Write(file("nodb.bin"),
                      Filled(512, '\xff') + gzip + Filled(512 - gzip.size() % 512, '\0')));
        const Result named = HalvernMap({file("nodb.bin")});
        QVERIFY2(QString::fromUtf8(named.out).contains(QRegularExpression(
                     QStringLiteral("\n0x00000200 +gzip +gzip compressed data"))),
                 named.out.constData());
        const Result result = HalvernMap(
            {file("nodb.bin")}, {QStringLiteral("HALVERN_MAGIC_FILE=") + file("none.mgc")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.errLines().size(), 1);
        QVERIFY2(result.errLines().first().startsWith("structures are not named: "),
                 result.err.constData());
        QVERIFY(result.out.startsWith("0x00000000  0x00000200         512  erased\n"));
        QVERIFY(!result.out.contains("gzip"));
    }

    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::newRow("no file") << QStringList{} << "give one dump";
        QTest::newRow("three files") << QStringList{"a", "b", "c"} << "give one dump";
        QTest::newRow("start not hexadecimal") << QStringList{"--start", "0xZZ", "a"} << "--start";
        QTest::newRow("negative start") << QStringList{"--start", "-1", "a"} << "--start";
        QTest::newRow("unknown option") << QStringList{"--bogus", "a"} << "bogus";
        QTest::newRow("option without its value") << QStringList{"a", "--png"} << "png";
        QTest::newRow("picture of two") << QStringList{"--png", "x.png", "a", "b"} << "--png";
        QTest::newRow("merge not a size") << QStringList{"--merge", "4X", "a"} << "--merge 4X";
    }
    void badArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const Result result = HalvernMap(arguments);
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.errLines().size(), 1);
        QVERIFY2(result.errLines().first().contains(named), result.err.constData());
    }

    // One cell a block, coloured by its kind, a frame where a structure starts; the size
    // follows the rows of cells and the lines of structures.
    void picture() {
        const QByteArray gzip = Run(QStringLiteral("gzip"), {"-c", "-n"}, Text(300));
        if (gzip.isEmpty())
            QSKIP("gzip is not installed");
        const QList<Kind> kinds{Kind::Erased, Kind::Zero, Kind::Text, Kind::Compressed, Kind::Data};
        QByteArray image;
        QList<Kind> blockKinds;
        for (int i = 0; i < 200; ++i) {
            const Kind kind = kinds[(i / 7) % kinds.size()];
            blockKinds << kind;
            image += kind == Kind::Erased       ? Filled(512, '\xff')
                     : kind == Kind::Zero       ? Filled(512, '\0')
                     : kind == Kind::Text       ? Text(512)
                     : kind == Kind::Compressed ? Noise(512, quint32(i))
                                                : Table(512);
        }
        Place(image, 5 * 512 + 17, gzip); // in block 5, erased around it
        blockKinds[5] = Kind::Data;
        QVERIFY(Write(file("picture.bin"), image));
        const Result result =
            HalvernMap({"--merge", "0", "--png", file("picture.png"), file("picture.bin")});
        QCOMPARE(result.exitCode, 0);
        QImage png(file("picture.png"));
        QVERIFY(!png.isNull());
        // 128 cells of 8 pixels a row between the addresses and the marks; the heading, two
        // rows, the legend, one line.
        using MemoryMap::Picture;
        QCOMPARE(png.width(), Picture::Width);
        QCOMPARE(png.height(), Picture::GridTop + 2 * 8 + 8 + 16 + 4 + 1 * 16 + 8);
        auto centre = [](int cell) { return Picture::CellOrigin(cell) + QPoint(4, 4); };
        for (int i = 0; i < 200; ++i)
            QCOMPARE(png.pixelColor(centre(i)), MemoryMap::KindColor(blockKinds[i]));
        QCOMPARE(png.pixelColor(Picture::CellOrigin(5) + QPoint(0, 4)),
                 QColor(Qt::black)); // the mark
        QCOMPARE(png.pixelColor(Picture::CellOrigin(4) + QPoint(0, 4)),
                 MemoryMap::KindColor(Kind::Erased));
        QCOMPARE(png.pixelColor(centre(200 + 128)), QColor(Qt::white)); // past the end
        QCOMPARE(png.pixelColor(centre(200)), QColor(Qt::white));
        // The grid's frame sets the erased cells of the first row apart from the page.
        QCOMPARE(png.pixelColor(Picture::CellOrigin(0) - QPoint(1, 1)), QColor(0x80, 0x80, 0x80));
    }

    // Beyond 16384 blocks a cell stands for several, in the colour of most of their bytes.
    void pictureOfALargeDump() {
        QByteArray image;
        for (int cell = 0; cell < 16000; ++cell) // 3 blocks a cell: two of one kind, one not
            image += cell % 2 ? Filled(1024, '\xff') + Filled(512, '\0')
                              : Filled(1024, '\0') + Filled(512, '\xff');
        QVERIFY(Write(file("large.bin"), image));
        const Result result = HalvernMap({"--png", file("large.png"), file("large.bin")});
        QCOMPARE(result.exitCode, 0);
        const QImage png(file("large.png"));
        QCOMPARE(MemoryMap::Picture::BlocksPerCell(image.size()), 3);
        const int rows = (16000 + 127) / 128;
        QCOMPARE(png.height(), MemoryMap::Picture::GridTop + rows * 8 + 8 + 16 + 4 + 8);
        for (int cell : {0, 1, 2, 127, 128, 15999})
            QCOMPARE(png.pixelColor(MemoryMap::Picture::CellOrigin(cell) + QPoint(4, 4)),
                     MemoryMap::KindColor(cell % 2 ? Kind::Erased : Kind::Zero));
    }

    // A 32 MiB image: 2 KiB a cell, every other row's address on its left, a number in the
    // right margin of the rows where a top-level structure starts and in no other, the file
    // named at the top, and only the top-level structures listed.
    void pictureSaysWhere() {
        using MemoryMap::Picture;
        QByteArray image = Filled(32 << 20, '\xff');
        const QByteArray payload = TinyGzip("kernel").repeated(3);
        QByteArray uImage = QByteArray::fromHex("27051956") + Filled(60, '\0');
        Place(uImage, 12, QByteArray::fromHex("000000") + char(payload.size()));
        Place(uImage, 28, QByteArray::fromHex("05020201")); // ARM Linux kernel, gzip
        Place(uImage, 32, "kernel");
        QByteArray crcFree = uImage;
        const quint32 crc = MemoryMap::Crc32(crcFree);
        Place(uImage, 4, QByteArray::fromHex(QByteArray::number(crc, 16).rightJustified(8, '0')));
        const QList<qint64> starts{0x200000, 0x1000000, 0x1F00000};
        for (qint64 at : starts)
            Place(image, at, uImage + payload);
        QVERIFY(Write(file("flash32.bin"), image));
        const Result result = HalvernMap({"--png", file("flash32.png"), file("flash32.bin")});
        QCOMPARE(result.exitCode, 0);
        const QImage png(file("flash32.png"));
        QCOMPARE(MemoryMap::Picture::BlocksPerCell(image.size()) * 512, 2048);
        auto inked = [&](const QRect& area) {
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (qGray(png.pixel(x, y)) < 160) // text, not the frame or a cell
                        return true;
            return false;
        };
        const int rows = (32 << 20) / 2048 / Picture::Columns;
        const int marksLeft = Picture::GridLeft + Picture::Columns * Picture::CellPixels + 2;
        QSet<int> markedRows;
        for (qint64 at : starts)
            markedRows << int(at / 2048 / Picture::Columns);
        for (int row = 0; row < rows; ++row) {
            const int top = Picture::GridTop + row * Picture::CellPixels;
            const QRect address(Picture::Margin, top + 1, Picture::AddressWidth - 8, 6);
            const QRect marks(marksLeft, top + 1, Picture::MarksWidth - 8, 6);
            if (row % 2 == 0)
                QVERIFY2(inked(address), qPrintable(QString::number(row)));
            QCOMPARE(inked(marks), markedRows.contains(row));
        }
        QVERIFY(inked(QRect(Picture::Margin, Picture::Margin, 200, Picture::LineHeight)));
        // Three lines listed, not the gzip streams inside the uImages.
        const int listTop = Picture::GridTop + rows * Picture::CellPixels + 8 + 16 + 4;
        QCOMPARE(png.height(), listTop + 3 * Picture::LineHeight + 8);
        for (int line = 0; line < 3; ++line)
            QVERIFY(inked(QRect(Picture::Margin, listTop + line * 16 + 3, 300, 10)));
    }

    // Flicker folds into its neighbours in the table (4 KiB by default), the exact blocks stay
    // in the JSON, and erased and zero regions are never folded.
    void smallRegionsMerge_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("table"); // the kinds of the table's regions
        const QStringList exact{"compressed", "data", "compressed", "data", "compressed",
                                "erased",     "data", "zero",       "data"};
        QTest::newRow("default 4K")
            << QStringList{} << QStringList{"compressed", "erased", "data", "zero", "data"};
        QTest::newRow("0 keeps every block") << QStringList{"--merge", "0"} << exact;
        QTest::newRow("1K") << QStringList{"--merge", "1K"} << exact;
        QTest::newRow("64K") << QStringList{"--merge", "64K"}
                             << QStringList{"compressed", "erased", "data", "zero", "data"};
    }
    void smallRegionsMerge() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, table);
        // 6 KiB of random with two 1 KiB tables in it, a 512-byte erased gap, a table with a
        // 512-byte zero gap.
        const QByteArray image = Noise(2048, 1) + Table(1024) + Noise(2048, 2) + Table(1024) +
                                 Noise(2048, 3) + Filled(512, '\xff') + Table(4096) +
                                 Filled(512, '\0') + Table(4096);
        QVERIFY(Write(file("flicker.bin"), image));
        const Result result = HalvernMap(options + QStringList{file("flicker.bin")});
        QCOMPARE(result.exitCode, 0);
        QStringList kinds;
        for (const QString& line : QString::fromUtf8(result.out).split('\n'))
            if (line.count(QStringLiteral("0x")) == 2 &&
                line.split(' ', Qt::SkipEmptyParts).size() == 4)
                kinds << line.split(' ', Qt::SkipEmptyParts).last();
        QCOMPARE(kinds, table);
        const QJsonArray regions =
            QJsonDocument::fromJson(
                HalvernMap(options + QStringList{"--json", file("flicker.bin")}).out)
                .object()
                .value("regions")
                .toArray();
        QCOMPARE(regions.size(), 9);
    }

    void twoDumpsCompared_data() {
        QTest::addColumn<QList<int>>("changedBlocks");
        QTest::addColumn<int>("extraBytes"); // at the end of the second dump
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("ranges");
        QTest::newRow("two blocks")
            << QList<int>{3, 40} << 0
            << "0x00000600  0x00000800         512  2 bytes differ, from 0x00000607 to 0x0000072d\n"
               "0x00005000  0x00005200         512  2 bytes differ, from 0x00005007 to 0x0000512d\n"
            << 2;
        QTest::newRow("neighbours join")
            << QList<int>{3, 4} << 0
            << "0x00000600  0x00000a00        1024  4 bytes differ, from 0x00000607 to 0x0000092d\n"
            << 1;
        QTest::newRow("same") << QList<int>{} << 0 << "no differences\n" << 0;
        QTest::newRow("one is longer") << QList<int>{} << 100
                                       << "{a} is 32768 bytes, {b} is 32868 bytes\n"
                                          "0x00008000  0x00008064         100  100 bytes differ, "
                                          "from 0x00008000 to 0x00008064\n"
                                       << 1;
    }
    void twoDumpsCompared() {
        QFETCH(QList<int>, changedBlocks);
        QFETCH(int, extraBytes);
        QFETCH(QString, expected);
        QFETCH(int, ranges);
        const QByteArray a = Noise(64 * 512, 21);
        QByteArray b = a + Filled(extraBytes, 'x');
        for (int block : changedBlocks) {
            b[block * 512 + 7] = char(~b[block * 512 + 7]);
            b[block * 512 + 300] = char(~b[block * 512 + 300]);
        }
        QVERIFY(Write(file("a.bin"), a));
        QVERIFY(Write(file("b.bin"), b));
        const Result result = HalvernMap({file("a.bin"), file("b.bin")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(QString::fromUtf8(result.out),
                 expected.replace("{a}", file("a.bin")).replace("{b}", file("b.bin")));

        const Result json = HalvernMap({"--json", "--start", "1000", file("a.bin"), file("b.bin")});
        const QJsonArray differences =
            QJsonDocument::fromJson(json.out).object().value("differences").toArray();
        QCOMPARE(differences.size(), ranges);
        if (!changedBlocks.isEmpty())
            QCOMPARE(differences[0].toObject().value("start").toInteger(),
                     0x1000 + changedBlocks[0] * 512);
    }

    // Bytes lost from one dump (or added) at 0x3000 make every block after differ; the diff
    // says what happened instead, unless more than the shift differs.
    void aShiftIsNamed_data() {
        QTest::addColumn<int>("removed");  // bytes taken out of the second dump at 0x3000
        QTest::addColumn<int>("inserted"); // bytes put in there instead
        QTest::addColumn<int>("flipAt");   // a byte changed besides, in the second dump; -1 none
        QTest::addColumn<QString>("expected");
        QTest::newRow("16 bytes missing")
            << 16 << 0 << -1
            << "0x00003000: 16 bytes missing; the rest is the same, 16 bytes earlier\n";
        QTest::newRow("16 bytes missing after a change")
            << 16 << 0 << 0x700
            << "0x00000600  0x00000800         512  1 bytes differ, from 0x00000700 to 0x00000701\n"
               "0x00003000: 16 bytes missing; the rest is the same, 16 bytes earlier\n";
        QTest::newRow("512 bytes inserted")
            << 0 << 512 << -1
            << "0x00003000: 512 bytes inserted; the rest is the same, 512 bytes later\n";
        QTest::newRow("missing, and a change after them: no shift")
            << 16 << 0 << 0x6000 << QString();
    }
    void aShiftIsNamed() {
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(int, flipAt);
        QFETCH(QString, expected);
        const QByteArray a = Noise(64 * 512, 31);
        QByteArray b = a;
        b.remove(0x3000, removed);
        b.insert(0x3000, Noise(inserted, 32));
        if (flipAt >= 0)
            b[flipAt] = char(~b[flipAt]);
        QVERIFY(Write(file("shiftA.bin"), a));
        QVERIFY(Write(file("shiftB.bin"), b));
        const Result result = HalvernMap({file("shiftA.bin"), file("shiftB.bin")});
        QCOMPARE(result.exitCode, 0);
        const QStringList lines = QString::fromUtf8(result.out).split('\n', Qt::SkipEmptyParts);
        if (expected.isEmpty()) {
            QVERIFY(lines.filter("the rest is the same").isEmpty());
            QVERIFY2(lines.last().startsWith("0x00003000  0x00008000"), qPrintable(lines.last()));
        } else {
            QCOMPARE(lines.mid(1).join('\n') + '\n', expected); // after the line of sizes
        }
        const Result json = HalvernMap({"--json", file("shiftA.bin"), file("shiftB.bin")});
        const QJsonValue shift = QJsonDocument::fromJson(json.out).object().value("shift");
        QCOMPARE(shift.isNull(), expected.isEmpty());
        if (!expected.isEmpty()) {
            QCOMPARE(shift.toObject().value("offset").toInteger(), 0x3000);
            QCOMPARE(shift.toObject().value("bytes").toInteger(), removed + inserted);
            QCOMPARE(shift.toObject().value("missing").toBool(), removed > 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_MapCommand)
#include "tst_mapcommand.moc"
