// The console dialects: what each console is asked, how its replies are read back line by
// line, which replies are whole, the checksums, and the refusal of anything but a read.

#include "Checksum.h"
#include "Dialect.h"
#include "DialectFormat.h"
#include "MemoryRead.h"
#include "ReadOnlyCommand.h"
#include "ReplyLines.h"

#include <QRandomGenerator>
#include <QTest>

using namespace console;

namespace {

// An unknown name or a refused option ends the whole run through qFatal, because this helper is
// called outside the checks that can fail a single row. Tests that expect a refusal therefore call
// MakeDialect or MakeTemplateDialect directly and look at the error. The dialect is returned by
// value, so it outlives the local result.
Dialect dialectNamed(const QString& name, const DialectOptions& options = {}) {
    const DialectResult made = MakeDialect(name, options);
    if (!made.dialect)
        qFatal("%s", qPrintable(made.error));
    return *made.dialect;
}

// The bytes 0x10..0x34 of the file the hexdump, xxd and od replies below were taken from.
const QByteArray FileBytes = QByteArray::fromHex("552d426f6f7420323031302e30332028"
                                                 "4a616e20303120323031302900 0102ff"
                                                 "7f80207c78");

// Real output of `hexdump -v -C -s 16 -n 37`, `xxd -s 16 -l 37`, `xxd -g1 ...` and
// `od -A x -t x1 [z] -v -j 16 -N 37` (util-linux 2.38, xxd 2022-01-14, GNU coreutils 9.1).
const QByteArray HexdumpCReply = "00000010  55 2d 42 6f 6f 74 20 32  30 31 30 2e 30 33 20 28  "
                                 "|U-Boot 2010.03 (|\n"
                                 "00000020  4a 61 6e 20 30 31 20 32  30 31 30 29 00 01 02 ff  "
                                 "|Jan 01 2010)....|\n"
                                 "00000030  7f 80 20 7c 78                                    "
                                 "|.. |x|\n"
                                 "00000035\n";
// 37 bytes make two full lines and one of five bytes (16 + 16 + 5). The short line is padded so
// that its characters start in the same column as above. Unlike hexdump and od, xxd prints no
// closing offset, so nothing after the last line tells where the data ends.
const QByteArray XxdReply = "00000010: 552d 426f 6f74 2032 3031 302e 3033 2028  U-Boot 2010.03 (\n"
                            "00000020: 4a61 6e20 3031 2032 3031 3029 0001 02ff  Jan 01 2010)....\n"
                            "00000030: 7f80 207c 78                             .. |x\n";
const QByteArray XxdBytesReply =
    "00000010: 55 2d 42 6f 6f 74 20 32 30 31 30 2e 30 33 20 28  U-Boot 2010.03 (\n"
    "00000020: 4a 61 6e 20 30 31 20 32 30 31 30 29 00 01 02 ff  Jan 01 2010)....\n"
    "00000030: 7f 80 20 7c 78                                   .. |x\n";
// The closing 000035 is the offset just past the data: 0x10 + 37 = 53 = 0x35. It carries no bytes
// of its own.
const QByteArray OdReply = "000010 55 2d 42 6f 6f 74 20 32 30 31 30 2e 30 33 20 28\n"
                           "000020 4a 61 6e 20 30 31 20 32 30 31 30 29 00 01 02 ff\n"
                           "000030 7f 80 20 7c 78\n"
                           "000035\n";
const QByteArray OdAsciiReply =
    "000010 55 2d 42 6f 6f 74 20 32 30 31 30 2e 30 33 20 28  >U-Boot 2010.03 (<\n"
    "000020 4a 61 6e 20 30 31 20 32 30 31 30 29 00 01 02 ff  >Jan 01 2010)....<\n"
    "000030 7f 80 20 7c 78                                   >.. |x<\n"
    "000035\n";

// A U-Boot image header at 0x80000000, as md.b shows it (doc/usage/cmd/md.rst layout).
const QByteArray UImage = QByteArray::fromHex("270519565c6e0b9a00002b8e30ab12cd"
                                              "552d426f6f7420323031302e30330a00");
// The bytes 5c 6e are a backslash and the letter n, so the column holds those two characters and
// no line feed; it stays at one character per byte. Echo and prompt are left out here and added by
// each test, which lets the same two lines serve whole, cut and altered replies.
const QByteArray MdbLines = "80000000: 27 05 19 56 5c 6e 0b 9a 00 00 2b 8e 30 ab 12 cd    "
                            "'..V\\n....+.0...\r\n"
                            "80000010: 55 2d 42 6f 6f 74 20 32 30 31 30 2e 30 33 0a 00    "
                            "U-Boot 2010.03..\r\n";

// This helper and the three after it each set one option and leave the rest at their defaults, so
// a test shows at the call which option it depends on.
DialectOptions withFile(const QByteArray& file) {
    DialectOptions o;
    o.file = file;
    return o;
}
DialectOptions withMaxLength(quint64 length) {
    DialectOptions o;
    o.maxLength = length;
    return o;
}
DialectOptions withOrder(ByteOrder order) {
    DialectOptions o;
    o.byteOrder = order;
    return o;
}
// The kind matters for a console with a shell, where the sum is taken by a separate program. The
// checksumCommands rows pass a kind for the boot loaders too, yet those are still asked for their
// own command, crc32 or cksum.
DialectOptions withShellChecksum(ChecksumKind kind) {
    DialectOptions o;
    o.shellChecksum = kind;
    return o;
}

// Each byte takes one draw from the caller's generator, so the contents depend on the seed and on
// all draws made before. Adding or moving a draw in a test changes every later case of its run.
QByteArray randomBytes(QRandomGenerator& random, qsizetype size) {
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// The reader captures its own copy of the bytes, so it may be built from a temporary, as
// formatterMatchesTheManuals does. The address minus base is used directly as an index: with base
// 0x10, address 0x34 reads index 36, the last of FileBytes. An address below base or past the end
// has no byte here, so the formatter must be asked for exactly the range the array covers.
MemoryReader readerOf(const QByteArray& bytes, quint64 base) {
    return [bytes, base](quint64 at) { return quint8(bytes[qsizetype(at - base)]); };
}

// The bytes come back even when the reply is not whole, so a caller that cares must pass the
// pointer and look at the flag. A null pointer skips it.
QByteArray parsedBytes(const Dialect& d, const QByteArray& text, quint64 address, quint64 length,
                       bool* complete = nullptr) {
    const Coverage c = CheckReply(ParseReply(d, text, address, length), address, length);
    if (complete)
        *complete = c.complete();
    return c.bytes;
}

} // namespace

// Qt Test runs each private slot once per row of the slot with the same name plus _data, and a
// slot without such a partner once. The two static functions at the top are not slots, so they
// never run as tests; they add rows to the table manualReplies_data has set up. Most tests go one
// of two ways: options to a dialect to the request text, or a reply through ParseReply into
// CheckReply, which decides whether the bytes can be used.
class tst_Dialect : public QObject {
    Q_OBJECT

