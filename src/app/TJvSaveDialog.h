#pragma once

#include <functional>
#include <optional>
#include <QString>

class QWidget;

// The save-file dialog: the settings written before each use, and Execute().
class TJvSaveDialog {
public:
    QString FileName;   // suggested on entry, chosen on return
    QString DefaultExt; // "*.bin" or "bin"
    QString Filter;     // "Description|pattern[|Description|pattern...]"
    int FilterIndex = 0;
    QString InitialDir;
    QString Title;

    // True when a file name was chosen; it is then in FileName. Never asks before overwriting.
    bool Execute(QWidget* parent = nullptr);

    // Tests answer the dialog without showing it: nullopt is a cancelled dialog.
    using Answerer = std::function<std::optional<QString>(const TJvSaveDialog&)>;
    static void setAnswerer(Answerer answerer);

    // The Qt filter text for Filter: "Halvern (*.bin)".
    QString qtFilter() const;
};
