// Window sums continued one row at a time, with the bits block_sums gives (running_sums.h).
//
// block_sums forms the sums of a window that ends k rows into its block from the block's head (its
// rows up to the window's last, added forward about the block's reference) and its tail (the rows
// before the block, added backward from the row before it). Continued row by row, a state keeps the
// current block's reference, its head sums and the tail sums of each of its rows, made once when the
// block's first row comes from the w - 1 rows before it, which the state keeps in a ring. A row then
// costs one term added to the head and one addition per sum, and a block costs w - 1 terms more when
// it starts: constant work per row on average, whatever the window. A window of at most kWholeWindow
// rows is summed whole on every row from the ring, as block_sums sums it.
//
// The state is a run of doubles (a column's resume state) that the rows update in place:
//   [0] kContinuedTag, [1] w, [2] the series M, [3] the sums K, [4] the next row's number from the
//   origin modulo the restart period, [5] the rows the ring holds (up to w - 1), [6] the ring's slot
//   for the next row; then the block's reference (M), its head sums (K), its tail sums (K runs of
//   w - 1, by the row's place in the block) and the ring (M runs of w - 1 rows).
// A row has a value once the ring holds the w - 1 rows before it: from the input's row w - 1 on, as
// in block_sums, and in a state started on later rows (a seed over a frame's last rows), from the
// w-th row it is given on. The tails a block's first row makes cover exactly the rows the ring
// holds, so a row whose ring is full has whole tails too.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "compute/restart.h"
#include "compute/running_sums.h"

namespace sarnel::kernels::running {

inline constexpr double kContinuedTag = -2.0;

namespace continued {

enum Slot : std::size_t { kTag, kWindow, kSeries, kSums, kPhase, kHeld, kNext, kHeader };

// Windows of more rows than this are not continued row by row: the state would take more memory than
// the rows' sums are worth (the caller recomputes them instead).
inline constexpr std::uint64_t kMostRows = std::uint64_t{1} << 20;

// A header field that holds a count in [0, most].
inline std::optional<std::size_t> count_at(std::span<const double> s, std::size_t i, std::uint64_t most) {
    const double v = s[i];
    if (!(v >= 0.0) || v > static_cast<double>(most) || v != std::floor(v)) return std::nullopt;
    return static_cast<std::size_t>(v);
}

// The parts of a state (D: double, or const double to read it).
template <class D>
struct Parts {
    D* base;
    std::size_t w, m, k, ring, mask;
    Parts(D* s, std::size_t w_, std::size_t m_, std::size_t k_)
        : base(s), w(w_), m(m_), k(k_), ring(w_ - 1),
          mask(static_cast<std::size_t>(restart_period(w_) - 1)) {}
    D* ref() const { return base + kHeader; }
    D* head() const { return ref() + m; }
    // Sum c of the row k rows into the block at [c * ring + k].
    D* tails() const { return head() + k; }
    // Series j's row in slot i at [j * ring + i].
    D* rows() const { return tails() + k * ring; }
    std::size_t at(Slot f) const { return static_cast<std::size_t>(base[f]); }
    // Series j of the row `back` rows before the next one (1 <= back <= held).
    double before(std::size_t j, std::size_t back) const {
        const std::size_t next = at(kNext);
        return rows()[j * ring + (next + ring - back) % ring];
    }
};

}  // namespace continued

// The doubles a state of windows of w rows over M series with K sums takes.
constexpr std::size_t continued_size(std::size_t w, std::size_t m, std::size_t k) noexcept {
    return continued::kHeader + (m + k) * w;
}

// Whether windows of n rows can be continued row by row.
constexpr bool continued_window(std::uint64_t n) noexcept { return n >= 1 && n <= continued::kMostRows; }

// A state before the row numbered `next_row` from the origin, the ring holding none of the rows before
// it. The state a row leaves is the same whichever row the sums were started on, given the w - 1 rows
// before the block of that row and its block's rows.
inline void start_continued(std::span<double> s, std::size_t w, std::size_t m, std::size_t k, std::uint64_t next_row) {
    using namespace continued;
    std::fill(s.begin(), s.end(), 0.0);
    s[kTag] = kContinuedTag;
    s[kWindow] = static_cast<double>(w);
    s[kSeries] = static_cast<double>(m);
    s[kSums] = static_cast<double>(k);
    s[kPhase] = static_cast<double>(next_row & (restart_period(w) - 1));
    // Each row has its slot in the ring by its number, so that the state after a row is the same
    // whichever row the sums were started on.
    if (w > 1) s[kNext] = static_cast<double>(next_row % (w - 1));
}

// Whether s holds a state of windows of w rows over M series with K sums, every field in its range.
inline bool continued_fits(std::span<const double> s, std::size_t w, std::size_t m, std::size_t k) {
    using namespace continued;
    if (!continued_window(w) || s.size() != continued_size(w, m, k) || s[kTag] != kContinuedTag) return false;
    if (s[kWindow] != static_cast<double>(w) || s[kSeries] != static_cast<double>(m) ||
        s[kSums] != static_cast<double>(k))
        return false;
    const std::size_t ring = w - 1;
    return count_at(s, kPhase, restart_period(w) - 1) && count_at(s, kHeld, ring) &&
           count_at(s, kNext, ring == 0 ? 0 : ring - 1);
}

// The window of the state at the front of s (its header checked), and the doubles it takes; none when
// s does not start with one.
struct ContinuedShape {
    std::size_t w, m, k;
    std::size_t size() const noexcept { return continued_size(w, m, k); }
};
inline std::optional<ContinuedShape> continued_shape(std::span<const double> s) {
    using namespace continued;
    if (s.size() < kHeader || s[kTag] != kContinuedTag) return std::nullopt;
    const auto w = count_at(s, kWindow, kMostRows);
    const auto m = count_at(s, kSeries, 16), k = count_at(s, kSums, 16);
    if (!w || *w == 0 || !m || !k) return std::nullopt;
    const ContinuedShape shape{*w, *m, *k};
    if (s.size() < shape.size() || !continued_fits(s.first(shape.size()), *w, *m, *k)) return std::nullopt;
    return shape;
}

// Block sums of Terms continued over a state that continued_fits (windows of w rows, Terms::M series,
// Terms::K sums): each row's K sums, its block's reference and its place k in the block, as
// block_sums hands them to its finish.
template <class Terms>
class Continued {
public:
    static constexpr std::size_t M = Terms::M, K = Terms::K;