    // md.b as U-Boot prints it, in the forms its versions and consoles take.
    static void addUBootReplies() {
        // The echo carries the prompt of the command before it, so a reply may hold the prompt
        // text twice, and just the later one marks its end.
        const QByteArray echo = "=> md.b 80000000 20\r\n";
        const QByteArray lower = MdbLines;
        QTest::newRow("md.b echo, lines, prompt")
            << "md.b" << echo + lower + "=> " << 0x80000000ull << UImage << true;
        // The carriage returns are removed from the echo as well as from the lines, so the parser
        // sees none at all.
        QTest::newRow("md.b LF only")
            << "md.b" << QByteArray(echo + lower + "=> ").replace("\r", "") << 0x80000000ull
            << UImage << true;
        QTest::newRow("md.b uppercase digits")
            << "md.b"
            << QByteArray(
                   "md.b 80000000 20\r\n80000000: 27 05 19 56 5C 6E 0B 9A 00 00 2B 8E 30 AB "
                   "12 CD    '..V\\n....+.0...\r\n80000010: 55 2D 42 6F 6F 74 20 32 30 31 30 "
                   "2E 30 33 0A 00    U-Boot 2010.03..\r\nU-Boot> ")
            << 0x80000000ull << UImage << true;
        QTest::newRow("md.b without ASCII, prompt without space")
            << "md.b"
            << QByteArray("80000000: 27 05 19 56 5c 6e 0b 9a 00 00 2b 8e 30 ab 12 cd\n"
                          "80000010: 55 2d 42 6f 6f 74 20 32 30 31 30 2e 30 33 0a 00\n=>")
            << 0x80000000ull << UImage << true;
        // The hex digits carry the data, so a column that stops early does not spoil a line as
        // long as what it shows agrees: '..V are the characters of 27 05 19 56, and U-Bo those of
        // 55 2d 42 6f.
        QTest::newRow("md.b ASCII cut short")
            << "md.b"
            << QByteArray("80000000: 27 05 19 56 5c 6e 0b 9a 00 00 2b 8e 30 ab 12 cd    '..V\n"
                          "80000010: 55 2d 42 6f 6f 74 20 32 30 31 30 2e 30 33 0a 00    U-Bo\n=> ")
            << 0x80000000ull << UImage << true;
        // Every byte is present and covered, yet the reply is not complete: without the closing
        // prompt it can't be known that the console has finished. This is the row that keeps
        // covered and complete apart in manualReplies.
        QTest::newRow("md.b without the prompt")
            << "md.b" << echo + lower << 0x80000000ull << UImage << false;
        QTest::newRow("md.b, prompt in front of the echo")
            << "md.b"
            << "\r\n=> " + echo + lower + "=> " << 0x80000000ull << UImage << true;
        // 18 bytes leave two for the second line. The gap is 14 missing bytes of three columns
        // each and the usual four spaces, 46 in all, so the characters line up with those above.
        // The parser must not take U- after such a gap for more data.
        QTest::newRow("md.b short last line, padded (U-Boot 2020)")
            << "md.b"
            << "80000000: 27 05 19 56 5c 6e 0b 9a 00 00 2b 8e 30 ab 12 cd    "
               "'..V\\n....+.0...\r\n80000010: 55 2d" +
                   QByteArray(14 * 3 + 4, ' ') + "U-\r\n=> "
            << 0x80000000ull << UImage.left(18) << true;
        // The same 18 bytes, with the characters straight after the four-space gap. The column
        // where they start therefore depends on how many bytes the line has, and can't be taken as
        // fixed.
        QTest::newRow("md.b short last line, unpadded (U-Boot 2010)")
            << "md.b"
            << QByteArray("80000000: 27 05 19 56 5c 6e 0b 9a 00 00 2b 8e 30 ab 12 cd    "
                          "'..V\\n....+.0...\r\n80000010: 55 2d    U-\r\n=> ")
            << 0x80000000ull << UImage.left(18) << true;
    }
    // CFE's dm, RedBoot's dump, and the Linux tools.
    static void addOtherReplies() {
        // The status line stands between the data and the prompt and must be read as something
        // other than noise, since manualReplies allows no noise at all. The echo gives the length
        // as decimal 32, while the address is hex.
        QTest::newRow("dm") << "dm"
                            << QByteArray("CFE> dm 80000000 32\r\n80000000: 27 05 19 56 5c 6e 0b "
                                          "9a 00 00 2b 8e 30 ab 12 cd    '..V\\n....+.0...\r\n"
                                          "80000010: 55 2d 42 6f 6f 74 20 32 30 31 30 2e 30 33 "
                                          "0a 00    U-Boot 2010.03..\r\n*** command status = 0\r\n"
                                          "CFE> ")
                            << 0x80000000ull << UImage << true;
        QTest::newRow("dump, the RedBoot manual")
            << "dump"
            << QByteArray("RedBoot> dump -b 0x100000 -l 0x20\r\n"
                          "00100000: CE FA AD DE CE FA AD DE  CE FA AD DE CE FA AD DE  "
                          "|................|\r\n"
                          "00100010: CE FA AD DE CE FA AD DE  CE FA AD DE CE FA AD DE  "
                          "|................|\r\nRedBoot> ")
            << 0x100000ull << QByteArray::fromHex("cefaadde").repeated(8) << true;
        // The second line has four bytes, and its character column holds a blank after the four
        // dots. That blank must not count as a fifth byte: 16 + 4 gives the 20 bytes asked for.
        QTest::newRow("dump, single spaces, short line")
            << "dump"
            << QByteArray("00100000: 6C E2 02 00 34 C3 04 00 70 C3 04 00 B0 C2 04 00 "
                          "|l...4...p.......|\r\n00100010: AA AA AA AA |.... |\r\nRedBoot> ")
            << 0x100000ull << QByteArray::fromHex("6ce2020034c3040070c30400b0c20400aaaaaaaa")
            << true;
        QTest::newRow("hexdump -C")
            << "hexdump" << HexdumpCReply + "# " << 0x10ull << FileBytes << true;
        QTest::newRow("hexdump -C, CR LF, echo, shell prompt")
            << "hexdump"
            << "hexdump -v -C -s 16 -n 37 /dev/mtdblock0\r\n" +
                   QByteArray(HexdumpCReply).replace("\n", "\r\n") + "root@box:~# "
            << 0x10ull << FileBytes << true;
        QTest::newRow("xxd") << "hexdump" << XxdReply + "$ " << 0x10ull << FileBytes << true;
        QTest::newRow("xxd -g1") << "hexdump" << XxdBytesReply + "# " << 0x10ull << FileBytes
                                 << true;
        QTest::newRow("od") << "hexdump" << OdReply + "# " << 0x10ull << FileBytes << true;
        QTest::newRow("od with ASCII")
            << "hexdump" << OdAsciiReply + "# " << 0x10ull << FileBytes << true;
        // The star stands for the lines from 0x10 up to 0x30, 32 bytes equal to the line before
        // it: 16 + 32 bytes of ff, then two more, reach the end offset 0x32. The address walk in
        // manualReplies counts data lines alone, so the squeezed range has to come back as data
        // too, or the line at 0x30 would not be where it is expected.
        QTest::newRow("od, repeated lines squeezed")
            << "hexdump"
            << QByteArray("000000 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n*\n"
                          "000030 00 01\n000032\n# ")
            << 0ull << QByteArray(48, '\xff') + QByteArray::fromHex("0001") << true;
    }

private slots:
    // A row that passes none for the file or the line end leaves that option unset and gets the
    // dialect's own, such as /dev/mtdblock0 for hexdump or a lone carriage return for md.b.
    // Address and length are in bytes in every row, whatever unit or number base the command
    // takes.
    void requestText_data() {
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::addColumn<quint64>("address");
        QTest::addColumn<quint64>("length");
        QTest::addColumn<QByteArray>("request");
        const QByteArray none;
        QTest::newRow("400 at 0") << "400" << none << none << 0ull << 512ull
                                  << QByteArray("400 0 200\r\n");
        QTest::newRow("400 high") << "400" << none << none << 0x9FC00200ull << 512ull
                                  << QByteArray("400 9FC00200 200\r\n");
        QTest::newRow("md.b") << "md.b" << none << none << 0x80000000ull << 0x200ull
                              << QByteArray("md.b 80000000 200\r");
        QTest::newRow("md.b at 0, LF")
            << "md.b" << none << QByteArray("\n") << 0ull << 16ull << QByteArray("md.b 0 10\n");
        // The count is in four-byte values and in hex: 0x1000 bytes / 4 = 0x400. Sending the byte
        // count would ask for four times the range.
        QTest::newRow("md.l counts values") << "md.l" << none << none << 0x80000000ull << 0x1000ull
                                            << QByteArray("md.l 80000000 400\r");
        QTest::newRow("md.l, one value")
            << "md.l" << none << none << 0ull << 4ull << QByteArray("md.l 0 1\r");
        QTest::newRow("dm, one byte")
            << "dm" << none << none << 0ull << 1ull << QByteArray("dm 0 1\r");
        // The address goes out in hex and the length in decimal, so 512 bytes are sent as 512 and
        // not as 200. The one-byte row can't show this, because 1 reads the same in both bases.
        QTest::newRow("dm") << "dm" << none << none << 0xb8000000ull << 512ull
                            << QByteArray("dm b8000000 512\r");
        QTest::newRow("dump") << "dump" << none << none << 0x100000ull << 0x20ull
                              << QByteArray("dump -b 0x100000 -l 0x20\r");
        // This address needs more than 32 bits, which catches a cut to 32 bits on the way to the
        // text: 0x1ffffffff000 would become 0xfffff000.
        QTest::newRow("dump, 64-bit") << "dump" << none << none << 0x1ffffffff000ull << 4096ull
                                      << QByteArray("dump -b 0x1ffffffff000 -l 0x1000\r");
        // Both numbers are decimal for the Linux tools: 0x20000 is sent as 131072.
        QTest::newRow("hexdump") << "hexdump" << none << none << 0x20000ull << 4096ull
                                 << QByteArray("hexdump -v -C -s 131072 -n 4096 /dev/mtdblock0\r");
        QTest::newRow("hexdump, other file")
            << "hexdump" << QByteArray("/dev/mtdblock3") << none << 0ull << 512ull
            << QByteArray("hexdump -v -C -s 0 -n 512 /dev/mtdblock3\r");
    }
    void requestText() {
        QFETCH(QString, dialect);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, lineEnd);
        QFETCH(quint64, address);
        QFETCH(quint64, length);
        QFETCH(QByteArray, request);
        DialectOptions options;
        options.file = file;
        options.lineEnd = lineEnd;
        QCOMPARE(RequestText(dialectNamed(dialect, options), address, length), request);
    }

