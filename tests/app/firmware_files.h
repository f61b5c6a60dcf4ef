// Firmware files for the window's writes: a valid tag header for a processor,
// then the image.
#pragma once

#include <QString>
#include <cstddef>
#include <fstream>
#include <string>

#include "engine/firmware_file.h"

// Writes path as a *.tfw file for processor system; false when it could not.
inline bool WriteFirmwareFile(const QString& path, const char* system, const char* program, size_t imageBytes) {
  uint8_t header[kFirmwareHeaderSize];
  if (BuildTagBlock({{"SYSTEM", system}, {"PROGRAM", program}, {"CRC", "1"}, {"VRS", "01020005"}}, true, header) !=
      TagBlockError::kNone)
    return false;
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  out << std::string(imageBytes, 'p');
  return static_cast<bool>(out.flush());
}
