// bootkiv-cli pack: a *.tfw file from an image and its tags. The tag block is
// built by the engine's own BuildTagBlock, so the checksum is the one the
// engine checks. The file is written under a temporary name in the output's
// folder and renamed into place, so a failure never leaves a partial file.
#include <QByteArray>
#include <QString>
#include <QTextCodec>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/file_os.h"
#include "engine/firmware_file.h"
#include "engine/tag_table.h"
#include "tools/args/arg_checks.h"
#include "tools/cli/cli_commands.h"
#include "tools/os/files.h"
#include "tools/text/engine_text.h"

namespace {

namespace os = cli::os;

// The options as read; each refusal of their values is PackMain's.
struct PackArguments {
  std::string image;
  std::string output;
  bool force = false;
  std::vector<std::string> entries;
};

void Describe(CLI::App& app, PackArguments* a) {
  app.name("bootkiv-cli pack");
  args::SetUsage(app, "bootkiv-cli pack --image IMAGE -o OUT.tfw [--force] NAME=VALUE...", 24);
  app.description(
      "Writes OUT.tfw: a 2048-byte tag block holding the NAME=VALUE entries in the\n"
      "order given and a last entry HCRC with their header checksum, then the bytes\n"
      "of IMAGE unchanged. Names are 1-16 ASCII letters or digits; at most 62\n"
      "entries (HCRC makes 63). The engine requires SYSTEM, PROGRAM and CRC; VRS is\n"
      "the version word in hexadecimal. The file's size must fit 32 bits: IMAGE may\n"
      "hold at most 4294965247 bytes.\n");
  app.add_option("NAME=VALUE", a->entries, "the tags, in the order given")->type_name("");
  app.add_option("--image", a->image, "the firmware image to append")
      ->type_name("IMAGE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-o,--output", a->output, "the file to write; an existing file is kept unless --force")
      ->type_name("OUT.tfw")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--force", a->force, "replace an existing output file")->disable_flag_override();
  app.footer(
      "Example:\n"
      "  bootkiv-cli pack --image dsp1.bin -o dsp1.tfw SYSTEM=KIV PROGRAM=DSP1 CRC=1a2b3c4d VRS=01020007\n"
      "\n"
      "Exit status: 0 written, 1 the file could not be read or written, 2 a usage error.\n");
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "bootkiv-cli pack: %s\n(try 'bootkiv-cli pack --help')\n", message.c_str());
  return 2;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "bootkiv-cli pack: %s\n", message.c_str());
  return 1;
}

// Tag values are Windows-1251 in the file, as the window and inspect read them;
// the command line brings UTF-8.
bool ToCp1251(std::string* value) {
  QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
  QTextCodec* cp1251 = QTextCodec::codecForName("Windows-1251");
  if (!utf8 || !cp1251) return false;
  QTextCodec::ConverterState decodeState;
  const QString text = utf8->toUnicode(value->data(), static_cast<int>(value->size()), &decodeState);
  if (decodeState.invalidChars != 0 || decodeState.remainingChars != 0) return false;
  QTextCodec::ConverterState encodeState;
  const QByteArray bytes = cp1251->fromUnicode(text.constData(), text.size(), &encodeState);
  if (encodeState.invalidChars != 0) return false;
  value->assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

// Creates a temporary file next to path, named after it.
bool CreateTempNextTo(const std::string& path, cli::os::File* file, std::string* tempPath) {
  const size_t name = file_os::NameStart(path);
  const std::string folder = name == 0 ? std::string("./") : path.substr(0, name);
  return cli::os::CreateUniqueFile(folder + "." + path.substr(name) + ".", file, tempPath);
}

}  // namespace

