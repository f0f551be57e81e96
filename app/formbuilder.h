#pragma once

#include "formdesign.h"

#include <array>

class QWidget;

// Makes the controls of FormDesign's table on a canvas, each as its row says,
// and sets the tab order and the names a screen reader announces. The window
// then takes each control by its role.
class FormBuilder
{
public:
    explicit FormBuilder(QWidget *canvas);

    template <typename Widget> Widget *take(FormDesign::Control control) const
    {
        return static_cast<Widget *>(m_controls[size_t(control)]);
    }

    // The colours of each control from the palette of the window `form`: text
    // fields on the system's window colour, and the labels' and the check
    // box's text in a colour that reads on their fixed backgrounds.
    void paint(const QWidget *form) const;

private:
    QWidget *make(const FormDesign::ControlDesign &row, QWidget *canvas) const;

    std::array<QWidget *, FormDesign::controlCount> m_controls{};
};
