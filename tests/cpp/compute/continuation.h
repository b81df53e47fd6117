// The property every continuable indicator keeps: seed over rows 0..k-1, then resume from k, gives
// the batch rows k..L-1 bit for bit; a peek at k gives batch[k]; a state of the wrong length is refused.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compute/state.h"
#include "series_util.h"

namespace sarnel::testing {

struct Forms {
    std::function<std::vector<double>()> batch;
    std::function<std::optional<IndicatorState>(std::size_t k)> seed;  // over rows 0 .. k-1
    std::function<std::optional<Resumed>(std::size_t k, std::span<const double> state)> resume;
    std::function<std::optional<double>(std::size_t k, std::span<const double> state)> peek;  // may be empty
};

// Returns how many splits had a seed, so callers can check the property was exercised.
inline std::size_t check_continuation(const Forms& f, std::size_t len, const std::string& what) {
    const auto batch = f.batch();
    EXPECT_EQ(batch.size(), len) << what;
    std::size_t seeded = 0;
    for (std::size_t k : kSplits) {
        if (k > len) continue;
        const auto state = f.seed(k);
        if (!state) continue;
        ++seeded;
        const auto resumed = f.resume(k, *state);
        if (!resumed) {
            ADD_FAILURE() << what << ": resume from " << k << " refused";
            continue;
        }
        EXPECT_TRUE(bit_equal(resumed->values, tail(batch, k))) << what << ", split " << k;
        EXPECT_EQ(resumed->state.size(), state->size()) << what;
        if (k == len) {
            EXPECT_TRUE(bit_equal(resumed->state, *state)) << what << ": state changed by empty resume";
        }
        // Resuming the rest in two steps gives the same state as in one.
        if (k + 3 < len) {
            const auto whole = f.seed(len);
            if (whole) {
                EXPECT_TRUE(bit_equal(resumed->state, *whole)) << what << ", split " << k << ": final state";
            }
        }
        if (f.peek) {
            const IndicatorState before = *state;
            const auto p = f.peek(k, *state);
            if (k < len) {
                if (p) EXPECT_TRUE(same_bits(*p, batch[k])) << what << ", peek at " << k << ": " << *p << " vs " << batch[k];
                else if (k > 0) ADD_FAILURE() << what << ": peek at " << k << " absent";
            } else {
                EXPECT_FALSE(p.has_value()) << what << ": peek past the end";
            }
            EXPECT_TRUE(bit_equal(*state, before));
        }
        // States of the wrong layout are refused rather than read past.
        IndicatorState longer = *state;
        longer.push_back(1.0);
        EXPECT_FALSE(f.resume(k, longer).has_value()) << what << ": longer state accepted";
        if (!state->empty()) {
            IndicatorState shorter(state->begin(), state->end() - 1);
            EXPECT_FALSE(f.resume(k, shorter).has_value()) << what << ": shorter state accepted";
            if (f.peek) {
                EXPECT_FALSE(f.peek(k, shorter).has_value()) << what << ": peek took a short state";
            }
        }
    }
    // Wherever the batch has a value, a seed over the rows through it exists.
    std::size_t first = 0;
    while (first < batch.size() && std::isnan(batch[first])) ++first;
    bool reachable = false;
    for (std::size_t k : kSplits) reachable = reachable || (k > first && k <= len);
    if (reachable) {
        EXPECT_GT(seeded, 0u) << what << ": no split had a seed";
    }
    return seeded;
}

}  // namespace sarnel::testing
