#include "focusring.h"

#include <QApplication>
#include <QFocusFrame>

FocusRing::FocusRing(QWidget *window, const QColor &colour) : QObject(window), m_window(window)
{
    m_frame = new QFocusFrame(window);
    // The frame is painted in its text colour.
    QPalette palette = m_frame->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_frame->setPalette(palette);
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { follow(now); });
    follow(QApplication::focusWidget());
}

FocusRing::~FocusRing()
{
    // The frame re-parents itself next to the control it rings; it goes with
    // the ring.
    delete m_frame;
}

QWidget *FocusRing::widget() const
{
    return m_frame ? m_frame->widget() : nullptr;
}

void FocusRing::follow(QWidget *now)
{
    if (!m_frame)
        return;
    const bool ours = now && now != m_window && m_window->isAncestorOf(now);
    m_frame->setWidget(ours ? now : nullptr);
}
