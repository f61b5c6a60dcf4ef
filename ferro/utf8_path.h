// Paths inside the program are UTF-8 text on every system (commands carry UTF-8
// file paths). These turn one into the system's own form, so that a stream or
// a Boost.Filesystem call opens the file it names: on Linux the bytes as they
// are, on Windows the wide form, where a narrow path would go through the ANSI
// code page and lose every letter outside it.
#pragma once

#include <boost/filesystem/path.hpp>
#include <filesystem>
#include <string>

namespace ferro {

inline std::filesystem::path Utf8Path(const std::string& path) { return std::filesystem::u8path(path); }

inline boost::filesystem::path Utf8BoostPath(const std::string& path) {
  return boost::filesystem::path(Utf8Path(path).native());
}

}  // namespace ferro
