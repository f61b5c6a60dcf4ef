// main's arguments in UTF-8, as every command reads them. On Windows main's
// argv is in the ANSI code page (a name outside it arrives as '?'), so the
// wide command line is taken instead, and the console is told that the
// program writes UTF-8. One form per system: utf8_args_posix.cpp, utf8_args_win32.cpp.
#pragma once

#include <string>
#include <vector>

namespace cli::os {

class Utf8Args {
 public:
  // Replaces argc and argv by UTF-8 ones where the system needs it; they
  // stay valid as long as this object.
  Utf8Args(int* argc, char*** argv);

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace cli::os
