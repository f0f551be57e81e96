/*
 * Judges each Enter press by the last press and release recorded here, so both kinds of event must
 * be passed in as they arrive.
 */
#include "heldkey.h"

#include <QKeyEvent>

bool HeldKey::isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

bool HeldKey::pressIsRepeat(const QKeyEvent &press)
{
    const int key = press.key();
    if (!isEnter(key))
        return press.isAutoRepeat();
    // Synthesised events carry no time stamp (0); they never pair up.
    const bool pairedWithRelease =
        key == m_releasedKey && press.timestamp() != 0 && press.timestamp() == m_releaseTime;
    const bool repeat = press.isAutoRepeat() || key == m_downKey || pairedWithRelease;
    m_downKey = key;
    // A release pairs with one press at most.
    m_releasedKey = 0;
    return repeat;
}

void HeldKey::released(const QKeyEvent &release)
{
    const int key = release.key();
    if (!isEnter(key))
        return;
    // Letting go of keypad Enter while Return is held leaves Return down.
    if (key == m_downKey)
        m_downKey = 0;
    m_releasedKey = key;
    m_releaseTime = release.timestamp();
}

void HeldKey::forget()
{
    m_downKey = 0;
    m_releasedKey = 0;
}
