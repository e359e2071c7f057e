/*
 * Turns parsed JSON values into typed results or error texts. Failed reads come back as
 * `std::unexpected` strings, and wrong-type errors share one wording built from the offending
 * value. A `Record` indexes one object or array once in `read`, after which `get` and `require`
 * look fields up by name. It keeps pointers into the value it was read from, so that value must
 * outlive it and stay unchanged.
 */
#include "base/json.h"

#include <vector>

#include <fmt/format.h>

#include "base/secure.h"

namespace base {
namespace {

std::string type_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string:
      // Writing the string as JSON adds the quotes and escapes, so a line break inside it shows as
      // `\n` in the error text.
      return fmt::format("string {}", to_json_text(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Returning the bare `std::unexpected` lets readers of different result types return it directly,
// since it converts to any `std::expected` with a string error.
std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", type_text(v), expected));
}

}  // namespace

std::string to_pretty_json_text(const Json& value) {
  // With the default handler `dump` throws on ill-formed UTF-8; `replace` writes U+FFFD instead.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json json_object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ptr<Json::object_t*>()->reserve(members);
  return object;
}

void zeroize_json(Json& value) {
  // `get_ptr` gives null when the value holds another type, so this chain doubles as the type
  // switch; numbers, booleans and null fall through untouched.
  if (auto* text = value.get_ptr<Json::string_t*>()) {
    zeroize_string(*text);
  } else if (auto* items = value.get_ptr<Json::array_t*>()) {
    for (auto& item : *items) zeroize_json(item);
  } else if (auto* members = value.get_ptr<Json::object_t*>()) {
    for (auto& member : *members) zeroize_json(member.second);
  }
}

std::string describe_json(const Json& value) {
  return type_text(value);
}

std::expected<Record, std::string> Record::read(const Json& value, std::span<const std::string_view> fields,
                                                std::string_view what) {
  Record record;
  record.fields_ = fields;
  // A null pointer marks a field as absent. A field present with JSON `null` has a non-null
  // pointer, so the two cases stay distinct.
  record.values_.assign(fields.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key != fields[i]) continue;
        // The slot is already filled when a known name comes again: `{"x":1,"x":2}` fails on the
        // second `x`. Repeated unknown members match no slot and pass.
        if (record.values_[i] != nullptr) return std::unexpected(fmt::format("duplicate field `{}`", key));
        record.values_[i] = &member;
      }
    }
    return record;
  }
  if (value.is_array()) {
    const auto& items = *value.get_ptr<const Json::array_t*>();
    if (items.size() != fields.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected {} with {} elements", items.size(), what, fields.size()));
    }
    // Position stands in for the name: with fields `x`, `y` and the value `[3,4]`, `get("y")`
    // finds 4.
    for (std::size_t i = 0; i < fields.size(); ++i) record.values_[i] = &items[i];
    return record;
  }
  return invalid_type(value, what);
}

const Json* Record::get(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == field) return values_[i];
  }
  // A name that is not in `fields_` ends here too, so a misspelt name looks like a missing field.
  return nullptr;
}

std::expected<const Json*, std::string> Record::require(std::string_view field) const {
  const Json* v = get(field);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", field));
  return v;
}

std::expected<std::string, std::string> json_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

std::expected<std::string_view, std::string> json_string_view(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return std::string_view(*value.get_ptr<const Json::string_t*>());
}

std::expected<bool, std::string> json_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

std::expected<std::uint64_t, std::string> json_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view type_name) {
  // This test comes first because `is_number_integer` is true for unsigned values as well. With
  // `max` 65535, 70000 is an invalid value, not an invalid type.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max)
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, type_name));
    return v;
  }
  if (value.is_number_integer()) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {}", value.get<std::int64_t>(), type_name));
  }
  return invalid_type(value, type_name);
}

std::expected<std::int64_t, std::string> json_signed(const Json& value, std::string_view type_name) {
  // The second test keeps unsigned values out of this branch, where those above INT64_MAX would
  // turn negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, type_name));
    }
    return static_cast<std::int64_t>(v);
  }
  return invalid_type(value, type_name);
}

std::expected<double, std::string> json_number(const Json& value) {
  if (value.is_number_float()) return value.get<double>();
  // Unsigned must be tested before integer, or 18446744073709551615 would be read as -1. Integers
  // beyond 2^53 may be rounded.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return invalid_type(value, "f64");
}

}  // namespace base