    // Today's console keeps today's request byte for byte, and its replies are judged by
    // today's code.
    void todaysConsoleIsTodaysRequest() {
        // These four checks tie the dialect's fields to the MemoryRead constants, so a change to
        // either side alone fails here and not at a console.
        const Dialect d = dialectNamed("400");
        QVERIFY(d.judgedByMemoryRead());
        QCOMPARE(d.replyEnd, ReplyEnd::Length);
        QCOMPARE(d.replyLength, MemoryRead::AcceptedReplyLength);
        QCOMPARE(d.maxLength, quint64(MemoryRead::BlockSize));
        QRandomGenerator random(7);
        for (int i = 0; i < 2000; ++i) {
            // The first twenty addresses are i shifted left by i: 0, 2, 8, 24 and so on up to 19
            // << 19. They cover zero and numbers with few digits, where padding or a lost zero
            // would show; random 32-bit values seldom do. The fixed seed repeats the same
            // addresses in every run.
            const quint32 address = i < 20 ? quint32(i) << (i % 32) : random.generate();
            QCOMPARE(RequestText(d, address, 512), MemoryRead::RequestText(address));
        }
        // The text is no reply of any kind, and still the result just says that MemoryRead has to
        // judge it. Callers must look at this flag before they use the parsed lines.
        QVERIFY(ParseReply(d, "anything", 0, 512).judgedByMemoryRead);
    }

    // No request is ever an empty line (U-Boot would run the last command again), and none
    // ends in CR LF on a console that takes each as a line end.
    void requestsNeverRepeatTheLastCommand() {
        for (const QString& name : DialectNames()) {
            const Dialect d = dialectNamed(name);
            // A dialect with a fixed length refuses any other, and a refused request is an empty
            // text, which would fail the next check for the wrong reason. 64 suits the rest: it is
            // within their largest read and a multiple of four, as md.l needs.
            const quint64 length = d.fixedLength ? d.fixedLength : 64;
            const QByteArray request = RequestText(d, 0x1000, length);
            QVERIFY2(!request.trimmed().isEmpty(), qPrintable(name));
            if (name != QLatin1String("400"))
                QCOMPARE(request.right(1), QByteArray("\r"));
            // Counting over the whole request, and not just at its end, also catches a line end in
            // the middle, which would split the request into two commands.
            QCOMPARE(request.count('\r') + request.count('\n'), name == "400" ? 2 : 1);
        }
    }

    // Each row breaks one rule, several of them by the smallest step: 4097 is one over 4096, and 6
    // is not a multiple of the four-byte value. For 400, 0xFFFFFF00 + 512 passes 2^32. For dump,
    // the last 64-bit address plus 2 wraps round to 1, so a plain comparison of the end with a
    // limit would let it through.
    void requestProblems_data() {
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<quint64>("address");
        QTest::addColumn<quint64>("length");
        QTest::addColumn<QString>("problem");
        QTest::newRow("400 reads 512") << "400" << 0ull << 256ull << "exactly 512";
        QTest::newRow("400 is 32-bit") << "400" << 0xFFFFFF00ull << 512ull << "32-bit";
        QTest::newRow("nothing") << "md.b" << 0ull << 0ull << "at least one byte";
        QTest::newRow("past the largest") << "md.b" << 0ull << 4097ull << "at most 4096";
        QTest::newRow("md.l whole values") << "md.l" << 0ull << 6ull << "multiple";
        QTest::newRow("past the end") << "dump" << ~0ull << 2ull << "end of the address space";
    }
    // RequestProblem and RequestText must agree: whatever the first objects to, the second answers
    // with an empty text, so a caller that skips the check has nothing to send.
    void requestProblems() {
        QFETCH(QString, dialect);
        QFETCH(quint64, address);
        QFETCH(quint64, length);
        QFETCH(QString, problem);
        const Dialect d = dialectNamed(dialect);
        QVERIFY2(RequestProblem(d, address, length).contains(problem),
                 qPrintable(RequestProblem(d, address, length)));
        QVERIFY(RequestText(d, address, length).isEmpty());
    }