int PackMain(int argc, char** argv) {
  PackArguments a;
  CLI::App app;
  Describe(app, &a);
  std::string help;
  const std::string error = args::ParseCommand(app, argc, argv, &help);
  if (!help.empty()) {
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  if (!error.empty()) return Usage(error);
  const std::string& image = a.image;
  const std::string& output = a.output;
  const bool force = a.force;
  std::vector<TagEntry> entries;
  for (const std::string& arg : a.entries) {
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) return Usage("'" + arg + "' is not NAME=VALUE");
    entries.push_back(TagEntry{arg.substr(0, equals), arg.substr(equals + 1)});
  }
  if (image.empty()) return Usage("--image IMAGE is required");
  if (output.empty()) return Usage("-o OUT.tfw is required");

  for (const TagEntry& entry : entries) {
    // The engine takes the first entry beginning with HCRC as the checksum; pack writes that one itself.
    if (entry.name.compare(0, 4, "HCRC") == 0) {
      return Usage("'" + entry.name + "': pack writes the HCRC entry itself; leave it out");
    }
  }
  for (TagEntry& entry : entries) {
    if (!ToCp1251(&entry.value)) {
      return Usage("the value of '" + entry.name + "' is not UTF-8 text that Windows-1251 can hold");
    }
  }
  uint8_t block[kFirmwareHeaderSize];
  size_t bad = 0;
  switch (BuildTagBlock(entries, true, block, &bad)) {
    case TagBlockError::kNone:
      break;
    case TagBlockError::kBadName:
      return Usage("tag name '" + entries[bad].name + "' is not 1-16 ASCII letters or digits");
    case TagBlockError::kZeroInValue:
      return Usage("the value of '" + entries[bad].name + "' holds a zero byte");
    case TagBlockError::kTooManyEntries:
      return Usage(std::to_string(entries.size()) + " entries given; at most " + std::to_string(kMaxHeaderEntries - 1) +
                   " fit beside HCRC");
    case TagBlockError::kTooBig:
      return Usage("the entries do not fit into the " + std::to_string(kFirmwareHeaderSize) + "-byte tag block");
  }
  TTagTable check;
  check.ParseTags(block);
  // Names are shown with their control bytes escaped: a name cannot drive the terminal.
  const std::string shownOutput = cli::PrintableText(output);
  const std::string shownImage = cli::PrintableText(image);
  if (!force && os::KindOf(output, nullptr, true) != os::PathKind::kNone) {
    return Failure("'" + shownOutput + "' exists; use --force to replace it");
  }
  // A folder opens for reading on Linux and then reads as empty.
  uint64_t imageSize = 0;
  const os::PathKind imageKind = os::KindOf(image, &imageSize);
  if (imageKind == os::PathKind::kFolder) {
    return Failure("the image '" + shownImage + "' is a folder");
  }
  // The engine takes files whose size fits 32 bits; an endless image (a
  // device) is stopped at that size rather than filling the disk.
  constexpr uint64_t kMaxImageBytes = kMaxFirmwareFileSize - kFirmwareHeaderSize;
  const std::string tooBig = "the image '" + shownImage + "' is larger than " + std::to_string(kMaxImageBytes) +
                             " bytes: the file would be larger than the " + std::to_string(kMaxFirmwareFileSize) +
                             " bytes a write can announce";
  if (imageKind == os::PathKind::kRegular && imageSize > kMaxImageBytes) return Failure(tooBig);
  std::ifstream in(os::Utf8Path(image), std::ios::in | std::ios::binary);
  if (!in.is_open()) return Failure("cannot open image '" + shownImage + "'");

  std::string temp;
  os::File file;
  // The temporary file's name is known to the handler before the file exists.
  os::HoldInterrupts(true);
  if (!CreateTempNextTo(output, &file, &temp)) {
    const std::string reason = os::ErrorText();
    os::HoldInterrupts(false);
    return Failure("cannot create a file next to '" + shownOutput + "': " + reason);
  }
  os::RemoveOnInterrupt(temp);
  os::HoldInterrupts(false);
  const std::string shownTemp = cli::PrintableText(temp);
  auto forget = [&] {
    os::HoldInterrupts(true);
    os::RemoveOnInterrupt(std::string());
    os::HoldInterrupts(false);
  };
  auto abandon = [&](const std::string& message) {
    file.Close();
    os::RemoveFile(temp);
    forget();
    return Failure(message);
  };

  if (!file.WriteAll(block, sizeof block)) return abandon("cannot write '" + shownTemp + "': " + os::ErrorText());
  uint64_t imageBytes = 0;
  std::vector<char> chunk(64 * 1024);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (imageBytes + static_cast<uint64_t>(got) > kMaxImageBytes) return abandon(tooBig);
    if (!file.WriteAll(chunk.data(), static_cast<size_t>(got))) {
      return abandon("cannot write '" + shownTemp + "': " + os::ErrorText());
    }
    imageBytes += static_cast<uint64_t>(got);
  }
  if (in.bad()) return abandon("cannot read image '" + shownImage + "'");
  if (!file.Sync()) return abandon("cannot write '" + shownTemp + "': " + os::ErrorText());
  if (!file.Close()) {
    const std::string reason = os::ErrorText();
    os::RemoveFile(temp);
    forget();
    return Failure("cannot write '" + shownTemp + "': " + reason);
  }
  // Once renamed the file is the output, not a temporary file to remove.
  os::HoldInterrupts(true);
  const bool moved = os::MoveIntoPlace(temp, output, force);
  const bool existed = !moved && os::ErrorWasExists();
  const std::string moveError = moved ? std::string() : os::ErrorText();
  if (!moved) os::RemoveFile(temp);
  forget();
  os::HoldInterrupts(false);
  if (!moved) {
    const std::string reason = existed ? std::string("it exists; use --force to replace it") : moveError;
    return Failure("cannot write '" + shownOutput + "': " + reason);
  }
  for (const char* required : {"SYSTEM", "PROGRAM", "CRC"}) {
    if (!check.FindTag(required)) {
      std::fprintf(stderr, "bootkiv-cli pack: warning: no tag %s; the engine will refuse this file\n", required);
    }
  }

  std::printf("%s: %u tags and HCRC=%s, image %llu bytes\n", shownOutput.c_str(), static_cast<unsigned>(entries.size()),
              check.Value("HCRC"), static_cast<unsigned long long>(imageBytes));
  return 0;
}