    Continued(std::span<double> s, const Terms& terms)
        : p_(s.data(), static_cast<std::size_t>(s[continued::kWindow]), M, K), terms_(terms) {}

    // Adds row x; its values finish(sums, ref, k, 0, 0) into *out when its window is whole (true).
    template <class Finish>
    bool push(const Vals<double, M>& x, const Finish& finish, Vals<double, Finish::kOut>* out) {
        using namespace continued;
        const std::size_t w = p_.w, at = p_.at(kPhase);
        const bool whole_window = p_.at(kHeld) + 1 >= w;
        Vals<double, K> sums{};
        Vals<double, M> ref{};
        std::size_t k = w - 1;
        if (w <= kWholeWindow) {
            if (whole_window) whole(x, sums, ref);
        } else {
            k = at % w;
            if (k == 0) start_block(x, at);
            ref = stored_ref();
            Vals<double, K> h;
            for (std::size_t c = 0; c < K; ++c) h[c] = p_.head()[c];
            terms_.add(h, x, ref, -static_cast<double>(k));
            for (std::size_t c = 0; c < K; ++c) p_.head()[c] = h[c];
            if (whole_window) sums = with_tail(h, k);
        }
        if (whole_window && out) *out = finish(sums, ref, static_cast<double>(k), 0, 0);
        keep(x);
        return whole_window;
    }

    // The values row x would get after the rows the state s holds, which it keeps as they are; none
    // when its window is not whole. A block's first row forms its tail on the way, w - 1 terms.
    template <class Finish>
    static std::optional<Vals<double, Finish::kOut>> peek(std::span<const double> s, const Terms& terms,
                                                          const Vals<double, M>& x, const Finish& finish) {
        const continued::Parts<const double> p(s.data(), static_cast<std::size_t>(s[continued::kWindow]), M, K);
        return peek_in(p, terms, x, finish);
    }

private:
    template <class D, class Finish>
    static std::optional<Vals<double, Finish::kOut>> peek_in(const continued::Parts<D>& p, const Terms& terms,
                                                             const Vals<double, M>& x, const Finish& finish) {
        using namespace continued;
        const std::size_t w = p.w, at = p.at(kPhase);
        if (p.at(kHeld) + 1 < w) return std::nullopt;
        Vals<double, K> sums{};
        Vals<double, M> ref{};
        std::size_t k = w - 1;
        if (w <= kWholeWindow) {
            whole_in(p, terms, x, sums, ref);
        } else {
            k = at % w;
            Vals<double, K> h{};
            if (k == 0) {
                // The block's first row: its tail, the w - 1 rows before it, about its own reference.
                ref = terms.reference(x);
                Vals<double, K> q{};
                const std::size_t back = p.at(kHeld);
                for (std::size_t i = 0; i < back; ++i) terms.add(q, row_before(p, i + 1), ref, static_cast<double>(i + 1));
                terms.add(h, x, ref, -static_cast<double>(k));
                for (std::size_t c = 0; c < K; ++c) sums[c] = q[c] + h[c];
            } else {
                for (std::size_t m = 0; m < M; ++m) ref[m] = p.ref()[m];
                for (std::size_t c = 0; c < K; ++c) h[c] = p.head()[c];
                terms.add(h, x, ref, -static_cast<double>(k));
                if (k == w - 1) {
                    sums = h;
                } else {
                    for (std::size_t c = 0; c < K; ++c) sums[c] = p.tails()[c * p.ring + k] + h[c];
                }
            }
        }
        return finish(sums, ref, static_cast<double>(k), 0, 0);
    }

