#pragma once
// JSON texts nested to a chosen depth, as a hostile or damaged file holds them.
#include <cstddef>
#include <string>

namespace tl2::testing {

// [[[…]]] with `depth` arrays.
inline std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"a":{"a":…null…}} with `depth` objects.
inline std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "null" + std::string(depth, '}');
}

}  // namespace tl2::testing
