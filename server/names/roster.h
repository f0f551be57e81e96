#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

class ChatConnection;

// The names in use, in the order their users joined. Two names are the same
// when a reader would take them for one (NickRules::key): each name's key is
// worked out once, when it is asked for, and kept beside it. The server's own
// name is an entry of its own that nobody can take.
class Roster
{
public:
    Roster();

    // Who holds a name, as far as taking it goes.
    struct Claim
    {
        enum class Holder { Nobody, Server, User };
        Holder holder = Holder::Nobody;
        ChatConnection *user = nullptr; // when a user holds it
        QString key;                    // of the name asked for
    };
    // Who holds `name` or a name the same to a reader, other than `asking`.
    Claim claim(QByteArrayView name, const ChatConnection *asking = nullptr) const;
    // Gives the name of a claim that nobody holds to the connection.
    void add(ChatConnection *connection, const QByteArray &name, const Claim &claim);
    // Whether it held a name.
    bool remove(const ChatConnection *connection);

    // The user whose name is the same to a reader as `name`.
    ChatConnection *holderOf(QByteArrayView name) const;
    const QList<ChatConnection *> &inJoinOrder() const { return m_users; }
    QList<QByteArray> names() const;

private:
    ChatConnection *holderOfKey(const QString &key, const ChatConnection *asking) const;

    QString m_serverKey;
    QList<ChatConnection *> m_users;
};
