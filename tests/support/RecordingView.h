#pragma once

#include "PortControl.h"
#include "PortRun.h"
#include "TAfComPort.h"

#include <functional>
#include <QCoreApplication>
#include <QStringList>

// A front end for the engine that remembers what the run showed.
class RecordingView : public DumpView {
public:
    RecordingView() { SetUpComPort(com); }

    TAfComPort com;
    int passes = 0;
    QList<Pass> passFigures;
    // Called at every event processing step with the number of the pass.
    std::function<void(int)> onEvents;

    void processEvents() override {
        ++passes;
        if (onEvents)
            onEvents(passes);
        QCoreApplication::processEvents();
    }
    void passStarted(const Pass& pass) override { passFigures.append(pass); }
};
