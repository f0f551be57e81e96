#pragma once

#include "messageboxes.h"

#include <QStringList>

// Stands in for the modal boxes: records what they would show.
class RecordingBoxes : public MessageBoxes
{
public:
    void showError(const QString &message) override { errors.append(errorBoxText(message)); }
    void showNotice(const QString &text) override { notices.append(text); }

    QStringList errors;
    QStringList notices;
};
