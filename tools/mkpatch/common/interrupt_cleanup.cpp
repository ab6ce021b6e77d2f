/*
 * Blocks the watched signals and lets one thread collect them with sigwait, which then removes the
 * directory and exits.
 */
#include "interrupt_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, signal);
    return set;
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(std::filesystem::path directory) : directory_(std::move(directory)) {
    const sigset_t set = WatchedSignals();
    // Blocking comes before the thread starts, so the watcher inherits the mask that sigwait
    // needs.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    watcher_ = std::thread([this, set] {
        int signal = 0;
        sigwait(&set, &signal);
        if (signal == SIGUSR1) return;  // the build is over: nothing to remove
        std::error_code ec;
        std::filesystem::remove_all(directory_, ec);
        _exit(130);
    });
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
    // The watcher has SIGUSR1 blocked, so it stays pending if sigwait has not been reached yet.
    pthread_kill(watcher_.native_handle(), SIGUSR1);
    watcher_.join();
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
