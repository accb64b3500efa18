#include "TJvSaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

namespace {
TJvSaveDialog::Answerer answerer;
}

void TJvSaveDialog::setAnswerer(Answerer a) {
    answerer = std::move(a);
}

QString TJvSaveDialog::qtFilter() const {
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters.append(QStringLiteral("%1 (%2)").arg(parts[i], parts[i + 1]));
    return filters.join(QStringLiteral(";;"));
}

bool TJvSaveDialog::Execute(QWidget* parent) {
    std::optional<QString> chosen;
    if (answerer) {
        chosen = answerer(*this);
    } else {
        QFileDialog dialog(parent, Title, InitialDir, qtFilter());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        QString extension = DefaultExt;
        extension.remove(QStringLiteral("*.")).remove(QLatin1Char('.'));
        dialog.setDefaultSuffix(extension);
        const QStringList filters = qtFilter().split(QStringLiteral(";;"));
        if (FilterIndex >= 0 && FilterIndex < filters.size())
            dialog.selectNameFilter(filters[FilterIndex]);
        dialog.selectFile(FileName);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().first();
    }
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}
