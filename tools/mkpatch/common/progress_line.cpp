/*
 * Turns done and total into a percentage and writes it only once it has moved, with shown_ holding
 * the last one written.
 */
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>

ProgressLine::ProgressLine(std::string what, bool enabled)
    : what_(std::move(what)), enabled_(enabled), terminal_(isatty(fileno(stderr)) == 1) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Show(size_t done, size_t total) {
    if (!enabled_ || total == 0) return;
    if (std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (terminal_) {
        if (percent == shown_) return;
        std::fprintf(stderr, "\r%s %3d%%", what_.c_str(), percent);
        std::fflush(stderr);
        drawn_ = true;
    } else {
        // Going from 40 to 60 moves from quarter 1 to 2, so "50%" is printed.
        if (percent / 25 == shown_ / 25 || percent == 100) return;
        std::fprintf(stderr, "%s %d%%\n", what_.c_str(), percent / 25 * 25);
    }
    shown_ = percent;
}

void ProgressLine::Finish() {
    // Blanks the name and the 5 columns of space, number and percent sign, with one to spare.
    if (drawn_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(what_.size()) + 6, "");
    drawn_ = false;
}
