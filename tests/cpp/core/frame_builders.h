// Small builders for frame tests.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "core/frame.h"

namespace sarnel::testing_frames {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A frame the test expects to be valid; a refusal fails the test and gives an empty frame.
inline Frame make(NameList names, std::vector<Column> cols, std::optional<Index> index = std::nullopt) {
    auto f = Frame::create(std::move(names), std::move(cols), std::move(index));
    if (!f) ADD_FAILURE() << f.error().message();
    return f ? std::move(*f) : Frame();
}

}  // namespace sarnel::testing_frames
