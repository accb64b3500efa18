#include "BoxFlags.h"

#include <QCommandLineParser>

BoxFlags ParseBoxFlags(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOption(QCommandLineOption(QStringList{"h", "help"}));
    for (const std::string& name : box::switchFlags())
        parser.addOption(QCommandLineOption(QString::fromStdString(name)));
    for (const std::string& name : box::valueFlags())
        parser.addOption(
            QCommandLineOption(QString::fromStdString(name), {}, QStringLiteral("value")));
    BoxFlags flags;
    if (!parser.parse(QStringList{QStringLiteral("halvern-box")} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        flags.problem = unknown.isEmpty() ? parser.errorText().toStdString()
                                          : "unknown option --" + unknown.first().toStdString();
        return flags;
    }
    if (!parser.positionalArguments().isEmpty()) {
        flags.problem = "unknown argument " + parser.positionalArguments().first().toStdString();
        return flags;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        flags.help = true;
        return flags;
    }
    flags.problem = box::applyFlags(
        flags.options,
        [&](const std::string& name) { return parser.isSet(QString::fromStdString(name)); },
        [&](const std::string& name) {
            return parser.value(QString::fromStdString(name)).toStdString();
        });
    return flags;
}
