// Arrow arrays into columns. Every struct taken from outside is checked before a buffer is read: a
// producer hands over raw pointers, so a malformed array is refused, never read out of bounds.
// Values are shared with the producer where the layouts match (and the buffer is aligned), else
// copied; shared storage keeps the producer's struct alive and releases it exactly once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/c_abi.h"
#include "core/column.h"
#include "core/error.h"

namespace sarnel::arrow {

// A moved ArrowArray, released once when the last column sharing its memory lets go.
class ArrayOwner {
public:
    explicit ArrayOwner(ArrowArray* moved_from) noexcept;
    ~ArrayOwner();
    ArrayOwner(const ArrayOwner&) = delete;
    ArrayOwner& operator=(const ArrayOwner&) = delete;
    const ArrowArray& get() const noexcept { return array_; }

private:
    ArrowArray array_;
};

// Error texts are those the Python layer shows after "Arrow C-Data interface error: ".
// One array: takes ownership of `array` (the caller's struct is zeroed and is released on every
// path); the schema stays the caller's. `name` names the column in a refusal of its text; the
// schema's name when empty.
Result<Column> import_c_data(ArrowArray* array, const ArrowSchema& schema, std::string_view name = {});

// A record-batch stream: the field names and one column per field, the batches concatenated.
// Takes ownership of the stream (released before returning).
struct ImportedTable {
    std::vector<std::string> names;
    std::vector<Column> columns;
};
Result<ImportedTable> import_stream(ArrowArrayStream* stream);

}  // namespace sarnel::arrow
