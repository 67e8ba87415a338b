// The running sums behind the average and RMS measures: the term each sample contributes,
// and the full rebuild that bounds the rounding drift of the running update.
#pragma once

#include <cmath>
#include <cstdint>

namespace contour {

// What one sample adds to the sum: |x| for the average, x * x for the RMS (exact in double).
template <bool kSquares>
inline double SumTerm(float x) {
    const double v = x;
    if constexpr (kSquares) {
        return v * v;
    } else {
        return std::fabs(v);
    }
}

// The sum over the ring `window` of `width` slots from the oldest slot to the newest, rounded
// to 32 bits after each addition as the running update is.
//
// Each addition depends on the rounded result of the one before, so the rebuild is one long
// chain. For the average both operands are floats, and a float addition gives exactly the
// double sum rounded to 32 bits (double has more than twice float's precision, so the double
// rounding is harmless) at a third of the chain's latency. A square needs 48 bits, so the
// RMS sum adds in double.
template <bool kSquares>
inline float RebuildSum(const float* window, int32_t width, int32_t oldest) {
    auto add = [](float sum, float x) {
        if constexpr (kSquares) {
            return static_cast<float>(static_cast<double>(sum) + SumTerm<true>(x));
        } else {
            return sum + std::fabs(x);
        }
    };
    float sum = 0.0f;
    for (int32_t s = oldest; s < width; ++s) sum = add(sum, window[s]);
    for (int32_t s = 0; s < oldest; ++s) sum = add(sum, window[s]);
    return sum;
}

// For each of the n inputs xs[0 .. n - 1] in turn, sums[s] = sums[s] + term for `count` slots
// (a multiple of RebuildChains::kLaneGroup): the term |x| added in float (the average's
// rebuild adds in float) or x * x added in double and rounded to float (the RMS's). Compiled
// for the wider vectors of the machine where it has them, and with fused multiply-adds where
// they give the same sums; the results are the same on every machine.
void AddMagnitudesToChains(float* sums, int32_t count, const float* xs, int32_t n);
void AddSquaresToChains(float* sums, int32_t count, const float* xs, int32_t n);
// The double path alone, and whether AddSquaresToChains has a fused one on this machine (for
// the tests that hold the two against each other).
void AddSquaresToChainsInDouble(float* sums, int32_t count, const float* xs, int32_t n);
bool FusedSquaresAvailable();

// The rebuilds of the next W computed samples, summed while their terms arrive.
//
// A rebuild due at sample R adds the terms of samples R - W + 1 .. R, oldest first, each as
// it was taken into the window: its chain can start W - 1 samples before R and take one term
// per sample. Rebuilds fall every kRebuildInterval samples, so at most
// ceil(W / kRebuildInterval) chains run at once; they all take the same term, and being
// independent they run side by side in vector lanes instead of one long dependent chain.
// A finished chain is exactly the sum a direct rebuild would compute (same terms, same order,
// same roundings), so the rebuild only reads it.
//
// The schedule is known ahead: once the sum is to be rebuilt anew, the first computed sample
// rebuilds and the others follow every interval. So chains run through the window's fill
// phase too, and a window just built, whose slots not yet taken hold zeros, starts at once
// the chains of rebuilds whose windows reach back before the build: adding zeros to a zero
// sum leaves it zero, so such a chain is a chain that started earlier and took only zeros.
// Without that, the first W samples after every open and build would rebuild directly, a
// whole window each time.
//
// Chains live in a ring of slots, oldest first; every slot takes every term (a slot not in
// use gathers nothing of value and is cleared when a chain starts in it). Each chain records
// the chain clock of its first term, so a rebuild uses a chain only when it covers exactly
// the current window; anything else falls back to the direct rebuild.
//
// Terms wait in a short queue and go into the chains kPendingTerms at a time, or before a
// chain starts or is read: the chains then stay in registers while they take a batch, and
// the sample loop pays one call per batch.
class RebuildChains {
public:
    // Slots are fed eight at a time.
    static constexpr int32_t kLaneGroup = 8;
    // Below this window the direct rebuild costs less than a quarter of an addition per
    // sample; chains are not worth their bookkeeping.
    static constexpr int32_t kMinChainedWidth = 256;

    // Slots needed for a window of `width` samples with a rebuild every `interval`.
    static int32_t SlotsFor(int32_t width, int32_t interval) {
        const int32_t chains = (width + interval - 1) / interval + 1;
        return (chains + kLaneGroup - 1) / kLaneGroup * kLaneGroup;
    }

    // Terms queued before they go into the chains.
    static constexpr int32_t kPendingTerms = 32;

    // Storage for `capacity` slots (a multiple of kLaneGroup), owned by the caller. Slots not
    // in use start at zero, a sum like any other, so that they never hold stray values.
    void Attach(float* sums, uint32_t* starts, int32_t capacity) {
        m_sums = sums;
        m_starts = starts;
        m_capacity = capacity;
        m_slots = 0;
        for (int32_t s = 0; s < capacity; ++s) sums[s] = 0.0f;
        Forget();
    }

