#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

class QPlainTextEdit;
class QPoint;
class QWidget;

// Web addresses in a plain-text log: drawn underlined in the palette's link
// colour by formatting the text where it stands (the log's text and document
// stay plain), shown as a tooltip under the pointer, and opened in the
// desktop's browser on Ctrl+click, as the tooltip says. Only http and https
// addresses are ever opened; one that cannot be handed to a browser is told
// of in a status line for the log.
class LogLinks : public QObject
{
    Q_OBJECT

public:
    // Watches the log; the log owns the watcher.
    explicit LogLinks(QPlainTextEdit *log);

    // How an address is opened; QDesktopServices::openUrl unless a test says
    // otherwise.
    void setOpener(std::function<bool(const QUrl &)> open);

    // The address under a point of the log's viewport, or an empty URL.
    QUrl linkAt(const QPoint &point) const;

    // What the pointer resting on an address shows.
    static QString tooltip(const QUrl &url);

signals:
    // The opener could not hand the address on; `line` says so, for the log.
    void notOpened(const QString &line);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPlainTextEdit *m_log;
    QWidget *m_viewport; // kept: the log may be half gone when its last events come
    std::function<bool(const QUrl &)> m_open;
};
