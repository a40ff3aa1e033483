#pragma once
// The one reader of JSON text that comes from outside the program: the store
// file and the page's requests.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "reply.h"
#include "result.h"

namespace tl2 {

// The deepest nesting of arrays and objects a text may have. The store is
// about five levels deep and a request adds two. The JSON library reads
// without recursion, but it copies and writes values recursively, one stack
// frame per level: a 200 KB store nested 100,000 levels deep overflowed the
// stack when its value was copied into the reply. 512 levels leave room for
// any document the page writes and keep that recursion far from the stack's end.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The value of one whole JSON text, or nothing when the text is not one:
// a syntax error, ill-formed UTF-8, anything but whitespace after the value,
// or arrays and objects nested deeper than kMaxJsonDepth (refused as soon as
// the reader gets there, before it builds anything deeper). The reason goes
// to *error when given, as a plain sentence for the user such as "nesting
// deeper than 512 levels". Keeps no state: safe from any thread.
// `levels_above`: the levels the value will sit under once placed in a larger
// document (the limit then holds for that document as a whole).
std::optional<Json> parse_json_text(std::string_view text, std::string* error = nullptr,
                                    std::size_t levels_above = 0);

// The same checks without building the value: done when `text` is one whole
// JSON text that parse_json_text would read, or its reason otherwise. For a
// large text that only needs passing on, such as the store at load.
Result<Done> check_json_text(std::string_view text);

// The levels of arrays and objects in a value (a scalar has none).
std::size_t json_depth(const Json& value);

}  // namespace tl2
