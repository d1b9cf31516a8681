// How the identifier area is filled: each text is appended where it first
// occurs and shared by every later occurrence; the empty text takes no
// room. The linker interns in the order the qualifiers lie in the file,
// and the disassembler replays that order to tell which string operands
// reassemble to the same offsets.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tarn {

struct IdentifierArea {
  std::string area;
  std::unordered_map<std::string, uint32_t> at;

  uint32_t intern(const std::string& s) {
    if (s.empty()) return 0;
    auto it = at.find(s);
    if (it != at.end()) return it->second;
    uint32_t off = uint32_t(area.size());
    area += s;
    at.emplace(s, off);
    return off;
  }
  // Where intern(s) would put s, without adding it.
  uint32_t would_intern(const std::string& s) const {
    if (s.empty()) return 0;
    auto it = at.find(s);
    return it != at.end() ? it->second : uint32_t(area.size());
  }
};

}  // namespace tarn
