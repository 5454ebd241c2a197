/*
 * Builds a QPalette with light text on dark grounds, for checks of the window under a dark theme.
 * Disabled text gets a dimmer grey, 120 against 230.
 */
#pragma once

#include <QPalette>

// A dark colour scheme like the desktops' own: light text on dark ground.
inline QPalette darkPalette()
{
    QPalette dark(QColor(60, 60, 64), QColor(45, 45, 48));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(QPalette::Active, role, QColor(230, 230, 230));
        dark.setColor(QPalette::Inactive, role, QColor(230, 230, 230));
        dark.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
    }
    // Without a colour group, setColor sets the role for the three groups together.
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}
