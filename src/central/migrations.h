#pragma once
// The schema's versioned migrations, the files of packaging/sql held in the
// program, in order.
#include <string>
#include <vector>

namespace tl2::central {

struct Migration {
  int version;
  const char* name;
  const char* sql;
};

const std::vector<Migration>& migrations();

}  // namespace tl2::central
