#include "ErrorHandler.h"
#include "MapPicture.h"
#include "MapStrip.h"
#include "PortControl.h"
#include "PortRun.h"
#include "PortTable.h"
#include "ResultLines.h"
#include "RunEnding.h"
#include "StatusLines.h"
#include "support/BoxProcess.h"
#include "support/PortEnvironment.h"
#include "support/PtyPeer.h"
#include "support/TestFiles.h"
#include "TJvLabel.h"
#include "TMemo.h"
#include "Unit1.h"
#include "VersionText.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>
#include <unistd.h>

namespace {

QStringList items(const QComboBox* box) {
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result.append(box->itemText(i));
    return result;
}

bool isIdle(const TForm1& form) {
    return !form.Button1->isHidden() && form.Button2->isHidden() && form.ComboBox1->isEnabled() &&
           form.ComboBox2->isEnabled() && form.ComboBox3->isEnabled();
}

bool isRunning(const TForm1& form) {
    return form.Button1->isHidden() && !form.Button2->isHidden() && !form.ComboBox1->isEnabled() &&
           !form.ComboBox2->isEnabled() && !form.ComboBox3->isEnabled();
}

// The line after "Result:" in the status box.
QString causeLine(const TForm1& form) {
    const QString text = form.Memo1->Text();
    const qsizetype result = text.lastIndexOf(QLatin1String("\r\nResult:\t\t"));
    if (result < 0)
        return QStringLiteral("<no result line>");
    const QString after = text.mid(result + 2);
    const qsizetype lineEnd = after.indexOf(QLatin1String("\r\n"));
    return lineEnd < 0 ? QStringLiteral("<no cause line>") : after.mid(lineEnd + 2);
}

// The result line as the window has always written it, and nothing between it and the cause.
bool endsWithResult(const TForm1& form, const QString& result, const QString& cause) {
    return form.Memo1->Text().endsWith(QStringLiteral("\r\nResult:\t\t") + result +
                                       QStringLiteral("\r\n") + cause);
}

// The lines the box holds under its result line.
QStringList shownUnderResult(const TForm1& form) {
    const QString text = form.Memo1->Text();
    const qsizetype result = text.lastIndexOf(QLatin1String("Result:\t\t"));
    if (result < 0)
        return {QStringLiteral("<no result line>")};
    return text.mid(result).split(QStringLiteral("\r\n")).mid(1);
}

// The box's tooltip as the reader sees it, a line each, from its result line on.
QStringList toolTipLines(const TForm1& form) {
    const QStringList lines = QTextDocumentFragment::fromHtml(form.Memo1->toolTip())
                                  .toPlainText()
                                  .split(QLatin1Char('\n'));
    const qsizetype result = lines.indexOf(QRegularExpression("Result: .*"));
    return result < 0 ? QStringList{"<no result line>"} : lines.mid(result);
}

// The tooltip's lines above its result line: the status lines, as the box showed them.
QStringList toolTipStatus(const TForm1& form) {
    const QStringList lines = QTextDocumentFragment::fromHtml(form.Memo1->toolTip())
                                  .toPlainText()
                                  .split(QLatin1Char('\n'));
    return lines.mid(0, lines.indexOf(QRegularExpression("Result: .*")));
}

// Empty when the screen shows the result line and every line under it whole, with no line cut
// at the box's edge; else what is wrong. The window must be shown.
QString whatDoesNotFit(const TForm1& form) {
    const TMemo::View view = form.Memo1->InView();
    const QString seen = view.wholeLines.join(QStringLiteral(" | "));
    if (view.lineCut)
        return QStringLiteral("a line is cut at the box's edge; whole: ") + seen;
    if (view.wholeLines.isEmpty() || view.wholeLines.size() > form.Memo1->LinesShown())
        return QStringLiteral("%1 lines in view: %2").arg(view.wholeLines.size()).arg(seen);
    const qsizetype result = view.wholeLines.indexOf(QRegularExpression("Result:\t\t.*"));
    if (result < 0)
        return QStringLiteral("the result line is not in view: ") + seen;
    // The box's last line is in view: everything under the result is seen.
    const QTextBlock last = form.Memo1->document()->lastBlock();
    const QTextLine lastLine = last.layout()->lineAt(last.layout()->lineCount() - 1);
    if (view.wholeLines.last() != last.text().mid(lastLine.textStart(), lastLine.textLength()))
        return QStringLiteral("the box's last line is not in view: ") + seen;
    return {};
}

// The window as the screen shows it, kept with the test run's artifacts to be looked at.
void saveShot(TForm1& form, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/../artifacts/window";
    QDir().mkpath(folder);
    form.grab().save(folder + "/" + name + ".png");
}

// Parts written as text for a table: "!" before an essential part, its forms split by "|".
QList<ResultLines::Part> partsFrom(const QStringList& texts) {
    QList<ResultLines::Part> parts;
    for (QString text : texts) {
        const bool essential = text.startsWith(QLatin1Char('!'));
        if (essential)
            text.remove(0, 1);
        parts << ResultLines::Part{text.split(QLatin1Char('|')), essential};
    }
    return parts;
}

// A box ten characters wide.
int tenToALine(const QString& text) {
    return int(qMax<qsizetype>(1, (text.size() + 9) / 10));
}

// The device is free again: the run closed its port.
bool portReleased(const QString& device) {
    return DeviceOpens(device).ok;
}

// The runner of a window whose test runs no dump: a dump asked of it fails the test.
DumpRunner noDump() {
    return [](DumpView&, int port, const std::filesystem::path& file, qint64, qint64,
              std::atomic<bool>&) {
        QTest::qFail(qPrintable(QStringLiteral("a dump of COM%1 into %2 was run")
                                    .arg(port)
                                    .arg(QFile::decodeName(file.c_str()))),
                     __FILE__, __LINE__);
        return DumpReport{};
    };
}

// A short range keeps the test quick; the window reads whatever the list shows.
void chooseEnd(TForm1& form, const QString& end) {
    form.ComboBox3->addItem(end);
    form.ComboBox3->setCurrentIndex(form.ComboBox3->count() - 1);
}

} // namespace

