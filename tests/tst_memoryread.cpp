/*
 * Checks, from tables of inputs and expected results, the functions that split text, build a
 * request line, judge a reply's length and turn a reply into bytes. Qt Test runs each slot ending
 * in _data first, then the slot of the same name once per row, where QFETCH reads the columns by
 * name. The rows share no state, so they can be added or reordered freely. A bad token makes the
 * whole decoding throw EConvertError, while TryHexTokenValue reports the same token as an empty
 * optional.
 */
#include "MemoryRead.h"

#include <QtTest>

using namespace MemoryRead;

namespace {
// Takes int because a braced list of char would reject constants such as 0xAB as narrowing where
// char is signed.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}
} // namespace

class tst_MemoryRead : public QObject {
    Q_OBJECT
private slots:
    void splitFields_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArrayList>("fields");
        QTest::newRow("trailing delimiter adds no field")
            << QByteArray("a,b,") << QByteArrayList{"a", "b"};
        QTest::newRow("leading delimiter gives an empty field")
            << QByteArray(",a") << QByteArrayList{"", "a"};
        QTest::newRow("two delimiters in a row")
            << QByteArray("a,,b") << QByteArrayList{"a", "", "b"};
        QTest::newRow("empty text") << QByteArray() << QByteArrayList{};
        // The field before a delimiter counts even when empty, the one after the last delimiter
        // only when it has text. So "," gives one empty field, while empty text gives none.
        QTest::newRow("delimiter alone") << QByteArray(",") << QByteArrayList{""};
        QTest::newRow("no delimiter") << QByteArray("abc") << QByteArrayList{"abc"};
    }
    void splitFields() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArrayList, fields);
        QCOMPARE(SplitFields(text, ','), fields);
    }

    void requestText_data() {
        QTest::addColumn<qint32>("address");
        QTest::addColumn<QByteArray>("request");
        // The address goes out in upper-case hexadecimal with no 0x and no padding, so zero is the
        // single digit 0.
        QTest::newRow("0") << 0 << QByteArray("400 0 200\r\n");
        QTest::newRow("0x200") << 0x200 << QByteArray("400 200 200\r\n");
        QTest::newRow("0x100000") << 0x100000 << QByteArray("400 100000 200\r\n");
        QTest::newRow("one digit") << 0xF << QByteArray("400 F 200\r\n");
        QTest::newRow("top block") << 0xFFFE00 << QByteArray("400 FFFE00 200\r\n");
    }
    void requestText() {
        QFETCH(qint32, address);
        QFETCH(QByteArray, request);
        QCOMPARE(RequestText(address), request);
    }

    void acceptedLength_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1881") << 1881 << false;
        QTest::newRow("1882") << 1882 << true;
        QTest::newRow("1883") << 1883 << false;
        QTest::newRow("nothing") << 0 << false;
    }
    void acceptedLength() {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        // The filler is no valid reply, so an accepted row shows that the length alone decides.
        QCOMPARE(ReplyLengthAccepted(QByteArray(length, 'x')), accepted);
    }

    void decode_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("mixed case, text after the colon")
            << QByteArray("head\r\n12 AB ff : 3F 40\r\n") << bytes({0x12, 0xAB, 0xFF});
        // 0x1FF is accepted as a number and then cut to its last byte, 0xFF; only values beyond 32
        // bits fail.
        QTest::newRow("low 8 bits of a longer value")
            << QByteArray("h\r\n1FF :\r\n") << bytes({0xFF});
        QTest::newRow("leading zeros") << QByteArray("h\r\n00000012 :\r\n") << bytes({0x12});
        QTest::newRow("largest 32-bit value") << QByteArray("h\r\nFFFFFFFF :\r\n") << bytes({0xFF});
        // The space after the prefix must go with it: left in place, it would start the line and
        // give an empty token, which badTokens expects to fail.
        QTest::newRow("prefix removed") << QByteArray("h\r\n400: 01 02 :\r\n") << bytes({1, 2});
        QTest::newRow("prefix removed anywhere")
            << QByteArray("h\r\n01 400: 02 :\r\n") << bytes({1, 2});
        QTest::newRow("first line never decoded")
            << QByteArray("01 02 :\r\n03 :\r\n") << bytes({3});
        // A reply without a second line decodes to no bytes and is not an error.
        QTest::newRow("one line only") << QByteArray("01 02 :") << QByteArray();
        QTest::newRow("empty data part") << QByteArray("h\r\n :01\r\n02 :") << bytes({2});
        // A line without the closing colon adds nothing, yet the lines after it are still decoded.
        QTest::newRow("no colon") << QByteArray("h\r\n01 02\r\n03 :") << bytes({3});
        QTest::newRow("lone CR separates lines") << QByteArray("h\r01 :\r02 :") << bytes({1, 2});
        QTest::newRow("first colon ends the data")
            << QByteArray("h\r\n01 : 02 :\r\n") << bytes({1});
    }
    void decode() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, decoded);
        QCOMPARE(DecodeReply(reply), decoded);
    }

    // The colon that ends the data is one with a space before it. In "400400: : 07 :" the removal
    // takes "400: " from the middle and leaves "400: 07 :", where the first colon belongs to the
    // token "400:", so that token fails.
    void badTokens_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("not hexadecimal") << QByteArray("h\r\n01 0G :") << QByteArray("0G");
        QTest::newRow("sign") << QByteArray("h\r\n-1 :") << QByteArray("-1");
        // 100000000 is 2 to the power 32, one more than FFFFFFFF; it must fail and not wrap round
        // to 0.
        QTest::newRow("beyond 32 bits")
            << QByteArray("h\r\n100000000 :") << QByteArray("100000000");
        QTest::newRow("two spaces") << QByteArray("h\r\n01  02 :") << QByteArray();
        QTest::newRow("space at the start") << QByteArray("h\r\n 01 :") << QByteArray();
        QTest::newRow("stray LF") << QByteArray("h\r\n01 0\n2 :") << QByteArray("0\n2");
        // A prefix made by the removal itself is not removed again.
        QTest::newRow("removal is one pass")
            << QByteArray("h\r\n400400: : 07 :") << QByteArray("400:");
        // CR LF LF becomes CR LF, whose LF then starts the next line's first token.
        QTest::newRow("LF after CR LF LF") << QByteArray("h\r\n\n01 :") << QByteArray("\n01");
    }
    void badTokens() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, token);
        try {
            DecodeReply(reply);
            QFAIL("decoding a bad token must fail");
        } catch (const EConvertError& error) {
            // For the rows with an empty token, the message check below looks for a bare pair of
            // quotes.
            QCOMPARE(error.token(), token);
            // The message shows the token as it came, so a user can see what the box sent.
            QVERIFY(QByteArray(error.what()).contains("\"" + token + "\""));
            QVERIFY(QByteArray(error.what()).contains("hexadecimal"));
        }
    }

    // A word of a first line is read as a number where it is one, and nothing where it is not,
    // as the throwing reading decides: the two readings never disagree.
    void tokenValues_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<qint64>("value"); // -1: no number
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("upper case") << QByteArray("7E00") << qint64(0x7E00);
        QTest::newRow("lower case, leading zeros") << QByteArray("00007e00") << qint64(0x7E00);
        // The column is 64 bits wide so that this value stays 4294967295; in a signed 32-bit
        // column it would become -1, the mark for no number.
        QTest::newRow("32 bits") << QByteArray("FFFFFFFF") << qint64(0xFFFFFFFF);
        QTest::newRow("beyond 32 bits") << QByteArray("100000000") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
        QTest::newRow("a word") << QByteArray("memory") << qint64(-1);
        QTest::newRow("a digit and a letter beyond F") << QByteArray("1G") << qint64(-1);
        QTest::newRow("sign") << QByteArray("-1") << qint64(-1);
        QTest::newRow("prefix 0x") << QByteArray("0x10") << qint64(-1);
    }
    void tokenValues() {
        QFETCH(QByteArray, token);
        QFETCH(qint64, value);
        const std::optional<quint32> read = TryHexTokenValue(token);
        // Comes before the dereference: a failed QCOMPARE leaves the slot, so an empty optional is
        // not read below.
        QCOMPARE(read.has_value(), value >= 0);
        if (value >= 0) {
            QCOMPARE(qint64(*read), value);
            QCOMPARE(qint64(HexTokenValue(token)), value);
        } else {
            QVERIFY_THROWS_EXCEPTION(EConvertError, HexTokenValue(token));
        }
    }
};

QTEST_APPLESS_MAIN(tst_MemoryRead)
#include "tst_memoryread.moc"
