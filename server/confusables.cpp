#include "confusables.h"

#include <unicode/uspoof.h>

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

} // namespace Confusables
