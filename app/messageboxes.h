#pragma once

#include <QString>

class QWidget;

// The two modal boxes the window shows: the error box for every error that
// leaves a handler, and the plain notice box. Tests put a recorder in place
// of the real boxes so that nothing blocks on a modal loop.
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    virtual void showError(const QString &message) = 0;
    virtual void showNotice(const QString &text) = 0;
};

// Real modal boxes, titled with the application's name (never the window's
// caption, which changes on connect). Texts are always shown as plain text.
class DialogMessageBoxes : public MessageBoxes
{
public:
    explicit DialogMessageBoxes(QWidget *parent = nullptr) : m_parent(parent) {}

    void showError(const QString &message) override;
    void showNotice(const QString &text) override;

private:
    QWidget *m_parent;
};

// The error box's text: one full stop is appended unless the message is empty
// or already ends in a character whose code is not above that of the full
// stop itself (".", ")", a blank, ...).
QString errorBoxText(const QString &message);
