// The script reader of ScriptableFyd (format in platform/README.md).
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fydservice/ScriptableFyd.h"

namespace fydservice {
namespace {

// A whole decimal or 0x-hex integer within [low, high].
bool parseInteger(const std::string& token, int64_t low, int64_t high, int64_t* out) {
  // strtoll accepts an empty string as 0, so it has to be refused before the conversion.
  if (token.empty()) return false;
  // strtoll reports overflow only through errno and does not reset it, so a value left by an
  // earlier call would reject a good token.
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix, so 0x10 gives 16. parseBytes relies on this by
  // putting 0x in front of each digit pair.
  const long long value = std::strtoll(token.c_str(), &end, 0);
  // A *end other than the terminator means that characters were left over, as in "12ab". On
  // failure *out keeps its old value.
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// A number, or a code of one to four characters whose first character is the
// lowest byte.
bool parseKey(const std::string& token, int32_t* out) {
  int64_t number;
  // Numbers are tried first, so "12" is the number 12 and not a two-character code. The range
  // spans signed and unsigned 32 bits, so -1 and 0xFFFFFFFF give the same key.
  if (parseInteger(token, INT32_MIN, UINT32_MAX, &number)) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(number));
    return true;
  }
  // Numbers that are out of range also arrive here; they are longer than four characters and fail.
  if (token.empty() || token.size() > 4) return false;
  uint32_t code = 0;
  // "ab" gives 0x61 | 0x62 << 8 = 0x6261. The cast to uint8_t keeps a character above 0x7F from
  // being sign-extended over the other bytes.
  for (size_t i = 0; i < token.size(); ++i) code |= uint32_t{static_cast<uint8_t>(token[i])} << (8 * i);
  *out = static_cast<int32_t>(code);
  return true;
}

bool parseI32(const std::string& token, int32_t* out) {
  int64_t value;
  if (!parseInteger(token, INT32_MIN, INT32_MAX, &value)) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool parseBool(const std::string& token, bool* out) {
  if (token != "true" && token != "false") return false;
  *out = token == "true";
  return true;
}

// Hex digits in pairs, or "-" for no bytes.
bool parseBytes(const std::string& token, std::vector<uint8_t>* out) {
  // Clearing first makes "-" an empty result; after a failure the vector may hold the pairs read
  // before the bad one.
  out->clear();
  if (token == "-") return true;
  if (token.empty() || token.size() % 2 != 0) return false;
  for (size_t i = 0; i < token.size(); i += 2) {
    int64_t byte;
    const std::string pair = "0x" + token.substr(i, 2);
    // The set admits x because of the added prefix. A stray x in the token itself still fails,
    // since parseInteger then stops before the end of the pair.
    if (pair.find_first_not_of("0123456789abcdefABCDEFx") != std::string::npos || !parseInteger(pair, 0, 255, &byte)) {
      return false;
    }
    out->push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

bool parseOp(const std::string& token, FydOp* out) {
  // The loop runs from 0 to the last enumerator, so FydOp must stay contiguous and unlinkToDeath
  // must stay last.
  for (size_t i = 0; i <= static_cast<size_t>(FydOp::unlinkToDeath); ++i) {
    if (token == fydOpName(static_cast<FydOp>(i))) {
      *out = static_cast<FydOp>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

// Works line by line and calls the setters as it goes, without holding mLock, because each setter
// takes that lock itself. Another thread can therefore see a half-loaded script.
bool ScriptableFyd::loadScript(const std::string& text, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // With no '#', find gives npos and substr keeps the whole line. The cut comes before any
    // parsing, so a profile name cannot contain '#'.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Blank and comment-only lines are skipped but still counted, so the number in an error
    // matches the text.
    if (w.empty()) continue;
    const std::string& command = w[0];
    const size_t n = w.size();
    // Stays false when no branch matches, so an unknown command and a wrong word count end in the
    // same error as a bad value.
    bool ok = false;
    int32_t a = 0, b = 0;
    int64_t value = 0;
    bool flag = false;
    std::vector<uint8_t> bytes;
    if (command == "global" && n == 3) {
      ok = parseKey(w[1], &a) && parseInteger(w[2], INT64_MIN, INT64_MAX, &value);
      if (ok) setGlobal(a, value);
    } else if (command == "values") {
      // values KEY... : VALUE...
      std::vector<int32_t> keys;
      std::vector<int64_t> answer;
      size_t i = 1;
      ok = true;
      for (; ok && i < n && w[i] != ":"; ++i) {
        ok = parseKey(w[i], &a);
        keys.push_back(a);
      }
      // Reaching n means there was no ":". At least one key is required, while the answer after
      // the colon may be empty.
      ok = ok && i < n && !keys.empty();
      // The first ++i steps over the colon: in "values 1 2 : 10 20" it stands at index 3 and the
      // answers start at 4.
      for (++i; ok && i < n; ++i) {
        ok = parseInteger(w[i], INT64_MIN, INT64_MAX, &value);
        answer.push_back(value);
      }
      if (ok) setValues(keys, answer);
    } else if (command == "param" && n >= 4) {
      int64_t device;
      std::vector<int32_t> values;
      ok = parseInteger(w[1], 0, UINT32_MAX, &device) && parseKey(w[2], &a);
      for (size_t i = 3; ok && i < n; ++i) {
        ok = parseI32(w[i], &b);
        values.push_back(b);
      }
      // Each param line is a storeParams() call of its own, so it adds one generation and posts
      // one notice to each registered client.
      if (ok) storeParams({{static_cast<uint32_t>(device), a, values}});
    } else if (command == "tuning-list-length" && n == 3) {
      ok = parseI32(w[1], &a) && parseI32(w[2], &b);
      if (ok) setTuningListLength(a, b);
    } else if (command == "tuning-list-bytes" && n == 3) {
      ok = parseI32(w[1], &a) && parseBytes(w[2], &bytes);
      if (ok) setTuningListBytes(a, bytes);
    } else if (command == "selected-tuning" && n == 3) {
      ok = parseI32(w[1], &a) && parseBytes(w[2], &bytes);
      if (ok) setSelectedTuningBytes(a, bytes);
    } else if (command == "profile-name" && n >= 3) {
      ok = parseI32(w[1], &a);
      if (ok) {
        // The rest of the line after the index, inner spaces kept.
        std::istringstream rest(line);
        std::string skipped, name;
        // Reads past the command and the index, leaving the stream right behind the index for
        // getline.
        rest >> skipped >> skipped;
        std::getline(rest, name);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t\r") + 1);
        setProfileName(a, name);
      }
    } else if (command == "set-vek-param" && n == 2) {
      ok = parseI32(w[1], &a);
      if (ok) setVekParamStatus(a);
    } else if (command == "get-vek-param" && n == 3) {
      ok = parseI32(w[1], &a) && parseBytes(w[2], &bytes);
      if (ok) setGetVekParamReply(a, bytes);
    } else if (command == "link-to-death" && n == 2) {
      ok = parseBool(w[1], &flag);
      if (ok) setLinkToDeathAnswer(flag);
    } else if (command == "transport-failure" && n >= 2) {
      // All names are parsed before any is applied, so one bad name leaves the failure set
      // unchanged.
      std::vector<FydOp> ops(n - 1);
      ok = true;
      for (size_t i = 1; ok && i < n; ++i) ok = parseOp(w[i], &ops[i - 1]);
      if (ok) {
        for (FydOp op : ops) setTransportFailure(op, true);
      }
    } else if (command == "discoverable" && n == 2) {
      ok = parseBool(w[1], &flag);
      if (ok) setDiscoverable(flag);
    }
    if (!ok) {
      if (error != nullptr) *error = "line " + std::to_string(number) + ": cannot read \"" + line + "\"";
      return false;
    }
  }
  return true;
}

bool ScriptableFyd::loadScriptFile(const std::string& path, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    if (error != nullptr) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  // An empty file inserts nothing and sets failbit on text, but str() is still empty and loads as
  // a script without commands.
  text << file.rdbuf();
  return loadScript(text.str(), error);
}

}  // namespace fydservice
