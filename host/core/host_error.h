// The one error type the host library throws: a message fit for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace semhost {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string &what) : std::runtime_error(what) {}
};

// A request that cannot be carried out as asked (a name that means
// nothing, a missing argument): the command line's usage error.
class UsageError : public HostError {
 public:
  using HostError::HostError;
};

// What a user gave, for a message: in quotes, at most 80 characters, control
// bytes and bytes that are not UTF-8 escaped (\t, \x00...), so that nothing a
// file holds can reach the terminal raw or end the message early.
std::string Quoted(const std::string &text);

}  // namespace semhost
