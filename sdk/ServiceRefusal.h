// What the service last said when it turned a request down: the line the
// service client last handed to its error callback (a refusal in a reply's
// header, "e = ..., t = ...", or an OpenAPI error with its code), "" before
// the first. For a caller that names the item a refusal was about; with
// requests side by side it is the most recent refusal of the process.
// Thread-safe.
#pragma once

#include <string>

namespace vx {

std::string lastServiceRefusal();

}  // namespace vx
