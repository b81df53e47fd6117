// The frame record: construction with its shape checks, sharing, and the column-level operations.
#include "core/frame.h"

namespace sarnel {
namespace {

// A repeated name ends at its last position.
std::shared_ptr<NameIndex> map_names(const NameList& names) { return std::make_shared<NameIndex>(names); }

// Labels equal as the frame compares them: range and integer labels as integers, datetime
// instants without their zones, strings in order; index names are not compared.
bool same_labels(const Index& a, const Index& b) {
    // Range and int64 labels count as one kind, so a range index can equal an int64 one that holds
    // the same integers.
    const bool a_int = a.as<RangeLabels>() || a.as<Int64Labels>();
    const bool b_int = b.as<RangeLabels>() || b.as<Int64Labels>();
    if (a_int && b_int) {
        const auto* ra = a.as<RangeLabels>();
        const auto* rb = b.as<RangeLabels>();
        if (ra && rb) return ra->n == rb->n;
        return a.len() == b.len() && a.i64_labels() == b.i64_labels();
    }
    const auto* da = a.as<DatetimeLabels>();
    const auto* db = b.as<DatetimeLabels>();
    if (da && db) return da->labels == db->labels;
    const auto* sa = a.as<StrLabels>();
    const auto* sb = b.as<StrLabels>();
    if (sa && sb) return sa->labels == sb->labels;
    // Labels of different kinds are unequal even when both indexes are empty, such as datetime
    // against string.
    return false;
}

// The height of a frame of these columns: every column's length, and the index's if there is one.
Result<std::uint64_t> checked_height(const NameList& names, const std::vector<Column>& columns, const Index* index) {
    // The name count is compared first because the length error below reads names[i] for the
    // column at fault.
    if (names.size() != columns.size()) {
        return fail(CoreError::shape(std::to_string(names.size()) + " names but " + std::to_string(columns.size()) +
                                     " columns"));
    }
    const std::uint64_t height = columns.empty() ? 0 : columns.front().len();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].len() != height) {
            return fail(CoreError::shape("column \"" + names[i] + "\" has length " + std::to_string(columns[i].len()) +
                                         " but frame height is " + std::to_string(height)));
        }
    }
    if (index && index->len() != height) {
        return fail(CoreError::shape("index length " + std::to_string(index->len()) + " != frame height " +
                                     std::to_string(height)));
    }
    return height;
}

}  // namespace

// Even an empty frame gets real objects behind its three shared pointers, because the accessors
// dereference them without a test.
Frame::Frame()
    : names_(std::make_shared<NameList>()),
      name_map_(std::make_shared<NameIndex>()),
      index_(std::make_shared<Index>(Index::range(0))) {}

// Checks nothing and leaves the computed cache empty and the origin at 0, so a caller that keeps
// the row numbering must set the origin afterwards.
Frame::Frame(std::vector<Column> columns, std::shared_ptr<NameList> names, std::shared_ptr<NameIndex> name_map,
             SharedIndex index, std::uint64_t height)
    : columns_(std::move(columns)),
      names_(std::move(names)),
      name_map_(std::move(name_map)),
      index_(std::move(index)),
      height_(height) {}

Result<Frame> Frame::create(NameList names, std::vector<Column> columns, std::optional<Index> index) {
    auto checked = checked_height(names, columns, index ? &*index : nullptr);
    if (!checked) return fail(std::move(checked.error()));
    const std::uint64_t height = *checked;
    // The map has to be built while names still holds its strings, as the return statement moves
    // them into the shared list.
    auto map = map_names(names);
    auto idx = std::make_shared<Index>(index ? std::move(*index) : Index::range(height));
    return Frame(std::move(columns), std::make_shared<NameList>(std::move(names)), std::move(map), std::move(idx), height);
}

Frame Frame::from_parts(const Frame& source, std::vector<Column> columns, Index index) {
    const std::uint64_t height = columns.empty() ? 0 : columns.front().len();
    return Frame(std::move(columns), source.names_, source.name_map_, std::make_shared<Index>(std::move(index)), height);
}

Frame Frame::from_parts(const Frame& source, std::vector<Column> columns, SharedIndex index) {
    // The height comes from the index, so a frame without columns keeps its row count here, where
    // the overload above gives 0. It is read before the pointer is moved away.
    const std::uint64_t height = index->len();
    return Frame(std::move(columns), source.names_, source.name_map_, std::move(index), height);
}

Result<Frame> Frame::with_columns(std::vector<Column> columns) const {
    // The index always takes part in the check, so an empty column list is refused unless the
    // index is empty too.
    auto height = checked_height(*names_, columns, index_.get());
    if (!height) return fail(std::move(height.error()));
    return Frame(std::move(columns), names_, name_map_, index_, *height);
}

