#include "servernotice.h"

#include "codepage.h"
#include "harmlesstext.h"
#include "timestamp.h"
#include "wireprotocol.h"

using namespace Qt::StringLiterals;

namespace ServerNotice {

QByteArray senderName()
{
    return CodePage::encode(u"Сервер"_s);
}

QByteArray line(const QString &text, QTime time)
{
    return encodedLine(CodePage::encode(text), time);
}

QByteArray encodedLine(QByteArrayView text, QTime time)
{
    TimeFormat format;
    format.twelveHourClock = false;
    const QByteArray stamp = CodePage::encode(formatTimeStamp(time, format));
    // Names and texts that clients gave are quoted in it: made harmless as
    // anything relayed is, so that no part of it passes for a message.
    return Wire::buildPublic(stamp, senderName(), HarmlessText::whole(text));
}

} // namespace ServerNotice
