#include "PulseServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The players need an application object and its event loop.
int main(int argc, char** argv)
{
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    stopPulseServer();
    // Qt 6.4 tears its PulseAudio engine down at exit while the engine's
    // thread may still be dispatching a message from the server, which
    // aborts inside libpulse; so leave without the libraries' exit handlers.
    std::fflush(nullptr);
    std::_Exit(status);
}
