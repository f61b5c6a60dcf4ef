// Firmware writing: "FWWRITE" checks the file and rewrites its header.
#include <ctime>

#include "engine/boot_engine.h"

void BootEngine::StartFirmwareWrite(const std::string& path) {
  Log("Try loading firmware file: " + path + "...");
  if (writing_) {
    Log("Error: Firmware writing already started!");
    return;
  }
  std::string error;
  if (!LoadFirmwareFile(path, std::time(nullptr), &firmware_, &error)) {
    Log(error);
    return;
  }
  // The header, version word and size stay for the write; the file is not
  // needed until a write reads it again.
  firmware_.file.close();
}

void BootEngine::OnWriteAnswer(const uint8_t*, size_t) {
  // Answers to a COM write are only accepted while one is in progress.
  if (!writing_) return;
}
