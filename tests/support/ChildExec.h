#pragma once

#include <cstdlib>
#include <QByteArray>
#include <QList>
#include <unistd.h>
#include <vector>

// In a child made with fork(): becomes the program arguments[0] with its arguments as these
// bytes (a file name need not be valid text), with COM1 on `com1` when given.
[[noreturn]] inline void ExecWith(QList<QByteArray> arguments, const QByteArray& com1 = {}) {
    if (!com1.isEmpty())
        setenv("HALVERN_COM1", com1.constData(), 1);
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}
