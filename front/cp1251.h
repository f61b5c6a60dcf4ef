// Engine text is 8-bit Windows-1251; every front end decodes it here.
#pragma once

#include <QString>
#include <cstddef>

namespace front {

// The bytes up to the first zero byte, at most 1024, decoded from Windows-1251.
QString fromCp1251(const char* text, size_t maxLength = 1024);

}  // namespace front
