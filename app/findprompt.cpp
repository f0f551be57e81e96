/*
 * Runs a search prompt over a text log and keeps its window out of the way of what it finds.
 * Typing, Enter and F3 all end in find(), which starts from the last match, wraps round once and
 * stores the new match in m_match. The prompt is placed by placement() when it opens; after a
 * match the log is scrolled if the prompt still covers it. Hiding gives the focus back to the
 * widget remembered in openPrompt().
 */
#include "findprompt.h"

#include "logblocks.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

qint64 area(const QRect &rect)
{
    // An empty rectangle can have two negative sides, whose product would pass for a real area.
    // The 64-bit product cannot overflow.
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

} // namespace

QRect FindPrompt::placement(const QRect &window, const QRect &log, const QSize &size,
                            const QRect &available)
{
    // Moved onto the free area, by its top left edges where it is larger.
    const auto onScreen = [&](int x, int y) {
        if (!available.isEmpty()) {
            // QRect::right() is the last column inside, hence the + 1. With columns 0 to 1919 free
            // and a prompt 300 wide, x = 1800 becomes 1620. The maximum is applied last, so a
            // prompt that is too wide starts at the left edge.
            x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
            y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
        }
        return QRect(QPoint(x, y), size);
    };
    const QRect beside[] = {
        onScreen(window.right() + 1, window.top()),
        onScreen(window.left() - size.width(), window.top()),
        onScreen(window.left(), window.bottom() + 1),
        onScreen(window.left(), window.top() - size.height()),
    };
    // A place without room has been pushed back by onScreen() and then overlaps the window, which
    // rules it out. The containment test rejects a prompt larger than the free area.
    for (const QRect &place : beside) {
        if (!place.intersects(window) && (available.isEmpty() || available.contains(place)))
            return place;
    }

    // Every place that lines up with an edge of the screen, the window or the
    // log: the least of the log covered, then of the window, then the
    // nearest to the first place beside the window.
    const int xs[] = {available.left(),
                      available.right() + 1 - size.width(),
                      window.left() - size.width(),
                      window.right() + 1,
                      window.left(),
                      window.right() + 1 - size.width(),
                      log.left() - size.width(),
                      log.right() + 1,
                      log.left(),
                      log.right() + 1 - size.width()};
    // Each of these is paired with each x above, which makes 100 places to weigh.
    const int ys[] = {available.top(),
                      available.bottom() + 1 - size.height(),
                      window.top() - size.height(),
                      window.bottom() + 1,
                      window.top(),
                      window.bottom() + 1 - size.height(),
                      log.top() - size.height(),
                      log.bottom() + 1,
                      log.top(),
                      log.bottom() + 1 - size.height()};
    // Tuples compare from the left, so a later value counts only on a tie: (0, 5000, 900) beats
    // (10, 0, 0).
    const auto cost = [&](const QRect &place) {
        return std::tuple(area(place & log), area(place & window),
                          (place.topLeft() - beside[0].topLeft()).manhattanLength());
    };
    QRect best = beside[0];
    for (const int x : xs) {
        for (const int y : ys) {
            const QRect place = onScreen(x, y);
            if (cost(place) < cost(best))
                best = place;
        }
    }
    return best;
}

FindPrompt::FindPrompt(QPlainTextEdit *log, QWidget *window)
    : QDialog(window), m_log(log), m_field(new QLineEdit(this)), m_status(new QLabel(this))
{
    setWindowTitle(u"Поиск"_s);
    setModal(false);

    auto *label = new QLabel(u"Найти:"_s, this);
    label->setBuddy(m_field);
    m_field->setAccessibleName(u"Найти"_s);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAccessibleName(u"Результат поиска"_s);

    auto *row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(m_field, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_status);
    m_field->setMinimumWidth(fontMetrics().averageCharWidth() * 30);

    // textEdited comes from the user's typing only; setText() starts no search.
    connect(m_field, &QLineEdit::textEdited, this, &FindPrompt::searchAsTyped);
    connect(m_field, &QLineEdit::returnPressed, this, &FindPrompt::findNext);
    connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this,
            &FindPrompt::findNext);
    connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this), &QShortcut::activated, this,
            &FindPrompt::findPrevious);
}

QString FindPrompt::status() const
{
    return m_status->text();
}

