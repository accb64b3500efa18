#include "Dialect.h"

#include "ReadOnlyCommand.h"

#include <QStringList>

namespace console {
namespace {

// The boot loaders read a line up to CR or LF, and U-Boot runs an empty line as the last
// command again: a request ended by CR LF would be answered twice (md even goes on to the
// next range). CR alone is what a terminal's Enter key sends, so every console here takes it,
// a Linux shell too (its terminal turns CR into a newline).
const QByteArray CarriageReturn = "\r";

const QByteArrayList UBootPrompts = {"=> ", "U-Boot> ", "U-Boot# "};

Dialect todaysConsole() {
    Dialect d;
    d.name = QStringLiteral("400");
    d.requestTemplate = "400 %X 200";
    d.lineEnd = "\r\n";
    d.maxLength = 512;
    d.fixedLength = 512;
    d.replyEnd = ReplyEnd::Length;
    d.replyLength = 1882;
    d.echo = Echo::Learnt;
    return d;
}

Dialect promptedConsole(const char* name, const char* request, Layout layout,
                        const QByteArrayList& prompts) {
    Dialect d;
    d.name = QString::fromLatin1(name);
    d.requestTemplate = request;
    d.lineEnd = CarriageReturn;
    d.maxLength = DefaultMaxLength;
    d.layouts = {layout};
    d.prompts = prompts;
    return d;
}

std::optional<Dialect> builtIn(const QString& name) {
    if (name == QLatin1String("400"))
        return todaysConsole();
    if (name == QLatin1String("md.b")) {
        Dialect d = promptedConsole("md.b", "md.b %a %n", Layout::UBootBytes, UBootPrompts);
        d.checksum = ChecksumKind::UBootCrc32;
        d.checksumTemplate = "crc32 %a %n";
        return d;
    }
    if (name == QLatin1String("md.l")) {
        // md.l counts 32-bit values, not bytes.
        Dialect d = promptedConsole("md.l", "md.l %a %w", Layout::UBootWords, UBootPrompts);
        d.lengthMultiple = 4;
        d.checksum = ChecksumKind::UBootCrc32;
        d.checksumTemplate = "crc32 %a %n";
        return d;
    }
    if (name == QLatin1String("dm")) {
        Dialect d = promptedConsole("dm", "dm %a %l", Layout::CfeBytes, {"CFE> "});
        d.statusPrefix = "*** command status = ";
        return d;
    }
    if (name == QLatin1String("dump")) {
        // RedBoot reads a number without "0x" as decimal.
        Dialect d = promptedConsole("dump", "dump -b %A -l %N", Layout::RedBoot, {"RedBoot> "});
        d.checksum = ChecksumKind::RedBootCksum;
        d.checksumTemplate = "cksum -b %A -l %N";
        return d;
    }
    if (name == QLatin1String("hexdump")) {
        // Decimal offsets: every hexdump (util-linux, BusyBox) reads them the same way.
        Dialect d = promptedConsole("hexdump", "hexdump -v -C -s %d -n %l %f", Layout::HexdumpC,
                                    {"# ", "$ "});
        d.layouts = {Layout::HexdumpC, Layout::Xxd, Layout::Od};
        d.file = DefaultShellFile;
        d.checksum = ChecksumKind::PosixCksum;
        return d;
    }
    return std::nullopt;
}

QString applyOptions(Dialect& d, const DialectOptions& options) {
    if (!options.file.isEmpty()) {
        if (d.file.isEmpty() && !d.requestTemplate.contains("%f"))
            return QStringLiteral("the %1 console reads memory, not a file").arg(d.name);
        if (options.file.startsWith('-'))
            return QStringLiteral("the file \"%1\" would be taken as an option")
                .arg(QString::fromLatin1(options.file));
        d.file = options.file;
    }
    if (options.byteOrder != ByteOrder::Unknown)
        d.byteOrder = options.byteOrder;
    if (options.maxLength != 0) {
        if (d.fixedLength != 0 && options.maxLength != d.fixedLength)
            return QStringLiteral("the %1 console always reads %2 bytes")
                .arg(d.name)
                .arg(d.fixedLength);
        d.maxLength = options.maxLength;
    }
    if (!options.lineEnd.isEmpty())
        d.lineEnd = options.lineEnd;
    if (!options.prompts.isEmpty())
        d.prompts = options.prompts;
    if (d.checksum == ChecksumKind::PosixCksum && options.shellChecksum == ChecksumKind::Md5)
        d.checksum = ChecksumKind::Md5;
    if (d.lineEnd != "\r" && d.lineEnd != "\n" && d.lineEnd != "\r\n")
        return QStringLiteral("a request ends with CR, LF or CR LF");
    // These consoles end a line at CR and at LF, and run the empty line between as the last
    // command again: the request would be answered twice.
    if (d.lineEnd == "\r\n" && d.replyEnd == ReplyEnd::Prompt)
        return QStringLiteral("the %1 console takes CR and LF each as a line end, so CR LF "
                              "would run the request twice: end it with CR or LF")
            .arg(d.name);
    return {};
}

// The request with the file in place, as the console will run it, must be plainly a read.
QString refusalOfRequest(const Dialect& d) {
    QByteArray command = d.requestTemplate;
    command.replace("%f", d.file);
    return ReadOnlyRefusal(command);
}

QByteArray hex(quint64 value) {
    return QByteArray::number(value, 16);
}

// The largest power of two up to 64 KiB that divides both, so dd reads whole blocks.
quint64 ddBlockSize(quint64 address, quint64 length) {
    quint64 size = 65536;
    while (size > 1 && (address % size != 0 || length % size != 0))
        size /= 2;
    return size;
}

QByteArray shellChecksumCommand(const Dialect& d, quint64 address, quint64 length) {
    const quint64 bs = ddBlockSize(address, length);
    return "dd if=" + d.file + " bs=" + QByteArray::number(bs) +
           " skip=" + QByteArray::number(address / bs) +
           " count=" + QByteArray::number(length / bs) + " 2>/dev/null | " +
           (d.checksum == ChecksumKind::Md5 ? "md5sum" : "cksum");
}

} // namespace

QStringList DialectNames() {
    return {"400", "md.b", "md.l", "dm", "dump", "hexdump"};
}

DialectResult MakeDialect(const QString& name, const DialectOptions& options) {
    std::optional<Dialect> d = builtIn(name);
    if (!d)
        return {std::nullopt, QStringLiteral("no console dialect is called \"%1\" (known: %2)")
                                  .arg(name, DialectNames().join(QStringLiteral(", ")))};
    if (const QString error = applyOptions(*d, options); !error.isEmpty())
        return {std::nullopt, error};
    if (const QString refusal = refusalOfRequest(*d); !refusal.isEmpty())
        return {std::nullopt, refusal};
    return {d, {}};
}

std::optional<Layout> LayoutNamed(const QString& name) {
    static const QList<std::pair<const char*, Layout>> names = {{"md.b", Layout::UBootBytes},
                                                                {"md.l", Layout::UBootWords},
                                                                {"dm", Layout::CfeBytes},
                                                                {"dump", Layout::RedBoot},
                                                                {"hexdump", Layout::HexdumpC},
                                                                {"xxd", Layout::Xxd},
                                                                {"od", Layout::Od}};
    for (const auto& [text, layout] : names) {
        if (name == QLatin1String(text))
            return layout;
    }
    return std::nullopt;
}

QString LayoutName(Layout layout) {
    for (const char* name : {"md.b", "md.l", "dm", "dump", "hexdump", "xxd", "od"}) {
        if (LayoutNamed(QString::fromLatin1(name)) == layout)
            return QString::fromLatin1(name);
    }
    return {};
}

DialectResult MakeTemplateDialect(const QByteArray& requestTemplate, const QString& layoutName,
                                  const DialectOptions& options) {
    const std::optional<Layout> layout = LayoutNamed(layoutName);
    if (!layout)
        return {std::nullopt, QStringLiteral("no reply layout is called \"%1\"").arg(layoutName)};
    const auto names = [&](std::initializer_list<const char*> marks) {
        for (const char* mark : marks) {
            if (requestTemplate.contains(mark))
                return true;
        }
        return false;
    };
    Dialect d = promptedConsole("template", "", *layout, {});
    d.requestTemplate = requestTemplate.trimmed();
    d.prompts = UBootPrompts + QByteArrayList{"CFE> ", "RedBoot> ", "# ", "$ "};
    if (requestTemplate.contains("%w"))
        d.lengthMultiple = 4;
    if (requestTemplate.contains("%f"))
        d.file = DefaultShellFile;
    if (const QString error = applyOptions(d, options); !error.isEmpty())
        return {std::nullopt, error};
    if (const QString refusal = refusalOfRequest(d); !refusal.isEmpty())
        return {std::nullopt, refusal};
    if (!names({"%a", "%X", "%A", "%d"}) || !names({"%n", "%N", "%l", "%w"}))
        return {std::nullopt, QStringLiteral("the template \"%1\" must name the address (%a) "
                                             "and the length (%n) of each request")
                                  .arg(QString::fromLatin1(requestTemplate))};
    QByteArray probe;
    QString error;
    if (!ExpandPlaceholders(d.requestTemplate, d, 0, 16, probe, &error))
        return {std::nullopt, error};
    return {d, {}};
}

bool ExpandPlaceholders(const QByteArray& text, const Dialect& dialect, quint64 address,
                        quint64 length, QByteArray& out, QString* error) {
    out.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.append(text[i]);
            continue;
        }
        const char mark = i + 1 < text.size() ? text[++i] : '\0';
        switch (mark) {
        case 'a':
            out += hex(address);
            break;
        case 'X':
            out += hex(address).toUpper();
            break;
        case 'A':
            out += "0x" + hex(address);
            break;
        case 'd':
            out += QByteArray::number(address);
            break;
        case 'n':
            out += hex(length);
            break;
        case 'N':
            out += "0x" + hex(length);
            break;
        case 'l':
            out += QByteArray::number(length);
            break;
        case 'w':
            out += hex(length / 4);
            break;
        case 'f':
            out += dialect.file;
            break;
        case '%':
            out += '%';
            break;
        default:
            if (error)
                *error = QStringLiteral("the template holds \"%%1\", which is no placeholder "
                                        "(%a %X %A %d %n %N %l %w %f %%)")
                             .arg(QChar::fromLatin1(mark));
            return false;
        }
    }
    return true;
}

