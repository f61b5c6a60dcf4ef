// bootkiv-cli inspect: the checks that "FWWRITE" makes, through the engine's
// own LoadFirmwareFile, and what they found: the file's tags, the header
// checksum found and computed, the version, the size and the header that would
// be sent. Tag values are Windows-1251 and are shown in UTF-8.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/firmware_file.h"
#include "engine/strutil.h"
#include "engine/tag_table.h"
#include "front/cp1251.h"
#include "tools/args/arg_checks.h"
#include "tools/cli/cli_commands.h"
#include "tools/text/engine_text.h"

namespace {

const char kUsage[] = "Usage: bootkiv-cli inspect FILE.tfw (try 'bootkiv-cli inspect --help')\n";

void Describe(CLI::App& app, std::string* path) {
  app.name("bootkiv-cli inspect");
  args::SetUsage(app, "bootkiv-cli inspect FILE.tfw", 20);
  app.description(
      "Checks FILE.tfw as the boot engine does before writing it and prints its\n"
      "tags, the header checksum found in HCRC and the one computed, the version\n"
      "(VRS) as M.m.b, the file size and the header as it would be sent, with\n"
      "WDATE set to the present time.\n");
  app.add_option("FILE.tfw", *path, "the firmware file to check")
      ->required()
      ->type_name("")
      ->check(args::NotEmpty("a file name"));
  app.footer(
      "Example:\n"
      "  bootkiv-cli inspect new.tfw\n"
      "\n"
      "Exit status: 0 the file passes, 1 it does not (the engine's line is printed\n"
      "on standard error), 2 a usage error.\n");
}

// Empty with *path read; otherwise why the arguments are refused. *help is set
// when they ask for the help.
std::string ReadArguments(int argc, char** argv, std::string* path, std::string* helpText) {
  CLI::App app;
  Describe(app, path);
  return args::ParseCommand(app, argc, argv, helpText);
}

// Decoded for the terminal; control bytes are shown as \xNN so that a file cannot drive the terminal.
std::string Printable(const char* text) {
  std::string raw(text);
  QString decoded;
  // The decoder takes at most 1024 bytes at a time; one byte is one character, so pieces join cleanly.
  for (size_t at = 0; at < raw.size(); at += 1024) decoded += front::fromCp1251(raw.c_str() + at, 1024);
  QString shown;
  for (const QChar c : decoded) {
    const ushort code = c.unicode();
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
      shown += QString::asprintf("\\x%02x", static_cast<unsigned>(code));
    } else {
      shown += c;
    }
  }
  return shown.toUtf8().toStdString();
}

void PrintTags(const char* title, const TTagTable& tags) {
  std::printf("%s (%u):\n", title, static_cast<unsigned>(tags.Count()));
  for (unsigned i = 0; i < tags.Count(); ++i) std::printf("  %s\n", Printable(tags.EntryText(i)).c_str());
}

}  // namespace

int InspectMain(int argc, char** argv) {
  std::string path;
  std::string help;
  const std::string error = ReadArguments(argc, argv, &path, &help);
  if (!help.empty()) {
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "bootkiv-cli inspect: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  FirmwareHeader firmware;
  std::string errorLine;
  const bool passed = LoadFirmwareFile(path, std::time(nullptr), &firmware, &errorLine);

  std::printf("File: %s\n", cli::PrintableText(path).c_str());
  if (firmware.fileTags.Count() > 0) PrintTags("Tags in the file", firmware.fileTags);
  if (firmware.checksumComputed) {
    std::string found = "none readable";
    if (firmware.checksumRead) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(firmware.foundChecksum));
      found = hex;
    }
    std::printf("Header checksum: found %s, computed %02x\n", found.c_str(),
                static_cast<unsigned>(firmware.computedChecksum));
  }
  if (!passed) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", errorLine.c_str());
    return 1;
  }
  const uint32_t image = firmware.fileSize >= kFirmwareHeaderSize ? firmware.fileSize - kFirmwareHeaderSize : 0;
  std::printf("Version: %s\n", versionToString(firmware.version).c_str());
  std::printf("Size: %u bytes (image %u bytes)\n", static_cast<unsigned>(firmware.fileSize),
              static_cast<unsigned>(image));
  PrintTags("Header as sent", firmware.sentTags);
  // The rewrite puts WDATE, WINBLDVRS, BLDVRS and a new HCRC in place of the
  // old HCRC and drops those the table cannot hold: a header of more than 60
  // entries is sent with more than a tag block may hold, or without its
  // checksum, and the recorder refuses it only after the whole upload.
  const TTagTable& sent = firmware.sentTags;
  const unsigned entries = firmware.fileTags.Count();
  const unsigned fitting = kMaxHeaderEntries - 3u;
  const bool lastIsChecksum = sent.Count() > 0 && std::strncmp(sent.EntryText(sent.Count() - 1u), "HCRC=", 5) == 0;
  if (sent.Count() > kMaxHeaderEntries || !lastIsChecksum) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "bootkiv-cli inspect: warning: the header has %u entries; as sent it has %u%s, more than the "
                 "recorder takes, and the recorder will refuse it after the whole upload. At most %u entries "
                 "(HCRC included) are sent whole.\n",
                 entries, static_cast<unsigned>(sent.Count()), lastIsChecksum ? "" : " and no HCRC", fitting);
  }
  return 0;
}
