#pragma once

#include <functional>
#include <QList>
#include <QString>
#include <QStringList>

// What the window says under its result line, fitted to the status box: the box shows a few
// lines and has no scroll bars, so what does not fit whole goes to the box's tooltip, which
// always holds all of it.
namespace ResultLines {

// One thing to say, in the forms it can take, the fullest first. The essential ones are said in
// the box in their fullest form that lets all essential ones fit; the others where room is left.
struct Part {
    QStringList forms;
    bool essential = false;
};

// A text's forms from its clauses: all of them, then one fewer, down to the first clause alone.
QStringList ClauseForms(const QString& text);

struct Fitted {
    QStringList shown; // the box's lines under the result, in order
    QStringList all;   // every part in its fullest form: the tooltip's
};

// Fits the parts into `lines` box lines; linesTaken says how many box lines one text takes.
// An essential part whose shortest form still does not fit is cut at a word, marked with "…";
// nothing is ever cut inside a box line.
Fitted Fit(const QList<Part>& parts, int lines,
           const std::function<int(const QString&)>& linesTaken);

} // namespace ResultLines
