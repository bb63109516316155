// Domain plus account name. The login wizard's interface names this type but
// no code builds one yet; it is kept so that interface compiles unchanged.
#pragma once

#include <string>

namespace vx {

struct CandidateUser {
  std::string domain;
  std::string name;
};

}  // namespace vx
