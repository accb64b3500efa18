#include "ErrorHandler.h"
#include "PortControl.h"
#include "PortTable.h"
#include "support/BoxProcess.h"
#include "support/PortEnvironment.h"
#include "support/PtyPeer.h"
#include "support/TestFiles.h"
#include "TJvLabel.h"
#include "TMemo.h"
#include "Unit1.h"
#include "VersionText.h"

#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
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
        namePort(1, QStringLiteral("/nonexistent/halvern-tty")); // nothing of the machine
        shownErrors.clear();
        dialogs.clear();
        answer = dir.filePath("dump.bin");
        QFile::remove(*answer);
        ErrorHandler::setPresenter([this](const QString& message) { shownErrors.append(message); });
        TJvSaveDialog::setAnswerer([this](const TJvSaveDialog& dialog) {
            dialogs.append(dialog);
            return answer;
        });
        CancelRequested = false;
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
        TForm1 form(GetVersionText());
        QCOMPARE(form.windowTitle(), QStringLiteral("Halvern 1.00 Build 7  (Alpha)"));
        TForm1 bare{QString()};
        QCOMPARE(bare.windowTitle(), QStringLiteral("Halvern   (Alpha)"));
        QCOMPARE(form.size(), QSize(336, 126));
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
        TForm1 form(QStringLiteral("1.00 Build 7"));
        QCOMPARE(items(form.ComboBox1), listed);
        QCOMPARE(form.ComboBox1->currentIndex(), 0);
        QVERIFY(!form.AfComPort1.Active()); // not opened at start-up
    }

    void rangeLists() {
        TForm1 form(QString{});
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
        TForm1 form(QString{});
        form.show();
        QVERIFY(form.close());
        QVERIFY(CancelRequested);
        QVERIFY(!form.AfComPort1.Active());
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
        TForm1 form(QString{});
        form.ComboBox2->setCurrentIndex(startIndex);
        form.ComboBox3->setCurrentIndex(endIndex);
        form.Memo1->SetText("before");
        form.Button1->click();
        QVERIFY(dialogs.isEmpty());
        QCOMPARE(form.Memo1->Text(), QStringLiteral("before"));
        QVERIFY(isIdle(form));
    }

    // Centred on the screen, with the program's icon, and a link that says where it goes.
    void placeIconAndLink() {
        TForm1 form(QStringLiteral("1.00 Build 7"));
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
        TForm1 form(QStringLiteral("1.00 Build 7"));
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
        TForm1 form(QString{});
        chooseEnd(form, "0x1000");
        bool sawRunning = false;
        QTimer probe;
        connect(&probe, &QTimer::timeout, [&] { sawRunning = sawRunning || isRunning(form); });
        probe.start(20);
        form.Button1->click();
        QVERIFY(sawRunning);
        QVERIFY(isIdle(form));
        QVERIFY2(form.Memo1->Text().endsWith("\r\nResult:\t\tDump created!"),
                 qPrintable(form.Memo1->Text()));
        QVERIFY(form.Memo1->Text().startsWith("Offset:\t\t00001000\r\nSize:\t\t3 kB\r\n"));
        QCOMPARE(readFile(*answer), BoxProcess::pattern(0, 0x1000));
        QCOMPARE(form.ProgressBar1->value(), form.ProgressBar1->maximum());
        QVERIFY(!form.AfComPort1.Active());
        QVERIFY(shownErrors.isEmpty());
    }

    void cancelledDump() {
        BoxProcess box({"--line", "paced"});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{});
        form.show();
        QTimer::singleShot(600, form.Button2, &QPushButton::click);
        form.Button1->click();
        QVERIFY2(form.Memo1->Text().endsWith("\r\nResult:\t\tUser break or error!"),
                 qPrintable(form.Memo1->Text()));
        QVERIFY(isIdle(form));
        const QByteArray kept = readFile(*answer);
        QVERIFY(kept.size() > 0 && kept.size() % 512 == 0);
        QCOMPARE(kept, BoxProcess::pattern(0, quint32(kept.size())));
        QCOMPARE(form.ProgressBar1->value(), 0);
    }

    void closingDuringARun() {
        BoxProcess box({"--line", "paced"});
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        TForm1 form(QString{});
        form.show();
        QTimer::singleShot(600, &form, &QWidget::close);
        form.Button1->click();
        QVERIFY(form.Memo1->Text().endsWith("User break or error!"));
        QVERIFY(!form.AfComPort1.Active());
        QVERIFY(shownErrors.isEmpty());
    }

    void portThatCannotBeOpenedKeepsFile() {
        QFile existing(*answer);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("precious");
        existing.close();
        TForm1 form(QString{});
        form.Button1->click();
        QVERIFY(form.Memo1->Text().endsWith("\r\nResult:\t\tUser break or error!"));
        QCOMPARE(readFile(*answer), QByteArray("precious"));
        QVERIFY(isIdle(form));
    }

    void errorInsideTheRun() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        namePort(1, box.device());
        answer = dir.filePath("missing-folder/dump.bin");
        TForm1 form(QString{});
        form.Memo1->SetText("before");
        form.Button1->click();
        QCOMPARE(shownErrors.size(), 1);
        QVERIFY2(shownErrors[0].contains(*answer), qPrintable(shownErrors[0]));
        QVERIFY(isIdle(form));
        QVERIFY(!form.AfComPort1.Active());
        QVERIFY(!form.Memo1->Text().contains("Result:"));
    }
};

int main(int argc, char** argv) {
    HalvernApplication app(argc, argv);
    tst_MainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainwindow.moc"
