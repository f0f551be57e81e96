#include "confusables.h"

#include <unicode/uspoof.h>

#include <algorithm>
#include <memory>

namespace Confusables {

namespace {

struct CheckerClose
{
    void operator()(USpoofChecker *checker) const { uspoof_close(checker); }
};
using Checker = std::unique_ptr<USpoofChecker, CheckerClose>;

// One checker for the program's life: opening one loads ICU's tables, and a
// checker that is only read may serve every thread at once.
const USpoofChecker *checker()
{
    static const Checker instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        Checker opened(uspoof_open(&status));
        return U_SUCCESS(status) ? std::move(opened) : Checker();
    }();
    return instance.get();
}

} // namespace

QString skeleton(QStringView text)
{
    const USpoofChecker *spoof = checker();
    if (!spoof || text.size() > INT32_MAX)
        return text.toString();
    const auto source = reinterpret_cast<const UChar *>(text.utf16());
    const auto length = int32_t(text.size());
    // A character's skeleton may take several ("m" is "rn"): ask for the
    // size when the first guess is short.
    QString result(text.size() * 2 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t size =
        uspoof_getSkeleton(spoof, 0, source, length, reinterpret_cast<UChar *>(result.data()),
                           int32_t(result.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(size);
        status = U_ZERO_ERROR;
        size =
            uspoof_getSkeleton(spoof, 0, source, length, reinterpret_cast<UChar *>(result.data()),
                               int32_t(result.size()), &status);
    }
    if (U_FAILURE(status))
        return text.toString();
    result.truncate(size);
    return result;
}

namespace {

QList<char32_t> atomsOf(QStringView text)
{
    const QList<uint> characters = skeleton(text).toUcs4();
    return {characters.cbegin(), characters.cend()};
}

} // namespace

CaselessKeys::CaselessKeys(QStringView alphabet, const QList<std::pair<QString, QString>> &alike)
{
    QList<std::pair<Atoms, Atoms>> same;
    for (const char32_t character : alphabet.toString().toUcs4()) {
        const QString text = QString::fromUcs4(&character, 1);
        same.append({atomsOf(text), atomsOf(text.toUpper())});
    }
    for (const auto &[one, other] : alike)
        same.append({atomsOf(one), atomsOf(other)});

    // Joining two characters may make another pair spell alike that did not
    // before: go round until nothing changes. Every turn joins two kinds or
    // spells one out, so it ends.
    bool changed = true;
    while (changed) {
        changed = false;
        m_complete = true;
        for (const auto &[one, other] : same)
            m_complete = equate(one, other, changed) && m_complete;
    }
}

QString CaselessKeys::key(QStringView text) const
{
    const Atoms atoms = normal(atomsOf(text));
    return QString::fromUcs4(atoms.constData(), atoms.size());
}

char32_t CaselessKeys::root(char32_t atom) const
{
    for (auto parent = m_parent.constFind(atom); parent != m_parent.cend();
         parent = m_parent.constFind(atom))
        atom = *parent;
    return atom;
}

CaselessKeys::Atoms CaselessKeys::normal(const Atoms &atoms) const
{
    Atoms out;
    out.reserve(atoms.size());
    normalInto(atoms, out);
    return out;
}

void CaselessKeys::normalInto(const Atoms &atoms, Atoms &out) const
{
    for (const char32_t atom : atoms) {
        const char32_t kind = root(atom);
        if (const auto spelling = m_spelling.constFind(kind); spelling != m_spelling.cend())
            normalInto(*spelling, out);
        else
            out.append(kind);
    }
}

bool CaselessKeys::equate(const Atoms &a, const Atoms &b, bool &changed)
{
    Atoms one = normal(a);
    Atoms other = normal(b);
    // What both begin or end with is alike already.
    const auto head = std::mismatch(one.cbegin(), one.cend(), other.cbegin(), other.cend());
    const qsizetype start = head.first - one.cbegin();
    const auto tail =
        std::mismatch(one.crbegin(), one.crend() - start, other.crbegin(), other.crend() - start);
    const qsizetype end = tail.first - one.crbegin();
    one = one.sliced(start, one.size() - start - end);
    other = other.sliced(start, other.size() - start - end);
    if (one.isEmpty() && other.isEmpty())
        return true;
    if (one.size() > other.size())
        std::swap(one, other);
    if (one.isEmpty())
        return false; // a character would have to read as nothing
    if (one.size() == 1 && other.size() == 1) {
        const auto [low, high] = std::minmax(one.first(), other.first());
        m_parent.insert(high, low);
        changed = true;
        return true;
    }
    if (one.size() == 1) {
        // Spelling a character with itself would never end.
        if (other.contains(one.first()))
            return false;
        m_spelling.insert(one.first(), other);
        changed = true;
        return true;
    }
    if (one.size() != other.size())
        return false;
    bool equal = true;
    for (qsizetype i = 0; i < one.size(); ++i)
        equal = equate({one.at(i)}, {other.at(i)}, changed) && equal;
    return equal;
}

} // namespace Confusables
