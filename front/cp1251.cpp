#include "front/cp1251.h"

#include <QTextCodec>
#include <cstring>

namespace front {

QString fromCp1251(const char* text, size_t maxLength) {
  if (maxLength > 1024) maxLength = 1024;
  const void* zero = std::memchr(text, 0, maxLength);
  // With no zero in range all maxLength bytes count, so a full field needs no terminator.
  int length = zero ? static_cast<int>(static_cast<const char*>(zero) - text) : static_cast<int>(maxLength);
  static QTextCodec* codec = QTextCodec::codecForName("Windows-1251");
  return codec->toUnicode(text, length);
}

}  // namespace front
