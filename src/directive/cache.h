// The per-thread parse cache: exact directive text to its shared bound tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "directive/types.h"

namespace sarnel::parser {

// At most this many texts per thread; a new text arriving at a full cache empties it first.
inline constexpr std::size_t DIRECTIVE_CACHE_CAPACITY = 512;

// The bound tree of `text` (parsed and bound on this thread's first sight of it), one reference
// for the caller. Errors are never cached. Give the reference back with
// `BoundDirective::release_shared`.
Result<SharedDirective> parse_cached(std::string_view text);

// The canonical text of `text`'s bound tree, made once per cached text: a read of a cached directive
// written otherwise than canonically finds its column by this text at every bar.
Result<std::string> canonical_cached(std::string_view text);

// Entries in this thread's cache (0 before its first use).
std::size_t cache_size();

}  // namespace sarnel::parser
