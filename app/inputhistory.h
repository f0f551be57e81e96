#pragma once

#include <QObject>
#include <QStringList>

class QLineEdit;

// The lines sent from a message field in this run, brought back with the
// arrow keys: Up steps to older lines, Down to newer ones, and Down past the
// newest gives back what was being typed before the first Up. Held in memory
// only; nothing outlives the run.
class InputHistory : public QObject
{
    Q_OBJECT

public:
    // Watches the field's arrow keys; the field owns the history.
    explicit InputHistory(QLineEdit *field);

    // A line went out; it becomes the newest one. Empty lines are not kept.
    void lineSent(const QString &line);
    QStringList lines() const { return m_lines; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void stepBack();
    void stepForward();

    QLineEdit *m_field;
    QStringList m_lines;
    qsizetype m_position = 0; // m_lines.size() while no old line is shown
    QString m_draft;          // what was typed before the first Up
};
