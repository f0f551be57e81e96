#include "servernotice.h"

#include "codepage.h"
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
    TimeFormat format;
    format.twelveHourClock = false;
    const QByteArray stamp = CodePage::encode(formatTimeStamp(time, format));
    return Wire::buildPublic(stamp, senderName(), CodePage::encode(text));
}

} // namespace ServerNotice
