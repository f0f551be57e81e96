// Feeds public and private wire texts through the window's receive path into
// a real dialog log, and the same decoded lines through a bare
// QPlainTextEdit::appendPlainText, then prints time per line and the ratio.
#include "codepage.h"
#include "messageboxes.h"
#include "quelmirform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int totalLines = 100000;
constexpr int checkpoint = 10000;

QList<QByteArray> makeWireTexts()
{
    QList<QByteArray> texts;
    texts.reserve(totalLines);
    const QByteArray body = CodePage::encode(u"Привет всем, как дела? Сегодня обсуждаем сборку"_s);
    for (int i = 0; i < totalLines; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 4 == 3)
            texts.append("^Powl;[14:05:07] fox - " + body + ' ' + n);
        else
            texts.append("^M[14:05:07] bee - " + body + ' ' + n);
    }
    return texts;
}

class SilentBoxes : public MessageBoxes
{
public:
    void showError(const QString &) override {}
    void showNotice(const QString &) override {}
};

struct Timing
{
    double firstNsPerLine = 0; // over the first `checkpoint` lines
    double lastNsPerLine = 0;  // over the last `checkpoint` lines
    double totalMs = 0;
};

template <typename Feed> Timing measure(Feed feed)
{
    Timing timing;
    QElapsedTimer total;
    QElapsedTimer window;
    total.start();
    window.start();
    for (int i = 0; i < totalLines; ++i) {
        feed(i);
        if (i + 1 == checkpoint) {
            timing.firstNsPerLine = double(window.nsecsElapsed()) / checkpoint;
        }
        if (i + 1 == totalLines - checkpoint)
            window.restart();
    }
    timing.lastNsPerLine = double(window.nsecsElapsed()) / checkpoint;
    timing.totalMs = total.nsecsElapsed() / 1e6;
    return timing;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QList<QByteArray> wireTexts = makeWireTexts();

    TQuelmirForm form;
    SilentBoxes boxes;
    form.setMessageBoxes(&boxes);
    form.show();
    // A connect click takes the nickname that private lines are filtered by;
    // with no host it fails at once, without any network.
    form.HostEdit->clear();
    form.NickEdit->setText(u"owl"_s);
    form.ConnectButton->click();
    form.DialogMemo->clear();
    QCoreApplication::processEvents();

    const Timing ours = measure([&](int i) { form.handleWireText(wireTexts[i]); });
    const QString shown = form.DialogMemo->toPlainText();

    // The bare baseline gets exactly the lines the window showed.
    const QStringList lines = shown.split(u'\n');
    QPlainTextEdit bare;
    bare.resize(form.DialogMemo->size());
    bare.show();
    QCoreApplication::processEvents();
    const Timing baseline = measure([&](int i) { bare.appendPlainText(lines.at(i)); });

    std::printf("lines: %d (public 3/4, private 1/4)\n", totalLines);
    std::printf("ours:     %8.0f ns/line at %d lines, %8.0f ns/line at %d lines, total %.0f ms\n",
                ours.firstNsPerLine, checkpoint, ours.lastNsPerLine, totalLines, ours.totalMs);
    std::printf("bare:     %8.0f ns/line at %d lines, %8.0f ns/line at %d lines, total %.0f ms\n",
                baseline.firstNsPerLine, checkpoint, baseline.lastNsPerLine, totalLines,
                baseline.totalMs);
    std::printf("ratio ours/bare: %.2f overall (target <= 1.25)\n",
                ours.totalMs / baseline.totalMs);
    std::printf("growth of time per line, last/first: ours %.2f, bare %.2f\n",
                ours.lastNsPerLine / ours.firstNsPerLine,
                baseline.lastNsPerLine / baseline.firstNsPerLine);
    return lines.size() == totalLines ? 0 : 1;
}
