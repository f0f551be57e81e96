/*
 * Builds the sentences shown to users and written to the log, keeping no state between calls.
 * Names arrive as bytes: user texts decode them with CodePage::decode(), log lines pass them
 * through quotedForLog(). describe() is the shared way to identify a connection in the log, and
 * works before and after it has a name.
 */
#include "notices.h"

#include "chatconnection.h"
#include "codepage.h"
#include "logtext.h"

using namespace Qt::StringLiterals;

namespace Notices {

namespace {

// Ends the refusals of a name: "Choose another name and connect again." The texts before it end in
// a space for it.
const QString chooseAnother = u"Выберите другое имя и подключитесь снова."_s;

} // namespace

QString serverFull(int maxClients)
{
    return u"Сервер переполнен: к нему уже подключено %1 клиентов. Попробуйте подключиться позже."_s
        .arg(maxClients);
}

QString gaveNoName(double seconds)
{
    return u"Имя не получено за %1 с; соединение закрыто."_s.arg(seconds);
}

QString joins(QByteArrayView name)
{
    return u"%1 входит в чат."_s.arg(CodePage::decode(name));
}

QString leaves(QByteArrayView name)
{
    return u"%1 выходит из чата."_s.arg(CodePage::decode(name));
}

QString disconnectedByServer(QByteArrayView name, const QString &reason)
{
    // Both values go in through one arg() call, which does not look again at what it has inserted.
    // With chained calls a name holding "%2" would be filled with the reason as well.
    return u"Сервер отключил %1: %2."_s.arg(CodePage::decode(name), reason);
}

QString tooSlowToRead()
{
    return u"не успевает принимать сообщения"_s;
}

QString nameUnfit(const QString &why)
{
    return u"Это имя не годится: %1. "_s.arg(why) + chooseAnother;
}

QString nameHeldByServer(QByteArrayView name)
{
    return u"Имя «%1» занято сервером. "_s.arg(CodePage::decode(name)) + chooseAnother;
}

QString nameTaken(QByteArrayView name, QByteArrayView holder)
{
    // Compared byte by byte: for "anna" against a holder "Anna" the text adds that it is easily
    // confused with «Anna»; for the very same bytes %2 becomes empty.
    const QString alike =
        holder == name ? QString() : u": его легко спутать с «%1»"_s.arg(CodePage::decode(holder));
    return u"Имя «%1» уже занято%2. "_s.arg(CodePage::decode(name), alike) + chooseAnother;
}

QString lineBeforeName()
{
    return u"Сообщение не разослано: сначала назовите своё имя."_s;
}

QString lineNotSignedByYou(QByteArrayView name)
{
    return u"Сообщение не разослано: оно подписано не вашим именем «%1»."_s.arg(
        CodePage::decode(name));
}

QString addresseeAbsent(QByteArrayView addressee)
{
    return u"Сообщение не доставлено: пользователя с именем «%1» нет в чате."_s.arg(
        CodePage::decode(addressee));
}

QString addresseeLeft()
{
    return u"Конец сообщения не доставлен: его адресат вышел из чата."_s;
}

QString lineCut(qsizetype maxMessageSize)
{
    // Whole kilobytes, rounded down: 1536 bytes show as 1. logLineCut() gives the exact number.
    return u"Сообщение разослано не целиком: оно длиннее %1 КБ, остальное отброшено."_s.arg(
        maxMessageSize / 1024);
}

QString linesDropped(int count)
{
    // The number follows a colon, so the Russian noun needs no form to agree with it.
    return u"Не разослано ваших сообщений: %1. Вы отправляете слишком много и слишком быстро; "
           u"подождите немного."_s.arg(count);
}

QString describe(const ChatConnection &connection)
{
    if (!connection.isNamed())
        return connection.peer();
    return connection.peer() + u" ("_s + quotedForLog(connection.name()) + u")"_s;
}

QString logNameRefused(const ChatConnection &connection, QByteArrayView name, const QString &why)
{
    return describe(connection) + u" refused the name "_s + quotedForLog(name) + u": "_s + why;
}

QString logLineRefused(const ChatConnection &connection, const QString &why)
{
    return describe(connection) + u": line not relayed: "_s + why;
}

QString logLineCut(const ChatConnection &connection, qsizetype maxMessageSize)
{
    return describe(connection) + u": line cut: longer than %1 bytes"_s.arg(maxMessageSize);
}

QString logLinesDropped(const ChatConnection &connection, int count)
{
    // The name inside describe() comes from a client, so one arg() call takes both values, as in
    // disconnectedByServer().
    return u"%1: dropped %2 lines sent faster than the server relays"_s.arg(describe(connection),
                                                                            QString::number(count));
}

QString logJoined(const ChatConnection &connection, QByteArrayView name)
{
    // Uses peer() and not describe(), which would show a name twice if the connection already had
    // one.
    return connection.peer() + u" joined as "_s + quotedForLog(name);
}

QString logDisconnected(const ChatConnection &connection)
{
    QString line = describe(connection) + u" disconnected"_s;
    if (!connection.closeReason().isEmpty())
        line += u": "_s + connection.closeReason();
    return line;
}

QString logTakenBy(const ChatConnection &holder)
{
    return u"taken by "_s + describe(holder);
}

QString logTooSlowToRead(qint64 outputLimit)
{
    return u"more than %1 bytes of unsent output"_s.arg(outputLimit);
}

} // namespace Notices
