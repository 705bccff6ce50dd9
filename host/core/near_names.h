// "Did you mean": the one rule by which a name that matched nothing (a pin,
// a command, an option) is answered with the names nearest to it.
#pragma once

#include <string>
#include <vector>

namespace semhost {

// The names nearest to `key`: those equal to it but for case, else the
// closest by edits (insert, delete, replace; case ignored) within a third of
// its length, at least two. Each name once, in the order given.
std::vector<std::string> NearNames(const std::vector<std::string> &names, const std::string &key);

// "; did you mean a, b or c?" (each name quoted as Quoted does when `quote`),
// or nothing when `near` is empty.
std::string DidYouMean(const std::vector<std::string> &near, bool quote);

}  // namespace semhost
