// The filters and the row sharing of the resampler (engine/steps/geometry_resample.cpp), for the
// passes that resample: the plain rescale and the rescale along a lens warp.
#pragma once

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace engine::resample {

// The six filters with the supports and formulas FreeImage uses. Each expression keeps
// FreeImage's order of operations: a weight that differs in its last bit can move a rounded
// sample by one and the output would no longer match the pictures written before.
struct Filter {
    double support = 0;
    double (*response)(double) = nullptr;
};

inline double boxResponse(double v)
{
    return std::fabs(v) <= 0.5 ? 1.0 : 0.0;
}

inline double bilinearResponse(double v)
{
    v = std::fabs(v);
    return v < 1.0 ? 1.0 - v : 0.0;
}

// Mitchell and Netravali's cubic with b = c = 1/3.
inline double bicubicResponse(double v)
{
    static const double b = 1 / static_cast<double>(3);
    static const double c = 1 / static_cast<double>(3);
    static const double p0 = (6 - 2 * b) / 6;
    static const double p2 = (-18 + 12 * b + 6 * c) / 6;
    static const double p3 = (12 - 9 * b - 6 * c) / 6;
    static const double q0 = (8 * b + 24 * c) / 6;
    static const double q1 = (-12 * b - 48 * c) / 6;
    static const double q2 = (6 * b + 30 * c) / 6;
    static const double q3 = (-b - 6 * c) / 6;
    v = std::fabs(v);
    if (v < 1) return p0 + v * v * (p2 + v * p3);
    if (v < 2) return q0 + v * (q1 + v * (q2 + v * q3));
    return 0;
}

inline double bsplineResponse(double v)
{
    v = std::fabs(v);
    if (v < 1) return (4 + v * v * (-6 + 3 * v)) / 6;
    if (v < 2) {
        const double t = 2 - v;
        return t * t * t / 6;
    }
    return 0;
}

inline double catmullRomResponse(double v)
{
    if (v < -2) return 0;
    if (v < -1) return 0.5 * (4 + v * (8 + v * (5 + v)));
    if (v < 0) return 0.5 * (2 + v * v * (-5 - 3 * v));
    if (v < 1) return 0.5 * (2 + v * v * (-5 + 3 * v));
    if (v < 2) return 0.5 * (4 + v * (-8 + v * (5 - v)));
    return 0;
}

inline double sinc(double v)
{
    if (v != 0) {
        v *= 3.1415926535897932384626433832795;
        return std::sin(v) / v;
    }
    return 1;
}

inline double lanczos3Response(double v)
{
    v = std::fabs(v);
    if (v < 3.0) return sinc(v) * sinc(v / 3.0);
    return 0;
}

inline bool filterFor(FREE_IMAGE_FILTER f, Filter& out) noexcept
{
    switch (f) {
    case FILTER_BOX:
        out = {0.5, boxResponse};
        return true;
    case FILTER_BILINEAR:
        out = {1.0, bilinearResponse};
        return true;
    case FILTER_BICUBIC:
        out = {2.0, bicubicResponse};
        return true;
    case FILTER_BSPLINE:
        out = {2.0, bsplineResponse};
        return true;
    case FILTER_CATMULLROM:
        out = {2.0, catmullRomResponse};
        return true;
    case FILTER_LANCZOS3:
        out = {3.0, lanczos3Response};
        return true;
    }
    return false;
}

// Runs work(first, end) over [0, rows) in contiguous slices, one slice per thread.
template <typename Work> void shareRows(unsigned threads, unsigned rows, unsigned samplesPerRow, Work work)
{
    // Below about 64k samples per thread, starting a thread costs more than it saves.
    const std::uint64_t samples = std::uint64_t{rows} * samplesPerRow;
    const unsigned useful = static_cast<unsigned>(std::min<std::uint64_t>(samples / 65536 + 1, rows));
    const unsigned n = std::max(1u, std::min(threads, useful));
    if (n == 1) {
        work(0u, rows);
        return;
    }
    // What a slice throws (memory for its rows) is raised here once every thread has ended.
    std::vector<std::exception_ptr> failures(n);
    const auto slice = [&work, &failures](unsigned index, unsigned first, unsigned end) noexcept {
        try {
            work(first, end);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(n - 1);
    unsigned start = 0;
    for (unsigned t = 0; t + 1 < n; ++t) {
        const unsigned end = static_cast<unsigned>(std::uint64_t{rows} * (t + 1) / n);
        try {
            helpers.emplace_back(slice, t, start, end);
        } catch (const std::exception&) {
            slice(t, start, end); // no thread to be had: this one does that slice too
        }
        start = end;
    }
    slice(n - 1, start, rows);
    for (std::thread& h : helpers)
        h.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

} // namespace engine::resample
