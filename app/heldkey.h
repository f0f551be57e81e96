#pragma once

class QKeyEvent;

// Tells a held Enter's repeats from new presses. Qt's isAutoRepeat() is not
// enough under X11: there a held key repeats as a release and a press with one
// and the same time stamp, and Qt does not always mark them. So a press is a
// repeat when Qt says so, when the key is still down, or when it comes with
// the time stamp of the release just before it.
class HeldKey
{
public:
    // For Return and keypad Enter; other keys go by isAutoRepeat() alone.
    bool pressIsRepeat(const QKeyEvent &press);
    void released(const QKeyEvent &release);
    // The key's releases may go elsewhere from now on (focus moved).
    void forget();

    // Return on the main keyboard or Enter on the keypad.
    static bool isEnter(int key);

private:
    int m_downKey = 0; // the Enter key held now, 0 for none
    int m_releasedKey = 0;
    unsigned long long m_releaseTime = 0;
};
