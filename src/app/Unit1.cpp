#include "Unit1.h"

#include "Branding.h"
#include "ErrorHandler.h"
#include "MapStrip.h"
#include "OutputFile.h"
#include "PortTable.h"
#include "ResultLines.h"
#include "RunEnding.h"
#include "StatusLines.h"
#include "TJvLabel.h"
#include "TMemo.h"
#include "ui_Unit1.h"
#include "UserFolders.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <QTextCursor>
#include <QUrl>

TForm1* Form1 = nullptr;

namespace {

const char* const RangeStarts[] = {
    "0x0",      "0x100000", "0x200000", "0x300000", "0x400000", "0x500000", "0x600000", "0x700000",
    "0x800000", "0x900000", "0xA00000", "0xB00000", "0xC00000", "0xD00000", "0xE00000", "0xF00000"};
const char* const RangeEnds[] = {"0x100000", "0x200000", "0x300000", "0x400000",
                                 "0x500000", "0x600000", "0x700000", "0x800000",
                                 "0x900000", "0xA00000", "0xB00000", "0xC00000",
                                 "0xD00000", "0xE00000", "0xF00000", "0x1000000"};

// The list text with every occurrence of prefix removed, in either case, read in base.
qint64 NumberFromText(QString text, const QString& prefix, int base) {
    text.remove(prefix, Qt::CaseInsensitive);
    return text.toLongLong(nullptr, base);
}

} // namespace

