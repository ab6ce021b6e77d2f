// A build interrupted by Ctrl-C (or SIGTERM, SIGHUP) leaves nothing behind: while a
// RemoveOnInterrupt lives, such a signal removes its directory and ends the process with
// exit code 130, as a shell expects of an interrupted command. The signals are taken by a
// thread of its own (they are blocked in every other), so the removal runs outside a
// signal handler.
#pragma once

#include <filesystem>
#include <thread>

class RemoveOnInterrupt {
public:
    // Must be made before any other thread is started, so all of them inherit the mask.
    explicit RemoveOnInterrupt(std::filesystem::path directory);
    ~RemoveOnInterrupt();
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

private:
    std::filesystem::path directory_;
    std::thread watcher_;
};
