/*
 * Walks a list once beside its expected named entries, requiring positions without gaps, and
 * describes the first difference it meets; an empty result means they agree.
 */
#include "FixedList.h"

#include <sstream>

namespace lists {

std::string CompareWithExpected(const Entries& list, const Entries& expected) {
  std::ostringstream why;
  size_t next = 0;
  // Starting at -1 makes 0 the only valid first position.
  long previous = -1;
  for (const Entry& e : list) {
    if (e.position != previous + 1) {
      why << "position " << e.position << " (" << e.name << ") follows " << previous;
      return why.str();
    }
    previous = e.position;
    // A reserved entry advances the position but uses up no expected entry.
    if (e.name.empty()) continue;
    if (next == expected.size()) {
      why << "position " << e.position << " " << e.name << " is not expected";
      return why.str();
    }
    const Entry& x = expected[next++];
    if (x.position != e.position || x.name != e.name) {
      why << "position " << e.position << " holds " << e.name << ", expected " << x.position << " " << x.name;
      return why.str();
    }
  }
  if (next != expected.size())
    why << "expected " << expected[next].position << " " << expected[next].name << " is missing";
  return why.str();
}

}  // namespace lists
