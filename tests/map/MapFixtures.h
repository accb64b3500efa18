#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Blocks and headers that the map tests build their dumps from.
namespace MapFixtures {

QByteArray Filled(int size, char byte);
// Bytes that look random (a fixed generator, so failures repeat), compressed-looking.
QByteArray Noise(int size, quint32 seed = 1);
// Printable text of the given size, like a boot environment.
QByteArray Text(int size);
// Small little-endian numbers: a table, neither text nor compressed.
QByteArray Table(int size);
// A real stream from the tool: the output of `program arguments` fed `input`, or empty when
// the program is missing.
QByteArray Run(const QString& program, const QStringList& arguments, const QByteArray& input = {});
bool Have(const QString& program);

// A whole gzip stream of `text` in one stored deflate block, made without the gzip tool.
QByteArray TinyGzip(const QByteArray& text = "hello");
// The bytes of a UBI erase counter header with its CRC.
QByteArray UbiHeader();

// `bytes` written over `image` at `offset` (the image grows when needed).
void Place(QByteArray& image, qsizetype offset, const QByteArray& bytes);

} // namespace MapFixtures
