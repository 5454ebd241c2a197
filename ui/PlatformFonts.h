#pragma once

#include <QFont>

// The fonts the platform names for the application and for its classes of
// widgets (tooltips, message boxes, menus, the status bar, ...). Wine names
// "MS Shell Dlg", which stands for Tahoma; where Tahoma is missing, its
// texts are drawn in whatever face comes first, a serif one here.

// The platform's font where the machine draws it in the family it names or
// in one of the forms' sans families; else the forms' family at the
// platform's size, weight and slant.
QFont withDrawableFamily(const QFont& platformFont);

// Gives the application and each class of widgets whose font the machine
// cannot draw so the forms' family instead; the other fonts are left as the
// platform gives them.
void replaceMissingPlatformFonts();
