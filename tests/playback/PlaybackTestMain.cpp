#include "PulseServer.h"

#include <QCoreApplication>
#ifdef VELORIN_PLAYBACK_WITH_WINDOWS
#include <QApplication>
#endif

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The players need an application object and its event loop.
int main(int argc, char** argv)
{
    int status = 0;
    {
#ifdef VELORIN_PLAYBACK_WITH_WINDOWS
        // The window's side plays beside windows, drawn off screen.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        QApplication application(argc, argv);
#else
        QCoreApplication application(argc, argv);
#endif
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