    // Sets up the chains for a window of `width` samples; none runs until Plan. Windows
    // whose chains would not fit are left to the direct rebuild.
    void Prepare(int32_t width, int32_t interval) {
        Forget();
        const int32_t slots = SlotsFor(width, interval);
        m_slots = width >= kMinChainedWidth && slots <= m_capacity ? slots : 0;
        m_width = width;
        m_interval = interval;
    }

    // Forgets every chain and queued term and plans the chains anew for a window just built:
    // the sum is to be rebuilt at the first computed sample, which comes once the window has
    // taken W samples (`fill` taken so far, counting the next sample as the first after
    // them), and every slot not taken since the build holds zero.
    void Plan(int32_t fill) {
        Forget();
        if (!Enabled()) return;
        int32_t start = FirstChainStart(fill);
        // Chains that reach back before now have taken only zeros so far: started now, each
        // records where its window begins.
        for (; start <= 0; start += m_interval) Open(m_clock + static_cast<uint32_t>(start));
        m_until_start = start;
    }

    // The same for a sum whose terms change meaning (a change of measure) with samples already
    // in the ring `window` of W slots, its oldest in slot `oldest`: the chains whose windows
    // began before now take those samples first, oldest first, as if they had run all along.
    // That is one pass over the window at the change instead of a direct rebuild, a whole
    // window long, for every rebuild of the next W samples.
    template <bool kSquares>
    void Replan(int32_t fill, const float* window, int32_t oldest) {
        Forget();
        if (!Enabled()) return;
        const int32_t start = FirstChainStart(fill);
        m_until_start = start;
        if (start >= 0) return;
        // Slot of the sample taken -start samples ago; the chain clock goes back as far and
        // comes back to now with the last of them.
        int32_t slot = oldest + m_width + start;
        if (slot >= m_width) slot -= m_width;
        m_clock -= static_cast<uint32_t>(-start);
        m_until_start = 0;
        for (int32_t n = -start; n > 0; --n) {
            Take<kSquares>(window[slot]);
            if (++slot == m_width) slot = 0;
        }
    }

    // Forgets every chain and queued term.
    void Forget() {
        m_count = 0;
        m_head = 0;
        m_pending_count = 0;
        m_until_start = -1;
    }

    bool Enabled() const { return m_slots > 0; }

    // Takes the term of every sample the window takes, fill phase included, starting the
    // chains that fall due on it first.
    template <bool kSquares>
    void Take(float x) {
        if (m_until_start == 0) {
            Flush<kSquares>();
            Open(m_clock);
            m_until_start = m_interval;
        }
        if (m_until_start > 0) --m_until_start;
        m_pending[m_pending_count++] = x;
        ++m_clock;
        if (m_pending_count == kPendingTerms) Flush<kSquares>();
    }

    // The sum of the window just completed by Take, if a chain covers exactly that window.
    // Chains that started too early to be used any more are dropped.
    template <bool kSquares>
    bool Finished(float& sum) {
        Flush<kSquares>();
        const uint32_t first = m_clock - static_cast<uint32_t>(m_width);
        while (m_count > 0 && static_cast<int32_t>(m_starts[m_head] - first) < 0) Pop();
        if (m_count == 0 || m_starts[m_head] != first) return false;
        sum = m_sums[m_head];
        Pop();
        return true;
    }

private:
    // Puts the queued terms into every chain.
    template <bool kSquares>
    void Flush() {
        if (m_pending_count == 0) return;
        if constexpr (kSquares) {
            AddSquaresToChains(m_sums, m_slots, m_pending, m_pending_count);
        } else {
            AddMagnitudesToChains(m_sums, m_slots, m_pending, m_pending_count);
        }
        m_pending_count = 0;
    }

    // A chain whose first term is the one taken at chain clock `start`, with no term queued.
    void Open(uint32_t start) {
        if (m_count == m_slots) Pop();  // only with a schedule gone wrong; never needed
        int32_t tail = m_head + m_count;
        if (tail >= m_slots) tail -= m_slots;
        m_sums[tail] = 0.0f;
        m_starts[tail] = start;
        ++m_count;
    }

    // Samples from the next one taken to the first term of the first rebuild's chain.
    int32_t FirstChainStart(int32_t fill) const {
        const int32_t first_rebuild = fill < m_width ? m_width - fill : 0;
        return first_rebuild - (m_width - 1);
    }

    void Pop() {
        --m_count;
        if (++m_head == m_slots) m_head = 0;
    }

    float* m_sums = nullptr;
    uint32_t* m_starts = nullptr;
    int32_t m_capacity = 0;
    int32_t m_slots = 0;  // slots in use for this window; 0: direct rebuilds only
    int32_t m_width = 1;
    int32_t m_interval = 1;
    int32_t m_until_start = -1;  // samples until the next chain starts; below zero: none planned
    int32_t m_head = 0;          // slot of the oldest chain
    int32_t m_count = 0;         // chains running
    uint32_t m_clock = 0;        // terms taken (wraps; only differences are compared)
    int32_t m_pending_count = 0;
    float m_pending[kPendingTerms];  // inputs whose terms the chains have yet to take
};

}  // namespace contour
