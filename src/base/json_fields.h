#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

// Wire records described once. A record's table lists its fields in wire order: the JSON key, the
// member, whether an empty value is left out, and, for a field whose wire form is its own, a hook
// that reads and writes it. The reader and the writer below walk any table; they know no JSON
// library. A codec hands them its object reader (`Field(key, member)` for every type it reads) and
// its object writer (`Field(key, value)` for every type it writes).
//
// A record type is described by a function found by argument-dependent lookup beside the record:
//   constexpr auto WireFields(std::type_identity<Location>) {
//     return Fields("Location", Key("url", &Location::URL), OmitEmpty("note", &Location::Note));
//   }
namespace plovet::jsonfields {

// The field is read and written as its member's type says.
struct ByType {};

// One member of a record on the wire. A hook is a type with
//   static void Read(Reader&, std::string_view key, Member&);
//   static void Write(Writer&, std::string_view key, const Member&);
template <class Record, class Member, class Hook = ByType>
struct Field {
  std::string_view key;
  Member Record::*member;
  bool omitEmpty = false;
};

// A member whose own fields stand among the record's (an embedded record).
template <class Record, class Member, class Table>
struct Embedded {
  Member Record::*member;
  Table fields;
};

// The fields of one record in wire order, and the record's name for error texts.
template <class... F>
struct Table {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class... F>
constexpr Table<F...> Fields(std::string_view name, F... fields) {
  return {name, {fields...}};
}

// A record that extends `base` (a base class): the base's fields first, then `more`.
template <class... B, class... F>
constexpr auto Extend(const Table<B...>& base, std::string_view name, F... more) {
  return Table<B..., F...>{name, std::tuple_cat(base.fields, std::tuple<F...>{more...})};
}

template <class R, class M>
constexpr Field<R, M> Key(std::string_view key, M R::*member) {
  return {key, member, false};
}

// A field left out of the written object when its value is empty: "", 0, false, an empty list or
// map, an absent optional value, a zero duration. A nested record is written all the same.
template <class R, class M>
constexpr Field<R, M> OmitEmpty(std::string_view key, M R::*member) {
  return {key, member, true};
}

template <class Hook, class R, class M>
constexpr Field<R, M, Hook> Hooked(std::string_view key, M R::*member, bool omitEmpty = false) {
  return {key, member, omitEmpty};
}

template <class R, class M, class T>
constexpr Embedded<R, M, T> Embed(M R::*member, T fields) {
  return {member, fields};
}

// A type is described when a WireFields function for it is found beside it.
template <class T>
concept Described = requires {
  WireFields(std::type_identity<T>{});
};

template <Described T>
inline constexpr auto kTableOf = WireFields(std::type_identity<T>{});

template <class T>
constexpr bool IsEmpty(const T& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else if constexpr (requires { value.zero(); }) {
    return value == T::zero();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;  // a nested record is never empty
  }
}

template <class Reader, class Record, class... F>
void ReadFields(Reader& reader, const Table<F...>& table, Record& out);
template <class Writer, class Record, class... F>
void WriteFields(Writer& writer, const Table<F...>& table, const Record& value);

template <class Reader, class Record, class R, class M, class Hook>
void ReadField(Reader& reader, const Field<R, M, Hook>& field, Record& out) {
  if constexpr (std::is_same_v<Hook, ByType>) {
    reader.Field(field.key, out.*field.member);
  } else {
    Hook::Read(reader, field.key, out.*field.member);
  }
}

template <class Reader, class Record, class R, class M, class T>
void ReadField(Reader& reader, const Embedded<R, M, T>& embedded, Record& out) {
  ReadFields(reader, embedded.fields, out.*embedded.member);
}

template <class Writer, class Record, class R, class M, class Hook>
void WriteField(Writer& writer, const Field<R, M, Hook>& field, const Record& value) {
  const M& member = value.*field.member;
  if (field.omitEmpty && IsEmpty(member)) return;
  if constexpr (std::is_same_v<Hook, ByType>) {
    writer.Field(field.key, member);
  } else {
    Hook::Write(writer, field.key, member);
  }
}

template <class Writer, class Record, class R, class M, class T>
void WriteField(Writer& writer, const Embedded<R, M, T>& embedded, const Record& value) {
  WriteFields(writer, embedded.fields, value.*embedded.member);
}

// Reads every field of `table` into `out`, in table order, through `reader`.
template <class Reader, class Record, class... F>
void ReadFields(Reader& reader, const Table<F...>& table, Record& out) {
  std::apply([&](const auto&... field) { (ReadField(reader, field, out), ...); }, table.fields);
}

// Writes every field of `table` from `value`, in table order and without the empty values of
// fields that leave them out, through `writer`.
template <class Writer, class Record, class... F>
void WriteFields(Writer& writer, const Table<F...>& table, const Record& value) {
  std::apply([&](const auto&... field) { (WriteField(writer, field, value), ...); }, table.fields);
}

}  // namespace plovet::jsonfields