// The computed cache is not told of the write: an entry for this column stays as it was until the
// caller drops or resets it.
Column& Frame::column_mut(std::uint64_t pos) {
    if (pos >= columns_.size()) internal_error("Frame::column_mut: position past the width");
    return columns_[pos];
}

std::optional<std::uint64_t> Frame::column_position(std::string_view name) const {
    return name_map_->find(name, *names_);
}

Result<const Column*> Frame::column_by_name(std::string_view name) const {
    auto pos = column_position(name);
    if (!pos) return fail(CoreError::column_not_found(std::string(name)));
    return &columns_[*pos];
}

Frame Frame::with_origin(std::uint64_t origin) const {
    Frame out(columns_, names_, name_map_, index_, height_);
    out.origin_ = origin;
    return out;
}

Result<Frame> Frame::select_columns(std::span<const std::string> names) const {
    std::vector<Column> cols;
    cols.reserve(names.size());
    // A name listed twice yields two columns that share their data, and a lookup in the result
    // then finds the later one.
    for (const std::string& name : names) {
        auto pos = column_position(name);
        if (!pos) return fail(CoreError::column_not_found(name));
        cols.push_back(columns_[*pos]);
    }
    NameList list(names.begin(), names.end());
    auto map = map_names(list);
    Frame out(std::move(cols), std::make_shared<NameList>(std::move(list)), std::move(map), index_, height_);
    // The rows are the same, so their numbering is carried over by hand; the constructor left it
    // at 0.
    out.origin_ = origin_;
    return out;
}

NameList& Frame::names_mut() {
    // A count of 1 means that no other frame holds the list and it may change in place. Without
    // the copy, a name added here would show up in every frame that shares it.
    if (names_.use_count() != 1) names_ = std::make_shared<NameList>(*names_);
    return *names_;
}

NameIndex& Frame::name_map_mut() {
    if (name_map_.use_count() != 1) name_map_ = std::make_shared<NameIndex>(*name_map_);
    return *name_map_;
}

Index& Frame::index_mut() {
    if (index_.use_count() != 1) index_ = std::make_shared<Index>(index_->hand_over());
    return *index_;
}

Result<void> Frame::set_index(Index index) {
    if (index.len() != height_) {
        return fail(CoreError::shape("index length " + std::to_string(index.len()) + " != frame height " +
                                     std::to_string(height_)));
    }
    // A new object replaces the pointer and the old one is not written to, so frames that share
    // the old index keep their labels.
    index_ = std::make_shared<Index>(std::move(index));
    return {};
}

Result<void> Frame::set_column(std::string name, Column column) {
    // A frame without columns accepts any length, because its first column sets the height.
    if (!columns_.empty() && column.len() != height_) {
        return fail(CoreError::shape("new column \"" + name + "\" has length " + std::to_string(column.len()) +
                                     " but frame height is " + std::to_string(height_)));
    }
    if (columns_.empty()) {
        height_ = column.len();
        // Labels of the right length survive: a frame of 5 rows whose columns were all deselected
        // keeps its index when a column of 5 values comes, but gets a fresh range index for one of
        // 7.
        if (index_->len() != height_) index_ = std::make_shared<Index>(Index::range(height_));
    }
    if (auto pos = column_position(name)) {
        // A replacement keeps the column's place and leaves any computed entry under the name
        // alone, so dropping that entry is up to the caller.
        columns_[*pos] = std::move(column);
        return {};
    }
    const std::uint64_t pos = columns_.size();
    // The name must be in the list before its position is mapped, since the map is given the list
    // to read. The list is fetched again on the next line because names_mut may have swapped it
    // for a copy.
    names_mut().push_back(std::move(name));
    name_map_mut().put(*names_, pos);
    columns_.push_back(std::move(column));
    return {};
}

Frame Frame::rename_columns(const RenameMap& mapping) const {
    NameList renamed;
    renamed.reserve(names_->size());
    for (const std::string& name : *names_) {
        // Each old name is looked up once and results are not mapped again, so a to b together
        // with b to a swaps the two. Mapping keys that match no column have no effect.
        auto it = mapping.find(name);
        renamed.push_back(it == mapping.end() ? name : it->second);
    }
    auto map = map_names(renamed);
    // The computed entries are left behind, as they are keyed by column name.
    return Frame(columns_, std::make_shared<NameList>(std::move(renamed)), std::move(map),
                 std::make_shared<Index>(index_->clone()), height_);
}

bool Frame::equals(const Frame& other) const {
    if (height_ != other.height_) return false;
    // Shared lists are equal without comparing strings. This line also settles the width: with one
    // name per column, equal lists make other.columns_[i] below exist for each i. The origin and
    // the computed cache play no part in equality.
    if (names_ != other.names_ && *names_ != *other.names_) return false;
    if (index_ != other.index_ && !same_labels(*index_, *other.index_)) return false;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (!columns_[i].equals(other.columns_[i])) return false;
    }
    return true;
}

}  // namespace sarnel
