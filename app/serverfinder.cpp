#include "serverfinder.h"

#include "serverbrowser.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>

#include <tuple>

namespace {

constexpr int addressRole = Qt::UserRole;
constexpr int portRole = Qt::UserRole + 1;

} // namespace

ServerFinder::ServerFinder(QLineEdit *hostEdit, QLineEdit *portEdit, QObject *parent)
    : QObject(parent), m_hostEdit(hostEdit), m_portEdit(portEdit),
      m_browser(new ServerBrowser(this))
{
    connect(m_browser, &ServerBrowser::serversChanged, this, &ServerFinder::serversChanged);
    connect(m_hostEdit, &QLineEdit::textEdited, this, &ServerFinder::offer);
    m_hostEdit->installEventFilter(this);
}

ServerFinder::~ServerFinder() = default;

void ServerFinder::setBus(const QDBusConnection &bus)
{
    m_browser->setBus(bus);
}

void ServerFinder::start()
{
    // Once the window has been painted: the bus and its thread cost the
    // first paint nothing.
    m_hostEdit->window()->installEventFilter(this);
}

void ServerFinder::serversChanged()
{
    if (!m_completer) {
        // Made at the first find: most networks have none.
        m_model = new QStandardItemModel(this);
        m_completer = new QCompleter(m_model, this);
        m_completer->setWidget(m_hostEdit);
        m_completer->setCompletionMode(QCompleter::PopupCompletion);
        m_completer->setFilterMode(Qt::MatchContains);
        m_completer->setCaseSensitivity(Qt::CaseInsensitive);
        // Chosen entries set both fields; the completer itself sets neither.
        connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
                &ServerFinder::choose);
    }
    const bool shown = m_completer->popup()->isVisible();
    // Only the rows that changed are taken out or put in: a crowd of
    // servers resolved one by one costs a row each, not the whole list each.
    // Both lists are in the browser's order.
    const QList<FoundServer> servers = m_browser->servers();
    const auto before = [](const FoundServer &a, const FoundServer &b) {
        return std::tie(a.name, a.address, a.port) < std::tie(b.name, b.address, b.port);
    };
    int row = 0;
    for (const FoundServer &server : servers) {
        while (row < m_shown.size() && before(m_shown[row], server)) {
            m_model->removeRow(row);
            m_shown.removeAt(row);
        }
        if (row < m_shown.size() && m_shown[row] == server) {
            ++row;
            continue;
        }
        auto *item = new QStandardItem(server.completionText());
        item->setData(server.address, addressRole);
        item->setData(server.port, portRole);
        item->setEditable(false);
        m_model->insertRow(row, item);
        m_shown.insert(row++, server);
    }
    if (row < m_shown.size()) {
        m_model->removeRows(row, int(m_shown.size()) - row);
        m_shown.resize(row);
    }
    if (shown)
        offer(m_completer->completionPrefix());
}

bool ServerFinder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_hostEdit->window() && event->type() == QEvent::Paint) {
        watched->removeEventFilter(this);
        // Runs when this paint and the flush to the screen are done.
        QMetaObject::invokeMethod(m_browser, &ServerBrowser::start, Qt::QueuedConnection);
    }
    if (watched != m_hostEdit)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn: {
        // Not when the focus only comes back from the popup or with the
        // window; a click that activates the window is a mouse press too.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            offer(QString());
        break;
    }
    case QEvent::MouseButtonPress:
        offer(QString());
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ServerFinder::offer(const QString &typed)
{
    if (!m_completer || m_model->rowCount() == 0)
        return;
    m_completer->setCompletionPrefix(typed);
    QAbstractItemView *popup = m_completer->popup();
    if (m_completer->completionCount() == 0) {
        popup->hide();
        return;
    }
    // As wide as the longest entry, at least as wide as the field.
    const int needed = popup->sizeHintForColumn(0) + 2 * popup->frameWidth() +
                       popup->verticalScrollBar()->sizeHint().width();
    m_completer->complete(QRect(0, 0, qMax(m_hostEdit->width(), needed), m_hostEdit->height()));
}

void ServerFinder::choose(const QModelIndex &index)
{
    m_hostEdit->setText(index.data(addressRole).toString());
    m_portEdit->setText(QString::number(index.data(portRole).toUInt()));
}
