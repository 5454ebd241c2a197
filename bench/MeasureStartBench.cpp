// How soon the measuring window shows something: from Start to the live
// analyser's first frame (the input opened and its first tenth of a second
// analysed), and from Start to the first transfer function of the sound,
// through a PulseAudio daemon of its own as the playback tests start it,
// with the null sink's monitor made an input.

#include "PulseServer.h"

#include "playback/AudioDevices.h"
#include "ui/MeasureSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>

using namespace velorin;

namespace {

template <typename Signal>
double secondsUntil(MeasureSession& session, Signal signal, const MeasureRequest& request)
{
    bool arrived = false;
    const QMetaObject::Connection connection = QObject::connect(&session, signal, [&arrived] { arrived = true; });
    QElapsedTimer clock;
    clock.start();
    session.start(request);
    QEventLoop loop;
    while (!arrived && clock.elapsed() < 60000)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    session.stop();
    return arrived ? seconds : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        if (!pulseServer().available() ||
            std::system("pactl load-module module-remap-source master=null.monitor source_name=bench_in >/dev/null") != 0) {
            std::fprintf(stderr, "measure_start_bench: no sound server or no pactl: %s\n", pulseServer().reason().c_str());
            status = 1;
        } else {
            MeasureSession session;
            MeasureRequest request;
            request.input = chooseDevice(DeviceDirection::input, QStringLiteral("bench_in")).device.value_or(QAudioDevice());
            request.output = chooseDevice(DeviceDirection::output, QStringLiteral("null")).device.value_or(QAudioDevice());
            request.analyser.order = 16;
            request.analyser.bandsPerOctave = 48;
            std::printf("%-44s %7.0f ms (target below 500 ms)\n", "Start to the analyser's first frame",
                        1000.0 * secondsUntil(session, &MeasureSession::analysed, request));
            request.mode = MeasureRequest::Mode::transfer;
            request.sound.periodOrder = 16;
            const double transfer = secondsUntil(session, &MeasureSession::measured, request);
            std::printf("%-44s %7.2f s (three periods of 1.49 s: %.2f s)\n",
                        "Start to the first response, 2^16 period", transfer, 3.0 * 65536.0 / 44100.0);
        }
    }
    stopPulseServer();
    std::fflush(nullptr);
    std::_Exit(status);
}
