#pragma once

#include "tests/TestSupport.h"
#include "ui/Application.h"

#include <QLocale>
#include <QSettings>
#include <QTest>

// Milliseconds to wait for a period to be made and measured: long enough
// for a sanitizer build on a busy machine.
inline constexpr int measuringTime = 60000;

// Milliseconds to wait for what a window does at once (a hint shown, a
// focus moved, a timer's tick): only a guard against a hang, long enough
// for a machine busy with other work.
inline constexpr int eventGuardTime = 60000;

// Runs one Qt Test class inside the program's own application object, in a
// locale whose digit-group separator is ",", with the program's settings
// kept in a temporary folder instead of the user's.
#define VELORIN_UI_TEST_MAIN(TestClass)                                           \
    int main(int argc, char** argv)                                               \
    {                                                                             \
        const TempDir settingsFolder;                                             \
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,         \
                           QString::fromStdString(settingsFolder.path().string())); \
        Application application(argc, argv);                                      \
        application.setQuitOnLastWindowClosed(false);                             \
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));    \
        TestClass test;                                                           \
        return QTest::qExec(&test, argc, argv);                                   \
    }
