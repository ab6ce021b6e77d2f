// How often each value of a field occurs, and the information those occurrences carry:
// the measure behind the encoder's prices and behind `mkpatch diff --stats`.
#pragma once

#include <array>
#include <cstdint>
#include <map>

class Histogram {
public:
    void Add(int64_t value);

    double Count(int64_t value) const;
    double Total() const { return total_; }

    // Order-0 entropy of the values added, in bits: -sum(count * log2(count / total)),
    // summed in ascending order of the values.
    double Bits() const;

private:
    static constexpr int64_t kDense = 256;  // bytes are counted in an array, the rest in a map
    std::array<double, kDense> dense_{};
    std::map<int64_t, double> sparse_;
    double total_ = 0;
};
