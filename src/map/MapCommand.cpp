#include "MapCommand.h"

#include "MapFile.h"
#include "MapPicture.h"

#include "Terminal.h"

#include <optional>
#include <QCommandLineParser>
#include <QFile>

namespace MemoryMap {

namespace {

// Regions smaller than this are flicker in a table or a picture, unless --merge says otherwise.
constexpr qint64 DefaultMerge = 4096;

// Inputs larger than this say on a terminal how far their map is.
constexpr qint64 ProgressFrom = qint64(64) << 20;

const char* const Usage = R"(Usage: halvern-map [options] FILE
       halvern-map [options] FILE_A FILE_B
The map of a dump: its regions of erased flash, zeros, text, compressed and other data (512-byte
blocks), and the known structures in it (images, kernels, file systems, device trees) as
libmagic names them. With two files: the ranges where they differ.

  --start ADDRESS   the address of the file's first byte, hexadecimal, 0x optional (default 0)
  --json            print {"file": {...}, "regions": [...], "found": [...]} (two files:
                    {"differences": [...], "sizes": [...], "shift": ...})
  --png OUT         also draw the map into the PNG file OUT (one file only)
  --merge SIZE      fold text, compressed and data regions smaller than SIZE into their
                    neighbours in the table and the picture (default 4K; 0 keeps every block;
                    the JSON keeps the exact blocks); SIZE in bytes, or with K or M
  -h, --help        this text
  --version         the version
)";

bool ParseAddress(QString text, qint64& address) {
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    if (text.isEmpty() || text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')))
        return false;
    bool ok = false;
    address = text.toLongLong(&ok, 16);
    return ok && address <= (qint64(1) << 48);
}

// "4096", "4K", "4KiB", "1M": bytes; false for anything else.
bool ParseSize(QString text, qint64& bytes) {
    text = text.trimmed().toUpper();
    if (text.endsWith(QLatin1String("IB")))
        text.chop(2);
    qint64 unit = 1;
    if (text.endsWith(QLatin1Char('K')))
        unit = 1024;
    else if (text.endsWith(QLatin1Char('M')))
        unit = 1024 * 1024;
    if (unit > 1)
        text.chop(1);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < 0 || value > (qint64(1) << 32) / unit)
        return false;
    bytes = value * unit;
    return true;
}

int Differences(const QStringList& files, qint64 start, bool json, QTextStream& out,
                QTextStream& err) {
    const FileDifferences result = CompareFiles(files[0], files[1], start);
    if (!result.ok()) {
        err << result.error << Qt::endl;
        return 1;
    }
    if (json) {
        out << DifferencesToJson(result) << Qt::endl;
        return 0;
    }
    if (result.sizeA != result.sizeB)
        out << QStringLiteral("%1 is %2 bytes, %3 is %4 bytes")
                   .arg(files[0])
                   .arg(result.sizeA)
                   .arg(files[1])
                   .arg(result.sizeB)
            << Qt::endl;
    if (result.differences.isEmpty())
        out << QStringLiteral("no differences") << Qt::endl;
    for (const QString& line : DifferenceLines(result))
        out << line << Qt::endl;
    return 0;
}

// "halvern-map: 128 MiB of 256 MiB mapped" over itself on a terminal, for inputs too large to
// map in a moment.
MapProgress ProgressOn(QTextStream& err) {
    if (!Terminal::IsTerminal(stderr))
        return {};
    return [&err](qint64 done, qint64 total) {
        if (total <= ProgressFrom)
            return;
        err << QStringLiteral("\rhalvern-map: %1 of %2 mapped")
                   .arg(SizeText(done), SizeText(total));
        err.flush();
    };
}

void PrintTable(const FileMap& result, qint64 merge, QTextStream& out) {
    for (const QString& line : RegionLines(MergeSmallRegions(result.map.regions, merge)))
        out << line << '\n';
    const QStringList structures = StructureLines(result.map.found);
    if (!structures.isEmpty())
        out << '\n';
    for (const QString& line : structures)
        out << line << '\n';
    QString summary = SummaryLine(result.map.regions);
    if (const QString found = StructureSummary(result.map.found, result.map.notKept);
        !found.isEmpty())
        summary += QStringLiteral("; ") + found;
    out << '\n' << summary << Qt::endl;
}

// The picture into `pngFile`; why not, when it cannot be written.
QString WritePicture(const FileMap& result, const QString& fileName, qint64 address, qint64 merge,
                     const QString& pngFile) {
    QFile file(pngFile);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: the picture cannot be written: %2")
            .arg(pngFile, file.errorString());
    const QString title = fileName == StandardInput ? QStringLiteral("standard input") : fileName;
    Map merged = result.map;
    merged.regions = MergeSmallRegions(merged.regions, merge);
    const QImage picture = Picture::Draw(merged, address, address + result.size, title);
    if (!picture.save(&file, "PNG"))
        return QStringLiteral("%1: the picture cannot be written: %2")
            .arg(pngFile, file.errorString());
    return {};
}

// The map of one dump on `out`, as a table or JSON, and its picture when --png asks for one.
int MapOneFile(const QString& fileName, qint64 address, bool json, qint64 merge,
               const std::optional<QString>& pngFile, QTextStream& out, QTextStream& err) {
    MagicNamer namer;
    const FileMap result = MapFile(fileName, address, namer, ProgressOn(err));
    if (result.size > ProgressFrom && Terminal::IsTerminal(stderr))
        err << '\r' << QString(60, QLatin1Char(' ')) << '\r';
    if (!result.ok()) {
        err << result.error << Qt::endl;
        return 1;
    }
    // A dump is whole blocks; a partial last one is mapped as it is, and said.
    if (!result.note.isEmpty())
        err << result.note << Qt::endl;
    if (!result.map.namingProblem.isEmpty())
        err << QStringLiteral("structures are not named: ") << result.map.namingProblem << Qt::endl;
    if (json)
        out << ToJson(result.map, result.facts(fileName)) << Qt::endl;
    else
        PrintTable(result, merge, out);
    if (pngFile) {
        if (const QString error = WritePicture(result, fileName, address, merge, *pngFile);
            !error.isEmpty()) {
            err << error << Qt::endl;
            return 1;
        }
    }
    return 0;
}

// --help and --version: their text on `out`; nothing when neither is given.
std::optional<int> AnswerWithoutAFile(const QCommandLineParser& parser,
                                      const QCommandLineOption& help,
                                      const QCommandLineOption& version, QTextStream& out) {
    if (parser.isSet(help)) {
        out << Usage;
        out.flush();
        return 0;
    }
    if (parser.isSet(version)) {
        out << QStringLiteral("halvern-map " HALVERN_VERSION) << Qt::endl;
        return 0;
    }
    return std::nullopt;
}

} // namespace

int RunMapCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser parser;
    const QCommandLineOption start(QStringLiteral("start"), {}, QStringLiteral("address"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption png(QStringLiteral("png"), {}, QStringLiteral("file"));
    const QCommandLineOption merge(QStringLiteral("merge"), {}, QStringLiteral("size"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({start, json, png, merge, help, version});
    if (!parser.parse(QStringList{QStringLiteral("halvern-map")} + arguments)) {
        err << QStringLiteral("halvern-map: %1 (see --help)").arg(parser.errorText()) << Qt::endl;
        return 2;
    }
    if (const std::optional<int> code = AnswerWithoutAFile(parser, help, version, out))
        return *code;
    const QStringList files = parser.positionalArguments();
    auto bad = [&](const QString& why) {
        err << QStringLiteral("halvern-map: ") << why << QStringLiteral(" (see --help)")
            << Qt::endl;
        return 2;
    };
    if (files.isEmpty() || files.size() > 2)
        return bad(QStringLiteral("give one dump to map, or two to compare"));
    qint64 address = 0;
    if (parser.isSet(start) && !ParseAddress(parser.value(start), address))
        return bad(
            QStringLiteral("--start %1: not a hexadecimal address").arg(parser.value(start)));
    qint64 mergeBelow = DefaultMerge;
    if (parser.isSet(merge) && !ParseSize(parser.value(merge), mergeBelow))
        return bad(
            QStringLiteral("--merge %1: not a size (4096, 4K, 1M)").arg(parser.value(merge)));
    if (files.size() == 1)
        return MapOneFile(files[0], address, parser.isSet(json), mergeBelow,
                          parser.isSet(png) ? std::optional(parser.value(png)) : std::nullopt, out,
                          err);
    if (parser.isSet(png))
        return bad(QStringLiteral("--png draws the map of one dump"));
    return Differences(files, address, parser.isSet(json), out, err);
}

} // namespace MemoryMap
