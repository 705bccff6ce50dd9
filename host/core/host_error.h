// The one error type the host library throws: a message fit for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace semhost {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string &what) : std::runtime_error(what) {}
};

// What a user gave, for an error message: in quotes, at most 80 characters.
inline std::string Quoted(const std::string &text) {
  return "'" + (text.size() > 80 ? text.substr(0, 77) + "..." : text) + "'";
}

}  // namespace semhost
