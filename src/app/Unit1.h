#pragma once

#include "DumpRun.h"
#include "DumpRunner.h"
#include "TJvSaveDialog.h"

#include <atomic>
#include <memory>
#include <optional>
#include <QList>
#include <QWidget>

namespace Ui {
class TForm1;
}
class MapStrip;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class TJvLabel;
class TMemo;

// The main window. Its collaborators are handed in: main() hands it the runner over a serial
// port and the ports that can be opened, tests hand it fakes, so that nothing here reaches a
// port of the machine on its own.
class TForm1 : public QWidget, private DumpView {
    Q_OBJECT
public:
    // versionText is what the caption shows between "Halvern" and "(Alpha)". runDump runs every
    // dump of the window; ports are the port numbers its list offers (COM1 when there are none).
    TForm1(const QString& versionText, DumpRunner runDump, const QList<int>& ports,
           QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1;
    QPushButton* Button2;
    TMemo* Memo1;
    QProgressBar* ProgressBar1;
    QComboBox* ComboBox1;
    TJvSaveDialog JvSaveDialog1;
    TJvLabel* JvLabel1;
    QLabel* Label1;
    QComboBox* ComboBox2;
    QComboBox* ComboBox3;
    QLabel* Label2;
    // What the dump holds, filled in as blocks are kept.
    MapStrip* MapStrip1;

    void Button1Click();
    void Button2Click();
    // The folder the save dialog opens in on its first use: the program's folder when it is the
    // user's own, else the home folder.
    static QString FirstSaveFolder();
    static QString FirstSaveFolderFor(const QString& programFolder);
    // What to do after a run that failed once it had kept blocks (in the file `name`); empty
    // when it kept none.
    static QString NextStepAfterFailure(const DumpReport& report, const QString& name);
    // The command that goes on with a dump of the window's into `path`, as a shell takes it.
    static QString ResumeCommand(int port, qint64 start, qint64 end, const QString& path);

    // The window's stop request, handed to every run: set by CANCEL and by closing the window,
    // cleared when a run starts and by the run when it stops.
    std::atomic<bool> StopRequested{false};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const QString& versionText, const QList<int>& ports);
    bool FormCloseQuery();
    void SetRunning(bool running);
    void CentreOnScreen();
    void RunDumpCommand();
    // The result line, and under it the cause or what the file holds, then the map's line and
    // what was learnt of the console, as much as the box shows whole; all of it in its tooltip.
    void ShowResult(const DumpReport& report, const QString& name, const QString& map);
    // The strip once the run has ended, from the file itself when the run took blocks back and
    // read them again, with the blocks that changed between reads shown unstable; its line.
    QString FinishMap(const QString& fileName, const QList<qint64>& unstableBlocks);

    // The status box and the progress bar once the run has ended.
    void ShowEnding(const DumpReport& report);

    void passStarted(const Pass& pass) override;
    void processEvents() override;
    void blockKept(qint64 address, const QByteArray& bytes) override;

    std::unique_ptr<Ui::TForm1> ui;
    DumpRunner m_runDump;
    qint64 m_mapStart = 0, m_mapEnd = 0;
    qint64 m_mapNext = 0;           // the address of the block that follows those the strip holds
    bool m_mapReread = false;       // a block came again: the strip counted some bytes twice
    std::optional<Pass> m_lastPass; // the run's last pass shown
    QString m_resumeCommand;        // halvern-dump's command that goes on with this run
};

// The program's one window, as main() made it; null without one. The error box opens over it
// when no window of the program is active, as when a long dump fails while the user works in
// another program.
extern TForm1* Form1;
