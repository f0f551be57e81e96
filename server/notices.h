#pragma once

#include <QByteArray>
#include <QString>

class ChatConnection;

// Every text the server tells its users (in Russian, as lines from the server)
// and every wording of its log (in English), in one place. Names and texts
// that clients gave are quoted here; ServerNotice::line() makes every line
// harmless before it goes out, and the log quotes them escaped.
namespace Notices {

// ---- To users -------------------------------------------------------------
QString serverFull(int maxClients);
QString gaveNoName(double seconds);
QString joins(QByteArrayView name);
QString leaves(QByteArrayView name);
QString disconnectedByServer(QByteArrayView name, const QString &reason);
// Why the server closed a connection that did not read what it was sent.
QString tooSlowToRead();
QString nameUnfit(const QString &why);
QString nameHeldByServer(QByteArrayView name);
// `holder`: the name it passes for, when not the very same.
QString nameTaken(QByteArrayView name, QByteArrayView holder);
QString lineBeforeName();
QString lineNotSignedByYou(QByteArrayView name);
QString addresseeAbsent(QByteArrayView addressee);
QString addresseeLeft();
QString lineCut(qsizetype maxMessageSize);
QString linesDropped(int count);

// ---- For the log ----------------------------------------------------------
// The peer, and the name once there is one.
QString describe(const ChatConnection &connection);
QString logNameRefused(const ChatConnection &connection, QByteArrayView name, const QString &why);
QString logLineRefused(const ChatConnection &connection, const QString &why);
QString logLineCut(const ChatConnection &connection, qsizetype maxMessageSize);
QString logLinesDropped(const ChatConnection &connection, int count);
QString logJoined(const ChatConnection &connection, QByteArrayView name);
QString logDisconnected(const ChatConnection &connection);
QString logTakenBy(const ChatConnection &holder);
QString logTooSlowToRead(qint64 outputLimit);

} // namespace Notices
