// An account domain and name; declared for the login wizard, never created.
#pragma once

#include <string>

namespace vx {

struct CandidateUser {
  std::string domain;
  std::string name;
};

}  // namespace vx
