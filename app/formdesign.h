#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringView>

#include <array>

class QWidget;

// The main window's design in one place: its place and size, its colours and
// fonts, and every control as a row of one table (kind, place on the canvas,
// text, font size, colours, the name a screen reader announces), with the
// tab order. FormBuilder reads it and makes the controls; the window itself
// only wires them and handles their events.
namespace FormDesign {

// The window at (377, 121), 620 × 358 with its frame; the controls on a
// canvas of 593 × 313; in pixels of the client area.
inline constexpr QPoint windowPosition(377, 121);
inline constexpr QSize windowOuterSize(620, 358);
inline constexpr QSize canvasMinimumSize(593,
                                         313); // right and bottom edges of the outermost controls
inline constexpr int userItemHeight = 13;
inline constexpr int windowFontPixels = 11;

QColor formBackground();
QColor privateBoxBackground();
// The focused control's ring: amber, 4.8:1 against the window's background.
QColor focusRingColour();

// The face "MS Sans Serif", or the first installed stand-in, at a pixel size.
QFont formFont(int pixelSize);

enum class Kind { Label, Field, Button, Log, CheckBox, List };
// The colours a control takes from the palette (FormBuilder::paint).
enum class Colours {
    Own,        // the style's
    Field,      // the system's window colour behind the text
    OnForm,     // text that reads on the form's background
    PrivateBox, // the check box's own background, with text that reads on it
};

// The controls, in the order they are made (later ones lie above earlier ones).
enum class Control {
    HostLabel,
    HostEdit,
    PortLabel,
    PortEdit,
    NickLabel,
    NickEdit,
    ConnectButton,
    DisconnectButton,
    DialogMemo,
    UsersLabel,
    PrivateCheckBox,
    PrivatLabel,
    UsersListBox,
    MessEdit,
    SendButton,
};
inline constexpr int controlCount = int(Control::SendButton) + 1;

struct ControlDesign
{
    Control control;
    Kind kind;
    QStringView text;
    QRect geometry; // on the canvas; a label grows to fit its text
    int fontPixels;
    Colours colours;
    // What a screen reader announces: this text, or the text of the control
    // named in `namedBy`.
    QStringView accessibleName;
    Control namedBy;
};

// One row per control, in Control's order.
extern const std::array<ControlDesign, controlCount> controls;

// Tab: the buttons at the top, the three fields, the log, the list, the
// message, Отправить, the check box.
extern const std::array<Control, 10> tabOrder;

} // namespace FormDesign
