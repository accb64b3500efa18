#include "ResultLines.h"

namespace ResultLines {
namespace {

using LinesTaken = std::function<int(const QString&)>;

// The form of each part that is said, -1 for a part left to the tooltip.
QList<int> essentialForms(const QList<Part>& parts, int lines, const LinesTaken& linesTaken) {
    QList<int> chosen(parts.size(), -1);
    const auto essentialLines = [&] {
        int total = 0;
        for (qsizetype i = 0; i < parts.size(); ++i)
            if (chosen[i] >= 0)
                total += linesTaken(parts[i].forms[chosen[i]]);
        return total;
    };
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (parts[i].essential && !parts[i].forms.isEmpty())
            chosen[i] = 0;
    // Shorten the first part that can be shortened, until all essential parts fit.
    while (essentialLines() > lines) {
        qsizetype shorter = 0;
        while (shorter < parts.size() &&
               (chosen[shorter] < 0 || chosen[shorter] + 1 >= parts[shorter].forms.size()))
            ++shorter;
        if (shorter == parts.size())
            break;
        ++chosen[shorter];
    }
    // Still too much: the later essential parts go to the tooltip.
    for (qsizetype i = parts.size() - 1; i >= 0 && essentialLines() > lines; --i) {
        if (chosen[i] >= 0 && essentialLines() - linesTaken(parts[i].forms[chosen[i]]) > 0)
            chosen[i] = -1;
    }
    return chosen;
}

// The text cut at its last words until it fits, marked as cut.
QString cutToFit(const QString& text, int lines, const LinesTaken& linesTaken) {
    QString cut = text;
    while (!cut.isEmpty() && linesTaken(cut + QStringLiteral("…")) > lines) {
        const qsizetype space = cut.lastIndexOf(QLatin1Char(' '));
        cut.truncate(space > 0 ? space : cut.size() - 1);
    }
    return cut + QStringLiteral("…");
}

} // namespace

QStringList ClauseForms(const QString& text) {
    const QStringList clauses = text.split(QStringLiteral("; "));
    QStringList forms;
    for (qsizetype count = clauses.size(); count >= 1; --count)
        forms << clauses.mid(0, count).join(QStringLiteral("; "));
    return forms;
}

Fitted Fit(const QList<Part>& parts, int lines, const LinesTaken& linesTaken) {
    Fitted fitted;
    for (const Part& part : parts)
        if (!part.forms.isEmpty())
            fitted.all << part.forms.first();
    QList<int> chosen = essentialForms(parts, lines, linesTaken);
    int used = 0;
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (chosen[i] >= 0)
            used += linesTaken(parts[i].forms[chosen[i]]);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].essential || parts[i].forms.isEmpty())
            continue;
        for (qsizetype form = 0; form < parts[i].forms.size() && chosen[i] < 0; ++form) {
            const int taken = linesTaken(parts[i].forms[form]);
            if (used + taken <= lines) {
                chosen[i] = int(form);
                used += taken;
            }
        }
    }
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (chosen[i] < 0)
            continue;
        const QString& text = parts[i].forms[chosen[i]];
        fitted.shown << (linesTaken(text) > lines ? cutToFit(text, lines, linesTaken) : text);
    }
    return fitted;
}

} // namespace ResultLines
