#pragma once

// Least-squares sine fitting for the audio tests: the frequency, level and residual
// of a tone in a block of samples.

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace vyn::audio::test {

struct ToneFit {
    double frequency = 0;
    double amplitude = 0;
    double snr_db = 0;  // fitted sine against everything else
};

// Fits a·sin + b·cos + c at frequency f; returns the residual energy and amplitude.
inline std::pair<double, double> fit_at(std::span<const double> x, double rate, double f) {
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = static_cast<double>(x.size());
    double xs = 0, xc = 0, x1 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double ph = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
        const double s = std::sin(ph), c = std::cos(ph);
        ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c;
        xs += x[i] * s, xc += x[i] * c, x1 += x[i];
    }
    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double r[3] = {xs, xc, x1};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double coef[3];
    for (int k = 0; k < 3; ++k) {
        double mk[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
        coef[k] = det(mk) / d;
    }
    double residual = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double ph = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
        const double e = x[i] - (coef[0] * std::sin(ph) + coef[1] * std::cos(ph) + coef[2]);
        residual += e * e;
    }
    return {residual, std::hypot(coef[0], coef[1])};
}

// Searches [low, high] for the frequency with the least residual.
inline ToneFit fit_tone(std::span<const double> x, double rate, double low, double high) {
    const double golden = (std::sqrt(5.0) - 1) / 2;
    double a = low, b = high;
    double c = b - golden * (b - a), d = a + golden * (b - a);
    double fc = fit_at(x, rate, c).first, fd = fit_at(x, rate, d).first;
    for (int i = 0; i < 60 && b - a > 1e-6; ++i) {
        if (fc < fd) {
            b = d, d = c, fd = fc;
            c = b - golden * (b - a);
            fc = fit_at(x, rate, c).first;
        } else {
            a = c, c = d, fc = fd;
            d = a + golden * (b - a);
            fd = fit_at(x, rate, d).first;
        }
    }
    ToneFit fit;
    fit.frequency = (a + b) / 2;
    const auto [residual, amplitude] = fit_at(x, rate, fit.frequency);
    fit.amplitude = amplitude;
    const double signal = amplitude * amplitude / 2 * static_cast<double>(x.size());
    fit.snr_db = 10 * std::log10(signal / residual);
    return fit;
}

// Level of a tone at frequency f in dB relative to full scale (amplitude 1).
inline double tone_level_db(std::span<const double> x, double rate, double f) {
    return 20 * std::log10(fit_at(x, rate, f).second);
}

inline std::vector<float> sine(double frequency, double amplitude, double rate, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return out;
}

}  // namespace vyn::audio::test
