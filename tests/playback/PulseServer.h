#pragma once

#include "TestSupport.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A child process with its standard output (and error) sent to files.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // A test that crashes leaves no daemon or recorder behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            redirect(STDOUT_FILENO, outPath);
            redirect(STDERR_FILENO, errPath);
            std::vector<char*> argv;
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ChildProcess()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void signal(int number) const { kill(pid_, number); }
    bool running()
    {
        if (waited_)
            return false;
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            waited_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        return !waited_;
    }
    // The exit status, -1 for a death by a signal.
    int wait()
    {
        if (!waited_) {
            int raw = 0;
            waitpid(pid_, &raw, 0);
            waited_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        return status_;
    }
    // Waits up to `limit` for the exit; false if it has not come.
    bool waitFor(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !running();
    }

private:
    static void redirect(int descriptor, const std::string& path)
    {
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, descriptor);
        close(file);
    }

    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = -1;
};

inline bool programOnPath(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool acceptsConnections(const std::string& socketPath)
{
    const int descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool connected = connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(descriptor);
    return connected;
}

inline constexpr int nullSinkRate = 44100;

// A PulseAudio daemon of this process's own, in a private runtime folder and
// home, whose only sink is a 16-bit mono 44.1 kHz null sink. Once it is up,
// this process and its children talk to it and to nothing else.
class PulseServer {
public:
    PulseServer()
    {
        if (!programOnPath("pulseaudio") || !programOnPath("parec")) {
            reason_ = "pulseaudio and parec (Debian pulseaudio, pulseaudio-utils) are not installed";
            return;
        }
        const std::string runtime = dir_.file("run"), home = dir_.file("home");
        std::filesystem::create_directories(runtime);
        std::filesystem::create_directories(home);
        socket_ = runtime + "/native";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        // As root the daemon refuses to start without --system=no.
        daemon_.emplace(std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--system=no",
                                                 "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                                                 "--realtime=no", "--high-priority=no", "--log-level=error",
                                                 "-L", "module-null-sink sink_name=null format=s16le rate=44100 channels=1 norewinds=1",
                                                 "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                        dir_.file("pulse.out"), dir_.file("pulse.err"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!acceptsConnections(socket_) && daemon_->running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!acceptsConnections(socket_))
            reason_ = "the PulseAudio daemon did not start: " + contentsOf(dir_.file("pulse.err"));
    }
    ~PulseServer()
    {
        if (daemon_) {
            daemon_->signal(SIGTERM);
            daemon_->waitFor(std::chrono::seconds(5));
        }
    }

    bool available() const { return reason_.empty(); }
    // Why there is no server, empty when there is one.
    const std::string& reason() const { return reason_; }

    static std::string contentsOf(const std::string& path)
    {
        const std::vector<unsigned char> bytes = readBytes(path);
        return {bytes.begin(), bytes.end()};
    }

private:
    TempDir dir_;
    std::string socket_;
    std::optional<ChildProcess> daemon_;
    std::string reason_;
};

// The one server of this test process, started on first use and stopped by
// stopPulseServer().
inline std::optional<PulseServer>& pulseServerSlot()
{
    static std::optional<PulseServer> server;
    return server;
}

inline const PulseServer& pulseServer()
{
    std::optional<PulseServer>& server = pulseServerSlot();
    if (!server)
        server.emplace();
    return *server;
}

inline void stopPulseServer() { pulseServerSlot().reset(); }

#define SKIP_WITHOUT_PULSE_SERVER()                                        \
    do {                                                                   \
        if (!pulseServer().available())                                    \
            GTEST_SKIP() << "no sound server: " << pulseServer().reason(); \
    } while (false)

// The energy of each channel of a raw stereo recording of 32-bit floats.
inline std::array<double, 2> stereoFloatEnergies(const std::string& path)
{
    const std::vector<unsigned char> bytes = readBytes(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    std::array<double, 2> energy{0.0, 0.0};
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        for (std::size_t c = 0; c < 2; ++c)
            energy[c] += double(samples[i + c]) * samples[i + c];
    return energy;
}

inline std::uintmax_t sizeOfFile(const std::string& path)
{
    std::error_code ignored;
    const std::uintmax_t size = std::filesystem::file_size(path, ignored);
    return ignored ? 0 : size;
}

// A recorder that connects to the server takes a while to begin: what plays
// before that is lost, so a test waits for its first bytes to come in
// (silence) before it plays; true once they have.
inline bool recorderHasBegun(const std::string& path, ChildProcess& recorder, std::uintmax_t bytes = 1)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sizeOfFile(path) < bytes && recorder.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sizeOfFile(path) >= bytes;
}

// Records the null sink's monitor, as the null sink's own 16-bit samples,
// from construction until stop(). What it has heard so far is known by the
// server's clock, not the test's: a busy machine delays the recorder, never
// the sound.
class MonitorRecording {
public:
    explicit MonitorRecording(const TempDir& dir)
        : path_(dir.file("recording.raw")),
          recorder_({"parec", "--device=null.monitor", "--format=s16le", "--rate=44100", "--channels=1",
                     "--raw", "--latency-msec=20"},
                    path_, dir.file("parec.err"))
    {
        started_ = recorderHasBegun(path_, recorder_, 4 * nullSinkRate / 10);
    }

    bool started() const { return started_; }

    // Samples from the first sound on, so far.
    std::int64_t soundSoFar()
    {
        scan();
        return firstSound_ < 0 ? 0 : scanned_ - firstSound_;
    }
    // Whether the sound has begun and ended: `quiet` samples of silence
    // followed its last one.
    bool endHeard(std::int64_t quiet = nullSinkRate / 2)
    {
        scan();
        return firstSound_ >= 0 && scanned_ - lastSound_ > quiet;
    }
    // Waits, as long as it takes, for a recording that holds `samples` of
    // sound, or the end of the sound; false if it never came.
    bool waitForSound(std::int64_t samples) { return waitFor([&] { return soundSoFar() >= samples; }); }
    bool waitForTheEnd() { return waitFor([&] { return endHeard(); }); }

    std::vector<std::int16_t> stop()
    {
        recorder_.signal(SIGTERM);
        recorder_.wait();
        const std::vector<unsigned char> bytes = readBytes(path_);
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

private:
    template <typename Done>
    bool waitFor(Done done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && recorder_.running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    // Reads what came since the last look and notes where sound lies.
    void scan()
    {
        const std::vector<unsigned char> bytes = readBytes(path_, std::uint64_t(scanned_) * 2);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2, ++scanned_) {
            if (bytes[i] == 0 && bytes[i + 1] == 0)
                continue;
            if (firstSound_ < 0)
                firstSound_ = scanned_;
            lastSound_ = scanned_;
        }
    }

    std::string path_;
    ChildProcess recorder_;
    bool started_ = false;
    std::int64_t scanned_ = 0;
    std::int64_t firstSound_ = -1;
    std::int64_t lastSound_ = -1;
};
