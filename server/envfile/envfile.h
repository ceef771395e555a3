#pragma once
// The settings-file loader: reads JSON files, flattens each nested object into
// dotted names with text values, and sets every pair in the process
// environment, overwriting variables of the same name. All later
// configuration is read from the environment.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvel_map/expected.h"
#include "norvel_map/norvel_map.h"

namespace envfile {

template <class T, class E>
using Expected = norvel::Expected<T, E>;

// Loads the files in order ("env.json" when the list is empty) and stops at
// the first that loads completely: nullopt. When every file failed, the error
// text of the last one. A file that cannot be opened is not an error to
// return: its open error ("open <name>: <reason>") is logged and the process
// ends with status 2, so no later file is tried.
std::optional<std::string> Load(const std::vector<std::string>& filenames);

// Parses one JSON object and flattens it: {"a":{"b":1}} gives {"a.b": "1"}.
// Fails with the parse error's text, with a text naming the kind of a top
// level that is not an object, and with "empty env file loaded" for {} and
// null. A top-level key beginning with "." loses that one dot.
Expected<std::map<std::string, std::string>, std::string> Unmarshal(std::string_view bytes);

// The text of a settings value: strings unchanged, "true"/"false", numbers in
// the shortest form that reads back to the same double (exponent form when
// the decimal exponent is below -4 or at least 6: 1000000 gives "1e+06"), and
// the empty text for null, lists and anything else.
std::string ConvertAnyToString(const norvel::NorvelDeger& value);

}  // namespace envfile
