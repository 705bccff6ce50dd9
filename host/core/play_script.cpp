#include "host/core/play_script.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/core/host_error.h"
#include "host/core/native_path.h"
#include "host/core/number.h"
#include "host/core/text_kind.h"
#include "se_sdk2/se_abi.h"

namespace semhost {

namespace {

// X,Y: whole numbers that fit an int.
bool ParsePoint(const std::string &s, int &x, int &y) {
  const size_t comma = s.find(',');
  int64_t vx = 0, vy = 0;
  if (comma == std::string::npos || ParseInteger(s.substr(0, comma), vx) != NumberFit::Fits ||
      ParseInteger(s.substr(comma + 1), vy) != NumberFit::Fits || vx < INT_MIN || vx > INT_MAX || vy < INT_MIN ||
      vy > INT_MAX)
    return false;
  x = static_cast<int>(vx);
  y = static_cast<int>(vy);
  return true;
}

// The script as text: a UTF-8 byte-order mark dropped, and what is no
// UTF-8 text at all named for what it is rather than quoted byte by byte.
std::string ScriptText(const std::string &bytes, const std::string &source) {
  const TextKind kind = KindOfText(bytes);
  if (kind == TextKind::Text) return bytes;
  if (kind == TextKind::Utf8Marked) return bytes.substr(3);
  throw HostError(source + " " + NotTextReason(kind, "a gesture script") +
                  (kind == TextKind::MidiFile ? " \u2014 use -m" : ""));
}

// A gesture script is written by hand, or made for a few hundred thousand
// actions at most; a longer one (or /dev/zero) is refused before it fills
// memory. MIDI of any length belongs in a file for -m.
constexpr size_t kMaxScriptBytes = 1u << 20;

}  // namespace

std::vector<PlayAction> ReadPlayScript(const std::string &path) {
  std::ifstream in(NativePath(path), std::ios::binary);  // the bytes as they are: the parser names what they hold
  if (!in) throw HostError("cannot read '" + path + "': " + std::strerror(errno));
  std::string text(kMaxScriptBytes + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw HostError("cannot read '" + path + "'");
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxScriptBytes)
    throw HostError("'" + path + "' holds more than " + std::to_string(kMaxScriptBytes >> 20) +
                    " MiB, more than a gesture script may; MIDI of any length plays from a file with -m");
  return ParsePlayScript(text, path);
}

std::vector<PlayAction> ParsePlayScript(const std::string &text, const std::string &source) {
  std::vector<PlayAction> actions;
  std::istringstream in(ScriptText(text, source));
  std::string line;
  int number = 0;
  double last = 0.0;
  std::string previous;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // CRLF as Windows editors write
    const auto fail = [&](const std::string &why) {
      throw HostError(source + ":" + std::to_string(number) + ": " + why);
    };
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string when, verb;
    if (!(words >> when)) continue;
    PlayAction a;
    a.where = source + ":" + std::to_string(number);
    if (ParseReal(when, a.seconds) != NumberFit::Fits || a.seconds < 0)
      fail(Quoted(when) + " is not a time in seconds");
    if (a.seconds < last)
      fail("time " + when + " goes back before the line above (" + previous + "); times only go forward");
    last = a.seconds;
    previous = when;
    if (!(words >> verb)) fail("an action is missing after the time");
    std::string arg;
    if (verb == "press" || verb == "move") {
      a.kind = verb == "press" ? PlayAction::Press : PlayAction::Move;
      if (!(words >> arg) || !ParsePoint(arg, a.x, a.y)) fail(verb + " takes X,Y (whole numbers)");
      while (words >> arg) {
        if (arg == "shift")
          a.flags |= GUI_MOUSE_SHIFT;
        else if (arg == "ctrl")
          a.flags |= GUI_MOUSE_CTRL;
        else
          fail("unknown modifier " + Quoted(arg) + " (shift, ctrl)");
      }
    } else if (verb == "release") {
      a.kind = PlayAction::Release;
    } else if (verb == "set") {
      a.kind = PlayAction::Set;
      std::string rest;
      std::getline(words, rest);
      const size_t start = rest.find_first_not_of(' ');
      rest = start == std::string::npos ? "" : rest.substr(start);
      try {
        a.setting = ParsePinSetting(rest);
      } catch (const HostError &) {
        fail("set takes NAME=VALUE");
      }
      if (a.setting.at_seconds) fail("set takes NAME=VALUE; the line's time says when");
    } else if (verb == "midi") {
      a.kind = PlayAction::Midi;
      if (!(words >> arg)) fail("midi takes a message word, such as 0x00643C90");
      try {
        a.midi = ParseMidiWord(arg);
      } catch (const HostError &e) {
        fail(e.what());
      }
    } else {
      fail("unknown action " + Quoted(verb) + " (press, move, release, set, midi)");
    }
    actions.push_back(a);
  }
  return actions;
}

}  // namespace semhost