TForm1::TForm1(const QString& versionText, DumpRunner runDump, const QList<int>& ports,
               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(std::make_unique<Ui::TForm1>()), m_runDump(std::move(runDump)) {
    // The layout is measured for MS Sans Serif; where it is missing, a face of about its width
    // keeps every text inside its control.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    ui->setupUi(this);
    Button1 = ui->Button1;
    Button2 = ui->Button2;
    Memo1 = ui->Memo1;
    ProgressBar1 = ui->ProgressBar1;
    ComboBox1 = ui->ComboBox1;
    JvLabel1 = ui->JvLabel1;
    Label1 = ui->Label1;
    ComboBox2 = ui->ComboBox2;
    ComboBox3 = ui->ComboBox3;
    Label2 = ui->Label2;
    MapStrip1 = ui->MapStrip1;

    setFixedSize(size());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    Memo1->document()->setDocumentMargin(1);
    Button2->hide();
    Label1->setText(QStringLiteral(HALVERN_COPYRIGHT));
    JvLabel1->URL = QStringLiteral(HALVERN_WEB_ADDRESS);
    // The address as one would type it, so the label says where a click goes.
    const QUrl address(JvLabel1->URL);
    QString path = address.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    JvLabel1->setText(address.host() + path);
    JvLabel1->setToolTip(JvLabel1->URL);
    QIcon icon;
    for (const char* size : {"48", "128"})
        icon.addFile(QStringLiteral(":/icons/halvern-%1.png").arg(QLatin1String(size)));
    setWindowIcon(icon);

    connect(Button1, &QPushButton::clicked, this,
            [this] { ErrorHandler::Guard([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    FormCreate(versionText, ports);
    CentreOnScreen();
}

void TForm1::CentreOnScreen() {
    if (const QScreen* where = screen())
        move(where->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate(const QString& versionText, const QList<int>& ports) {
    setWindowTitle(QStringLiteral("Halvern ") + versionText + QStringLiteral("  (Alpha)"));
    for (int n : ports)
        ComboBox1->addItem(PortTable::displayName(n));
    if (ComboBox1->count() == 0)
        ComboBox1->addItem(PortTable::displayName(1));
    ComboBox1->setCurrentIndex(0);
    for (const char* text : RangeStarts)
        ComboBox2->addItem(QString::fromLatin1(text));
    ComboBox2->setCurrentIndex(0);
    for (const char* text : RangeEnds)
        ComboBox3->addItem(QString::fromLatin1(text));
    ComboBox3->setCurrentIndex(0);
}

bool TForm1::FormCloseQuery() {
    StopRequested = true;
    return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A run still going ends at its next block and closes its port itself.
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::SetRunning(bool running) {
    Button1->setVisible(!running);
    Button2->setVisible(running);
    ComboBox1->setEnabled(!running);
    ComboBox2->setEnabled(!running);
    ComboBox3->setEnabled(!running);
}

QString TForm1::FirstSaveFolder() {
    return FirstSaveFolderFor(QCoreApplication::applicationDirPath());
}

QString TForm1::FirstSaveFolderFor(const QString& programFolder) {
    // Installed, the program's folder is not the user's to write into.
    return UserFolders::OwnedByUser(programFolder.toStdString()) ? programFolder : QDir::homePath();
}

void TForm1::Button1Click() {
    const qint64 start = NumberFromText(ComboBox2->currentText(), QStringLiteral("0x"), 16);
    const qint64 end = NumberFromText(ComboBox3->currentText(), QStringLiteral("0x"), 16);
    if (end <= start) {
        Memo1->SetText(QStringLiteral("Nothing to dump: the end %1 is not above the start %2.")
                           .arg(ComboBox3->currentText(), ComboBox2->currentText()));
        return;
    }
    SetRunning(true);
    try {
        RunDumpCommand();
    } catch (...) {
        SetRunning(false);
        throw;
    }
    SetRunning(false);
}

void TForm1::RunDumpCommand() {
    JvSaveDialog1.FileName = ComboBox2->currentText() + QLatin1Char('-') + ComboBox3->currentText();
    JvSaveDialog1.DefaultExt = QStringLiteral("*.bin");
    JvSaveDialog1.Filter = QStringLiteral("Halvern|*.bin");
    JvSaveDialog1.FilterIndex = 0;
    if (JvSaveDialog1.InitialDir.isEmpty())
        JvSaveDialog1.InitialDir = FirstSaveFolder();
    JvSaveDialog1.Title = windowTitle();
    if (!JvSaveDialog1.Execute(this) || JvSaveDialog1.FileName.isEmpty())
        return;
    const qint64 start = NumberFromText(ComboBox2->currentText(), QStringLiteral("0x"), 16);
    const qint64 end = NumberFromText(ComboBox3->currentText(), QStringLiteral("0x"), 16);
    const int portNumber = int(NumberFromText(ComboBox1->currentText(), QStringLiteral("COM"), 10));
    // A CANCEL from after the end of an earlier run must not end this one.
    StopRequested = false;
    MapStrip1->reset(start, end);
    m_mapStart = m_mapNext = start;
    m_mapEnd = end;
    m_mapReread = false;
    m_lastPass.reset();
    m_resumeCommand = ResumeCommand(portNumber, start, end, JvSaveDialog1.FileName);
    Memo1->setToolTip({}); // the last run's
    const DumpReport report =
        m_runDump(*this, portNumber, OutputFile::pathFromText(JvSaveDialog1.FileName), start, end,
                  StopRequested);
    ShowEnding(report);
    const QString map = FinishMap(JvSaveDialog1.FileName, report.unstableBlocks);
    // The status box is narrow: the file's name without its folder.
    const QString name = QFileInfo(JvSaveDialog1.FileName).fileName();
    ShowResult(report, name, map);
    // A failure of the port or a file is an error of the program as well: its box shows it,
    // over a window that is ready for the next run.
    if (report.outcome == DumpOutcome::Failed) {
        SetRunning(false);
        const QString next = NextStepAfterFailure(report, name);
        ErrorHandler::Show(next.isEmpty() ? report.reason
                                          : report.reason + QStringLiteral("; ") + next +
                                                QStringLiteral(":\n\n") + m_resumeCommand);
    }
}

void TForm1::ShowEnding(const DumpReport& report) {
    const ProgressBarScale scale(m_mapEnd - m_mapStart);
    switch (report.outcome) {
    case DumpOutcome::Completed:
        if (m_lastPass)
            Memo1->SetText(StatusLines::Finished(*m_lastPass, report.elapsedMs));
        ProgressBar1->setRange(0, scale.maximum());
        ProgressBar1->setValue(scale.maximum());
        break;
    case DumpOutcome::TimedOut:
        Memo1->SetText(QStringLiteral("Timeout error!"));
        ProgressBar1->setValue(0);
        break;
    case DumpOutcome::Cancelled:
    case DumpOutcome::Stalled:
        ProgressBar1->setValue(0);
        break;
    case DumpOutcome::Refused:
    case DumpOutcome::Failed:
        break;
    }
}

namespace {

using ResultLines::ClauseForms;
using ResultLines::Part;

// A failure's reason without where the dump stopped ("The dump into X stopped at 0x600 (1536
// bytes kept): "), which the status lines above it and the next step say.
QString causeOfFailure(const QString& reason) {
    static const QString kept = QStringLiteral(" bytes kept): ");
    const qsizetype at = reason.indexOf(kept);
    return at < 0 ? QString() : reason.mid(at + kept.size());
}

QList<Part> partsOfFailure(const DumpReport& report, const QString& name) {
    QStringList forms{report.reason};
    if (const QString cause = causeOfFailure(report.reason); !cause.isEmpty())
        forms << cause;
    QList<Part> parts{{forms, true}};
    if (const QString next = TForm1::NextStepAfterFailure(report, name); !next.isEmpty())
        parts << Part{{next}, true};
    return parts;
}

QList<Part> partsOfCompleted(const DumpReport& report, const QString& name, const QFont& font,
                             int width) {
    // halvern-dump's words, a line for each thing they say: the file and its digest first.
    const QString digest = QString::fromLatin1(report.sha256.toHex());
    const qint64 bytes = report.resumedBytes + report.bytesWritten;
    const auto fileLine = [&](const QString& shownName) {
        return QStringLiteral("%1: %2 bytes, SHA-256 %3").arg(shownName).arg(bytes).arg(digest);
    };
    const QString elided = QFontMetrics(font).elidedText(name, Qt::ElideMiddle, width / 2);
    QList<Part> parts{{{fileLine(name), fileLine(elided)}, true}};
    parts << Part{{QStringLiteral("%1 %2 dropped")
                       .arg(report.droppedReplies)
                       .arg(report.droppedReplies == 1 ? QStringLiteral("reply")
                                                       : QStringLiteral("replies"))}};
    if (const QString unstable = RunEnding::UnstableBlocks(report); !unstable.isEmpty())
        parts << Part{{unstable}};
    return parts;
}

} // namespace

QString TForm1::NextStepAfterFailure(const DumpReport& report, const QString& name) {
    // The window cannot resume; halvern-dump can, from the same file.
    if (report.resumedBytes + report.bytesWritten == 0)
        return {};
    return QStringLiteral("the blocks read so far are in %1; halvern-dump --resume goes on")
        .arg(name);
}

QString TForm1::ResumeCommand(int port, qint64 start, qint64 end, const QString& path) {
    QString quoted = QDir::toNativeSeparators(path);
    if (quoted.contains(QLatin1Char(' ')) || quoted.contains(QLatin1Char('\'')))
        quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    return QStringLiteral("halvern-dump --port %1 --start %2 --end %3 -o %4 --resume")
        .arg(PortTable::displayName(port), HexText(start), HexText(end), quoted);
}

void TForm1::ShowResult(const DumpReport& report, const QString& name, const QString& map) {
    const bool created = report.outcome == DumpOutcome::Completed;
    const QString outcome =
        created ? QStringLiteral("Dump created!") : QStringLiteral("User break or error!");
    const QString result = QStringLiteral("Result:\t\t") + outcome;
    QList<Part> parts;
    if (created)
        parts = partsOfCompleted(report, name, Memo1->font(), Memo1->width());
    else if (report.outcome == DumpOutcome::Failed)
        parts = partsOfFailure(report, name);
    else
        parts << Part{ClauseForms(RunEnding::Reason(report, name)), true};
    if (!map.isEmpty())
        parts << Part{{map}};
    if (const QString console = RunEnding::ConsoleLearnt(report.console);
        created && !console.isEmpty())
        parts << Part{{console}};
    const ResultLines::Fitted fitted =
        ResultLines::Fit(parts, Memo1->LinesShown() - Memo1->LinesTaken(result),
                         [this](const QString& line) { return Memo1->LinesTaken(line); });
    // The whole of it in the tooltip, with the status lines the box no longer shows.
    QStringList tip;
    for (const QString& line : Memo1->Text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        tip << line.simplified().toHtmlEscaped();
    tip << QStringLiteral("Result: ") + outcome;
    for (const QString& line : fitted.all)
        tip << line.toHtmlEscaped();
    if (report.outcome == DumpOutcome::Failed && !NextStepAfterFailure(report, name).isEmpty())
        tip << m_resumeCommand.toHtmlEscaped();
    Memo1->setToolTip(QStringLiteral("<qt>") + tip.join(QStringLiteral("<br>")) +
                      QStringLiteral("</qt>"));
    Memo1->SetText(Memo1->Text() + QStringLiteral("\r\n") + result + QStringLiteral("\r\n") +
                   fitted.shown.join(QStringLiteral("\r\n")));
    Memo1->ShowEnd();
}

void TForm1::blockKept(qint64 address, const QByteArray& bytes) {
    m_mapReread = m_mapReread || address != m_mapNext;
    m_mapNext = address + bytes.size();
    MapStrip1->addBlock(address, bytes);
    // The whole strip: on X11 its own update of one cell left the other cells unpainted. Qt
    // paints it once for all the blocks kept between two looks at the event queue.
    MapStrip1->update();
}

QString TForm1::FinishMap(const QString& fileName, const QList<qint64>& unstableBlocks) {
    if (m_mapReread) {
        // The file holds each block as it was read last.
        MapStrip1->reset(m_mapStart, m_mapEnd);
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly)) {
            for (qint64 address = m_mapStart;;) {
                const QByteArray block = file.read(MemoryMap::BlockSize);
                if (block.isEmpty())
                    break;
                MapStrip1->addBlock(address, block);
                address += block.size();
            }
        }
    }
    MapStrip1->finish();
    MapStrip1->markUnstable(unstableBlocks);
    MapStrip1->update();
    return MapStrip1->builder().regions().isEmpty() ? QString() : MapStrip1->summaryText();
}

void TForm1::Button2Click() {
    StopRequested = true;
}

void TForm1::passStarted(const Pass& pass) {
    m_lastPass = pass;
    Memo1->SetText(StatusLines::Running(pass));
    const ProgressBarScale scale(pass.end - pass.start);
    ProgressBar1->setRange(0, scale.maximum());
    ProgressBar1->setValue(scale.of(pass.offset - pass.start));
}

void TForm1::processEvents() {
    QCoreApplication::processEvents();
}
