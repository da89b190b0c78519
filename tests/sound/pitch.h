/* The pitch of recorded sound, for the tests that play a note and check
 * what came out: the dominant frequency of a stretch of samples, and the
 * samples of a WAVE file. */
#ifndef MERO_TESTS_SOUND_PITCH_H
#define MERO_TESTS_SOUND_PITCH_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pitch {

/* Magnitude of the samples' component at frequency f. */
inline double dft_magnitude(const std::vector<double> &s, double f, int rate)
{
    double re = 0, im = 0;
    const double w = 2 * M_PI * f / rate;
    for (size_t i = 0; i < s.size(); i++) {
        re += s[i] * std::cos(w * static_cast<double>(i));
        im += s[i] * std::sin(w * static_cast<double>(i));
    }
    return std::hypot(re, im);
}

/* The strongest frequency between 20 Hz and 4 kHz: a coarse scan, then a
 * finer one around the best bin. */
inline double dominant_frequency(const std::vector<double> &s, int rate)
{
    double best = 0, best_mag = -1;
    for (double f = 20; f <= 4000; f += 2) {
        const double m = dft_magnitude(s, f, rate);
        if (m > best_mag) {
            best_mag = m;
            best = f;
        }
    }
    const double centre = best;
    for (double f = centre - 2; f <= centre + 2; f += 0.1) {
        const double m = dft_magnitude(s, f, rate);
        if (m > best_mag) {
            best_mag = m;
            best = f;
        }
    }
    return best;
}

/* The frequency from the rising crossings of the mean. */
inline double crossing_frequency(const std::vector<double> &s, int rate)
{
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = 1; i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (!crossings)
                first = i;
            last = i;
            crossings++;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

/* Up to count frames of the first channel of a 16-bit PCM WAVE file, from
 * frame from on, with their mean taken off.  A data chunk whose size was
 * never filled in (a recording cut off) reaches to the end of the file. */
inline std::vector<double> wav_samples(const std::vector<unsigned char> &b, size_t from, size_t count)
{
    auto le = [&b](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; i--)
            v = v << 8 | b[at + static_cast<size_t>(i)];
        return v;
    };
    std::vector<double> s;
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
        return s;
    size_t channels = 1, at = 12;
    while (at + 8 <= b.size()) {
        const size_t size = le(at + 4, 4);
        if (memcmp(b.data() + at, "fmt ", 4) == 0 && at + 12 <= b.size()) {
            channels = le(at + 10, 2);
        } else if (memcmp(b.data() + at, "data", 4) == 0) {
            const size_t end = size < b.size() - at - 8 ? at + 8 + size : b.size();
            for (size_t i = at + 8 + 2 * channels * from; i + 2 <= end && s.size() < count; i += 2 * channels)
                s.push_back(static_cast<int16_t>(le(i, 2)));
            break;
        }
        at += 8 + size + (size & 1);
    }
    double mean = 0;
    for (double v : s)
        mean += v;
    if (!s.empty())
        mean /= static_cast<double>(s.size());
    for (double &v : s)
        v -= mean;
    return s;
}

} // namespace pitch

#endif