class tst_MainWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QStringList shownErrors;
    QList<TJvSaveDialog> dialogs; // the dialog as each Execute() saw it
    std::optional<QString> answer;

private slots:
    void init() {
        clearPortVariables();
        // The port table of the tests that offer the ports that open, or dump over a port:
        // nothing of the machine is ever listed or opened.
        namePort(1, QStringLiteral("/nonexistent/halvern-tty"));
        shownErrors.clear();
        dialogs.clear();
        answer = dir.filePath("dump.bin");
        QFile::remove(*answer);
        QFile::remove(dir.filePath("Log.txt")); // left by the run of an earlier test
        ErrorHandler::setPresenter([this](const QString& message) { shownErrors.append(message); });
        TJvSaveDialog::setAnswerer([this](const TJvSaveDialog& dialog) {
            dialogs.append(dialog);
            return answer;
        });
    }
    void cleanupTestCase() { clearPortVariables(); }

    void versionText_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.0.0.7") << "1.0.0.7"
                                 << "1.00 Build 7";
        QTest::newRow("2.1.3.45") << "2.1.3.45"
                                  << "2.13 Build 45";
        QTest::newRow("no version") << ""
                                    << "";
        QTest::newRow("three numbers") << "1.2.3"
                                       << "";
        QTest::newRow("beyond 16 bits") << "1.0.0.70000"
                                        << "";
    }
    void versionText() {
        QFETCH(QString, version);
        QFETCH(QString, text);
        QCOMPARE(FormatVersionText(version), text);
    }

    void caption() {
        QCOMPARE(GetVersionText(), QStringLiteral("1.00 Build 7"));
        TForm1 form(GetVersionText(), noDump(), {1});
        QCOMPARE(form.windowTitle(), QStringLiteral("Halvern 1.00 Build 7  (Alpha)"));
        TForm1 bare(QString(), noDump(), {1});
        QCOMPARE(bare.windowTitle(), QStringLiteral("Halvern   (Alpha)"));
        // The strip below the progress bar makes it taller than the original 336x126.
        QCOMPARE(form.size(), QSize(336, 140));
        QVERIFY(form.MapStrip1->geometry().top() >= form.ProgressBar1->geometry().bottom());
        QVERIFY(form.MapStrip1->geometry().bottom() < form.Label1->geometry().top());
        QVERIFY(form.rect().contains(form.JvLabel1->geometry()));
        QCOMPARE(form.minimumSize(), form.maximumSize());
    }

    void portList_data() {
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<int>("held");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("ports 2 and 5") << QList<int>{2, 5} << 0 << QStringList{"COM2", "COM5"};
        QTest::newRow("none") << QList<int>{} << 0 << QStringList{"COM1"};
        QTest::newRow("one held by another program")
            << QList<int>{2, 5} << 2 << QStringList{"COM5"};
    }
    void portList() {
        QFETCH(QList<int>, present);
        QFETCH(int, held);
        QFETCH(QStringList, listed);
        std::vector<std::unique_ptr<PtyPeer>> peers;
        for (int n : present) {
            peers.push_back(std::make_unique<PtyPeer>());
            namePort(n, peers.back()->slavePath());
        }
        TAfComPort holder;
        if (held)
            QVERIFY(OpenPort(holder, held));
        TForm1 form(QStringLiteral("1.00 Build 7"), noDump(), PortsToOffer());
        QCOMPARE(items(form.ComboBox1), listed);
        QCOMPARE(form.ComboBox1->currentIndex(), 0);
        for (const auto& peer : peers) // not opened at start-up
            QVERIFY(held || portReleased(peer->slavePath()));
    }

    // The window offers the ports it is handed, and runs its dumps through the runner it is
    // handed, with the port, file and range chosen and its own stop request.
    void handedPortsAndRunner() {
        struct Call {
            int port = 0;
            std::filesystem::path file;
            qint64 start = 0, end = 0;
            std::atomic<bool>* stop = nullptr;
        };
        QList<Call> calls;
        TForm1* shown = nullptr;
        const auto runner = [&](DumpView& view, int port, const std::filesystem::path& file,
                                qint64 start, qint64 end, std::atomic<bool>& stop) {
            calls.append({port, file, start, end, &stop});
            // A run that goes on until CANCEL is pressed, as the engine does at each block.
            QTimer::singleShot(50, shown->Button2, &QPushButton::click);
            QElapsedTimer clock;
            clock.start();
            while (!stop && clock.elapsed() < 5000)
                view.processEvents();
            DumpReport report;
            report.outcome = stop ? DumpOutcome::Cancelled : DumpOutcome::Completed;
            report.bytesWritten = 1536;
            stop = false;
            return report;
        };
        TForm1 form(QString{}, runner, {3, 7});
        shown = &form;
        form.show();
        QCOMPARE(items(form.ComboBox1), (QStringList{"COM3", "COM7"}));
        form.ComboBox1->setCurrentIndex(1);
        form.ComboBox2->setCurrentIndex(2);
        form.ComboBox3->setCurrentIndex(4);
        form.StopRequested = true; // from before this run: it must not end it
        form.Button1->click();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].port, 7);
        QCOMPARE(calls[0].file, pathOf(*answer));
        QCOMPARE(calls[0].start, qint64(0x200000));
        QCOMPARE(calls[0].end, qint64(0x500000));
        QCOMPARE(calls[0].stop, &form.StopRequested);
        QVERIFY2(
            endsWithResult(form, "User break or error!", "interrupted; 1536 bytes are in dump.bin"),
            qPrintable(form.Memo1->Text()));
        QVERIFY(isIdle(form));
    }

    // After a failed run, the cause under the result line: the reason halvern-dump gives too.
    void causeOfAFailedRun_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("lineReport");
        QTest::addColumn<QString>("cause");
        QTest::newRow("permission")
            << int(DumpOutcome::Refused)
            << "COM1 (/dev/ttyUSB0): cannot open: Permission denied; is the user in the dialout "
               "group?"
            << ""
            << "COM1 (/dev/ttyUSB0): cannot open: Permission denied; is the user in the dialout "
               "group?";
        QTest::newRow("silent box")
            << int(DumpOutcome::TimedOut) << ""
            << "no reply to 3 requests"
            << "no reply accepted within 5 s: no reply to 3 requests; nothing came back; check "
               "the cable, or run halvern-dump --probe";
        QTest::newRow("another layout")
            << int(DumpOutcome::Stalled) << "no reply was accepted for 60 s"
            << "31 replies of 1886 characters (1882 expected)"
            << "no reply was accepted for 60 s: 31 replies of 1886 characters (1882 expected); "
               "1536 bytes are in dump.bin; run halvern-dump --probe";
        // The window cannot resume: it names the program that can. Where the run stopped is in
        // the lines above and in the tooltip.
        QTest::newRow("port lost")
            << int(DumpOutcome::Failed)
            << "The dump into dump.bin stopped at 0x600 (1536 bytes kept): COM1 (/dev/ttyUSB0): "
               "the device was lost: No such file or directory"
            << ""
            << "COM1 (/dev/ttyUSB0): the device was lost: No such file or directory\r\n"
               "the blocks read so far are in dump.bin; halvern-dump --resume goes on";
        QTest::newRow("cancelled") << int(DumpOutcome::Cancelled) << ""
                                   << ""
                                   << "interrupted; 1536 bytes are in dump.bin";
    }
    void causeOfAFailedRun() {
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QFETCH(QString, lineReport);
        QFETCH(QString, cause);
        DumpReport report;
        report.outcome = DumpOutcome(outcome);
        report.reason = reason;
        report.lineReport = lineReport;
        report.bytesWritten = 1536;
        TForm1 form(QString{},
                    [&](DumpView&, int, const std::filesystem::path&, qint64, qint64,
                        std::atomic<bool>&) { return report; },
                    {1});
        form.Button1->click();
        QVERIFY2(endsWithResult(form, "User break or error!", cause),
                 qPrintable(form.Memo1->Text()));
        // The whole of it, where the box shows less, in the box's tooltip.
        QCOMPARE(toolTipLines(form).mid(0, 2),
                 (QStringList{"Result: User break or error!",
                              RunEnding::Reason(report, QStringLiteral("dump.bin"))}));
        QVERIFY(isIdle(form));
    }

    // What is said under the result line is chosen to fit the lines the box has: essential
    // parts in the fullest forms that let all of them fit, shortened first part first; the
    // others in order where room is left; all of it in the tooltip.
    void resultLinesFitTheBox_data() {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QStringList>("shown");
        const QString a30(30, 'a'), a10(10, 'a'), b20(20, 'b'), c10(10, 'c'), d30(30, 'd');
        QTest::newRow("all fit") << QStringList{"!" + a10, b20} << 3 << QStringList{a10, b20};
        QTest::newRow("the first shortened so that the next fits")
            << QStringList{"!" + a30 + "|" + a10, "!" + b20} << 3 << QStringList{a10, b20};
        QTest::newRow("the fullest form that lets both fit")
            << QStringList{"!" + a30 + "|" + a10, "!" + b20} << 5 << QStringList{a30, b20};
        QTest::newRow("an other part that does not fit is left, a later one taken")
            << QStringList{"!" + a10, d30, c10} << 2 << QStringList{a10, c10};
        QTest::newRow("later essentials left when the first fills the box")
            << QStringList{"!" + a30, "!" + b20} << 3 << QStringList{a30};
        QTest::newRow("no room for others") << QStringList{"!" + a30, c10} << 3 << QStringList{a30};
    }
    void resultLinesFitTheBox() {
        QFETCH(QStringList, parts);
        QFETCH(int, lines);
        QFETCH(QStringList, shown);
        const ResultLines::Fitted fitted = ResultLines::Fit(partsFrom(parts), lines, tenToALine);
        QCOMPARE(fitted.shown, shown);
        QStringList fullest;
        for (const ResultLines::Part& part : partsFrom(parts))
            fullest << part.forms.first();
        QCOMPARE(fitted.all, fullest);
    }

    // One essential part too long for the box in every form: cut after a word, and marked.
    void resultLineTooLongIsCutAtAWord() {
        const QString text = "the device was lost while the box was answering a long request";
        const ResultLines::Fitted fitted =
            ResultLines::Fit({ResultLines::Part{{text}, true}}, 3, tenToALine);
        QCOMPARE(fitted.shown.size(), 1);
        const QString& shown = fitted.shown[0];
        QVERIFY2(shown.endsWith("…") && tenToALine(shown) <= 3, qPrintable(shown));
        QVERIFY2(text.startsWith(shown.chopped(1) + " "), qPrintable(shown));
        QCOMPARE(fitted.all, QStringList{text});
        QCOMPARE(ResultLines::ClauseForms("a: b; c; d"),
                 (QStringList{"a: b; c; d", "a: b; c", "a: b"}));
    }

    // The command that goes on with a window's dump, as a shell takes it.
    void resumeCommand_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << 1 << qint64(0) << qint64(0x100000) << "/home/u/box.bin"
                               << "halvern-dump --port COM1 --start 0x0 --end 0x100000 -o "
                                  "/home/u/box.bin --resume";
        QTest::newRow("a space in the path")
            << 10 << qint64(0xF00000) << qint64(0x1000000) << "/home/u/my box.bin"
            << "halvern-dump --port COM10 --start 0xF00000 --end 0x1000000 -o \"/home/u/my "
               "box.bin\" --resume";
    }
    void resumeCommand() {
        QFETCH(int, port);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QString, path);
        QFETCH(QString, command);
        QCOMPARE(TForm1::ResumeCommand(port, start, end, path), command);
    }

    // The four status lines: the offset as the lists write it, the size kept, the elapsed time,
    // the estimated total and beside it the time left as halvern-dump reckons it (from the
    // last kept block, and from where a resumed run began).
    void statusLines_data() {
        QTest::addColumn<qint64>("runStart");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("elapsedAtLastBlockMs");
        QTest::addColumn<double>("estimateMs");
        QTest::addColumn<QString>("lines");
        QTest::newRow("first pass")
            << qint64(0) << qint64(0) << qint64(0) << qint64(0) << 0.0
            << "Offset:\t\t0x00000200\r\nSize:\t\t0 kB\r\nTime elapsed:\t00:00:00\r\n"
               "Time estimated:\t00:00:00, left --:--:--";
        QTest::newRow("halfway, a block asked for again")
            << qint64(0) << qint64(0x80000) << qint64(65000) << qint64(60000) << 130000.0
            << "Offset:\t\t0x00080200\r\nSize:\t\t512 kB\r\nTime elapsed:\t00:01:05\r\n"
               "Time estimated:\t00:02:10, left 00:01:00";
        QTest::newRow("resumed at the half")
            << qint64(0x80000) << qint64(0xC0000) << qint64(31000) << qint64(30000) << 62000.0
            << "Offset:\t\t0x000C0200\r\nSize:\t\t768 kB\r\nTime elapsed:\t00:00:31\r\n"
               "Time estimated:\t00:01:02, left 00:00:30";
    }
    void statusLines() {
        QFETCH(qint64, runStart);
        QFETCH(qint64, offset);
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, elapsedAtLastBlockMs);
        QFETCH(double, estimateMs);
        QFETCH(QString, lines);
        DumpView::Pass pass;
        pass.end = 0x100000;
        pass.runStart = runStart;
        pass.offset = offset;
        pass.elapsedMs = elapsedMs;
        pass.elapsedAtLastBlockMs = elapsedAtLastBlockMs;
        pass.estimateMs = estimateMs;
        // As the window shows it while the run goes on.
        QString shown;
        TForm1 form(QString{},
                    [&](DumpView& view, int, const std::filesystem::path&, qint64, qint64,
                        std::atomic<bool>&) {
                        view.passStarted(pass);
                        shown = form.Memo1->Text();
                        DumpReport report;
                        report.outcome = DumpOutcome::Cancelled;
                        return report;
                    },
                    {1});
        form.Button1->click();
        QCOMPARE(shown, lines);
        QCOMPARE(StatusLines::Running(pass), lines);
        // Once the range is whole, the last block is counted.
        QCOMPARE(StatusLines::Finished(pass, 125000),
                 "Offset:\t\t0x00100000\r\nSize:\t\t1024 kB\r\nTime elapsed:\t00:02:05\r\n"
                 "Time estimated:\t00:02:05, left 00:00:00");
    }

    // Whatever a run ends with, the screen shows the result line and every line under it
    // whole, the essential ones among them, and the tooltip holds what the box had no room for.
    void resultFitsTheBox_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("mustShow");
        QTest::newRow("device lost")
            << int(DumpOutcome::Failed)
            << "The dump into dump.bin stopped at 0x41C00 (269312 bytes kept): COM1 "
               "(/dev/ttyUSB0): the device was lost: No such file or directory"
            << "dump.bin"
            << QStringList{"COM1 (/dev/ttyUSB0): the device was lost: No such file or directory",
                           "the blocks read so far are in dump.bin; halvern-dump --resume goes on"};
        QTest::newRow("completed, with much to say")
            << int(DumpOutcome::Completed) << ""
            << "dump.bin" << QStringList{"dump.bin: 1048576 bytes, SHA-256 "};
        QTest::newRow("completed, a long file name")
            << int(DumpOutcome::Completed) << ""
            << "living-room-box-the-second-one-from-the-left-2026-12-25.bin"
            << QStringList{" bytes, SHA-256 "};
        QTest::newRow("stalled") << int(DumpOutcome::Stalled) << "no reply was accepted for 60 s"
                                 << "dump.bin" << QStringList{"no reply was accepted for 60 s"};
        QTest::newRow("timed out") << int(DumpOutcome::TimedOut) << ""
                                   << "dump.bin" << QStringList{"no reply accepted within 5 s"};
        QTest::newRow("refused, no permission")
            << int(DumpOutcome::Refused)
            << "COM1 (/dev/ttyUSB0): cannot open: Permission denied; is the user in the dialout "
               "group?"
            << "dump.bin" << QStringList{"COM1 (/dev/ttyUSB0): cannot open: Permission denied"};
        QTest::newRow("cancelled")
            << int(DumpOutcome::Cancelled) << ""
            << "dump.bin" << QStringList{"interrupted; 269312 bytes are in dump.bin"};
    }
    void resultFitsTheBox() {
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QFETCH(QString, fileName);
        QFETCH(QStringList, mustShow);
        answer = dir.filePath(fileName);
        DumpReport report;
        report.outcome = DumpOutcome(outcome);
        report.reason = reason;
        report.lineReport = "37 replies of 1886 characters (1882 expected)";
        report.bytesWritten = report.outcome == DumpOutcome::Completed ? 0x100000 : 269312;
        report.droppedReplies = 3;
        report.sha256 = QCryptographicHash::hash("kept", QCryptographicHash::Sha256);
        report.unstableBlocks = {0x8000, 0x8200};
        report.console.slowestStartMs = 900;
        report.console.echoes = true;
        TForm1 form(QString{},
                    [&](DumpView& view, int, const std::filesystem::path&, qint64 start, qint64,
                        std::atomic<bool>&) {
                        for (int block = 0; block < 16; ++block)
                            view.blockKept(start + block * 512, QByteArray(512, char(block)));
                        return report;
                    },
                    {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Button1->click();
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        const QString shown = shownUnderResult(form).join(QStringLiteral("\n"));
        for (const QString& text : mustShow)
            QVERIFY2(shown.contains(text), qPrintable(shown));
        const QStringList tip = toolTipLines(form);
        const QString whole = report.outcome == DumpOutcome::Completed
                                  ? QStringLiteral("%1: 1048576 bytes, SHA-256 %2")
                                        .arg(fileName, QString::fromLatin1(report.sha256.toHex()))
                              : report.outcome == DumpOutcome::Failed
                                  ? report.reason
                                  : RunEnding::Reason(report, fileName);
        QVERIFY2(tip.contains(whole), qPrintable(tip.join(" | ")));
        QVERIFY2(tip.contains(form.MapStrip1->summaryText()), qPrintable(tip.join(" | ")));
        if (report.outcome == DumpOutcome::Completed) {
            QVERIFY2(tip.contains(RunEnding::ConsoleLearnt(report.console)),
                     qPrintable(tip.join(" | ")));
            QVERIFY2(tip.contains(RunEnding::UnstableBlocks(report)), qPrintable(tip.join(" | ")));
        }
        saveShot(form, QStringLiteral("result-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    }

    // A pulled cable: the window says what the system says of the device that went, and where
    // to go on; the file holds the blocks read before.
    void pulledCable() {
        BoxProcess box({"--hangup-after", "24"});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        chooseEnd(form, "0x10000");
        form.Button1->click();
        const QByteArray kept = readFile(*answer);
        QVERIFY(kept.size() > 0 && kept.size() % 512 == 0 && kept.size() < 0x10000);
        QCOMPARE(kept, BoxProcess::pattern(0, quint32(kept.size())));
        QCOMPARE(shownUnderResult(form),
                 (QStringList{QStringLiteral("COM1 (%1): the device was lost: %2")
                                  .arg(box.device(), QString::fromLocal8Bit(strerror(ENOENT))),
                              "the blocks read so far are in dump.bin; halvern-dump --resume "
                              "goes on"}));
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        // The error box says where it stopped, why, and the next step, with the command that
        // takes it; the tooltip has the command too.
        const QString command =
            QStringLiteral("halvern-dump --port COM1 --start 0x0 --end 0x10000 -o %1 --resume")
                .arg(*answer);
        QCOMPARE(shownErrors.size(), 1);
        QVERIFY2(shownErrors[0].contains(QStringLiteral("(%1 bytes kept)").arg(kept.size())) &&
                     shownErrors[0].endsWith(": " + shownUnderResult(form).join("; ") + ":\n\n" +
                                             command),
                 qPrintable(shownErrors[0]));
        QCOMPARE(toolTipLines(form).last(), command);
        QVERIFY(isIdle(form));
        saveShot(form, "cable-pulled");
    }

    // The window dumps the 400 console; a box whose console is U-Boot's answers its request
    // with "Unknown command": the window names that console and the command that dumps it.
    void anotherConsoleIsNamed() {
        BoxProcess box({"--console", "md.b"});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        chooseEnd(form, "0x10000");
        form.Button1->click();
        const QString shown = shownUnderResult(form).join(QLatin1Char(' '));
        QVERIFY2(shown.contains(QLatin1String("U-Boot")) &&
                     shown.contains(QLatin1String("halvern-dump --console md.b")),
                 qPrintable(shown));
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        QVERIFY(isIdle(form));
        saveShot(form, "another-console");
    }

    // Output that keeps coming once some blocks were kept, and is never kept (a console that
    // floods the line): the run ends after the stall bound with halvern-dump's words, instead
    // of holding one offset for ever. (A box that never gave a block ends at the timeout.)
    void runThatStopsKeepingEnds() {
        BoxProcess box({"--flood-after", "8"});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{}, PortDumpRunner(1500), {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QElapsedTimer clock;
        clock.start();
        form.Button1->click();
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        const QByteArray kept = readFile(*answer);
        QVERIFY(kept.size() > 0 && kept.size() % 512 == 0);
        QCOMPARE(kept, BoxProcess::pattern(0, quint32(kept.size())));
        QVERIFY2(causeLine(form).startsWith("no reply was accepted for 1.5 s: "),
                 qPrintable(form.Memo1->Text()));
        QVERIFY2(toolTipLines(form).join("\n").contains(
                     QStringLiteral("%1 bytes are in dump.bin").arg(kept.size())),
                 qPrintable(form.Memo1->toolTip()));
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        QVERIFY(isIdle(form));
        QCOMPARE(form.ProgressBar1->value(), 0);
        QVERIFY(portReleased(box.device()));
        saveShot(form, "stalled");
    }

    void rangeLists() {
        TForm1 form(QString{}, noDump(), {1});
        const QStringList starts = items(form.ComboBox2);
        const QStringList ends = items(form.ComboBox3);
        QCOMPARE(starts.size(), 16);
        QCOMPARE(ends.size(), 16);
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(starts[i],
                     QStringLiteral("0x%1").arg(QString::number(i * 0x100000, 16).toUpper()));
            QCOMPARE(ends[i],
                     QStringLiteral("0x%1").arg(QString::number((i + 1) * 0x100000, 16).toUpper()));
        }
        QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("0x0"));
        QCOMPARE(form.ComboBox3->currentText(), QStringLiteral("0x100000"));
        QVERIFY(isIdle(form));
    }

    void closingIdleWindow() {
        TForm1 form(QString{}, noDump(), {1});
        form.show();
        QVERIFY(form.close());
        QVERIFY(form.StopRequested);
    }

    // Form1 names the window main() made only while it lives: the error box opens over it.
    void theOneWindowIsForgottenWithIt() {
        {
            TForm1 form(QString{}, noDump(), {1});
            Form1 = &form;
            TForm1 other(QString{}, noDump(), {1}); // another window going leaves it alone
        }
        QCOMPARE(Form1, nullptr);
    }

    void applicationShowsEscapedErrors() {
        struct Thrower : QObject {
            bool event(QEvent*) override { throw std::runtime_error("disk on fire"); }
        } thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        QCOMPARE(shownErrors, QStringList{"disk on fire"});
    }

    void doNothingRanges_data() {
        QTest::addColumn<int>("startIndex");
        QTest::addColumn<int>("endIndex");
        QTest::newRow("start equals end") << 1 << 0; // 0x100000 .. 0x100000
        QTest::newRow("start above end") << 2 << 0;  // 0x200000 .. 0x100000
    }
    void doNothingRanges() {
        QFETCH(int, startIndex);
        QFETCH(int, endIndex);
        TForm1 form(QString{}, noDump(), {1});
        form.ComboBox2->setCurrentIndex(startIndex);
        form.ComboBox3->setCurrentIndex(endIndex);
        form.Memo1->SetText("before");
        bool ran = false;
        TForm1 handed(
            QString{},
            [&](DumpView&, int, const std::filesystem::path&, qint64, qint64, std::atomic<bool>&) {
                ran = true;
                return DumpReport{};
            },
            {1});
        for (TForm1* window : {&form, &handed}) {
            window->ComboBox2->setCurrentIndex(startIndex);
            window->ComboBox3->setCurrentIndex(endIndex);
            window->Button1->click();
        }
        QVERIFY(dialogs.isEmpty());
        QVERIFY(!ran);
        QCOMPARE(form.Memo1->Text(),
                 QStringLiteral("Nothing to dump: the end 0x100000 is not above the start %1.")
                     .arg(form.ComboBox2->currentText()));
        QVERIFY(isIdle(form));
    }

    // Centred on the screen, with the program's icon, and a link that says where it goes.
    void placeIconAndLink() {
        TForm1 form(QStringLiteral("1.00 Build 7"), noDump(), {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QRect screen = form.screen()->availableGeometry();
        QVERIFY2((form.geometry().center() - screen.center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("window at %1,%2 on a screen of %3x%4")
                                .arg(form.x())
                                .arg(form.y())
                                .arg(screen.width())
                                .arg(screen.height())));
        QVERIFY(!form.windowIcon().isNull());
        QCOMPARE(form.windowIcon().availableSizes(), (QList<QSize>{{48, 48}, {128, 128}}));
        QCOMPARE(form.JvLabel1->text(), QStringLiteral("halvern.example"));
        QCOMPARE(form.JvLabel1->toolTip(), form.JvLabel1->URL);
    }

    // The program's folder is offered for a first dump only when it is the user's own.
    void firstSaveFolder() {
        QCOMPARE(TForm1::FirstSaveFolderFor(QStringLiteral("/usr/bin")), QDir::homePath());
        QCOMPARE(TForm1::FirstSaveFolderFor(QStringLiteral("/nonexistent")), QDir::homePath());
        const QString own = dir.filePath("portable");
        QVERIFY(QDir().mkpath(own));
        QCOMPARE(TForm1::FirstSaveFolderFor(own), geteuid() == 0 ? QDir::homePath() : own);
    }

    void dialogSetUpAndFirstFolder() {
        TForm1 form(QStringLiteral("1.00 Build 7"), noDump(), {1});
        answer.reset(); // cancelled
        form.Memo1->SetText("before");
        form.Button1->click();
        QCOMPARE(dialogs.size(), 1);
        const TJvSaveDialog& first = dialogs[0];
        QCOMPARE(first.FileName, QStringLiteral("0x0-0x100000"));
        QCOMPARE(first.DefaultExt, QStringLiteral("*.bin"));
        QCOMPARE(first.Filter, QStringLiteral("Halvern|*.bin"));
        QCOMPARE(first.qtFilter(), QStringLiteral("Halvern (*.bin)"));
        QCOMPARE(first.FilterIndex, 0);
        QCOMPARE(first.Title, form.windowTitle());
        QCOMPARE(first.InitialDir, TForm1::FirstSaveFolder());
        QCOMPARE(form.Memo1->Text(), QStringLiteral("before"));
        QVERIFY(isIdle(form));

        // Later uses keep whatever folder the dialog holds.
        form.JvSaveDialog1.InitialDir = dir.path();
        answer = QString(); // an empty name is the same as cancelling
        form.Button1->click();
        QCOMPARE(dialogs.size(), 2);
        QCOMPARE(dialogs[1].InitialDir, dir.path());
        QVERIFY(!QFile::exists(dir.filePath("Log.txt")));
        QVERIFY(isIdle(form));
    }

    void completedDump() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        chooseEnd(form, "0x1000");
        bool sawRunning = false;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] { sawRunning = sawRunning || isRunning(form); });
        probe.start(20);
        form.Button1->click();
        QVERIFY(sawRunning);
        QVERIFY(isIdle(form));
        // What the file holds, as the run kept it: its name, size, SHA-256 and the drops.
        const QByteArray memory = BoxProcess::pattern(0, 0x1000);
        const QString sha = QString::fromLatin1(
            QCryptographicHash::hash(memory, QCryptographicHash::Sha256).toHex());
        const QString made = "dump.bin: 4096 bytes, SHA-256 " + sha;
        QVERIFY2(endsWithResult(form, "Dump created!", made + "\r\n0 replies dropped"),
                 qPrintable(form.Memo1->Text()));
        // The map's line does not fit under them: the tooltip has it.
        QCOMPARE(toolTipLines(form),
                 (QStringList{"Result: Dump created!", made, "0 replies dropped",
                              form.MapStrip1->summaryText()}));
        // The last status counts the last block, and writes the offset as the lists do.
        QVERIFY2(form.Memo1->Text().startsWith("Offset:\t\t0x00001000\r\nSize:\t\t4 kB\r\n"),
                 qPrintable(form.Memo1->Text()));
        // The box shows its last lines; the status lines above them are in the tooltip too.
        QCOMPARE(toolTipStatus(form).mid(0, 2), (QStringList{"Offset: 0x00001000", "Size: 4 kB"}));
        QCOMPARE(readFile(*answer), memory);
        QCOMPARE(form.ProgressBar1->value(), form.ProgressBar1->maximum());
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        saveShot(form, "completed");
        QVERIFY(portReleased(box.device()));
        QVERIFY(shownErrors.isEmpty());
    }

    // The strip after a dump of a box whose memory has a region of each kind but compressed: a
    // cell a block, each of its region's kind, and the summary under the result and its cause.
    void mapStripAfterADump() {
        QByteArray text;
        while (text.size() < 1024)
            text += "U-Boot 2010.06 (Jan 01 2012) Hit any key to stop autoboot:  0\r\n";
        QByteArray data;
        for (int i = 0; i < 1024; ++i)
            data += char(0x80 | (i % 16));
        const QByteArray image =
            QByteArray(1024, char(0xFF)) + QByteArray(1024, '\0') + text.left(1024) + data;
        const QString imagePath = dir.filePath("image.bin");
        QFile imageFile(imagePath);
        QVERIFY(imageFile.open(QIODevice::WriteOnly));
        imageFile.write(image);
        imageFile.close();
        BoxProcess box({"--image", imagePath});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        chooseEnd(form, "0x1000");
        form.Button1->click();
        QCOMPARE(readFile(*answer), image);
        // More to say than the status box shows: what it shows is whole, the rest in its tooltip.
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        using MemoryMap::Kind;
        const QList<std::optional<Kind>> expected{Kind::Erased, Kind::Erased, Kind::Zero,
                                                  Kind::Zero,   Kind::Text,   Kind::Text,
                                                  Kind::Data,   Kind::Data};
        QCOMPARE(form.MapStrip1->cellCount(), expected.size());
        for (int cell = 0; cell < expected.size(); ++cell)
            QVERIFY2(form.MapStrip1->cellKind(cell) == expected[cell],
                     qPrintable(QString::number(cell)));
        const QString summary = form.MapStrip1->summaryText();
        QVERIFY2(summary.contains("1 KiB erased, 1 KiB zero, 1 KiB text"), qPrintable(summary));
        QVERIFY2(toolTipLines(form).contains(summary), qPrintable(form.Memo1->toolTip()));

        // Painted so: each cell in its kind's colour.
        const QImage shot = form.MapStrip1->grab().toImage();
        for (int cell = 0; cell < expected.size(); ++cell) {
            const QPoint middle((2 * cell + 1) * shot.width() / (2 * int(expected.size())),
                                shot.height() / 2);
            QCOMPARE(shot.pixelColor(middle), MemoryMap::KindColor(*expected[cell]));
        }

        // The next run starts on an empty strip.
        chooseEnd(form, "0x800");
        form.Button1->click();
        QCOMPARE(form.MapStrip1->cellCount(), 4);
        QCOMPARE(form.MapStrip1->cellKind(3), std::optional<Kind>(Kind::Zero));
    }

    // A run that took blocks back and read them again: the strip shows what the file holds, not
    // both reads of a block.
    void mapStripAfterBlocksReadAgain() {
        const QByteArray erased(512, char(0xFF)), zero(512, '\0');
        TForm1 form(QString{},
                    [&](DumpView& view, int, const std::filesystem::path& file, qint64 start,
                        qint64, std::atomic<bool>&) {
                        for (int block = 0; block < 4; ++block)
                            view.blockKept(start + block * 512, erased);
                        for (int block = 2; block < 4;
                             ++block) // read again, the file cut back to two blocks
                            view.blockKept(start + block * 512, zero);
                        QFile out(QFile::decodeName(file.c_str()));
                        if (out.open(QIODevice::WriteOnly))
                            out.write(erased + erased + zero + zero);
                        DumpReport report;
                        report.outcome = DumpOutcome::Completed;
                        report.bytesWritten = 2048;
                        return report;
                    },
                    {1});
        chooseEnd(form, "0x800");
        form.Button1->click();
        using MemoryMap::Kind;
        QCOMPARE(form.MapStrip1->cellCount(), 4);
        for (int cell = 0; cell < 4; ++cell)
            QCOMPARE(form.MapStrip1->cellKind(cell),
                     std::optional<Kind>(cell < 2 ? Kind::Erased : Kind::Zero));
        QVERIFY2(form.MapStrip1->summaryText().startsWith("2 KiB mapped: 1 KiB erased, 1 KiB zero"),
                 qPrintable(form.MapStrip1->summaryText()));
    }

    // The blocks a run names as changed between reads show unstable in the strip, painted so,
    // and in its line under the result; also when the strip is made again from the file.
    void mapStripShowsUnstableBlocks_data() {
        QTest::addColumn<bool>("readAgain");
        QTest::newRow("each block read once") << false;
        QTest::newRow("blocks taken back and read again") << true;
    }
    void mapStripShowsUnstableBlocks() {
        QFETCH(bool, readAgain);
        const QByteArray erased(512, char(0xFF)), zero(512, '\0');
        TForm1 form(QString{},
                    [&](DumpView& view, int, const std::filesystem::path& file, qint64 start,
                        qint64, std::atomic<bool>&) {
                        QByteArray kept;
                        for (int block = 0; block < 8; ++block) {
                            kept += block < 4 ? erased : zero;
                            view.blockKept(start + block * 512, kept.right(512));
                        }
                        if (readAgain)
                            for (int block = 4; block < 8; ++block)
                                view.blockKept(start + block * 512, zero);
                        QFile out(QFile::decodeName(file.c_str()));
                        if (out.open(QIODevice::WriteOnly))
                            out.write(kept);
                        DumpReport report;
                        report.outcome = DumpOutcome::Completed;
                        report.bytesWritten = kept.size();
                        report.unstableBlocks = {start + 0x200, start + 0x800};
                        return report;
                    },
                    {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        chooseEnd(form, "0x1000");
        form.Button1->click();
        using MemoryMap::Kind;
        const QList<Kind> expected{Kind::Erased,   Kind::Unstable, Kind::Erased, Kind::Erased,
                                   Kind::Unstable, Kind::Zero,     Kind::Zero,   Kind::Zero};
        QCOMPARE(form.MapStrip1->cellCount(), expected.size());
        const QImage shot = form.MapStrip1->grab().toImage();
        for (int cell = 0; cell < expected.size(); ++cell) {
            QCOMPARE(form.MapStrip1->cellKind(cell), std::optional<Kind>(expected[cell]));
            const QPoint middle((2 * cell + 1) * shot.width() / (2 * int(expected.size())),
                                shot.height() / 2);
            QCOMPARE(shot.pixelColor(middle), MemoryMap::KindColor(expected[cell]));
        }
        const QString summary = form.MapStrip1->summaryText();
        QCOMPARE(summary, "4 KiB mapped: 1.5 KiB erased, 1.5 KiB zero, 0 B text, 0 B compressed, "
                          "0 B data, 1 KiB unstable");
        QVERIFY2(toolTipLines(form).contains(summary), qPrintable(form.Memo1->toolTip()));
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        QVERIFY2(form.MapStrip1->cellToolTip(1).contains("changed between reads"),
                 qPrintable(form.MapStrip1->cellToolTip(1)));
    }

    // What the screen shows of the strip while a run goes on, after blocks came in one by one,
    // each followed by a look at the event queue as the engine's passes make: every cell in its
    // colour, not only the first (one cell's update at a time left the others unpainted on X11).
    void mapStripPaintsAsBlocksComeIn() {
        QImage shown;
        TForm1* window = nullptr;
        TForm1 form(QString{},
                    [&](DumpView& view, int, const std::filesystem::path&, qint64 start, qint64 end,
                        std::atomic<bool>&) {
                        for (qint64 address = start; address < end; address += 512) {
                            view.blockKept(address, QByteArray(512, '\0'));
                            view.processEvents();
                        }
                        QTest::qWait(50);
                        shown = window->screen()->grabWindow(window->winId()).toImage();
                        DumpReport report;
                        report.outcome = DumpOutcome::Completed;
                        return report;
                    },
                    {1});
        window = &form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Button1->click(); // a mebibyte: 1024 cells of two blocks
        const QRect strip = form.MapStrip1->geometry();
        QVERIFY(!shown.isNull());
        for (int x = strip.left() + 1; x < strip.right(); x += 20)
            QCOMPARE(shown.pixelColor(x, strip.center().y()),
                     MemoryMap::KindColor(MemoryMap::Kind::Zero));
    }

    void cancelledDump() {
        BoxProcess box({"--line", "paced"});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.show();
        QTimer::singleShot(600, form.Button2, &QPushButton::click);
        form.Button1->click();
        QVERIFY(isIdle(form));
        const QByteArray kept = readFile(*answer);
        QVERIFY(kept.size() > 0 && kept.size() % 512 == 0);
        QVERIFY2(endsWithResult(form, "User break or error!",
                                QStringLiteral("interrupted; %1 bytes are in dump.bin, "
                                               "proven\r\n%2")
                                    .arg(kept.size())
                                    .arg(form.MapStrip1->summaryText())),
                 qPrintable(form.Memo1->Text()));
        QCOMPARE(kept, BoxProcess::pattern(0, quint32(kept.size())));
        QCOMPARE(form.ProgressBar1->value(), 0);
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        saveShot(form, "cancelled");
    }

    void closingDuringARun() {
        BoxProcess box({"--line", "paced"});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.show();
        QTimer::singleShot(600, &form, &QWidget::close);
        form.Button1->click();
        QVERIFY2(causeLine(form).startsWith("interrupted; "), qPrintable(form.Memo1->Text()));
        QVERIFY(portReleased(box.device()));
        QVERIFY(shownErrors.isEmpty());
    }

    void portThatCannotBeOpenedKeepsFile() {
        QFile existing(*answer);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("precious");
        existing.close();
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.Button1->click();
        QVERIFY2(endsWithResult(form, "User break or error!",
                                "COM1 (/nonexistent/halvern-tty): cannot open: No such file or "
                                "directory"),
                 qPrintable(form.Memo1->Text()));
        QVERIFY2(whatDoesNotFit(form).isEmpty(), qPrintable(whatDoesNotFit(form)));
        saveShot(form, "refused");
        QCOMPARE(readFile(*answer), QByteArray("precious"));
        QVERIFY(isIdle(form));
    }

    // A port another program holds: the window names it, from the lock file serial programs
    // leave. The holder here is this test program.
    void heldPortNamesItsHolder() {
        PtyPeer peer;
        QVERIFY(peer.isValid());
        namePort(1, peer.slavePath());
        TAfComPort holder;
        QVERIFY(OpenPort(holder, 1));
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.Button1->click();
        QVERIFY2(endsWithResult(form, "User break or error!",
                                QStringLiteral("COM1 (%1): in use by %2 (process %3)")
                                    .arg(peer.slavePath(), QCoreApplication::applicationName())
                                    .arg(QCoreApplication::applicationPid())),
                 qPrintable(form.Memo1->Text()));
        QVERIFY(!QFile::exists(*answer));
    }

    // A box that never answers: "Timeout error!" as ever, then why and what to try.
    void silentBoxTimesOut() {
        BoxProcess box({"--silent"});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.Button1->click();
        QVERIFY2(
            form.Memo1->Text().startsWith("Timeout error!\r\nResult:\t\tUser break or error!\r\n"),
            qPrintable(form.Memo1->Text()));
        QVERIFY2(causeLine(form).startsWith("no reply accepted within 5 s: no reply to ") &&
                     causeLine(form).endsWith(
                         "; nothing came back; check the cable, or run halvern-dump --probe"),
                 qPrintable(form.Memo1->Text()));
        QVERIFY(isIdle(form));
    }

    void errorInsideTheRun() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        answer = dir.filePath("missing-folder/dump.bin");
        TForm1 form(QString{}, PortDumpRunner(), {1});
        form.Memo1->SetText("before");
        // The error box comes over a window that is ready for the next run.
        bool idleWhenShown = false;
        ErrorHandler::setPresenter([&](const QString& message) {
            shownErrors.append(message);
            idleWhenShown = isIdle(form);
        });
        form.Button1->click();
        QCOMPARE(shownErrors.size(), 1);
        QVERIFY(idleWhenShown);
        QVERIFY2(shownErrors[0].contains(*answer), qPrintable(shownErrors[0]));
        QVERIFY(isIdle(form));
        QVERIFY(portReleased(box.device()));
        // The status box says its cause too, under the result line (where the run stopped is in
        // the lines above); the tooltip has all of it.
        const QStringList shown = shownUnderResult(form);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].contains(*answer) && shownErrors[0].endsWith("): " + shown[0]),
                 qPrintable(shown[0] + " || " + shownErrors[0]));
        QVERIFY(toolTipLines(form).contains(shownErrors[0]));
    }
};

int main(int argc, char** argv) {
    HalvernApplication app(argc, argv);
    tst_MainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