    // The second column is a piece of the refusal, mostly the offending word in quotes. Checking
    // it shows that a template was refused for the reason meant, and not for some other flaw such
    // as a missing length.
    void refusedTemplates_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("named");
        // The tag becomes the row's name, so a line feed is spelled out there to keep it on one
        // line. The request itself keeps the real line feed.
        const auto row = [](const char* request, const char* named) {
            const QByteArray tag = QByteArray(request).replace("\n", "\\n");
            QTest::newRow(tag.constData()) << QByteArray(request) << QString::fromLatin1(named);
        };
        row("mw.l %a %n", "\"mw\"");
        row("mm %a %n", "\"mm\"");
        row("nm %a %n", "\"nm\"");
        row("cp.b %a 81000000 %n", "\"cp\"");
        row("erase %a +%n", "\"erase\"");
        row("protect off %a +%n", "\"protect\"");
        row("nand write %a 0 %n", "\"nand\"");
        row("nand erase %a %n", "\"nand\"");
        row("nand read %a 0 %n", "\"nand\""); // copies flash into memory
        row("sf write %a 0 %n", "\"sf\"");
        row("sf erase %a %n", "\"sf\"");
        row("mmc read %a 0 %n", "\"mmc\"");
        row("bootm %a %n", "\"bootm\"");
        row("bootz %a %n", "\"bootz\"");
        row("booti %a %n", "\"booti\"");
        row("go %a %n", "\"go\"");
        row("reset %a %n", "\"reset\"");
        row("boot %a %n", "\"boot\"");
        row("run bootcmd %a %n", "\"run\"");
        row("setenv x %a %n", "\"setenv\"");
        row("saveenv %a %n", "\"saveenv\"");
        row("env set x %a %n", "\"env\"");
        row("loady %a %n", "\"loady\"");
        row("tftpboot %a x %n", "\"tftpboot\"");
        row("crc32 %a %n 81000000", "\"crc32\"");
        row("mfill -b %A -l %N -p 0", "\"mfill\"");
        row("fis write -b %A -l %N", "\"fis\"");
        row("x -b %A -l %N", "\"x\""); // CFE: change the extra partitions' size
        row("e %a %n", "\"e\"");
        row("sm %a %n", "\"sm\"");
        // An output file is named in the refusal ahead of the command. The next row shows that dd
        // is refused in a template even without one, although the shell checksum requests built by
        // ChecksumRequestText use dd themselves.
        row("dd if=%f of=/dev/mtdblock1 skip=%d count=%l", "dd of=");
        row("dd if=%f skip=%d count=%l", "\"dd\"");
        // This row and those down to the quoted 'a' all start with a command that would be
        // accepted by itself. What is refused is the character that would let a shell or boot
        // loader write to a file, start a second command or substitute text.
        row("hexdump -C %f %a %n > /tmp/out", "\">\"");
        row("md.b %a %n | tee", "\"|\"");
        row("md.b %a %n; reset", "\";\"");
        row("md.b %a %n && reset", "\"&\"");
        row("md.b `reset` %a %n", "\"`\"");
        row("md.b $(reboot) %a %n", "\"$\"");
        row("md.b $bootcmd %a %n", "\"$\"");
        // The line feed is reported as %0A so that the message stays readable on one line.
        row("md.b %a %n\nreset", "\"%0A\"");
        row("md.b 'a' %a %n", "\"'\"");
        // The directory is dropped before the command is judged, so a full path does not hide it.
        // With busybox in front, the word after it is judged, as the next row shows.
        row("/sbin/reboot %a %n", "\"reboot\"");
        row("busybox reboot %a %n", "\"reboot\"");
        row("flash_erase %f %a %n", "\"flash_erase\"");
        row("mtd write %f %a %n", "\"mtd\"");
        row("nandwrite %f %a %n", "\"nandwrite\"");
        row("devmem %a 32 %n", "\"devmem\"");
        // Commands are matched against a list of known reads, so a name nobody has listed is
        // refused even if it might be harmless. The list knows more than the first word: mem read
        // is accepted below, while mem write and a bare read are not.
        row("peekpoke %a %n", "\"peekpoke\" is not a command known");
        row("mem write %a %n", "\"mem\" is not a command known");
        row("read %a %n", "\"read\" is not a command known"); // U-Boot: a disk into memory
        row("busybox mem read %a %n", "\"busybox\" is not a command known");
        row("rese %a %n", "\"rese\" is not a command known"); // U-Boot runs an abbreviation
        // Without a length the console would choose how much to print, and the reply could not be
        // checked against the range asked for.
        row("md.b %a", "must name the address (%a) and the length");
        row("md.b %a %n %q", "\"%q\"");
    }
    // The layout is a valid one in every row, so the request alone can cause the refusal.
    void refusedTemplates() {
        QFETCH(QByteArray, request);
        QFETCH(QString, named);
        const DialectResult made = MakeTemplateDialect(request, "md.b");
        QVERIFY2(!made.dialect, request.constData());
        QVERIFY2(made.error.contains(named), qPrintable(made.error));
    }

    // All rows are sent for address 0x1000 and 512 bytes, which shows what each placeholder
    // becomes: %a is 1000 and %A is 0x1000, %n is 200 and %N is 0x200, %d is 4096 and %l is 512.
    // %w counts four-byte values in hex: 512 / 4 = 128 = 80. %f is the file, /dev/mtdblock0 unless
    // set; the od row writes its file out instead.
    void acceptedTemplates_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("mem read") << QByteArray("mem read %a %n") << "md.b"
                                  << QByteArray("mem read 1000 200\r");
        QTest::newRow("md.w as bytes")
            << QByteArray("md.b %A %N") << "md.b" << QByteArray("md.b 0x1000 0x200\r");
        QTest::newRow("RedBoot bytes") << QByteArray("dump -1 -b %A -l %N") << "dump"
                                       << QByteArray("dump -1 -b 0x1000 -l 0x200\r");
        QTest::newRow("busybox hexdump")
            << QByteArray("busybox hexdump -v -C -s %d -n %l %f") << "hexdump"
            << QByteArray("busybox hexdump -v -C -s 4096 -n 512 /dev/mtdblock0\r");
        QTest::newRow("xxd") << QByteArray("xxd -s %d -l %l %f") << "xxd"
                             << QByteArray("xxd -s 4096 -l 512 /dev/mtdblock0\r");
        QTest::newRow("od") << QByteArray("od -A x -t x1z -v -j %d -N %l /dev/mtd0ro") << "od"
                            << QByteArray("od -A x -t x1z -v -j 4096 -N 512 /dev/mtd0ro\r");
        QTest::newRow("md.l values")
            << QByteArray("md.l %a %w") << "md.l" << QByteArray("md.l 1000 80\r");
    }
    // A template dialect reads exactly the one layout it was given. The built-in hexdump dialect
    // differs: it also reads xxd and od replies, as the manualReplies rows show.
    void acceptedTemplates() {
        QFETCH(QByteArray, request);
        QFETCH(QString, layout);
        QFETCH(QByteArray, sent);
        const DialectResult made = MakeTemplateDialect(request, layout);
        QVERIFY2(made.dialect, qPrintable(made.error));
        QCOMPARE(made.dialect->layouts, QList<Layout>{*LayoutNamed(layout)});
        QCOMPARE(RequestText(*made.dialect, 0x1000, 512), sent);
    }

    // The file name is put into a shell command, so it is held to the same rules as a template. A
    // leading dash is refused because the tool would read the name as an option, and a space
    // because it would start a new word, here rm.
    void refusedFilesAndOptions_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("named");
        QTest::newRow("chained") << QByteArray("/dev/mtdblock0; reboot") << "\";\"";
        QTest::newRow("redirected") << QByteArray("/dev/null>/dev/mtdblock0") << "\">\"";
        QTest::newRow("an option") << QByteArray("-e") << "taken as an option";
        QTest::newRow("a space and a verb") << QByteArray("/dev/mtd0 rm") << "\"rm\"";
    }
    void refusedFilesAndOptions() {
        QFETCH(QByteArray, file);
        QFETCH(QString, named);
        DialectOptions options;
        options.file = file;
        const DialectResult made = MakeDialect("hexdump", options);
        QVERIFY(!made.dialect);
        QVERIFY2(made.error.contains(named), qPrintable(made.error));
        // These checks don't depend on the row and simply run again with each one. An option a
        // dialect can't use is an error and not ignored: md.b has no file, and 400 has a fixed
        // length. An unknown name is answered with the names that exist.
        QVERIFY(!MakeDialect("md.b", withFile("/dev/mtd0")).dialect);
        QVERIFY(!MakeDialect("400", withMaxLength(4096)).dialect);
        QVERIFY(MakeDialect("nope").error.contains("md.b"));
        // The same line end is refused for md.b, where the second character would end an empty
        // line and run the command twice, and accepted for 400, whose own requests end that way.
        DialectOptions crlf;
        crlf.lineEnd = "\r\n";
        QVERIFY(MakeDialect("md.b", crlf).error.contains("twice"));
        QVERIFY(MakeDialect("400", crlf).dialect);
    }

    // Replies as the manuals and real consoles show them, in every form they leave open.
    void manualReplies_data() {
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<quint64>("address");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("complete");
        addUBootReplies();
        addOtherReplies();
    }
    // The length asked for is the size of the expected bytes, so a row with 18 bytes also tests an
    // 18-byte request. Noise is checked first, then covered, the bytes and complete, so a failure
    // points at the earliest step that went wrong.
    void manualReplies() {
        QFETCH(QString, dialect);
        QFETCH(QByteArray, reply);
        QFETCH(quint64, address);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        const Dialect d = dialectNamed(dialect);
        const quint64 length = quint64(bytes.size());
        const ParsedReply parsed = ParseReply(d, reply, address, length);
        QCOMPARE(parsed.count(ReplyLine::Kind::Noise), 0);
        const Coverage c = CheckReply(parsed, address, length);
        QVERIFY2(c.covered, qPrintable(c.problem));
        QCOMPARE(c.bytes.toHex(), bytes.toHex());
        QCOMPARE(c.complete(), complete);
        quint64 expected = address;
        for (const ReplyLine& line : parsed.lines) {
            if (line.kind != ReplyLine::Kind::Data)
                continue;
            QCOMPARE(line.address, expected); // every line names its own address
            expected += quint64(line.bytes.size());
        }
    }

    // md.l shows values in the target's order; its ASCII column shows the bytes as they lie,
    // which tells the order where it shows printable bytes.
    void mdlByteOrder_data() {
        // Little and big are told apart by comparing a value with its characters. 612c6974 beside
        // ti,a (74 69 2c 61) is reversed, hence little; 27051956 beside '..V is in the order
        // shown, hence big. Zeros, 03, 01 and ff print as dots either way and tell nothing. Byte
        // orders travel through the table as int and are cast back in the test.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("learnt");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("noise");
        // BeagleBone (ARM, little-endian) and an MPC8xx board (PowerPC, big-endian).
        const QByteArray little = "810000a0: 03000000 19000000 1b000000 612c6974    "
                                  "............ti,a\r\n=> ";
        const QByteArray big = "810000a0: 27051956 552d426f 6f742032 3030392e    "
                               "'..VU-Boot 2009.\r\n=> ";
        const QByteArray dots = "810000a0: 00000000 00000003 ffffffff 00010000    "
                                "................\r\n=> ";
        const QByteArray le = QByteArray::fromHex("00000003000000190000001b74692c61");
        const QByteArray be = QByteArray::fromHex("27051956552d426f6f7420323030392e");
        const int unknown = int(ByteOrder::Unknown), lt = int(ByteOrder::Little),
                  bg = int(ByteOrder::Big);
        QTest::newRow("little, learnt") << little << unknown << lt << le << 0;
        QTest::newRow("big, learnt") << big << unknown << bg << be << 0;
        QTest::newRow("little, given") << little << lt << lt << le << 0;
        // The order given is kept even though the characters contradict it. The line counts as
        // noise and yields no bytes, since otherwise each value would be stored reversed.
        QTest::newRow("big given, little shown") << little << bg << bg << QByteArray() << 1;
        QTest::newRow("no printable byte: unknown")
            << dots << unknown << unknown << QByteArray() << 0;
        QTest::newRow("no printable byte, given")
            << dots << bg << bg << QByteArray::fromHex("0000000000000003ffffffff00010000") << 0;
        QTest::newRow("no ASCII column: unknown")
            << QByteArray("810000a0: 03000000 19000000 1b000000 612c6974\r\n=> ") << unknown
            << unknown << QByteArray() << 0;
    }
    // An empty expected array means the reply must not be complete, be it for a contradiction or
    // for an unknown order. In the second case the problem has to name the byte order, so that the
    // user knows which option would help.
    void mdlByteOrder() {
        QFETCH(QByteArray, reply);
        QFETCH(int, given);
        QFETCH(int, learnt);
        QFETCH(QByteArray, bytes);
        QFETCH(int, noise);
        const Dialect d = dialectNamed("md.l", withOrder(ByteOrder(given)));
        const ParsedReply parsed = ParseReply(d, reply, 0x810000a0, 16);
        QCOMPARE(int(parsed.byteOrder), learnt);
        QCOMPARE(parsed.count(ReplyLine::Kind::Noise), noise);
        const Coverage c = CheckReply(parsed, 0x810000a0, 16);
        QCOMPARE(c.bytes.toHex(), bytes.toHex());
        QCOMPARE(c.complete(), !bytes.isEmpty());
        if (learnt == int(ByteOrder::Unknown) && noise == 0) {
            QVERIFY(!c.byteOrderKnown);
            QVERIFY(c.problem.contains("byte order"));
            QCOMPARE(parsed.lines.first().values.size(), 4); // the values are still there
        }
    }

    // Lines a noisy line or a thinking console changed are flagged, and a reply with one is
    // never taken as whole with wrong bytes.
    void noisyLines_data() {
        // The edits use fixed columns of an md.b line: the address fills 0 to 7, the first byte
        // stands at 10 and each next one three further on, and the characters begin at 61. The
        // problem column mostly names the first address left without good data.
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("noise");
        QTest::addColumn<QString>("problem");
        const QByteArray first = "80000000: 27 05 19 56 5c 6e 0b 9a 00 00 2b 8e 30 ab 12 cd    "
                                 "'..V\\n....+.0...\r\n";
        const QByteArray second = "80000010: 55 2d 42 6f 6f 74 20 32 30 31 30 2e 30 33 0a 00    "
                                  "U-Boot 2010.03..\r\n";
        const auto mdb = [&](const QByteArray& a, const QByteArray& b) { return a + b + "=> "; };
        QTest::newRow("a digit lost")
            << "md.b" << mdb(QByteArray(first).remove(13, 1), second) << 1 << "0x80000000";
        QTest::newRow("a space lost")
            << "md.b" << mdb(QByteArray(first).remove(12, 1), second) << 1 << "0x80000000";
        QTest::newRow("a digit gained")
            << "md.b" << mdb(first, QByteArray(second).insert(14, 'f')) << 1 << "0x80000010";
        // 55 becomes 56, which is V, while the character column still shows U. A changed byte is
        // found through that disagreement, so it takes a printable character to notice it.
        QTest::newRow("a printable byte changed")
            << "md.b" << mdb(first, QByteArray(second).replace(10, 2, "56")) << 1 << "0x80000010";
        QTest::newRow("ASCII column garbled")
            << "md.b" << mdb(first, QByteArray(second).replace(70, 1, "x")) << 1 << "0x80000010";
        // 80000010 becomes 80000020, which is well formed but just past the 32 bytes asked for.
        // The line is therefore no noise; what is reported is the gap it leaves at 0x80000010.
        QTest::newRow("address changed")
            << "md.b" << mdb(first, QByteArray(second).replace(6, 1, "2")) << 0 << "0x80000010";
        // Column 52 holds the byte at 0x8000001e. 0a and 0b both print as a dot, so the altered
        // line looks right by itself, and just the comparison with the first copy shows that one
        // of them is wrong.
        QTest::newRow("same address twice, other bytes")
            << "md.b" << mdb(first, second + QByteArray(second).replace(52, 2, "0b")) << 0
            << "0x8000001e different bytes";
        QTest::newRow("two lines run together")
            << "md.b" << QByteArray(first).chopped(2) + second + "=> " << 1 << "0x80000000";
        // 29 characters end after the first digit of the seventh byte, so the line stops in the
        // middle of a number.
        QTest::newRow("cut inside the last line")
            << "md.b" << first + second.left(29) << 1 << "0x80000010";
        // The line about eth0 is noise, and this reply also has no closing prompt; the missing
        // prompt is the problem named.
        QTest::newRow("a line from the console between")
            << "md.b" << first + "eth0: link up\r\n" + second << 1 << "prompt";
        QTest::newRow("hexdump -C, bar lost")
            << "hexdump" << QByteArray(HexdumpCReply).remove(60, 1) + "# " << 1 << "0x10";
        QTest::newRow("xxd, a group split")
            << "hexdump" << QByteArray(XxdReply).insert(11, ' ') + "# " << 1 << "0x10";
        // The end offset is a valid line without any bytes, so there is no noise, and the first
        // address asked for is the one reported missing.
        QTest::newRow("od, end offset only")
            << "hexdump" << QByteArray("000035\n# ") << 0 << "0x10";
    }
    void noisyLines() {
        QFETCH(QString, dialect);
        QFETCH(QByteArray, reply);
        QFETCH(int, noise);
        QFETCH(QString, problem);
        const Dialect d = dialectNamed(dialect);
        // The two address and length pairs fit the replies used in the rows: 32 bytes for the md.b
        // lines and the 37 of FileBytes for the Linux tools.
        const quint64 address = dialect == "md.b" ? 0x80000000 : 0x10;
        const quint64 length = dialect == "md.b" ? 32 : 37;
        const ParsedReply parsed = ParseReply(d, reply, address, length);
        QCOMPARE(parsed.count(ReplyLine::Kind::Noise), noise);
        for (const ReplyLine& line : parsed.lines) {
            if (line.kind == ReplyLine::Kind::Noise)
                QVERIFY2(!line.problem.isEmpty(), line.text.constData());
        }
        const Coverage c = CheckReply(parsed, address, length);
        QVERIFY(!c.complete());
        QVERIFY2(c.problem.contains(problem), qPrintable(c.problem));
    }

    // CFE says after every command whether it worked; a failed one is never a whole reply.
    void cfeStatus_data() {
        // The garbled row stays complete: a status that can't be read as a number is not counted
        // as a status and does not overrule good data and a prompt. A readable status other than
        // zero does, even though every byte is there.
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("complete");
        QTest::newRow("worked") << QByteArray("*** command status = 0") << true;
        QTest::newRow("failed") << QByteArray("*** command status = -1") << false;
        QTest::newRow("garbled") << QByteArray("*** command status = x") << true;
    }
    void cfeStatus() {
        QFETCH(QByteArray, status);
        QFETCH(bool, complete);
        const Dialect d = dialectNamed("dm");
        const QByteArray reply = "dm 80000000 32\r\n" + MdbLines + status + "\r\nCFE> ";
        const ParsedReply parsed = ParseReply(d, reply, 0x80000000, 32);
        const Coverage c = CheckReply(parsed, 0x80000000, 32);
        QCOMPARE(c.complete(), complete);
        QCOMPARE(parsed.count(ReplyLine::Kind::Status), status.endsWith('x') ? 0 : 1);
        if (!complete)
            QVERIFY2(c.problem.contains("status -1"), qPrintable(c.problem));
    }

    // When the exchange asks ahead, the next echo and lines follow the prompt: the reply ends
    // at that prompt, never at the prompt in front of its own echo.
    void replyEndsAtThePrompt_data() {
        // The end is the index just past the prompt, including its space if that has arrived.
        // Without the space the prompt still counts, one position earlier. With all three
        // characters cut off, the prompt in front of the echo is the sole one left and must not be
        // taken, so the result is -1, which stands for no end.
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("end");
        const QByteArray mdb = "=> md.b 80000000 20\r\n" + MdbLines + "=> ";
        const QByteArray next = "md.b 80000020 20\r\n80000020: 00 01";
        QTest::newRow("md.b, then the next") << "md.b" << mdb + next << int(mdb.size());
        QTest::newRow("md.b alone") << "md.b" << mdb << int(mdb.size());
        QTest::newRow("prompt without its space")
            << "md.b" << mdb.chopped(1) << int(mdb.size() - 1);
        QTest::newRow("no prompt yet") << "md.b" << mdb.chopped(3) << -1;
        QTest::newRow("only the prompt before the echo")
            << "md.b" << QByteArray("=> md.b 0 20\r\n") << -1;
        const QByteArray shell = HexdumpCReply + "root@box:~# ";
        // The next request starts at 53, which is 16 + 37, the first byte after this reply. Its
        // text follows on the same line as the prompt, so the prompt must be found without a line
        // end after it.
        QTest::newRow("shell, then the next")
            << "hexdump" << shell + "hexdump -v -C -s 53 -n 16 /dev/mtdblock0\r\n"
            << int(shell.size());
    }
    void replyEndsAtThePrompt() {
        QFETCH(QString, dialect);
        QFETCH(QByteArray, text);
        QFETCH(int, end);
        const std::optional<qsizetype> at = ReplyEndsAt(dialectNamed(dialect), text);
        QCOMPARE(at ? int(*at) : -1, end);
    }

    // The example of U-Boot's md manual (doc/usage/cmd/md.rst, a little-endian board): md
    // and md.b of the same memory give the same bytes, and md's ASCII column tells the order.
    void uBootManualMdAndMdbAgree() {
        // The length of md.l is 0x10 values of four bytes, so it covers the same 0x40 bytes as the
        // md.b request. In the first line the value 00005596 shows U as its second character: 96
        // 55 00 00 puts 55 there, while the big-endian 00 00 55 96 would put it third. That
        // settles the order for the whole reply, including lines made of dots.
        const QByteArray md = "=> md.l 10000 10\n"
                              "00010000: 00010000 00000000 f0f30f00 00005596    .............U..\n"
                              "00010010: 10011010 00000000 10011010 00000000    ................\n"
                              "00010020: 10011050 00000000 b96d4cd8 00007fff    P........Lm.....\n"
                              "00010030: 00000000 00000000 f0f30f18 00005596    .............U..\n"
                              "=> ";
        const QByteArray mdb = "=> md.b 10000 40\n"
                               "00010000: 00 00 01 00 00 00 00 00 00 0f f3 f0 96 55 00 00    "
                               ".............U..\n"
                               "00010010: 10 10 01 10 00 00 00 00 10 10 01 10 00 00 00 00    "
                               "................\n"
                               "00010020: 50 10 01 10 00 00 00 00 d8 4c 6d b9 ff 7f 00 00    "
                               "P........Lm.....\n"
                               "00010030: 00 00 00 00 00 00 00 00 18 0f f3 f0 96 55 00 00    "
                               ".............U..\n"
                               "=> ";
        const ParsedReply words = ParseReply(dialectNamed("md.l"), md, 0x10000, 0x40);
        QCOMPARE(words.byteOrder, ByteOrder::Little);
        QCOMPARE(words.count(ReplyLine::Kind::Echo), 1);
        const Coverage fromWords = CheckReply(words, 0x10000, 0x40);
        const Coverage fromBytes =
            CheckReply(ParseReply(dialectNamed("md.b"), mdb, 0x10000, 0x40), 0x10000, 0x40);
        QVERIFY(fromWords.complete() && fromBytes.complete());
        QCOMPARE(fromWords.bytes.toHex(), fromBytes.bytes.toHex());
    }

    // The same manual: an empty line repeats md for the next range. CR LF would do that after
    // every request; should a repeat come, its lines are of another range and the reply ends
    // at the first prompt.
    void anEmptyLineRepeatsTheCommand() {
        const QByteArray text = "=> md.b 10000 10\n"
                                "00010000: 00 00 01 00 00 00 00 00 00 0f f3 f0 96 55 00 00    "
                                ".............U..\n=>\n"
                                "00010010: 10 10 01 10 00 00 00 00 10 10 01 10 00 00 00 00    "
                                "................\n=>\n";
        const Dialect d = dialectNamed("md.b");
        QCOMPARE(RequestText(d, 0x10000, 0x10), QByteArray("md.b 10000 10\r"));
        const std::optional<qsizetype> end = ReplyEndsAt(d, text);
        QVERIFY(end);
        // The reply ends right after the arrow, so what remains is the line feed and the first
        // digit of the repeated range. The parser below is given the full text on purpose, and has
        // to set the second line aside by its address.
        QCOMPARE(text.mid(*end, 2), QByteArray("\n0"));
        const Coverage whole = CheckReply(ParseReply(d, text, 0x10000, 0x10), 0x10000, 0x10);
        QCOMPARE(whole.linesOutside, 1);
        QCOMPARE(whole.bytes, QByteArray::fromHex("00000100000000000 00ff3f096550000"));
    }

    // A line of another range (the tail of a stale reply) is counted, not used.
    void linesOfAnotherRange() {
        const Dialect d = dialectNamed("md.b");
        // This line ends at 7fffffff, directly below the range asked for, so an error of one at
        // the lower bound would show here.
        const QByteArray stale = "7ffffff0: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f    "
                                 "................\r\n";
        const Coverage c =
            CheckReply(ParseReply(d, stale + MdbLines + "=> ", 0x80000000, 32), 0x80000000, 32);
        QVERIFY(c.complete());
        QCOMPARE(c.linesOutside, 1);
        QCOMPARE(c.bytes, UImage);
    }

    // Digests are compared as hex of their bytes, most significant first. The decimal cksum values
    // are turned into hex by QByteArray::number, which drops leading zeros; a new row with a value
    // below 0x10000000 would need padding to eight digits.
    void checksums_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("digest");
        const int crc = int(ChecksumKind::UBootCrc32), ck = int(ChecksumKind::PosixCksum),
                  md5 = int(ChecksumKind::Md5);
        QTest::newRow("crc32 123456789")
            << crc << QByteArray("123456789") << QByteArray("cbf43926");
        QTest::newRow("crc32 nothing") << crc << QByteArray() << QByteArray("00000000");
        QTest::newRow("crc32 file bytes") << crc << FileBytes << QByteArray("05256116");
        // cksum(1) of GNU coreutils 9.1 for the same bytes.
        QTest::newRow("cksum 123456789")
            << ck << QByteArray("123456789") << QByteArray::number(930766865u, 16);
        QTest::newRow("cksum nothing") << ck << QByteArray() << QByteArray("ffffffff");
        QTest::newRow("cksum file bytes") << ck << FileBytes << QByteArray::number(2507789647u, 16);
        QTest::newRow("md5 123456789")
            << md5 << QByteArray("123456789") << QByteArray("25f9e794323b453885f5181f1b624d0b");
    }
    void checksums() {
        QFETCH(int, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, digest);
        const Checksum sum = ComputeChecksum(ChecksumKind(kind), bytes);
        QCOMPARE(sum.digest.toHex(), digest);
        // The length is compared for this kind alone, because cksum prints the byte count beside
        // the sum and ParseChecksumReply can use it to spot a short read.
        if (ChecksumKind(kind) == ChecksumKind::PosixCksum)
            QCOMPARE(sum.length, bytes.size());
    }

    // The boot loader's range includes its last byte: nine bytes from 80000000 end at 80000008. An
    // answer for another range is refused even when its sum is right. In the short-read row,
    // 4294967295 is 0xffffffff, the cksum of no bytes at all; the count 0 beside it shows that dd
    // delivered nothing.
    void checksumCommands_data() {
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<int>("shell");
        QTest::addColumn<quint64>("address");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        const int ck = int(ChecksumKind::PosixCksum), md5 = int(ChecksumKind::Md5);
        const QByteArray digits = "123456789";
        QTest::newRow("U-Boot") << "md.b" << ck << 0x80000000ull << QByteArray("crc32 80000000 9\r")
                                << QByteArray("=> crc32 80000000 9\r\ncrc32 for 80000000 ... "
                                              "80000008 ==> cbf43926\r\n=> ")
                                << digits << QString();
        QTest::newRow("U-Boot, old capitals")
            << "md.l" << ck << 0x80000000ull << QByteArray("crc32 80000000 9\r")
            << QByteArray("CRC32 for 80000000 ... 80000008 ==> CBF43926\r\n") << digits
            << QString();
        QTest::newRow("U-Boot, another range")
            << "md.b" << ck << 0x80000000ull << QByteArray("crc32 80000000 9\r")
            << QByteArray("crc32 for 80000010 ... 80000018 ==> cbf43926\r\n") << digits
            << "not the range asked";
        QTest::newRow("RedBoot manual")
            << "dump" << ck << 0x100000ull << QByteArray("cksum -b 0x100000 -l 0x9\r")
            << QByteArray("RedBoot> cksum -b 0x100000 -l 0x9\r\nPOSIX cksum = 930766865 9 "
                          "(0x377a6011 0x00000009)\r\nRedBoot> ")
            << digits << QString();
        QTest::newRow("shell cksum, whole blocks")
            << "hexdump" << ck << 0x20000ull
            << QByteArray("dd if=/dev/mtdblock0 bs=1 skip=131072 count=9 2>/dev/null | cksum\r")
            << QByteArray("930766865 9\r\n# ") << digits << QString();
        QTest::newRow("shell cksum, short read")
            << "hexdump" << ck << 0x20000ull
            << QByteArray("dd if=/dev/mtdblock0 bs=1 skip=131072 count=9 2>/dev/null | cksum\r")
            << QByteArray("4294967295 0\r\n# ") << digits << "summed 0 bytes";
        QTest::newRow("shell md5sum")
            << "hexdump" << md5 << 0x20000ull
            << QByteArray("dd if=/dev/mtdblock0 bs=1 skip=131072 count=9 2>/dev/null | md5sum\r")
            << QByteArray("25f9e794323b453885f5181f1b624d0b  -\r\n# ") << digits << QString();
    }
    void checksumCommands() {
        QFETCH(QString, dialect);
        QFETCH(int, shell);
        QFETCH(quint64, address);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        const Dialect d = dialectNamed(dialect, withShellChecksum(ChecksumKind(shell)));
        const quint64 length = quint64(bytes.size());
        QCOMPARE(ChecksumRequestText(d, address, length), request);
        const ChecksumAnswer read = ParseChecksumReply(d, answer, address, length);
        // A row with a problem has no checksum to compare, so it ends here; going on would read an
        // empty optional.
        if (!problem.isEmpty()) {
            QVERIFY(!read.checksum);
            QVERIFY2(read.problem.contains(problem), qPrintable(read.problem));
            return;
        }
        QVERIFY2(read.checksum, qPrintable(read.problem));
        QCOMPARE(*read.checksum, ComputeChecksum(d.checksum, bytes));
        // Nine bytes with the last one changed must give another sum, which shows that the
        // comparison really looks at the digest and not just at kind and length.
        QVERIFY(!(*read.checksum == ComputeChecksum(d.checksum, bytes.left(8) + 'x')));
        // What the simulated box would print is read back the same.
        const QByteArray printed = FormatChecksumAnswer(d.checksum, bytes, address) + "\r\n";
        QCOMPARE(*ParseChecksumReply(d, printed, address, length).checksum, *read.checksum);
    }

    // Offset and length turn into whole blocks where they divide evenly: 0x20000 is 2 blocks of
    // 65536, and 0x600 is 3 blocks of 512. With nine bytes, as in checksumCommands, the block is a
    // single byte and skip is the offset itself. A dialect without a checksum command gives an
    // empty text, as with a refused read.
    void shellChecksumReadsWholeBlocks() {
        const Dialect d = dialectNamed("hexdump");
        QCOMPARE(ChecksumRequestText(d, 0x20000, 0x10000),
                 QByteArray("dd if=/dev/mtdblock0 bs=65536 skip=2 count=1 2>/dev/null | cksum\r"));
        QCOMPARE(ChecksumRequestText(d, 0x600, 0x200),
                 QByteArray("dd if=/dev/mtdblock0 bs=512 skip=3 count=1 2>/dev/null | cksum\r"));
        QVERIFY(ChecksumRequestText(dialectNamed("dm"), 0, 16).isEmpty());
        QVERIFY(ChecksumRequestText(dialectNamed("400"), 0, 512).isEmpty());
    }

    // The formatter prints what the tools print, byte for byte.
    void formatterMatchesTheTools_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("hexdump -C") << int(Layout::HexdumpC) << HexdumpCReply;
        QTest::newRow("xxd") << int(Layout::Xxd) << XxdReply;
        QTest::newRow("od x1z") << int(Layout::Od) << OdAsciiReply;
    }
    // The captured output has no echo or prompt and ends its lines with a plain line feed, so all
    // three defaults are switched off. The one dialect prints all three layouts, chosen by the
    // option.
    void formatterMatchesTheTools() {
        QFETCH(int, layout);
        QFETCH(QByteArray, expected);
        FormatOptions o;
        o.echo = false;
        o.prompt = false;
        o.lineEnd = "\n";
        o.layout = Layout(layout);
        QCOMPARE(FormatDialectReply(dialectNamed("hexdump"), readerOf(FileBytes, 0x10), 0x10,
                                    quint64(FileBytes.size()), o),
                 expected);
    }

    void formatterMatchesTheManuals() {
        // Only the echo is off here, so the prompt and the carriage returns in the expected texts
        // come from the formatter's defaults. The same options are used again further down, where
        // the byte order is added for md.l.
        FormatOptions o;
        o.echo = false;
        const QByteArray mdb = FormatDialectReply(dialectNamed("md.b"),
                                                  readerOf(UImage, 0x80000000), 0x80000000, 32, o);
        QCOMPARE(mdb, MdbLines + "=> ");
        const QByteArray pattern = QByteArray::fromHex("cefaadde").repeated(8);
        const QByteArray dump =
            FormatDialectReply(dialectNamed("dump"), readerOf(pattern, 0x100000), 0x100000, 32, o);
        QCOMPARE(dump, QByteArray("00100000: CE FA AD DE CE FA AD DE  CE FA AD DE CE FA AD DE  "
                                  "|................|\r\n"
                                  "00100010: CE FA AD DE CE FA AD DE  CE FA AD DE CE FA AD DE  "
                                  "|................|\r\nRedBoot> "));
        o.byteOrder = ByteOrder::Big;
        const QByteArray be = QByteArray::fromHex("27051956552d426f6f7420323030392e");
        QCOMPARE(
            FormatDialectReply(dialectNamed("md.l"), readerOf(be, 0xfff80000), 0xfff80000, 16, o),
            QByteArray("fff80000: 27051956 552d426f 6f742032 3030392e    '..VU-Boot "
                       "2009.\r\n=> "));
        QVERIFY(FormatDialectReply(dialectNamed("400"), readerOf(be, 0), 0, 512).isEmpty());
        // From an image, as the box keeps its memory: erased flash past its end.
        const QByteArray image = QByteArray(0x10, '\0') + FileBytes;
        QCOMPARE(FormatDialectReply(dialectNamed("md.b"), image, 0x20, 0x40),
                 FormatDialectReply(dialectNamed("md.b"),
                                    readerOf(image.mid(0x20) + QByteArray(0x40, '\xff'), 0x20),
                                    0x20, 0x40));
    }

    // Format, then parse: the bytes come back, for random memory, in every form a console
    // may take.
    void roundTrip_data() {
        // A layout of -1 leaves the choice to the dialect. The md.l rows tell the dialect its
        // order, because half the trials print no character column and random bytes could then not
        // be put in order.
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("order");
        for (const char* name : {"md.b", "dm", "dump"})
            QTest::newRow(name) << name << -1 << int(ByteOrder::Unknown);
        QTest::newRow("md.l little") << "md.l" << -1 << int(ByteOrder::Little);
        QTest::newRow("md.l big") << "md.l" << -1 << int(ByteOrder::Big);
        for (Layout layout : {Layout::HexdumpC, Layout::Xxd, Layout::Od})
            QTest::newRow(qPrintable("hexdump as " + LayoutName(layout)))
                << "hexdump" << int(layout) << int(ByteOrder::Unknown);
    }
    void roundTrip() {
        QFETCH(QString, dialect);
        QFETCH(int, layout);
        QFETCH(int, order);
        const Dialect d = dialectNamed(dialect, withOrder(ByteOrder(order)));
        // The seed depends on the row, so each row has its own sequence and repeats it when run
        // again.
        QRandomGenerator random(qHash(dialect) ^ quint32(layout));
        for (int trial = 0; trial < 200; ++trial) {
            // Lengths are multiples of four, from 4 up to the dialect's largest read, because md.l
            // accepts no others. Many of them end in a short line, which is where padShortLine
            // matters.
            const quint64 length = (1 + random.bounded(quint32(d.maxLength / 4))) * 4;
            // The shift gives addresses of up to 36 bits, and the added 0, 4, 8 or 12 starts many
            // ranges off a 16-byte boundary. Lines then begin at addresses such as 0x...4, so the
            // parser can't count on round ones.
            const quint64 address = (quint64(random.generate()) << 4) + 4 * random.bounded(4);
            const QByteArray memory = randomBytes(random, qsizetype(length));
            FormatOptions o;
            o.echo = random.bounded(2);
            o.lineEnd = random.bounded(2) ? "\r\n" : "\n";
            o.asciiColumn = random.bounded(2);
            o.uppercase = random.bounded(2);
            o.padShortLine = random.bounded(2);
            o.byteOrder = ByteOrder(order == int(ByteOrder::Unknown) ? 1 : order);
            if (layout >= 0)
                o.layout = Layout(layout);
            const QByteArray reply =
                FormatDialectReply(d, readerOf(memory, address), address, length, o);
            const ParsedReply parsed = ParseReply(d, reply, address, length);
            const Coverage c = CheckReply(parsed, address, length);
            // The noise lines are printed before the checks, since a failed check leaves the
            // function at once and the line that caused it would not be seen.
            for (const ReplyLine& line : parsed.lines) {
                if (line.kind == ReplyLine::Kind::Noise)
                    qWarning("%s: %s", qPrintable(line.problem), line.text.constData());
            }
            QVERIFY2(c.complete(), qPrintable(c.problem));
            QCOMPARE(c.bytes, memory);
            QCOMPARE(parsed.count(ReplyLine::Kind::Noise), 0);
            QCOMPARE(parsed.count(ReplyLine::Kind::Echo), o.echo ? 1 : 0);
        }
    }

    // One character lost or gained anywhere in a reply: the reply is not whole, or its bytes
    // are still right. Neighbouring lines of erased flash look alike, so half the memory is.
    void oneCharacterLostOrGained_data() { roundTrip_data(); }
    // Whole and right, or not whole, are both accepted outcomes; whole with wrong bytes is the one
    // that must never occur. The trials are counted and judged at the end, so a failing run shows
    // every bad reply and not just the first.
    void oneCharacterLostOrGained() {
        QFETCH(QString, dialect);
        QFETCH(int, layout);
        QFETCH(int, order);
        const Dialect d = dialectNamed(dialect, withOrder(ByteOrder(order)));
        QRandomGenerator random((99 + qHash(dialect)) ^ quint32(layout));
        // The characters are those a reply is made of: digits, separators, prompt and line ends,
        // plus one letter that is no hex digit. They are the likeliest to turn a line into another
        // one that still looks valid.
        const QByteArray gained = "0123456789abcdefABCDEF :|>.\r\nx";
        int wrong = 0, whole = 0;
        for (int trial = 0; trial < 1500; ++trial) {
            const quint64 length = 64;
            const quint64 address = 0x9fc00000 + 16 * random.bounded(64);
            QByteArray memory = randomBytes(random, qsizetype(length));
            // Odd trials fill bytes 16 to 47 with ff, which is the second and third of the four
            // lines. With equal contents, nothing but the address tells these lines apart.
            if (trial % 2)
                memory.replace(16, 32, QByteArray(32, '\xff'));
            FormatOptions o;
            // Every third trial has no character column, so an altered digit must be caught by the
            // form of the line alone.
            o.asciiColumn = trial % 3 != 0;
            o.byteOrder = ByteOrder(order == int(ByteOrder::Unknown) ? 1 : order);
            if (layout >= 0)
                o.layout = Layout(layout);
            QByteArray reply = FormatDialectReply(d, readerOf(memory, address), address, length, o);
            // The position is an existing character, so a gained one goes in front of it and never
            // after the last.
            const qsizetype at = random.bounded(int(reply.size()));
            if (random.bounded(2))
                reply.remove(at, 1);
            else
                reply.insert(at, gained[random.bounded(int(gained.size()))]);
            bool complete = false;
            const QByteArray bytes = parsedBytes(d, reply, address, length, &complete);
            whole += complete;
            wrong += complete && bytes != memory;
            if (complete && bytes != memory)
                qWarning("%s", reply.constData());
        }
        QCOMPARE(wrong, 0);
        QVERIFY(whole > 0); // a lost space at the half, a gained one at a line's end
    }

    // ReadOnlyRefusal returns the reason for a refusal, so an empty text means the command may be
    // sent. A blank line is refused because a boot loader may repeat its last command on it. A
    // verb's name is no obstacle as the last part of a path given to a known read, as in
    // /tmp/flash.
    void readOnlyCommands_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("read");
        QTest::newRow("md.b") << QByteArray("md.b 80000000 200") << true;
        QTest::newRow("hexdump path") << QByteArray("/usr/bin/hexdump -C /dev/mtd0") << true;
        QTest::newRow("empty line") << QByteArray("   ") << false;
        QTest::newRow("tab") << QByteArray("md.b\t0 10") << false;
        QTest::newRow("a file named like a verb") << QByteArray("hexdump -C /tmp/flash") << true;
        QTest::newRow("capitals") << QByteArray("MW 0 0") << false;
    }
    void readOnlyCommands() {
        QFETCH(QByteArray, command);
        QFETCH(bool, read);
        QCOMPARE(ReadOnlyRefusal(command).isEmpty(), read);
    }
};

// The tests need no event loop, so no application object is created. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(tst_Dialect)
#include "tst_dialect.moc"