    template <class D>
    static Vals<double, M> row_before(const continued::Parts<D>& p, std::size_t back) {
        Vals<double, M> v;
        for (std::size_t m = 0; m < M; ++m) v[m] = p.before(m, back);
        return v;
    }

    // A window of w rows summed whole, forward from its first row and about it.
    template <class D>
    static void whole_in(const continued::Parts<D>& p, const Terms& terms, const Vals<double, M>& x,
                         Vals<double, K>& sums, Vals<double, M>& ref) {
        const std::size_t w = p.w;
        ref = terms.reference(w == 1 ? x : row_before(p, w - 1));
        Vals<double, K> h{};
        for (std::size_t i = 0; i + 1 < w; ++i) terms.add(h, row_before(p, w - 1 - i), ref, -static_cast<double>(i));
        terms.add(h, x, ref, -static_cast<double>(w - 1));
        sums = h;
    }
    void whole(const Vals<double, M>& x, Vals<double, K>& sums, Vals<double, M>& ref) const {
        whole_in(p_, terms_, x, sums, ref);
    }

    Vals<double, M> stored_ref() const {
        Vals<double, M> ref;
        for (std::size_t m = 0; m < M; ++m) ref[m] = p_.ref()[m];
        return ref;
    }

    // The first row x of a block, `at` from the last multiple of the period: its reference, and the
    // tails of the block's rows from the rows before it, added backward as block_sums adds them.
    void start_block(const Vals<double, M>& x, std::size_t at) {
        using namespace continued;
        const std::size_t w = p_.w;
        const std::size_t len = std::min(w, p_.mask + 1 - at);
        const Vals<double, M> ref = terms_.reference(x);
        for (std::size_t m = 0; m < M; ++m) p_.ref()[m] = ref[m];
        for (std::size_t c = 0; c < K; ++c) p_.head()[c] = 0.0;
        // The rows of a short block take fewer tails: the others are cleared, so that the state is
        // made of the rows it depends on alone.
        std::fill(p_.tails(), p_.tails() + K * p_.ring, 0.0);
        const std::size_t back = p_.at(kHeld);
        Vals<double, K> q{};
        std::size_t i = 0;
        for (; i < back && w - 2 - i >= len; ++i) terms_.add(q, row_before(p_, i + 1), ref, static_cast<double>(i + 1));
        for (; i < back; ++i) {
            terms_.add(q, row_before(p_, i + 1), ref, static_cast<double>(i + 1));
            const std::size_t k = w - 2 - i;
            for (std::size_t c = 0; c < K; ++c) p_.tails()[c * p_.ring + k] = q[c];
        }
    }

    // The sums of the row k rows into its block, whose head sums are h.
    Vals<double, K> with_tail(const Vals<double, K>& h, std::size_t k) const {
        if (k == p_.w - 1) return h;
        Vals<double, K> s;
        for (std::size_t c = 0; c < K; ++c) s[c] = p_.tails()[c * p_.ring + k] + h[c];
        return s;
    }

    // Row x into the ring, and the counts past it.
    void keep(const Vals<double, M>& x) {
        using namespace continued;
        const std::size_t ring = p_.ring;
        if (ring > 0) {
            const std::size_t next = p_.at(kNext);
            for (std::size_t m = 0; m < M; ++m) p_.rows()[m * ring + next] = x[m];
            p_.base[kNext] = static_cast<double>(next + 1 == ring ? 0 : next + 1);
            p_.base[kHeld] = static_cast<double>(std::min(p_.at(kHeld) + 1, ring));
        }
        p_.base[kPhase] = static_cast<double>((p_.at(kPhase) + 1) & p_.mask);
    }

