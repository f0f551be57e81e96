#pragma once

#include "quelmirform.h"
#include "recordingboxes.h"
#include "testpeer.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QSysInfo>
#include <QTest>

#include <memory>

// A shown window with recorded boxes and a scripted server on 127.0.0.1.
struct FormFixture
{
    FormFixture()
    {
        form = std::make_unique<TQuelmirForm>();
        form->setMessageBoxes(&boxes);
        form->show();
        if (!QTest::qWaitForWindowActive(form.get(), 5000))
            qWarning("the window did not become active");
        form->HostEdit->setText(QStringLiteral("127.0.0.1"));
        form->PortEdit->setText(QString::number(peer.port()));
    }

    QStringList lines() const
    {
        const QString text = form->DialogMemo->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    // The three lines a connect click writes inside the click.
    static QStringList lookupLines(const QString &nick, const QString &host);

    // Clicks connect with this nickname and waits until the server has the
    // client and the window says it is connected.
    bool connectAs(const QString &nick)
    {
        form->NickEdit->setText(nick);
        form->ConnectButton->click();
        return peer.waitForClient() && waitForLine(QStringLiteral("Соединение установлено"));
    }

    bool waitForLine(const QString &line, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return lines().contains(line); }, timeoutMs);
    }

    bool waitForLineCount(qsizetype count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return lines().size() >= count; }, timeoutMs);
    }

    TestPeer peer;
    RecordingBoxes boxes;
    std::unique_ptr<TQuelmirForm> form;
};

inline QStringList FormFixture::lookupLines(const QString &nick, const QString &host)
{
    return {QStringLiteral("Ник: ") + nick,
            QStringLiteral("Компьютер: ") + QSysInfo::machineHostName(),
            QStringLiteral("Поиск ") + host};
}
