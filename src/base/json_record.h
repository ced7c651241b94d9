#pragma once

// One reader and one writer for every record type, driven by a table of the
// record's fields: {JSON key, member, required or optional}, in field order.
//
// Reading a record (see read_record):
// - An object: its keys are visited in ascending byte order (the order in
//   which the parsed object holds them), matched byte for byte against the
//   table; other keys are passed over whatever they hold. The first value
//   that does not fit ends the reading with its message. Required fields
//   not seen are reported only after the last key, in table order.
// - An array (the positional form): element i is field i. The leading
//   required fields must be there; later ones may be left off the end.
//   Elements are read before the length is judged, so a bad element is
//   reported before a wrong length.
// - Anything else: a type mismatch naming the record.
// Absent optional fields and absent lists stay empty; null fits an optional
// value but never a list or a required value (their own readers say so).
//
// A detail record (a base record plus one list, flat in JSON) reads its list
// key first and then its base record from the same object; it has no
// positional form.
//
// Writing: one compact object with every field in table order, a detail
// record's list key last.
//
// Tables are constexpr and include only this header and the member types'
// readers and writers; the record's .cpp holds its table.

#include "base/json_read.h"
#include "base/json_write.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumisong::json {

enum class Presence : std::uint8_t { optional, required };

template <class R> struct Field {
    std::string_view key;
    Presence presence;
    Result<void> (*read)(R& record, const Value& value);
    void (*write)(std::string& out, const R& record); // null for a record that is only read
};

namespace record_internal {

template <auto Member> struct MemberOf;
template <class R, class M, M R::*Member> struct MemberOf<Member> {
    using Record = R;
    using Type = M;
};

template <auto Member>
Result<void> read_member(typename MemberOf<Member>::Record& record, const Value& value) {
    auto read = JsonReader<typename MemberOf<Member>::Type>::read(value);
    if (!read)
        return tl::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
    return {};
}

template <auto Member>
void write_member(std::string& out, const typename MemberOf<Member>::Record& record) {
    JsonWriter<typename MemberOf<Member>::Type>::write(out, record.*Member);
}

} // namespace record_internal

// A field that is read and written.
template <auto Member>
constexpr Field<typename record_internal::MemberOf<Member>::Record>
field(std::string_view key, Presence presence = Presence::optional) {
    return {key, presence, &record_internal::read_member<Member>,
            &record_internal::write_member<Member>};
}

// A field of a record that is only ever read.
template <auto Member>
constexpr Field<typename record_internal::MemberOf<Member>::Record>
read_only_field(std::string_view key, Presence presence = Presence::optional) {
    return {key, presence, &record_internal::read_member<Member>, nullptr};
}

template <class R, std::size_t N> struct Schema {
    static_assert(N >= 1 && N <= 32, "the seen-set is one 32-bit mask");

    // The expected part of a type mismatch ("struct Song") and of a
    // positional form that lacks a required field ("struct Song with 16
    // elements"; unused when no field is required).
    std::string_view name;
    std::string_view short_array;
    std::array<Field<R>, N> fields;
    // Field indices in ascending byte order of their keys.
    std::array<std::uint8_t, N> by_key{};
    std::size_t leading_required = 0;

    constexpr Schema(std::string_view name, std::string_view short_array,
                     std::array<Field<R>, N> fields)
        : name(name), short_array(short_array), fields(fields) {
        for (std::size_t i = 0; i < N; ++i)
            by_key[i] = static_cast<std::uint8_t>(i);
        std::sort(by_key.begin(), by_key.end(),
                  [&](std::uint8_t a, std::uint8_t b) { return fields[a].key < fields[b].key; });
        while (leading_required < N && fields[leading_required].presence == Presence::required)
            ++leading_required;
        for (std::size_t i = leading_required; i < N; ++i) {
            // The positional form relies on required fields coming first.
            if (fields[i].presence == Presence::required)
                throw "required fields must lead the table";
        }
    }
};

