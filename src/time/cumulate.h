// The time-frame state of a frame. Folding and cumulation fill it in; until they land, a frame only
// records whether it is time-frame aware, and a copy carries that along.
#pragma once

namespace sarnel {

struct TfState {
    TfState clone() const { return *this; }
};

}  // namespace sarnel
