#pragma once

#include "ui/Application.h"

#include <QLocale>
#include <QTest>

// Runs one Qt Test class inside the program's own application object, in a
// locale whose digit-group separator is ",".
#define VELORIN_UI_TEST_MAIN(TestClass)                                           \
    int main(int argc, char** argv)                                               \
    {                                                                             \
        Application application(argc, argv);                                      \
        application.setQuitOnLastWindowClosed(false);                             \
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));    \
        TestClass test;                                                           \
        return QTest::qExec(&test, argc, argv);                                   \
    }