    continued::Parts<double> p_;
    Terms terms_;
};

// The input rows of a continued line: up to four series of `count` rows, and where their values go
// (count of them, NaN for a row whose window is not whole); with no `out`, the rows are only added (a
// seed over the rows before the ones a refresh writes).
struct ContinuedRows {
    std::array<std::span<const double>, 4> in{};
    std::size_t count = 0;
    double* out = nullptr;
};
// One row of a line's input series.
using ContinuedRow = std::array<double, 4>;

// A state of windows of w rows over M series with K sums before the row numbered `next_row` from the
// origin (start_continued).
inline std::vector<double> continued_state(std::size_t w, std::size_t m, std::size_t k, std::uint64_t next_row) {
    std::vector<double> s(continued_size(w, m, k));
    start_continued(s, w, m, k, next_row);
    return s;
}

// Whether s holds `extra` doubles of a line's own and then states of the given shapes, in order.
inline bool continued_passes(std::span<const double> s, std::size_t extra,
                             std::initializer_list<ContinuedShape> shapes) {
    if (s.size() < extra) return false;
    std::size_t at = extra;
    for (const ContinuedShape& shape : shapes) {
        if (s.size() - at < shape.size() ||
            !continued_fits(s.subspan(at, shape.size()), shape.w, shape.m, shape.k))
            return false;
        at += shape.size();
    }
    return at == s.size();
}

// Whether s is a run of states (no doubles of a line's own before them) whose rings are full and hold
// missing rows only: each later window then holds missing rows only while the input stays missing.
inline bool continued_rows_missing(std::span<const double> s) {
    using namespace continued;
    std::size_t at = 0;
    while (at < s.size()) {
        const auto shape = continued_shape(s.subspan(at));
        if (!shape) return false;
        const std::span<const double> one = s.subspan(at, shape->size());
        const std::size_t ring = shape->w - 1;
        if (static_cast<std::size_t>(one[kHeld]) != ring) return false;
        const std::span<const double> rows = one.last(shape->m * ring);
        if (!std::all_of(rows.begin(), rows.end(), [](double v) { return std::isnan(v); })) return false;
        at += shape->size();
    }
    return at > 0;
}

// The state of a pass that starts at `at` of a line's state whose passes continued_passes checked.
template <class D>
std::span<D> continued_pass(std::span<D> s, std::size_t at) {
    const auto w = static_cast<std::size_t>(s[at + continued::kWindow]);
    const auto m = static_cast<std::size_t>(s[at + continued::kSeries]);
    const auto k = static_cast<std::size_t>(s[at + continued::kSums]);
    return s.subspan(at, continued_size(w, m, k));
}

// A line's state: `extra` doubles of its own (0.0), then one state per pass, each before the row
// numbered `next_row`.
inline std::vector<double> line_state(std::size_t extra, std::initializer_list<ContinuedShape> passes,
                                      std::uint64_t next_row) {
    std::vector<double> s(extra, 0.0);
    for (const ContinuedShape& p : passes) {
        const auto one = continued_state(p.w, p.m, p.k, next_row);
        s.insert(s.end(), one.begin(), one.end());
    }
    return s;
}

// Row x pushed onto one pass: its first value, or NaN while its window is not whole.
template <class Terms, class Finish>
double push_row(std::span<double> pass, const Terms& terms, const Finish& finish, const Vals<double, Terms::M>& x) {
    Vals<double, Finish::kOut> v;
    if (!Continued<Terms>(pass, terms).push(x, finish, &v)) return std::numeric_limits<double>::quiet_NaN();
    return v[0];
}
// Row x peeked on one pass: its first value, or NaN while its window is not whole.
template <class Terms, class Finish>
double peek_row(std::span<const double> pass, const Terms& terms, const Finish& finish,
                const Vals<double, Terms::M>& x) {
    const auto v = Continued<Terms>::peek(pass, terms, x, finish);
    return v ? (*v)[0] : std::numeric_limits<double>::quiet_NaN();
}

// The line of one window-sum pass over its first Terms::M input series: each row's first value from
// finish, into rows.out.
template <class Terms, class Finish>
void continue_line(std::span<double> s, const Terms& terms, const Finish& finish, const ContinuedRows& rows) {
    constexpr std::size_t M = Terms::M;
    Continued<Terms> run(s, terms);
    Vals<double, Finish::kOut> v;
    for (std::size_t i = 0; i < rows.count; ++i) {
        Vals<double, M> row;
        for (std::size_t m = 0; m < M; ++m) row[m] = rows.in[m][i];
        const bool whole = run.push(row, finish, rows.out ? &v : nullptr);
        if (rows.out) rows.out[i] = whole ? v[0] : std::numeric_limits<double>::quiet_NaN();
    }
}

// Its value of one more row, the state left as it is; none while the row's window is not whole.
template <class Terms, class Finish>
std::optional<double> peek_line(std::span<const double> s, const Terms& terms, const Finish& finish,
                                const ContinuedRow& row) {
    Vals<double, Terms::M> x;
    for (std::size_t m = 0; m < Terms::M; ++m) x[m] = row[m];
    const auto v = Continued<Terms>::peek(s, terms, x, finish);
    if (!v) return std::nullopt;
    return (*v)[0];
}

}  // namespace sarnel::kernels::running
