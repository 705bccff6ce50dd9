/*
 * Ranks candidate names by edit distance to a mistyped key, and words the closest as a question to
 * end a message with. NearNames makes the list that DidYouMean takes.
 */
#include "host/core/near_names.h"

#include <algorithm>
#include <cctype>

#include "host/core/host_error.h"

namespace semhost {

namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which bytes above 127 are where char is signed.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Edits (insert, delete, replace) from one text to the other, ignoring case.
size_t Distance(const std::string &a, const std::string &b) {
  const std::string x = Lower(a), y = Lower(b);
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      // One row serves the whole table, so the old value is saved before it is overwritten, as the
      // next column's diagonal. Swapped letters cost two edits: "gian" to "gain" is 2.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] != y[j - 1])});
      diagonal = above;
    }
  }
  return row[y.size()];
}

}  // namespace

std::vector<std::string> NearNames(const std::vector<std::string> &names, const std::string &key) {
  std::vector<std::string> near;
  size_t best = std::max<size_t>(2, key.size() / 3) + 1;
  for (const auto &name : names) {
    const size_t d = Lower(name) == Lower(key) ? 0 : Distance(name, key);
    // A strictly nearer name drops those gathered so far; ties join the list.
    if (d < best) near.clear(), best = d;
    if (d == best && std::find(near.begin(), near.end(), name) == near.end()) near.push_back(name);
  }
  return near;
}

std::string DidYouMean(const std::vector<std::string> &near, bool quote) {
  std::string said;
  for (size_t i = 0; i < near.size(); ++i)
    said += (i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ") + (quote ? Quoted(near[i]) : near[i]);
  return near.empty() ? said : said + "?";
}

}  // namespace semhost
