#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>

// The server's own public lines, laid out as a client's ("^M[" time "] "
// name " - " text), so that a client that splits reads at headers finds them.
// The name is reserved: no client may take it.
namespace ServerNotice {

// "Сервер" in code page 1251.
QByteArray senderName();
QByteArray line(const QString &text, QTime time = QTime::currentTime());
// The same for a text in code page 1251 already.
QByteArray encodedLine(QByteArrayView text, QTime time = QTime::currentTime());

} // namespace ServerNotice
