// When a run renews its coefficients: the check points, and the plan of the updates of a
// stretch of them.
//
// Check points lie every kCheckInterval samples back from a run's last sample. A check point
// updates where its pitch or resonance differs from the last update's, where the last update
// gave no resonance gain (CoefFields::renew) and its resonance is a number, and, in the rows
// marked Every 48, at every 48th sample back from the run's last.
//
// Which check points update, and what they compute, depends only on the pitch, resonance and
// zing buffers, never on the signal, so a run plans its updates ahead of its samples, a
// stretch of up to kSetsAhead check points at a time (PlanUpdates): which check points update,
// and for each whether it computes its fields or reuses a set. The kernel then computes the
// fresh updates side by side (ComputeCoefficients, LadderCoefficients.h) and builds their
// sets (BuildCoefSet, LadderCoefSets.h) into a ring of kCoefSlots slots in the module, so that
// the per-sample loop only switches sets at the planned samples: the updates, which do not
// depend on each other, overlap instead of each stalling the ladder. Every update does the same
// arithmetic as it would at its sample; only the order of independent work changes, so the
// output is the same to the bit.
//
// The coefficient cache. An update whose pitch and resonance are those of the update before
// it (the rows that update every 48 samples do so while nothing moves) gives the same fields
// and set to the bit: it reuses that set rather than computing one. The set in force is kept
// between runs in its slot, with what it was made from (CoefSource, LadderKernels.h): the
// kernel that built it, the stored fields it was built from and, where that kernel's update
// computed those fields, the zing and rate it computed them with. A run whose pitch and
// resonance did not move builds nothing; a run that finds stored fields its kernel did not
// build from (another kernel ran, or the fields were written) rebuilds the set from them; and
// the first update of a stretch reuses the set in force only where the same kernel computed
// its fields with the same zing and rate.
#pragma once

#include <bit>
#include <cstdint>

#include "LadderCoefficients.h"

namespace ladder {

inline constexpr int32_t kCheckInterval = 12;
inline constexpr int32_t kEvery48 = 48;
static_assert(kEvery48 % kCheckInterval == 0);

// The first check point at or after sample j of a run of `count` samples.
inline int32_t NextCheckPoint(int32_t j, int32_t count) {
    return j + (count - 1 - j) % kCheckInterval;
}

// Room a LadderFilter keeps for the kernels' coefficient sets (one set is at most
// kCoefSetBytes): the set in force between runs and those of the updates of one stretch.
inline constexpr int kCoefSlots = kSetsAhead + 1;
inline constexpr int kCoefSetBytes = 704;

// A number where the last update stored NaN.
inline bool Renewed(float sample, float last) { return last != last && sample == sample; }

// The slot n places after `from` in the ring.
inline int SlotAfter(int from, int n) { return (from + 1 + n) % kCoefSlots; }

// The updates of a stretch, in order.
struct UpdatePlan {
    int count = 0;                // updates planned, at most kSetsAhead
    int32_t at[kSetsAhead];       // the sample of each
    int slot[kSetsAhead];         // the slot of the set each puts in force
    bool computes[kSetsAhead];    // the update computes its fields and builds its set into its
                                  // slot; otherwise it gives the fields of the update before
                                  // it (or of those in force) and reuses that set
    int computing = 0;            // updates that compute, with
    float pitch[kSetsAhead];      // their pitch
    float resonance[kSetsAhead];  // and resonance, in order
    float last_pitch;             // the pitch and resonance of the last update (of those in
    float last_resonance;         // force where none is planned)
    int32_t end;                  // the sample after the stretch's last check point
};

// The plan of the stretch from sample j of a run of `count` samples, with pitch and resonance
// buffers for the run; last_pitch and last_resonance are those of the update in force, whose
// set is in `slot`; same_origin says whether its fields were computed by this kernel with
// this run's zing and rate.
template <bool Every48>
UpdatePlan PlanUpdates(const float* pitch, const float* resonance, int32_t j, int32_t count,
                       float last_pitch, float last_resonance, bool same_origin, int slot) {
    UpdatePlan plan;
    int32_t check = NextCheckPoint(j, count);
    for (int planned = 0; planned < kSetsAhead && check < count;
         ++planned, check += kCheckInterval) {
        const float p = pitch[check];
        const float r = resonance[check];
        // NaN compares as unchanged. The pitch is a number here (the kernels run a run with a
        // bad pitch on clean copies); after an update that gave no resonance gain a number
        // updates again, which would otherwise hold a bad Resonance or Zing for good.
        bool due = p < last_pitch || p > last_pitch || r < last_resonance || r > last_resonance ||
                   Renewed(r, last_resonance);
        if constexpr (Every48) due = due || (count - 1 - check) % kEvery48 == 0;
        if (due) {
            const int u = plan.count++;
            const bool reuses =
                (u > 0 || same_origin) &&
                std::bit_cast<uint32_t>(p) == std::bit_cast<uint32_t>(last_pitch) &&
                std::bit_cast<uint32_t>(r) == std::bit_cast<uint32_t>(last_resonance);
            plan.computes[u] = !reuses;
            if (reuses) {
                plan.slot[u] = u == 0 ? slot : plan.slot[u - 1];
            } else {
                plan.slot[u] = SlotAfter(slot, plan.computing);
                plan.pitch[plan.computing] = p;
                plan.resonance[plan.computing++] = r;
            }
            plan.at[u] = check;
            last_pitch = p;
            last_resonance = r;
        }
    }
    plan.last_pitch = last_pitch;
    plan.last_resonance = last_resonance;
    plan.end = check - (kCheckInterval - 1);
    return plan;
}

}  // namespace ladder
