// The one error type the host library throws: a message fit for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace semhost {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string &what) : std::runtime_error(what) {}
};

}  // namespace semhost
