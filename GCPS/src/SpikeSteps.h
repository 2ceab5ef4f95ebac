#pragma once

// The spike correction around one code step of a line, shared by the device kernels and the host
// decoder so that both move the same pixels.

#include <TalvoParallel/KernelLevel.h>

#include <cstdint>

namespace Talvo::Spikes {

// A code step of one period at position y of a line (d = period(y) - period(y - 1), 1 or -1) and
// the phase wrap that belongs to it (down for a step up, up for a step down) should fall on the
// same position. Where the wrap comes later, the pixels between carry the new code with the old
// phase and move back a period; where it came earlier they carry the old code with the new phase
// and move on one. Where the wrap falls on the step itself, code and phase agree and nothing
// moves. The search stays within the stripes on either side of the step, since a wrap beyond
// them is the correct edge of a neighbouring stripe, and a wrap counts only where the phase has
// turned by one period net since the step: a second wrap the same way is the stripe's other edge.
// Wraps on both sides belong to the step only where the phase wraps back the other way at the
// step itself, so that it turns by one period from the one to the other; otherwise only the side
// of the nearer wrap moves, neither where both are as near. On a side, the farthest wrap sets
// the extent, as a later correction replaces an earlier one.
//
// period(k) is the stripe period at position k; turn(k) is 1 for a wrap at k the way the step
// needs, -1 for one the other way and 0 for none; move(from, to, value) sets the correction of
// positions from to to - 1. The caller keeps y within window and length - window - 1 of the line.
template <class Period, class Turn, class Move>
TALVO_KERNEL_INLINE void correctStep(std::int32_t y, int d, std::int32_t window, const Period& period, const Turn& turn, const Move& move)
{
    const int atStep = turn(y);
    if (atStep == 1)
        return;
    const auto after = period(y);
    const auto before = period(y - 1);
    // The nearest and the farthest wrap on each side; 0 for none.
    std::int32_t nearAfter = 0, farAfter = 0, nearBefore = 0, farBefore = 0;
    for (std::int32_t k = y + 1, net = 0; k <= y + window && period(k) == after; ++k) {
        const int t = turn(k);
        net += t;
        if (t == 1 && net == 1) {
            nearAfter = nearAfter == 0 ? k : nearAfter;
            farAfter = k;
        }
    }
    for (std::int32_t k = y - 1, net = 0; k >= y - window && k >= 1 && period(k - 1) == before; --k) {
        const int t = turn(k);
        net += t;
        if (t == 1 && net == 1) {
            nearBefore = nearBefore == 0 ? k : nearBefore;
            farBefore = k;
        }
    }
    if (nearAfter != 0 && nearBefore != 0 && atStep == 0) {
        if (nearAfter - y == y - nearBefore)
            return;
        if (nearAfter - y < y - nearBefore)
            nearBefore = 0;
        else
            nearAfter = 0;
    }
    if (nearAfter != 0)
        move(y, farAfter, -d);
    if (nearBefore != 0)
        move(farBefore, y, d);
}

} // namespace Talvo::Spikes
