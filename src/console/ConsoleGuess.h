#pragma once

// Which console a box offers, told from what it answers to harmless requests: a 400 read it
// does not know, "version", "help" and "?". Each console words its errors, banners and prompt
// its own way, and those words are what is read here. Pure functions over text, so that the
// probe of halvern-dump and the window tell a console by the same rule.

#include <optional>
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace console {

struct ConsoleGuess {
    QString console;  // "U-Boot", "CFE", "RedBoot", "a Linux shell"
    QString dialect;  // the dialect that dumps it: "md.b", "dm", "dump", "hexdump"
    QString evidence; // the line of the answer that tells it, as it came
    // Told only by the prompt after the answer, which another console could also print.
    bool byPromptOnly = false;
};

// What `answer` (everything a console sent back for one request, echo and prompt included)
// says of the console; nothing when it names none of those known. An answer that names a
// console in its words wins over a prompt.
std::optional<ConsoleGuess> GuessConsole(const QByteArray& answer);

// The 400 read itself ends with CR LF, as the 400 console needs: U-Boot takes the LF for an
// empty line, which runs nothing after a command it did not know (it forgets a command that
// failed), so the read answered "Unknown command" is not run again.
//
// The requests asked after the 400 read when its answer named no console, in this order: they
// read nothing and change nothing on any of the consoles. Each is ended with CR alone, because
// a bootloader takes CR and LF each as a line end and runs an empty line as the last command
// again. A shell names itself in its answer to the 400 read already, so "?" (a glob to a
// shell) is only asked of a console that did not.
QByteArrayList HarmlessQuestions();
QByteArray QuestionText(const QByteArray& question);

} // namespace console
