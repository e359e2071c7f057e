#include "base/json.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/secure.h"

namespace base {
namespace {

constexpr std::size_t kMaxDepth = 128;

// Builds the value from SAX events. Unlike the library's own builder it appends object members without
// looking for an earlier one of the same key, so repeated keys survive for the record readers to judge.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool v) { return add(Json(v)); }
  bool number_integer(number_integer_t v) { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
  bool number_float(number_float_t v, const string_t&) {
    if (!std::isfinite(v)) return fail("number out of range");
    return add(Json(v));
  }
  bool string(string_t& v) { return add(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    if (error_.empty()) error_ = fmt::format("{} at byte {}", strip_prefix(e.what()), position);
    return false;
  }

  std::expected<Json, std::string> take() {
    if (!error_.empty()) return std::unexpected(error_);
    if (!done_) return std::unexpected(std::string("EOF while parsing a value"));
    return std::move(root_);
  }

 private:
  static std::string strip_prefix(std::string_view what) {
    // The library's texts begin with "[json.exception.parse_error.101] parse error at ...: "; keep the
    // reason.
    auto colon = what.rfind(": ");
    return std::string(colon == std::string_view::npos ? what : what.substr(colon + 2));
  }

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Places a finished value into its container, or makes it the root.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      auto& items = *parent.get_ptr<Json::array_t*>();
      items.push_back(std::move(v));
      return &items.back();
    }
    auto& members = *parent.get_ptr<Json::object_t*>();
    // ordered_map is a vector of pairs: push_back keeps a repeated key as a second member.
    members.push_back({std::move(pending_key_), std::move(v)});
    return &members.back().second;
  }

  bool add(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  bool done_ = false;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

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
      return fmt::format("string {}", to_json_text(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", type_text(v), expected));
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at byte 0"));
  Builder builder;
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                  /*strict=*/true, /*ignore_comments=*/false);
  return builder.take();
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_script_value(const Json& value) {
  // A JSON string is a valid string literal of the script language (which took the line separators
  // U+2028 and U+2029 into its string literals).
  return "JSON.parse(" + to_json_text(Json(to_json_text(value))) + ")";
}

std::string to_pretty_json_text(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void zeroize_json(Json& value) {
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
  record.values_.assign(fields.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key != fields[i]) continue;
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
    for (std::size_t i = 0; i < fields.size(); ++i) record.values_[i] = &items[i];
    return record;
  }
  return invalid_type(value, what);
}

const Json* Record::get(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == field) return values_[i];
  }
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

std::expected<bool, std::string> json_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

std::expected<std::uint64_t, std::string> json_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view type_name) {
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
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return invalid_type(value, "f64");
}

}  // namespace base
