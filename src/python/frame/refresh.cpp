/*
 * Forwards refresh, reseed and front-cut calls to the engine and turns each failure into the kind
 * of Python exception its mapping asks for, so that callers deal only with glue::PyResult.
 */
#include "python/frame/refresh.h"

#include "directive/exec_resume/refresh.h"

namespace sarnel::frame {

bool has_forming_bar(const DataFrameState& df) {
    return df.tf_state && df.tf_state->pending && df.frame.height() > 0;
}

namespace {

// Success passes straight through. On failure the engine's error is moved out first; the switch
// then reads only `mapping`, a separate member that the move leaves intact.
glue::PyResult<void> raised(std::expected<void, RefreshError> r) {
    if (r) return {};
    CoreError err = std::move(r.error().error);
    switch (r.error().mapping) {
        case ErrorMapping::Directive: return std::unexpected(glue::to_directive_exception(std::move(err)));
        case ErrorMapping::DirectiveValue: return std::unexpected(glue::to_directive_value_exception(std::move(err)));
        case ErrorMapping::Plain: break;
    }
    return std::unexpected(glue::to_exception(std::move(err)));
}

glue::PyResult<void> refreshed(Frame& frame, std::optional<std::string_view> name, bool forming_bar) {
    return raised(fulfill_stale(frame, name, forming_bar));
}

}  // namespace

glue::PyResult<void> fulfill_stale(DataFrameState& df, std::optional<std::string_view> name) {
    return refreshed(df.frame, name, has_forming_bar(df));
}

glue::PyResult<void> fulfill_all_stale(Frame& frame, bool forming_bar) {
    // An empty frame has no last row that could be forming, so the flag is dropped at height zero,
    // the same condition has_forming_bar applies.
    return refreshed(frame, std::nullopt, forming_bar && frame.height() > 0);
}

glue::PyResult<void> reopen_last_row(Frame& frame) { return raised(reseed_before_last_row(frame)); }

glue::PyResult<void> cut_front(Frame& frame, std::uint64_t retained, bool stale_forming, bool forming_bar) {
    return raised(cut_bounded_front(frame, retained, stale_forming, forming_bar));
}

}  // namespace sarnel::frame
