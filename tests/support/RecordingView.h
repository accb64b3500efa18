#pragma once

#include "PortRun.h"
#include "PortControl.h"
#include "TAfComPort.h"

#include <functional>
#include <QCoreApplication>
#include <QStringList>

// A front end for the engine that remembers what the run showed.
class RecordingView : public DumpView {
public:
    RecordingView() { SetUpComPort(com); }

    TAfComPort com;
    QStringList statuses;
    int minimum = 0, maximum = 100, position = 0;
    int passes = 0;
    QList<Pass> passFigures;
    // Called at every event processing step with the number of the pass.
    std::function<void(int)> onEvents;

    void setStatusText(const QString& text) override { statuses.append(text); }
    void setProgressRange(int min, int max) override {
        minimum = min;
        maximum = max;
    }
    void setProgressPosition(int pos) override { position = pos; }
    void processEvents() override {
        ++passes;
        if (onEvents)
            onEvents(passes);
        QCoreApplication::processEvents();
    }
    void passStarted(const Pass& pass) override { passFigures.append(pass); }
};
