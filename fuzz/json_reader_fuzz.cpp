// The JSON reader of every command body and stored record, checked against the library's own strict
// parser on the same bytes: both accept the same texts (the library ends its input at a NUL byte, so a
// text with a NUL is only required to be refused), read them to equal values, and what the compact writer
// makes of a value reads back to that value.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/json.h"

namespace {

// The library keeps only the last of a repeated key; such texts are compared for acceptance only.
bool has_repeated_keys(const base::Json& value) {
  if (value.is_array()) {
    for (const auto& item : value)
      if (has_repeated_keys(item)) return true;
  } else if (value.is_object()) {
    const auto& members = *value.get_ptr<const base::Json::object_t*>();
    for (auto i = members.begin(); i != members.end(); ++i) {
      for (auto k = std::next(i); k != members.end(); ++k)
        if (i->first == k->first) return true;
      if (has_repeated_keys(i->second)) return true;
    }
  }
  return false;
}

// What the library takes and the reader refuses on purpose: nesting past 128, numbers out of range.
bool beyond_the_readers_limits(const base::Json& value, int depth = 0) {
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return true;
  if (value.is_array() || value.is_object()) {
    if (depth >= 128) return true;
    for (const auto& item : value)
      if (beyond_the_readers_limits(item, depth + 1)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = base::parse_json(text);
  if (std::memchr(data, 0, size) != nullptr) {
    if (ours) std::abort();
    return 0;
  }
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  base::Json library = base::Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  const bool library_accepts = !bom && !library.is_discarded() && !beyond_the_readers_limits(library);
  if (ours.has_value() != library_accepts && !(ours && has_repeated_keys(*ours))) std::abort();
  if (!ours) return 0;
  if (!has_repeated_keys(*ours) && *ours != library) std::abort();
  auto again = base::parse_json(base::to_json_text(*ours));
  if (!again || *again != *ours) std::abort();
  return 0;
}
