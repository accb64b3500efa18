#pragma once

#include <QMap>
#include <QString>

// What the link carried since the last kept block (or the start): for a message that says
// what the box sent when a run ends without the blocks it asked for.
struct ExchangeRecord {
    int requests = 0;
    int missing = 0;            // requests nothing came back for
    QMap<int, int> lengths;     // characters of a reply → how many replies had them
    QMap<QString, int> dropped; // why replies were dropped → how many
};

// The record in words, for example "31 replies of 1886 characters (1882 expected)".
QString DescribeRecord(const ExchangeRecord& record);
