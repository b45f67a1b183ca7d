/*
 * Sorts a copy of the samples, reads the quartiles off it and prints them as one flushed line.
 */
#pragma once

// Summaries of repeated runs, printed one JSON object a line so that
// scripts/bench can pick them up with jq.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace BenchStats {

struct Summary
{
    double median = 0;
    double min = 0;
    double max = 0;
    double q1 = 0;
    double q3 = 0;
    std::size_t n = 0;
};

// Interpolates between the two nearest ranks; `sorted` must be ascending. For 10, 20, 30, 40 and q
// = 0.25, `at` is 0.75, so the result is 10 + 10 * 0.75 = 17.5.
inline double quantile(const std::vector<double> &sorted, double q)
{
    if (sorted.empty())
        return 0;
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    // At q = 1 `lo` is already the last index, so `hi` must stop there too.
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - static_cast<double>(lo));
}

inline Summary summarize(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    Summary s;
    s.n = samples.size();
    // front() and back() need at least one sample; without any, the zeros stand.
    if (samples.empty())
        return s;
    s.median = quantile(samples, 0.5);
    s.min = samples.front();
    s.max = samples.back();
    s.q1 = quantile(samples, 0.25);
    s.q3 = quantile(samples, 0.75);
    return s;
}

inline void print(const std::string &name, const std::string &unit, const std::vector<double> &samples)
{
    const Summary s = summarize(samples);
    std::printf("{\"name\":\"%s\",\"unit\":\"%s\",\"median\":%.6g,\"min\":%.6g,\"max\":%.6g,"
                "\"q1\":%.6g,\"q3\":%.6g,\"n\":%zu}\n",
                name.c_str(), unit.c_str(), s.median, s.min, s.max, s.q1, s.q3, s.n);
    std::fflush(stdout);
}

} // namespace BenchStats
