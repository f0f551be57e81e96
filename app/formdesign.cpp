#include "formdesign.h"

#include <QFontDatabase>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace FormDesign {

QColor formBackground()
{
    return {0x5B, 0x59, 0x73};
}

QColor privateBoxBackground()
{
    return {0x8C, 0x9F, 0xC4};
}

QColor focusRingColour()
{
    return {0xFF, 0xD5, 0x4F};
}

namespace {

// The face is "MS Sans Serif"; where it is missing, the first of the
// stand-ins that is installed takes its place at the same pixel size.
// Liberation Sans (or Arimo) has Arial's metrics, close to those the layout
// was drawn with; the system's sans-serif face comes after them.
const QStringList &formFamilies()
{
    // The font names an installed face first, and a stand-in alone. For a
    // first family that is missing, and for every further family, Qt has
    // fontconfig rank all fonts at once, for each size and script; a face
    // named alone is ranked only if a character is missing from it. The
    // face MS Sans Serif keeps the stand-ins behind it for the letters it lacks.
    static const QStringList families = [] {
        const QStringList wanted = {u"MS Sans Serif"_s, u"Liberation Sans"_s, u"Arimo"_s};
        const QStringList installed = QFontDatabase::families();
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            if (installed.contains(wanted[i]))
                return i == 0 ? wanted : QStringList{wanted[i]};
        }
        return wanted;
    }();
    return families;
}

} // namespace

QFont formFont(int pixelSize)
{
    QFont font;
    font.setFamilies(formFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

// clang-format off
const std::array<ControlDesign, controlCount> controls = {{
    // control                  kind            text            geometry                font colours               announced as                 (or by)
    {Control::HostLabel,        Kind::Label,    u"Сервер",      {16, 16, 49, 16},       13, Colours::OnForm,     {},                          Control::HostLabel},
    {Control::HostEdit,         Kind::Field,    u"127.0.0.1",   {72, 16, 105, 20},      13, Colours::Field,      {},                          Control::HostLabel},
    {Control::PortLabel,        Kind::Label,    u"Порт",        {192, 16, 33, 16},      13, Colours::OnForm,     {},                          Control::PortLabel},
    {Control::PortEdit,         Kind::Field,    u"9999",        {232, 16, 41, 20},      13, Colours::Field,      {},                          Control::PortLabel},
    {Control::NickLabel,        Kind::Label,    u"Ник",         {288, 16, 25, 16},      13, Colours::OnForm,     {},                          Control::NickLabel},
    {Control::NickEdit,         Kind::Field,    u"Orvex",       {320, 16, 81, 20},      13, Colours::Field,      {},                          Control::NickLabel},
    {Control::ConnectButton,    Kind::Button,   u"Коннект",     {424, 16, 81, 25},      11, Colours::Own,        {},                          Control::ConnectButton},
    {Control::DisconnectButton, Kind::Button,   u"Дисконнект",  {512, 16, 81, 25},      11, Colours::Own,        {},                          Control::DisconnectButton},
    {Control::DialogMemo,       Kind::Log,      {},             {16, 56, 385, 217},     11, Colours::Field,      u"Лог диалога",              Control::DialogMemo},
    {Control::UsersLabel,       Kind::Label,    u"Юзвери:",     {424, 56, 54, 16},      13, Colours::OnForm,     {},                          Control::UsersLabel},
    // Only the square shows: the caption lies beyond the box's width.
    {Control::PrivateCheckBox,  Kind::CheckBox, u"Приват",      {520, 56, 14, 15},      13, Colours::PrivateBox, {},                          Control::PrivatLabel},
    // Not a buddy of the check box: clicking the word changes nothing.
    {Control::PrivatLabel,      Kind::Label,    u"Приват",      {539, 56, 49, 16},      13, Colours::OnForm,     {},                          Control::PrivatLabel},
    {Control::UsersListBox,     Kind::List,     {},             {424, 80, 169, 193},    11, Colours::Field,      u"Юзвери",                   Control::UsersListBox},
    {Control::MessEdit,         Kind::Field,    {},             {16, 288, 385, 21},     11, Colours::Field,      u"Сообщение",                Control::MessEdit},
    {Control::SendButton,       Kind::Button,   u"Отправить",   {424, 288, 169, 25},    11, Colours::Own,        {},                          Control::SendButton},
}};
// clang-format on

const std::array<Control, 10> tabOrder = {
    Control::ConnectButton, Control::DisconnectButton, Control::HostEdit,     Control::PortEdit,
    Control::NickEdit,      Control::DialogMemo,       Control::UsersListBox, Control::MessEdit,
    Control::SendButton,    Control::PrivateCheckBox};

} // namespace FormDesign
