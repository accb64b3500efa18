#pragma once

#include "PortRun.h"
#include "TAfComPort.h"
#include "TJvSaveDialog.h"

#include <memory>
#include <QWidget>

namespace Ui {
class TForm1;
}
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class TJvLabel;
class TMemo;

// The main window.
class TForm1 : public QWidget, private DumpView {
    Q_OBJECT
public:
    // versionText is what the caption shows between "Halvern" and "(Alpha)".
    explicit TForm1(const QString& versionText, QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button1;
    QPushButton* Button2;
    TMemo* Memo1;
    TAfComPort AfComPort1;
    QProgressBar* ProgressBar1;
    QComboBox* ComboBox1;
    TJvSaveDialog JvSaveDialog1;
    TJvLabel* JvLabel1;
    QLabel* Label1;
    QComboBox* ComboBox2;
    QComboBox* ComboBox3;
    QLabel* Label2;

    void Button1Click();
    void Button2Click();
    // The folder the save dialog opens in on its first use: the program's folder when it is the
    // user's own, else the home folder.
    static QString FirstSaveFolder();
    static QString FirstSaveFolderFor(const QString& programFolder);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const QString& versionText);
    bool FormCloseQuery();
    void FormClose();
    void SetRunning(bool running);
    void CentreOnScreen();
    void RunDumpCommand();

    void setStatusText(const QString& text) override;
    void setProgressRange(int minimum, int maximum) override;
    void setProgressPosition(int position) override;
    void processEvents() override;

    std::unique_ptr<Ui::TForm1> ui;
};

extern TForm1* Form1;
