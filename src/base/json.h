// Strict JSON reading and compact writing.
//
// Every reader here reports errors as values and never throws, so outside input can never end the
// process through an escaped exception. Objects keep their members in the order they were written,
// repeated keys included, so that record readers can refuse a repeated field and writers emit keys in
// the order a record gives them.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::ordered_json;

// Parses one JSON text. Refused: a leading byte-order mark, invalid UTF-8 (overlong forms and encoded
// surrogates included), an escaped surrogate without its partner, a number outside the grammar or out of
// range, nesting deeper than 128, and anything but white space after the value (a NUL byte too). The
// reason names the byte it stopped at. The value's strings are the only blocks that ever held the text's
// bytes: a record that carries a secret is safe once `zeroize_json` has run over the value.
std::expected<Json, std::string> parse_json(std::string_view text);

// Compact text (no spaces, no line breaks), keys in member order, written into one block of its exact
// size.
std::string to_json_text(const Json& value);

// `text` as one JSON string, written into one block of its exact size: the answer form of a text.
std::string json_string_text(std::string_view text);
// The same, made from a text that is given up: when no byte needs an escape the quotes go around it in its
// own block (no second copy of a megabyte answer), growing it only when it has no room for them; either
// way no block that held the text is freed unzeroed.
std::string into_json_string_text(std::string&& text);

// A script expression that gives `value` to a page as data: `JSON.parse("<compact text>")`. Unlike the
// text itself read as an object literal, it never runs code and never gives "__proto__" a meaning.
std::string json_script_value(const Json& value);

// Two-space indented text, keys in member order.
std::string to_pretty_json_text(const Json& value);

// An empty object with room for `members` members. A record that holds a secret is built in one: an
// object's member array has const keys, so growing it copies every value already in it and frees the
// copies' sources unzeroed.
Json json_object_with_room(std::size_t members);

// Overwrites every string value inside `value` (at any depth) with zeros before it is dropped, for
// records that carried a secret. Member names are left as they are.
void zeroize_json(Json& value);

// A short description of a value's type for error texts: `string "abc"`, `integer `5``, `map`, ...
std::string describe_json(const Json& value);

// The fields of one record read from either of its two forms: an object with the fields in any order
// (unknown members skipped, a repeated field an error) or an array holding exactly the fields in order.
class Record {
 public:
  // `fields` must outlive the Record. `what` names the record in error texts ("struct Rect").
  static std::expected<Record, std::string> read(const Json& value, std::span<const std::string_view> fields,
                                                 std::string_view what);

  // The field's value, or nullptr when the object form lacks it (the caller decides whether that is an
  // error).
  const Json* get(std::string_view field) const;
  // As `get`, but a missing field is the error "missing field `name`".
  std::expected<const Json*, std::string> require(std::string_view field) const;

 private:
  std::span<const std::string_view> fields_;
  std::vector<const Json*> values_;
};

// Typed reads with the error texts of a strict reader ("invalid type: ..., expected a string").
std::expected<std::string, std::string> json_string(const Json& value);
// The same read without a copy: a view of the value's own text, valid while the value lives unchanged.
std::expected<std::string_view, std::string> json_string_view(const Json& value);
std::expected<bool, std::string> json_bool(const Json& value);
// A whole number from 0 to `max`; `type_name` names the expected type in errors ("u16").
std::expected<std::uint64_t, std::string> json_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view type_name);
std::expected<std::int64_t, std::string> json_signed(const Json& value, std::string_view type_name = "i64");
// Any JSON number, as a double.
std::expected<double, std::string> json_number(const Json& value);

}  // namespace base
