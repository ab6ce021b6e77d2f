/*
 * Counts 0 to 255 in an array and other values, negatives included, in an ordered map.
 */
#include "histogram.h"

#include <cmath>

void Histogram::Add(int64_t value) {
    if (value >= 0 && value < kDense) {
        dense_[static_cast<size_t>(value)] += 1;
    } else {
        sparse_[value] += 1;
    }
    total_ += 1;
}

double Histogram::Count(int64_t value) const {
    if (value >= 0 && value < kDense) return dense_[static_cast<size_t>(value)];
    const auto found = sparse_.find(value);
    return found == sparse_.end() ? 0 : found->second;
}

double Histogram::Bits() const {
    double bits = 0;
    auto add = [&](double count) {
        // Counts 3 and 1 of 4 give about 1.25 + 2 = 3.25 bits; a zero count would yield NaN.
        if (count > 0) bits -= count * std::log2(count / total_);
    };
    auto sparse = sparse_.begin();
    // Negative keys come first, then the array, then keys from 256 up.
    for (; sparse != sparse_.end() && sparse->first < 0; ++sparse) add(sparse->second);
    for (double count : dense_) add(count);
    for (; sparse != sparse_.end(); ++sparse) add(sparse->second);
    return bits;
}
