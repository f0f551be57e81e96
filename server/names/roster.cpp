/*
 * Keeps the named connections in join order and tells which of them, if any, holds a name. A name
 * is turned into a key once: claim() compares it with the server's key and then with those of the
 * users, and add() stores the claim's key with the connection, where later searches find it.
 */
#include "roster.h"

#include "chatconnection.h"
#include "nickrules.h"
#include "servernotice.h"

Roster::Roster() : m_serverKey(NickRules::key(ServerNotice::senderName())) {}

Roster::Claim Roster::claim(QByteArrayView name, const ChatConnection *asking) const
{
    Claim claim;
    claim.key = NickRules::key(name);
    if (claim.key == m_serverKey) {
        claim.holder = Claim::Holder::Server;
    } else if (ChatConnection *user = holderOfKey(claim.key, asking)) {
        claim.holder = Claim::Holder::User;
        claim.user = user;
    }
    return claim;
}

void Roster::add(ChatConnection *connection, const QByteArray &name, const Claim &claim)
{
    // Nothing is checked again here: the claim must be for this same name and still unheld, or two
    // users would share a key.
    connection->setName(name, claim.key);
    m_users.append(connection);
}

bool Roster::remove(const ChatConnection *connection)
{
    return m_users.removeOne(connection);
}

ChatConnection *Roster::holderOf(QByteArrayView name) const
{
    return holderOfKey(NickRules::key(name), nullptr);
}

ChatConnection *Roster::holderOfKey(const QString &key, const ChatConnection *asking) const
{
    for (ChatConnection *user : m_users) {
        if (user != asking && user->nameKey() == key)
            return user;
    }
    return nullptr;
}

QList<QByteArray> Roster::names() const
{
    QList<QByteArray> names;
    names.reserve(m_users.size());
    for (const ChatConnection *user : m_users)
        names.append(user->name());
    return names;
}