template <class D, class B, std::size_t N, class L> struct DetailSchema {
    std::string_view name; // "struct AlbumDetail"
    const Schema<B, N>& base;
    std::string_view list_key;
    L D::*list;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class D, class B, std::size_t N, class L>
DetailSchema(std::string_view, const Schema<B, N>&, std::string_view, L D::*)
    -> DetailSchema<D, B, N, L>;

namespace record_internal {

template <class R, std::size_t N>
Result<void> read_object_into(R& record, const Value::object_t& object,
                              const Schema<R, N>& schema) {
    std::uint32_t seen = 0;
    std::size_t next = 0; // position in by_key; both sequences ascend
    for (const auto& [key, value] : object) {
        std::string_view name = key;
        while (next < N && schema.fields[schema.by_key[next]].key < name)
            ++next;
        if (next == N)
            break; // every key left sorts after the record's keys
        const std::uint8_t index = schema.by_key[next];
        const Field<R>& field = schema.fields[index];
        if (field.key != name)
            continue;
        if (auto read = field.read(record, value); !read)
            return read;
        seen |= std::uint32_t{1} << index;
        ++next;
    }
    for (std::size_t i = 0; i < schema.leading_required; ++i) {
        if (!(seen & (std::uint32_t{1} << i)))
            return tl::unexpected(missing_field(schema.fields[i].key));
    }
    return {};
}

template <class R, std::size_t N>
Result<void> read_array_into(R& record, const Value::array_t& array, const Schema<R, N>& schema) {
    const std::size_t count = std::min(array.size(), N);
    for (std::size_t i = 0; i < count; ++i) {
        if (auto read = schema.fields[i].read(record, array[i]); !read)
            return read;
    }
    if (array.size() < schema.leading_required)
        return tl::unexpected(invalid_length(array.size(), schema.short_array));
    if (array.size() > N)
        return tl::unexpected(invalid_length(array.size(), "fewer elements in array"));
    return {};
}

template <class R, std::size_t N>
void write_fields(std::string& out, const R& record, const Schema<R, N>& schema) {
    for (std::size_t i = 0; i < N; ++i) {
        const Field<R>& field = schema.fields[i];
        assert(field.write && "this record is only read");
        if (i != 0)
            out += ',';
        out += '"';
        out += field.key;
        out += "\":";
        field.write(out, record);
    }
}

} // namespace record_internal

template <class R, std::size_t N>
[[nodiscard]] Result<R> read_record(const Value& value, const Schema<R, N>& schema) {
    R record{};
    Result<void> read;
    if (value.is_object())
        read = record_internal::read_object_into(record, value.get_ref<const Value::object_t&>(),
                                                 schema);
    else if (value.is_array())
        read = record_internal::read_array_into(record, value.get_ref<const Value::array_t&>(),
                                                schema);
    else
        return tl::unexpected(invalid_type(value, schema.name));
    if (!read)
        return tl::unexpected(std::move(read.error()));
    return record;
}

template <class R, std::size_t N>
void write_record(std::string& out, const R& record, const Schema<R, N>& schema) {
    out += '{';
    record_internal::write_fields(out, record, schema);
    out += '}';
}

template <class D, class B, std::size_t N, class L>
[[nodiscard]] Result<D> read_detail(const Value& value, const DetailSchema<D, B, N, L>& schema) {
    if (!value.is_object())
        return tl::unexpected(invalid_type(value, schema.name));
    const auto& object = value.get_ref<const Value::object_t&>();
    D detail{};
    if (auto list = object.find(schema.list_key); list != object.end()) {
        auto read = JsonReader<L>::read(list->second);
        if (!read)
            return tl::unexpected(std::move(read.error()));
        detail.*schema.list = std::move(*read);
    }
    // The list key is not one of the base record's, so the base reading
    // passes over it like any other foreign key.
    if (auto read = record_internal::read_object_into(static_cast<B&>(detail), object, schema.base);
        !read)
        return tl::unexpected(std::move(read.error()));
    return detail;
}

template <class D, class B, std::size_t N, class L>
void write_detail(std::string& out, const D& detail, const DetailSchema<D, B, N, L>& schema) {
    out += '{';
    record_internal::write_fields(out, static_cast<const B&>(detail), schema.base);
    out += ",\"";
    out += schema.list_key;
    out += "\":";
    JsonWriter<L>::write(out, detail.*schema.list);
    out += '}';
}

} // namespace lumisong::json
