// SPDX-License-Identifier: GPL-3.0-or-later
// Deterministic noise: a small seeded generator, so that a run in virtual
// time repeats exactly.
#ifndef TVMSIM_RNG_H
#define TVMSIM_RNG_H

#include <cmath>
#include <cstdint>

namespace tvmsim {

class Rng {
public:
    explicit Rng(uint64_t seed = 1) : s_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

    uint64_t Next() {  // splitmix64
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
    double Gauss(double sigma) {                                                    // Box-Muller, one value a call
        if (sigma == 0) return 0;
        double u1 = 1.0 - Uniform(), u2 = Uniform();
        return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    uint64_t s_;
};

}  // namespace tvmsim

#endif
