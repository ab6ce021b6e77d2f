// Progress of a long step on stderr: one line redrawn in place on a terminal, a plain line
// at each quarter otherwise (a log or a pipe). Nothing is shown for a step that ends within
// a second of its start, nor when not enabled.
#pragma once

#include <chrono>
#include <string>

class ProgressLine {
public:
    // `what` names the step ("mkpatch diff: encoding").
    ProgressLine(std::string what, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Show(size_t done, size_t total);

    // Clears the redrawn line, so what follows starts on a clean one.
    void Finish();

private:
    std::string what_;
    bool enabled_;
    bool terminal_;
    bool drawn_ = false;
    int shown_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
