#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

// Unicode's confusable skeletons, through ICU's spoof checker: texts that a
// reader may take for one another ("a" in Latin and in Cyrillic, "0" and "O")
// have the same skeleton. The skeleton is for comparing, never for showing.
namespace Confusables {

// The text unchanged when ICU cannot give one.
QString skeleton(QStringView text);

// Look-alikes in either case over a small alphabet. Two texts written in it
// get one key when ICU's skeletons of them are equal, or the skeletons of
// their capitals ("В" and "B", "fox" and "FOX"), or when they differ by a
// pair named as alike on top of ICU's. The key is one value per text, so that
// a text is compared with many by comparing keys; it is for comparing, never
// for showing.
//
// It is the skeleton with look-alike skeleton characters taken as one: for
// every character of the alphabet, its own skeleton and its capital's are
// made to read the same ("г" is "r", "Г" is "Γ", so "r" and "Γ" are one;
// "m" is "rn", "M" is "M", so "M" reads "rn"). A skeleton is worked out
// character by character, so equal keys for every character make equal keys
// for every text of them.
class CaselessKeys
{
public:
    // `alike` pairs texts that ICU tells apart but a reader would not.
    CaselessKeys(QStringView alphabet, const QList<std::pair<QString, QString>> &alike);

    QString key(QStringView text) const;

    // Whether every character's skeleton and its capital's could be made to
    // read the same. When not, the key still joins every skeleton ICU joins.
    bool isComplete() const { return m_complete; }

private:
    using Atoms = QList<char32_t>;

    char32_t root(char32_t atom) const;
    Atoms normal(const Atoms &atoms) const;
    void normalInto(const Atoms &atoms, Atoms &out) const;
    // Makes the two read the same; false when it cannot. Sets `changed` when
    // it had to join or spell out anything.
    bool equate(const Atoms &a, const Atoms &b, bool &changed);

    // Look-alike skeleton characters, each pointing towards the smallest of
    // its kind.
    QHash<char32_t, char32_t> m_parent;
    // Skeleton characters that read as several ("M" as "rn").
    QHash<char32_t, Atoms> m_spelling;
    bool m_complete = true;
};

} // namespace Confusables
