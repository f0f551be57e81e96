#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

class QFocusFrame;
class QWidget;

// A ring two pixels wide drawn around whichever control of a window has the
// keyboard focus, in a colour chosen to stand out against the window's
// background. It lies outside the control and changes nothing of its place,
// size or look.
class FocusRing : public QObject
{
    Q_OBJECT

public:
    FocusRing(QWidget *window, const QColor &colour);
    ~FocusRing() override;

    // The control the ring is around, if any.
    QWidget *widget() const;

private:
    void follow(QWidget *now);

    QWidget *m_window;
    QPointer<QFocusFrame> m_frame;
};