QString RequestProblem(const Dialect& dialect, quint64 address, quint64 length) {
    if (length == 0)
        return QStringLiteral("a request must ask for at least one byte");
    if (dialect.fixedLength != 0 && length != dialect.fixedLength)
        return QStringLiteral("the %1 console reads exactly %2 bytes a request, not %3")
            .arg(dialect.name)
            .arg(dialect.fixedLength)
            .arg(length);
    if (length > dialect.maxLength)
        return QStringLiteral("the %1 console takes at most %2 bytes a request, not %3")
            .arg(dialect.name)
            .arg(dialect.maxLength)
            .arg(length);
    if (length % dialect.lengthMultiple != 0)
        return QStringLiteral("the %1 console reads whole %2-byte values: %3 is not a multiple")
            .arg(dialect.name)
            .arg(dialect.lengthMultiple)
            .arg(length);
    if (address + (length - 1) < address)
        return QStringLiteral("the range runs past the end of the address space");
    if (dialect.judgedByMemoryRead() && address + (length - 1) > 0xFFFFFFFFu)
        return QStringLiteral("the 400 console reads 32-bit addresses only");
    return {};
}

QByteArray RequestText(const Dialect& dialect, quint64 address, quint64 length) {
    QByteArray text;
    if (!RequestProblem(dialect, address, length).isEmpty() ||
        !ExpandPlaceholders(dialect.requestTemplate, dialect, address, length, text) ||
        text.trimmed().isEmpty())
        return {};
    return text + dialect.lineEnd;
}

QByteArray ChecksumRequestText(const Dialect& dialect, quint64 address, quint64 length) {
    if (dialect.checksum == ChecksumKind::None || length == 0 || address + (length - 1) < address)
        return {};
    if (dialect.checksum == ChecksumKind::PosixCksum || dialect.checksum == ChecksumKind::Md5)
        return shellChecksumCommand(dialect, address, length) + dialect.lineEnd;
    QByteArray text;
    if (!ExpandPlaceholders(dialect.checksumTemplate, dialect, address, length, text))
        return {};
    return text + dialect.lineEnd;
}

} // namespace console
