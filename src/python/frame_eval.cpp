#include "python/frame_eval.h"

#include <string>
#include <vector>

#include "directive/cache.h"
#include "directive/exec/evaluate.h"

namespace sarnel::exec_resume {

// Resumable forms are not wired in yet: every refresh recomputes over all rows, which is exact.
std::optional<IndicatorState> seed_state(const Frame&, const BoundDirective&) { return std::nullopt; }

}  // namespace sarnel::exec_resume

namespace sarnel::frame {

namespace {

// One entry recomputed over every physical row from its directive text as first given (some
// canonical texts do not parse back as the same directive).
glue::PyResult<void> recompute(DataFrameState& df, const std::string& key) {
    const ComputedEntry* entry = df.frame.computed().find(key);
    if (!entry) return {};
    auto parsed = parser::parse_cached(entry->directive);
    if (!parsed) return std::unexpected(glue::to_directive_exception(std::move(parsed.error())));
    SharedDirective tree = std::move(*parsed);
    auto values = exec::evaluate(df.frame, *tree);
    if (!values) {
        BoundDirective::release_shared(tree);
        return std::unexpected(glue::to_directive_value_exception(std::move(values.error())));
    }
    std::optional<IndicatorState> seed = exec_resume::seed_state(df.frame, *tree);
    BoundDirective::release_shared(tree);
    if (auto r = df.frame.set_column(key, std::move(*values)); !r)
        return std::unexpected(glue::to_exception(std::move(r.error())));
    ComputedEntry* fresh = df.frame.computed_entry_mut(key);
    fresh->valid_rows = df.frame.height();
    fresh->state = std::move(seed);
    return {};
}

}  // namespace

glue::PyResult<void> fulfill_stale(DataFrameState& df, std::optional<std::string_view> name) {
    const std::uint64_t h = df.frame.height();
    std::vector<std::string> stale;
    for (const auto& [key, entry] : df.frame.computed().items()) {
        if (entry.valid_rows >= h) continue;
        if (name && key != *name) continue;
        stale.push_back(key);
    }
    for (const std::string& key : stale) {
        if (auto r = recompute(df, key); !r) return r;
    }
    return {};
}

}  // namespace sarnel::frame
