#include "RecordText.h"

#include "MemoryRead.h"

#include <algorithm>
#include <QList>
#include <QStringList>

namespace {

// The lengths of the replies, the commonest first.
QString lengthsText(const ExchangeRecord& r, int replies) {
    QList<std::pair<int, int>> lengths; // how many, characters
    for (auto it = r.lengths.cbegin(); it != r.lengths.cend(); ++it)
        lengths.append({it.value(), it.key()});
    std::sort(lengths.begin(), lengths.end(), [](auto a, auto b) { return a.first > b.first; });
    if (lengths.isEmpty())
        return QStringLiteral("%1 requests").arg(r.requests);
    if (lengths.size() == 1)
        return QStringLiteral("%1 %2 of %3 characters")
            .arg(replies)
            .arg(replies == 1 ? "reply" : "replies")
            .arg(lengths.first().second);
    QStringList parts;
    for (qsizetype i = 0; i < qMin<qsizetype>(3, lengths.size()); ++i)
        parts.append(QStringLiteral("%1 of %2").arg(lengths[i].first).arg(lengths[i].second));
    if (lengths.size() > 3)
        parts.append(QStringLiteral("%1 of other lengths").arg(lengths.size() - 3));
    return QStringLiteral("%1 replies: %2 characters").arg(replies).arg(parts.join(", "));
}

QString commonestDrop(const ExchangeRecord& r) {
    QString commonest;
    int most = 0;
    for (auto it = r.dropped.cbegin(); it != r.dropped.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    return commonest;
}

} // namespace

QString DescribeRecord(const ExchangeRecord& r) {
    const int replies = r.requests - r.missing;
    if (replies == 0)
        return r.requests == 0 ? QStringLiteral("nothing was asked")
                               : QStringLiteral("no reply to %1 requests").arg(r.requests);
    QString text = lengthsText(r, replies);
    text += QStringLiteral(" (%1 expected)").arg(MemoryRead::AcceptedReplyLength);
    if (r.missing > 0)
        text += QStringLiteral(", %1 requests unanswered").arg(r.missing);
    const QString commonest = commonestDrop(r);
    // Another length is what the figures above say already.
    if (!commonest.isEmpty() && commonest != QLatin1String("another length"))
        text += QStringLiteral("; most were dropped for %1").arg(commonest);
    return text;
}
