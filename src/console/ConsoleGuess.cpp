#include "ConsoleGuess.h"

#include <QList>
#include <QRegularExpression>

namespace console {
namespace {

struct Console {
    const char* name;
    const char* dialect;
};
const Console UBoot{"U-Boot", "md.b"};
const Console Cfe{"CFE", "dm"};
const Console RedBoot{"RedBoot", "dump"};
const Console Shell{"a Linux shell", "hexdump"};

// A line of an answer that only this console prints, as its manual shows it. The words of an
// error or a banner, not a prompt: an echo of the request never matches one.
struct AnswerRule {
    Console console;
    QRegularExpression line;
};

const QList<AnswerRule>& answerRules() {
    static const QList<AnswerRule> rules = {
        // "Unknown command '400' - try 'help'" (older ones add " without arguments for list of
        // all known commands"); `version`: "U-Boot 2020.01 (Jan 06 2020 - 20:56:31 +0100)";
        // `help`: "md        - memory display"; "?         - alias for 'help'".
        {UBoot, QRegularExpression(QStringLiteral("Unknown command '[^']*' - try 'help'"))},
        {UBoot, QRegularExpression(QStringLiteral("\\bU-Boot (SPL )?\\d+\\.\\d+"))},
        {UBoot, QRegularExpression(QStringLiteral("^\\s*md\\s+- memory display"))},
        {UBoot, QRegularExpression(QStringLiteral("^\\s*\\?\\s+- alias for 'help'"))},
        // "Invalid command: "400"", then "Available commands: ..."; every command ends with
        // "*** command status = -1"; `version`: "CFE version 1.0.37 for BCM947XX (32bit,SP,LE)".
        {Cfe, QRegularExpression(QStringLiteral("\\*\\*\\* command status = -?\\d+"))},
        {Cfe, QRegularExpression(QStringLiteral("Invalid command: \""))},
        {Cfe, QRegularExpression(QStringLiteral("\\bCFE version \\d"))},
        // "** Error: Illegal command: "400""; `version`: "RedBoot(tm) bootstrap and debug
        // environment [ROM]"; `help`: "Display (hex dump) a range of memory".
        {RedBoot, QRegularExpression(QStringLiteral("\\*\\* Error: Illegal command: \""))},
        {RedBoot, QRegularExpression(QStringLiteral("\\bRedBoot\\(tm\\)"))},
        {RedBoot, QRegularExpression(QStringLiteral("Display \\(hex dump\\) a range of memory"))},
        // BusyBox ash and dash "sh: 400: not found" ("-sh: ", "sh: 1: 400: not found"), bash
        // "bash: 400: command not found", mksh "...: 400: inaccessible or not found", zsh
        // "zsh: command not found: 400"; only for a word the probe sent, so that a message of
        // another console about some other name is not taken for a shell's.
        {Shell, QRegularExpression(QStringLiteral(
                    ": (\\d+: )?(400|version|help|\\?): (command |inaccessible or )?not found"))},
        {Shell, QRegularExpression(QStringLiteral("command not found: (400|version|help|\\?)"))},
        {Shell, QRegularExpression(QStringLiteral("\\bBusyBox v\\d"))},
        {Shell, QRegularExpression(QStringLiteral("\\bGNU bash, version \\d"))},
        {Shell, QRegularExpression(QStringLiteral("^Built-in commands:"))},
    };
    return rules;
}

// The prompt a console prints when it waits for the next command: "=> ", "CFE> ", ...
struct PromptRule {
    Console console;
    QByteArrayList endings;
};

const QList<PromptRule>& promptRules() {
    // U-Boot first: its "U-Boot# " would otherwise be a shell's "# ".
    static const QList<PromptRule> rules = {
        {UBoot, {"=> ", "U-Boot> ", "U-Boot# "}},
        {Cfe, {"CFE> "}},
        {RedBoot, {"RedBoot> "}},
        {Shell, {"# ", "$ "}},
    };
    return rules;
}

QList<QByteArray> linesOf(const QByteArray& answer) {
    QList<QByteArray> lines;
    for (const QByteArray& line : answer.split('\n')) {
        for (const QByteArray& part : line.split('\r'))
            if (!part.trimmed().isEmpty())
                lines.append(part);
    }
    return lines;
}

ConsoleGuess guessOf(const Console& console, const QByteArray& line, bool byPrompt) {
    return {QString::fromLatin1(console.name), QString::fromLatin1(console.dialect),
            QString::fromLatin1(line), byPrompt};
}

// The text after the answer's last line end: the prompt, when the console printed one.
std::optional<ConsoleGuess> guessFromPrompt(const QByteArray& answer) {
    const qsizetype end = std::max(answer.lastIndexOf('\n'), answer.lastIndexOf('\r'));
    const QByteArray last = answer.mid(end + 1);
    if (last.trimmed().isEmpty())
        return std::nullopt;
    for (const PromptRule& rule : promptRules()) {
        for (const QByteArray& ending : rule.endings)
            if (last.endsWith(ending))
                return guessOf(rule.console, last, true);
    }
    return std::nullopt;
}

} // namespace

std::optional<ConsoleGuess> GuessConsole(const QByteArray& answer) {
    QByteArray text = answer;
    text.removeIf([](char c) { return c == '\0'; });
    const QList<QByteArray> lines = linesOf(text);
    for (const AnswerRule& rule : answerRules()) {
        for (const QByteArray& line : lines)
            if (rule.line.match(QString::fromLatin1(line)).hasMatch())
                return guessOf(rule.console, line.trimmed(), false);
    }
    return guessFromPrompt(text);
}

QByteArrayList HarmlessQuestions() {
    return {"version", "help", "?"};
}

QByteArray QuestionText(const QByteArray& question) {
    return question + '\r';
}

} // namespace console