void FindPrompt::openPrompt()
{
    // Called while the prompt itself has the focus, this keeps the widget remembered earlier.
    QWidget *focus = QApplication::focusWidget();
    if (focus && focus->window() == parentWidget())
        m_focusBefore = focus;
    // A prompt already open stays where the user may have moved it.
    if (!isVisible())
        placeBesideTheWindow();
    show();
    raise();
    activateWindow();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindPrompt::findNext()
{
    // Once something was found, the search goes on from that match, even if the log's text cursor
    // has been moved since.
    find(m_match.isNull() ? m_log->textCursor() : m_match, {});
}

void FindPrompt::findPrevious()
{
    find(m_match.isNull() ? m_log->textCursor() : m_match, QTextDocument::FindBackward);
}

void FindPrompt::searchAsTyped()
{
    // From where the current match begins, so that a longer text can still
    // match at the same place.
    QTextCursor from = m_match.isNull() ? m_log->textCursor() : m_match;
    // Drops the selection as well. With "ab" found at 10 to 12, typing "abc" searches from 10, not
    // 12.
    from.setPosition(from.selectionStart());
    find(from, {});
}

void FindPrompt::find(QTextCursor from, QTextDocument::FindFlags flags)
{
    const QString text = m_field->text();
    // m_match is kept, so the next text typed is searched from the same place.
    if (text.isEmpty()) {
        m_status->clear();
        return;
    }
    QTextDocument *document = m_log->document();
    // Across the blocks that a long line is kept in, too.
    QTextCursor found = LogBlocks::find(document, text, from, flags);
    if (found.isNull()) {
        // Round the end (or the start) and on from the other side.
        QTextCursor wrapped(document);
        // A new cursor stands at the start, which suits only the forward search.
        if (flags & QTextDocument::FindBackward)
            wrapped.movePosition(QTextCursor::End);
        found = LogBlocks::find(document, text, wrapped, flags);
    }
    // The last match and its selection stay, and the next search starts there.
    if (found.isNull()) {
        m_status->setText(u"Не найдено"_s);
        return;
    }
    m_status->clear();
    m_match = found;
    m_log->setTextCursor(found);
    m_log->ensureCursorVisible();
    // Must follow the scrolling above, as it compares positions in the viewport.
    keepTheMatchInSight();
}

void FindPrompt::placeBesideTheWindow()
{
    const QWidget *window = parentWidget()->window();
    // Until it has been shown its frame is unknown: the window's stands in.
    const QSize frame = m_placed ? frameGeometry().size() - geometry().size()
                                 : window->frameGeometry().size() - window->geometry().size();
    // Before the first showing the size is not settled, so the hint is used.
    const QSize inner = m_placed ? size() : sizeHint();
    // Only the part of the log that the window shows counts.
    QRect log = m_log->visibleRegion().boundingRect();
    if (log.isEmpty())
        log = m_log->rect();
    // The region is in the log's own coordinates, while placement() gets the window and screen in
    // global ones.
    log.moveTopLeft(m_log->mapToGlobal(log.topLeft()));
    const QScreen *screen = window->screen();
    // move() positions the frame, so the size passed includes it. Without a screen the empty
    // rectangle turns the limits off.
    move(placement(window->frameGeometry(), log, inner + frame,
                   screen ? screen->availableGeometry() : QRect())
             .topLeft());
    m_placed = true;
}

void FindPrompt::keepTheMatchInSight()
{
    QWidget *viewport = m_log->viewport();
    const QRect shown = viewport->rect();
    const QRect frame = frameGeometry();
    const QRect covered =
        QRect(viewport->mapFromGlobal(frame.topLeft()), frame.size()).intersected(shown);
    if (!isVisible() || covered.isEmpty())
        return;
    // Joins the cursor rectangles at both ends of the match. Worked out anew on each call, because
    // every scroll step moves them.
    const auto matchArea = [this] {
        QTextCursor edge = m_match;
        edge.setPosition(m_match.selectionStart());
        const QRect start = m_log->cursorRect(edge);
        edge.setPosition(m_match.selectionEnd());
        return start.united(m_log->cursorRect(edge));
    };
    // A line at a time towards the larger part of the log left in sight.
    QScrollBar *bar = m_log->verticalScrollBar();
    // With rows 0 to 399 shown and 250 to 349 covered, 250 are free above and 50 below, so the
    // step is 1 and the text moves up.
    const int step = covered.top() - shown.top() >= shown.bottom() - covered.bottom() ? 1 : -1;
    // Limits the loop to about one viewport of lines, for a match too tall to clear the prompt.
    const int linesShown = shown.height() / std::max(1, m_log->fontMetrics().lineSpacing()) + 1;
    for (int lines = 0; matchArea().intersects(covered) && lines < linesShown; ++lines) {
        const int before = bar->value();
        bar->setValue(before + step);
        // The bar is at its end; the match may then stay covered.
        if (bar->value() == before)
            break;
    }
}

void FindPrompt::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // The QPointer is null if the widget has been destroyed meanwhile.
    if (m_focusBefore) {
        m_focusBefore->activateWindow();
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    }
}
