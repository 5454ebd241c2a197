// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program run beside a test and watched through /proc, for the tests that
// signal it: they wait for a sign that it is at work, never for a time, so
// that they hold however fast or slow the machine is.

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

// Starts the program words[0], found on the PATH, with the rest, its
// standard output in `out` and its standard error in `err`, every signal
// unblocked and at its default; -1 when it cannot be started.
inline pid_t startCommand(std::vector<std::string> words, const std::string& err, const std::string& out = "/dev/null")
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

inline std::string procFile(pid_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// CPU time the process has used, in clock ticks: past its start-up once
// this grows, so its signal handlers are in place.
inline long long cpuTicksOf(pid_t pid)
{
    const std::string stat = procFile(pid, "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stoll(field);
    return ticks;
}

// Bytes the process has read by read() and pread() from anything, on every
// thread of it.
inline unsigned long long bytesReadBy(pid_t pid)
{
    std::istringstream io(procFile(pid, "io"));
    std::string name;
    unsigned long long count = 0;
    while (io >> name >> count)
        if (name == "rchar:")
            return count;
    return 0;
}

// How long a test waits for a sign, or for a program to end: only a guard,
// so that a test whose sign never comes fails instead of hanging.
inline constexpr std::chrono::seconds childGuardTime{60};

// Waits until `sign` holds, or the guard's time has passed.
inline void waitFor(const std::function<bool()>& sign)
{
    const auto deadline = std::chrono::steady_clock::now() + childGuardTime;
    while (!sign() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Waits for the process to end; -1 when it had to be killed or ended by a
// signal.
inline int waitForExit(pid_t pid)
{
    int raw = 0;
    bool ended = false;
    waitFor([&] { return ended = waitpid(pid, &raw, WNOHANG) != 0; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        return -1;
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
